#include "base/zip.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "base/bytes.h"

namespace orvanel {
namespace {

constexpr uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr uint32_t kEndRecordSignature = 0x06054b50;
constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kCentralHeaderSize = 46;
constexpr size_t kEndRecordSize = 22;
constexpr size_t kMaxCommentSize = 65535;

// General purpose flags: bit 0 and bit 6 mean encryption; bit 11 says the name is UTF-8.
constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kFlagStrongEncryption = 0x0040;
constexpr uint16_t kFlagUtf8Name = 0x0800;

// Every entry we write carries the same time stamp, 1980-01-01 00:00, so that an archive
// depends on its content only.
constexpr uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;
constexpr uint16_t kDosTime = 0;

uint16_t LoadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

void PutLe16(std::vector<uint8_t>* out, uint16_t v) {
  out->push_back(static_cast<uint8_t>(v));
  out->push_back(static_cast<uint8_t>(v >> 8));
}

void PutLe32(std::vector<uint8_t>* out, uint32_t v) {
  uint8_t b[4];
  StoreLe32(b, v);
  out->insert(out->end(), b, b + 4);
}

uint32_t Crc32(std::span<const uint8_t> bytes) {
  return static_cast<uint32_t>(crc32(0, bytes.data(), static_cast<uInt>(bytes.size())));
}

// Raw deflate (no zlib header), as ZIP wants it.
std::optional<std::vector<uint8_t>> Deflate(std::span<const uint8_t> bytes) {
  z_stream stream = {};
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return std::nullopt;
  }
  std::vector<uint8_t> out(deflateBound(&stream, static_cast<uLong>(bytes.size())));
  stream.next_in = const_cast<Bytef*>(bytes.data());
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  int result = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (result != Z_STREAM_END) return std::nullopt;
  return out;
}

// Inflates raw deflate data that must give exactly `size` bytes.
std::optional<std::vector<uint8_t>> Inflate(std::span<const uint8_t> compressed, uint32_t size) {
  z_stream stream = {};
  if (inflateInit2(&stream, -15) != Z_OK) return std::nullopt;
  // One byte more than expected, so that a stream giving too much is caught.
  std::vector<uint8_t> out(static_cast<size_t>(size) + 1);
  stream.next_in = const_cast<Bytef*>(compressed.data());
  stream.avail_in = static_cast<uInt>(compressed.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  int result = inflate(&stream, Z_FINISH);
  uLong produced = stream.total_out;
  inflateEnd(&stream);
  if (result != Z_STREAM_END || produced != size) return std::nullopt;
  out.resize(size);
  return out;
}

}  // namespace

std::optional<ZipReader> ZipReader::Open(std::span<const uint8_t> archive) {
  const size_t size = archive.size();
  if (size < kEndRecordSize) return std::nullopt;
  const uint8_t* a = archive.data();

  // The end record is the last thing in the archive: 22 bytes and its comment. Search back
  // from the end for a signature whose comment length reaches exactly to the end.
  const size_t lowest =
      size > kEndRecordSize + kMaxCommentSize ? size - kEndRecordSize - kMaxCommentSize : 0;
  std::optional<size_t> end;
  for (size_t pos = size - kEndRecordSize + 1; pos-- > lowest;) {
    if (LoadLe32(a + pos) == kEndRecordSignature &&
        pos + kEndRecordSize + LoadLe16(a + pos + 20) == size) {
      end = pos;
      break;
    }
  }
  if (!end) return std::nullopt;

  const uint8_t* e = a + *end;
  const uint16_t disk = LoadLe16(e + 4);
  const uint16_t directory_disk = LoadLe16(e + 6);
  const uint16_t count_here = LoadLe16(e + 8);
  const uint16_t count = LoadLe16(e + 10);
  const uint64_t directory_size = LoadLe32(e + 12);
  const uint64_t directory_offset = LoadLe32(e + 16);
  if (disk != 0 || directory_disk != 0 || count_here != count) return std::nullopt;
  if (directory_offset + directory_size != *end) return std::nullopt;
  if (static_cast<uint64_t>(count) * kCentralHeaderSize > directory_size) return std::nullopt;

  ZipReader reader(archive.first(static_cast<size_t>(directory_offset)));
  reader.entries_.reserve(count);
  size_t p = static_cast<size_t>(directory_offset);
  const size_t directory_end = *end;
  for (uint16_t i = 0; i < count; ++i) {
    if (directory_end - p < kCentralHeaderSize) return std::nullopt;
    const uint8_t* h = a + p;
    if (LoadLe32(h) != kCentralHeaderSignature) return std::nullopt;
    const uint16_t flags = LoadLe16(h + 8);
    const uint16_t method = LoadLe16(h + 10);
    const size_t name_length = LoadLe16(h + 28);
    const size_t extra_length = LoadLe16(h + 30);
    const size_t comment_length = LoadLe16(h + 32);
    if (directory_end - p - kCentralHeaderSize < name_length + extra_length + comment_length) {
      return std::nullopt;
    }

    ZipEntryInfo info;
    info.name.assign(reinterpret_cast<const char*>(h + kCentralHeaderSize), name_length);
    info.crc32 = LoadLe32(h + 16);
    info.compressed_size = LoadLe32(h + 20);
    info.size = LoadLe32(h + 24);
    info.local_header_offset = LoadLe32(h + 42);
    if (flags & (kFlagEncrypted | kFlagStrongEncryption)) return std::nullopt;
    if (method == static_cast<uint16_t>(ZipMethod::kStored)) {
      info.method = ZipMethod::kStored;
      if (info.compressed_size != info.size) return std::nullopt;
    } else if (method == static_cast<uint16_t>(ZipMethod::kDeflate)) {
      info.method = ZipMethod::kDeflate;
    } else {
      return std::nullopt;
    }
    if (info.name.empty() || info.size > kZipMaxEntrySize ||
        info.compressed_size > kZipMaxEntrySize ||
        static_cast<uint64_t>(info.local_header_offset) + kLocalHeaderSize + info.compressed_size >
            directory_offset) {
      return std::nullopt;
    }
    reader.entries_.push_back(std::move(info));
    p += kCentralHeaderSize + name_length + extra_length + comment_length;
  }
  if (p != directory_end) return std::nullopt;
  return reader;
}

const ZipEntryInfo* ZipReader::Find(std::string_view name) const {
  for (const ZipEntryInfo& e : entries_) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

std::optional<std::vector<uint8_t>> ZipReader::Read(std::string_view name) const {
  const ZipEntryInfo* entry = Find(name);
  if (entry == nullptr) return std::nullopt;
  return Read(*entry);
}

std::optional<std::vector<uint8_t>> ZipReader::Read(const ZipEntryInfo& entry) const {
  // archive_ ends where the central directory begins; every entry's data lies before it.
  const size_t limit = archive_.size();
  const size_t offset = entry.local_header_offset;
  if (offset > limit || limit - offset < kLocalHeaderSize) return std::nullopt;
  const uint8_t* h = archive_.data() + offset;
  if (LoadLe32(h) != kLocalHeaderSignature) return std::nullopt;
  if (LoadLe16(h + 8) != static_cast<uint16_t>(entry.method)) return std::nullopt;
  const size_t name_length = LoadLe16(h + 26);
  const size_t extra_length = LoadLe16(h + 28);
  const uint64_t data_offset = offset + kLocalHeaderSize + name_length + extra_length;
  if (data_offset + entry.compressed_size > limit) return std::nullopt;
  if (std::string_view(reinterpret_cast<const char*>(h + kLocalHeaderSize), name_length) !=
      entry.name) {
    return std::nullopt;
  }

  std::span<const uint8_t> data =
      archive_.subspan(static_cast<size_t>(data_offset), entry.compressed_size);
  std::optional<std::vector<uint8_t>> content;
  if (entry.method == ZipMethod::kStored) {
    content.emplace(data.begin(), data.end());
  } else {
    content = Inflate(data, entry.size);
  }
  if (!content || Crc32(*content) != entry.crc32) return std::nullopt;
  return content;
}

std::optional<std::vector<uint8_t>> WriteZip(const std::vector<ZipFile>& files, ZipMethod method) {
  if (files.size() > std::numeric_limits<uint16_t>::max()) return std::nullopt;
  std::vector<uint8_t> out;
  std::vector<uint8_t> directory;
  for (const ZipFile& file : files) {
    if (file.name.empty() || file.name.size() > std::numeric_limits<uint16_t>::max() ||
        file.data.size() > kZipMaxEntrySize) {
      return std::nullopt;
    }
    const uint32_t crc = Crc32(file.data);
    ZipMethod used = ZipMethod::kStored;
    std::optional<std::vector<uint8_t>> deflated;
    if (method == ZipMethod::kDeflate) {
      deflated = Deflate(file.data);
      if (!deflated) return std::nullopt;
      if (deflated->size() < file.data.size()) used = ZipMethod::kDeflate;
    }
    std::span<const uint8_t> body =
        used == ZipMethod::kDeflate ? std::span<const uint8_t>(*deflated) : file.data;

    const uint64_t local_offset = out.size();
    if (local_offset + kLocalHeaderSize + file.name.size() + body.size() >
        std::numeric_limits<uint32_t>::max()) {
      return std::nullopt;
    }
    const bool ascii = std::all_of(file.name.begin(), file.name.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    const uint16_t flags = ascii ? 0 : kFlagUtf8Name;
    const uint16_t version = used == ZipMethod::kDeflate ? 20 : 10;

    // The fields that the local header and the central directory share, from "version
    // needed" to the name length.
    std::vector<uint8_t> common;
    PutLe16(&common, version);
    PutLe16(&common, flags);
    PutLe16(&common, static_cast<uint16_t>(used));
    PutLe16(&common, kDosTime);
    PutLe16(&common, kDosDate);
    PutLe32(&common, crc);
    PutLe32(&common, static_cast<uint32_t>(body.size()));
    PutLe32(&common, static_cast<uint32_t>(file.data.size()));
    PutLe16(&common, static_cast<uint16_t>(file.name.size()));

    PutLe32(&out, kLocalHeaderSignature);
    out.insert(out.end(), common.begin(), common.end());
    PutLe16(&out, 0);  // extra field length
    out.insert(out.end(), file.name.begin(), file.name.end());
    out.insert(out.end(), body.begin(), body.end());

    PutLe32(&directory, kCentralHeaderSignature);
    PutLe16(&directory, 20);  // version made by: 2.0, MS-DOS attributes
    directory.insert(directory.end(), common.begin(), common.end());
    PutLe16(&directory, 0);  // extra field length
    PutLe16(&directory, 0);  // comment length
    PutLe16(&directory, 0);  // disk number
    PutLe16(&directory, 0);  // internal attributes
    PutLe32(&directory, 0);  // external attributes
    PutLe32(&directory, static_cast<uint32_t>(local_offset));
    directory.insert(directory.end(), file.name.begin(), file.name.end());
  }

  const uint64_t directory_offset = out.size();
  if (directory_offset + directory.size() + kEndRecordSize > std::numeric_limits<uint32_t>::max()) {
    return std::nullopt;
  }
  out.insert(out.end(), directory.begin(), directory.end());
  PutLe32(&out, kEndRecordSignature);
  PutLe16(&out, 0);  // this disk
  PutLe16(&out, 0);  // disk of the central directory
  PutLe16(&out, static_cast<uint16_t>(files.size()));
  PutLe16(&out, static_cast<uint16_t>(files.size()));
  PutLe32(&out, static_cast<uint32_t>(directory.size()));
  PutLe32(&out, static_cast<uint32_t>(directory_offset));
  PutLe16(&out, 0);  // comment length
  return out;
}

}  // namespace orvanel
