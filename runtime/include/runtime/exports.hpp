// Named runtime exports: functions the runtime offers to mods, which the mod
// loader resolves by name when it links a mod's imports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "guest/guest.h"

// An export that also receives the index of the calling mod; the mod loader
// binds that index when it links the import.
typedef void guest_ext_function(uint8_t* rdram, guest_context* ctx, size_t mod_index);

namespace runtime::overlays {

// Enters a plain export under the name; a name already present keeps its first
// function. A null function is not entered.
void register_base_export(std::string_view name, guest_function* func);

// The same for exports that take the calling mod's index.
void register_ext_base_export(std::string_view name, guest_ext_function* func);

// The export registered under exactly this name, or null.
guest_function* get_base_export(std::string_view name);
guest_ext_function* get_ext_base_export(std::string_view name);

}  // namespace runtime::overlays
