// Adapting a prompt sprite: proving its texture by digest, redrawing its
// button cells with the player's glyphs, or labels to draw in its place.
#include <cstring>
#include <algorithm>
#include <array>

#include "base/sha256.hpp"
#include "guest/guest_memory.hpp"
#include "prompt_detail.hpp"

namespace kesvara::prompt_detail {
namespace {

// Goes through write_u8 for each byte because host memory keeps guest words byte-swapped, as the
// word comparison in prove shows; a plain memcpy would put the bytes in the wrong order.
void write_texels(std::uint8_t* memory, std::uint32_t at, std::span<const std::uint8_t> bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i)
        runtime::write_u8(memory, runtime::guest_base + at + static_cast<std::uint32_t>(i), bytes[i]);
}

// The offset of the table a table cell points to, with room for index + 1 entries.
std::optional<std::uint32_t> table_at(const std::uint8_t* memory, std::uint32_t cell, std::uint32_t index) {
    // One entry more than the index is asked for, so that entry lies wholly inside the range.
    return offset(word(memory, cell), 12 * (index + 1), 4);
}

// One 12-byte bitmap entry.
struct Bitmap {
    std::uint8_t flags, width, height;
    std::int16_t x, y;
    // Texture column in units of 32 per pixel, so the next 16-pixel cell starts 0x200 further on.
    std::uint16_t column;
    bool zero_tail;
};

// Reads the entry in guest byte order. Byte 3 is not kept, so only a digest over the list would
// notice a change there.
Bitmap bitmap(const std::uint8_t* memory, std::uint32_t at) {
    return {byte_at(memory, at),
            byte_at(memory, at + 1),
            byte_at(memory, at + 2),
            static_cast<std::int16_t>(be16(memory, at + 4)),
            static_cast<std::int16_t>(be16(memory, at + 6)),
            be16(memory, at + 8),
            byte_at(memory, at + 10) == 0 && byte_at(memory, at + 11) == 0};
}

bool plain_bitmap(const Bitmap& b, std::uint8_t width) {
    // Bit 0x10 is ignored, so flags 0x80 and 0x90 both pass and any other value fails.
    return (b.flags & ~0x10) == 0x80 && b.width == width && b.height == 16 && b.zero_tail;
}

// A text at (x, y) when it fits the 320x240 screen above its last 12 rows.
bool place(PromptSpriteResult& result, int x, int y, std::string text) {
    // Takes six units per character: five characters are 30 wide and fit up to x 290. On false
    // nothing is added, but texts placed earlier stay in the result, so callers must give up the
    // whole result.
    if (x < 0 || y < 0 || x + 6 * static_cast<int>(text.size()) > 320 || y > 228) return false;
    PromptSpriteText& t = result.texts[result.text_count++];
    t.x = static_cast<std::int16_t>(x);
    t.y = static_cast<std::int16_t>(y);
    t.text = std::move(text);
    t.size = 12;
    t.style = 0;
    return true;
}

std::optional<std::string> label(const PromptGlyphRequest& request) {
    const auto text = short_label(request);
    if (!text) return std::nullopt;
    return std::string(*text);
}

// The screen the labels are drawn on is the low-resolution one and the font
// image is the game's: then the origin of the sprite the labels follow.
std::optional<std::pair<std::int32_t, std::int32_t>> label_origin(const std::uint8_t* memory, std::uint32_t sprite,
                                                                  const PromptTextFallbackLayout& font) {
    const auto screen = offset(word(memory, font.image_cell), 24, 4);
    // Labels are positioned in 320x240 coordinates, and place checks against those same bounds.
    if (!screen || byte_at(memory, *screen + 18) != 0 || be16(memory, *screen + 20) != 320 ||
        be16(memory, *screen + 22) != 240)
        return std::nullopt;
    if (!digest_matches(memory, font.image, font.image_size, font.image_hash)) return std::nullopt;
    return sprite_origin(memory, sprite, font);
}

// The direction strip, a start image and the two buttons answered with labels.
std::optional<PromptSpriteResult> text_fallback(const std::uint8_t* memory, std::uint64_t sprite_address,
                                                std::uint32_t texture, const PromptTextureLayout& layout,
                                                const std::array<PromptGlyphRequest, 2>& start,
                                                const std::array<PromptGlyphRequest, 4>* field,
                                                const PromptGlyphRequest* extra, std::uint16_t column) {
    if (!layout.font) return std::nullopt;
    const auto sprite = offset(sprite_address, 56, 4);
    if (!sprite) return std::nullopt;
    const auto origin = label_origin(memory, *sprite, *layout.font);
    if (!origin) return std::nullopt;
    const std::int32_t ox = origin->first, oy = origin->second;

    PromptSpriteResult result;
    result.status = 2;
    // The number tells what is being replaced: 0 and 1 the two buttons, 2 the direction strip, 3
    // the start image. Every failure below returns empty, which throws away the local result
    // together with any texts already placed in it.
    if (texture == 2) {
        const auto list = offset(word(memory, *sprite + 48), 48, 2);
        if (!list || field == nullptr || !layout.direction ||
            !digest_matches(memory, *list, 48, layout.direction->list_hash))
            return std::nullopt;
        result.kind = 3;
        constexpr std::uint8_t flags[4] = {0x10, 0x00, 0x00, 0x80};
        for (std::uint32_t i = 0; i < 4; ++i) {
            const Bitmap b = bitmap(memory, *list + 12 * i);
            // Each entry must be one plain 16x16 cell, in strip order: entry 3 has to start at
            // column 0x600. Only then does entry i stand for request i.
            if (b.width != 16 || b.height != 16 || !b.zero_tail || b.flags != flags[i] || b.column != i * 0x200)
                return std::nullopt;
            auto text = label((*field)[i]);
            // The label sits two rows below the top of the cell it replaces, moved by the sprite's
            // origin.
            if (!text || !place(result, b.x + ox, b.y + oy + 2, std::move(*text))) return std::nullopt;
        }
        return result;
    }

    const auto list = offset(word(memory, *sprite + 48), 12, 2);
    if (!list) return std::nullopt;
    const Bitmap b = bitmap(memory, *list);
    std::optional<std::string> text;
    int y = b.y + oy + 2;
    if (texture == 3) {
        if (extra == nullptr || !layout.start_image) return std::nullopt;
        const auto& hashes = layout.start_image->list_hashes;
        const auto bytes = read_bytes(memory, *list, 12);
        // Several bitmap lists are accepted for the start image, and matching one digest is
        // enough.
        if (std::none_of(hashes.begin(), hashes.end(), [&](const std::string& h) { return digest_matches(bytes, h); }))
            return std::nullopt;
        result.kind = 4;
        if (!plain_bitmap(b, 96)) return std::nullopt;
        text = start_phrase(*extra);
        // The phrase sits one row above the image's top, unlike the button labels, which sit two
        // rows below theirs.
        y = b.y + oy - 1;
    } else {
        result.kind = static_cast<std::uint8_t>(texture + 1);
        if (!plain_bitmap(b, 16)) return std::nullopt;
        // The texture number doubles as the request index here, so only 0 and 1 may reach this
        // line.
        text = label(start[texture]);
    }
    // The column must be the one the caller expects: prepare_pair passes 0 or 0x200 for its half,
    // the single textures pass 0.
    if (b.column != column || !text || !place(result, b.x + ox, y, std::move(*text))) return std::nullopt;
    return result;
}

// The starting answer for a sprite that has been recognised. Status becomes 1 when the texels in
// guest memory show the requested glyphs and 2 when labels are to be drawn instead; left at 3,
// neither was possible.
PromptSpriteResult refused(std::uint8_t kind) {
    PromptSpriteResult result;
    result.status = 3;
    result.kind = kind;
    return result;
}

}  // namespace

