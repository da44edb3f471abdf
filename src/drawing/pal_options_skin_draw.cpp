/*
 * Draws an Options-style menu page, or the single PC Settings label, into the game's display list.
 * The page function first checks the view, measures it and gathers text lines, bitmaps and icons
 * in the thread's page buffer, returning false for a view or game state it refuses. Once
 * Session::open has passed, it draws from back to front and no longer returns false. Both drawing
 * functions hold the artwork cache's mutex from start to finish, because the session and the
 * gathered bitmap pointers read the cache.
 */
#include "kesvara/pal_options_skin_draw.hpp"

#include <array>
#include <mutex>
#include <optional>
#include <vector>

#include "drawing_call.hpp"
#include "kesvara/pal_drawing_profile.hpp"
#include "kesvara/pal_engine_text.hpp"
#include "kesvara/pal_options_entry.hpp"
#include "kesvara/prompt_artwork.hpp"
#include "kesvara/widescreen_background.hpp"
#include "kesvara/widescreen_profile.hpp"
#include "pal_options_skin_internal.hpp"

namespace kesvara {
namespace {

using options_skin::Cache;
using options_skin::Session;

constexpr std::uint32_t background_record = 0x8013C47Cu;
constexpr std::uint32_t second_record = 0x8013C5A8u;

bool letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }
bool text_line_character(char c) { return c == ' ' || c == '.' || digit(c) || letter(c); }

// The menu font has the character, or it is a blank.
bool menu_font_text(std::string_view text) {
    for (const char c : text)
        if (c != ' ' && options_skin::glyph_number(c) < 0) return false;
    return true;
}

// The pointer leads into the cache's vector, so it holds only while cache_mutex() is locked; of
// two entries with the same label the first wins.
const PalOptionsRowBitmap* cached_bitmap(const Cache& cache, std::string_view label) {
    for (const auto& [name, bitmap] : cache.row_bitmaps)
        if (name == label) return &bitmap;
    return nullptr;
}

// What a page needs, gathered by the checks; kept per thread so that steady
// pages allocate nothing.
struct Page {
    // Grows but is not cleared between pages: entries past the current page's count are left over
    // from an earlier one, so readers must stop at that count.
    std::vector<EngineTextLine> lines;
    std::vector<const PalOptionsRowBitmap*> bitmaps;
    std::vector<std::array<std::uint8_t, 128>> icons;
    std::array<float, 3> action_widths{};
};
thread_local Page page;

std::array<std::uint8_t, 32> icon_palette_bytes() {
    std::array<std::uint8_t, 32> bytes{};
    for (std::size_t i = 0; i < 16; ++i) {
        // High byte first, as the game's memory has it: 0x10CB becomes 0x10, 0xCB.
        bytes[2 * i] = static_cast<std::uint8_t>(options_skin::icon_palette[i] >> 8);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(options_skin::icon_palette[i]);
    }
    return bytes;
}

void add_line(std::size_t& count, std::string_view text, int x, int y, std::uint8_t size) {
    if (page.lines.size() <= count) page.lines.emplace_back();
    EngineTextLine& line = page.lines[count++];
    line.text.assign(text);
    line.x = static_cast<std::int16_t>(x);
    line.y = static_cast<std::int16_t>(y);
    line.size = size;
    line.style = 0;
}

}  // namespace

