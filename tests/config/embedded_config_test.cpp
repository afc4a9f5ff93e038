/*
 * Checks how the embedded client configuration is parsed and where its document comes from.
 * ParsesTheTableOfDocuments runs each entry of kCases through ParseEmbeddedConfig. For an accepted
 * document it compares every field with an Expected whose unnamed members keep the values of a
 * minimal document with id 42 and a 100-character key. A refused document must leave a non-empty
 * reason. ChoosesTheResource… then gives ChooseEmbeddedConfigDocument resources of various sizes
 * and fallback files in a sandbox folder. Doc, Quoted and Repeat build the JSON text so that each
 * case differs from the minimal document only in the member under test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/embedded_config.h"
#include "support/sandbox.h"

namespace orvanel::config {
namespace {

// Exactly 100 characters, the shortest key the "key of 99" and "key of 100" cases accept, so
// documents built by Doc pass the key rule and only the added members decide.
const std::string kKey100(100, 'B');

// A document with a valid 100-character key and the given members.
std::string Doc(const std::string& members) {
  // An empty members string adds no comma, so Doc("") is a document with only the key and no id,
  // which the "id missing" case relies on.
  return "{\"key\":\"" + kKey100 + "\"" + (members.empty() ? "" : "," + members) + "}";
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// Concatenates `times` copies of text; zero or a negative count gives an empty string.
std::string Repeat(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

// 33 characters of 3 bytes make 99 bytes, one under the 100-byte limit of "name". Together with
// the 100-byte ASCII case this shows the limit counts UTF-8 bytes, not characters.
const std::string kChinese99 = Repeat("游", 33);  // 3 bytes each in UTF-8

// What an accepted document must give; members not named keep these defaults.
struct Expected {
  std::string name = {};
  std::string app = {};
  std::string ext = {};
  std::string key_text = kKey100;
  int32_t package_size = 0;
  // Most cases carry "id":42. Cases with another id set both fields, since the suffix is the id's
  // decimal text: -7 gives "-7".
  int64_t client_id = 42;
  int32_t is_transfer = 0;
  std::string instance_suffix = "42";
  // Stays empty unless the document holds a valid "updateKey".
  std::optional<UpdateKey> update_key = {};
};

// `accepted` says whether ParseEmbeddedConfig must return a value; `expected` is only compared
// when it does.
struct Case {
  const char* label;
  std::string document;
  bool accepted;
  Expected expected = {};
};

// Holds every member the parser reads, plus "other", an unknown member with an array value that
// must not cause a refusal.
const std::string kFull =
    R"({"name":"测试游戏","app":"game","ext":"exe","key":")" + kKey100 +
    R"(","size":1234,"id":42,"isTransfer":1,"other":[1,2]})";
// The fields not named keep their defaults: key_text is the plain 100-character key and client_id
// is 42.
const Expected kFullExpected{.name = "测试游戏", .app = "game", .ext = "exe",
                             .package_size = 1234, .is_transfer = 1};

// The first public key of RFC 8032 and its base64 text.
const UpdateKey kUpdateKey = {0xd7, 0x5a, 0x98, 0x01, 0x82, 0xb1, 0x0a, 0xb7, 0xd5, 0x4b, 0xfe,
                              0xd3, 0xc9, 0x64, 0x07, 0x3a, 0x0e, 0xe1, 0x72, 0xf3, 0xda, 0xa6,
                              0x23, 0x25, 0xaf, 0x02, 0x1a, 0x68, 0xf7, 0x07, 0x51, 0x1a};
// 44 characters ending in one '=' pad, as base64 gives for 32 bytes; the "without padding" case
// keeps only the first 43.
const std::string kUpdateKeyText = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";

const Case kCases[] = {
    {"minimal", Doc(R"("id":42)"), true},
    {"full", kFull, true, kFullExpected},
    {"byte-order mark", "\xEF\xBB\xBF" + kFull, true, kFullExpected},
    {"text after a zero byte", kFull + std::string(1, '\0') + "garbage", true, kFullExpected},
    {"not JSON", "{\"id\":42,", false},
    {"an array", "[" + Doc(R"("id":42)") + "]", false},
    {"a string", Quoted("id"), false},
    {"empty", "", false},
    // "name" and "app" must fit their 100-byte fields.
    {"name of 99 bytes", Doc(R"("id":42,"name":)" + Quoted(std::string(99, 'n'))), true,
     {.name = std::string(99, 'n')}},
    {"name of 100 bytes", Doc(R"("id":42,"name":)" + Quoted(std::string(100, 'n'))), false},
    {"name of 33 Chinese characters", Doc(R"("id":42,"name":)" + Quoted(kChinese99)), true,
     {.name = kChinese99}},
    {"app of 100 bytes", Doc(R"("id":42,"app":)" + Quoted(std::string(100, 'a'))), false},
    {"empty name", Doc(R"("id":42,"name":"")"), true},
    {"name not a string", Doc(R"("id":42,"name":5)"), true},
    // "ext" is taken with 1..9 characters only.
    {"ext of 9", Doc(R"("id":42,"ext":"abcdefghi")"), true, {.ext = "abcdefghi"}},
    {"ext of 10", Doc(R"("id":42,"ext":"abcdefghij")"), true},
    {"ext not a string", Doc(R"("id":42,"ext":1)"), true},
    // Names become file names: nothing that leaves its folder.
    {"name with a slash", Doc(R"("id":42,"name":"../evil")"), false},
    {"name with a backslash", Doc(R"("id":42,"name":"a\\b")"), false},
    {"app with a drive colon", Doc(R"("id":42,"app":"C:game")"), false},
    {"app of two dots", Doc(R"("id":42,"app":"..")"), false},
    {"name of one dot", Doc(R"("id":42,"name":".")"), false},
    {"ext with a slash", Doc(R"("id":42,"ext":"e/x")"), false},
    {"name with dots inside", Doc(R"("id":42,"name":"a..b")"), true, {.name = "a..b"}},
    // "key": at least 100 characters, "KVQ" dropped, at most 4095 left.
    {"key of 99", R"({"id":42,"key":")" + std::string(99, 'B') + "\"}", false},
    {"key of 100", R"({"id":42,"key":")" + std::string(100, 'B') + "\"}", true},
    {"key with the marker", R"({"id":42,"key":"KVQ)" + std::string(97, 'B') + "\"}", true,
     {.key_text = std::string(97, 'B')}},
    {"key with the marker in lower case", R"({"id":42,"key":"kvq)" + std::string(97, 'B') + "\"}",
     true, {.key_text = "kvq" + std::string(97, 'B')}},
    {"key of 4095 after the marker", R"({"id":42,"key":"KVQ)" + std::string(4095, 'B') + "\"}",
     true, {.key_text = std::string(4095, 'B')}},
    {"key of 4096", R"({"id":42,"key":")" + std::string(4096, 'B') + "\"}", false},
    {"key missing", R"({"id":42})", false},
    {"key not a string", R"({"id":42,"key":1})", false},
    // "id": a non-zero 64-bit integer, read exactly.
    {"id missing", Doc(""), false},
    {"id 0", Doc(R"("id":0)"), false},
    {"id as a string", Doc(R"("id":"42")"), false},
    {"id 42.9", Doc(R"("id":42.9)"), true},
    {"id 0.9", Doc(R"("id":0.9)"), false},
    {"id negative", Doc(R"("id":-7)"), true, {.client_id = -7, .instance_suffix = "-7"}},
    {"id above 2^53", Doc(R"("id":9007199254740993)"), true,
     {.client_id = 9007199254740993, .instance_suffix = "9007199254740993"}},
    {"id the largest", Doc(R"("id":9223372036854775807)"), true,
     {.client_id = 9223372036854775807, .instance_suffix = "9223372036854775807"}},
    {"id above 64 bits", Doc(R"("id":9223372036854775808)"), false},
    // "size" and "isTransfer": signed 32-bit, toward zero, 0 when absent or not a number.
    {"size 26.9", Doc(R"("id":42,"size":26.9)"), true, {.package_size = 26}},
    {"size -26.9", Doc(R"("id":42,"size":-26.9)"), true, {.package_size = -26}},
    {"size negative", Doc(R"("id":42,"size":-1)"), true, {.package_size = -1}},
    {"size as a string", Doc(R"("id":42,"size":"26")"), true},
    {"size 2^31 - 1", Doc(R"("id":42,"size":2147483647)"), true, {.package_size = 2147483647}},
    {"size 2^31", Doc(R"("id":42,"size":2147483648)"), false},
    {"size 3e9 as a fraction", Doc(R"("id":42,"size":3e9)"), false},
    {"isTransfer true", Doc(R"("id":42,"isTransfer":true)"), true},
    // "updateKey": absent in older clients; when present, exactly a 32-byte key in base64.
    {"updateKey", Doc(R"("id":42,"updateKey":)" + Quoted(kUpdateKeyText)), true,
     {.update_key = kUpdateKey}},
    {"updateKey without padding",
     Doc(R"("id":42,"updateKey":)" + Quoted(kUpdateKeyText.substr(0, 43))), false},
    {"updateKey of 31 bytes",
     Doc(R"("id":42,"updateKey":"11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHUQ==")"), false},
    {"updateKey empty", Doc(R"("id":42,"updateKey":"")"), false},
    {"updateKey not a string", Doc(R"("id":42,"updateKey":1)"), false},
    {"updateKey null", Doc(R"("id":42,"updateKey":null)"), false},
};

TEST(EmbeddedConfig, ParsesTheTableOfDocuments) {
  for (const Case& c : kCases) {
    std::string why;
    std::optional<EmbeddedConfig> config = ParseEmbeddedConfig(c.document, &why);
    // ASSERT stops at the first case whose acceptance differs, printing its label and the parser's
    // reason.
    ASSERT_EQ(config.has_value(), c.accepted) << c.label << ": " << why;
    if (!config) {
      // Every refusal must also explain itself through `why`.
      EXPECT_FALSE(why.empty()) << c.label;
      continue;
    }
    const Expected& e = c.expected;
    EXPECT_EQ(config->name.view(), e.name) << c.label;
    EXPECT_EQ(config->app.view(), e.app) << c.label;
    EXPECT_EQ(config->ext.view(), e.ext) << c.label;
    EXPECT_EQ(config->key_text.view(), e.key_text) << c.label;
    EXPECT_EQ(config->package_size, e.package_size) << c.label;
    EXPECT_EQ(config->client_id, e.client_id) << c.label;
    EXPECT_EQ(config->is_transfer, e.is_transfer) << c.label;
    EXPECT_EQ(config->instance_suffix.view(), e.instance_suffix) << c.label;
    EXPECT_EQ(config->update_key, e.update_key) << c.label;
    // The expected value is the same for every case, so build_version comes from no member of the
    // document.
    EXPECT_EQ(config->build_version.view(), "2024.07.2001") << c.label;
  }
}

// A resource of 1 to 8192 bytes is used as it is. A resource over 8192 bytes, an empty one or none
// falls back to the file, whose text is cut to its first 8192 bytes. An empty or missing file
// gives nullopt.
TEST(EmbeddedConfig, ChoosesTheResourceUpTo8192BytesElseTheJsonFile) {
  testing::Sandbox sandbox;
  const std::string file = sandbox.Write("client.json", "from the file");
  const std::string long_file = sandbox.Write("long.json", std::string(9000, 'f'));
  const std::string empty_file = sandbox.Write("empty.json", "");
  // Path only names the file and Write is never called for it, so this file does not exist.
  const std::string missing_file = sandbox.Path("missing.json");

  const struct {
    const char* label;
    std::optional<size_t> resource_size;
    std::string fallback;
    std::optional<std::string> expected;
  } cases[] = {
      {"resource of 1", 1, missing_file, std::string(1, 'r')},
      {"resource of 8192", 8192, missing_file, std::string(8192, 'r')},
      {"resource of 8193", 8193, file, "from the file"},
      {"empty resource", 0, file, "from the file"},
      {"no resource", std::nullopt, file, "from the file"},
      {"file longer than 8192", std::nullopt, long_file, std::string(8192, 'f')},
      {"empty file", std::nullopt, empty_file, std::nullopt},
      {"missing file", 8193, missing_file, std::nullopt},
  };
  for (const auto& c : cases) {
    // The resource is all 'r' bytes, so an expected run of 'r' shows that the resource was chosen
    // and the file's text shows the fallback.
    std::vector<uint8_t> bytes(c.resource_size.value_or(0), 'r');
    std::optional<std::span<const uint8_t>> resource;
    // A size of 0 still passes an empty span, which differs from passing no resource at all; both
    // cases expect the fallback.
    if (c.resource_size) resource = std::span<const uint8_t>(bytes);
    EXPECT_EQ(ChooseEmbeddedConfigDocument(resource, c.fallback), c.expected) << c.label;
  }
}

}  // namespace
}  // namespace orvanel::config