// Compares against 64 lower-case hex digits, the high half of each byte first: a byte of 0xA7 must
// read "a7", and "A7" does not match. A digest of any other length matches nothing.
bool digest_matches(std::span<const std::uint8_t> bytes, std::string_view hex) {
    if (hex.size() != 64) return false;
    static constexpr char digits[] = "0123456789abcdef";
    const auto digest = base::sha256(bytes);
    for (std::size_t i = 0; i < digest.size(); ++i)
        if (hex[2 * i] != digits[digest[i] >> 4] || hex[2 * i + 1] != digits[digest[i] & 15]) return false;
    return true;
}

bool digest_matches(const std::uint8_t* memory, std::uint32_t at, std::uint32_t size, std::string_view hex) {
    // Callers have bounded the range; the bytes are hashed in guest order.
    std::array<std::uint8_t, 1024> piece;
    base::Sha256 hasher;
    for (std::uint32_t done = 0; done < size;) {
        // Hashes at most 1024 bytes at a time: 2048 bytes take two pieces, 640 take one short
        // piece.
        const std::uint32_t n = std::min<std::uint32_t>(piece.size(), size - done);
        for (std::uint32_t i = 0; i < n; ++i) piece[i] = byte_at(memory, at + done + i);
        hasher.update(std::span<const std::uint8_t>(piece.data(), n));
        done += n;
    }
    const auto digest = hasher.finish();
    // The length must be checked before the loop below indexes the string up to position 63.
    if (hex.size() != 64) return false;
    static constexpr char digits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < digest.size(); ++i)
        if (hex[2 * i] != digits[digest[i] >> 4] || hex[2 * i + 1] != digits[digest[i] & 15]) return false;
    return true;
}

