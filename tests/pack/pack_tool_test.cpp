// orvanel-pack as the operator runs it: build, inspect and key, with bad input refused and
// nothing written.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>

#include "base/bytes.h"
#include "base/zip.h"
#include "config/embedded_config.h"
#include "config/key_record.h"
#include "platform/resources.h"
#include "support/child_process.h"
#include "support/sandbox.h"
#include "update/signature.h"

namespace orvanel {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using testing::ChildResult;
using testing::Sandbox;

// The package content, 43 bytes long, which is the "size" the reports must show.
const std::string kFox = "The quick brown fox jumps over the lazy dog";
// The first public key of RFC 8032, and y = 2^254, which is no point of the curve.
const std::string kUpdateKeyText = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";
const std::string kOffCurveKeyText = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAEA=";
// The MD5 the inspect report must give for a package holding kFox.
const std::string kFoxMd5 = "9e107d9d372bb6826bd81d3542a419d6";

// Runs the built pack tool as a child process; ChildResult carries the exit code, stdout and
// stderr.
ChildResult Pack(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {testing::BuildPath("tools/pack/orvanel-pack")};
  argv.insert(argv.end(), args.begin(), args.end());
  return testing::RunChild(argv);
}

// Names are sorted so that comparisons do not depend on directory iteration order; an empty
// listing shows nothing was written.
std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A linear search on type and id. The returned pointer points into entries, so that vector must
// outlive it.
const platform::ResourceEntry* FindEntry(const std::vector<platform::ResourceEntry>& entries,
                                         const std::string& type, uint32_t id) {
  for (const auto& e : entries) {
    if (e.type == type && e.id == id) return &e;
  }
  return nullptr;
}

// A sandbox with a base client (a copy of /bin/true), a package, a skin folder and an icon in
// "in/", a manifest naming them by relative paths, and an empty "out/".
class PackToolTest : public ::testing::Test {
 protected:
  PackToolTest() {
    fs::create_directories(sandbox_.Path("in"));
    fs::create_directories(sandbox_.Path("out"));
    testing::CopyFile("/bin/true", sandbox_.Path("in/base"));
    sandbox_.Write("in/game.bin", kFox);
    sandbox_.Write("in/skin/CLoadWnd.xml", "<Window/>");
    sandbox_.Write("in/skin/img/bg.png", "png");
    sandbox_.Write("in/icon.ico", std::string(22, 'i'));
    // appId is above the signed 64-bit range, so it is read back as uint64_t. The extra "note"
    // member tests that unknown config members are kept.
    manifest_ = Json::parse(R"({
      "client": "base",
      "config": {"name": "测试游戏", "app": "game", "ext": "exe", "id": 4611686018427387905,
                 "isTransfer": 1, "note": "kept"},
      "appId": 9223372036854775813,
      "apiGroups": [["127.0.0.11"], ["127.0.0.12", "127.0.0.13", "127.0.0.14"]],
      "package": "game.bin",
      "skin": "skin",
      "icon": "icon.ico"
    })");
  }

  // Rewrites m.json from the current manifest_ on every call, so tests edit manifest_ before
  // calling Build.
  std::string WriteManifest() const { return sandbox_.Write("in/m.json", manifest_.dump()); }
  std::string Out() const { return sandbox_.Path("out/client"); }

  ChildResult Build() { return Pack({"build", "--manifest", WriteManifest(), "--out", Out()}); }

  std::vector<platform::ResourceEntry> BuiltResources() {
    ChildResult r = Build();
    EXPECT_EQ(0, r.exit_code) << r.err;
    // An unreadable output gives an empty list, so later FindEntry asserts fail instead of
    // dereferencing anything.
    return platform::ReadResources(Out()).value_or(std::vector<platform::ResourceEntry>{});
  }

  Sandbox sandbox_;
  Json manifest_;
};

