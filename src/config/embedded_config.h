#pragma once
// The embedded configuration: a JSON document of at most 8192 bytes carried as resource
// ("TEXT", 132), or in a file named after the executable with ".json" appended.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/fixed_text.h"

namespace orvanel::config {

inline constexpr size_t kEmbeddedConfigMaxSize = 8192;
inline constexpr const char* kEmbeddedConfigType = "TEXT";
inline constexpr uint32_t kEmbeddedConfigId = 132;
inline constexpr const char* kBuildVersion = "2024.07.2001";

// The operator's update key ("updateKey"): an Ed25519 public key, written as the base64 of its
// 32 bytes (44 characters). A client that carries one installs only updates signed by it.
inline constexpr size_t kUpdateKeySize = 32;
using UpdateKey = std::array<uint8_t, kUpdateKeySize>;

struct EmbeddedConfig {
  FixedText<100> name;         // shortcut and installed copy base name
  FixedText<100> app;          // game executable base name
  FixedText<32> ext;           // its extension, 1..9 characters or empty
  FixedText<4096> key_text;    // base64 of the key record, marker dropped
  int32_t package_size = 0;    // > 0: the client carries a game package
  int64_t client_id = 0;       // never 0 once accepted
  int32_t is_transfer = 0;     // 1: stay where started
  FixedText<32> build_version;
  FixedText<100> instance_suffix;  // client id in decimal
  std::optional<UpdateKey> update_key;  // absent: updates are installed unsigned
};

// Chooses the document: the resource when it holds 1..8192 bytes, else the first 8192 bytes
// of `fallback_path` (nullopt when that file is missing or empty).
std::optional<std::string> ChooseEmbeddedConfigDocument(
    std::optional<std::span<const uint8_t>> resource, const std::string& fallback_path);

// The running client's document: its own resource, else its executable path + ".json".
std::optional<std::string> ReadEmbeddedConfigDocument();

// The key of an "updateKey" text: exactly the 44 characters that base64 gives for 32 bytes;
// nullopt for anything else (blanks, missing padding, other lengths).
std::optional<UpdateKey> ParseUpdateKeyText(std::string_view text);

// Parses a document (an optional UTF-8 byte-order mark, then one JSON object). Texts keep
// their bytes. nullopt (with `why`) when the document must be refused.
std::optional<EmbeddedConfig> ParseEmbeddedConfig(std::string_view document, std::string* why);

}  // namespace orvanel::config