// Decides whose texels are in guest memory. The answer is ours when they equal what finish last
// wrote there, game when they match the known digest, and refused otherwise. A refusal leaves the
// cache as it was; a game answer starts it afresh with a copy of the original bytes.
TextureGuard::Proof TextureGuard::prove(std::uint8_t* memory, Cache& cache, const PromptAssetHashes& hashes,
                                        std::uint32_t entry, std::uint32_t texels, std::uint32_t palette,
                                        std::uint32_t size) {
    if (!digest_matches(memory, palette, 32, hashes.palette)) return Proof::refused;
    // Our own bytes must be tried before the digest, since redrawn texels would not match the
    // game's. The size test also fails while written is empty, that is, after a proof whose finish
    // was never reached.
    if (cache.active && cache.entry == entry && cache.texels == texels && cache.palette == palette &&
        cache.written.size() == size) {
        std::uint32_t i = 0;
        if (texels % 4 == 0)  // whole guest words against the written bytes in the guest's order
            for (; i + 4 <= size; i += 4) {
                std::uint32_t held, ours;
                std::memcpy(&held, memory + texels + i, 4);
                std::memcpy(&ours, cache.written.data() + i, 4);
                // Host memory holds each guest word byte-swapped, so the written bytes are swapped
                // before comparing four at a time. A mismatch only leaves the loop; the byte loop
                // then stops at the differing byte.
                if (held != __builtin_bswap32(ours)) break;
            }
        while (i < size && byte_at(memory, texels + i) == cache.written[i]) ++i;
        if (i == size) return Proof::ours;
    }
    std::vector<std::uint8_t> bytes = read_bytes(memory, texels, size);
    if (!digest_matches(bytes, hashes.texels)) return Proof::refused;
    cache.entry = entry;
    cache.texels = texels;
    cache.palette = palette;
    // These bytes are kept for two uses: as the reference the glyphs are drawn over, and to put
    // the picture back when a later request cannot be drawn.
    cache.game_bytes = std::move(bytes);
    cache.written.clear();
    cache.drawn = false;
    cache.active = true;
    return Proof::game;
}

// Ends what prove began and must get its proof, which may not be refused. With a buffer, the new
// texels are written and remembered, so the next prove can recognise them. Without one, the game's
// picture is left in memory and the cache is closed.
bool TextureGuard::finish(std::uint8_t* memory, Cache& cache, Proof proof, std::uint32_t texels,
                          const std::optional<std::vector<std::uint8_t>>& buffer) {
    if (buffer) {
        cache.written = *buffer;
        write_texels(memory, texels, *buffer);
        return true;
    }
    // Only needed when memory holds our drawing; after a game proof the original bytes are still
    // in place.
    if (proof == Proof::ours) write_texels(memory, texels, cache.game_bytes);
    cache.active = false;
    cache.drawn = false;
    return false;
}

