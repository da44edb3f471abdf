// The controller-screen hooks over fuzzer bytes in an exact 8 MiB heap buffer:
// the game's object list and the screen's record (the selected port's word,
// each port's cursor state, controller type and ready flag) come from the
// input, then a run of hook calls and screen tests. The screen's functions
// are native stand-ins in a section named as the game's overlay, acting on
// the record as the game's do. Every save fails (the configuration root does
// not exist), so no file is written.
//
// Checked after every call: nothing outside the record changed; a type step
// leaves the selected port's type as it was or as the game's step sets it; a
// confirm only marks the selected port ready or moves its cursor to confirm.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "fuzz_reader.hpp"
#include "guest/guest.h"
#include "kesvara/controller_screen_editor.hpp"
#include "kesvara/controller_screen_hooks.hpp"
#include "kesvara/football_controller_editor.hpp"
#include "kesvara/guest_dispatch.hpp"
#include "kesvara/guest_span.hpp"
#include "kesvara/platform/input_ports.hpp"
#include "kesvara/port_preferences.hpp"
#include "runtime/config_path.hpp"
#include "support/fake_game_routines.hpp"

namespace {

constexpr std::uint32_t update = 0x802C48F4u, confirm = 0x802C49B8u, previous = 0x802C4C40u, next = 0x802C4D88u;
constexpr std::uint32_t record_start = 0x802D21E0u, record_end = 0x802D21F4u;
constexpr std::uint32_t selected = 0x802D21EFu;
constexpr std::uint32_t pool = 0x801E7070u;

std::uint8_t byte(const std::uint8_t* rdram, std::uint32_t address) { return rdram[(address ^ 3u) - 0x80000000u]; }
void set_byte(std::uint8_t* rdram, std::uint32_t address, std::uint8_t value) {
    rdram[(address ^ 3u) - 0x80000000u] = value;
}

std::uint8_t stepped(std::uint8_t type, bool forward) {
    if (forward) return type >= 2 ? 0 : type + 1;
    return type == 0 ? 2 : type - 1;
}

// The game's functions, as the controller screen's act on its record.
void game_update(std::uint8_t*, guest_context*) {}
void game_confirm(std::uint8_t* rdram, guest_context*) {
    const std::uint8_t port = byte(rdram, selected);
    if (port > 3) return;
    if (byte(rdram, record_start + port) == 0) {
        set_byte(rdram, 0x802D21F0u + port, 1);
    } else if (byte(rdram, record_start + port) == 1) {
        set_byte(rdram, record_start + port, 0);
    }
}
template <bool Forward>
void game_step(std::uint8_t* rdram, guest_context*) {
    const std::uint8_t port = byte(rdram, selected);
    if (port > 3) return;
    set_byte(rdram, 0x802D21E4u + port, stepped(byte(rdram, 0x802D21E4u + port), Forward));
}

std::array<kesvara::platform::PortPreferences, 4> live_ports;

bool prepare() {
    using test_support::FakeSection;
    const FakeSection screen = test_support::fake_overlay_section(
        0x40C7A0u, 0x802C3490u, 0x4000u,
        {{update, game_update}, {confirm, game_confirm}, {previous, game_step<false>}, {next, game_step<true>}});
    test_support::register_fake_section(kesvara::section_registry(), screen);
    test_support::load_fake_section(kesvara::section_registry(), screen);
    kesvara::install_controller_screen_hooks();
    kesvara::platform::set_port_preference_access(
        {[] { return live_ports; }, [](const std::array<kesvara::platform::PortPreferences, 4>&) { std::abort(); }});
    runtime::register_config_path("/nonexistent/kesvara-fuzz");
    return true;
}

using fuzz::pick;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool prepared = prepare();
    (void)prepared;
    static std::vector<std::uint8_t> memory(kesvara::guest_ram_bytes), shadow(kesvara::guest_ram_bytes);
    static std::vector<std::uint32_t> written;
    const std::span<std::uint8_t> ram(memory);
    fuzz::Reader in(data, size);

