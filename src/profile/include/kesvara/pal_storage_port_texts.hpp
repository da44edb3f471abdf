// The port's own texts of the storage screens: the replacement of every text
// area and the start-up wording of the storage screen's messages, in the
// game's character code. Only the game's own texts come with the game profile
// (the storage-text file); these are the port's and live here.
//
// An area may begin a few bytes before the first text pointer that leads into
// it; those bytes are the game's (the end of what lies before the text), and
// every form of the area keeps them. The port writes the rest: its text, lines
// joined by the line control (255, 16) and ended by the end control (255, 17),
// the remaining room zero.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "kesvara/pal_storage_text_table.hpp"

namespace kesvara {

// Bytes of the area before its first text pointer: the game's.
std::size_t pal_storage_text_lead(std::size_t area);

// The port's part of the area's replacement, or of its start-up wording
// (empty for an area without a start-up wording of its own): exactly
// area length minus lead bytes.
std::vector<std::uint8_t> pal_storage_port_replacement(std::size_t area);
std::vector<std::uint8_t> pal_storage_port_startup(std::size_t area);

// The whole-area form: the game's lead bytes, then the port's part (empty when
// the port's part is).
std::vector<std::uint8_t> pal_storage_whole_form(std::size_t area, std::span<const std::uint8_t> lead,
                                                 const std::vector<std::uint8_t>& port_part);

// The selection that recognises the selected area's replacement over the 20
// bytes from pal_storage_selected_start: the port's bytes compared, the game's
// lead and the bytes around the area not.
struct PalStorageSelectionBytes {
    std::array<std::uint8_t, pal_storage_selected_length> values{};
    std::array<std::uint8_t, pal_storage_selected_length> compared{};
};
PalStorageSelectionBytes pal_storage_replacement_selection();

}  // namespace kesvara