// Tries the specialised handlers in turn, then the plain textures of the layout: two buttons, the
// direction strip and the start image. A default result means the sprite is none of these. Null
// field, extra or three pointers turn off the prompts that need them.
PromptSpriteResult TextureGuard::prepare_impl(std::uint8_t* memory, std::uint64_t sprite_address,
                                              const std::array<PromptGlyphRequest, 2>& start,
                                              const std::array<PromptGlyphRequest, 4>* field,
                                              const PromptGlyphRequest* extra,
                                              const std::array<PromptGlyphRequest, 3>* three) {
    if (memory == nullptr) return {};
    // Must come before any handler uses a cache, because a changed memory base makes the cached
    // offsets and bytes meaningless.
    use_base(memory);
    // Each handler answers empty for a sprite that is not its own. Any value, a refusal included,
    // ends the search, so a refused sprite is never retried as a plain texture.
    if (auto handicap = handicap_overlay(memory, sprite_address, extra, three)) return *handicap;
    if (auto replay = replay_overlay(memory, sprite_address, start, field, extra, three)) return *replay;
    if (auto pause = prepare_field_pause(memory, sprite_address, three)) return *pause;
    if (auto field_start = prepare_field_start(memory, sprite_address, extra)) return *field_start;
    if (auto regions = prepare_regions(memory, sprite_address, three)) return *regions;
    if (auto packed = prepare_packed(memory, sprite_address, start, field, three)) return *packed;
    if (auto pair = prepare_pair(memory, sprite_address, start)) return *pair;

    const PromptTextureLayout& l = layout;
    const auto sprite = offset(sprite_address, 56, 4);
    if (!sprite) return {};
    // The table range is checked once for the highest index in use, so entry_of needs no check of
    // its own.
    std::uint32_t largest = std::max(l.button_indices[0], l.button_indices[1]);
    if (l.direction) largest = std::max(largest, l.direction->index);
    if (l.start_image) largest = std::max(largest, l.start_image->index);
    const auto table = table_at(memory, l.sprite_table, largest);
    const auto entry = offset(word(memory, *sprite + 20), 12, 4);
    if (!table || !entry) return {};

    const auto entry_of = [&](std::uint32_t index) { return *table + 12 * index; };
    std::optional<std::uint32_t> button;
    // Button 1 is compared first, so it wins if both indices name the same entry.
    if (*entry == entry_of(l.button_indices[1])) button = 1;
    else if (*entry == entry_of(l.button_indices[0])) button = 0;
    const bool start_image = extra != nullptr && l.start_image && *entry == entry_of(l.start_image->index);
    enum class Texture { button, strip, start_image } texture;
    // The start image wins over the strip when both name the same entry, and the strip in turn
    // wins over a button.
    if (l.direction && field != nullptr && *entry == entry_of(l.direction->index))
        texture = start_image ? Texture::start_image : Texture::strip;
    else if (start_image)
        texture = Texture::start_image;
    else if (button)
        texture = Texture::button;
    else
        return {};

    const std::uint32_t dimensions = word(memory, *entry), format = word(memory, *entry + 4);
    // The high half is the width and the low half the height: 0x00500010 is 80x16. At two pixels
    // per byte that makes the 640 bytes used below, and 128 for a button or 768 for the start
    // image.
    const bool words_ok = texture == Texture::button
                              ? dimensions == 0x00100010 && format == l.button_formats[*button]
                          : texture == Texture::strip ? dimensions == 0x00500010 && format == l.direction->format
                                                      : dimensions == 0x00600010 && format == l.start_image->format;
    if (!words_ok) {
        warn();
        return refused(0);
    }

    // The start image is never redrawn, only replaced by a label, so it needs no cache and no
    // palette. Its texels must still match the digest before a label may cover it.
    if (texture == Texture::start_image) {
        const auto texels = offset(word(memory, *entry + 8), 768, 1);
        if (!texels) {
            warn();
            return refused(0);
        }
        if (digest_matches(memory, *texels, 768, l.start_image->hashes.texels))
            if (auto text = text_fallback(memory, sprite_address, 3, l, start, field, extra, 0)) return *text;
        warn();
        return refused(4);
    }

    const bool strip = texture == Texture::strip;
    const std::uint32_t size = strip ? 640 : 128;
    const auto texels = offset(word(memory, *entry + 8), size, 1);
    const auto palette = offset(word(memory, *sprite + 52), 32, 2);
    if (!texels || !palette) {
        warn();
        return refused(0);
    }
    PromptSpriteResult result = refused(strip ? 3 : static_cast<std::uint8_t>(*button + 1));
    // The strip has the third cache; the first two belong to the buttons.
    Cache& cache = buttons[strip ? 2 : *button];
    const PromptAssetHashes& hashes = strip ? l.direction->hashes : l.button_hashes[*button];
    const Proof proof = prove(memory, cache, hashes, *entry, *texels, *palette, size);
    if (proof == Proof::refused) {
        warn();
        return result;
    }

    // Lists of team directions are drawn over the strip as icons; the strip itself stays.
    if (strip && l.font)
        if (auto icons = team_direction_icons(memory, *sprite, *field)) return *icons;

    // A copy is taken because these bytes are both decoded for drawing and stored to recognise a
    // repeated request.
    std::array<std::uint8_t, 32> palette_bytes;
    for (std::uint32_t i = 0; i < 32; ++i) palette_bytes[i] = byte_at(memory, *palette + i);
    const Palette pal(palette_bytes.data(), 32);
    // Guest memory holds the button drawn for this request and palette: the
    // same bytes would be drawn again.
    if (!strip && proof == Proof::ours && cache.drawn && cache.drawn_palette == palette_bytes &&
        cache.drawn_family == start[*button].family && cache.drawn_port == start[*button].port &&
        cache.drawn_name == start[*button].name) {
        result.status = 1;
        return result;
    }
    // Stays empty when a glyph cannot be drawn, which tells finish to put the game's picture back.
    std::optional<std::vector<std::uint8_t>> buffer;
    if (!strip) {
        if (auto tile = cell_glyph(start[*button], pal, cache.game_bytes, 8, 0))
            buffer.emplace(tile->begin(), tile->end());
    } else {
        // Starts from the game's bytes because four cells fill only 32 of the 40 bytes in a row;
        // the last 8 keep the original picture.
        std::vector<std::uint8_t> drawn = cache.game_bytes;
        bool all = true;
        for (std::uint32_t j = 0; j < 4 && all; ++j) {
            const auto tile = cell_glyph((*field)[j], pal, cache.game_bytes, 40, j);
            if (!tile) {
                all = false;
                break;
            }
            // Copies each 8-byte tile row into its place: row 1 of cell 2 goes to byte 40 + 16 =
            // 56.
            for (std::uint32_t r = 0; r < 16; ++r)
                std::copy_n(tile->begin() + 8 * r, 8, drawn.begin() + 40 * r + 8 * j);
        }
        // Handed over only when all four directions were drawn, so a strip never shows new and old
        // buttons together.
        if (all) buffer = std::move(drawn);
    }
    if (finish(memory, cache, proof, *texels, buffer)) {
        // Recorded for the early return above. The strip is not recorded, so it is drawn again on
        // each call.
        if (!strip) {
            cache.drawn = true;
            cache.drawn_family = start[*button].family;
            cache.drawn_name.assign(start[*button].name);
            cache.drawn_port = start[*button].port;
            cache.drawn_palette = palette_bytes;
        }
        result.status = 1;
        return result;
    }
    // By now finish has left the game's texels in memory, so the labels are answered over an
    // unmodified texture.
    if (auto text = text_fallback(memory, sprite_address, strip ? 2 : *button, l, start, field, extra, 0))
        return *text;
    warn();
    return result;
}

