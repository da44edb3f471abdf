// Reading helpers shared by the preset kinds: member lookup with the JSON
// library's own error for a value that is not an object, and integer fields
// that take booleans and refuse floats that do not fit.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace Prism::presetjson {

using json = nlohmann::json;

// The member, or null when absent. A value that is not an object fails as
// the JSON library's value() does.
const json* findMember(const json& object, const char* key);

// Reads an unsigned 64-bit number: a boolean as 0 or 1, an integer as its bit
// pattern, a float truncated when it fits (else an out-of-range error naming
// the key).
std::uint64_t toUnsigned(const json& value, const char* key);
// The same for a signed 64-bit number.
std::int64_t toSigned(const json& value, const char* key);

// The member read with toUnsigned / toSigned, or the fallback when absent.
std::uint64_t unsignedMember(const json& object, const char* key, std::uint64_t fallback);
std::int64_t signedMember(const json& object, const char* key, std::int64_t fallback);

// The member's float, or the fallback when absent.
float floatMember(const json& object, const char* key, float fallback);

// Writes a float widened to double.
inline json floatValue(float value) { return json(double(value)); }

}  // namespace Prism::presetjson
