/*
 * Parses and prints versions of the form major.minor.patch with an optional suffix, and holds the
 * one project version shared by the whole program. A parse builds its result aside and hands it
 * over only once the whole text is accepted, so a refused text leaves the caller's version
 * untouched.
 */
#include "runtime/version.hpp"

namespace runtime {
namespace {

Version project_version;

// An unsigned 16-bit decimal number of digits only, at least one digit.
bool parse_u16(std::string_view digits, std::int32_t& out) {
    if (digits.empty()) return false;
    std::int32_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
        // Tested after each digit, so a long run of digits is refused before value can overflow.
        if (value > 65535) return false;
    }
    out = value;
    return true;
}

}  // namespace

bool Version::from_string(std::string_view text, Version& out) {
    if (text.empty()) return false;
    const std::size_t first_dot = text.find('.');
    if (first_dot == std::string_view::npos || first_dot + 1 == text.size()) return false;
    const std::size_t second_dot = text.find('.', first_dot + 1);
    if (second_dot == std::string_view::npos) return false;

    // The patch ends at the first non-digit: "1.2.3-rc1" gives patch 3 and suffix "-rc1", sign
    // included. "1.2." leaves the patch empty, which parse_u16 refuses.
    std::size_t patch_end = second_dot + 1;
    while (patch_end < text.size() && text[patch_end] >= '0' && text[patch_end] <= '9') ++patch_end;

    Version parsed;
    if (!parse_u16(text.substr(0, first_dot), parsed.major) ||
        !parse_u16(text.substr(first_dot + 1, second_dot - first_dot - 1), parsed.minor) ||
        !parse_u16(text.substr(second_dot + 1, patch_end - second_dot - 1), parsed.patch))
        return false;
    if (patch_end < text.size()) {
        if (text[patch_end] != '+' && text[patch_end] != '-') return false;
        parsed.suffix = std::string(text.substr(patch_end));
    }
    out = std::move(parsed);
    return true;
}

std::string Version::to_string() const {
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch) + suffix;
}

const Version& get_project_version() { return project_version; }

namespace detail {
void set_project_version(const Version& version) { project_version = version; }
}  // namespace detail

}  // namespace runtime