TEST_F(PackToolTest, BuildAndInspectRoundTrip) {
  ChildResult built = Build();
  ASSERT_EQ(0, built.exit_code) << built.err;
  // Building writes only the client file into out/.
  EXPECT_EQ((std::vector<std::string>{"client"}), Listing(sandbox_.Path("out")));

  ChildResult inspected = Pack({"inspect", Out()});
  ASSERT_EQ(0, inspected.exit_code) << inspected.err;
  // Parsing with exceptions off makes bad output a discarded value, which the is_object check
  // catches.
  Json report = Json::parse(inspected.out, nullptr, false);
  ASSERT_TRUE(report.is_object()) << inspected.out;

  // The configuration keeps the manifest's members in order and adds "size" and "key".
  const Json& config = report["config"];
  std::vector<std::string> members;
  // ordered_json keeps insertion order, so this order check is meaningful.
  for (const auto& [name, value] : config.items()) members.push_back(name);
  EXPECT_EQ(
      (std::vector<std::string>{"name", "app", "ext", "id", "isTransfer", "note", "size", "key"}),
      members);
  EXPECT_EQ("测试游戏", config["name"]);
  EXPECT_EQ(4611686018427387905, config["id"].get<int64_t>());
  EXPECT_EQ(43, config["size"]);
  // The same "KVQ" prefix that the key command prints.
  EXPECT_TRUE(config["key"].get<std::string>().starts_with("KVQ"));

  EXPECT_EQ(9223372036854775813u, report["key"]["appId"].get<uint64_t>());
  EXPECT_EQ(manifest_["apiGroups"], report["key"]["groups"]);
  EXPECT_EQ(Json::parse(R"({"size": 43, "md5": ")" + kFoxMd5 + R"("})"), report["package"]);
  EXPECT_EQ(Json::parse(R"(["CLoadWnd.xml", "img/bg.png"])"), report["skin"]);
  EXPECT_EQ(22, report["icon"]["size"]);
}

TEST_F(PackToolTest, ClientAcceptsWhatWasEmbedded) {
  std::vector<platform::ResourceEntry> resources = BuiltResources();
  // The TEXT resource 132 holds the configuration document, read here with the client's own
  // parser.
  const platform::ResourceEntry* text = FindEntry(resources, "TEXT", 132);
  ASSERT_NE(nullptr, text);
  std::string document(text->data.begin(), text->data.end());
  std::string why;
  std::optional<config::EmbeddedConfig> parsed = config::ParseEmbeddedConfig(document, &why);
  ASSERT_TRUE(parsed) << why;
  EXPECT_EQ("测试游戏", parsed->name.view());
  EXPECT_EQ("game", parsed->app.view());
  EXPECT_EQ("exe", parsed->ext.view());
  EXPECT_EQ(4611686018427387905, parsed->client_id);
  EXPECT_EQ(43, parsed->package_size);
  EXPECT_EQ(1, parsed->is_transfer);

  std::optional<config::KeyRecord> key = config::DecodeKeyText(parsed->key_text.view(), &why);
  ASSERT_TRUE(key) << why;
  EXPECT_EQ(9223372036854775813u, key->app_id);
  // 127.0.0.11 etc. in network byte order.
  const uint8_t first[4] = {127, 0, 0, 11};
  ASSERT_EQ(2u, key->groups.size());
  EXPECT_EQ(LoadLe32(first), key->groups[0].at(0));
  EXPECT_EQ(3u, key->groups[1].size());

  // The base client is untouched at the front of the packed one and still runs.
  std::string base = testing::ReadFile("/bin/true");
  // The packed file must start with the base binary, byte for byte.
  EXPECT_EQ(base, testing::ReadFile(Out()).substr(0, base.size()));
  struct stat st = {};
  ASSERT_EQ(0, stat(Out().c_str(), &st));
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  // Running the packed client shows that the appended data leaves the base binary working.
  EXPECT_EQ(0, testing::RunChild({Out()}).exit_code);
}

