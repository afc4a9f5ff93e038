/*
 * Checks ConfigureFromDocument, which turns a JSON document and the machine identity into a
 * Configuration, taking the application id and API groups from the document's key text. Keys come
 * either from MakeKeyText or from KeyTextOf, which fills a record by hand so that one field at a
 * time can be broken.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "base/bytes.h"
#include "config/base64.h"
#include "config/configuration.h"
#include "config/key_record.h"

namespace orvanel::config {
namespace {

// Every field but the key is fixed, so a test varies only the key.
std::string DocumentWithKey(const std::string& key_text) {
  return R"({"name":"测试游戏","app":"game","ext":"exe","id":42,"key":")" + key_text + "\"}";
}

TEST(Configuration, TakesTheApplicationIdAndGroupsFromTheKey) {
  MachineIdentity identity;
  identity.machine_sign = 0x65a83e391d;
  identity.client_md5.Assign("0123456789abcdef0123456789abcdef");
  const uint32_t a = ParseDottedQuad("127.0.0.11").value();
  const uint32_t b = ParseDottedQuad("127.0.0.12").value();
  // Application id 7 and two groups, {a} and {b, a}; the same address may appear in more than one
  // group.
  std::string key_text = MakeKeyText({7, {{a}, {b, a}}}, 0x5eed, nullptr).value();

  std::string why;
  std::optional<Configuration> config =
      ConfigureFromDocument(identity, DocumentWithKey(key_text), &why);
  ASSERT_TRUE(config) << why;
  EXPECT_EQ(config->app_id, 7u);
  EXPECT_EQ(config->api_groups, (std::vector<std::vector<uint32_t>>{{a}, {b, a}}));
  EXPECT_EQ(config->embedded.client_id, 42);
  // The identity is carried into the configuration unchanged.
  EXPECT_EQ(config->identity.machine_sign, identity.machine_sign);
  EXPECT_EQ(config->identity.client_md5.view(), identity.client_md5.view());
}

// The key text of a record written by hand, scrambled as the packer would.
std::string KeyTextOf(uint64_t app_id, int32_t group_count, int32_t first_group_size) {
  // Zeroed first, so every field not set below is 0.
  std::array<uint8_t, kKeyRecordSize> record = {};
  StoreLe64(record.data(), app_id);
  StoreLe32(record.data() + 16, static_cast<uint32_t>(group_count));
  StoreLe32(record.data() + kKeyRecordGroupsOffset, static_cast<uint32_t>(first_group_size));
  StoreLe32(record.data() + kKeyRecordPoolOffset, 0x0100007f);
  ScrambleRecord(record, 0x5eed);
  return Base64Encode(record);
}

TEST(Configuration, RefusesDocumentsAndKeysThatDoNotHold) {
  // The unbroken record is accepted, so each case below fails because of its one changed field.
  ASSERT_TRUE(ConfigureFromDocument({}, DocumentWithKey(KeyTextOf(7, 1, 1)), nullptr));
  const struct {
    const char* label;
    std::string document;
  } cases[] = {
      {"not JSON", "key"},
      {"a key of 99 characters", DocumentWithKey(KeyTextOf(7, 1, 1).substr(0, 99))},
      {"application id 0", DocumentWithKey(KeyTextOf(0, 1, 1))},
      {"an empty group", DocumentWithKey(KeyTextOf(7, 1, 0))},
      {"a group beyond the pool", DocumentWithKey(KeyTextOf(7, 1, 501))},
  };
  // The 99-character key is the first 99 characters of a valid one, cut short; each refusal must
  // also fill in why.
  for (const auto& c : cases) {
    std::string why;
    EXPECT_EQ(ConfigureFromDocument({}, c.document, &why), std::nullopt) << c.label;
    EXPECT_FALSE(why.empty()) << c.label;
  }
}

}  // namespace
}  // namespace orvanel::config