bool draw_pal_options_skin(std::span<std::uint8_t> rdram, const guest_context& context,
                           const PalOptionsSkinView& view, PalOptionsSkinOwner owner, bool widescreen,
                           const PalOptionsSkinFunctions& functions) {
    const std::lock_guard lock(options_skin::cache_mutex());
    const Cache& cache = options_skin::cache();
    if (!cache.configured || !is_guest_ram(rdram)) return false;
    const std::size_t rows = view.rows.size(), hints = view.hints.size(), shortcuts = view.shortcuts.size();
    if (rows < 1 || rows > 8 || view.selected >= rows || hints > 4 || shortcuts > 3 || functions.draw_text == nullptr)
        return false;
    if (owner != PalOptionsSkinOwner::options_screen || !pal_options_entry(rdram)) return false;

    // The title, with a trailing digit split off.
    std::string_view body = view.title;
    std::optional<char> title_digit;
    // "Player 2" gives the body "Player" and the digit 2, which goes out as engine text beside the
    // title. The size test keeps the body from becoming empty.
    if (body.size() > 2 && body[body.size() - 2] == ' ' && digit(body.back())) {
        title_digit = body.back();
        body.remove_suffix(2);
    }
    if (body.empty() || body.size() > 24 || !menu_font_text(body)) return false;
    const float title_width = options_skin::width(body, 1.0f);
    if (title_width < 0 || title_width > 210) return false;

    // Without shortcuts the hints end at a fixed 228, so two of them start at 204. Eight rows need
    // 19 * 8 + 53 = 205 and are refused with that pair; seven need 186 and fit. With shortcuts the
    // one hint sits at 184, which leaves room for six rows.
    const int bottom = shortcuts > 0 ? 184 : 228 - 12 * static_cast<int>(hints);
    if (hints > 0 && bottom < 19 * static_cast<int>(rows) + 53) return false;
    if (shortcuts > 0 && hints > 1) return false;
    const bool word_images = view.title == "PC Settings" || view.title == "Graphics" || view.title == "Controls" ||
                             body == "Player";

    std::size_t characters = body.size(), text_characters = 0, lines = 0;
    page.bitmaps.clear();
    page.icons.clear();
    int strip = 0;
    const std::array<std::uint8_t, 32> palette = icon_palette_bytes();
    for (std::size_t k = 0; k < shortcuts; ++k) {
        const PalOptionsShortcut& shortcut = view.shortcuts[k];
        if (shortcut.action.empty() || shortcut.action.size() > 16) return false;
        for (const char c : shortcut.action)
            if (c != ' ' && !letter(c)) return false;
        const auto icon = prompt_detail::glyph_pixels({shortcut.family, shortcut.button, 0}, palette);
        if (!icon) return false;
        page.icons.push_back(*icon);
        const float action_width = options_skin::width(shortcut.action, 0.75f);
        if (action_width < 0) return false;
        page.action_widths[k] = action_width;
        // Each shortcut takes an icon of 16 pixels, a gap of 4, the text rounded up and a gap of
        // 12: a text 40.5 wide adds 41 + 32 = 73. The drawing loop has to step by the same sum.
        strip += static_cast<int>(action_width + 0.999f) + 32;
        characters += shortcut.action.size();
    }
    if (strip != 0 && (strip < 12 || strip > 316)) return false;

    // The extra 12 is a gap of 6 and a digit 6 wide, so title and digit are centred as one: a
    // title 100 wide with a digit starts at 104, its digit at 210.
    const int title_x = static_cast<int>((320.0f - title_width - (title_digit ? 12.0f : 0.0f)) * 0.5f);
    if (title_digit)
        add_line(lines, std::string_view(&*title_digit, 1), static_cast<int>(title_x + title_width + 6), 24, 8);

    for (std::size_t i = 0; i < rows; ++i) {
        const PalOptionsSkinRow& row = view.rows[i];
        if (row.label.empty() || row.label.size() > 32) return false;
        float label_width = 0;
        if (word_images) {
            const PalOptionsRowBitmap* bitmap = cached_bitmap(cache, row.label);
            if (bitmap == nullptr) return false;
            page.bitmaps.push_back(bitmap);
            label_width = bitmap->advance;
        } else {
            label_width = options_skin::width(row.label, 0.75f);
            if (label_width < 0) return false;
            characters += row.label.size();
        }
        if (label_width > 128 || row.value.size() > 18) return false;
        if (!row.value.empty()) {
            // Values end at x 276, at 6 pixels a character: five characters start at 246. Labels
            // start at 67, so the test below keeps at least 8 pixels between the two.
            const int value_x = 276 - 6 * static_cast<int>(row.value.size());
            if (label_width + 75 > static_cast<float>(value_x)) return false;
            add_line(lines, row.value, value_x, 54 + 19 * static_cast<int>(i), 8);
        }
    }
    for (std::size_t i = 0; i < hints; ++i) {
        const std::string& hint = view.hints[i];
        if (hint.empty() || hint.size() > 40) return false;
        add_line(lines, hint, 24, bottom + 12 * static_cast<int>(i), shortcuts > 0 ? 12 : 8);
    }
    for (std::size_t i = 0; i < lines; ++i) {
        for (const char c : page.lines[i].text)
            if (!text_line_character(c)) return false;
        text_characters += page.lines[i].text.size();
    }

    if (pal_background_kind(rdram, true, background_record) != 1) return false;
    // Session::open proves the sprite routines and the menu font, but not the engine's text
    // routine and font sheet, which the gathered lines need.
    const PalDrawingProfile& profile = pal_drawing_profile();
    if (!matches_profile_digest(rdram, profile.text_routine) || !matches_profile_digest(rdram, profile.font_sheet))
        return false;
    // An estimate in units of 128 bytes: a glyph sprite or an engine character counts one, a row
    // bitmap eight, which is exactly its 1,024 bytes. The session's destructor checks the real
    // use.
    const std::uint64_t room =
        128 * (characters + 16 * shortcuts + 125 + 2 * lines + 8 * page.bitmaps.size() + text_characters) + 800 * rows;
    if (room > 0xFFFFFFFFu) return false;
    Session session(rdram, context, functions);
    // The last check. From start onwards the display list is being written, so no later step may
    // return false.
    if (!session.open(static_cast<std::uint32_t>(room))) return false;

    session.start(page.bitmaps, page.icons);
    {
        const PalBackgroundScope scope(rdram, widescreen, background_record);
        session.call(functions.draw_sprite, background_record, 0);
    }
    // These are the words at 0x14 and 0x30 of the second record, its image and its tiles; it is
    // drawn only while it holds this pair.
    if (span_word(rdram, 0x8013C5BCu) == 0x803D80D8u && span_word(rdram, 0x8013C5D8u) == 0x803E54D8u)
        session.call(functions.draw_sprite, second_record, 0);
    session.text(body, static_cast<float>(title_x), 20, 1.0f, false);
    const Session::Blocks& blocks = session.blocks();
    for (std::size_t i = 0; i < rows; ++i) {
        const bool selected = i == view.selected;
        const int y = 50 + 19 * static_cast<int>(i);
        session.bar(54, y, selected, 14, true);
        if (word_images)
            session.sprite(blocks.row(i), 128, 16, 0x01000000u,
                           selected ? blocks.selected_label_palette : blocks.label_palette, 67, y + 1, 128, 0, 0, 1.0f,
                           false);
        else
            session.text(view.rows[i].label, 67, y + 1, 0.75f, selected);
    }
    if (shortcuts > 0) {
        if (hints > 0) session.bar(8, 182, false, 19, false);
        session.bar(8, 206, false, 19, false);
        // The strip's width includes the gap of 12 after the last text, so it is centred in 320 +
        // 12: a strip of 316 starts at 8 and its text ends by 312.
        int x = (332 - strip) / 2;
        for (std::size_t k = 0; k < shortcuts; ++k) {
            session.sprite(blocks.icon(k), 16, 16, 0x01000000u, blocks.icon_palette, x, 206, 16, 0, 0, 1.0f, false);
            session.text(view.shortcuts[k].action, static_cast<float>(x + 20), 209, 0.75f, false);
            x += static_cast<int>(page.action_widths[k] + 0.999f) + 32;
        }
    }
    // Lines go out in groups of at most ten; seven rows with values, three hints and a title digit
    // make eleven, sent as ten and one.
    for (std::size_t from = 0; from < lines; from += 10) {
        const std::size_t count = std::min<std::size_t>(10, lines - from);
        if (!draw_pal_engine_text(rdram, context, std::span<const EngineTextLine>(page.lines).subspan(from, count),
                                  functions.draw_text))
            drawing::stop_drawing("The Options-screen skin could not draw its text lines.");
    }
    return true;
}

bool draw_pal_options_skin_label(std::span<std::uint8_t> rdram, const guest_context& context, std::string_view label,
                                 std::int32_t x, std::int32_t y, bool selected,
                                 const PalOptionsSkinFunctions& functions) {
    const std::lock_guard lock(options_skin::cache_mutex());
    // The limits keep the 128 by 16 image on the 320 by 240 screen: 320 - 128 = 192 and 240 - 16 =
    // 224.
    if (!options_skin::cache().configured || label != "PC Settings" || x < 0 || x > 192 || y < 0 || y > 224)
        return false;
    if (!pal_options_entry(rdram)) return false;
    Session session(rdram, context, functions);
    // start lays the whole fixed set even for one label, 3,112 bytes by embedded_bytes(0, 0),
    // which leaves 1,888 of the 5,000 for the sprite's own commands.
    if (!session.open(5000)) return false;
    session.start({}, {});
    const Session::Blocks& blocks = session.blocks();
    session.sprite(blocks.pc_settings, 128, 16, 0x01000000u,
                   selected ? blocks.selected_label_palette : blocks.label_palette, x, y, 128, 0, 0, 1.0f, false);
    return true;
}

}  // namespace kesvara
