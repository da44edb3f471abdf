#include "kesvara/storage_text_file.hpp"

#include <cstdio>

#include "kesvara/profile_tables.hpp"

namespace kesvara::profile {
namespace {

std::string at_line(std::size_t line, const std::string& what) { return "line " + std::to_string(line) + ": " + what; }

std::string hex32(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
    return text;
}

int digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "0x" and one to eight hexadecimal digits.
std::optional<std::uint32_t> address(std::string_view text) {
    if (text.size() < 3 || text.size() > 10 || text[0] != '0' || text[1] != 'x') return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text.substr(2)) {
        const int d = digit(c);
        if (d < 0) return std::nullopt;
        value = value << 4 | static_cast<std::uint32_t>(d);
    }
    return value;
}


// Two digits a byte; with `blanks`, ".." for a byte not compared.
bool bytes_of(std::string_view text, bool blanks, std::vector<std::uint8_t>& out, std::vector<bool>& compared) {
    if (text.size() % 2 != 0) return false;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        if (blanks && text[i] == '.' && text[i + 1] == '.') {
            out.push_back(0);
            compared.push_back(false);
            continue;
        }
        const int high = digit(text[i]), low = digit(text[i + 1]);
        if (high < 0 || low < 0) return false;
        out.push_back(static_cast<std::uint8_t>(high << 4 | low));
        compared.push_back(true);
    }
    return true;
}

}  // namespace

StorageTextsRead parse_storage_texts(std::string_view text) {
    StorageTextsRead out;
    StorageTexts texts;
    bool game_selected = false;
    std::size_t number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        ++number;
        const std::vector<std::string_view> words = line_words(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (words.empty()) continue;
        if (words.size() != 3) {
            out.error = at_line(number, "expected AREA FORM BYTES");
            return out;
        }
        const std::optional<std::uint32_t> start = address(words[0]);
        if (!start) {
            out.error = at_line(number, "not an address: " + std::string(words[0]));
            return out;
        }
        const std::string_view form = words[1];
        std::vector<std::uint8_t> bytes;
        std::vector<bool> compared;
        if (form == "startup" || form == "replacement" || form == "replacement-selected") {
            out.error = at_line(number, "the " + std::string(form) +
                                            " form is the port's own text, not the game profile's");
            return out;
        }

        if (form == "game-selected") {
            if (*start != pal_storage_selected_start) {
                out.error = at_line(number, "no selection starts at " + hex32(*start));
                return out;
            }
            if (!bytes_of(words[2], true, bytes, compared)) {
                out.error = at_line(number, "not hexadecimal bytes");
                return out;
            }
            if (bytes.size() != pal_storage_selected_length) {
                out.error = at_line(number, "the selection at " + hex32(*start) + " has " + std::to_string(bytes.size()) +
                                                " bytes, not " + std::to_string(pal_storage_selected_length));
                return out;
            }
            if (game_selected) {
                out.error = at_line(number, "a second " + std::string(form) + " form");
                return out;
            }
            game_selected = true;
            for (std::size_t i = 0; i < bytes.size(); ++i) {
                texts.game_selected.values[i] = bytes[i];
                texts.game_selected.compared[i] = compared[i];
            }
            continue;
        }

        std::size_t index = pal_storage_text_areas.size();
        for (std::size_t i = 0; i < pal_storage_text_areas.size(); ++i)
            if (pal_storage_text_areas[i].start == *start) index = i;
        if (index == pal_storage_text_areas.size()) {
            out.error = at_line(number, "no text area starts at " + hex32(*start));
            return out;
        }
        const StorageTextArea& area = pal_storage_text_areas[index];
        StorageTextBytes& slot = texts.areas[index];
        if (form != "game" || area.forms == StorageTextForms::selected) {
            out.error = at_line(number, "the area at " + hex32(*start) + " has no " + std::string(form) + " form");
            return out;
        }
        if (!slot.game.empty()) {
            out.error = at_line(number, "a second " + std::string(form) + " form of the area at " + hex32(*start));
            return out;
        }
        if (!bytes_of(words[2], false, bytes, compared)) {
            out.error = at_line(number, "not hexadecimal bytes");
            return out;
        }
        if (bytes.size() != area.length) {
            out.error = at_line(number, "the " + std::string(form) + " form of the area at " + hex32(*start) + " has " +
                                            std::to_string(bytes.size()) + " bytes, not " +
                                            std::to_string(area.length));
            return out;
        }
        slot.game = std::move(bytes);
    }
    for (std::size_t i = 0; i < pal_storage_text_areas.size(); ++i) {
        const StorageTextArea& area = pal_storage_text_areas[i];
        if (area.forms != StorageTextForms::selected && texts.areas[i].game.empty()) {
            out.error = "the area at " + hex32(area.start) + " lacks its game form";
            return out;
        }
    }
    if (!game_selected) {
        out.error =
            std::string("the selection at ") + hex32(pal_storage_selected_start) + " lacks its game-selected form";
        return out;
    }
    out.texts = std::move(texts);
    return out;
}

std::string storage_texts_header(const StorageTexts* texts, const std::string& name_space) {
    std::string out =
        "// Generated by kesvara_profile from the game profile's storage-text file: the game's\n"
        "// own texts of the storage screens. Do not edit.\n"
        "#pragma once\n\n#include <cstdint>\n\nnamespace " +
        name_space + " {\n\n";
    out += std::string("inline constexpr bool present = ") + (texts != nullptr ? "true" : "false") + ";\n\n";
    char text[16];
    // Each text present as an array; its pointer, or nullptr.
    auto array = [&out, &text](const std::string& name, const std::vector<std::uint8_t>& bytes) -> std::string {
        if (bytes.empty()) return "nullptr";
        out += "inline constexpr std::uint8_t " + name + "[" + std::to_string(bytes.size()) + "] = {";
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            std::snprintf(text, sizeof text, "%s0x%02X", i == 0 ? "" : ",", bytes[i]);
            out += text;
            if (i % 16 == 15 && i + 1 < bytes.size()) out += "\n    ";
        }
        out += "};\n";
        return name;
    };
    std::string table = "inline constexpr const std::uint8_t* game[" + std::to_string(pal_storage_text_areas.size()) +
                        "] = {\n";
    const std::vector<std::uint8_t> none;
    for (std::size_t i = 0; i < pal_storage_text_areas.size(); ++i)
        table += "    " + array("area_" + std::to_string(i) + "_game", texts ? texts->areas[i].game : none) + ",\n";
    table += "};\n";
    std::vector<std::uint8_t> values, compared;
    if (texts != nullptr) {
        for (std::size_t i = 0; i < pal_storage_selected_length; ++i) {
            values.push_back(texts->game_selected.values[i]);
            compared.push_back(texts->game_selected.compared[i] ? 1 : 0);
        }
    }
    const std::string v = array("game_selected_values_bytes", values);
    const std::string c = array("game_selected_compared_bytes", compared);
    out += "\n" + table + "\ninline constexpr const std::uint8_t* game_selected_values = " + v +
           ";\ninline constexpr const std::uint8_t* game_selected_compared = " + c + ";\n";
    out += "\n}  // namespace " + name_space + "\n";
    return out;
}

}  // namespace kesvara::profile