TEST_F(PackToolTest, PackageStoreHoldsThePackageReversedBehindABitmapHeader) {
  std::string package;
  // The bytes vary across the package, so a wrong order or offset shows up as a mismatch.
  for (int i = 0; i < 3000; ++i) package.push_back(static_cast<char>(i * 7 + i / 256));
  sandbox_.Write("in/game.bin", package);
  std::vector<platform::ResourceEntry> resources = BuiltResources();
  const platform::ResourceEntry* store = FindEntry(resources, "#2", 139);
  ASSERT_NE(nullptr, store);

  // 40-byte header of a 256-pixel, 32-bit bitmap with 3 rows of 1024 bytes for 3000 bytes.
  const std::vector<uint8_t>& s = store->data;
  // 256 pixels of 4 bytes make 1024 bytes per row, and ceil(3000 / 1024) = 3 rows, so the size is
  // 40 + 3072 = 3112.
  ASSERT_EQ(40u + 3 * 1024, s.size());
  EXPECT_EQ(40u, LoadLe32(&s[0]));
  EXPECT_EQ(256u, LoadLe32(&s[4]));
  EXPECT_EQ(3u, LoadLe32(&s[8]));
  EXPECT_EQ(0x00200001u, LoadLe32(&s[12]));  // 1 plane, 32 bits per pixel
  EXPECT_EQ(0u, LoadLe32(&s[16]));           // uncompressed
  EXPECT_EQ(3u * 1024, LoadLe32(&s[20]));
  for (size_t i = 0; i < package.size(); ++i) {
    // Store byte i after the header is package byte size - 1 - i, so the package is stored
    // reversed.
    ASSERT_EQ(static_cast<uint8_t>(package[package.size() - 1 - i]), s[40 + i]) << i;
  }
  // The 72 padding bytes after the package must be zero.
  for (size_t i = 40 + package.size(); i < s.size(); ++i) ASSERT_EQ(0, s[i]) << i;
}

TEST_F(PackToolTest, WithoutPackageSizeIsZeroAndThereIsNoStore) {
  manifest_.erase("package");
  manifest_.erase("skin");
  manifest_.erase("icon");
  std::vector<platform::ResourceEntry> resources = BuiltResources();
  // The configuration and the default skin.
  EXPECT_EQ(2u, resources.size());
  ChildResult inspected = Pack({"inspect", Out()});
  ASSERT_EQ(0, inspected.exit_code) << inspected.err;
  Json report = Json::parse(inspected.out);
  EXPECT_EQ(0, report["config"]["size"]);
  EXPECT_EQ(Json::parse(R"({"size": 0})"), report["package"]);
  ASSERT_TRUE(report["skin"].is_array());
  for (const char* file : {"CLoadWnd.xml", "CAppSearchWnd.xml", "CUpdateWnd.xml",
                           "CMessageBoxWnd.xml", "bg.gif", "pro1.jpg", "pro2.jpg"}) {
    EXPECT_NE(report["skin"].end(),
              std::find(report["skin"].begin(), report["skin"].end(), Json(file)))
        << file;
  }
  EXPECT_TRUE(report["icon"].is_null());
}

TEST_F(PackToolTest, SkinZipIsTakenAsIs) {
  std::optional<std::vector<uint8_t>> zip =
      WriteZip({{"CLoadWnd.xml", {'<', '/', '>'}}, {"CUpdateWnd.xml", {}}}, ZipMethod::kStored);
  ASSERT_TRUE(zip);
  sandbox_.Write("in/skin.zip", std::string(zip->begin(), zip->end()));
  manifest_["skin"] = "skin.zip";
  std::vector<platform::ResourceEntry> resources = BuiltResources();
  const platform::ResourceEntry* skin = FindEntry(resources, "ZIP", 168);
  ASSERT_NE(nullptr, skin);
  EXPECT_EQ(*zip, skin->data);
  const platform::ResourceEntry* icon = FindEntry(resources, "#14", 129);
  ASSERT_NE(nullptr, icon);
  // The icon goes into resource #14 129 unchanged.
  EXPECT_EQ(std::vector<uint8_t>(22, 'i'), icon->data);
}

