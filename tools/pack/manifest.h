#pragma once
// The manifest of `orvanel-pack build`: which base client to take and what to embed in it.
//
//   {"client": "base client", "config": {"name": ..., "app": ..., "ext": ..., "id": 42, ...},
//    "appId": 7, "apiGroups": [["127.0.0.11"], ["127.0.0.12", "127.0.0.13"]],
//    "package": "game package", "skin": "skin folder or .zip", "icon": "icon file",
//    "updateKey": "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo="}
//
// "package", "skin", "icon" and "updateKey" are optional. Relative paths are taken from the
// manifest's folder. "updateKey" is the operator's Ed25519 public key as `orvanel-pack keygen`
// prints it (base64 of 32 bytes); a client packed with it installs only updates signed by the
// matching private key (`orvanel-pack sign`).

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "config/key_record.h"

namespace orvanel::pack {

struct Manifest {
  std::string client;
  // The "config" members as given, in their order; the tool adds "size" and "key".
  nlohmann::ordered_json config;
  config::KeyRecord key;
  std::optional<std::string> package;
  std::optional<std::string> skin;
  std::optional<std::string> icon;
  std::optional<std::string> update_key;  // "updateKey", checked, as given
};

// Reads and checks the manifest at `path`: every member's type and limit, the key record's
// invariants, and that the named files exist. nullopt with `error` naming the member at fault.
std::optional<Manifest> LoadManifest(const std::string& path, std::string* error);

// Address groups as texts -> the key record's groups (network byte order): 1..30 groups of at
// least one dotted-quad address each, at most 500 in all. `field` names the groups in messages.
std::optional<std::vector<std::vector<uint32_t>>> ParseAddressGroups(
    const std::vector<std::vector<std::string>>& groups, const std::string& field,
    std::string* error);

}  // namespace orvanel::pack
