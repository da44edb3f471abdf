// The controller game as the tests use it: the addresses of its functions and
// of the screen's record, its overlay copies, and the game's object list with
// the screen's object in it.
#pragma once

#include <cstdint>
#include <mutex>

#include "kesvara/section_registry.hpp"
#include "support/generated_game.hpp"
#include "support/synthetic_guest_ram.hpp"

namespace controller_game {

constexpr std::uint32_t update = 0x802C48F4u;
constexpr std::uint32_t confirm = 0x802C49B8u;
constexpr std::uint32_t previous = 0x802C4C40u;
constexpr std::uint32_t next = 0x802C4D88u;
constexpr std::uint32_t all_ready = 0x802C53A4u;
constexpr std::uint32_t training = 0x802BE3E4u;

// Image offsets of the overlays: the screen, another overlay at the screen's
// address, and training.
constexpr std::uint32_t screen_rom = 0x40C7A0u;
constexpr std::uint32_t other_rom = 0x41C7A0u;
constexpr std::uint32_t training_rom = 0x401910u;

constexpr std::uint32_t cursor(std::uint32_t port) { return 0x802D21E0u + port; }
constexpr std::uint32_t type(std::uint32_t port) { return 0x802D21E4u + port; }
constexpr std::uint32_t selected = 0x802D21ECu;  // a word; its low byte is the port
constexpr std::uint32_t ready(std::uint32_t port) { return 0x802D21F0u + port; }
// The functions' call log (guest_log.h) and the type steps' sounds.
constexpr std::uint32_t call_log = 0x80300000u;
constexpr std::uint32_t sounds = 0x80300100u;

constexpr std::uint32_t list_head = 0x80077390u;
constexpr std::uint32_t record(std::uint32_t index) { return 0x801E7070u + 116u * index; }

// A cartridge copy of the overlay at the image offset, as the game makes it.
inline void load(std::uint32_t rom) { test_support::load_generated_sections(rom); }

// The screen's object (it runs 0x802C48C0) between two others of the list.
inline void show_screen(test_support::SyntheticGuestRam& ram) {
    ram.set_word(list_head, record(4));
    ram.set_word(record(4), record(9));
    ram.set_word(record(4) + 12, 0x80001000u);
    ram.set_word(record(9), record(1));
    ram.set_word(record(9) + 12, 0x802C48C0u);
    ram.set_word(record(1), 0);
    ram.set_word(record(1) + 12, 0x80001040u);
}
inline void leave_screen(test_support::SyntheticGuestRam& ram) { ram.set_word(record(9) + 12, 0x80001080u); }

// Port p selected with its column's cursor, ready flag and game type.
inline void select(test_support::SyntheticGuestRam& ram, std::uint32_t port, std::uint8_t cursor_state,
                   std::uint8_t ready_flag = 0, std::uint8_t game_type = 1) {
    ram.set_word(selected, 0x01020300u | port);
    if (port > 3) return;
    ram.set_byte(cursor(port), cursor_state);
    ram.set_byte(ready(port), ready_flag);
    ram.set_byte(type(port), game_type);
}

}  // namespace controller_game
