#include "ui/toolkit/xml.h"

#include <cstdint>

namespace orvanel::ui::toolkit {
namespace {

// Nesting deeper than this is refused rather than recursed into.
constexpr int kMaxDepth = 64;

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  std::optional<XmlElement> Document() {
    if (!SkipMisc()) return std::nullopt;
    XmlElement root;
    if (!Element(root, 0)) return std::nullopt;
    if (!SkipMisc() || pos_ != text_.size()) return std::nullopt;
    return root;
  }

 private:
  bool StartsWith(std::string_view s) const { return text_.substr(pos_).starts_with(s); }

  void SkipSpace() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                   text_[pos_] == '\r' || text_[pos_] == '\n')) {
      ++pos_;
    }
  }

  // Skips up to and past `end`; false when it never comes.
  bool SkipPast(std::string_view end) {
    const size_t at = text_.find(end, pos_);
    if (at == std::string_view::npos) return false;
    pos_ = at + end.size();
    return true;
  }

  // Whitespace, comments, the declaration and a UTF-8 byte-order mark.
  bool SkipMisc() {
    if (pos_ == 0 && StartsWith("\xEF\xBB\xBF")) pos_ = 3;
    for (;;) {
      SkipSpace();
      if (StartsWith("<?")) {
        if (!SkipPast("?>")) return false;
      } else if (StartsWith("<!--")) {
        if (!SkipPast("-->")) return false;
      } else {
        return true;
      }
    }
  }

  static bool IsNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '-' || c == ':' || c == '.' || static_cast<unsigned char>(c) >= 0x80;
  }

  std::string Name() {
    const size_t start = pos_;
    while (pos_ < text_.size() && IsNameChar(text_[pos_])) ++pos_;
    return std::string(text_.substr(start, pos_ - start));
  }

  static void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  static bool Decode(std::string_view raw, std::string& out) {
    for (size_t i = 0; i < raw.size();) {
      if (raw[i] != '&') {
        out += raw[i++];
        continue;
      }
      const size_t semi = raw.find(';', i);
      if (semi == std::string_view::npos) return false;
      const std::string_view entity = raw.substr(i + 1, semi - i - 1);
      if (entity == "amp") out += '&';
      else if (entity == "lt") out += '<';
      else if (entity == "gt") out += '>';
      else if (entity == "quot") out += '"';
      else if (entity == "apos") out += '\'';
      else if (entity.size() > 1 && entity[0] == '#') {
        const bool hex = entity[1] == 'x';
        uint32_t cp = 0;
        const std::string_view digits = entity.substr(hex ? 2 : 1);
        if (digits.empty() || digits.size() > 6) return false;
        for (char c : digits) {
          int d;
          if (c >= '0' && c <= '9') d = c - '0';
          else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
          else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
          else return false;
          cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(d);
        }
        if (cp == 0 || cp > 0x10FFFF) return false;
        AppendUtf8(out, cp);
      } else {
        return false;
      }
      i = semi + 1;
    }
    return true;
  }

  bool Element(XmlElement& element, int depth) {
    if (depth > kMaxDepth || !StartsWith("<")) return false;
    ++pos_;
    element.name = Name();
    if (element.name.empty()) return false;
    for (;;) {
      SkipSpace();
      if (StartsWith("/>")) {
        pos_ += 2;
        return true;
      }
      if (StartsWith(">")) {
        ++pos_;
        break;
      }
      std::string key = Name();
      if (key.empty()) return false;
      SkipSpace();
      if (!StartsWith("=")) return false;
      ++pos_;
      SkipSpace();
      if (pos_ >= text_.size() || (text_[pos_] != '"' && text_[pos_] != '\'')) return false;
      const char quote = text_[pos_++];
      const size_t end = text_.find(quote, pos_);
      if (end == std::string_view::npos) return false;
      std::string value;
      if (!Decode(text_.substr(pos_, end - pos_), value)) return false;
      pos_ = end + 1;
      element.attributes.emplace_back(std::move(key), std::move(value));
    }
    // Content: child elements, comments and text, up to the matching end tag.
    for (;;) {
      const size_t lt = text_.find('<', pos_);
      if (lt == std::string_view::npos) return false;
      pos_ = lt;
      if (StartsWith("<!--")) {
        if (!SkipPast("-->")) return false;
      } else if (StartsWith("</")) {
        pos_ += 2;
        if (Name() != element.name) return false;
        SkipSpace();
        if (!StartsWith(">")) return false;
        ++pos_;
        return true;
      } else {
        XmlElement child;
        if (!Element(child, depth + 1)) return false;
        element.children.push_back(std::move(child));
      }
    }
  }

  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace

const std::string* XmlElement::Attribute(std::string_view key) const {
  for (const auto& [k, v] : attributes) {
    if (k == key) return &v;
  }
  return nullptr;
}

std::optional<XmlElement> ParseXml(std::string_view text) { return Parser(text).Document(); }

}  // namespace orvanel::ui::toolkit
