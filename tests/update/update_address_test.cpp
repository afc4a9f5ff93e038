// Splitting a download address into host, port and object path.

#include "update/update_address.h"

#include <gtest/gtest.h>

#include <string>

namespace orvanel::update {
namespace {

TEST(UpdateAddress, Splits) {
  struct Case {
    std::string address;
    bool valid;
    std::string host;
    uint16_t port;
    std::string path;
  };
  const std::string tail99 = "h/" + std::string(97, 'p');
  const Case cases[] = {
      {"http://10.0.0.1/client.exe", true, "10.0.0.1", 80, "client.exe"},
      {"http://update.example:8080/a/b?c=1", true, "update.example", 8080, "a/b?c=1"},
      {"https://h/x", true, "h", 80, "x"},  // the scheme is not looked at: plain HTTP, port 80
      {"https://h:8443/x", true, "h", 8443, "x"},
      {"h//h/", true, "h", 80, ""},
      {"http://h:/x", true, "h", 80, "x"},  // no digits: port 0, the default
      {"http://h: 81/x", true, "h", 81, "x"},
      {"http://h:+82/x", true, "h", 82, "x"},
      {"http://h:83x/x", true, "h", 83, "x"},
      {"http://h:65535/x", true, "h", 65535, "x"},
      {"http://h:1:2/x", true, "h", 1, "x"},
      {"http://" + tail99, true, "h", 80, std::string(97, 'p')},
      {"", false, "", 0, ""},
      {"10.0.0.1/client.exe", false, "", 0, ""},   // no "//"
      {"http://10.0.0.1:8080", false, "", 0, ""},  // nothing after the port
      {"http://10.0.0.1", false, "", 0, ""},
      {"http://h:65536/x", false, "", 0, ""},
      {"http://h:-1/x", false, "", 0, ""},
      {"http://" + tail99 + "p", false, "", 0, ""},  // 100 units after "//"
  };
  for (const Case& c : cases) {
    std::optional<UpdateAddress> parsed = ParseUpdateAddress(c.address);
    ASSERT_EQ(parsed.has_value(), c.valid) << c.address;
    if (!parsed) continue;
    EXPECT_EQ(parsed->host, c.host) << c.address;
    EXPECT_EQ(parsed->port, c.port) << c.address;
    EXPECT_EQ(parsed->path, c.path) << c.address;
  }
}

TEST(UpdateAddress, CountsUtf16Units) {
  // "更" is one UTF-16 unit in three UTF-8 bytes: 99 of them fit, 100 do not.
  std::string tail = "h/";
  for (int i = 0; i < 97; ++i) tail += "更";
  EXPECT_TRUE(ParseUpdateAddress("http://" + tail));
  EXPECT_FALSE(ParseUpdateAddress("http://" + tail + "更"));
}

}  // namespace
}  // namespace orvanel::update
