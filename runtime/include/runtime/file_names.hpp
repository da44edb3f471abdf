// Names that come from outside (mods, guest code) and become one component of
// a path below a folder of ours.
#pragma once

#include <string_view>

namespace runtime {

// True for a plain file or folder name: not empty, not "." or "..", and without
// separators or NUL, so that joining it below a folder cannot leave that folder.
bool is_safe_file_name_component(std::string_view text);

}  // namespace runtime
