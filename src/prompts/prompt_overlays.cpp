// The overlays of recognised screens: texts and glyph icons drawn in place of
// prompt sprites whose art cannot be redrawn cell by cell. Nothing here writes
// guest memory.
#include <algorithm>

#include "guest/guest_memory.hpp"
#include "prompt_detail.hpp"

namespace kesvara::prompt_detail {
namespace {

// Builds the answer for a sprite that belongs to an overlay but must not get one: status 3 with no
// texts or icons. The overlay functions start from this value and raise status to 2 only once all
// their checks have passed, so an early return refuses. An empty optional means something else,
// that the sprite is not theirs and the next handler may look at it.
PromptSpriteResult refused(std::uint8_t kind) {
    PromptSpriteResult result;
    result.status = 3;
    result.kind = kind;
    return result;
}

std::optional<std::string> label(const PromptGlyphRequest& request) {
    const auto text = short_label(request);
    if (!text) return std::nullopt;
    return std::string(*text);
}

// Counts six units of width per character whatever size the text is drawn at, so every centring
// sum below rests on that one advance.
int width_of(const std::string& text) { return 6 * static_cast<int>(text.size()); }

// Takes the next free slot of result.texts without checking for room, so a caller must not add
// more texts than the array holds. Coordinates are narrowed to 16 bits.
void add_text(PromptSpriteResult& result, int x, int y, std::string text, std::uint8_t size = 8,
              std::uint8_t style = 0) {
    PromptSpriteText& t = result.texts[result.text_count++];
    t.x = static_cast<std::int16_t>(x);
    t.y = static_cast<std::int16_t>(y);
    t.text = std::move(text);
    t.size = size;
    t.style = style;
}

// Centred between left and right, the division truncated toward zero.
void add_centred(PromptSpriteResult& result, int left, int right, int y, const std::string& text) {
    add_text(result, left + ((right - left) - width_of(text)) / 2, y, text);
}

// Glyph rows are keyed by family and name only; the port plays no part in finding artwork.
bool has_glyph(const PromptGlyphRequest& request) {
    return std::any_of(artwork_glyphs.begin(), artwork_glyphs.end(), [&](const PromptArtworkGlyph& row) {
        return row.family == request.family && row.name == request.name;
    });
}

// First and last rows of the request's artwork tile holding a drawn pixel.
std::pair<int, int> tile_rows(const PromptGlyphRequest& request) {
    for (const PromptArtworkGlyph& row : artwork_glyphs)
        if (row.family == request.family && row.name == request.name) {
            const PromptArtworkTile& tile = artwork_tiles[row.tile];
            // Starting from 16 and -1 lets the first drawn pixel set both bounds. A blank tile
            // keeps that pair, which is also the answer when no row matches, so callers check
            // has_glyph first.
            int top = 16, bottom = -1;
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x)
                    if (tile[y * 16 + x] != 0) top = std::min(top, y), bottom = std::max(bottom, y);
            return {top, bottom};
        }
    return {16, -1};
}

// The one size serves as both width and height. Like add_text, it takes the next slot without
// checking for room.
void add_icon(PromptSpriteResult& result, int x, int y, const PromptGlyphRequest& request, std::uint8_t size) {
    PromptSpriteIcon& icon = result.icons[result.icon_count++];
    icon.x = static_cast<std::int16_t>(x);
    icon.y = static_cast<std::int16_t>(y);
    icon.family = request.family;
    icon.name = std::string(request.name);
    icon.port = request.port;
    icon.width = size;
    icon.height = size;
}

// The word of a start phrase for overlays that show the word alone.
std::optional<std::string> phrase_word(const PromptGlyphRequest& request) {
    auto phrase = start_phrase(request);
    if (!phrase) return std::nullopt;
    // Cuts the last seven characters, so a phrase of 12 leaves a word of 5. start_phrase must
    // therefore give at least seven characters; with fewer the subtraction would wrap.
    phrase->resize(phrase->size() - 7);
    // For this name the cut phrase is dropped and a fixed word returned, but start_phrase must
    // still have given a value to get here.
    if (request.name == "Return") return std::string("Return");
    return phrase;
}

// Overlay coordinates are fixed numbers for a 320x240 screen, so any other size, or a screen
// record that offset rejects, must stop them.
bool screen_is_low_resolution(const std::uint8_t* memory, const PromptTextFallbackLayout& font) {
    const auto screen = offset(word(memory, font.image_cell), 24, 4);
    return screen && byte_at(memory, *screen + 18) == 0 && be16(memory, *screen + 20) == 320 &&
           be16(memory, *screen + 22) == 240;
}

// The overlays that ask this place their drawings at absolute positions and never add the sprite's
// origin. A sprite whose origin is not zero would leave the drawing behind.
bool at_origin(const std::uint8_t* memory, std::uint32_t sprite, const PromptTextFallbackLayout& font) {
    const auto origin = sprite_origin(memory, sprite, font);
    return origin && origin->first == 0 && origin->second == 0;
}

// One text of a pause screen and the span it is centred in. The letters 'a' and 'b' cannot collide
// with the small indices 0 to 2 that pick a fixed text.
struct Centred {
    int left, right, y;
    char text;  // 'a', 'b', or the index of a fixed text
};

}  // namespace

