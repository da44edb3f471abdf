/*
 * Checks that a text can serve as one file name within a folder.
 */
#include "runtime/file_names.hpp"

namespace runtime {

bool is_safe_file_name_component(std::string_view text) {
    if (text.empty() || text == "." || text == "..") return false;
    // The explicit length 3 keeps the NUL in the searched set; without it the set would end after
    // the backslash.
    return text.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

}  // namespace runtime
