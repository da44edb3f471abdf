// A mod's manifest, the parsed "mod.json" at the top of its package.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "runtime/config/config.hpp"
#include "runtime/file_names.hpp"
#include "runtime/mods/mod_errors.hpp"
#include "runtime/mods/mod_files.hpp"
#include "runtime/version.hpp"

namespace runtime::mods {

struct Dependency {
    std::string mod_id;
    Version version;  // lowest acceptable version
    bool optional = false;
};

struct NativeLibraryManifest {
    std::string name;
    std::vector<std::string> exports;
};

struct ModManifest {
    std::filesystem::path mod_root_path;
    std::vector<std::string> mod_game_ids;
    std::string mod_id;
    std::string display_name;
    std::string description;
    std::string short_description;
    std::vector<std::string> authors;
    std::vector<Dependency> dependencies;
    std::unordered_map<std::string, std::uint64_t> dependencies_by_id;
    Version minimum_runtime_version{-1, -1, -1, {}};
    Version version{-1, -1, -1, {}};
    bool enabled_by_default = false;
    bool custom_gamemode = false;
    std::vector<NativeLibraryManifest> native_libraries;
    std::unique_ptr<ModFileHandle> file_handle;

    ModManifest() = default;
    ModManifest(ModManifest&&) = default;
    ModManifest& operator=(ModManifest&&) = default;
};

// Mod ids and native library names become one component of a file name.
using runtime::is_safe_file_name_component;

// Fills the manifest (which already holds its root path and file handle) from
// the bytes of "mod.json". On failure returns the first problem and sets
// error_param to the key or value at fault. With a configuration the
// options of "config_schema" are added to it; without one they are only checked.
ModOpenError parse_manifest(ModManifest& manifest, const std::vector<char>& data, std::string& error_param,
                            config::Config* config);

// Reads the mod's stored configuration file; a file that belongs to another
// mod, or whose "storage" is not an object, is not used.
bool parse_mod_config_storage(const std::string& mod_id, config::Config& config);

}  // namespace runtime::mods
