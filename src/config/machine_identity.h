#pragma once
// The machine identity: MAC address, machine sign and client MD5, and their text forms.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/fixed_text.h"

namespace orvanel::config {

struct MachineIdentity {
  std::array<uint8_t, 8> mac = {};  // 6 bytes, then 2 zero bytes
  uint64_t machine_sign = 0;
  FixedText<100> client_md5;        // 32 lowercase hexadecimal characters
};

// H = 338; per byte H = Hash33Step(H, b), then 0 becomes 197978.
uint64_t MachineSign(std::span<const uint8_t> mac);

// "machineSign": the 8 bytes least significant first, "%02x" joined by "-".
std::string MachineSignText(uint64_t sign);
// "macAddress": the 6 bytes as obtained.
std::string MacAddressText(const std::array<uint8_t, 8>& mac);
// "machineIp": the 4 bytes of a network-order address, first octet first.
std::string MachineIpText(uint32_t address_net);

// An address written as four decimal octets ("192.168.1.10") in network byte order, the way
// the client reads its own address text; nullopt for anything else.
std::optional<uint32_t> ParseDottedQuad(std::string_view text);

// The MAC address of the adapter that owns the machine's own address; nullopt when the local
// address or its adapter cannot be had.
std::optional<std::array<uint8_t, 6>> LookupLocalMac();

// MD5 of the running executable as 32 lowercase hexadecimal characters.
std::optional<std::string> ClientMd5();

// Local address, MAC address, machine sign, client MD5, in that order.
std::optional<MachineIdentity> LookupMachineIdentity(std::string* why);

}  // namespace orvanel::config