std::optional<PromptSpriteResult> TextureGuard::handicap_overlay(const std::uint8_t* memory,
                                                                 std::uint64_t sprite_address,
                                                                 const PromptGlyphRequest* extra,
                                                                 const std::array<PromptGlyphRequest, 3>* three) const {
    const auto sprite = offset(sprite_address, 56, 4);
    // The fixed list address is meaningful only together with this sprite table, so both must
    // match before the sprite is claimed.
    if (!sprite || layout.sprite_table != 0x76B30 || word(memory, *sprite + 48) != 0x802AAFC0u) return std::nullopt;
    // From here on the sprite is claimed, and every return holds a value, which ends the search in
    // prepare_impl even when the answer is a refusal.
    PromptSpriteResult result = refused(5);
    if (extra == nullptr || extra->port > 3 || three == nullptr || !handicap_ready(memory, sprite_address))
        return result;
    std::array<std::string, 3> labels;
    for (std::size_t i = 0; i < 3; ++i) {
        const auto text = label((*three)[i]);
        // All three requests must come from the same port as extra, so the strip never mixes the
        // labels of different players.
        if ((*three)[i].port != extra->port || !text) return result;
        labels[i] = *text;
    }
    const std::string first = labels[0] + " " + labels[1];
    const std::string& second = labels[2];
    // A span of 32 holds five characters (30 wide) but not six (36). The joining space counts, so
    // the first two labels have four characters between them.
    if (width_of(first) > 32 || width_of(second) > 32) return result;
    // Centres in the 32 units from x 20: a four-character text is 24 wide and lands at 20 + 8 / 2
    // = 24.
    add_text(result, 20 + (32 - width_of(first)) / 2, 217, first, 12);
    add_text(result, 275 + (32 - width_of(second)) / 2, 217, second, 12);
    result.status = 2;
    return result;
}

std::optional<PromptSpriteResult> TextureGuard::replay_overlay(const std::uint8_t* memory, std::uint64_t sprite_address,
                                                               const std::array<PromptGlyphRequest, 2>& start,
                                                               const std::array<PromptGlyphRequest, 4>* field,
                                                               const PromptGlyphRequest* extra,
                                                               const std::array<PromptGlyphRequest, 3>* three) const {
    const auto sprite = offset(sprite_address, 56, 4);
    if (!sprite || !layout.field_pause || layout.field_pause->list != 0x25EA00) return std::nullopt;
    // The table's size stands for no match. A sprite must agree in both its own address and its
    // bitmap list, so a reused address with another list is left to the other handlers.
    std::size_t row = replay_consumers.size();
    for (std::size_t i = 0; i < replay_consumers.size(); ++i)
        if (*sprite == replay_consumers[i].sprite && word(memory, *sprite + 48) == kseg0(replay_consumers[i].list))
            row = i;
    if (row == replay_consumers.size()) return std::nullopt;

    PromptSpriteResult result = refused(0);
    if (extra == nullptr || extra->port > 3 || !replay_ready(memory, row)) return result;
    const std::uint32_t p = extra->port;
    const std::uint32_t sprite_at = replay_consumers[row].sprite;
    // The sprite address chooses which texts are drawn; rows of replay_consumers other than the
    // two named here take the last branch.
    if (sprite_at == 0x13E0D8) {
        const auto word_text = phrase_word(*extra);
        // Eight characters fill the 48-unit span exactly. "Return" is 36 wide and starts at 240 +
        // 12 / 2 = 246.
        if (!word_text || word_text->size() > 8) return result;
        add_text(result, 240 + (48 - width_of(*word_text)) / 2, 15, *word_text);
        result.status = 2;
    } else if (sprite_at == 0x13E204) {
        if (three == nullptr) return result;
        // Only the second and third requests are shown here; the first is neither drawn nor
        // checked. The third goes on the upper row.
        const auto one = label((*three)[1]), two = label((*three)[2]);
        if ((*three)[1].port != p || (*three)[2].port != p || !one || !two) return result;
        add_text(result, 44, 13, *two);
        add_text(result, 44, 33, *one);
        result.status = 2;
    } else {
        if (field == nullptr) return result;
        const auto a = label(start[0]), b = label(start[1]);
        if (start[0].port != p || start[1].port != p || !a || !b) return result;
        add_text(result, 71, 16, *a);
        add_text(result, 71, 24, *b);
        add_text(result, 44, 23, "Move");
        constexpr int xs[4] = {116, 140, 128, 128};
        constexpr int ys[4] = {22, 22, 13, 31};
        for (std::size_t k = 0; k < 4; ++k) {
            const auto text = label((*field)[k]);
            // Texts have already been added when this refuses, so status, not text_count, tells
            // whether the overlay is complete.
            if ((*field)[k].port != p || !text) return result;
            add_text(result, xs[k], ys[k], *text);
        }
        result.status = 2;
    }
    return result;
}

