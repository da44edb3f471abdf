// Helpers shared by the settings files: strict JSON parsing and schema checks.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string_view>

namespace kesvara::settings_detail {

// Parses one strict JSON value (no comments, nothing after it). Malformed text
// ends in a runtime error with `malformed_message`, so that callers that catch
// runtime errors see every refusal; exceptions thrown by the callback pass.
inline nlohmann::json parse_strict(std::string_view text, const nlohmann::json::parser_callback_t& callback,
                                   const char* malformed_message) {
    try {
        return nlohmann::json::parse(text.begin(), text.end(), callback, true, false);
    } catch (const nlohmann::json::exception&) {
        throw std::runtime_error(malformed_message);
    }
}

inline bool is_integer_equal_to(const nlohmann::json& value, std::int64_t expected) {
    if (value.is_number_unsigned()) return expected >= 0 && value.get<std::uint64_t>() == static_cast<std::uint64_t>(expected);
    if (value.is_number_integer()) return value.get<std::int64_t>() == expected;
    return false;
}

}  // namespace kesvara::settings_detail
