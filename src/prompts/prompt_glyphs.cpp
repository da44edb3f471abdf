// Rendering the artwork into a guest texture's palette, the short labels of
// bindings and the readers of guest memory every prompt operation uses.
#include <algorithm>
#include <cstdlib>

#include "guest/guest_memory.hpp"
#include "prompt_detail.hpp"

namespace kesvara::prompt_detail {
namespace {

// Draws the artwork for a control as a 16x16 CI4 tile in a guest texture's own palette, and
// supplies short text for the same controls. The palette is decoded first, each artwork colour is
// matched to one of its entries, and the pixels are packed two to a byte. The fitted form shrinks
// that tile into the opaque area of a reference tile, which cell_glyph cuts out of a wider
// texture. Labels come from fixed tables, and start_phrase draws on both the labels and the
// artwork list. No state is kept between calls.
struct Rgb {
    int r, g, b;
};

struct DecodedPalette {
    std::array<Rgb, 16> colors{};
    std::array<bool, 16> opaque{};
    std::optional<std::uint8_t> transparent;
};

DecodedPalette decode(Palette palette) {
    DecodedPalette out;
    for (std::size_t i = 0; i < 16; ++i) {
        const unsigned hi = palette[2 * i];
        const unsigned lo = palette[2 * i + 1];
        const unsigned r5 = hi >> 3;
        // Green straddles the two bytes: three bits from the first, two from the second. The entry
        // 0x07C1 gives red 0, green 28 | 3 = 31, blue 0 and a set alpha bit.
        const unsigned g5 = ((hi << 2) & 31u) | (lo >> 6);
        const unsigned b5 = (lo >> 1) & 31u;
        out.colors[i] = Rgb{int(r5 * 255 / 31), int(g5 * 255 / 31), int(b5 * 255 / 31)};
        out.opaque[i] = (lo & 1u) != 0;
        // The first entry with a clear alpha bit is used for all transparent pixels; with none,
        // the field stays empty and drawing fails.
        if (!out.opaque[i] && !out.transparent) out.transparent = static_cast<std::uint8_t>(i);
    }
    return out;
}

const PromptArtworkGlyph* find_glyph(const PromptGlyphRequest& request) {
    for (const auto& row : artwork_glyphs)
        if (row.family == request.family && row.name == request.name) return &row;
    return nullptr;
}

// Palette index of every pixel of a CI4 tile.
std::array<std::uint8_t, 256> unpack(std::span<const std::uint8_t, 128> tile) {
    std::array<std::uint8_t, 256> out{};
    for (std::size_t k = 0; k < 128; ++k) {
        out[2 * k] = tile[k] >> 4;
        out[2 * k + 1] = tile[k] & 15;
    }
    return out;
}

// Bounds are inclusive. The inverted start means a tile without opaque pixels stays at x0 = 16, x1
// = 0 and counts as empty, while a single pixel does not.
struct Box {
    int x0 = 16, y0 = 16, x1 = 0, y1 = 0;
    bool empty() const { return x0 > x1 || y0 > y1; }
};

Box opaque_box(const std::array<std::uint8_t, 256>& pixels, const DecodedPalette& palette) {
    Box box;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            if (palette.opaque[pixels[y * 16 + x]]) {
                box.x0 = std::min(box.x0, x);
                box.y0 = std::min(box.y0, y);
                box.x1 = std::max(box.x1, x);
                box.y1 = std::max(box.y1, y);
            }
    return box;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }

struct LabelRow {
    std::string_view name;
    std::string_view label;
};

constexpr LabelRow label_rows[] = {
    {"Paddle 1", "P1"}, {"Paddle 2", "P2"}, {"Paddle 3", "P3"}, {"Paddle 4", "P4"},
    {"paddle1", "P1"},  {"paddle2", "P2"},  {"paddle3", "P3"},  {"paddle4", "P4"},
    {"PS", "PS"},       {"Xbox", "XB"},     {"Home", "HM"},     {"Capture", "CP"},
    {"Share", "SH"},    {"Touch pad", "TP"}, {"Microphone", "MC"}, {"Mic", "MC"},
    {"×", "X"},         {"Cross", "X"},     {"○", "O"},         {"Circle", "O"},
    {"□", "SQ"},        {"Square", "SQ"},   {"△", "TR"},        {"Triangle", "TR"},
    {"R←", "RL"},       {"R→", "RR"},       {"R↑", "RU"},       {"R↓", "RD"},
    {"D←", "DL"},       {"D→", "DR"},       {"D↑", "DU"},       {"D↓", "DD"},
    {"Menu", "MN"},     {"Options", "OP"},  {"Start", "ST"},    {"+", "PL"},
    {"-", "MI"},        {"Left trigger", "LT"}, {"Right trigger", "RT"}, {"Touchpad", "TP"},
    {"Return", "EN"},   {"Enter", "EN"},    {"Escape", "ES"},   {"View", "VW"},
    {"Left stick", "LS"}, {"Right stick", "RS"}, {"Unbound", "NA"}, {"Space", "SP"},
    {"Tab", "TB"},      {"Backspace", "BS"}, {"Down", "DN"},    {"Left", "LF"},
};
// Pins the row count, so adding or dropping a label means changing this number too.
static_assert(std::size(label_rows) == 52);

constexpr std::string_view own_two_letter[] = {"LT", "RT", "LB", "RB", "LS", "RS", "L1", "L2",
                                               "L3", "R1", "R2", "R3", "ZL", "ZR", "PS", "Up"};

}  // namespace

std::optional<Tile> glyph_pixels(const PromptGlyphRequest& request, Palette palette) {
    const PromptArtworkGlyph* row = find_glyph(request);
    if (row == nullptr) return std::nullopt;
    const DecodedPalette decoded = decode(palette);
    if (!decoded.transparent) return std::nullopt;

    // Palette index for each artwork colour; artwork_colors must not grow past these 13 slots.
    std::array<std::uint8_t, 13> map{};
    for (std::size_t c = 0; c < artwork_colors.size(); ++c) {
        const std::uint32_t color = artwork_colors[c];
        if ((color & 0xFFu) == 0) {
            map[c] = *decoded.transparent;
            continue;
        }
        const int r = int(color >> 24), g = int((color >> 16) & 0xFFu), b = int((color >> 8) & 0xFFu);
        // The weights add up to 256, so this is brightness times 256; palette entries are weighed
        // the same way and no division is needed.
        const long luma = 77L * r + 150L * g + 29L * b;
        std::optional<std::uint8_t> best;
        long best_luma = 0, best_distance = 0;
        for (std::uint8_t i = 0; i < 16; ++i) {
            if (!decoded.opaque[i]) continue;
            const Rgb& p = decoded.colors[i];
            const long luma_difference = std::labs(luma - (77L * p.r + 150L * p.g + 29L * p.b));
            const long distance = 77L * (r - p.r) * (r - p.r) + 150L * (g - p.g) * (g - p.g) + 29L * (b - p.b) * (b - p.b);
            // Brightness decides and colour distance only breaks ties; after that the lower index
            // wins. For pure red (19635), a grey of 74 (18944) beats a dark red of 197 (15169).
            if (!best || luma_difference < best_luma || (luma_difference == best_luma && distance < best_distance)) {
                best = i;
                best_luma = luma_difference;
                best_distance = distance;
            }
        }
        if (!best) return std::nullopt;
        map[c] = *best;
    }

    const PromptArtworkTile& tile = artwork_tiles[row->tile];
    Tile out{};
    // The artwork holds one colour index per pixel; the left pixel of each pair goes into the high
    // four bits.
    for (std::size_t k = 0; k < 128; ++k)
        out[k] = static_cast<std::uint8_t>(map[tile[2 * k]] << 4 | map[tile[2 * k + 1]]);
    return out;
}

std::optional<Tile> glyph_pixels(const PromptGlyphRequest& request, Palette palette,
                                 std::span<const std::uint8_t, 128> reference) {
    const std::optional<Tile> rendered = glyph_pixels(request, palette);
    if (!rendered) return std::nullopt;
    const DecodedPalette decoded = decode(palette);
    const auto reference_pixels = unpack(reference);
    const auto glyph = unpack(*rendered);
    const Box ref = opaque_box(reference_pixels, decoded);
    const Box box = opaque_box(glyph, decoded);
    if (ref.empty() || box.empty()) return std::nullopt;

    const int rw = ref.x1 - ref.x0 + 1, rh = ref.y1 - ref.y0 + 1;
    const int gw = box.x1 - box.x0 + 1, gh = box.y1 - box.y0 + 1;
    int w, h, ox, oy;
    // A glyph that already fits keeps its size and is never enlarged. When the spare room is odd,
    // the extra pixel falls to the right or bottom.
    if (gw <= rw && gh <= rh) {
        w = gw;
        h = gh;
        ox = ref.x0 + (rw - gw) / 2;
        oy = ref.y0 + (rh - gh) / 2;
    } else if (gw * rh < gh * rw) {
        // Height is the limit here. A 14x16 glyph in a 12x12 box compares 168 < 192, so it becomes
        // 12 high and 14 * 12 / 16 = 10 wide, starting one pixel in.
        h = rh;
        w = std::max(1, gw * rh / gh);
        ox = ref.x0 + (rw - w) / 2;
        oy = ref.y0;
    } else {
        w = rw;
        // At least one row is kept, so a very flat glyph does not vanish.
        h = std::max(1, gh * rw / gw);
        ox = ref.x0;
        oy = ref.y0 + (rh - h) / 2;
    }

    std::array<std::uint8_t, 256> pixels;
    // The earlier render succeeded with this palette, so a transparent entry exists. Filling with
    // it also clears whatever the reference showed outside the new glyph.
    pixels.fill(*decoded.transparent);
    for (int k = 0; k < h; ++k)
        for (int i = 0; i < w; ++i) {
            // Samples at pixel centres. From 14 columns to 10, column 0 reads 0 and column 9 reads
            // 19 * 14 / 20 = 13, the last one; at equal size each pixel maps to itself.
            const int sx = box.x0 + (2 * i + 1) * gw / (2 * w);
            const int sy = box.y0 + (2 * k + 1) * gh / (2 * h);
            pixels[(oy + k) * 16 + ox + i] = glyph[sy * 16 + sx];
        }
    Tile out{};
    for (std::size_t k = 0; k < 128; ++k) out[k] = static_cast<std::uint8_t>(pixels[2 * k] << 4 | pixels[2 * k + 1]);
    return out;
}

std::optional<Tile> cell_glyph(const PromptGlyphRequest& request, Palette palette,
                               std::span<const std::uint8_t> texture, std::uint32_t stride, std::uint32_t cell) {
    // A cell is 8 bytes wide, so cell 2 needs a stride of at least 24. The 64-bit sums keep a
    // large cell number from wrapping past the test.
    if (std::uint64_t{stride} < 8ull * cell + 8 || texture.size() < 16ull * stride) return std::nullopt;
    Tile reference{};
    for (std::size_t r = 0; r < 16; ++r)
        std::copy_n(texture.begin() + 8 * std::size_t{cell} + r * stride, 8, reference.begin() + 8 * r);
    return glyph_pixels(request, palette, reference);
}

std::optional<std::string_view> short_label(const PromptGlyphRequest& request) {
    const std::string_view name = request.name;
    if (request.family < 1 || request.family > 4) return std::nullopt;
    if (request.family == 4 && name == "Left Shift") return std::string_view("LS");
    // Returns a view of the request's own characters, valid only as long as they are. Symbols such
    // as "×" take several bytes, so they go on to the table.
    if (name.size() == 1 && (is_digit(name[0]) || is_upper(name[0]))) return name;
    for (const LabelRow& row : label_rows)
        if (row.name == name) return row.label;
    if (name.size() == 2) {
        for (std::string_view own : own_two_letter)
            if (own == name) return name;
        // Covers F1 to F9; F10 and up have three characters and get no label.
        if (request.family == 4 && name[0] == 'F' && name[1] >= '1' && name[1] <= '9') return name;
    }
    return std::nullopt;
}

std::vector<std::uint8_t> read_bytes(const std::uint8_t* memory, std::uint32_t at, std::uint32_t size) {
    std::vector<std::uint8_t> out(size);
    for (std::uint32_t i = 0; i < size; ++i) out[i] = runtime::read_u8(memory, runtime::guest_base + at + i);
    return out;
}

}  // namespace kesvara::prompt_detail

