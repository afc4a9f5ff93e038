// ZIP reader and writer: archives made by Debian's zip tool, our own archives read back, and
// damaged archives refused.

#include "base/zip.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/bytes.h"

namespace orvanel {
namespace {

// Byte vector of a string's characters, used as archive input.
std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }
// Back to text, for comparing entry content with expected strings.
std::string Text(const std::vector<uint8_t>& v) { return {v.begin(), v.end()}; }

// `TZ=UTC zip -0 -D stored.zip CLoadWnd.xml img/a.txt` (zip 3.0): stored entries with the
// tool's extra fields, which differ between local headers and the central directory.
const std::vector<uint8_t> kStoredByZipTool = {
    0x50, 0x4b, 0x03, 0x04, 0x0a, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x60, 0xf4, 0x58, 0x60, 0x1c,
    0xfc, 0xb3, 0x19, 0x00, 0x00, 0x00, 0x19, 0x00, 0x00, 0x00, 0x0c, 0x00, 0x1c, 0x00, 0x43, 0x4c,
    0x6f, 0x61, 0x64, 0x57, 0x6e, 0x64, 0x2e, 0x78, 0x6d, 0x6c, 0x55, 0x54, 0x09, 0x00, 0x03, 0xc0,
    0xa6, 0x9b, 0x66, 0x96, 0x59, 0x1d, 0x6b, 0x75, 0x78, 0x0b, 0x00, 0x01, 0x04, 0x00, 0x00, 0x00,
    0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x3c, 0x57, 0x69, 0x6e, 0x64, 0x6f, 0x77, 0x20, 0x73, 0x69,
    0x7a, 0x65, 0x3d, 0x22, 0x33, 0x30, 0x30, 0x2c, 0x32, 0x30, 0x30, 0x22, 0x2f, 0x3e, 0x0a, 0x50,
    0x4b, 0x03, 0x04, 0x0a, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x60, 0xf4, 0x58, 0xc2, 0x41, 0x24,
    0x35, 0x03, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x09, 0x00, 0x1c, 0x00, 0x69, 0x6d, 0x67,
    0x2f, 0x61, 0x2e, 0x74, 0x78, 0x74, 0x55, 0x54, 0x09, 0x00, 0x03, 0xc0, 0xa6, 0x9b, 0x66, 0x96,
    0x59, 0x1d, 0x6b, 0x75, 0x78, 0x0b, 0x00, 0x01, 0x04, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00,
    0x00, 0x00, 0x61, 0x62, 0x63, 0x50, 0x4b, 0x01, 0x02, 0x1e, 0x03, 0x0a, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x60, 0xf4, 0x58, 0x60, 0x1c, 0xfc, 0xb3, 0x19, 0x00, 0x00, 0x00, 0x19, 0x00, 0x00,
    0x00, 0x0c, 0x00, 0x18, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xa4, 0x81, 0x00,
    0x00, 0x00, 0x00, 0x43, 0x4c, 0x6f, 0x61, 0x64, 0x57, 0x6e, 0x64, 0x2e, 0x78, 0x6d, 0x6c, 0x55,
    0x54, 0x05, 0x00, 0x03, 0xc0, 0xa6, 0x9b, 0x66, 0x75, 0x78, 0x0b, 0x00, 0x01, 0x04, 0x00, 0x00,
    0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x50, 0x4b, 0x01, 0x02, 0x1e, 0x03, 0x0a, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x60, 0xf4, 0x58, 0xc2, 0x41, 0x24, 0x35, 0x03, 0x00, 0x00, 0x00, 0x03,
    0x00, 0x00, 0x00, 0x09, 0x00, 0x18, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xa4,
    0x81, 0x5f, 0x00, 0x00, 0x00, 0x69, 0x6d, 0x67, 0x2f, 0x61, 0x2e, 0x74, 0x78, 0x74, 0x55, 0x54,
    0x05, 0x00, 0x03, 0xc0, 0xa6, 0x9b, 0x66, 0x75, 0x78, 0x0b, 0x00, 0x01, 0x04, 0x00, 0x00, 0x00,
    0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x50, 0x4b, 0x05, 0x06, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00,
    0x02, 0x00, 0xa1, 0x00, 0x00, 0x00, 0xa5, 0x00, 0x00, 0x00, 0x00, 0x00,
};

// `TZ=UTC zip -9 -X -D deflated.zip CUpdateWnd.xml`: one deflated entry.
const std::vector<uint8_t> kDeflatedByZipTool = {
    0x50, 0x4b, 0x03, 0x04, 0x14, 0x00, 0x02, 0x00, 0x08, 0x00, 0x00, 0x60, 0xf4, 0x58, 0x4f, 0xc8,
    0xec, 0x6e, 0x19, 0x00, 0x00, 0x00, 0x4d, 0x00, 0x00, 0x00, 0x0e, 0x00, 0x00, 0x00, 0x43, 0x55,
    0x70, 0x64, 0x61, 0x74, 0x65, 0x57, 0x6e, 0x64, 0x2e, 0x78, 0x6d, 0x6c, 0xb3, 0x71, 0xce, 0xcf,
    0x2b, 0x29, 0xca, 0xcf, 0x51, 0xc8, 0x4b, 0xcc, 0x4d, 0xb5, 0x55, 0xaa, 0x50, 0xd2, 0xb7, 0xb3,
    0x21, 0x57, 0x88, 0x0b, 0x00, 0x50, 0x4b, 0x01, 0x02, 0x1e, 0x03, 0x14, 0x00, 0x02, 0x00, 0x08,
    0x00, 0x00, 0x60, 0xf4, 0x58, 0x4f, 0xc8, 0xec, 0x6e, 0x19, 0x00, 0x00, 0x00, 0x4d, 0x00, 0x00,
    0x00, 0x0e, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0xa4, 0x81, 0x00,
    0x00, 0x00, 0x00, 0x43, 0x55, 0x70, 0x64, 0x61, 0x74, 0x65, 0x57, 0x6e, 0x64, 0x2e, 0x78, 0x6d,
    0x6c, 0x50, 0x4b, 0x05, 0x06, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x3c, 0x00, 0x00,
    0x00, 0x45, 0x00, 0x00, 0x00, 0x00, 0x00,
};

// Content of CLoadWnd.xml in kStoredByZipTool.
const std::string kLoadWnd = "<Window size=\"300,200\"/>\n";
// Content of CUpdateWnd.xml in kDeflatedByZipTool: 4 × 19 characters plus a line feed make 77
// bytes, 0x4d.
const std::string kUpdateWnd =
    "<Control name=\"x\"/><Control name=\"x\"/><Control name=\"x\"/><Control name=\"x\"/>\n";

// Entries come back in directory order, and names match exactly: "img/A.txt" differs in case, and
// "img" is only a path prefix, not an entry.
TEST(ZipReader, ReadsStoredArchiveOfZipTool) {
  std::optional<ZipReader> zip = ZipReader::Open(kStoredByZipTool);
  ASSERT_TRUE(zip);
  ASSERT_EQ(2u, zip->entries().size());
  EXPECT_EQ("CLoadWnd.xml", zip->entries()[0].name);
  EXPECT_EQ("img/a.txt", zip->entries()[1].name);
  EXPECT_EQ(ZipMethod::kStored, zip->entries()[0].method);
  EXPECT_EQ(kLoadWnd, Text(zip->Read("CLoadWnd.xml").value_or(std::vector<uint8_t>{})));
  EXPECT_EQ("abc", Text(zip->Read("img/a.txt").value_or(std::vector<uint8_t>{})));
  EXPECT_FALSE(zip->Read("img/A.txt"));
  EXPECT_EQ(nullptr, zip->Find("img"));
}

// One deflated entry: the reported size is the uncompressed 77 bytes, and reading inflates the
// data back to the text.
TEST(ZipReader, ReadsDeflatedArchiveOfZipTool) {
  std::optional<ZipReader> zip = ZipReader::Open(kDeflatedByZipTool);
  ASSERT_TRUE(zip);
  ASSERT_EQ(1u, zip->entries().size());
  EXPECT_EQ(ZipMethod::kDeflate, zip->entries()[0].method);
  EXPECT_EQ(kUpdateWnd.size(), zip->entries()[0].size);
  EXPECT_EQ(kUpdateWnd, Text(zip->Read("CUpdateWnd.xml").value_or(std::vector<uint8_t>{})));
}

// Our writer's archive of one stored file, written out; Debian's `unzip -t` accepts it.
TEST(ZipWriter, BytesOfOneStoredFile) {
  // Offsets follow from the sizes: the 30-byte local header, the 5-byte name and 3 content bytes
  // end at 38, where the directory starts; its one 46-byte header plus the name makes 51.
  const std::vector<uint8_t> want = {
      // local header: version 1.0, no flags, stored, 1980-01-01 00:00, CRC, sizes, name length
      0x50, 0x4b, 0x03, 0x04, 0x0a, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x21, 0x00,
      0xc2, 0x41, 0x24, 0x35, 0x03, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x05, 0x00,
      0x00, 0x00, 'a', '.', 't', 'x', 't', 'a', 'b', 'c',
      // central directory header at 38
      0x50, 0x4b, 0x01, 0x02, 0x14, 0x00, 0x0a, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x21, 0x00, 0xc2, 0x41, 0x24, 0x35, 0x03, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00,
      0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 'a', '.', 't', 'x', 't',
      // end record: one entry, directory of 51 bytes at 38
      0x50, 0x4b, 0x05, 0x06, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x33, 0x00,
      0x00, 0x00, 0x26, 0x00, 0x00, 0x00, 0x00, 0x00,
  };
  // The output must match byte for byte, so any change to field order or default values shows
  // here.
  EXPECT_EQ(want, WriteZip({{"a.txt", Bytes("abc")}}, ZipMethod::kStored));
  // "abc" does not shrink, so asking for deflate stores it as well.
  EXPECT_EQ(want, WriteZip({{"a.txt", Bytes("abc")}}, ZipMethod::kDeflate));
}

// Deterministic bytes from a 32-bit xorshift with shifts 13, 17 and 5; the fixed seed gives the
// same data on each run, and the test below expects the writer to keep this data stored.
std::vector<uint8_t> Noise(size_t n) {
  std::vector<uint8_t> v(n);
  uint32_t x = 2463534242u;
  for (auto& b : v) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  return v;
}

// The files cover text, an empty file, 100000 bytes of noise, 70000 identical bytes and a name in
// UTF-8.
TEST(ZipWriter, RoundTrip) {
  const std::vector<ZipFile> files = {
      {"CLoadWnd.xml", Bytes(kLoadWnd)},
      {"empty.txt", {}},
      {"img/bg.png", Noise(100000)},
      {"img/repeat.bin", std::vector<uint8_t>(70000, 'r')},
      {"\xe4\xb8\xad\xe6\x96\x87.xml", Bytes("utf-8 name")},
  };
  // Each method writes and reads back the same set, and entries keep the order they were given in.
  for (ZipMethod method : {ZipMethod::kStored, ZipMethod::kDeflate}) {
    std::optional<std::vector<uint8_t>> archive = WriteZip(files, method);
    ASSERT_TRUE(archive);
    std::optional<ZipReader> zip = ZipReader::Open(*archive);
    ASSERT_TRUE(zip);
    ASSERT_EQ(files.size(), zip->entries().size());
    for (size_t i = 0; i < files.size(); ++i) {
      EXPECT_EQ(files[i].name, zip->entries()[i].name);
      EXPECT_EQ(files[i].data, zip->Read(files[i].name)) << files[i].name;
    }
    // Deflate is used only where it helps.
    const bool deflate = method == ZipMethod::kDeflate;
    // 70000 repeats of one byte shrink under deflate, so they are deflated only when deflate is
    // asked for; the noise stays stored under both methods.
    EXPECT_EQ(deflate ? ZipMethod::kDeflate : ZipMethod::kStored,
              zip->Find("img/repeat.bin")->method);
    EXPECT_EQ(ZipMethod::kStored, zip->Find("img/bg.png")->method);
  }
  // An archive of no files still opens, with no entries.
  std::optional<std::vector<uint8_t>> empty = WriteZip({}, ZipMethod::kDeflate);
  ASSERT_TRUE(empty);
  ASSERT_TRUE(ZipReader::Open(*empty));
  EXPECT_TRUE(ZipReader::Open(*empty)->entries().empty());
}

// A name must be non-empty and fit the 16-bit name-length field, so 65535 bytes pass and 65536
// fail; content is capped at kZipMaxEntrySize.
TEST(ZipWriter, RefusesWhatAnArchiveCannotHold) {
  EXPECT_FALSE(WriteZip({{"", Bytes("x")}}, ZipMethod::kStored));
  EXPECT_FALSE(WriteZip({{std::string(65536, 'n'), Bytes("x")}}, ZipMethod::kStored));
  EXPECT_TRUE(WriteZip({{std::string(65535, 'n'), Bytes("x")}}, ZipMethod::kStored));
  EXPECT_FALSE(WriteZip({{"big", std::vector<uint8_t>(kZipMaxEntrySize + 1)}}, ZipMethod::kStored));
}

// One way to damage kStoredByZipTool: a label for failure messages, the change to apply, and
// whether Open should still succeed.
struct Damage {
  const char* name;
  std::function<void(std::vector<uint8_t>*)> apply;
  bool opens;  // the directory still reads; the entry itself must not
};

// Offsets in kStoredByZipTool: the central directory at 0xa5, its second header at 0xf7
// (naming img/a.txt, whose local header is at 0x5f and content "abc" at 0xa2), the end record
// at 0x146.
TEST(ZipReader, DamagedArchivesAreRefused) {
  // The directory spans kEnd − kCentral = 0x146 − 0xa5 = 0xa1 bytes, the size the end record
  // holds.
  constexpr size_t kCentral = 0xa5;
  constexpr size_t kCentral2 = 0xf7;
  constexpr size_t kLocal2 = 0x5f;
  constexpr size_t kEnd = 0x146;
  // set16 and set32 return a change that writes a little-endian value at a fixed offset, the way
  // every ZIP field is stored.
  auto set16 = [](size_t at, uint16_t v) {
    return [=](std::vector<uint8_t>* a) {
      (*a)[at] = static_cast<uint8_t>(v);
      (*a)[at + 1] = static_cast<uint8_t>(v >> 8);
    };
  };
  auto set32 = [](size_t at, uint32_t v) {
    return [=](std::vector<uint8_t>* a) { StoreLe32(a->data() + at, v); };
  };
  // Field offsets follow the ZIP format: in the end record the disk number sits at +4, the entry
  // counts at +8 and +10, the directory size at +12, its offset at +16 and the comment length at
  // +20; in a central header the flags at +8, the method at +10, the CRC at +16, the sizes at +20
  // and +24, the name length at +28 and the local header offset at +42; in a local header the
  // method at +8, the extra length at +28 and the name at +30.
  const Damage cases[] = {
      {"end record signature", set32(kEnd, 0x06054b51), false},
      {"comment length past the end", set16(kEnd + 20, 1), false},
      {"entry count above the directory",
       [&](std::vector<uint8_t>* a) { set16(kEnd + 8, 3)(a); set16(kEnd + 10, 3)(a); }, false},
      {"entry counts disagree", set16(kEnd + 8, 1), false},
      {"second disk", set16(kEnd + 4, 1), false},
      {"directory offset off by one", set32(kEnd + 16, kCentral + 1), false},
      {"directory size off by one", set32(kEnd + 12, 0xa1 - 1), false},
      {"central header signature", set32(kCentral2, 0x02014b51), false},
      {"name length past the directory", set16(kCentral2 + 28, 200), false},
      {"method bzip2", set16(kCentral2 + 10, 12), false},
      {"encrypted", set16(kCentral2 + 8, 1), false},
      {"stored sizes disagree", set32(kCentral2 + 20, 4), false},
      {"entry above the size limit", set32(kCentral2 + 24, kZipMaxEntrySize + 1), false},
      {"local header offset in the directory", set32(kCentral2 + 42, kCentral), false},
      {"local header offset past the end", set32(kCentral2 + 42, 0xffffffff), false},
      {"local header signature", set32(kLocal2, 0x04034b51), true},
      {"local method differs", set16(kLocal2 + 8, 8), true},
      {"local name differs", [](std::vector<uint8_t>* a) { (*a)[kLocal2 + 30] = 'I'; }, true},
      {"local extra field past the data", set16(kLocal2 + 28, 0x30), true},
      {"content changed", [](std::vector<uint8_t>* a) { (*a)[0xa2] = 'C'; }, true},
      {"CRC changed", set32(kCentral2 + 16, 0x352441c3), true},
  };
  // When the archive still opens, CLoadWnd.xml must stay readable, so damage to one entry's local
  // header or data never spoils another entry.
  for (const Damage& c : cases) {
    std::vector<uint8_t> archive = kStoredByZipTool;
    c.apply(&archive);
    std::optional<ZipReader> zip = ZipReader::Open(archive);
    ASSERT_EQ(c.opens, zip.has_value()) << c.name;
    if (zip) {
      EXPECT_FALSE(zip->Read("img/a.txt")) << c.name;
      EXPECT_EQ(kLoadWnd, Text(zip->Read("CLoadWnd.xml").value_or(std::vector<uint8_t>{})))
          << c.name;
    }
  }
}

// kUpdateWnd is 77 bytes, 0x4d, so 0x4c and 0x4e in the low byte of the size make it one short and
// one long. The data spans 0x45 − 0x2c = 0x19 = 25 bytes, so a compressed size of 0x10 cuts the
// stream at 16. A first byte of 0x07 sets BFINAL and block type 3, which deflate reserves as an
// error.
TEST(ZipReader, DamagedDeflateDataIsRefused) {
  // The deflated data runs from 0x2c to 0x45, where the central directory begins; its
  // compressed size is at 0x59 and its size at 0x5d.
  const std::pair<const char*, std::function<void(std::vector<uint8_t>*)>> cases[] = {
      {"size one short", [](std::vector<uint8_t>* a) { (*a)[0x5d] = 0x4c; }},
      {"size one long", [](std::vector<uint8_t>* a) { (*a)[0x5d] = 0x4e; }},
      {"first block type invalid", [](std::vector<uint8_t>* a) { (*a)[0x2c] = 0x07; }},
      {"stream cut short", [](std::vector<uint8_t>* a) { (*a)[0x59] = 0x10; }},
  };
  for (const auto& [name, apply] : cases) {
    std::vector<uint8_t> archive = kDeflatedByZipTool;
    apply(&archive);
    std::optional<ZipReader> zip = ZipReader::Open(archive);
    // Each change here leaves the directory sound, so Open succeeds and only the read of the entry
    // fails.
    ASSERT_TRUE(zip) << name;
    EXPECT_FALSE(zip->Read("CUpdateWnd.xml")) << name;
  }
}

// Whatever single byte is damaged or wherever the archive is cut, the reader neither fails
// badly nor hands out other content than was stored.
TEST(ZipReader, EveryCutAndEveryFlippedByteIsSafe) {
  for (const std::vector<uint8_t>* original : {&kStoredByZipTool, &kDeflatedByZipTool}) {
    std::optional<ZipReader> good = ZipReader::Open(*original);
    ASSERT_TRUE(good);
    // Every prefix shorter than the whole archive must be refused, the empty one included.
    for (size_t n = 0; n < original->size(); ++n) {
      std::span<const uint8_t> cut(original->data(), n);
      EXPECT_FALSE(ZipReader::Open(cut)) << n;
    }
    for (size_t i = 0; i < original->size(); ++i) {
      std::vector<uint8_t> archive = *original;
      // XOR with 0x20 flips one bit; in ASCII letters that swaps case, so names can change while
      // staying printable.
      archive[i] ^= 0x20;
      std::optional<ZipReader> zip = ZipReader::Open(archive);
      // A flip may still leave an archive that opens; entries are compared by position only when
      // it keeps the same number of entries.
      if (!zip || zip->entries().size() != good->entries().size()) continue;
      for (size_t e = 0; e < zip->entries().size(); ++e) {
        std::optional<std::vector<uint8_t>> content = zip->Read(zip->entries()[e]);
        // Reading may fail, but anything it returns must equal what the undamaged archive holds at
        // the same position.
        if (content) {
          EXPECT_EQ(good->Read(good->entries()[e]), content) << i;
        }
      }
    }
  }
  EXPECT_FALSE(ZipReader::Open({}));
  // The four signature bytes alone fall short of the 22 bytes a whole end record needs.
  EXPECT_FALSE(ZipReader::Open(Bytes("PK\x05\x06")));
}

}  // namespace
}  // namespace orvanel