TEST_F(PackToolTest, LimitsAtTheirBoundariesAreAccepted) {
  Json groups = Json::array();
  for (int g = 0; g < 30; ++g) {
    Json group = Json::array();
    // This is 30 groups and 500 addresses, matching the upper limits that the bad cases exceed by
    // one group or more addresses.
    for (int a = 0; a < (g < 20 ? 17 : 16); ++a) {  // 20 * 17 + 10 * 16 = 500
      group.push_back("10.0." + std::to_string(g) + "." + std::to_string(a));
    }
    groups.push_back(group);
  }
  manifest_["apiGroups"] = groups;
  manifest_["config"]["name"] = std::string(99, 'n');
  manifest_["config"]["app"] = std::string(99, 'a');
  manifest_["config"]["ext"] = "123456789";
  // Written as -9223372036854775807 - 1 because the literal 9223372036854775808 does not fit int64
  // before it is negated; this is the smallest int64.
  manifest_["config"]["id"] = -9223372036854775807 - 1;
  ChildResult built = Build();
  ASSERT_EQ(0, built.exit_code) << built.err;
  ChildResult inspected = Pack({"inspect", Out()});
  ASSERT_EQ(0, inspected.exit_code) << inspected.err;
  Json report = Json::parse(inspected.out);
  EXPECT_EQ(groups, report["key"]["groups"]);
  EXPECT_EQ(-9223372036854775807 - 1, report["config"]["id"].get<int64_t>());
}

struct BadManifest {
  // The message must name it, as a substring of stderr. change edits the manifest and may also
  // write files into the sandbox.
  const char* field;  // the message must name it
  std::function<void(Json&, Sandbox&)> change;
};

TEST_F(PackToolTest, BadManifestsWriteNothing) {
  auto set = [](const char* member, Json value) {
    return [=](Json& m, Sandbox&) { m[member] = value; };
  };
  auto set_config = [](const char* member, Json value) {
    return [=](Json& m, Sandbox&) { m["config"][member] = value; };
  };
  // Every address is 10.1.1.a, so groups repeat addresses. For example, 31 × 1 goes past 30
  // groups, and 20 × 26 = 520 goes past 500 addresses.
  auto groups_of = [](int groups, int per_group) {
    Json all = Json::array();
    for (int g = 0; g < groups; ++g) {
      Json group = Json::array();
      for (int a = 0; a < per_group; ++a) group.push_back("10.1.1." + std::to_string(a));
      all.push_back(group);
    }
    return all;
  };
  const BadManifest cases[] = {
      {"appId", set("appId", 0)},
      {"appId", set("appId", -7)},
      {"appId", set("appId", 7.5)},
      {"appId", set("appId", "7")},
      {"appId", [](Json& m, Sandbox&) { m.erase("appId"); }},
      {"apiGroups", set("apiGroups", groups_of(31, 1))},
      {"apiGroups", set("apiGroups", groups_of(20, 26))},  // 520 addresses
      {"apiGroups", set("apiGroups", Json::array())},
      {"apiGroups[1]", set("apiGroups", Json::parse(R"([["1.2.3.4"], []])"))},
      {"apiGroups[0][1]", set("apiGroups", Json::parse(R"([["1.2.3.4", "1.2.3"]])"))},
      {"apiGroups[0][0]", set("apiGroups", Json::parse(R"([["1.2.3.256"]])"))},
      {"apiGroups[0][0]", set("apiGroups", Json::parse(R"([["host.example"]])"))},
      {"apiGroups[0][0]", set("apiGroups", Json::parse(R"([[" 1.2.3.4"]])"))},
      {"apiGroups[0]", set("apiGroups", Json::parse(R"(["1.2.3.4"])"))},
      {"config.name", set_config("name", std::string(100, 'n'))},
      {"config.name", set_config("name", "")},
      {"config.name", set_config("name", 5)},
      {"config.app", set_config("app", std::string(100, 'a'))},
      {"config.ext", set_config("ext", "1234567890")},
      {"config.ext", set_config("ext", "")},
      {"config.id", [](Json& m, Sandbox&) { m["config"].erase("id"); }},
      {"config.id", set_config("id", 0)},
      {"config.id", set_config("id", "42")},
      {"config.id", set_config("id", 42.5)},
      {"config.id", set_config("id", 9223372036854775808u)},
      {"config.isTransfer", set_config("isTransfer", 2)},
      {"config.size", set_config("size", 43)},
      {"config.key", set_config("key", std::string(120, 'K'))},
      {"config", set_config("note", std::string(8000, 'x'))},  // document above 8192 bytes
      {"config", set("config", "name=game")},
      {"config.app", [](Json& m, Sandbox&) { m["config"].erase("app"); }},
      {"client", set("client", "no-such-client")},
      {"client", [](Json& m, Sandbox&) { m.erase("client"); }},
      {"package", set("package", "no-such-package")},
      {"package",
       [](Json& m, Sandbox& s) {
         s.Write("in/empty.bin", "");
         m["package"] = "empty.bin";
       }},
      {"skin", set("skin", "no-such-skin")},
      {"skin",
       [](Json& m, Sandbox& s) {
         // Starts like a zip but is not one.
         s.Write("in/bad.zip", "PK not a zip");
         m["skin"] = "bad.zip";
       }},
      {"skin",
       [](Json& m, Sandbox& s) {
         fs::create_directories(s.Path("in/empty-skin"));
         m["skin"] = "empty-skin";
       }},
      {"icon", set("icon", "no-such-icon")},
      {"updateKey", set("updateKey", 5)},
      {"updateKey", set("updateKey", "")},
      {"updateKey", set("updateKey", kUpdateKeyText.substr(0, 43))},
      {"updateKey", set("updateKey", " " + kUpdateKeyText)},
      {"updateKey",
       set("updateKey", "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a")},
      {"updateKey", set("updateKey", kOffCurveKeyText)},
      {"config.updateKey", set_config("updateKey", kUpdateKeyText)},
      {"pakage", set("pakage", "game.bin")},
  };
  for (const BadManifest& c : cases) {
    // The manifest is restored after each case so the next case starts from the valid fixture.
    // Files that a case wrote stay in the sandbox but are no longer referenced.
    Json saved = manifest_;
    c.change(manifest_, sandbox_);
    ChildResult r = Build();
    manifest_ = saved;
    EXPECT_EQ(1, r.exit_code) << c.field << ": " << r.err;
    EXPECT_NE(std::string::npos, r.err.find(c.field)) << c.field << ": " << r.err;
    // A refused build must leave out/ empty.
    EXPECT_TRUE(Listing(sandbox_.Path("out")).empty()) << c.field;
  }

  // Not JSON at all.
  std::string path = sandbox_.Write("in/broken.json", "{\"client\": ");
  ChildResult r = Pack({"build", "--manifest", path, "--out", Out()});
  EXPECT_EQ(1, r.exit_code);
  EXPECT_NE(std::string::npos, r.err.find("manifest")) << r.err;
  EXPECT_TRUE(Listing(sandbox_.Path("out")).empty());
}

