/*
 * Implements `orvanel-lab run`. It parses the command line, reads and validates the lab file, and
 * rebases a relative update file onto the lab file's folder. It then starts the lab and runs the
 * message loop until a signal ends it, then stops the lab. The exit code is 0 for help and a
 * normal stop, 2 for usage or lab-file errors, and 1 when a server cannot start.
 */
#include "lab/lab_command.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "lab/lab.h"
#include "lab/lab_file.h"
#include "platform/files.h"
#include "platform/message_loop.h"

namespace orvanel::lab {
namespace {

// 16 << 20 is 16777216 bytes, 16 MiB.
constexpr size_t kMaxLabFileBytes = 16u << 20;

constexpr const char* kUsage =
    "usage: orvanel-lab run LAB.json [--record FILE]\n"
    "  Starts the servers that LAB.json describes and runs until interrupted (SIGINT, SIGTERM).\n"
    "  --record FILE  appends everything received to FILE, one JSON line each\n";

struct RunOptions {
  std::string lab_path;
  std::string record_path;
};

// Accepts "run", exactly one lab path and at most one --record FILE in any order. For example, run
// lab.json --record out.jsonl gives both paths, while a second path, a repeated --record or any
// other word starting with a dash gives nullopt.
std::optional<RunOptions> ParseRunOptions(const std::vector<std::string>& args) {
  if (args.empty() || args[0] != "run") return std::nullopt;
  RunOptions options;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--record") {
      if (i + 1 >= args.size() || !options.record_path.empty()) return std::nullopt;
      options.record_path = args[++i];
    } else if (args[i].starts_with("-") || !options.lab_path.empty()) {
      return std::nullopt;
    } else {
      options.lab_path = args[i];
    }
  }
  if (options.lab_path.empty()) {
    return std::nullopt;
  }
  return options;
}

// Reads and parses the lab file; nullopt with the reason written to `err`.
std::optional<nlohmann::json> ReadLabFile(const std::string& path, std::ostream& err) {
  // Reading one byte past the limit tells a file of exactly 16 MiB, which is accepted, from a
  // larger one, which is refused.
  std::optional<std::vector<uint8_t>> bytes = platform::ReadFilePrefix(path, kMaxLabFileBytes + 1);
  if (!bytes) {
    err << "orvanel-lab: " << path << ": cannot be read\n";
    return std::nullopt;
  }
  if (bytes->size() > kMaxLabFileBytes) {
    err << "orvanel-lab: " << path << ": larger than " << kMaxLabFileBytes << " bytes\n";
    return std::nullopt;
  }
  try {
    return nlohmann::json::parse(bytes->begin(), bytes->end());
  } catch (const nlohmann::json::exception& e) {
    err << "orvanel-lab: " << path << ": not valid JSON: " << e.what() << "\n";
    return std::nullopt;
  }
}

}  // namespace

int RunLabCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h" || args[0] == "help")) {
    out << kUsage;
    return 0;
  }
  std::optional<RunOptions> options = ParseRunOptions(args);
  if (!options) {
    err << kUsage;
    return 2;
  }
  std::optional<nlohmann::json> file = ReadLabFile(options->lab_path, err);
  if (!file) return 2;
  std::string error;
  // Validated here as well, so that errors are printed with the lab file's path before anything
  // starts.
  if (!ParseLabFile(*file, &error)) {
    err << "orvanel-lab: " << options->lab_path << ": " << error << "\n";
    return 2;
  }

  // A relative update file is found beside the lab file, wherever the lab is started from.
  if (file->contains("update")) {
    nlohmann::json& update_file = (*file)["update"]["file"];
    const std::filesystem::path path(update_file.get<std::string>());
    if (path.is_relative()) {
      // For example, lab path labs/a.json with file client.exe becomes labs/client.exe; an
      // absolute path is kept as it is.
      update_file = (std::filesystem::path(options->lab_path).parent_path() / path).string();
    }
  }

  // The signal handlers go in before the first server thread exists.
  platform::PrepareMessageLoop();
  std::unique_ptr<Lab> lab = Lab::Start(*file, options->record_path, &error);
  if (lab == nullptr) {
    err << "orvanel-lab: " << error << "\n";
    return 1;
  }
  for (const std::string& server : lab->Servers()) out << server << "\n";
  out << "ready" << std::endl;
  platform::RunMessageLoop();
  // Resetting stops every server and joins its threads before "stopped" is printed.
  lab.reset();
  out << "stopped" << std::endl;
  return 0;
}

}  // namespace orvanel::lab
