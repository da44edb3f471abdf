// The storage-text file of the game profile: the bytes of the storage screens'
// texts, checked against the port's table of text areas. Outside input: every
// line is checked, and a refusal names its line and cause.
//
// One form a line, '#' starts a comment:
//   AREA FORM BYTES
// AREA the area's first guest address as in the table (0x801EEF18); FORM
// "game", "startup" or "replacement"; BYTES two hexadecimal digits a byte,
// exactly as many bytes as the area has. The area whose forms are told by
// selected bytes (0x801F235E) takes its replacement this way and, instead of
// a game form, two selections over the 20 bytes from 0x801F235C:
//   0x801F235C game-selected      BYTES
//   0x801F235C replacement-selected BYTES
// where BYTES has two hexadecimal digits or ".." (not compared) a byte.
// Every area needs its game form (or selection) and replacement; the areas
// with a start-up wording of their own need it, the others refuse one.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kesvara/pal_storage_text_table.hpp"

namespace kesvara::profile {

struct StorageSelection {
    std::array<std::uint8_t, pal_storage_selected_length> values{};
    std::array<bool, pal_storage_selected_length> compared{};
};

struct StorageTextBytes {
    std::vector<std::uint8_t> game;         // empty for the selected area
    std::vector<std::uint8_t> startup;      // empty unless the area has one of its own
    std::vector<std::uint8_t> replacement;
};

struct StorageTexts {
    std::array<StorageTextBytes, pal_storage_text_area_count> areas;
    StorageSelection game_selected;
    StorageSelection replacement_selected;
};

struct StorageTextsRead {
    std::optional<StorageTexts> texts;
    std::string error;
};
StorageTextsRead parse_storage_texts(std::string_view text);

// The generated header's text: the forms as byte arrays in the named
// namespace; without texts every form is absent.
std::string storage_texts_header(const StorageTexts* texts, const std::string& name_space);

}  // namespace kesvara::profile
