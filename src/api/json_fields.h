#pragma once
// Reading the control API's response documents: an optional UTF-8 byte-order mark, parsing
// without exceptions, and members looked up by type (absent when the type differs).

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace orvanel::api {

// The body as the text it is read as: up to its first NUL, without a leading EF BB BF.
std::string_view DocumentText(std::string_view body);

// The parsed document; a discarded value when the text is not JSON.
nlohmann::json ParseDocument(std::string_view body);

// The member `name` of `parent` when `parent` is an object and the member has the type asked
// for; nullptr otherwise.
const nlohmann::json* ObjectMember(const nlohmann::json& parent, const char* name);
const nlohmann::json* ArrayMember(const nlohmann::json& parent, const char* name);
const std::string* StringMember(const nlohmann::json& parent, const char* name);

// A number member truncated toward zero (saturated at the limits of 32 bits); 0 when absent
// or not a number.
int32_t IntMember(const nlohmann::json& parent, const char* name);

}  // namespace orvanel::api