// Claims a sprite only when resolve_field_pause knows it and its texture pointer equals the table
// entry found there. The bitmap list then chooses the arrangement of texts, and a list that
// matches no arrangement ends as a refusal of kind 7.
std::optional<PromptSpriteResult> TextureGuard::prepare_field_pause(std::uint8_t* memory,
                                                                    std::uint64_t sprite_address,
                                                                    const std::array<PromptGlyphRequest, 3>* three) {
    if (memory == nullptr || !layout.field_pause || three == nullptr) return std::nullopt;
    const auto sprite = offset(sprite_address, 56, 4);
    if (!sprite) return std::nullopt;
    const auto resolved = resolve_field_pause(memory, sprite_address);
    if (!resolved) return std::nullopt;
    // The range covers index + 1 entries of 12 bytes, so the entry compared next lies wholly
    // inside it.
    const auto table = offset(word(memory, resolved->table), 12 * (resolved->index + 1), 4);
    if (!table || word(memory, *sprite + 20) != kseg0(*table + 12 * resolved->index)) return std::nullopt;

    PromptSpriteResult result = refused(7);
    // The port comes from the sprite itself here, not from a request, and both shown requests must
    // agree with it.
    const auto port = sprite_port(memory, sprite_address, std::nullopt);
    if (!port || (*three)[1].port != *port || (*three)[2].port != *port) return result;
    const auto a = label((*three)[1]), b = label((*three)[2]);
    if (!a || !b || a->size() > 2 || b->size() > 2) return result;

    if (resolved->list == 0x25EA00) {
        // Centres in 40 units from x 109: one character starts at 126, two at 123.
        add_text(result, 109 + (40 - width_of(*a)) / 2, 191, *a);
        add_text(result, 109 + (40 - width_of(*b)) / 2, 199, *b);
        add_text(result, 74, 207, "1 2 Pass Button");
        add_text(result, 86, 215, "T Pass Button");
        result.status = 2;
        return result;
    }
    // The order matters, since the numbers 0, 1 and 2 in the table below index this array.
    static const char* const fixed_texts[] = {"1 2 Pass", "T Pass", "Dash"};
    struct Screen {
        std::uint32_t list;
        std::vector<Centred> texts;
    };
    // Each row gives left, right, y and the text to show. For {27, 62, 191, 'a'} a two-character
    // label is 12 wide and starts at 27 + (35 - 12) / 2 = 38.
    static const Screen screens[] = {
        {0x25EEA4, {{27, 62, 191, 'a'}, {27, 62, 199, 'b'}, {28, 89, 206, 0}, {27, 86, 215, 1}, {130, 186, 199, 2},
                    {207, 242, 191, 'a'}}},
        {0x25F384, {{27, 62, 191, 'b'}, {28, 90, 199, 0}, {27, 86, 207, 1}, {207, 242, 191, 'a'}, {150, 206, 207, 2}}},
        {0x25F84C, {{45, 80, 191, 'a'}, {45, 80, 199, 'b'}, {38, 100, 206, 0}, {37, 96, 215, 1}, {182, 238, 199, 2}}},
        {0x25FBAC, {{117, 152, 191, 'a'}, {109, 168, 207, 1}}},
        {0x260230, {{101, 137, 194, 'b'}, {94, 157, 203, 0}, {97, 157, 212, 1}}},
    };
    for (const Screen& screen : screens)
        if (screen.list == resolved->list) {
            for (const Centred& c : screen.texts)
                add_centred(result, c.left, c.right, c.y,
                            c.text == 'a' ? *a : c.text == 'b' ? *b : std::string(fixed_texts[int(c.text)]));
            result.status = 2;
        }
    return result;
}

