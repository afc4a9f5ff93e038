/*
 * Tests the key record, which packs an application id and groups of IPv4 addresses into a
 * scrambled block of fixed size and into a text form. Hash33Step and the scrambling stream are
 * pinned to values worked out elsewhere. MakeKeyText writes the text that starts with kKeyMarker,
 * and DecodeKeyText reads it back after the marker. ReadKeyRecord is given records laid out by
 * hand at the kKeyRecord offsets with StoreLe32 and StoreLe64. Other tests show that the stored
 * nonce drives descrambling, that the packer refuses what the reader refuses, and that damaged
 * text does not yield the packed key.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "config/base64.h"
#include "config/key_record.h"
#include "config/machine_identity.h"
#include "config/md5.h"

namespace orvanel::config {
namespace {

using Record = std::array<uint8_t, kKeyRecordSize>;

// value() throws for unparsable text, so only well-formed literals are passed here.
uint32_t Ip(const char* text) { return ParseDottedQuad(text).value(); }

// Expected values below were worked out with a separate script, not with this code.
TEST(KeyRecord, Hash33StepDividesTowardZero) {
  // Rows with the top bit set are negative when read as signed, which is where rounding toward
  // zero and flooring give different results.
  const struct {
    uint64_t h;
    uint8_t b;
    uint64_t expected;
  } cases[] = {
      {0, 0, 0},
      {338, 0, 0x2b92},
      {338, 0xff, 0x2c91},
      {0x7fffffffffffffff, 1, 0x8000000fffffffdf},
      {0xffffffffffffffff, 0, 0xffffffffffffffdf},  // -1 / 2^27 is 0, not -1
      {0xfffffffff8000000, 5, 0xfffffffef8000004},
      {0x8000000000000000, 0, 0x7ffffff000000000},
  };
  for (const auto& c : cases) {
    // The byte is printed through int{} because a uint8_t would otherwise print as a character.
    EXPECT_EQ(Hash33Step(c.h, c.b), c.expected) << std::hex << c.h << " + " << int{c.b};
  }
}

// Pins the stream constants: a changed seed or zero substitute breaks every client already
// packed, so it must show up here.
TEST(KeyRecord, ScramblingAZeroRecordGivesTheFixedStream) {
  Record record = {};
  // The tail shows that the nonce is stored little-endian in the last 8 bytes and left
  // unscrambled. The 8 bytes before it and the first 8 bytes are the stream itself, since the
  // record held only zeros.
  ScrambleRecord(record, 1);
  const uint8_t head[8] = {0x52, 0xe1, 0x18, 0x23, 0x47, 0xb6, 0x5a, 0x0f};
  const uint8_t tail[16] = {0x54, 0x8e, 0xda, 0x19, 0x49, 0x63, 0x1c, 0x06,   // stream
                            0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};  // nonce 1
  EXPECT_EQ(0, std::memcmp(record.data(), head, sizeof head));
  // Only the first 8 and last 16 bytes are pinned, not the whole record.
  EXPECT_EQ(0, std::memcmp(record.data() + kKeyRecordSize - 16, tail, sizeof tail));
}

TEST(KeyRecord, KeyTextOfAKnownKeyIsFixed) {
  // Application id 7 with two groups: one address, then three.
  KeyRecord key{7, {{Ip("127.0.0.11")}, {Ip("127.0.0.12"), Ip("127.0.0.13"), Ip("127.0.0.14")}}};
  // A fixed nonce makes the whole text deterministic, so its length, prefix and MD5 pin it without
  // storing 3355 characters. A null `why` is accepted.
  std::optional<std::string> text = MakeKeyText(key, 0x0123456789abcdef, nullptr);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->size(), 3355u);
  EXPECT_EQ(text->substr(0, 12), "KVQS396BVhUv");
  std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text->data()), text->size());
  EXPECT_EQ(Md5Hex(bytes), "138912e608ede575313ea4caebdd8fbf");
}

TEST(KeyRecord, PackerAndClientAgree) {
  // An id that uses all 64 bits shows that no bits are lost in the round trip.
  KeyRecord key{0xfedcba9876543210, {}};
  for (int g = 0; g < kMaxAddressGroups; ++g) {
    // emplace_back(count, value) makes a group of `count` copies of one address, with a different
    // address per group: 471 in the first group and one in each of the others.
    key.groups.emplace_back(g == 0 ? 471 : 1, static_cast<uint32_t>(g * 0x01010101u + 1));
  }
  // Zero, one, all ones and the top bit alone cover the edges of the 64-bit nonce.
  for (uint64_t nonce : {uint64_t{0}, uint64_t{1}, ~uint64_t{0}, uint64_t{0x8000000000000000}}) {
    std::string why;
    std::optional<std::string> text = MakeKeyText(key, nonce, &why);
    ASSERT_TRUE(text) << why;
    ASSERT_EQ(text->substr(0, 3), kKeyMarker);
    // DecodeKeyText takes the text after the 3-character marker.
    std::optional<KeyRecord> read = DecodeKeyText(text->substr(3), &why);
    ASSERT_TRUE(read) << "nonce " << nonce << ": " << why;
    EXPECT_EQ(read->app_id, key.app_id);
    EXPECT_EQ(read->groups, key.groups);
  }
}

TEST(KeyRecord, AnotherNonceGivesAnotherApplicationId) {
  // The scrambled bytes of a record packed with nonce 1000; each pass copies them so that every
  // nonce starts from the same record.
  std::optional<std::vector<uint8_t>> scrambled =
      BuildScrambledRecord({7, {{Ip("127.0.0.11")}}}, 1000, nullptr);
  ASSERT_TRUE(scrambled);
  for (uint64_t nonce : {uint64_t{999}, uint64_t{1001}, uint64_t{0}}) {
    Record record;
    std::memcpy(record.data(), scrambled->data(), kKeyRecordSize);
    // Replaces the stored nonce with a neighbour or with zero. Descrambling uses the stored nonce,
    // so the id at offset 0 no longer reads as 7.
    StoreLe64(record.data() + kKeyRecordNonceOffset, nonce);
    DescrambleRecord(record);
    EXPECT_NE(LoadLe64(record.data()), 7u) << "nonce " << nonce;
  }
}

TEST(KeyRecord, ReadingEnforcesTheInvariants) {
  // Layout written below: id at offset 0, group count at 16, each group's address count in a
  // 16-byte slot from kKeyRecordGroupsOffset, and a pool of 500 addresses from
  // kKeyRecordPoolOffset.
  struct Case {
    const char* label;
    uint64_t app_id;
    int32_t group_count;
    std::vector<int32_t> counts;  // per group slot
    bool accepted;
    size_t used_groups;
  };
  // The cases refuse a zero id, a group count of zero or below, a used slot of zero or below, and
  // used counts that total more than 500. Slots beyond the group count are ignored even when they
  // are 0. A count of 31 uses only 30 groups.
  const Case cases[] = {
      {"two groups", 7, 2, {1, 3}, true, 2},
      {"application id 0", 0, 2, {1, 3}, false, 0},
      {"no groups", 7, 0, {}, false, 0},
      {"negative group count", 7, -3, {1}, false, 0},
      {"a used group of 0", 7, 2, {1, 0}, false, 0},
      {"a used group below 0", 7, 1, {-1}, false, 0},
      {"an unused group of 0", 7, 1, {2, 0}, true, 1},
      {"31 groups use 30", 7, 31, std::vector<int32_t>(31, 1), true, 30},
      {"500 addresses", 7, 2, {499, 1}, true, 2},
      {"501 addresses", 7, 2, {500, 1}, false, 0},
      {"a huge count", 7, 2, {1, 0x7fffffff}, false, 0},
  };
  for (const Case& c : cases) {
    Record record = {};
    StoreLe64(record.data(), c.app_id);
    StoreLe32(record.data() + 16, static_cast<uint32_t>(c.group_count));
    // At most 30 slots are written, so the 31-group case fills only the slots the layout has.
    for (size_t g = 0; g < c.counts.size() && g < 30; ++g) {
      StoreLe32(record.data() + kKeyRecordGroupsOffset + 16 * g, static_cast<uint32_t>(c.counts[g]));
    }
    // Pool entry i holds 1000 + i, so each address read back shows its place in the pool.
    for (size_t i = 0; i < 500; ++i) StoreLe32(record.data() + kKeyRecordPoolOffset + 4 * i, 1000 + i);

    std::string why;
    std::optional<KeyRecord> key = ReadKeyRecord(record, &why);
    ASSERT_EQ(key.has_value(), c.accepted) << c.label;
    if (!key) {
      EXPECT_FALSE(why.empty()) << c.label;
      continue;
    }
    ASSERT_EQ(key->groups.size(), c.used_groups) << c.label;
    // Groups take their addresses from the pool one after another.
    uint32_t next = 1000;
    // Groups take the pool in order: with counts {1, 3}, group 0 gets 1000 and group 1 gets 1001
    // to 1003.
    for (size_t g = 0; g < key->groups.size(); ++g) {
      ASSERT_EQ(key->groups[g].size(), static_cast<size_t>(c.counts[g])) << c.label;
      for (uint32_t address : key->groups[g]) {
        // Reads the address's bytes in memory as little-endian, which recovers the pool value
        // whatever the host's byte order.
        EXPECT_EQ(LoadLe32(reinterpret_cast<const uint8_t*>(&address)), next++) << c.label;
      }
    }
  }
}

TEST(KeyRecord, PackerRefusesKeysTheClientWouldRefuse) {
  const uint32_t a = Ip("10.0.0.1");
  const struct {
    const char* label;
    KeyRecord key;
  } cases[] = {
      {"application id 0", {0, {{a}}}},
      {"31 groups", {7, std::vector<std::vector<uint32_t>>(31, {a})}},
      {"an empty group", {7, {{a}, {}}}},
      {"no group", {7, {}}},
      {"501 addresses", {7, {std::vector<uint32_t>(250, a), std::vector<uint32_t>(251, a)}}},
  };
  for (const auto& c : cases) {
    std::string why;
    // Each invalid key must give nullopt and also a reason in `why`.
    EXPECT_EQ(MakeKeyText(c.key, 1, &why), std::nullopt) << c.label;
    EXPECT_FALSE(why.empty()) << c.label;
  }
  // 500 addresses in one group are still accepted, while 501 split as 250 and 251 are refused
  // above.
  EXPECT_TRUE(MakeKeyText({7, {std::vector<uint32_t>(500, a)}}, 1, nullptr));
}

TEST(KeyRecord, ADamagedTextDoesNotGiveThePackedKey) {
  // The text for nonce 42 with the 3-character marker removed, as DecodeKeyText expects.
  std::string text = MakeKeyText({7, {{Ip("127.0.0.11")}}}, 42, nullptr).value().substr(3);
  // Cut short, or stopped by a line feed in the middle, the decoder leaves the nonce zero and
  // the record descrambles into another one, if it reads at all.
  for (const std::string& damaged :
       {text.substr(0, 100), text.substr(0, 1000) + "\n" + text.substr(1000)}) {
    std::optional<KeyRecord> key = DecodeKeyText(damaged, nullptr);
    EXPECT_FALSE(key) << damaged.size() << " characters";
  }
  // A line feed at the end changes nothing.
  std::string why;
  // A line feed after the whole text is not treated as damage: the id decodes as 7.
  std::optional<KeyRecord> key = DecodeKeyText(text + "\n", &why);
  ASSERT_TRUE(key) << why;
  EXPECT_EQ(key->app_id, 7u);
}

}  // namespace
}  // namespace orvanel::config
