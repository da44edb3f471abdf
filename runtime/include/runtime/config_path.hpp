// The runtime's configuration root: stored images, saves, mods and mod
// settings live below it. Set once before the runtime starts.
#pragma once

#include <filesystem>

namespace runtime {

void register_config_path(std::filesystem::path path);
std::filesystem::path get_config_path();

}  // namespace runtime
