/*
 * Gathers what identifies this machine and client. The local IPv4 text is parsed into a
 * network-order address, and the adapter owning that address gives the MAC, which is hashed into
 * the machine sign. The running executable is hashed with MD5, and the text helpers give the sign,
 * MAC and address the dash- and dot-joined forms that requests carry.
 */
#include "config/machine_identity.h"

#include <cstdio>
#include <cstring>

#include "config/key_record.h"
#include "config/md5.h"
#include "platform/files.h"
#include "platform/netinfo.h"
#include "platform/process.h"

namespace orvanel::config {
namespace {

constexpr uint64_t kSignSeed = 338;
constexpr uint64_t kSignZeroSubstitute = 197978;

void Fail(std::string* why, std::string text) {
  if (why != nullptr) *why = std::move(text);
}

}  // namespace

uint64_t MachineSign(std::span<const uint8_t> mac) {
  uint64_t h = kSignSeed;
  for (uint8_t b : mac) {
    h = Hash33Step(h, b);
    // The zero test runs after every byte, so a 0 midway restarts from 197978 before the next
    // byte. With a first byte of 0x00 the step gives 338 * 33 + 0 + 0 = 11154.
    if (h == 0) h = kSignZeroSubstitute;
  }
  return h;
}

std::string MachineSignText(uint64_t sign) {
  char text[32];
  // A sign of 0x0102 prints as 02-01-00-00-00-00-00-00; its 23 characters fit the 32-byte buffer.
  std::snprintf(text, sizeof text, "%02x-%02x-%02x-%02x-%02x-%02x-%02x-%02x",
                static_cast<unsigned>(sign & 0xff), static_cast<unsigned>(sign >> 8 & 0xff),
                static_cast<unsigned>(sign >> 16 & 0xff), static_cast<unsigned>(sign >> 24 & 0xff),
                static_cast<unsigned>(sign >> 32 & 0xff), static_cast<unsigned>(sign >> 40 & 0xff),
                static_cast<unsigned>(sign >> 48 & 0xff), static_cast<unsigned>(sign >> 56 & 0xff));
  return text;
}

std::string MacAddressText(const std::array<uint8_t, 8>& mac) {
  char text[24];
  // Only the first 6 bytes print; the 2 padding bytes never appear.
  std::snprintf(text, sizeof text, "%02x-%02x-%02x-%02x-%02x-%02x", mac[0], mac[1], mac[2],
                mac[3], mac[4], mac[5]);
  return text;
}

std::string MachineIpText(uint32_t address_net) {
  uint8_t octets[4];
  std::memcpy(octets, &address_net, 4);  // network order: the first octet comes first
  char text[16];
  std::snprintf(text, sizeof text, "%d.%d.%d.%d", octets[0], octets[1], octets[2], octets[3]);
  return text;
}

std::optional<uint32_t> ParseDottedQuad(std::string_view text) {
  uint8_t octets[4];
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (text.empty() || text.front() != '.') return std::nullopt;
      text.remove_prefix(1);
    }
    size_t digits = 0;
    unsigned value = 0;
    // Up to 4 digits are read so that a run of 4 or more is refused below instead of being split;
    // "1000" gives digits 4 and nullopt.
    while (digits < text.size() && digits < 4 && text[digits] >= '0' && text[digits] <= '9') {
      value = value * 10 + static_cast<unsigned>(text[digits] - '0');
      ++digits;
    }
    // Leading zeros pass: "010" reads as 10, and no sign or blank is accepted.
    if (digits == 0 || digits > 3 || value > 255) return std::nullopt;
    octets[i] = static_cast<uint8_t>(value);
    text.remove_prefix(digits);
  }
  if (!text.empty()) return std::nullopt;
  uint32_t address_net;
  std::memcpy(&address_net, octets, 4);
  return address_net;
}

std::optional<std::array<uint8_t, 6>> LookupLocalMac() {
  std::optional<std::string> local = platform::LocalIpv4Address();
  if (!local) return std::nullopt;
  std::optional<uint32_t> address_net = ParseDottedQuad(*local);
  if (!address_net) return std::nullopt;
  // The machine asks for its own address: the answer is the adapter that owns it.
  return platform::MacAddressFor(*address_net);
}

std::optional<std::string> ClientMd5() {
  std::optional<std::string> path = platform::ModulePath();
  if (!path) return std::nullopt;
  std::optional<platform::MappedFile> file = platform::MappedFile::Open(*path);
  if (!file) return std::nullopt;
  return Md5Hex(file->bytes());
}

std::optional<MachineIdentity> LookupMachineIdentity(std::string* why) {
  MachineIdentity identity;
  std::optional<std::array<uint8_t, 6>> mac = LookupLocalMac();
  if (!mac) {
    Fail(why, "machine identity: no local address or no MAC address for it");
    return std::nullopt;
  }
  // The MAC fills bytes 0..5; bytes 6 and 7 keep their zero initializer, and the sign covers only
  // the 6 real bytes.
  std::memcpy(identity.mac.data(), mac->data(), mac->size());
  identity.machine_sign = MachineSign(*mac);

  std::optional<std::string> md5 = ClientMd5();
  if (!md5) {
    Fail(why, "machine identity: the executable cannot be read for the client MD5");
    return std::nullopt;
  }
  identity.client_md5.Assign(*md5);
  return identity;
}

}  // namespace orvanel::config
