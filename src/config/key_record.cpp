#include "config/key_record.h"

#include <algorithm>
#include <cstring>

#include "base/bytes.h"
#include "config/base64.h"

namespace orvanel::config {
namespace {

// The record stream's two constants, chosen once for the client and the packer alike: the
// seed of each block's hash, and what a hash of 0 is replaced with.
constexpr uint64_t kStreamSeed = 0x4F52564E;
constexpr uint64_t kStreamZeroSubstitute = 0x2F6B3A19;

constexpr size_t kBlockCount = kKeyRecordSize / 4;  // 628
constexpr size_t kGroupStride = 16;
constexpr size_t kKeyBufferSize = 8192;

// The 4 stream bytes of block k: a hash of the 8 little-endian bytes of nonce + k.
uint32_t StreamWord(uint64_t nonce, uint64_t block) {
  uint8_t counter[8];
  StoreLe64(counter, nonce + block);
  uint64_t h = kStreamSeed;
  for (uint8_t b : counter) h = Hash33Step(h, b);
  if (h == 0) h = kStreamZeroSubstitute;
  int64_t high = static_cast<int64_t>(h) / 4294967295LL;
  return static_cast<uint32_t>(h) + static_cast<uint32_t>(static_cast<uint64_t>(high));
}

void Fail(std::string* why, std::string text) {
  if (why != nullptr) *why = std::move(text);
}

}  // namespace

uint64_t Hash33Step(uint64_t h, uint8_t b) {
  // The quotient is taken on the signed value; the sum wraps in unsigned arithmetic.
  int64_t q = static_cast<int64_t>(h) / 134217728;
  return h * 33 + static_cast<uint64_t>(q) + b;
}

void DescrambleRecord(std::span<uint8_t, kKeyRecordSize> record) {
  // The nonce sits in the last 8 bytes; it is read before those bytes change with the rest.
  uint64_t nonce = LoadLe64(record.data() + kKeyRecordNonceOffset);
  for (size_t k = 0; k < kBlockCount; ++k) {
    uint32_t word = StreamWord(nonce, k);
    for (size_t j = 0; j < 4; ++j) record[4 * k + j] -= static_cast<uint8_t>(word >> (8 * j));
  }
}

void ScrambleRecord(std::span<uint8_t, kKeyRecordSize> record, uint64_t nonce) {
  // The client reads the nonce from the scrambled record, so it is stored last, in the clear;
  // the client's descrambling of those 8 bytes then yields bytes nobody reads.
  for (size_t k = 0; k < kBlockCount; ++k) {
    uint32_t word = StreamWord(nonce, k);
    for (size_t j = 0; j < 4; ++j) record[4 * k + j] += static_cast<uint8_t>(word >> (8 * j));
  }
  StoreLe64(record.data() + kKeyRecordNonceOffset, nonce);
}

std::optional<KeyRecord> ReadKeyRecord(std::span<const uint8_t, kKeyRecordSize> record,
                                       std::string* why) {
  KeyRecord key;
  key.app_id = LoadLe64(record.data());
  if (key.app_id == 0) {
    Fail(why, "key record: application id is 0");
    return std::nullopt;
  }
  int32_t group_count = static_cast<int32_t>(LoadLe32(record.data() + 16));
  // A record without a single group names no control-API server: such a client could never
  // launch, and a damaged key text usually comes out this way, so it is refused here.
  if (group_count < 1) {
    Fail(why, "key record: no address group (count " + std::to_string(group_count) + ")");
    return std::nullopt;
  }
  int used_groups = std::min<int32_t>(group_count, kMaxAddressGroups);

  int pool_index = 0;
  for (int g = 0; g < used_groups; ++g) {
    const uint8_t* group = record.data() + kKeyRecordGroupsOffset + kGroupStride * g;
    int32_t count = static_cast<int32_t>(LoadLe32(group));
    if (count < 1) {
      Fail(why, "key record: group " + std::to_string(g) + " has " + std::to_string(count) +
                    " addresses");
      return std::nullopt;
    }
    if (count > kMaxPoolAddresses - pool_index) {
      Fail(why, "key record: groups hold more than 500 addresses");
      return std::nullopt;
    }
    std::vector<uint32_t> addresses(static_cast<size_t>(count));
    for (uint32_t& address : addresses) {
      // Addresses stay in network byte order: their bytes are copied as they stand.
      std::memcpy(&address, record.data() + kKeyRecordPoolOffset + 4 * pool_index, 4);
      ++pool_index;
    }
    key.groups.push_back(std::move(addresses));
  }
  return key;
}

std::optional<std::vector<uint8_t>> BuildScrambledRecord(const KeyRecord& key, uint64_t nonce,
                                                         std::string* why) {
  if (key.app_id == 0) {
    Fail(why, "application id is 0");
    return std::nullopt;
  }
  if (key.groups.empty()) {
    Fail(why, "no address group");
    return std::nullopt;
  }
  if (key.groups.size() > static_cast<size_t>(kMaxAddressGroups)) {
    Fail(why, "more than 30 address groups");
    return std::nullopt;
  }
  size_t total = 0;
  for (const std::vector<uint32_t>& group : key.groups) {
    if (group.empty()) {
      Fail(why, "an address group is empty");
      return std::nullopt;
    }
    total += group.size();
  }
  if (total > static_cast<size_t>(kMaxPoolAddresses)) {
    Fail(why, "more than 500 addresses");
    return std::nullopt;
  }

  std::vector<uint8_t> record(kKeyRecordSize, 0);
  StoreLe64(record.data(), key.app_id);
  StoreLe32(record.data() + 16, static_cast<uint32_t>(key.groups.size()));
  size_t pool_index = 0;
  for (size_t g = 0; g < key.groups.size(); ++g) {
    StoreLe32(record.data() + kKeyRecordGroupsOffset + kGroupStride * g,
              static_cast<uint32_t>(key.groups[g].size()));
    for (uint32_t address : key.groups[g]) {
      std::memcpy(record.data() + kKeyRecordPoolOffset + 4 * pool_index, &address, 4);
      ++pool_index;
    }
  }
  ScrambleRecord(std::span<uint8_t, kKeyRecordSize>(record.data(), kKeyRecordSize), nonce);
  return record;
}

std::optional<std::string> MakeKeyText(const KeyRecord& key, uint64_t nonce, std::string* why) {
  std::optional<std::vector<uint8_t>> record = BuildScrambledRecord(key, nonce, why);
  if (!record) return std::nullopt;
  return std::string(kKeyMarker) + Base64Encode(*record);
}

std::optional<KeyRecord> DecodeKeyText(std::string_view key_text, std::string* why) {
  // What the decoder writes stands even when it stops at an error; the rest stays zero, and a
  // damaged text shows itself in the record's invariants.
  std::vector<uint8_t> buffer(kKeyBufferSize, 0);
  (void)Base64Decode(key_text, buffer);
  std::span<uint8_t, kKeyRecordSize> record(buffer.data(), kKeyRecordSize);
  DescrambleRecord(record);
  return ReadKeyRecord(record, why);
}

}  // namespace orvanel::config
