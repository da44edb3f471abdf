/*
 * Turns a menu's positioned text lines into a title, rows and hints. The y of a line decides
 * whether it is a hint, a row or ignored, and a row's text is then split into label and value by
 * one of two rules, chosen by button_mapping. In that mode the second line is also used by
 * position, as the first hint and as the source of the controller type.
 */
#include "kesvara/pal_options_skin.hpp"

#include <string_view>

namespace kesvara {

PalOptionsSkinView pal_menu_view(std::span<const EngineTextLine> lines, bool button_mapping) {
    PalOptionsSkinView view;
    if (lines.empty()) return view;
    view.title = button_mapping ? "Button mapping" : lines[0].text;
    if (button_mapping && lines.size() > 1) view.hints.push_back(lines[1].text);
    for (const EngineTextLine& line : lines) {
        if (line.y > 165) {
            view.hints.push_back(line.text);
            continue;
        }
        if (line.y < 58 || line.y > 150) continue;
        const std::string_view text = line.text;
        // Shorter text cannot hold the seven-character marker that substr(7) removes. Returning
        // here also drops the title and hints gathered so far.
        if (text.size() <= 6) return {};
        bool selected = false;
        if (text.starts_with("SELECT ")) {
            selected = true;
        } else if (!text.starts_with("       ")) {
            return {};
        }
        const std::string_view rest = text.substr(7);
        PalOptionsSkinRow row;
        if (button_mapping) {
            // The first run of three blanks separates the two parts: "N64 A   Cross" becomes label
            // "Button A" with value "Cross".
            const std::size_t gap = rest.size() >= 3 ? rest.find("   ") : std::string_view::npos;
            if (gap != std::string_view::npos) {
                row.label = rest.substr(0, gap);
                row.value = rest.substr(gap + 3);
            } else {
                row.label = rest;
            }
            if (row.label == "N64 A") {
                row.label = "Button A";
            } else if (row.label == "N64 B") {
                row.label = "Button B";
            } else if (row.label == "Change family") {
                row.label = "Controller type";
                if (lines.size() > 1) {
                    const std::string& family = lines[1].text;
                    row.value = family.size() > 7 ? family.substr(7) : std::string();
                }
            }
        } else {
            static constexpr std::string_view prefixes[] = {"Aspect ", "Resolution ", "Framerate limit ", "Screen ",
                                                            "Player ", "Vibration ",  "Filtering "};
            row.label = rest;
            // "Aspect 16:9" gives label "Aspect" and value "16:9"; text without a known prefix
            // stays whole as the label.
            for (const std::string_view prefix : prefixes) {
                if (rest.starts_with(prefix)) {
                    row.label = prefix.substr(0, prefix.size() - 1);
                    row.value = rest.substr(prefix.size());
                    break;
                }
            }
        }
        // Taken before the push, so it is this row's own index.
        if (selected) view.selected = static_cast<std::uint32_t>(view.rows.size());
        view.rows.push_back(std::move(row));
    }
    return view;
}

}  // namespace kesvara
