/*
 * Hooks the game's match-clock initialization and tick so that a native clock object follows the
 * two unit and tick counters in guest memory. Initialization runs the game's routine first, then
 * arms the object from the values it left; a mismatch there ends the program. Each tick is
 * bracketed by a snapshot and a check, and a failed check only warns. The handler table also
 * carries the frame step when its patch exists.
 */
#include "kesvara/match_clock.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "kesvara/game_boot.hpp"
#include "kesvara/guest_dispatch.hpp"
#include "kesvara/guest_span.hpp"
#include "kesvara/pal_patches.hpp"

namespace kesvara {
namespace {

constexpr std::uint32_t initialize_routine = 0x801DB94Cu;
constexpr std::uint32_t tick_routine = 0x801DC14Cu;
constexpr std::uint32_t frame_step_routine = 0x80000C30u;

constexpr std::uint32_t first_units = 0x8012DDD6u;
constexpr std::uint32_t first_ticks = 0x8012DDD8u;
constexpr std::uint32_t second_units = 0x8012DDDAu;
constexpr std::uint32_t second_ticks = 0x8012DDDCu;

constexpr std::uint16_t full_unit = 25;

std::once_flag warning;

// Flushes by hand because _Exit neither flushes the stdio buffers nor runs destructors.
[[noreturn]] void stop(const char* message) {
    runtime_message(message);
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(1);
}

}  // namespace

constinit NtscMatchClock ntsc_match_clock;

// Disarms before checking, so a refused layout leaves the clock unarmed. Units 3 and 3 with ticks
// 25 and 25 arm it; units 3 and 2, or zero units, do not.
bool NtscMatchClock::reset_after_init(std::span<const std::uint8_t> ram) {
    ++sequence_;
    armed_ = false;
    if (!is_guest_ram(ram)) return false;
    const std::uint16_t units = span_half(ram, first_units);
    if (units == 0 || span_half(ram, second_units) != units) return false;
    if (span_half(ram, first_ticks) != full_unit || span_half(ram, second_ticks) != full_unit) return false;
    armed_ = true;
    first_phase_ = 1;
    second_phase_ = 1;
    return true;
}

void initialize_ntsc_match_clock(std::uint8_t* rdram, guest_context* ctx) {
    run_original_guest(initialize_routine, rdram, ctx);
    if (!ntsc_match_clock.reset_after_init({rdram, guest_ram_bytes}))
        stop("Original PAL match-clock initialization differs from its verified layout");
}

// The snapshot has to come before the game's routine, which runs whatever the outcome.
void tick_ntsc_match_clock(std::uint8_t* rdram, guest_context* ctx) {
    const NtscMatchClock::Snapshot snapshot = ntsc_match_clock.before_tick({rdram, guest_ram_bytes});
    run_original_guest(tick_routine, rdram, ctx);
    if (ntsc_match_clock.after_tick({rdram, guest_ram_bytes}, snapshot)) return;
    std::call_once(warning, [] {
        std::fputs("[Timing] Match-clock observation unavailable; retaining original clock state.\n", stderr);
        std::fflush(stderr);
    });
}

std::span<const HookHandler> timing_hook_handlers() {
    static const auto rows = [] {
        struct Rows {
            std::array<HookHandler, 3> handlers;
            std::size_t count = 0;
        } out;
        out.handlers[out.count++] = {initialize_routine, initialize_ntsc_match_clock};
        out.handlers[out.count++] = {tick_routine, tick_ntsc_match_clock};
        // Without its patch the frame step's row stays empty: the game's own
        // frame step answers.
        if (guest_function* pace = pal_native_frame_pace_patch()) out.handlers[out.count++] = {frame_step_routine, pace};
        return out;
    }();
    // The span stays valid because the rows are static; count leaves out an unfilled third slot.
    return {rows.handlers.data(), rows.count};
}

}  // namespace kesvara
