/*
 * Replaces parts of the game's controller screen with the state of the football controller editor.
 * The editor's snapshot becomes a view of plain texts and glyph names; the drawing proves the
 * guest's code, data and screen, scans the display list already written, appends its own glyphs
 * and texts, and blanks the rectangles they replace. Checks that can refuse come before the first
 * guest write, so a false result leaves guest memory as it was. Nothing is drawn until the stored
 * image has been accepted and a screen test is installed. One mutex covers the drawing, its work
 * space and its font cache.
 */
#include "kesvara/pal_controller_screen.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "base/sha256.hpp"
#include "drawing_call.hpp"
#include "kesvara/football_controller_editor.hpp"
#include "kesvara/pal_drawing_profile.hpp"
#include "kesvara/pal_engine_text.hpp"
#include "kesvara/pal_gfx.hpp"
#include "kesvara/pal_profile_values.hpp"
#include "kesvara/prompt_artwork.hpp"
#include "kesvara/widescreen_profile.hpp"

namespace kesvara {
namespace {

using namespace pal_profile;

constexpr std::size_t image_size = 16u * 1024 * 1024;
constexpr std::uint32_t borrow = 0x600;

// The game's state the screen rests on: its screen record, 320 x 240.
constexpr std::uint32_t main_screen = 0x8013B418u;
// One byte a port; only 0 or 1 lets the lower panel be replaced as well as the type labels.
constexpr std::uint32_t cursor_states = 0x802D21E0u;
// One byte a port; a value above 2 makes the view builder give up.
constexpr std::uint32_t controller_types = 0x802D21E4u;
constexpr std::uint32_t font_pixels = 0x80352800u;
constexpr std::uint32_t font_colours = 0x80087460u;

// Images the game's rectangles are drawn from (low 23 bits of the address).
constexpr std::uint32_t anchor_image = 0x1BBD60u;
constexpr std::uint32_t type_image = 0x270140u;
constexpr std::uint32_t frame_image = 0x240C40u;
// Wider than the 23 bits kept of an image address, so a rectangle that comes before any image
// command matches none of the images above.
constexpr std::uint32_t no_image = 0xFFFFFFFFu;

const PalControllerScreenProfile built_in{
    pal_controller_update_code, pal_controller_confirm_code, pal_controller_type_texture,
    pal_controller_overlay_data, pal_font_sheet,          pal_title_words,
    pal_sprite_init_code,        pal_image_routine_code,  pal_sprite_routine_code,
    pal_text_routine_code,
};
// Never null: putting back the default stores the address of the built-in profile, so readers
// dereference it without a check.
std::atomic<const PalControllerScreenProfile*> active_profile{&built_in};
// Null until a test is installed, and the drawing refuses while it is null.
std::atomic<controller_screen_detail::ScreenTest> screen_test{nullptr};

// The order is that of the editor's actions: the index also picks the binding, the row on screen
// and the FootballAction used for the keyboard.
constexpr std::array<std::string_view, 8> action_labels = {"Pass",    "Shoot",   "Dash",  "Lob",
                                                           "Through", "One Two", "Curve", "Cursor"};
constexpr std::uint8_t keyboard_family = 4;

// A tile packed two pixels a byte, high nibble first, as the guest words
// that hold those bytes.
using PackedTile = std::array<std::uint32_t, 32>;

// The artwork tile a row's glyph named at an earlier frame, kept while the
// row names the same glyph: a steady screen looks each one up once.
struct RowGlyph {
    // Tells an empty slot from a looked-up name without a picture, so a missing tile is remembered
    // too and not searched for in each frame.
    bool known = false;
    std::uint8_t family = 0;
    std::string name;
    std::optional<std::uint16_t> tile;
};

// The per-call work space: kept between frames so a steady screen allocates
// nothing. Used under the guard only.
struct Work {
    std::array<RowGlyph, 8> row_glyphs;
    // Guest addresses of the rectangles to blank. Candidates are held apart because they join this
    // list only when the whole panel is recognised.
    std::vector<std::uint32_t> removal;
    std::vector<std::uint32_t> candidates;
    // Never shrinks; the drawing counts the lines in use, and entries beyond that count are left
    // from earlier frames.
    std::vector<EngineTextLine> lines;
    // Written only for a full panel, and read only then; null marks a row whose glyph is set as
    // text.
    std::array<const PackedTile*, 8> tiles{};
    std::string row_text;
};

// Exactly 64 characters pass (space, full stop, 10 digits, 52 letters), as many as the font cache
// has slots. The cache dereferences the character code without a check, so row texts must pass
// here first.
bool valid_character(char c) {
    return c == ' ' || c == '.' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
// An empty text is refused as well, so a view with an empty message or row text is not drawn at
// all.
bool valid_text(std::string_view text, std::size_t longest) {
    if (text.empty() || text.size() > longest) return false;
    for (const char c : text)
        if (!valid_character(c)) return false;
    return true;
}
// Accepts "Free" and "Type 1" to "Type 5", the forms the view builder writes; a scheme numbered
// higher would stop the whole drawing.
bool port_label(std::string_view label) {
    return label == "Free" || (label.size() == 6 && label.substr(0, 5) == "Type " && label[5] >= '1' && label[5] <= '5');
}

struct Ink {
    int top;
    int bottom;
};

// The first and last pixel rows of a tile holding a colour.
std::optional<Ink> tile_ink(const PromptArtworkTile& tile) {
    int top = -1, bottom = -1;
    for (int row = 0; row < 16; ++row)
        for (int x = 0; x < 16; ++x)
            if (tile[static_cast<std::size_t>(row * 16 + x)] != 0) {
                if (top < 0) top = row;
                bottom = row;
                break;
            }
    if (top < 0) return std::nullopt;
    return Ink{top, bottom};
}

// Two pixels make a byte and four bytes a word, the first byte in the top bits. Pixels 3 and 10 at
// the start of a tile give 0x3A, which lands in bits 24 to 31 of word 0. The 256 pixels fill 128
// bytes, or 32 words.
PackedTile packed_tile(const PromptArtworkTile& pixels) {
    PackedTile words{};
    for (std::size_t w = 0; w < words.size(); ++w)
        for (std::size_t b = 0; b < 4; ++b) {
            const std::size_t j = 4 * w + b;
            const auto byte = static_cast<std::uint8_t>(pixels[2 * j] << 4 | (pixels[2 * j + 1] & 0x0F));
            words[w] |= std::uint32_t{byte} << (24 - 8 * b);
        }
    return words;
}

// The artwork as the screen looks it up, built once: per family and name the
// tile of its first glyph row, in key order, and each tile's ink rows and
// packed image.
struct GlyphIndex {
    using Key = std::pair<std::uint8_t, std::string_view>;
    std::vector<std::pair<Key, std::uint16_t>> first;
    std::array<std::optional<Ink>, artwork_tile_count> ink{};
    std::array<PackedTile, artwork_tile_count> packed{};

    GlyphIndex() {
        for (const PromptArtworkGlyph& row : artwork_glyphs) {
            const Key key{row.family, row.name};
            // A later row with the same family and name is dropped, so sorting afterwards cannot
            // change which tile a glyph gets.
            if (std::none_of(first.begin(), first.end(), [&](const auto& entry) { return entry.first == key; }))
                first.emplace_back(key, row.tile);
        }
        // The lookup is a binary search and depends on this order.
        std::sort(first.begin(), first.end());
        for (std::size_t t = 0; t < artwork_tiles.size(); ++t) {
            ink[t] = tile_ink(artwork_tiles[t]);
            packed[t] = packed_tile(artwork_tiles[t]);
        }
    }
};

const GlyphIndex& glyph_index() {
    // Built by the first caller and unchanged afterwards, so pointers to its packed tiles stay
    // good for the life of the process.
    static const GlyphIndex index;
    return index;
}

// The tile of the first glyph row of the artwork with the family and name.
std::optional<std::uint16_t> glyph_tile(std::uint8_t family, std::string_view name) {
    const GlyphIndex& index = glyph_index();
    const GlyphIndex::Key key{family, name};
    const auto at = std::lower_bound(index.first.begin(), index.first.end(), key,
                                     [](const auto& entry, const GlyphIndex::Key& k) { return entry.first < k; });
    // The search stops at the first key not below the wanted one, which may be a different glyph,
    // so equality is tested. The tile number is tested because callers index the ink and packed
    // arrays with it directly.
    if (at == index.first.end() || at->first != key || at->second >= artwork_tiles.size()) return std::nullopt;
    return at->second;
}

// The ink rows of the game font's characters, each read from the font sheet
// and palette the first time a text uses it. The rows stay known from frame
// to frame while the proved sheet and palette are the same bytes (their
// digests name them).
class FontInk {
public:
    void prepare(std::span<const std::uint8_t> rdram, const ProfileDigest& sheet, const ProfileDigest& palette) {
        // Renewed even when the cache is kept, since characters not yet measured are read through
        // this span later.
        rdram_ = rdram;
        // The caller must already have proved both ranges against these digests; equal digests
        // then mean equal bytes, and the measured rows still hold.
        if (sheet.sha256 == sheet_ && palette.sha256 == palette_ && known_any_) return;
        sheet_ = sheet.sha256;
        palette_ = palette.sha256;
        known_any_ = true;
        // Palette entries are 16-bit colours with the alpha in the lowest bit, so that bit alone
        // decides whether an index shows.
        for (std::uint32_t e = 0; e < 16; ++e) opaque_[e] = (span_half(rdram, font_colours + 2 * e) & 1u) != 0;
        known_.fill(false);
    }

    // The first and last font rows with an opaque pixel over all of a
    // text's characters (valid ones only); nothing when no row has one.
    std::optional<Ink> text(std::string_view text) {
        int top = -1, bottom = -1;
        for (const char c : text) {
            const Ink ink = character(*game_text_code(c));
            // A character without an opaque pixel adds nothing to the range, but does not spoil
            // the text around it.
            if (ink.top < 0) continue;
            if (top < 0 || ink.top < top) top = ink.top;
            if (ink.bottom > bottom) bottom = ink.bottom;
        }
        if (top < 0) return std::nullopt;
        return Ink{top, bottom};
    }

private:
    // Pixels 8 (code mod 2) to 8 (code mod 2) + 5 of the 12 rows of the
    // character's pair, 96 bytes a pair, high nibble first.
    Ink character(std::uint32_t code) {
        if (known_[code]) return ink_[code];
        Ink ink{-1, -1};
        // Code 5 is the right half of pair 2: 96 * 2 + 4 puts its first row 196 bytes into the
        // sheet, and its row 3 another 24 bytes on. Three bytes a row cover its six pixels.
        const std::uint32_t row_bytes = font_pixels + 96 * (code / 2) + 4 * (code % 2);
        for (std::uint32_t row = 0; row < 12; ++row) {
            bool any = false;
            for (std::uint32_t b = 0; b < 3 && !any; ++b) {
                const std::uint8_t byte = span_byte(rdram_, row_bytes + 8 * row + b);
                any = opaque_[byte >> 4] || opaque_[byte & 0x0F];
            }
            if (!any) continue;
            if (ink.top < 0) ink.top = static_cast<int>(row);
            ink.bottom = static_cast<int>(row);
        }
        // Also set for a character without ink, whose -1 rows are then reused instead of being
        // read again.
        known_[code] = true;
        ink_[code] = ink;
        return ink;
    }

    std::span<const std::uint8_t> rdram_;
    std::array<std::uint8_t, 32> sheet_{};
    std::array<std::uint8_t, 32> palette_{};
    bool known_any_ = false;
    std::array<bool, 16> opaque_{};
    std::array<bool, 64> known_{};
    std::array<Ink, 64> ink_{};
};

// The screen's state: enabled by the start-up check, read by its drawing.
struct Screen {
    std::mutex guard;
    bool configured = false;
    Work work;
    FontInk font;
};

Screen& screen() {
    static Screen instance;
    return instance;
}

void set_line(std::vector<EngineTextLine>& lines, std::size_t& used, int x, int y, std::string_view text,
              std::uint8_t size) {
    // Grows the vector only when no old entry is free; reusing entries keeps their string storage.
    // Each field is set again, as the entry may hold a line of an earlier frame.
    if (used == lines.size()) lines.emplace_back();
    EngineTextLine& line = lines[used++];
    line.x = static_cast<std::int16_t>(x);
    line.y = static_cast<std::int16_t>(y);
    line.text.assign(text);
    line.size = size;
    line.style = 0;
}

struct Scan {
    // Rectangles counted by kind. Frames are only evidence that the panel is complete and stay in
    // the list, while labels and content can be removed.
    std::uint32_t labels = 0;
    std::uint32_t frames = 0;
    std::uint32_t content = 0;
    bool anchor = false;
};

// Reads the written list, 8 bytes at a time, classifying its texture
// rectangles; nothing when a rectangle is cut short or a second anchor shows.
// Out of line, so that its loop keeps its state in registers; the addresses
// are pushed as copies for the same reason.
[[gnu::noinline]] std::optional<Scan> scan_list(std::span<const std::uint8_t> rdram, std::uint32_t first,
                                                std::uint32_t cursor, Work& work) {
    // The image address is carried from command to command, because a rectangle does not name its
    // own texture.
    Scan seen;
    std::uint32_t image = no_image;
    std::uint32_t at = first;
    while (at + 8 <= cursor) {
        const std::uint32_t w0 = span_word(rdram, at), w1 = span_word(rdram, at + 4);
        const std::uint32_t top = w0 >> 24;
        if (top == 0xFD) {
            image = w1 & 0x7FFFFFu;
            at += 8;
            continue;
        }
        if (top != 0xE4) {
            at += 8;
            continue;
        }
        // A texture rectangle takes 24 bytes: the command and two halves that carry its texture
        // coordinates. Without both halves the list cannot be stepped through reliably, so the
        // scan gives up.
        if (cursor - at < 24 || span_word(rdram, at + 8) != 0xE1000000u || span_word(rdram, at + 16) != 0xF1000000u)
            return std::nullopt;
        // Quarter pixels.
        const std::uint32_t lrx = (w0 >> 12) & 0xFFF, lry = w0 & 0xFFF, ulx = (w1 >> 12) & 0xFFF, uly = w1 & 0xFFF;
        // Corners are 12-bit fields in quarter pixels. The lower right corner (300, 211) is 1200
        // and 844, so w0 reads 0xE44B034C; the upper left (23, 142) is 92 and 568.
        if (image == anchor_image && ulx == 23 * 4 && uly == 142 * 4 && lrx == 300 * 4 && lry == 211 * 4) {
            if (seen.anchor) return std::nullopt;
            seen.anchor = true;
        } else if (image == type_image && uly == 79 * 4) {
            // The left limit is 348 quarter pixels, or x = 87, where the first replacement label
            // starts. Labels count whether or not the anchor has been seen.
            if (lry == 95 * 4 && lrx <= 298 * 4 && ulx > 347) {
                ++seen.labels;
                work.removal.push_back(std::uint32_t{at});
            }
        } else if (seen.anchor && image == frame_image) {
            // From y = 140 down to 212. This case comes before the content case so that frame
            // pieces are never taken for removable content.
            if (uly > 559 && lry <= 212 * 4) ++seen.frames;
        } else if (seen.anchor && ulx > 119 && lrx <= 302 * 4 && uly > 579 && lry <= 210 * 4) {
            ++seen.content;
            work.candidates.push_back(std::uint32_t{at});
        }
        // Steps over both halves too, so their data is not read as commands.
        at += 24;
    }
    return seen;
}

}  // namespace

std::string football_control_label(platform::Family family, PhysicalControl control) {
    static constexpr std::array<std::array<std::string_view, 8>, 3> names = {{
        {"A", "B", "X", "Y", "LB", "RB", "LT", "RT"},
        {"Cross", "Circle", "Square", "Triangle", "L1", "R1", "L2", "R2"},
        {"B", "A", "Y", "X", "L", "R", "ZL", "ZR"},
    }};
    // Families other than PlayStation and Nintendo Switch get the first row's names. Control 6 is
    // "LT" there, "L2" on PlayStation and "ZL" on Nintendo Switch; the mask below keeps the index
    // inside the table.
    const std::size_t column = family == platform::Family::playstation       ? 1
                               : family == platform::Family::nintendo_switch ? 2
                                                                             : 0;
    return std::string(names[column][static_cast<std::size_t>(control) & 7u]);
}

bool configure_pal_controller_screen(std::span<const std::uint8_t> image) {
    Screen& state = screen();
    const std::lock_guard lock(state.guard);
    const std::string_view expected = pal_drawing_profile().image_sha256;
    // The size is compared first so that a wrong image is not hashed. A refusal leaves an earlier
    // acceptance standing.
    if (image.size() != image_size || expected.size() != 64 || base::sha256_hex(image) != expected) return false;
    state.configured = true;
    return true;
}

const PalControllerScreenProfile& pal_controller_screen_profile() {
    return *active_profile.load(std::memory_order_acquire);
}

namespace profile_detail {
void use_pal_controller_screen_profile(const PalControllerScreenProfile* profile) {
    // Only the pointer is kept, so the profile passed in must outlive its use.
    active_profile.store(profile == nullptr ? &built_in : profile, std::memory_order_release);
}
}  // namespace profile_detail

namespace controller_screen_detail {
void use_controller_screen_test(ScreenTest test) { screen_test.store(test, std::memory_order_release); }
void set_configured(bool configured) {
    Screen& state = screen();
    const std::lock_guard lock(state.guard);
    state.configured = configured;
}
}  // namespace controller_screen_detail

bool draw_pal_controller_screen(std::span<std::uint8_t> rdram, const guest_context& context,
                                const PalControllerScreenView& view, const PalControllerScreenFunctions& functions) {
    Screen& state = screen();
    const std::lock_guard lock(state.guard);
    if (!state.configured || !is_guest_ram(rdram)) return false;
    if (functions.initialize_sprite == nullptr || functions.attach_sprite_image == nullptr ||
        functions.draw_sprite == nullptr || functions.draw_text == nullptr)
        return false;
    if (view.port > 3 || view.action > 7) return false;
    // Read once, so all the proofs of this call and the font cache rest on the same profile even
    // if another is installed meanwhile.
    const PalControllerScreenProfile& profile = pal_controller_screen_profile();
    if (!matches_profile_digest(rdram, profile.update_code) || !matches_profile_digest(rdram, profile.confirm_code))
        return false;
    const controller_screen_detail::ScreenTest showing = screen_test.load(std::memory_order_acquire);
    if (showing == nullptr || !showing(rdram.data(), true)) return false;
    for (const std::string& label : view.labels)
        if (!port_label(label)) return false;
    if (!valid_text(view.message, 40)) return false;
    // The game must be drawing to its main screen record, whose size word 0x014000F0 is 320 by
    // 240.
    if (span_word(rdram, drawing::screen_word) != main_screen || span_byte(rdram, main_screen + 0x12) != 0 ||
        span_word(rdram, main_screen + 0x14) != 0x014000F0u)
        return false;
    for (const ProfileDigest* entry :
         {&profile.type_texture, &profile.overlay_data, &profile.font_sheet, &profile.font_palette,
          &profile.sprite_initializer, &profile.image_routine, &profile.sprite_routine, &profile.text_routine})
        if (!matches_profile_digest(rdram, *entry)) return false;
    const auto sp = drawing::borrowing_stack_pointer(context, borrow);
    const auto odd = drawing::odd_register_offset(context);
    if (!sp || !odd) return false;
    const PalGfxBounds bounds = pal_gfx_bounds(rdram);
    if (bounds.start == 0) return false;

    Work& work = state.work;
    work.removal.clear();
    work.candidates.clear();
    const std::optional<Scan> scan = scan_list(rdram, bounds.start, bounds.head, work);
    // Exactly eight label rectangles are expected; another number means a different or unfinished
    // picture, and nothing is touched.
    if (!scan || scan->labels != 8) return false;
    const std::uint8_t cursor_state = span_byte(rdram, cursor_states + view.port);
    // If the panel is not recognised in full, only the four type labels are replaced and the
    // game's own panel stays. That still counts as drawn.
    const bool full = cursor_state <= 1 && scan->anchor && scan->content >= 30 && scan->content <= 60 &&
                      scan->frames == 48;
    if (full) work.removal.insert(work.removal.end(), work.candidates.begin(), work.candidates.end());

    std::size_t used = 0;
    for (std::uint32_t p = 0; p < 4; ++p)
        set_line(work.lines, used, 87 + 56 * static_cast<int>(p), 81, view.labels[p], 12);
    std::array<int, 8> row_y{};
    std::uint32_t glyphs = 0;
    if (full) {
        FontInk& font = state.font;
        font.prepare(rdram, profile.font_sheet, profile.font_palette);
        std::string& row_text = work.row_text;
        for (std::size_t i = 0; i < 8; ++i) {
            const PalControllerScreenRow& row = view.rows[i];
            // Four rows in each of two columns, 16 pixels apart: row 5 is the second of the right
            // column, at x = 176 and y = 162.
            const int x0 = i < 4 ? 38 : 176, y0 = 146 + 16 * static_cast<int>(i % 4);
            row_text.clear();
            // Marks the action being edited. The prefix counts towards the 14 characters allowed:
            // "Edit One Two" uses 12.
            if (view.free_mode && i == view.action) row_text = "Edit ";
            row_text += row.text;
            if (!valid_text(row_text, 14)) return false;
            // Stands in for the ink rows when the glyph has no picture and is set as text.
            Ink glyph{1, 14};
            RowGlyph& known = work.row_glyphs[i];
            if (!known.known || known.family != row.glyph_family || known.name != row.glyph) {
                known.tile = glyph_tile(row.glyph_family, row.glyph);
                known.family = row.glyph_family;
                known.name.assign(row.glyph);
                known.known = true;
            }
            const std::optional<std::uint16_t> tile = known.tile;
            work.tiles[i] = tile ? &glyph_index().packed[*tile] : nullptr;
            if (tile) {
                const std::optional<Ink>& ink = glyph_index().ink[*tile];
                // A blank tile has no rows to centre the text on, and would leave the control
                // unnamed.
                if (!ink) return false;
                glyph = *ink;
                ++glyphs;
            } else {
                if (!valid_text(row.glyph, 4)) return false;
                set_line(work.lines, used, x0, y0 + 2, row.glyph, 12);
            }
            const std::optional<Ink> ink = font.text(row_text);
            if (!ink) return false;
            row_y[i] = y0;
            // Puts the middle of the text's ink level with the middle of the glyph's, with 1 added
            // to round a half up. Glyph rows 0 to 15 and text rows 2 to 10 give (15 - 12 + 1) / 2
            // = 2, so the text starts 2 pixels below the row.
            set_line(work.lines, used, x0 + 32, y0 + (glyph.top + glyph.bottom - ink->top - ink->bottom + 1) / 2,
                     row_text, 12);
        }
        // Centred at 6 pixels a character: the 22 characters of "Save failed. Try again" take 132
        // pixels and start at x = 94. The limit of 40 characters keeps the start at 40 or more.
        set_line(work.lines, used, (320 - 6 * static_cast<int>(view.message.size())) / 2, 216, view.message, 8);
    }
    std::uint64_t characters = 0;
    for (std::size_t n = 0; n < used; ++n) characters += work.lines[n].text.size();
    // The last check that can refuse. The fixed part has to hold the branch, the palette and up to
    // eight tiles, 40 + 8 * 128 = 1064 bytes, besides the sprite commands; the rest grows with the
    // texts.
    if (bounds.end - bounds.head < 5160 + 128 * characters + 256 * used) return false;

    // Everything is proven: the frame changes from here on.
    const drawing::StackLoan<borrow> loan(rdram, *sp);
    // The data sits in the display list itself: 8 bytes for the branch, 32 for the palette, then
    // 128 for each tile.
    const std::uint32_t head = bounds.head, palette = head + 8;
    // The artwork uses indices 0 to 12; the last three entries are cleared so that no old list
    // bytes remain in the palette.
    for (std::uint32_t k = 0; k < 16; ++k)
        drawing::put_half(rdram, palette + 2 * k, k < 13 ? drawing::reduced_color(artwork_colors[k]) : 0);
    std::array<std::uint32_t, 8> images{};
    std::uint32_t next_image = head + 40;
    if (full)
        for (std::size_t i = 0; i < 8; ++i) {
            if (work.tiles[i] == nullptr) continue;
            images[i] = next_image;
            // Guest words lie in host order at their address.
            std::memcpy(rdram.data() + (next_image - guest_ram_base), work.tiles[i]->data(), sizeof(PackedTile));
            next_image += 128;
        }
    // Carries the list past the palette and pixels, which would otherwise be read as commands. The
    // glyph count must equal the number of tiles copied above; with eight the target is head +
    // 1064, with none head + 40.
    drawing::branch_over(rdram, head, head + 40 + 128 * glyphs);

    const drawing::SpriteRecords records = drawing::sprite_records(*sp);
    drawing::RoutineCall call(rdram, context, *odd, *sp - 0x300);
    if (full)
        for (std::size_t i = 0; i < 8; ++i) {
            if (images[i] == 0) continue;
            // The 16-pixel glyph starts 4 pixels into its row and ends 12 pixels before the text,
            // which begins 32 pixels in.
            drawing::draw_tile_sprite(rdram, call, functions.initialize_sprite, functions.attach_sprite_image,
                                      functions.draw_sprite, records,
                                      {images[i], palette, 0x04026642u, static_cast<std::uint16_t>(i < 4 ? 42 : 180),
                                       static_cast<std::uint16_t>(row_y[i]), 1.0f, 1.0f});
        }
    // At most 21 lines arise (4 labels, 8 glyph names, 8 row texts and the message), sent as 10,
    // 10 and 1. The list has already changed by now, so a failure cannot be reported as false and
    // stops the drawing instead.
    for (std::size_t from = 0; from < used; from += 10) {
        const std::span<const EngineTextLine> batch(work.lines.data() + from, std::min<std::size_t>(10, used - from));
        if (!draw_pal_engine_text(rdram, context, batch, functions.draw_text))
            drawing::stop_drawing("The game's text routine could not draw the controller screen's texts.");
    }
    // Each removed rectangle is three doublewords of zeros.
    constexpr std::uint64_t zero = 0;
    // These addresses all lie below the old end of the list, so the commands just added are not
    // affected.
    for (const std::uint32_t at : work.removal)
        for (std::uint32_t d = 0; d < 24; d += 8) std::memcpy(rdram.data() + (at + d - guest_ram_base), &zero, 8);
    return true;
}

bool build_pal_controller_screen_view(std::span<const std::uint8_t> rdram, const PalControllerScreenSources& sources,
                                      PalControllerScreenView& view) {
    if (!is_guest_ram(rdram) || sources.active_port == nullptr || sources.start_family == nullptr ||
        sources.start_label == nullptr || sources.a_label == nullptr || sources.keyboard_key == nullptr)
        return false;
    // Runs before the first snapshot, so whatever it prepares in the editor is already visible
    // there.
    if (sources.ensure_editor != nullptr) sources.ensure_editor();
    FootballControllerEditor& editor = football_controller_editor();
    FootballEditorSnapshot snapshot = editor.snapshot();
    // Outside free mode the screen follows the active port, and the snapshot is taken again to
    // match. During editing the port stays fixed, so another controller cannot move the edit to
    // its own bindings.
    if (!snapshot.free_mode) {
        editor.select_port(sources.active_port());
        snapshot = editor.snapshot();
    }
    const std::uint32_t port = snapshot.port;
    if (port > 3) return false;
    for (std::size_t p = 0; p < 4; ++p) {
        const ControllerScheme scheme = snapshot.ports[p].scheme;
        // Schemes count from 0 and labels from 1, so scheme 0 shows "Type 1".
        view.labels[p] = scheme == ControllerScheme::free
                             ? "Free"
                             : "Type " + std::to_string(static_cast<unsigned>(scheme) + 1);
    }
    const FootballPortConfig& config = snapshot.ports[port];
    FootballBindings binding = config.free_bindings;
    if (config.scheme != ControllerScheme::free) {
        const std::optional<FootballBindings> preset = scheme_bindings(config.scheme);
        // On this and later refusals the view is only partly filled, and the caller must not draw
        // it.
        if (!preset) return false;
        binding = *preset;
    }
    const std::uint32_t family = sources.start_family(port);
    const std::uint8_t game_type = span_byte(rdram, controller_types + port);
    if (game_type > 2) return false;
    const bool keyboard = family == keyboard_family;
    for (std::size_t a = 0; a < 8; ++a) {
        PalControllerScreenRow& row = view.rows[a];
        row.text.assign(action_labels[a]);
        if (keyboard) {
            // The keyboard plays with fixed console buttons that the game reads
            // through its controller type: the row names the key that sends the
            // button the game performs the action for.
            const std::optional<std::uint16_t> button =
                football_action_button(game_type, static_cast<FootballAction>(a));
            if (!button) return false;
            row.glyph_family = keyboard_family;
            row.glyph = sources.keyboard_key(*button);
            // A button with no key would leave a row that names nothing, so the whole view is
            // refused.
            if (row.glyph.empty()) return false;
        } else {
            row.glyph_family = static_cast<std::uint8_t>(family);
            row.glyph = football_control_label(static_cast<platform::Family>(family), binding[a]);
        }
    }
    view.port = port;
    view.free_mode = snapshot.free_mode;
    view.action = snapshot.action;
    // A failed save takes precedence over both hints.
    if (sources.save_failed != nullptr && sources.save_failed()) {
        view.message = "Save failed. Try again";
    } else if (snapshot.free_mode) {
        std::string start = keyboard ? std::string("Enter") : sources.start_label(port);
        // The drawing's texts cannot contain a plus sign; left as it is, it would make the whole
        // screen be refused.
        if (start == "+") start = "Plus";
        view.message = "Press " + start + " to confirm";
    } else {
        // The fixed words take 30 of the 40 characters allowed, which leaves 10 for the button's
        // label.
        view.message = "Left Right select. " + sources.a_label(port) + " edits Free";
    }
    return true;
}

bool draw_pal_football_controller(std::span<std::uint8_t> rdram, const guest_context& context,
                                  const PalControllerScreenSources& sources,
                                  const PalControllerScreenFunctions& functions) {
    // A fresh view for each call, so nothing from a refused or earlier frame can reach the
    // drawing.
    PalControllerScreenView view;
    if (!build_pal_controller_screen_view(rdram, sources, view)) return false;
    return draw_pal_controller_screen(rdram, context, view, functions);
}

}  // namespace kesvara
