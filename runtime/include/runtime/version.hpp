// Versions of the project and of mods: major.minor.patch with an optional
// suffix that begins with "-" or "+".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace runtime {

struct Version {
    std::int32_t major = 0;
    std::int32_t minor = 0;
    std::int32_t patch = 0;
    std::string suffix;

    // Parses the text; on failure returns false and leaves out untouched.
    static bool from_string(std::string_view text, Version& out);
    std::string to_string() const;

    bool operator==(const Version&) const = default;
};

// The project version handed to the runtime's start.
const Version& get_project_version();

namespace detail {
void set_project_version(const Version& version);
}

}  // namespace runtime
