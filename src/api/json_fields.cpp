#include "api/json_fields.h"

#include <cmath>
#include <limits>

namespace orvanel::api {
namespace {

const nlohmann::json* Member(const nlohmann::json& parent, const char* name) {
  if (!parent.is_object()) return nullptr;
  auto it = parent.find(name);
  return it == parent.end() ? nullptr : &*it;
}

int32_t TruncateToInt32(double value) {
  if (std::isnan(value)) return 0;
  if (value >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
    return std::numeric_limits<int32_t>::max();
  }
  if (value <= static_cast<double>(std::numeric_limits<int32_t>::min())) {
    return std::numeric_limits<int32_t>::min();
  }
  return static_cast<int32_t>(value);
}

}  // namespace

std::string_view DocumentText(std::string_view body) {
  body = body.substr(0, body.find('\0'));
  if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  return body;
}

nlohmann::json ParseDocument(std::string_view body) {
  const std::string_view text = DocumentText(body);
  return nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
}

const nlohmann::json* ObjectMember(const nlohmann::json& parent, const char* name) {
  const nlohmann::json* member = Member(parent, name);
  return member != nullptr && member->is_object() ? member : nullptr;
}

const nlohmann::json* ArrayMember(const nlohmann::json& parent, const char* name) {
  const nlohmann::json* member = Member(parent, name);
  return member != nullptr && member->is_array() ? member : nullptr;
}

const std::string* StringMember(const nlohmann::json& parent, const char* name) {
  const nlohmann::json* member = Member(parent, name);
  return member != nullptr && member->is_string() ? member->get_ptr<const std::string*>() : nullptr;
}

int32_t IntMember(const nlohmann::json& parent, const char* name) {
  const nlohmann::json* member = Member(parent, name);
  if (member == nullptr || !member->is_number()) return 0;
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  if (member->is_number_unsigned()) {
    const uint64_t value = member->get<uint64_t>();
    return value > static_cast<uint64_t>(kMax) ? kMax : static_cast<int32_t>(value);
  }
  if (member->is_number_integer()) {
    const int64_t value = member->get<int64_t>();
    return value > kMax ? kMax : value < kMin ? kMin : static_cast<int32_t>(value);
  }
  return TruncateToInt32(member->get<double>());
}

}  // namespace orvanel::api