// A cheap test that reads a few words and hashes nothing. True means only that prepare_impl might
// claim the sprite; false says it has nothing to do. Any prompt that prepare_impl learns to
// recognise therefore needs a matching test here.
bool TextureGuard::may_be_prompt(const std::uint8_t* memory, std::uint64_t sprite_address) const {
    if (memory == nullptr) return false;
    // A new base first forgets the caches: prepare_impl must see it.
    if (memory != rdram.load(std::memory_order_relaxed)) return true;
    const auto sprite = offset(sprite_address, 56, 4);
    if (!sprite) return false;
    const PromptTextureLayout& l = layout;
    // The handicap strip is told by its bitmap list, the replay rows by their place.
    if (l.sprite_table == 0x76B30 && word(memory, *sprite + 48) == 0x802AAFC0u) return true;
    for (const ReplayConsumer& row : replay_consumers)
        if (*sprite == row.sprite) return true;

    // Every other prompt draws one entry of a texture table the layout names.
    const auto entry = offset(word(memory, *sprite + 20), 12, 4);
    if (!entry) return false;
    // Compares plain offsets: the mask drops the top three address bits, so a table cell of
    // 0x80076B30 counts as 0x00076B30. The table's range is not checked here, since prepare_impl
    // does that before using it.
    const auto names = [&](std::uint32_t table_cell, std::uint32_t index) {
        return *entry == (word(memory, table_cell) & 0x1FFFFFFFu) + 12 * index;
    };
    if (names(l.sprite_table, l.button_indices[0]) || names(l.sprite_table, l.button_indices[1])) return true;
    if (l.direction && names(l.sprite_table, l.direction->index)) return true;
    if (l.start_image && names(l.sprite_table, l.start_image->index)) return true;
    if (l.pair && names(l.pair->table, l.pair->index)) return true;
    for (const auto* hints : {&l.packed, &l.cells})
        for (const auto& h : *hints)
            if (h && names(h->table, h->index)) return true;
    // The set-play screens share the pause screen's table entry.
    if (l.field_pause && names(l.field_pause->table, l.field_pause->index)) return true;
    if (l.field_start && names(l.field_start->table, l.field_start->index)) return true;
    // The region texture has two neighbouring entries, and a sprite may draw either.
    if (const auto& r = l.regions; r && (names(r->table, r->index) || names(r->table, r->index + 1))) return true;
    return false;
}