// Unlike the pause overlay this one needs only the extra request. The list and the texture entry
// must both be the layout's before the sprite is claimed; font_image_ready then decides between
// drawing and refusing.
std::optional<PromptSpriteResult> TextureGuard::prepare_field_start(std::uint8_t* memory,
                                                                    std::uint64_t sprite_address,
                                                                    const PromptGlyphRequest* extra) {
    if (!layout.field_start || extra == nullptr) return std::nullopt;
    const PromptFontImageLayout& f = *layout.field_start;
    const auto sprite = offset(sprite_address, 56, 4);
    if (!sprite || word(memory, *sprite + 48) != kseg0(f.list)) return std::nullopt;
    const auto table = offset(word(memory, f.table), 12 * (f.index + 1), 4);
    if (!table || word(memory, *sprite + 20) != kseg0(*table + 12 * f.index)) return std::nullopt;

    PromptSpriteResult result = refused(6);
    if (extra->port > 3 || !font_image_ready(memory, sprite_address, f)) return result;
    auto text = phrase_word(*extra);
    if (!text) return result;
    // A word over eight characters would overflow the 48-unit span, so the short label is tried in
    // its place. A request with no start phrase at all has been refused before this.
    if (text->size() > 8) {
        text = label(*extra);
        if (!text || text->empty() || text->size() > 8) return result;
    }
    add_text(result, 116 + (48 - width_of(*text)) / 2, 17, *text, 12);
    result.status = 2;
    return result;
}

// Replaces the two buttons of a region texture, each drawn once or twice depending on the bitmap
// list. Everything the picture depends on is checked by digest first, because the positions below
// are fixed numbers that fit only that exact picture.
std::optional<PromptSpriteResult> TextureGuard::prepare_regions(std::uint8_t* memory, std::uint64_t sprite_address,
                                                                const std::array<PromptGlyphRequest, 3>* three) {
    if (!layout.regions || three == nullptr) return std::nullopt;
    const PromptRegionLayout& r = *layout.regions;
    const auto sprite = offset(sprite_address, 56, 4);
    if (!sprite) return std::nullopt;
    const std::uint32_t list_word = word(memory, *sprite + 48);
    std::uint32_t variant;
    // A zero second_list means the layout has no second variant and must not be matched as an
    // address.
    if (r.second_list != 0 && list_word == kseg0(r.second_list)) variant = 1;
    else if (list_word == kseg0(r.list)) variant = 0;
    else return std::nullopt;
    // The 24 extra bytes cover two neighbouring entries, index and index + 1, because both are
    // verified below whichever variant is drawn.
    const auto table = offset(word(memory, r.table), 12 * r.index + 24, 4);
    if (!table || word(memory, *sprite + 20) != kseg0(*table + 12 * (r.index + variant))) return std::nullopt;

    PromptSpriteResult result = refused(5);
    const PromptGlyphRequest& first = (*three)[0];
    const PromptGlyphRequest& second = (*three)[2];
    if (byte_at(memory, r.flag) != r.flag_value || first.port != 0 || second.port != 0) return result;
    if (variant == 0 ? !digest_matches(memory, r.list, 60, r.list_hash)
                     : !digest_matches(memory, r.second_list, 24, r.second_list_hash))
        return result;
    if (!digest_matches(memory, r.block, 48, r.block_hash)) return result;
    const auto palette = offset(word(memory, *sprite + 52), 32, 2);
    if (!palette || !digest_matches(memory, *palette, 32, r.palette_hash)) return result;
    for (std::uint32_t i = 0; i < 2; ++i) {
        const std::uint32_t entry = *table + 12 * (r.index + i);
        if (word(memory, entry) != 0x00800020u || word(memory, entry + 4) != 0x01000000u) return result;
        const auto texels = offset(word(memory, entry + 8), 2048, 1);
        if (!texels || !digest_matches(memory, *texels, 2048, r.texel_hashes[i])) return result;
    }
    if (!layout.font) return result;
    const PromptTextFallbackLayout& font = *layout.font;
    if (!screen_is_low_resolution(memory, font) ||
        !font_proven(memory) || !at_origin(memory, *sprite, font))
        return result;
    const auto a = label(first), b = label(second);
    // The labels are required even when icons will be drawn, so a missing label or one over two
    // characters refuses the icon form too.
    if (!a || !b || a->size() > 2 || b->size() > 2) return result;

    constexpr int xs_a[4] = {44, 128, 179, 263};
    constexpr int xs_b[2] = {101, 184};
    const int slots = variant == 0 ? 4 : 2;
    // Icons are used only when both requests have artwork; otherwise both fall back to text, so
    // the two styles never mix in one picture.
    const bool icons = has_glyph(first) && has_glyph(second);
    for (int i = 0; i < slots; ++i) {
        // Slots alternate between the two requests, the first one at even slots.
        const PromptGlyphRequest& request = i % 2 == 0 ? first : second;
        const int x = variant == 0 ? xs_a[i] : xs_b[i];
        if (icons) {
            const auto [top, bottom] = tile_rows(request);
            // Centres the drawn rows, not the tile, on y 58.5 or 65.5. A tile drawn from row 0 to
            // 15 gets y (117 - 15) / 2 = 51, and one drawn from 4 to 11 gets the same.
            add_icon(result, x, ((variant == 0 ? 117 : 131) - top - bottom) / 2, request, 16);
        } else {
            const std::string& text = i % 2 == 0 ? *a : *b;
            // Centres in the 16-unit cell: one character is moved 5 to the right, two are moved 2.
            add_text(result, x + (16 - width_of(text)) / 2, variant == 0 ? 53 : 60, text, 12, r.style);
        }
    }
    result.status = 2;
    return result;
}

