/*
 * Tests MD5 against the RFC 1321 suite, both in one call through Md5Hex and fed piece by piece
 * through Md5's Update and Final. FileDigest must give the same hex digest as hashing the file's
 * bytes in memory. It returns nullopt, without creating anything, for a missing file or for one
 * over kFileDigestMaxSize.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "config/file_digest.h"
#include "config/md5.h"
#include "support/sandbox.h"

namespace orvanel::config {
namespace {

// Borrows the string's bytes, so the span is valid only while the string lives; a temporary passed
// in lasts until the end of the full expression.
std::span<const uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The test suite of RFC 1321, appendix A.5.
TEST(Md5, MatchesTheRfc1321TestSuite) {
  const struct {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Md5Hex(Bytes(c.input)), c.digest) << '"' << c.input << '"';

    // Fed in uneven pieces that straddle the 64-byte blocks, the digest is the same.
    for (size_t piece : {1u, 7u, 63u, 65u}) {
      Md5 md5;
      // The last piece may be shorter. Empty input makes no Update call, so Final alone must give
      // the empty-input digest.
      for (size_t at = 0; at < c.input.size(); at += piece) {
        md5.Update(Bytes(c.input.substr(at, piece)));
      }
      EXPECT_EQ(DigestHex(md5.Final()), c.digest) << '"' << c.input << "\" in pieces of " << piece;
    }
  }
}

TEST(FileDigest, DigestsTheWholeFileAcrossPieces) {
  testing::Sandbox sandbox;
  std::string content;
  // 2 × 8192 + 5 bytes crosses two 8192-byte boundaries and ends in a short piece; the i / 256
  // term keeps each 256-byte stretch different.
  for (int i = 0; i < 2 * 8192 + 5; ++i) content.push_back(static_cast<char>(i * 7 + i / 256));
  std::string path = sandbox.Write("game.bin", content);
  EXPECT_EQ(FileDigest(path), Md5Hex(Bytes(content)));
  // An empty file gives the digest of the empty string from the suite above.
  EXPECT_EQ(FileDigest(sandbox.Write("empty.bin", "")), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(FileDigest, FailsForAMissingFileWithoutCreatingIt) {
  testing::Sandbox sandbox;
  std::string path = sandbox.Path("missing.bin");
  EXPECT_EQ(FileDigest(path), std::nullopt);
  // Asking for the digest must not leave a file behind.
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(FileDigest, FailsForAFileLargerThanTheLimit) {
  testing::Sandbox sandbox;
  std::string path = sandbox.Write("huge.bin", "");
  // One byte over the limit, which is enough for refusal.
  std::filesystem::resize_file(path, kFileDigestMaxSize + 1);  // sparse: takes no disk space
  EXPECT_EQ(FileDigest(path), std::nullopt);
}

}  // namespace
}  // namespace orvanel::config