// Handles only prompts that need no more than the two start requests. An answer with labels also
// gives false, as only redrawn texels count here.
bool TextureGuard::prepare(std::uint8_t* memory, std::uint64_t sprite, const std::array<PromptGlyphRequest, 2>& start) {
    return prepare_impl(memory, sprite, start, nullptr, nullptr, nullptr).status == 1;
}

PromptSpriteResult TextureGuard::prepare_sprite(std::uint8_t* memory, std::uint64_t sprite,
                                                const std::array<PromptGlyphRequest, 2>& start,
                                                const std::array<PromptGlyphRequest, 4>& field,
                                                const std::optional<PromptGlyphRequest>& extra,
                                                const std::optional<std::array<PromptGlyphRequest, 3>>& three) {
    // The pointers refer to the caller's own arguments and are valid only for this call.
    return prepare_impl(memory, sprite, start, &field, extra ? &*extra : nullptr, three ? &*three : nullptr);
}

// Handles one texture that holds both buttons side by side, 32x16 pixels in 256 bytes. Both halves
// are redrawn whichever one the sprite shows, because sprites of either half share the same
// texels. The bitmap's column matters only for the reported kind and for the label used when
// drawing fails.
std::optional<PromptSpriteResult> TextureGuard::prepare_pair(std::uint8_t* memory, std::uint64_t sprite_address,
                                                             const std::array<PromptGlyphRequest, 2>& start) {
    if (!layout.pair) return std::nullopt;
    const PromptPairLayout& p = *layout.pair;
    const auto sprite = offset(sprite_address, 56, 4);
    if (!sprite) return std::nullopt;
    const auto table = table_at(memory, p.table, p.index);
    const auto entry = offset(word(memory, *sprite + 20), 12, 4);
    if (!table || !entry || *entry != *table + 12 * p.index) return std::nullopt;

    PromptSpriteResult result = refused(0);
    const auto texels = offset(word(memory, *entry + 8), 256, 1);
    const auto palette = offset(word(memory, *sprite + 52), 32, 2);
    const auto list = offset(word(memory, *sprite + 48), 12, 2);
    if (word(memory, *entry) != 0x00200010 || word(memory, *entry + 4) != p.format || !texels || !palette || !list) {
        warn();
        return result;
    }
    const Bitmap b = bitmap(memory, *list);
    // Column 0 shows the left button and 0x200 the right; any other start would cut across cells.
    if (!plain_bitmap(b, 16) || (b.column != 0 && b.column != 0x200)) {
        warn();
        return result;
    }
    const std::uint32_t cell = b.column / 0x200;
    result.kind = static_cast<std::uint8_t>(cell + 1);
    const Proof proof = prove(memory, pair_cache, p.hashes, *entry, *texels, *palette, 256);
    if (proof == Proof::refused) {
        warn();
        return result;
    }
    const auto palette_bytes = read_bytes(memory, *palette, 32);
    const Palette pal(palette_bytes.data(), 32);
    const auto left = cell_glyph(start[0], pal, pair_cache.game_bytes, 16, 0);
    const auto right = cell_glyph(start[1], pal, pair_cache.game_bytes, 16, 1);
    std::optional<std::vector<std::uint8_t>> buffer;
    // One missing glyph drops both halves, and finish then restores the game's texture.
    if (left && right) {
        buffer.emplace(256);
        for (std::size_t r = 0; r < 16; ++r) {
            // A row is 16 bytes, the left tile in the first 8 and the right in the last 8: row 2
            // of the right tile starts at byte 40.
            std::copy_n(left->begin() + 8 * r, 8, buffer->begin() + 16 * r);
            std::copy_n(right->begin() + 8 * r, 8, buffer->begin() + 16 * r + 8);
        }
    }
    if (finish(memory, pair_cache, proof, *texels, buffer)) {
        result.status = 1;
        return result;
    }
    // The cell number picks the start request, and the column is passed on so that the check in
    // text_fallback accepts the right half too.
    if (auto text = text_fallback(memory, sprite_address, cell, layout, start, nullptr, nullptr,
                                  static_cast<std::uint16_t>(b.column)))
        return *text;
    warn();
    return result;
}

