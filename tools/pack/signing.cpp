// The operator's update signing key and the signatures made with it.
//
// The key file holds two lines: the label below, then the base64 of the 32-byte Ed25519 secret
// key. The label keeps a public key file (one base64 line) from being taken for it.

#include <filesystem>
#include <fstream>
#include <iterator>

#include "config/base64.h"
#include "config/embedded_config.h"
#include "pack/pack.h"
#include "update/signature.h"

namespace orvanel::pack {
namespace {

namespace fs = std::filesystem;

constexpr const char* kKeyFileLabel = "orvanel-pack update signing key";
constexpr uintmax_t kMaxKeyFileSize = 1024;

bool Fail(std::string* error, std::string message) {
  *error = std::move(message);
  return false;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// Writes a new file (an existing one is an error) that only its owner may read when `secret`.
bool WriteNewFile(const std::string& path, const std::string& content, bool secret,
                  std::string* error) {
  std::error_code ec;
  if (fs::exists(path, ec) || ec) {
    return Fail(error, "--out: " + Quoted(path) + " exists; keygen never replaces a key");
  }
  {
    std::ofstream create(path, std::ios::binary);
    if (!create) return Fail(error, "--out: cannot write " + Quoted(path));
  }
  // The permissions are set while the file is still empty.
  if (secret) {
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace,
                    ec);
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  out.close();
  if (ec || !out) {
    fs::remove(path, ec);
    return Fail(error, "--out: cannot write " + Quoted(path));
  }
  return true;
}

// The signing key in a key file; nullopt with `error` naming --key when it is not one.
std::optional<update::SigningKey> ReadKeyFile(const std::string& path, std::string* error) {
  std::error_code ec;
  const uintmax_t size = fs::file_size(path, ec);
  if (ec || !fs::is_regular_file(path, ec)) {
    Fail(error, "--key: no key file at " + Quoted(path));
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string label;
  std::string secret;
  if (size <= kMaxKeyFileSize && in) {
    const size_t end_of_label = text.find('\n');
    label = text.substr(0, end_of_label);
    if (end_of_label != std::string::npos) secret = text.substr(end_of_label + 1);
  }
  // Lines may end in CR LF; the last may have no end at all.
  for (std::string* line : {&label, &secret}) {
    while (!line->empty() && (line->back() == '\n' || line->back() == '\r')) line->pop_back();
  }
  // A signing key has the form of a public key text: the base64 of 32 bytes.
  std::optional<config::UpdateKey> key;
  if (label == kKeyFileLabel) key = config::ParseUpdateKeyText(secret);
  if (!key) {
    Fail(error, "--key: " + Quoted(path) + " is not a signing key made by orvanel-pack keygen");
    return std::nullopt;
  }
  return *key;
}

}  // namespace

std::optional<std::string> MakeSigningKeyFiles(const std::string& out_path, std::string* error) {
  const std::string public_path = out_path + ".pub";
  std::error_code ec;
  for (const std::string& path : {out_path, public_path}) {
    if (fs::exists(path, ec) || ec) {
      Fail(error, "--out: " + Quoted(path) + " exists; keygen never replaces a key");
      return std::nullopt;
    }
  }
  std::optional<update::SigningKey> key = update::MakeSigningKey();
  std::optional<config::UpdateKey> public_key;
  if (key) public_key = update::PublicKeyOf(*key);
  if (!public_key) {
    Fail(error, "no key could be made: the random source failed");
    return std::nullopt;
  }
  const std::string public_text = config::Base64Encode(*public_key);
  const std::string secret_text =
      std::string(kKeyFileLabel) + "\n" + config::Base64Encode(*key) + "\n";
  if (!WriteNewFile(out_path, secret_text, /*secret=*/true, error)) return std::nullopt;
  if (!WriteNewFile(public_path, public_text + "\n", /*secret=*/false, error)) {
    fs::remove(out_path, ec);
    return std::nullopt;
  }
  return public_text;
}

std::optional<std::string> SignFileWithKey(const std::string& key_path, const std::string& file,
                                           std::string* error) {
  std::optional<update::SigningKey> key = ReadKeyFile(key_path, error);
  if (!key) return std::nullopt;
  std::optional<config::UpdateKey> public_key = update::PublicKeyOf(*key);
  if (!public_key) {
    Fail(error, "--key: " + Quoted(key_path) + " holds no usable key");
    return std::nullopt;
  }
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) {
    Fail(error, "no file to sign at " + Quoted(file));
    return std::nullopt;
  }
  std::optional<update::UpdateSignature> signature = update::SignFile(file, *key);
  if (!signature) {
    Fail(error, "cannot read " + Quoted(file));
    return std::nullopt;
  }
  const std::string out_path = file + update::kSignatureSuffix;
  std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(signature->data()),
            static_cast<std::streamsize>(signature->size()));
  out.close();
  if (!out) {
    fs::remove(out_path, ec);
    Fail(error, "cannot write " + Quoted(out_path));
    return std::nullopt;
  }
  return config::Base64Encode(*public_key);
}

}  // namespace orvanel::pack