TEST_F(PackToolTest, ExistingOutputIsLeftAloneOnError) {
  sandbox_.Write("out/client", "the previous client");
  manifest_["appId"] = 0;
  ChildResult r = Build();
  EXPECT_EQ(1, r.exit_code);
  // A refused build leaves an existing client exactly as it was.
  EXPECT_EQ("the previous client", sandbox_.Read("out/client"));
  EXPECT_EQ((std::vector<std::string>{"client"}), Listing(sandbox_.Path("out")));
}

TEST_F(PackToolTest, BadCommandLines) {
  const std::string m = WriteManifest();
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    const char* message;
  };
  // Exit code 2 marks a malformed command line and 1 a well-formed one with a bad value. Every
  // case must print nothing on stdout.
  const Case cases[] = {
      {{}, 2, "usage"},
      {{"pack"}, 2, "unknown command \"pack\""},
      {{"build", "--manifest", m}, 2, "--out"},
      {{"build", "--out", Out()}, 2, "--manifest"},
      {{"build", "--manifest", m, "--out"}, 2, "--out needs a value"},
      {{"build", "--manifest", m, "--out", Out(), "--skin", "x"}, 2, "--skin"},
      {{"build", "--manifest", m, "--manifest", m, "--out", Out()}, 2, "twice"},
      {{"build", "-m", m, "--out", Out()}, 2, "-m"},
      {{"key", "--group", "1.2.3.4"}, 2, "--app-id"},
      {{"key", "--app-id", "7"}, 2, "--group"},
      {{"key", "--app-id", "0", "--group", "1.2.3.4"}, 1, "--app-id"},
      {{"key", "--app-id", "7x", "--group", "1.2.3.4"}, 1, "--app-id"},
      {{"key", "--app-id", "18446744073709551616", "--group", "1.2.3.4"}, 1, "--app-id"},
      {{"key", "--app-id", "7", "--group", "1.2.3.4,1.2.3"}, 1, "--group[0][1]"},
      {{"key", "--app-id", "7", "--group", "1.2.3.4", "--group", ""}, 1, "--group[1] is empty"},
      {{"keygen"}, 2, "--out"},
      {{"keygen", "--out"}, 2, "--out needs a value"},
      {{"sign", Out()}, 2, "--key"},
      {{"sign", "--key", Out()}, 2, "--key"},
      {{"sign", "--key", Out(), Out(), Out()}, 2, "--key"},
      {{"sign", "--key", sandbox_.Path("out/none"), m}, 1, "--key"},
      {{"sign", "--key", m, m}, 1, "not a signing key"},
      {{"inspect"}, 2, "inspect"},
      {{"inspect", Out(), Out()}, 2, "inspect"},
      {{"inspect", sandbox_.Path("out/none")}, 1, "no client"},
  };
  for (const Case& c : cases) {
    ChildResult r = Pack(c.args);
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    EXPECT_EQ(c.exit_code, r.exit_code) << line << r.err;
    EXPECT_NE(std::string::npos, r.err.find(c.message)) << line << r.err;
    EXPECT_TRUE(r.out.empty()) << line << r.out;
  }
  // None of the cases may write anything into out/.
  EXPECT_TRUE(Listing(sandbox_.Path("out")).empty());
}

