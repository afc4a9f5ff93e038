// The command line of orvanel-pack.

#include <charconv>
#include <map>
#include <ostream>
#include <set>

#include "pack/manifest.h"
#include "pack/pack.h"

namespace orvanel::pack {
namespace {

constexpr const char* kUsage =
    "usage:\n"
    "  orvanel-pack build --manifest M.json --out CLIENT\n"
    "  orvanel-pack key --app-id N --group A[,B...] [--group ...]\n"
    "  orvanel-pack keygen --out KEYFILE\n"
    "  orvanel-pack sign --key KEYFILE FILE\n"
    "  orvanel-pack inspect CLIENT\n";

// "--name value" pairs after the command. Each name in `allowed` may be given once, each in
// `repeatable` any number of times.
std::optional<std::multimap<std::string, std::string>> ReadOptions(
    const std::vector<std::string>& args, const std::string& command,
    const std::set<std::string>& allowed, const std::set<std::string>& repeatable,
    std::string* error) {
  std::multimap<std::string, std::string> options;
  for (size_t i = 1; i < args.size(); i += 2) {
    const std::string& name = args[i];
    if (!allowed.contains(name) && !repeatable.contains(name)) {
      *error = "unknown option \"" + name + "\" for " + command;
      return std::nullopt;
    }
    if (i + 1 >= args.size() || args[i + 1].starts_with("--")) {
      *error = name + " needs a value";
      return std::nullopt;
    }
    if (allowed.contains(name) && options.contains(name)) {
      *error = name + " is given twice";
      return std::nullopt;
    }
    options.emplace(name, args[i + 1]);
  }
  return options;
}

std::vector<std::string> SplitCommas(const std::string& text) {
  std::vector<std::string> pieces;
  if (text.empty()) return pieces;
  size_t start = 0;
  for (size_t comma; (comma = text.find(',', start)) != std::string::npos; start = comma + 1) {
    pieces.push_back(text.substr(start, comma - start));
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

int Build(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::string error;
  auto options = ReadOptions(args, "build", {"--manifest", "--out"}, {}, &error);
  if (options && (!options->contains("--manifest") || !options->contains("--out"))) {
    options.reset();
    error = "build needs --manifest and --out";
  }
  if (!options) {
    err << "orvanel-pack: " << error << "\n" << kUsage;
    return kExitUsage;
  }
  const std::string& manifest = options->find("--manifest")->second;
  const std::string& client = options->find("--out")->second;
  if (!BuildClient(manifest, client, &error)) {
    err << "orvanel-pack: " << manifest << ": " << error << "\n";
    return kExitFailed;
  }
  out << "orvanel-pack: wrote " << client << "\n";
  return kExitOk;
}

int Key(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::string error;
  auto options = ReadOptions(args, "key", {"--app-id"}, {"--group"}, &error);
  if (options && (!options->contains("--app-id") || !options->contains("--group"))) {
    options.reset();
    error = "key needs --app-id and at least one --group";
  }
  if (!options) {
    err << "orvanel-pack: " << error << "\n" << kUsage;
    return kExitUsage;
  }

  config::KeyRecord key;
  const std::string& app_id = options->find("--app-id")->second;
  auto [end, status] = std::from_chars(app_id.data(), app_id.data() + app_id.size(), key.app_id);
  if (status != std::errc() || end != app_id.data() + app_id.size() || key.app_id == 0) {
    err << "orvanel-pack: --app-id must be a positive 64-bit integer, not \"" << app_id << "\"\n";
    return kExitFailed;
  }
  std::vector<std::vector<std::string>> groups;
  auto [first, last] = options->equal_range("--group");
  for (auto it = first; it != last; ++it) groups.push_back(SplitCommas(it->second));
  std::optional<std::vector<std::vector<uint32_t>>> parsed =
      ParseAddressGroups(groups, "--group", &error);
  if (!parsed) {
    err << "orvanel-pack: " << error << "\n";
    return kExitFailed;
  }
  key.groups = std::move(*parsed);

  std::optional<std::string> text = MakeKey(key, &error);
  if (!text) {
    err << "orvanel-pack: " << error << "\n";
    return kExitFailed;
  }
  out << *text << "\n";
  return kExitOk;
}

// Prints the public key alone, for the manifest's "updateKey".
int Keygen(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::string error;
  auto options = ReadOptions(args, "keygen", {"--out"}, {}, &error);
  if (options && !options->contains("--out")) {
    options.reset();
    error = "keygen needs --out";
  }
  if (!options) {
    err << "orvanel-pack: " << error << "\n" << kUsage;
    return kExitUsage;
  }
  std::optional<std::string> public_key =
      MakeSigningKeyFiles(options->find("--out")->second, &error);
  if (!public_key) {
    err << "orvanel-pack: " << error << "\n";
    return kExitFailed;
  }
  out << *public_key << "\n";
  return kExitOk;
}

// "sign --key KEYFILE FILE" or "sign FILE --key KEYFILE".
int Sign(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::optional<size_t> key_at;
  if (args.size() == 4) {
    if (args[1] == "--key") key_at = 2;
    if (args[2] == "--key") key_at = 3;
  }
  const size_t file_at = key_at == 2u ? 3 : 1;
  if (!key_at || args[file_at].starts_with("--") || args[*key_at].starts_with("--")) {
    err << "orvanel-pack: sign takes --key and the path of one file\n" << kUsage;
    return kExitUsage;
  }
  const std::string& file = args[file_at];
  std::string error;
  std::optional<std::string> public_key = SignFileWithKey(args[*key_at], file, &error);
  if (!public_key) {
    err << "orvanel-pack: " << error << "\n";
    return kExitFailed;
  }
  out << "orvanel-pack: wrote " << file << ".sig for updateKey " << *public_key << "\n";
  return kExitOk;
}

int Inspect(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.size() != 2 || args[1].starts_with("--")) {
    err << "orvanel-pack: inspect takes the path of one client\n" << kUsage;
    return kExitUsage;
  }
  std::string error;
  std::optional<nlohmann::ordered_json> report = InspectClient(args[1], &error);
  if (!report) {
    err << "orvanel-pack: " << args[1] << ": " << error << "\n";
    return kExitFailed;
  }
  out << report->dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
  return kExitOk;
}

}  // namespace

int RunPackTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.empty()) {
    err << kUsage;
    return kExitUsage;
  }
  const std::string& command = args[0];
  if (command == "build") return Build(args, out, err);
  if (command == "key") return Key(args, out, err);
  if (command == "keygen") return Keygen(args, out, err);
  if (command == "sign") return Sign(args, out, err);
  if (command == "inspect") return Inspect(args, out, err);
  if (command == "help" || command == "--help" || command == "-h") {
    out << kUsage;
    return kExitOk;
  }
  err << "orvanel-pack: unknown command \"" << command << "\"\n" << kUsage;
  return kExitUsage;
}

}  // namespace orvanel::pack
