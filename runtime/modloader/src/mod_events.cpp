// The event table and the event trigger that mod code calls.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "mod_hook_tables.hpp"
#include "oslayer/error_handling.hpp"
#include "runtime/mods/mod_context.hpp"

// Keeps a list of callbacks per global event and runs them when mod code triggers that event.
// Loading sizes the table with setup_events, lets resolve_code_dependencies append callbacks, and
// sorts them with finish_event_setup. A trigger then calls them in that order, each starting from
// the registers as they were at the trigger.
std::uint32_t builtin_base_event_index = 0;

namespace runtime::mods {

namespace {

struct EventCallback {
    std::size_t mod_index;
    ModFunction function;
};

std::vector<std::vector<EventCallback>> event_callbacks;

}  // namespace

// resize keeps entries that already exist, so reset_events has to come before the table is filled
// for another load.
void setup_events(std::size_t num_events) { event_callbacks.resize(num_events); }

void register_event_callback(std::size_t event_index, std::size_t mod_index, ModFunction function) {
    event_callbacks[event_index].push_back(EventCallback{mod_index, function});
}

void finish_event_setup(const ModContext& context) {
    for (std::vector<EventCallback>& callbacks : event_callbacks) {
        std::sort(callbacks.begin(), callbacks.end(), [&context](const EventCallback& a, const EventCallback& b) {
            return context.get_mod_order_index(a.mod_index) < context.get_mod_order_index(b.mod_index);
        });
    }
}

void reset_events() { event_callbacks.clear(); }

std::size_t num_event_entries() { return event_callbacks.size(); }

}  // namespace runtime::mods

extern "C" void runtime_trigger_event(std::uint8_t* rdram, guest_context* ctx, std::uint32_t event_index) {
    using runtime::mods::event_callbacks;
    // The index comes from mod code, so it is checked before use; a bad one ends the program with
    // a message.
    if (event_index >= event_callbacks.size()) {
        std::printf("Event %u triggered, but only %zu events have been registered!\n", event_index,
                    event_callbacks.size());
        oslayer::error_handling::message_box("Encountered an error with loaded mods: event index out of bounds");
        oslayer::error_handling::quick_exit(__FILE__, __LINE__, __func__, 1);
    }
    const std::vector<runtime::mods::EventCallback>& callbacks = event_callbacks[event_index];
    // Returns before the register context is copied, which keeps events without listeners cheap.
    if (callbacks.empty()) return;
    // The callbacks may trigger further events; each trigger keeps its own copy.
    const guest_context saved = *ctx;
    for (const runtime::mods::EventCallback& callback : callbacks) {
        (*std::get_if<guest_function*>(&callback.function))(rdram, ctx);
        *ctx = saved;
    }
}
