#pragma once
// Signed updates: the operator's Ed25519 key signs the SHA-512 digest (64 bytes) of a client
// executable; the signature travels beside the executable as 64 raw bytes (R, then S). A client
// that carries the public key installs only what that key signed. libgcrypt does the
// arithmetic; files are read through the platform layer in pieces, never held whole.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "config/embedded_config.h"

namespace orvanel::update {

inline constexpr size_t kSignatureSize = 64;
inline constexpr size_t kSigningKeySize = 32;
// The signature of an executable is served at the executable's address with this appended.
inline constexpr const char* kSignatureSuffix = ".sig";

using UpdateSignature = std::array<uint8_t, kSignatureSize>;
// The private half: the Ed25519 secret key (32 random bytes) from which the public key follows.
using SigningKey = std::array<uint8_t, kSigningKeySize>;

// A fresh signing key from the library's strongest random source; nullopt when it has none.
std::optional<SigningKey> MakeSigningKey();

// The public key (the "updateKey") of a signing key.
std::optional<config::UpdateKey> PublicKeyOf(const SigningKey& key);

// True when `key` encodes a point of the curve, so that signatures can be checked against it.
bool IsUsableUpdateKey(const config::UpdateKey& key);

// The signature of a file's content; nullopt when the file cannot be read.
std::optional<UpdateSignature> SignFile(const std::string& path, const SigningKey& key);

// True only when `signature` is 64 bytes that `key`'s private half made over exactly this file's
// content; false for everything else, an unreadable file included.
bool VerifyFileSignature(const std::string& path, std::span<const uint8_t> signature,
                         const config::UpdateKey& key);

}  // namespace orvanel::update