// Draws icons for a sprite whose bitmap list is one of the layout's team lists. An empty answer
// lets prepare_impl go on and redraw the strip itself. The caller must have checked layout.font,
// which is used here without a test.
std::optional<PromptSpriteResult> TextureGuard::team_direction_icons(const std::uint8_t* memory, std::uint32_t sprite,
                                                                     const std::array<PromptGlyphRequest, 4>& field) const {
    const auto list = offset(word(memory, sprite + 48), 12, 2);
    const PromptTeamDirectionLayout* chosen = nullptr;
    for (const auto& team : layout.team_directions)
        if (team && list && *list == team->list) {
            chosen = &*team;
            break;
        }
    if (chosen == nullptr) return std::nullopt;

    PromptSpriteResult result = refused(3);
    const PromptTextFallbackLayout& font = *layout.font;
    if (!screen_is_low_resolution(memory, font) || !at_origin(memory, sprite, font) || byte_at(memory, 0x12DE55) != 1 ||
        !font_proven(memory) ||
        !digest_matches(memory, chosen->list, 12 * chosen->count, chosen->list_hash) || !layout.regions ||
        !digest_matches(memory, layout.regions->block, 48, layout.regions->block_hash))
        return result;
    const std::uint32_t count = chosen->count;
    // Icons gather in a copy, so a refusal midway returns the untouched result with none of them.
    PromptSpriteResult icons = result;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t entry = chosen->list + 12 * i;
        // This is the high byte of the entry's 16-bit column. A cell is 0x200 wide there, so two
        // values share one request: 4 and 5 both give field[2]. Values over 7 would run past the
        // four requests.
        const std::uint32_t c = byte_at(memory, entry + 8);
        if (c > 7) return result;
        const PromptGlyphRequest& request = field[c / 2];
        if (!has_glyph(request) || request.port != 0) return result;
        // Two-entry lists, and entries 3 to 6 of longer ones, get large icons at fixed places; the
        // rest keep the position stored in their entry.
        if (count == 2 || (i >= 3 && i <= 6)) {
            const int base = count == 2 ? 82 : (i < 5 ? 44 : 229);
            // Direction 0 goes left of the base and the others right of it: base 82 gives x 63 or
            // 126, base 44 gives 25 or 88.
            const int x = c / 2 != 0 ? base + 44 : base - 19;
            const auto [top, bottom] = tile_rows(request);
            add_icon(icons, x, ((count != 2 ? 403 : 407) - top - bottom) / 2, request, 16);
        } else {
            // The stored coordinates are signed 16-bit numbers, so the cast keeps a negative
            // position negative.
            add_icon(icons, static_cast<std::int16_t>(be16(memory, entry + 4)),
                     static_cast<std::int16_t>(be16(memory, entry + 6)), request, 12);
        }
    }
    icons.status = 2;
    return icons;
}

}  // namespace kesvara::prompt_detail
