// The signature of an update: Ed25519 over the SHA-512 of the file, 64 raw bytes. The fixed
// vector was made with another Ed25519 implementation from the first secret key of RFC 8032.

#include "update/signature.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "config/embedded_config.h"
#include "support/sandbox.h"

namespace orvanel::update {
namespace {

const std::string kFox = "The quick brown fox jumps over the lazy dog";
// L, the order of the group, little-endian.
const std::string kGroupOrder = "edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010";

// Reads the first 2*N hex digits, two per byte, with the first pair becoming byte 0; extra digits
// are ignored. A shorter string makes substr or stoi throw rather than zero-fill.
template <size_t N>
std::array<uint8_t, N> FromHex(const std::string& hex) {
  std::array<uint8_t, N> bytes{};
  for (size_t i = 0; i < N; ++i) {
    bytes[i] = static_cast<uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  }
  return bytes;
}

const SigningKey kRfcSecret =
    FromHex<32>("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
const config::UpdateKey kRfcPublic =
    FromHex<32>("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
// Ed25519(kRfcSecret, SHA-512(kFox)).
const UpdateSignature kFoxSignature = FromHex<64>(
    "94ec8adf930fc94f402bfbd192f6e14e0be38b755a81d4bae2e7949c98151cd4"
    "4a09fb95f74352e905b8d9712c1d42d3939f13ed69d22a3b91d125235a03c108");

// One known vector ties the pieces together: the public key derived from the RFC secret, the
// signature over kFox, its verification, the key's usability and the base64 text of the same key.
TEST(UpdateSignature, MatchesTheFixedVector) {
  testing::Sandbox sandbox;
  const std::string file = sandbox.Write("client", kFox);
  EXPECT_EQ(PublicKeyOf(kRfcSecret), kRfcPublic);
  // Ed25519 signing is deterministic, so the same key and file must give exactly these 64 bytes; a
  // change in what gets hashed or signed shows up here first.
  EXPECT_EQ(SignFile(file, kRfcSecret), kFoxSignature);
  EXPECT_TRUE(VerifyFileSignature(file, kFoxSignature, kRfcPublic));
  EXPECT_TRUE(IsUsableUpdateKey(kRfcPublic));
  // The text form that "updateKey" takes.
  EXPECT_EQ(config::ParseUpdateKeyText("11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo="), kRfcPublic);
}

// Each case changes one thing in the good triple of file, signature and key, and every one of them
// must be refused.
TEST(UpdateSignature, RefusesEverythingButTheSignedBytesAndKey) {
  testing::Sandbox sandbox;
  const std::string file = sandbox.Write("client", kFox);
  const std::string other_file = sandbox.Write("other", kFox + ".");
  const std::string empty_file = sandbox.Write("empty", "");
  std::optional<SigningKey> other_secret = MakeSigningKey();
  ASSERT_TRUE(other_secret);
  std::optional<config::UpdateKey> other_public = PublicKeyOf(*other_secret);
  ASSERT_TRUE(other_public);
  EXPECT_NE(*other_public, kRfcPublic);

  std::vector<uint8_t> good(kFoxSignature.begin(), kFoxSignature.end());
  // Offset 0 falls in R, the first 32 bytes; offset 32 falls in S, the last 32.
  auto flipped = [&](size_t at) {
    std::vector<uint8_t> bytes = good;
    bytes[at] ^= 0x01;
    return bytes;
  };
  // S (little-endian) replaced by `hex`.
  auto with_s = [&](const std::string& hex) {
    std::vector<uint8_t> bytes = good;
    std::array<uint8_t, 32> s = FromHex<32>(hex);
    // S occupies bytes 32 to 63, so R is kept and only S changes; this builds S equal to the group
    // order and S of all ones, which lies above it.
    std::copy(s.begin(), s.end(), bytes.begin() + 32);
    return bytes;
  };
  // An empty vector on a signing failure makes that case fall into the refusals instead of
  // aborting the test.
  auto signature_of = [&](const std::string& path, const SigningKey& key) {
    std::optional<UpdateSignature> s = SignFile(path, key);
    return s ? std::vector<uint8_t>(s->begin(), s->end()) : std::vector<uint8_t>();
  };
  // y = 2^254: no point of the curve.
  const config::UpdateKey off_curve = FromHex<32>(std::string(62, '0') + "40");

  const struct {
    const char* label;
    std::string path;
    std::vector<uint8_t> signature;
    config::UpdateKey key;
  } cases[] = {
      {"other bytes", other_file, good, kRfcPublic},
      {"no bytes", empty_file, good, kRfcPublic},
      {"a missing file", sandbox.Path("missing"), good, kRfcPublic},
      {"R changed", file, flipped(0), kRfcPublic},
      {"S changed", file, flipped(32), kRfcPublic},
      {"S the group order", file, with_s(kGroupOrder), kRfcPublic},
      {"S of all ones", file, with_s(std::string(64, 'f')), kRfcPublic},
      {"63 bytes", file, std::vector<uint8_t>(good.begin(), good.end() - 1), kRfcPublic},
      {"65 bytes", file, [&] { auto b = good; b.push_back(0); return b; }(), kRfcPublic},
      {"no signature", file, {}, kRfcPublic},
      {"zeros", file, std::vector<uint8_t>(64, 0), kRfcPublic},
      {"another key's public key", file, good, *other_public},
      {"signed by another key", file, signature_of(file, *other_secret), kRfcPublic},
      {"signed the other bytes", file, signature_of(other_file, kRfcSecret), kRfcPublic},
      {"a key off the curve", file, good, off_curve},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(VerifyFileSignature(c.path, c.signature, c.key)) << c.label;
  }
  // What another key signs, that key accepts.
  EXPECT_TRUE(VerifyFileSignature(file, signature_of(file, *other_secret), *other_public));
}

// Usable keys must lie on the curve and not be of small order; the neutral point and the points of
// order 2, 4 and 8 are refused, as is the non-canonical y = p + 1.
TEST(UpdateSignature, OnlyKeysThatArePointsOfLargeOrderAreUsable) {
  testing::Sandbox sandbox;
  const std::string file = sandbox.Write("client", kFox);
  const struct {
    const char* label;
    std::string key;  // little-endian y, the sign of x in the top bit
    bool usable;
  } cases[] = {
      {"the RFC key", "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", true},
      {"y = 2^254 + 1", "01" + std::string(60, '0') + "40", true},
      {"y = 2^254, off the curve", std::string(62, '0') + "40", false},
      {"y = 2^254 + 2, off the curve", "02" + std::string(60, '0') + "40", false},
      {"y = 3, below 2^224", "03" + std::string(62, '0'), false},
      {"y = 0, order 4", std::string(64, '0'), false},
      {"y = 1, the neutral point", "01" + std::string(62, '0'), false},
      {"y = -1, order 2", "ec" + std::string(60, 'f') + "7f", false},
      {"order 8", "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a", false},
      {"order 8, negated", "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",
       false},
      {"y = p + 1", "ee" + std::string(60, 'f') + "7f", false},
  };
  for (const auto& c : cases) {
    // For "y = 2^254 + 1", byte 0 is 0x01 and byte 31 is 0x40, which sets bit 254 of the
    // little-endian y.
    const config::UpdateKey key = FromHex<32>(c.key);
    EXPECT_EQ(IsUsableUpdateKey(key), c.usable) << c.label;
    // Whatever the key, a check against it ends in a plain answer.
    EXPECT_EQ(VerifyFileSignature(file, kFoxSignature, key), key == kRfcPublic) << c.label;
  }
}

// Two calls must give different keys; equal output fails here.
TEST(UpdateSignature, FreshKeysDiffer) {
  std::optional<SigningKey> a = MakeSigningKey();
  std::optional<SigningKey> b = MakeSigningKey();
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
}

// Only the one 44-character text, 43 digits and one '=' for 32 bytes, is accepted.
TEST(UpdateSignature, KeyTextIsExactlyTheBase64OfThirtyTwoBytes) {
  const std::string good = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";
  const struct {
    const char* label;
    std::string text;
  } refused[] = {
      {"empty", ""},
      {"without padding", good.substr(0, 43)},
      {"a leading blank", " " + good},
      {"a trailing newline", good + "\n"},
      {"31 bytes", "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHUQ=="},
      {"33 bytes", good.substr(0, 40) + "AAAA"},
      {"not the canonical text", good.substr(0, 42) + "p="},
      {"hexadecimal", "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"},
  };
  // "31 bytes" has 42 digits and "==", and "33 bytes" has 40 digits plus "AAAA". The non-canonical
  // text differs from good only in the spare low bits of its last digit, so it would decode to the
  // same 32 bytes if those bits were ignored.
  for (const auto& c : refused) EXPECT_FALSE(config::ParseUpdateKeyText(c.text)) << c.label;
}

}  // namespace
}  // namespace orvanel::update
