#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/base64.h"

namespace orvanel::config {
namespace {

struct Decoded {
  int result;
  std::string bytes;  // what was written before the guard
};

// Decodes into `room` bytes followed by a guard byte that must stay untouched.
Decoded Decode(std::string_view text, size_t room = 64) {
  std::vector<uint8_t> buffer(room + 1, 0xAA);
  int result = Base64Decode(text, std::span<uint8_t>(buffer.data(), room));
  EXPECT_EQ(buffer[room], 0xAA) << "wrote past the destination for \"" << text << '"';
  size_t written = result >= 0 ? static_cast<size_t>(result) : 0;
  if (result < 0) {
    while (written < room && buffer[written] != 0xAA) ++written;
  }
  return {result, std::string(buffer.begin(), buffer.begin() + static_cast<long>(written))};
}

TEST(Base64, EncodesAndDecodesTheRfc4648Vectors) {
  const struct {
    std::string plain;
    const char* text;
  } cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& c : cases) {
    std::span<const uint8_t> plain(reinterpret_cast<const uint8_t*>(c.plain.data()),
                                   c.plain.size());
    EXPECT_EQ(Base64Encode(plain), c.text) << c.plain;
    Decoded decoded = Decode(c.text);
    EXPECT_EQ(decoded.result, static_cast<int>(c.plain.size())) << c.text;
    EXPECT_EQ(decoded.bytes, c.plain) << c.text;
  }
}

TEST(Base64, TrimsFillersAndStopsAtTheFirstError) {
  // Bytes 0xAA mark the end of what was written (the test texts never decode to 0xAA).
  const struct {
    const char* text;
    int result;  // -1 for an error
    std::string written;
  } cases[] = {
      {" \t Zm9v", 3, "foo"},
      {"Zm9v \t\r\n-", 3, "foo"},
      {"Zm9v\n", 3, "foo"},                  // a line feed at the end is dropped
      {"Zm9v\nYmFy", -1, "foo"},             // one in the middle stops decoding there
      {"Zm9vYmFy\r\n--", 6, "foobar"},
      {"\nZm9v", -1, ""},                    // only blanks and tabs lead
      {"Zm9v -Ym", -1, "foo"},               // a trailing filler inside is an error
      {"Zm9vYmF", -1, "foo"},                // not a multiple of 4
      {"Zm9*YmFy", -1, ""},                  // outside the alphabet
      {"Zm8=YmFy", 2, "fo"},                 // "=" ends the data
      {"Zg==Zm9v", 1, "f"},
      {"Z===", -1, ""},                      // one character cannot make a byte
      {"====", -1, ""},
      {" \t\r\n", 0, ""},
  };
  for (const auto& c : cases) {
    Decoded decoded = Decode(c.text);
    EXPECT_EQ(decoded.result < 0 ? -1 : decoded.result, c.result) << '"' << c.text << '"';
    EXPECT_EQ(decoded.bytes, c.written) << '"' << c.text << '"';
  }
}

TEST(Base64, NeverWritesPastTheDestination) {
  Decoded exact = Decode("Zm9vYmFy", 6);
  EXPECT_EQ(exact.result, 6);
  Decoded short_by_one = Decode("Zm9vYmFy", 5);
  EXPECT_LT(short_by_one.result, 0);
  EXPECT_EQ(short_by_one.bytes, "fooba");
}

}  // namespace
}  // namespace orvanel::config