TEST(PackTool, KeyPrintsTheKeyTextAlone) {
  const std::vector<std::string> args = {"key",      "--app-id", "18446744073709551615", "--group",
                                         "10.0.0.1", "--group",  "10.0.0.2,10.0.0.3"};
  ChildResult first = Pack(args);
  ChildResult second = Pack(args);
  ASSERT_EQ(0, first.exit_code) << first.err;
  ASSERT_EQ(0, second.exit_code) << second.err;
  ASSERT_TRUE(first.out.starts_with("KVQ")) << first.out;
  ASSERT_TRUE(first.out.ends_with("\n"));
  EXPECT_EQ(first.out.find('\n'), first.out.size() - 1);
  // The same arguments must give different key texts.
  EXPECT_NE(first.out, second.out) << "each key has its own nonce";

  for (const std::string& out : {first.out, second.out}) {
    std::string why;
    std::optional<config::KeyRecord> key =
        config::DecodeKeyText(std::string_view(out).substr(3, out.size() - 4), &why);
    ASSERT_TRUE(key) << why;
    // The largest uint64_t is accepted, while one more is refused in BadCommandLines.
    EXPECT_EQ(18446744073709551615u, key->app_id);
    ASSERT_EQ(2u, key->groups.size());
    EXPECT_EQ(1u, key->groups[0].size());
    EXPECT_EQ(2u, key->groups[1].size());
  }
}

TEST_F(PackToolTest, UpdateKeyTravelsInTheEmbeddedConfiguration) {
  manifest_["updateKey"] = kUpdateKeyText;
  std::vector<platform::ResourceEntry> resources = BuiltResources();
  ChildResult inspected = Pack({"inspect", Out()});
  ASSERT_EQ(0, inspected.exit_code) << inspected.err;
  const Json config = Json::parse(inspected.out)["config"];
  std::vector<std::string> members;
  for (const auto& [name, value] : config.items()) members.push_back(name);
  // updateKey is added after all the manifest's config members.
  EXPECT_EQ("updateKey", members.back());
  EXPECT_EQ(kUpdateKeyText, config["updateKey"]);

  // The client takes the key from what was embedded.
  const platform::ResourceEntry* text = FindEntry(resources, "TEXT", 132);
  ASSERT_NE(nullptr, text);
  std::string why;
  std::optional<config::EmbeddedConfig> parsed =
      config::ParseEmbeddedConfig(std::string(text->data.begin(), text->data.end()), &why);
  ASSERT_TRUE(parsed) << why;
  // The embedded key must equal the same text parsed directly.
  EXPECT_EQ(parsed->update_key, config::ParseUpdateKeyText(kUpdateKeyText));
}

