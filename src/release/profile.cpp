#include "release/profile.h"

#include <vector>

#include "platform/files.h"

namespace orvanel::release {
namespace {

// A settings file is a few hundred bytes; anything beyond this is not ours to read.
constexpr size_t kLargestProfile = 1 << 20;

struct Line {
  std::string_view body;  // without its line end
  std::string_view end;   // "\n", "\r\n" or "" for a last line without one
};

std::vector<Line> SplitLines(std::string_view text) {
  std::vector<Line> lines;
  while (!text.empty()) {
    size_t lf = text.find('\n');
    std::string_view whole = lf == std::string_view::npos ? text : text.substr(0, lf + 1);
    text.remove_prefix(whole.size());
    size_t end_size = whole.ends_with("\r\n") ? 2 : whole.ends_with('\n') ? 1 : 0;
    lines.push_back(
        {whole.substr(0, whole.size() - end_size), whole.substr(whole.size() - end_size)});
  }
  return lines;
}

// Blanks, tabs and carriage returns around a name or value are no part of it, as for the profile
// functions: a last line "Game=x\r" without its "\n" holds "x", before and after a later write
// gives it one.
std::string_view Trim(std::string_view s) {
  size_t start = s.find_first_not_of(" \t\r");
  if (start == std::string_view::npos) return {};
  return s.substr(start, s.find_last_not_of(" \t\r") - start + 1);
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// "[name]" (blanks allowed around it and inside the brackets): the name.
std::optional<std::string_view> SectionName(std::string_view body) {
  std::string_view t = Trim(body);
  if (t.empty() || t.front() != '[') return std::nullopt;
  size_t close = t.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  return Trim(t.substr(1, close - 1));
}

// "key=value": the key, trimmed.
std::optional<std::string_view> KeyName(std::string_view body) {
  size_t equals = body.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  return Trim(body.substr(0, equals));
}

// The index of the first line of `section`'s header; lines.size() when there is none.
size_t FindSection(const std::vector<Line>& lines, std::string_view section) {
  for (size_t i = 0; i < lines.size(); ++i) {
    std::optional<std::string_view> name = SectionName(lines[i].body);
    if (name && SameName(*name, section)) return i;
  }
  return lines.size();
}

// A UTF-8 byte-order mark in front of the first line is no part of it.
std::string_view WithoutMark(std::string_view text) {
  return text.starts_with("\xEF\xBB\xBF") ? text.substr(3) : text;
}

}  // namespace

std::optional<std::string> ProfileValue(std::string_view text, std::string_view section,
                                        std::string_view key) {
  std::vector<Line> lines = SplitLines(WithoutMark(text));
  for (size_t i = FindSection(lines, section) + 1; i < lines.size(); ++i) {
    if (SectionName(lines[i].body)) break;
    std::optional<std::string_view> name = KeyName(lines[i].body);
    if (!name || !SameName(*name, key)) continue;
    std::string_view value = Trim(lines[i].body.substr(lines[i].body.find('=') + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
  }
  return std::nullopt;
}

std::string WithProfileValue(std::string_view text, std::string_view section, std::string_view key,
                             std::string_view value) {
  const std::string eol = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  const std::string entry = std::string(key) + "=" + std::string(value);
  const size_t mark = text.size() - WithoutMark(text).size();
  std::vector<Line> lines = SplitLines(text.substr(mark));

  auto join = [&](size_t replace_at, const std::string* replacement, size_t insert_after,
                  const std::string* inserted) {
    std::string out(text.substr(0, mark));
    for (size_t i = 0; i < lines.size(); ++i) {
      if (i == replace_at) {
        out += *replacement;
      } else {
        out += lines[i].body;
      }
      out += lines[i].end;
      if (i == insert_after) {
        if (lines[i].end.empty()) out += eol;
        out += *inserted + eol;
      }
    }
    return out;
  };

  size_t header = FindSection(lines, section);
  if (header == lines.size()) {
    std::string out(text);
    if (!out.empty() && out.back() != '\n') out += eol;
    return out + "[" + std::string(section) + "]" + eol + entry + eol;
  }
  size_t last_entry = header;
  for (size_t i = header + 1; i < lines.size() && !SectionName(lines[i].body); ++i) {
    std::optional<std::string_view> name = KeyName(lines[i].body);
    if (name && SameName(*name, key)) return join(i, &entry, lines.size(), nullptr);
    if (!Trim(lines[i].body).empty()) last_entry = i;
  }
  return join(lines.size(), nullptr, last_entry, &entry);
}

std::optional<std::string> ReadProfileValue(const std::string& path, std::string_view section,
                                            std::string_view key) {
  std::optional<std::vector<uint8_t>> bytes = platform::ReadFilePrefix(path, kLargestProfile);
  if (!bytes) return std::nullopt;
  return ProfileValue({reinterpret_cast<const char*>(bytes->data()), bytes->size()}, section, key);
}

bool WriteProfileValue(const std::string& path, std::string_view section, std::string_view key,
                       std::string_view value) {
  auto has_line_end = [](std::string_view s) {
    return s.find_first_of("\r\n") != std::string_view::npos;
  };
  if (has_line_end(section) || has_line_end(key) || has_line_end(value) || Trim(key).empty())
    return false;
  std::string text;
  if (platform::PathExists(path)) {
    std::optional<std::vector<uint8_t>> bytes = platform::ReadFilePrefix(path, kLargestProfile + 1);
    if (!bytes || bytes->size() > kLargestProfile) return false;
    text.assign(bytes->begin(), bytes->end());
  }
  std::string updated = WithProfileValue(text, section, key, value);
  std::string temp = path + ".new";
  if (!platform::WriteWholeFile(
          temp, {reinterpret_cast<const uint8_t*>(updated.data()), updated.size()})) {
    platform::DeleteFileAt(temp);
    return false;
  }
  if (!platform::RenameFileReplacing(temp, path)) {
    platform::DeleteFileAt(temp);
    return false;
  }
  return true;
}

}  // namespace orvanel::release
