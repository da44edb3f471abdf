// The storage-text file of the game profile: the game's own texts of the
// storage screens, checked against the port's table of text areas. Outside
// input: every line is checked, and a refusal names its line and cause. The
// port's replacements and start-up wordings are not profile data
// (kesvara/pal_storage_port_texts.hpp).
//
// One text a line, '#' starts a comment:
//   AREA game BYTES
// AREA the area's first guest address as in the table (0x801EEF18); BYTES two
// hexadecimal digits a byte, exactly as many bytes as the area has. The area
// whose game text is told by selected bytes (0x801F235E) takes instead one
// selection over the 20 bytes from 0x801F235C:
//   0x801F235C game-selected BYTES
// where BYTES has two hexadecimal digits or ".." (not compared) a byte.
// Every area needs its game text, and the selected area its selection.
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
    std::vector<std::uint8_t> game;  // empty for the selected area
};

struct StorageTexts {
    std::array<StorageTextBytes, pal_storage_text_area_count> areas;
    StorageSelection game_selected;
};

struct StorageTextsRead {
    std::optional<StorageTexts> texts;
    std::string error;
};
StorageTextsRead parse_storage_texts(std::string_view text);

// The generated header's text: the game's texts as byte arrays in the named
// namespace; without texts every one is absent.
std::string storage_texts_header(const StorageTexts* texts, const std::string& name_space);

}  // namespace kesvara::profile
