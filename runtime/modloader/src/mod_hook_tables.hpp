// The event table and the hook table as mod loading fills and clears them.
// Both are written only on the loading thread before guest code runs and only
// read afterwards, by runtime_trigger_event and run_hook; no lock guards them.
#pragma once

#include <cstddef>

#include "runtime/mods/mod_hooks.hpp"

namespace runtime::mods {

class ModContext;

// ---- Events ----

// Sizes the table to the number of global events; new entries have no callbacks.
void setup_events(std::size_t num_events);
// Appends a callback to an event below the size given to setup_events.
void register_event_callback(std::size_t event_index, std::size_t mod_index, ModFunction function);
// Orders every event's callbacks by the load order of their mods, earliest first.
void finish_event_setup(const ModContext& context);
// Empties the table: every trigger is then out of range.
void reset_events();
// Number of entries of the event table.
std::size_t num_event_entries();

// ---- Hooks ----

// Sizes the table to the number of hook slots; new slots are entry slots without callbacks.
void setup_hooks(std::size_t num_slots);
// Marks a slot below the size given to setup_hooks as a return slot or an entry slot.
void set_hook_type(std::size_t slot, bool is_return);
// Appends a callback to a slot below the size given to setup_hooks.
void register_hook(std::size_t slot, std::size_t mod_index, ModFunction function);
// Orders every slot's callbacks by load order: ascending for entry slots,
// descending for return slots, so that mods nest around the hooked function.
void finish_hook_setup(const ModContext& context);
// Empties the table: every run_hook is then out of range.
void reset_hooks();
// Number of slots of the hook table.
std::size_t num_hook_slots();

}  // namespace runtime::mods
