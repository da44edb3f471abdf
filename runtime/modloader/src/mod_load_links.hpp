// What mod loading calls in the event and hook tables: sizing them, adding
// callbacks and hook types, sorting them once a load is complete, emptying
// them when a load is undone. Defined beside the tables.
#pragma once

#include <cstddef>

#include "runtime/mods/mod_hooks.hpp"

namespace runtime::mods {

class ModContext;

void setup_events(std::size_t num_events);
void register_event_callback(std::size_t event_index, std::size_t mod_index, ModFunction callback);
void finish_event_setup(const ModContext& context);
void reset_events();

void setup_hooks(std::size_t num_hook_slots);
void set_hook_type(std::size_t hook_slot, bool is_return);
void register_hook(std::size_t hook_slot, std::size_t mod_index, ModFunction callback);
void finish_hook_setup(const ModContext& context);
void reset_hooks();

}  // namespace runtime::mods