    const auto set = [&](std::uint32_t address, std::uint32_t value) {
        kesvara::set_span_word(ram, address, value);
        kesvara::set_span_word(shadow, address, value);
        written.push_back(address);
    };
    const auto link = [&] {
        const std::uint8_t k = in.u8();
        return k % 4 == 0 ? in.u32() : k % 4 == 1 ? 0u : pool + 116u * (in.u8() % 224);
    };
    // The record: cursors, types, the selected port's word, ready flags.
    set(0x802D21E0u, in.u32() & 0x03030303u);
    set(0x802D21E4u, in.u32() & 0x03030303u);
    set(0x802D21ECu, in.u8() % 8 == 0 ? in.u32() : in.u8() % 6);
    set(0x802D21F0u, in.u32() & 0x01010101u);
    set(0x80077390u, link());
    const int objects = in.u8() % 8;
    for (int i = 0; i < objects; ++i) {
        const std::uint32_t object = pool + 116u * (in.u8() % 220);
        set(object, link());
        set(object + 12, pick(in, {0x802C48F4u, 0x802C48C0u, 0x8000CDD0u, 0x8000C96Cu, 0x80001000u}));
        set(object + 16, pick(in, {0x802C48C0u, 0x80001000u}));
    }
    for (kesvara::platform::PortPreferences& port : live_ports) {
        port = kesvara::platform::default_port_preferences();
        port.football_scheme = static_cast<kesvara::ControllerScheme>(in.u8() % 6);
        if (in.u8() % 16 == 0) port.free_football_bindings.fill(kesvara::PhysicalControl::north);
    }
    (void)kesvara::football_controller_editor().end();
    kesvara::controller_save_failed = false;

    for (int call = 0; call < 16 && !in.empty(); ++call) {
        const std::uint8_t op = in.u8() % 6;
        if (op == 4) {
            (void)kesvara::original_controller_screen(memory.data(), in.u8() % 2 == 0);
        } else if (op == 5) {
            (void)kesvara::football_controller_editor().end();
        } else {
            const std::uint32_t address = op == 0 ? update : op == 1 ? confirm : op == 2 ? previous : next;
            const std::uint8_t port = byte(memory.data(), selected);
            std::array<std::uint8_t, 4> before_types{};
            for (std::uint32_t p = 0; p < 4; ++p) before_types[p] = byte(memory.data(), 0x802D21E4u + p);
            guest_context ctx{};
            ctx.r29 = static_cast<gpr>(static_cast<std::int32_t>(0x80400000u));
            get_function(address)(memory.data(), &ctx);
            for (std::uint32_t p = 0; p < 4; ++p) {
                const std::uint8_t type = byte(memory.data(), 0x802D21E4u + p);
                const bool stepped_port = (address == previous || address == next) && p == port;
                if (type != before_types[p] && !(stepped_port && type == stepped(before_types[p], address == next)))
                    std::abort();
            }
            if (address == confirm || address == update) {
                for (std::uint32_t p = 0; p < 4; ++p)
                    if (byte(memory.data(), 0x802D21F0u + p) != byte(shadow.data(), 0x802D21F0u + p) &&
                        (p != port || byte(memory.data(), 0x802D21F0u + p) != 1))
                        std::abort();
            }
        }
        // Nothing outside the record changed; the record is taken as it is now.
        const std::size_t from = record_start - 0x80000000u, to = record_end - 0x80000000u;
        if (!std::equal(memory.begin(), memory.begin() + from, shadow.begin()) ||
            !std::equal(memory.begin() + to, memory.end(), shadow.begin() + to))
            std::abort();
        std::copy(memory.begin() + from, memory.begin() + to, shadow.begin() + from);
    }

    for (std::uint32_t address : written) {
        kesvara::set_span_word(ram, address, 0);
        kesvara::set_span_word(shadow, address, 0);
    }
    written.clear();
    return 0;
}
