#pragma once
// A small XML reader for the skin's layouts: elements and their attributes, nothing more.
// Comments, the declaration and text between elements are skipped; the five predefined
// entities and numeric character references are decoded. Names and values stay UTF-8.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvanel::ui::toolkit {

struct XmlElement {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<XmlElement> children;

  // The value of an attribute, or nullptr.
  const std::string* Attribute(std::string_view key) const;
};

// The root element of `text`; nullopt when it is not well-formed in the subset above.
std::optional<XmlElement> ParseXml(std::string_view text);

}  // namespace orvanel::ui::toolkit