// Handles two hint strips and two single cells, which share one layout type. The first strip is
// never redrawn and always goes to labels; the others are redrawn and use labels only when a glyph
// is missing.
std::optional<PromptSpriteResult> TextureGuard::prepare_packed(std::uint8_t* memory, std::uint64_t sprite_address,
                                                               const std::array<PromptGlyphRequest, 2>& start,
                                                               const std::array<PromptGlyphRequest, 4>* field,
                                                               const std::array<PromptGlyphRequest, 3>* three) {
    const auto sprite = offset(sprite_address, 56, 4);
    if (!sprite) return std::nullopt;
    const std::uint32_t sprite_entry = word(memory, *sprite + 20);
    const auto is_entry = [&](const std::optional<PromptPackedHintLayout>& h) {
        if (!h) return false;
        const auto table = table_at(memory, h->table, h->index);
        // Compares the sprite's full address word, not an offset, so a pointer with other segment
        // bits does not match.
        return table && sprite_entry == kseg0(*table + 12 * h->index);
    };
    // 0, 1 the hint strips A and B; 2, 3 the single cells.
    int which;
    // The first match wins. A strip whose requests were not given is passed over here, so its
    // sprite stays unclaimed rather than refused.
    if (three != nullptr && is_entry(layout.packed[0])) which = 0;
    else if (field != nullptr && is_entry(layout.packed[1])) which = 1;
    else if (is_entry(layout.cells[0])) which = 2;
    else if (is_entry(layout.cells[1])) which = 3;
    else return std::nullopt;

    const PromptPackedHintLayout& h = which < 2 ? *layout.packed[which] : *layout.cells[which - 2];
    // These three arrays are indexed by which: the kind to report, the texel bytes and the bitmap
    // list bytes. The second strip has 512 texel bytes and a 48-byte list of four entries.
    constexpr std::uint8_t kinds[4] = {5, 3, 1, 2};
    constexpr std::uint32_t sizes[4] = {1024, 512, 128, 128};
    constexpr std::uint32_t list_sizes[4] = {24, 48, 12, 12};
    PromptSpriteResult result = refused(kinds[which]);
    const std::uint32_t size = sizes[which], list_size = list_sizes[which];

    // is_entry has already matched this word to an entry inside the table, so dropping the segment
    // bits gives a usable offset.
    const std::uint32_t entry = sprite_entry & 0x1FFFFFFFu;
    const auto texels = offset(word(memory, entry + 8), size, 1);
    const auto palette = offset(word(memory, *sprite + 52), 32, 2);
    const auto list = offset(word(memory, *sprite + 48), list_size, 2);
    if (word(memory, entry) != h.dimensions || word(memory, entry + 4) != h.format || !texels || !palette || !list ||
        !digest_matches(memory, *list, list_size, h.list_hash) ||
        !digest_matches(memory, *palette, 32, h.hashes.palette))
        return result;

    bool label_instead = which == 0;
    if (which == 0) {
        // The digest alone is enough here, with no cache, because these texels are never
        // overwritten.
        if (!digest_matches(memory, *texels, size, h.hashes.texels)) return result;
    } else {
        Cache& cache = which == 1 ? packed_cache : cell_caches[which - 2];
        const Proof proof = prove(memory, cache, h.hashes, entry, *texels, *palette, size);
        if (proof == Proof::refused) return result;
        const auto palette_bytes = read_bytes(memory, *palette, 32);
        const Palette pal(palette_bytes.data(), 32);
        std::optional<std::vector<std::uint8_t>> buffer(cache.game_bytes);
        const std::uint32_t cells = which == 1 ? 4 : 1, stride = which == 1 ? 32 : 8;
        // Gives the request for each cell from left to right: the first cell takes field[1], the
        // second field[0], and the last two keep their order.
        constexpr std::uint32_t strip_requests[4] = {1, 0, 2, 3};
        for (std::uint32_t c = 0; c < cells; ++c) {
            const PromptGlyphRequest& request = which == 1 ? (*field)[strip_requests[c]] : start[which - 2];
            Tile reference{};
            // Cuts the cell out of the saved game bytes, not guest memory, which may already hold
            // our drawing. Row 1 of cell 2 comes from byte 32 + 16 = 48.
            for (std::uint32_t r = 0; r < 16; ++r)
                std::copy_n(cache.game_bytes.begin() + stride * r + 8 * c, 8, reference.begin() + 8 * r);
            const auto tile = glyph_pixels(request, pal, reference);
            if (!tile) {
                // One glyph that cannot be drawn gives up the whole strip, so finish restores the
                // original and labels are tried.
                buffer.reset();
                break;
            }
            for (std::uint32_t r = 0; r < 16; ++r)
                std::copy_n(tile->begin() + 8 * r, 8, buffer->begin() + stride * r + 8 * c);
        }
        if (finish(memory, cache, proof, *texels, buffer)) {
            result.status = 1;
            return result;
        }
        label_instead = true;
    }
    if (!label_instead || !layout.font) return result;

    const auto origin = label_origin(memory, *sprite, *layout.font);
    if (!origin) return result;
    const std::int32_t ox = origin->first, oy = origin->second;
    // Labels gather in a copy, so a failure midway returns the plain refusal without the texts
    // placed so far.
    PromptSpriteResult labels = result;
    labels.status = 2;
    // Places a text at the bitmap entry with the given index, two rows below its top or, with
    // add_height, two rows below its bottom. For y 200, height 16 and origin 0 the latter gives
    // row 218. A missing text or one that does not fit gives false.
    const auto add = [&](std::uint32_t index, std::optional<std::string> text, bool add_height) {
        const Bitmap b = bitmap(memory, *list + 12 * index);
        return text && place(labels, b.x + ox, b.y + oy + 2 + (add_height ? b.height : 0), std::move(*text));
    };
    bool placed = true;
    if (which == 1) {
        // Goes by the order of the bitmap list, not of the cells in the texture: entries 2 and 3
        // take field[3] and field[2], the reverse of strip_requests.
        constexpr std::uint32_t text_requests[4] = {1, 0, 3, 2};
        for (std::uint32_t i = 0; i < 4 && placed; ++i) placed = add(i, label((*field)[text_requests[i]]), false);
    } else if (which == 0) {
        std::optional<std::string> joined = std::string();
        // Joins the three labels with single spaces into one text; a missing label empties the
        // optional, and add then fails.
        for (std::size_t i = 0; i < 3 && joined; ++i) {
            const auto text = label((*three)[i]);
            if (!text) joined.reset();
            else *joined += (i == 0 ? "" : " ") + *text;
        }
        // The list has two entries, but the joined text is hung below the first alone.
        placed = add(0, std::move(joined), true);
    } else {
        placed = add(0, label(start[which - 2]), false);
    }
    return placed ? labels : result;
}

}  // namespace kesvara::prompt_detail
