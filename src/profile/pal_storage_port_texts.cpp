/*
 * Encodes the port's own wordings into the byte codes of the storage text areas. Each area splits
 * into a lead, the bytes before its first text pointer, and the room after it, which the encoded
 * text fills to the end. A compile-time check ties the wordings to the area table, so the run-time
 * encoder does no checking of its own. Callers take the encoded part alone, join it to lead bytes
 * into a whole area, or get it as a selection for the one area told by selected bytes.
 */
#include "kesvara/pal_storage_port_texts.hpp"

#include <string_view>

namespace kesvara {
namespace {

// The port's texts, one an area in the table's order: the replacement and,
// for the areas with a start-up wording of their own, that wording. Blanks,
// digits, letters, '.' and '?'; '\n' starts a new line. Areas that several
// text pointers lead into begin with blanks, so that every pointer shows the
// text.
struct PortText {
    std::string_view replacement;
    std::string_view startup;
};

// The position in this list is the area's index, so an entry must not be moved alone. Area 20 has
// pointers at 0x2DD83C and 0x2DD840; its four leading blanks let the second pointer start exactly
// at the "S".
constexpr std::array<PortText, pal_storage_text_area_count> port_texts{{
    {"Your saves are kept on this\ncomputer in the saves folder\nof the data folder.", {}},
    {"Saved games are read from\nthe saves folder each time\nthe game starts.", {}},
    {"The save data is ready.", {}},
    {"No save data was found.\nA new save file is made.", {}},
    {"The save file cannot be\nused. A new one is made.", {}},
    {"Save data", {}},
    {"   Save data in the\ndata folder", {}},
    {"   Save file ready.", {}},
    {"   Saves are written to the\nsaves folder at once.", {}},
    {"Saving. Please wait.", {}},
    {"Checking the save data\nin the data folder.", "Loading your save data."},
    {"Save data", {}},
    {"Save data loaded.", {}},
    {"The save data is ready.", "Loading save data."},
    {"There is no free space\nin the save file.", {}},
    {"The save file is damaged.\nA new one will be made.", "Preparing save data."},
    {"Make a new save file?", "Making a new save file."},
    {"Save file", {}},
    {"Save data ready.", "Loading."},
    {"Saving failed.", {}},
    {"    Save data", {}},
    {"Save data could not be\nwritten to the data folder.", {}},
    {"Saving is finished.", "Please wait."},
    {"Save data is kept in the\ndata folder.", {}},
    {"Continue without saving?", "Starting the game."},
    {"Save data", {}},
    {"Saved.", {}},
    {"Saving. Do not quit\nthe game.", {}},
    {"Your saved games are kept in\nthe saves folder of the data\nfolder. Copy that folder to\nkeep them safe.", {}},
    {"Save complete.", {}},
    {"Load complete.", {}},
    {"Loading.", {}},
    {"Save failed.", {}},
    {"Load failed.", {}},
    {"No save data.", {}},
    {"Save file", {}},
    {"The save file is full.\nDelete a saved game to\nmake room.", {}},
    {"Saved games are kept in\nthe saves folder of the\ndata folder and are read\neach time the game starts.", {}},
    {"Save data", {}},
    {"Saved.", {}},
    {"Overwrite this save?", {}},
    {"Delete this saved game?", {}},
    {"The saved game was deleted.", {}},
}};

constexpr std::uint8_t control = 255, new_line = 16, text_end = 17;

// Blank is 0, digits are 1 to 10, capitals 11 to 36 and small letters 37 to 62, so no character
// collides with the control byte 255. The -1 is caught at compile time, before encode could cast
// it to 255.
constexpr int code_of(char c) {
    if (c == ' ') return 0;
    if (c >= '0' && c <= '9') return c - '0' + 1;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 11;
    if (c >= 'a' && c <= 'z') return c - 'a' + 37;
    if (c == '.') return 63;
    if (c == '?') return 64;
    return -1;
}

// Area 3 starts at physical 0x1F228D and its only pointer is 0x1F2290, so its lead is 3 and 85 of
// its 88 bytes are room. The result has meaning only for an area with at least one key.
constexpr std::size_t lead_of(std::size_t area) {
    std::uint32_t first = 0xFFFFFFFFu;
    for (const StorageTextKey& key : pal_storage_text_keys)
        if (key.area == area && key.pointer < first) first = key.pointer;
    return first - (pal_storage_text_areas[area].start & 0x1FFFFFFFu);
}

// Encoded bytes of a text: its codes, the line controls and the end control.
constexpr std::size_t encoded_length(std::string_view text) {
    std::size_t length = 2;
    for (char c : text) length += c == '\n' ? 2 : 1;
    return length;
}

constexpr bool every_text_fits() {
    for (std::size_t i = 0; i < port_texts.size(); ++i) {
        const std::size_t room = pal_storage_text_areas[i].length - lead_of(i);
        for (std::string_view text : {port_texts[i].replacement, port_texts[i].startup}) {
            for (char c : text)
                if (c != '\n' && code_of(c) < 0) return false;
            if (!text.empty() && encoded_length(text) > room) return false;
        }
        // A start-up wording must be present exactly when the area's form calls for its own; an
        // area whose start-up wording is the replacement leaves the field empty.
        const bool own_startup = pal_storage_text_areas[i].forms == StorageTextForms::game_startup_replacement;
        if (port_texts[i].replacement.empty() || port_texts[i].startup.empty() == own_startup) return false;
    }
    return true;
}
static_assert(every_text_fits(), "every port text is encodable, fits its area's room and has its forms");

// An empty text gives an empty vector rather than blanks, which tells callers there is no such
// wording. "Saved." becomes 29, 37, 58, 41, 40, 63, 255, 17.
std::vector<std::uint8_t> encode(std::string_view text, std::size_t room) {
    std::vector<std::uint8_t> out;
    if (text.empty()) return out;
    out.reserve(room);
    for (char c : text) {
        if (c == '\n') {
            out.push_back(control);
            out.push_back(new_line);
        } else {
            out.push_back(static_cast<std::uint8_t>(code_of(c)));
        }
    }
    out.push_back(control);
    out.push_back(text_end);
    // Zeros fill the rest of the room, so the result has a fixed length. A longer text would lose
    // its end control here, which the compile-time check rules out.
    out.resize(room, 0);
    return out;
}

std::size_t room_of(std::size_t area) { return pal_storage_text_areas[area].length - lead_of(area); }

}  // namespace

std::size_t pal_storage_text_lead(std::size_t area) { return lead_of(area); }

std::vector<std::uint8_t> pal_storage_port_replacement(std::size_t area) {
    return encode(port_texts[area].replacement, room_of(area));
}

std::vector<std::uint8_t> pal_storage_port_startup(std::size_t area) {
    return encode(port_texts[area].startup, room_of(area));
}

std::vector<std::uint8_t> pal_storage_whole_form(std::size_t area, std::span<const std::uint8_t> lead,
                                                 const std::vector<std::uint8_t>& port_part) {
    // Without a port part there is no form at all, not one made of the lead alone.
    if (port_part.empty()) return {};
    std::vector<std::uint8_t> out(lead_of(area), 0);
    // Lead bytes the caller does not give stay zero, and extra ones are ignored.
    for (std::size_t i = 0; i < out.size() && i < lead.size(); ++i) out[i] = lead[i];
    out.insert(out.end(), port_part.begin(), port_part.end());
    return out;
}

PalStorageSelectionBytes pal_storage_replacement_selection() {
    PalStorageSelectionBytes out;
    const std::size_t area = pal_storage_selected_area;
    // The selection starts two bytes before the area and the lead is 1, so the text begins at
    // index 3. Its 15 bytes, zero fill included, are compared at 3 to 17 of the 20.
    const std::size_t first = pal_storage_text_areas[area].start - pal_storage_selected_start + lead_of(area);
    const std::vector<std::uint8_t> part = pal_storage_port_replacement(area);
    for (std::size_t i = 0; i < part.size(); ++i) {
        out.values[first + i] = part[i];
        out.compared[first + i] = 1;
    }
    return out;
}

}  // namespace kesvara
