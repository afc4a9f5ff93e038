#pragma once
// The key record: 2512 bytes carrying the application id and the control-API address groups,
// scrambled with a nonce-keyed position stream, base64-encoded into the "key" text.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvanel::config {

inline constexpr size_t kKeyRecordSize = 2512;
inline constexpr size_t kKeyRecordGroupsOffset = 24;
inline constexpr size_t kKeyRecordPoolOffset = 504;
inline constexpr size_t kKeyRecordNonceOffset = 2504;
inline constexpr int kMaxAddressGroups = 30;
inline constexpr int kMaxPoolAddresses = 500;
inline constexpr const char* kKeyMarker = "KVQ";

// One step of the multiply-by-33 hash that both the record stream and the machine sign use:
// h * 33 + (h / 2^27, signed, truncating toward zero) + b, modulo 2^64.
uint64_t Hash33Step(uint64_t h, uint8_t b);

// Undoes the scrambling in place over bytes 0..2511, keyed by the nonce found at 2504..2511.
void DescrambleRecord(std::span<uint8_t, kKeyRecordSize> record);

// The packer's side: scrambles bytes 0..2503 in place with the stream of `nonce`, then writes
// `nonce` at 2504..2511, where DescrambleRecord reads it.
void ScrambleRecord(std::span<uint8_t, kKeyRecordSize> record, uint64_t nonce);

// What a descrambled record says. Addresses are IPv4 in network byte order.
struct KeyRecord {
  uint64_t app_id = 0;
  std::vector<std::vector<uint32_t>> groups;
};

// Reads a descrambled record: the application id and min(group count, 30) groups taken from
// the address pool in order. nullopt (with `why`) when the record breaks its invariants:
// application id 0, a used group with a count below 1, or counts adding up to more than 500.
std::optional<KeyRecord> ReadKeyRecord(std::span<const uint8_t, kKeyRecordSize> record,
                                       std::string* why);

// The packer's side: a scrambled record for `key` with `nonce`; nullopt (with `why`) when
// `key` breaks the invariants above or has more than 30 groups.
std::optional<std::vector<uint8_t>> BuildScrambledRecord(const KeyRecord& key, uint64_t nonce,
                                                         std::string* why);

// The "key" text of the embedded configuration: "KVQ" + base64 of the scrambled record.
std::optional<std::string> MakeKeyText(const KeyRecord& key, uint64_t nonce, std::string* why);

// The client's side of the "key" text (marker already dropped): decode into a zeroed 8192-byte
// buffer (what the decoder wrote stands, errors included), descramble, read.
std::optional<KeyRecord> DecodeKeyText(std::string_view key_text, std::string* why);

}  // namespace orvanel::config
