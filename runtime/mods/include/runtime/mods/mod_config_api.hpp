// The runtime functions that mod code imports by name: its configuration
// values, its own version, the save file, the mod folders and the state of
// its dependencies. They are reached only through the export tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "runtime/config/config.hpp"
#include "runtime/exports.hpp"
#include "guest/guest.h"
#include "runtime/version.hpp"

namespace runtime::mods {

// Whether a loaded mod satisfies one of the calling mod's dependencies.
enum class DependencyCheckResult : std::uint32_t {
    Met = 0,
    NotDeclared = 1,
    NotLoaded = 2,
    VersionTooLow = 3,
};

// The mod loader's answers behind the functions below, each taken under the
// mod system's lock; callers pass the index of an opened mod. The mod loader
// sits above this library, so the start installs its queries here before any
// mod code runs; tests install their own.
struct ModQueries {
    std::filesystem::path (*mods_directory)() = nullptr;
    std::filesystem::path (*mod_path)(std::size_t mod_index) = nullptr;
    std::string (*mod_id)(std::size_t mod_index) = nullptr;
    Version (*mod_version)(std::size_t mod_index) = nullptr;
    config::OptionValue (*mod_config_value)(std::size_t mod_index, const std::string& option_id) = nullptr;
    DependencyCheckResult (*dependency_met)(std::size_t mod_index, const std::string& dependency_id) = nullptr;
};
void set_mod_queries(const ModQueries& queries);

// The longest guest string these functions read, terminator excluded.
inline constexpr std::size_t max_guest_string_length = 0x1000;

// Enters the ten functions below into the runtime's export tables.
void register_config_exports();

}  // namespace runtime::mods

extern "C" {
// a0 = option id; v0 = the value as a 32-bit integer.
void runtime_get_config_u32(uint8_t* rdram, guest_context* ctx, size_t mod_index);
// a0 = option id; f0 = the value as a double.
void runtime_get_config_double(uint8_t* rdram, guest_context* ctx, size_t mod_index);
// a0 = option id; v0 = a new guest-heap copy of a string value, or 0.
void runtime_get_config_string(uint8_t* rdram, guest_context* ctx, size_t mod_index);
// a0 = a string from these functions; 0 does nothing.
void runtime_free_config_string(uint8_t* rdram, guest_context* ctx);
// a0, a1, a2 = guest addresses of the major, minor and patch words.
void runtime_get_mod_version(uint8_t* rdram, guest_context* ctx, size_t mod_index);
// a0 = file name; the save file becomes saves/<mod id>/<name>.bin.
void runtime_change_save_file(uint8_t* rdram, guest_context* ctx, size_t mod_index);
// v0 = a new guest-heap copy of the absolute path, or 0.
void runtime_get_save_file_path(uint8_t* rdram, guest_context* ctx);
void runtime_get_mod_folder_path(uint8_t* rdram, guest_context* ctx);
void runtime_get_mod_file_path(uint8_t* rdram, guest_context* ctx, size_t mod_index);
// a0 = dependency mod id; v0 = the DependencyCheckResult.
void runtime_is_dependency_met(uint8_t* rdram, guest_context* ctx, size_t mod_index);
}
