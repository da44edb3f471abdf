/*
 * Builds the options menu's labels, font and palettes out of the game's own image and keeps them
 * in one shared cache. configure_pal_options_skin proves the image and two unpacked assets by size
 * and digest, fills a local Cache and moves it into place under cache_mutex at the very end, so a
 * failure leaves the old contents. Labels are put together from rectangles of existing word
 * pictures, either longer runs or single letters. width measures text with the glyph widths found
 * during that set-up, so it has to come later.
 */
#include <algorithm>

#include "base/sha256.hpp"
#include "kesvara/pal_asset_decoder.hpp"
#include "kesvara/pal_drawing_profile.hpp"
#include "kesvara/pal_options_artwork.hpp"
#include "kesvara/widescreen_profile.hpp"
#include "pal_options_skin_internal.hpp"

namespace kesvara {
namespace options_skin {
namespace {

constexpr std::size_t image_size = 0x1000000;
constexpr std::size_t font_asset_size = 0x26F40;
constexpr std::size_t words_asset_size = 0x2C00;
constexpr std::size_t font_offset = 0x1A740;
constexpr std::size_t font_size = 8192;
constexpr std::size_t marker_offset = 0x22780;

// A rectangle of a word image of asset 66; a zero stride is a blank.
struct Piece {
    // offset is in bytes, the other numbers in pixels, two to a byte. patch marks a piece whose
    // lower half comes from another place.
    int offset, stride, x, y, width;
    bool patch;
};

constexpr Piece blank{0, 0, 0, 0, 5, false};

struct Letter {
    char letter;
    Piece piece;
};

// Several letters are cut from one strip: G, b, c and k lie on the one that the label Back uses as
// a whole.
constexpr Letter letters[] = {
    {'F', {10240, 128, 0, 0, 12, true}}, {'g', {0, 112, 82, 16, 9, false}}, {'p', {8192, 64, 20, 48, 9, false}},
    {'v', {8192, 64, 24, 0, 6, false}},  {'P', {1792, 96, 48, 16, 12, false}}, {'C', {1792, 96, 0, 16, 10, false}},
    {'S', {0, 112, 42, 16, 9, false}},   {'R', {3328, 128, 0, 16, 11, false}}, {'G', {0, 112, 0, 0, 11, false}},
    {'a', {1792, 96, 25, 16, 8, false}}, {'b', {0, 112, 24, 0, 8, false}},     {'c', {0, 112, 40, 0, 7, false}},
    {'e', {1792, 96, 17, 16, 8, false}}, {'i', {0, 112, 71, 16, 3, false}},    {'l', {3328, 128, 33, 16, 3, false}},
    {'m', {0, 112, 18, 16, 11, false}},  {'n', {0, 112, 74, 16, 8, false}},    {'o', {3328, 128, 25, 16, 8, false}},
    {'r', {1792, 96, 10, 16, 7, false}}, {'s', {3328, 128, 18, 16, 7, false}}, {'t', {1792, 96, 33, 16, 6, false}},
    {'u', {3328, 128, 36, 16, 7, false}}, {'y', {1792, 96, 72, 16, 7, false}}, {'k', {0, 112, 47, 0, 8, false}},
};

constexpr Piece player[] = {{1792, 96, 48, 16, 48, false}};
constexpr Piece go_back[] = {{0, 112, 0, 0, 56, false}};
constexpr Piece resolution[] = {
    {3328, 128, 0, 16, 18, false}, {3328, 128, 18, 16, 7, false}, {3328, 128, 25, 16, 103, false}};
// The advances add up to 12 + 10 + 5 + 49 + 7 = 83 of the 128 pixels.
constexpr Piece pc[] = {{1792, 96, 48, 16, 12, false},
                        {1792, 96, 0, 16, 10, false},
                        blank,
                        {0, 112, 42, 16, 49, false},
                        {3328, 128, 18, 16, 7, false}};

// Appends, unlike the assign calls in label_pieces, so out has to come in empty. False can leave
// it partly filled.
bool letter_pieces(std::string_view word, std::vector<Piece>& out) {
    for (const char c : word) {
        if (c == ' ') {
            out.push_back(blank);
            continue;
        }
        const auto found = std::find_if(std::begin(letters), std::end(letters), [c](const Letter& l) { return l.letter == c; });
        if (found == std::end(letters)) return false;
        out.push_back(found->piece);
    }
    return true;
}

bool label_pieces(std::string_view label, std::vector<Piece>& out) {
    if (label == "Back") return out.assign(std::begin(go_back), std::end(go_back)), true;
    if (label == "Player") return out.assign(std::begin(player), std::end(player)), true;
    if (label == "Resolution") return out.assign(std::begin(resolution), std::end(resolution)), true;
    if (label == "PC Settings") return out.assign(std::begin(pc), std::end(pc)), true;
    // The table has no h, so Graphics could not be spelt from it; nor has it the A of Aspect or
    // the V of Vibration.
    if (label == "Graphics") return letter_pieces("Picture", out);
    if (label == "Aspect") return letter_pieces("Screen ratio", out);
    if (label == "Vibration") return letter_pieces("Rumble", out);
    if (label == "Controller type") return letter_pieces("Controller", out);
    constexpr std::string_view own[] = {"Save options", "Cancel", "Screen", "Controls", "Filtering", "Framerate limit"};
    if (std::find(std::begin(own), std::end(own), label) != std::end(own)) return letter_pieces(label, out);
    return false;
}

bool words_asset_proved(std::span<const std::uint8_t> asset) {
    return asset.size() == words_asset_size &&
           matches_profile_digest(asset, pal_drawing_profile().menu_asset_66, static_cast<std::uint32_t>(words_asset_size));
}

std::uint8_t nibble(std::span<const std::uint8_t> bytes, std::size_t pixel) {
    const std::uint8_t byte = bytes[pixel / 2];
    return pixel % 2 == 0 ? byte >> 4 : byte & 0x0F;
}

template <std::size_t N>
void take(std::array<std::uint8_t, N>& out, std::span<const std::uint8_t> from, std::size_t at) {
    // N comes from the destination array. The range is not tested here, so the source's size has
    // to be proved beforehand.
    std::copy_n(from.begin() + static_cast<std::ptrdiff_t>(at), N, out.begin());
}

}  // namespace

Cache& cache() {
    static Cache the_cache;
    return the_cache;
}

std::mutex& cache_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::vector<std::uint8_t> unpack(std::span<const std::uint8_t> image, std::uint32_t number) {
    return unpack_pal_asset(image, number);
}

int glyph_number(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return 26 + (c - 'a');
    if (c == '?') return 52;
    if (c == '1') return 53;
    if (c == '2') return 54;
    if (c == '/') return 55;
    return -1;
}

// A space counts as 6 units, and one character without a glyph makes the whole result -1.
float width(std::string_view text, float scale) {
    float total = 0;
    for (const char c : text) {
        if (c == ' ') {
            total += 6 * scale;
            continue;
        }
        const int glyph = glyph_number(c);
        if (glyph < 0) return -1;
        total += static_cast<float>(cache().glyph_widths[static_cast<std::size_t>(glyph)]) * scale;
    }
    return total;
}

}  // namespace options_skin

using namespace options_skin;

std::optional<PalOptionsRowBitmap> pal_options_row_bitmap(std::span<const std::uint8_t> asset, std::string_view label) {
    std::vector<Piece> pieces;
    if (!label_pieces(label, pieces) || !words_asset_proved(asset)) return std::nullopt;
    PalOptionsRowBitmap bitmap;
    bitmap.pixels.assign(1024, 0);
    int pen = 0;
    for (const Piece& piece : pieces) {
        // Refuses a label that would pass 128 pixels. Resolution, 18 + 7 + 103, fills them
        // exactly.
        if (128 - pen < piece.width) return std::nullopt;
        if (piece.stride != 0 && piece.width != 0) {
            for (int r = 0; r < 16; ++r) {
                for (int i = 0; i < piece.width; ++i) {
                    std::uint8_t value = 0;
                    if (piece.patch && r >= 8) {
                        if (i <= 5) {
                            // 1584 is 16 * 96 + 48, so together with the 0x700 offset this reads
                            // the left six columns of the letter P, which become the lower half of
                            // the F. Columns 6 to 11 stay empty.
                            const std::size_t o = static_cast<std::size_t>(96 * r + i + 1584);
                            value = nibble(asset.subspan(0x700), o);
                        }
                    } else {
                        // For the letter k, row 1 and column 0 give pixel 112 + 47 = 159, the low
                        // half of byte 79.
                        const std::size_t l = static_cast<std::size_t>((r + piece.y) * piece.stride + piece.x + i);
                        const std::size_t at = static_cast<std::size_t>(piece.offset) + l / 2;
                        if (at > 0x2BFF) return std::nullopt;
                        value = l % 2 == 0 ? asset[at] >> 4 : asset[at] & 0x0F;
                    }
                    const int column = pen + i;
                    std::uint8_t& out = bitmap.pixels[static_cast<std::size_t>(r * 64 + column / 2)];
                    // Two pixels share a byte, and a piece can start in the middle of one, as the
                    // last piece of Resolution does at column 25. The OR keeps the half already
                    // there and relies on the zero fill above.
                    out |= column % 2 == 0 ? static_cast<std::uint8_t>(value << 4) : value;
                }
            }
        }
        pen += piece.width;
    }
    bitmap.advance = static_cast<std::uint16_t>(pen);
    return bitmap;
}

bool configure_pal_options_skin(std::span<const std::uint8_t> image) {
    // std::mutex is not recursive, so nothing called below may lock cache_mutex again.
    const std::lock_guard lock(cache_mutex());
    const PalDrawingProfile& profile = pal_drawing_profile();
    // Comes before the configured test, so a wrong image is refused even after a successful
    // set-up. The size test also keeps the fixed palette offsets below inside the image.
    if (image.size() != image_size || profile.image_sha256.size() != 64 || base::sha256_hex(image) != profile.image_sha256)
        return false;
    if (cache().configured) return true;

    const std::vector<std::uint8_t> font_asset = unpack(image, 21);
    if (font_asset.size() != font_asset_size ||
        !matches_profile_digest(font_asset, profile.menu_asset_21, static_cast<std::uint32_t>(font_asset_size)))
        return false;
    const std::vector<std::uint8_t> words = unpack(image, 66);
    if (!words_asset_proved(words)) return false;

    Cache built;
    const auto pc_settings = pal_options_row_bitmap(words, "PC Settings");
    if (!pc_settings) return false;
    built.pc_settings = pc_settings->pixels;
    built.font.assign(font_asset.begin() + font_offset, font_asset.begin() + font_offset + font_size);
    built.font_digest = base::sha256_hex(built.font);
    built.font_sha256 = base::sha256(built.font);
    built.bar.assign(words.begin() + 0x1900, words.begin() + 0x1D00);
    built.overlay.assign(words.begin() + 0x1D00, words.begin() + 0x2000);
    constexpr std::string_view labels[] = {"Graphics", "Controls",  "Save options",    "Cancel",    "Aspect",
                                           "Resolution", "Framerate limit", "Filtering", "Screen", "Back",
                                           "Controller type", "Vibration", "Player"};
    // One label that cannot be built makes the whole set-up fail.
    for (const std::string_view label : labels) {
        auto bitmap = pal_options_row_bitmap(words, label);
        if (!bitmap) return false;
        built.row_bitmaps.emplace_back(std::string(label), std::move(*bitmap));
    }
    take(built.label_palette, image, 0x35E3E0);
    take(built.selected_label_palette, image, 0x353890);
    take(built.bar_palette, image, 0x35C820);
    take(built.marker, font_asset, marker_offset);
    take(built.marker_palette, image, 0x3539F0);
    take(built.selected_marker_palette, image, 0x353A10);
    // Each of the 56 glyphs has a 16 by 16 cell, eight to a row: 'a' is number 26, at x = 32 and y
    // = 48.
    for (std::size_t g = 0; g < 56; ++g) {
        int last = -1;
        for (int row = 0; row < 16; ++row)
            for (int column = 0; column < 16; ++column) {
                const std::size_t y = (g / 8) * 16 + static_cast<std::size_t>(row);
                const std::size_t x = (g % 8) * 16 + static_cast<std::size_t>(column);
                if (nibble(built.font, y * 128 + x) >= 8) last = std::max(last, column);
            }
        // Only pixels of 8 or more count. An empty cell leaves last at -1 and gets 5, a glyph
        // reaching column 9 gets 10, and one reaching column 15 is held to 15.
        built.glyph_widths[g] = static_cast<std::uint32_t>(std::clamp(last + 1, 5, 15));
    }
    // Set before the move, so that the flag and the data appear in the cache together.
    built.configured = true;
    cache() = std::move(built);
    return true;
}

}  // namespace kesvara
