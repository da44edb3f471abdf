#include "kesvara/controller_screen_hooks.hpp"

#include <array>
#include <atomic>
#include <cstdio>

#include "guest/guest_memory.hpp"
#include "kesvara/controller_screen_editor.hpp"
#include "kesvara/football_controller_editor.hpp"
#include "kesvara/guest_dispatch.hpp"
#include "kesvara/guest_span.hpp"
#include "kesvara/pal_object_list.hpp"
#include "kesvara/platform/input_ports.hpp"
#include "kesvara/section_registry.hpp"
#include "kesvara/startup_loading.hpp"

namespace kesvara {
namespace {

constexpr std::uint32_t screen_update = 0x802C48F4u;
constexpr std::uint32_t screen_confirm = 0x802C49B8u;
constexpr std::uint32_t type_previous = 0x802C4C40u;
constexpr std::uint32_t type_next = 0x802C4D88u;

// The handlers that mark an object as the screen, or on its way there.
constexpr std::uint32_t screen_running = 0x802C48C0u;
constexpr std::uint32_t screen_entry = 0x8000CDD0u;
constexpr std::uint32_t screen_lead_in = 0x8000C96Cu;

// The screen's record: per port the column's cursor state, the game's
// controller type and the ready flag; the selected port.
constexpr std::uint32_t cursor_states = 0x802D21E0u;
constexpr std::uint32_t controller_types = 0x802D21E4u;
constexpr std::uint32_t selected_port = 0x802D21EFu;
constexpr std::uint32_t ready_flags = 0x802D21F0u;

constexpr std::uint8_t cursor_confirm = 0;
constexpr std::uint8_t cursor_type = 1;

ConstGuestRam guest_ram(const std::uint8_t* rdram) { return {rdram, guest_ram_bytes}; }

// The controller-screen overlay's own functions at the two addresses the
// screen test asks for. Registrations never change once made, so a function
// found is kept; until found it is asked again, without allocating (the
// screen test runs every frame).
guest_function* screen_function(std::atomic<guest_function*>& known, std::uint32_t address) {
    if (guest_function* function = known.load(std::memory_order_acquire)) return function;
    guest_function* const function = section_registry().registered_function("overlay_40c7a0_802c3490", address);
    known.store(function, std::memory_order_release);
    return function;
}

bool screen_code_loaded() {
    static std::atomic<guest_function*> confirm{nullptr};
    static std::atomic<guest_function*> update{nullptr};
    const SectionRegistry<guest_function>& registry = section_registry();
    guest_function* const expected_confirm = screen_function(confirm, screen_confirm);
    guest_function* const expected_update = screen_function(update, screen_update);
    return expected_confirm != nullptr && expected_update != nullptr &&
           registry.find(screen_confirm) == expected_confirm && registry.find(screen_update) == expected_update;
}

// Steps the selected port's football scheme in place of its controller type.
void step_controller_type(std::uint32_t routine, int direction, std::uint8_t* rdram, guest_context* ctx) {
    const std::uint8_t port = runtime::read_u8(rdram, selected_port);
    if (!original_controller_screen(rdram, false) || port > 3 || runtime::read_u8(rdram, ready_flags + port) != 0 ||
        runtime::read_u8(rdram, cursor_states + port) != cursor_type) {
        run_original_guest(routine, rdram, ctx);
        return;
    }
    ensure_controller_editor();
    FootballControllerEditor& editor = football_controller_editor();
    (void)editor.select_port(port);
    (void)editor.cycle_scheme(direction);
    controller_save_failed = false;
    // The game's step keeps its sound and animation; its controller type stays.
    const std::uint8_t type = runtime::read_u8(rdram, controller_types + port);
    run_original_guest(routine, rdram, ctx);
    runtime::write_u8(rdram, controller_types + port, type);
}

void trace(const PalLoadTracePoint& point, std::uint8_t* rdram, guest_context* ctx) {
    guest_function* const routine = section_registry().find(point.address);
    if (routine == nullptr) {
        // Stops the program: the hook answers only while the routine is loaded.
        run_original_guest(point.address, rdram, ctx);
        return;
    }
    trace_pal_load_transition(point, rdram, ctx, routine, stderr);
}

}  // namespace

bool original_controller_screen(std::uint8_t* rdram, bool include_lead_in) {
    if (!screen_code_loaded()) return false;
    const ConstGuestRam ram = guest_ram(rdram);
    return pal_object_list_any(ram, [&](std::uint32_t object) {
        const std::uint32_t handler = span_word(ram, object + 12);
        if (handler == screen_update || handler == screen_running) return true;
        const std::uint32_t following = span_word(ram, object + 16);
        if (following != screen_running) return false;
        return handler == screen_entry || (include_lead_in && handler == screen_lead_in);
    });
}

void update_original_controller(std::uint8_t* rdram, guest_context* ctx) {
    if (original_controller_screen(rdram, false)) {
        ensure_controller_editor();
        FootballControllerEditor& editor = football_controller_editor();
        const FootballEditorSnapshot snapshot = editor.snapshot();
        if (snapshot.free_mode) {
            (void)editor.input(platform::football_physical_input(snapshot.port));
            return;
        }
    }
    run_original_guest(screen_update, rdram, ctx);
}

void select_original_controller_action(std::uint8_t* rdram, guest_context* ctx) {
    if (!original_controller_screen(rdram, false)) {
        run_original_guest(screen_confirm, rdram, ctx);
        return;
    }
    ensure_controller_editor();
    const std::uint8_t port = runtime::read_u8(rdram, selected_port);
    if (port > 3 || runtime::read_u8(rdram, ready_flags + port) != 0) {
        run_original_guest(screen_confirm, rdram, ctx);
        return;
    }
    // The cursor as it was before the game's confirm moved it.
    const std::uint8_t cursor = runtime::read_u8(rdram, cursor_states + port);
    if (cursor == cursor_confirm) {
        // A failed save leaves the port unconfirmed: the game does not run.
        if (save_original_controller_port(port)) run_original_guest(screen_confirm, rdram, ctx);
        return;
    }
    run_original_guest(screen_confirm, rdram, ctx);
    if (cursor != cursor_type) return;
    FootballControllerEditor& editor = football_controller_editor();
    (void)editor.select_port(port);
    const FootballEditorSnapshot snapshot = editor.snapshot();
    if (snapshot.active && snapshot.ports[port].scheme == ControllerScheme::free) (void)editor.open_free();
}

void previous_original_controller_type(std::uint8_t* rdram, guest_context* ctx) {
    step_controller_type(type_previous, -1, rdram, ctx);
}

void next_original_controller_type(std::uint8_t* rdram, guest_context* ctx) {
    step_controller_type(type_next, 1, rdram, ctx);
}

void trace_controller_ready(std::uint8_t* rdram, guest_context* ctx) { trace(pal_controller_ready, rdram, ctx); }

void trace_training_begin(std::uint8_t* rdram, guest_context* ctx) { trace(pal_training_begin, rdram, ctx); }

std::span<const HookHandler> controller_screen_hook_handlers() {
    static constexpr std::array<HookHandler, 6> handlers{{
        {screen_update, update_original_controller},
        {screen_confirm, select_original_controller_action},
        {type_previous, previous_original_controller_type},
        {type_next, next_original_controller_type},
        {pal_controller_ready.address, trace_controller_ready},
        {pal_training_begin.address, trace_training_begin},
    }};
    return handlers;
}

void install_controller_screen_hooks() {
    install_hook_handlers(controller_screen_hook_handlers());
    set_controller_screen_active_port(platform::active_input_port);
}

}  // namespace kesvara