namespace kesvara::prompt_detail {
namespace {

struct Rename {
    std::string_view name;
    std::string_view word;
};

// Turns symbols that phrase_character() would refuse into words, and shortens some longer names.
constexpr Rename phrase_renames[] = {
    {"+", "Plus"},         {"-", "Minus"},        {"×", "Cross"},     {"○", "Circle"},
    {"□", "Square"},       {"△", "Triangle"},     {"Return", "Enter"}, {"Microphone", "Mic"},
    {"Left stick", "LS"},  {"Right stick", "RS"}, {"Unbound", "Unbound"}, {"Escape", "Esc"},
};

bool phrase_character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ';
}

}  // namespace

std::optional<std::string> start_phrase(const PromptGlyphRequest& request) {
    if (request.family < 1 || request.family > 4) return std::nullopt;
    const auto label = short_label(request);
    const bool drawn = std::any_of(artwork_glyphs.begin(), artwork_glyphs.end(), [&](const PromptArtworkGlyph& row) {
        return row.family == request.family && row.name == request.name;
    });
    // Either artwork or a short label is enough to show that the control is known.
    if (!drawn && !label) return std::nullopt;
    std::string_view word = request.name;
    for (const Rename& rename : phrase_renames)
        if (rename.name == request.name) {
            word = rename.word;
            break;
        }
    // Nine characters plus " Random" make 16 at most. "Backspace" just fits, while "Right trigger"
    // becomes "RT Random".
    if (word.size() > 9) {
        if (!label) return std::nullopt;
        word = *label;
    }
    // Names with arrows, such as "R←", are short enough to skip the label and have no rename, so
    // they end here without a phrase.
    if (word.empty() || !std::all_of(word.begin(), word.end(), phrase_character)) return std::nullopt;
    return std::string(word) + " Random";
}

}  // namespace kesvara::prompt_detail