TEST(PackTool, KeygenAndSignMakeWhatTheClientChecks) {
  Sandbox sandbox;
  const std::string key_file = sandbox.Path("operator.key");
  ChildResult made = Pack({"keygen", "--out", key_file});
  ASSERT_EQ(0, made.exit_code) << made.err;
  // The public key alone, in the form "updateKey" takes, printed and written beside the key.
  ASSERT_TRUE(made.out.ends_with("\n"));
  const std::string public_text = made.out.substr(0, made.out.size() - 1);
  std::optional<config::UpdateKey> public_key = config::ParseUpdateKeyText(public_text);
  ASSERT_TRUE(public_key) << made.out;
  // stdout and the .pub file beside the key hold the same public key line.
  EXPECT_EQ(made.out, sandbox.Read("operator.key.pub"));
  struct stat st = {};
  ASSERT_EQ(0, stat(key_file.c_str(), &st));
  // The secret key file is readable and writable by its owner only.
  EXPECT_EQ(0600u, st.st_mode & 0777);

  // A key is never replaced.
  const std::string secret = sandbox.Read("operator.key");
  ChildResult again = Pack({"keygen", "--out", key_file});
  // A second keygen on an existing path fails and leaves the secret as it was.
  EXPECT_EQ(1, again.exit_code);
  EXPECT_NE(std::string::npos, again.err.find("exists")) << again.err;
  EXPECT_EQ(secret, sandbox.Read("operator.key"));

  const std::string client = sandbox.Write("client.exe", kFox);
  ChildResult signed_client = Pack({"sign", "--key", key_file, client});
  ASSERT_EQ(0, signed_client.exit_code) << signed_client.err;
  EXPECT_NE(std::string::npos, signed_client.out.find(public_text)) << signed_client.out;
  const std::string signature = sandbox.Read("client.exe.sig");
  // The signature is written beside the file as a raw 64-byte .sig.
  ASSERT_EQ(64u, signature.size());
  const std::vector<uint8_t> bytes(signature.begin(), signature.end());
  EXPECT_TRUE(update::VerifyFileSignature(client, bytes, *public_key));
  testing::WriteFile(client, kFox + ".");
  // Appending one byte to the file makes the same signature fail.
  EXPECT_FALSE(update::VerifyFileSignature(client, bytes, *public_key));

  // The public key file is no signing key; nothing is written.
  const std::string other = sandbox.Write("other.exe", kFox);
  ChildResult with_public = Pack({"sign", "--key", key_file + ".pub", other});
  EXPECT_EQ(1, with_public.exit_code);
  EXPECT_NE(std::string::npos, with_public.err.find("--key")) << with_public.err;
  // Passing the public key as --key is refused, and no .sig is written.
  EXPECT_FALSE(fs::exists(sandbox.Path("other.exe.sig")));
}

TEST_F(PackToolTest, InspectRefusesWhatIsNotAPackedClient) {
  // A plain executable without packed data is refused.
  ChildResult plain = Pack({"inspect", sandbox_.Path("in/base")});
  EXPECT_EQ(1, plain.exit_code);
  EXPECT_NE(std::string::npos, plain.err.find("no embedded configuration")) << plain.err;

  ASSERT_EQ(0, Build().exit_code);
  std::string bytes = testing::ReadFile(Out());
  // Flipping the low bit of this trailer byte must make inspect report damage instead of reading
  // on.
  bytes[bytes.size() - 20] ^= 0x01;  // the directory size in the trailer
  testing::WriteFile(Out(), bytes);
  ChildResult damaged = Pack({"inspect", Out()});
  EXPECT_EQ(1, damaged.exit_code);
  EXPECT_NE(std::string::npos, damaged.err.find("damaged")) << damaged.err;
}

}  // namespace
}  // namespace orvanel
