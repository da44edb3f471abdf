// Recognising the game's prompt sprites: the screens whose data prove by
// digest, and the controller port a recognised sprite belongs to.
#include <cstring>
#include <algorithm>

#include "base/sha256.hpp"
#include "guest/guest_memory.hpp"
#include "prompt_detail.hpp"

namespace kesvara::prompt_detail {
namespace {

// The supported image's screen record and the bytes beside it.
constexpr std::uint32_t screen_record = 0x13B418;
// Offset of a word that holds the table's address, not of the table itself, so it is read through
// word first.
constexpr std::uint32_t replay_table_cell = 0x76AE4;
// List constants are plain offsets; sprites store the KSEG0 form, so 0x25EA00 appears there as
// 0x8025EA00 and comparisons go through kseg0.
constexpr std::uint32_t pause_list = 0x25EA00;
constexpr std::uint32_t start_list = 0x25FC90;

// A sprite whose origin cannot be found counts as not at the origin.
bool at_origin(const std::uint8_t* memory, std::uint32_t sprite, const PromptTextFallbackLayout& font) {
    const auto origin = sprite_origin(memory, sprite, font);
    return origin && origin->first == 0 && origin->second == 0;
}

bool is_setplay_list(std::uint32_t list) {
    return std::any_of(setplay_consumers.begin(), setplay_consumers.end(),
                       [&](const SetplayConsumer& row) { return row.list == list; });
}

}  // namespace

// An absent digest or a length other than size fails before any byte is read, so a profile without
// a value recognises nothing. The range is not checked here; callers with an uncertain address
// pass it through offset first.
bool digest_matches(const std::uint8_t* memory, std::uint32_t at, std::uint32_t size, const ProfileDigest& expected) {
    if (!expected.present || expected.length != size) return false;
    std::array<std::uint8_t, 1024> piece;
    base::Sha256 hasher;
    // Hashes in pieces of at most 1024 bytes: a size of 2500 goes in as 1024, 1024 and 452.
    for (std::uint32_t done = 0; done < size;) {
        const std::uint32_t n = std::min<std::uint32_t>(piece.size(), size - done);
        for (std::uint32_t i = 0; i < n; ++i) piece[i] = byte_at(memory, at + done + i);
        hasher.update(std::span<const std::uint8_t>(piece.data(), n));
        done += n;
    }
    return expected.matches(hasher.finish());
}

// Picks the pause layout that fits the list the sprite carries now: the configured one, or a copy
// altered for a set-play list. This is a selection by address; font_image_ready still has to prove
// the data.
std::optional<PromptFontImageLayout> TextureGuard::resolve_field_pause(const std::uint8_t* memory,
                                                                       std::uint64_t sprite_address) const {
    if (!layout.field_pause) return std::nullopt;
    const auto sprite = offset(sprite_address, 56, 4);
    if (!sprite) return std::nullopt;
    const PromptFontImageLayout& pause = *layout.field_pause;
    const std::uint32_t w = word(memory, *sprite + 48);
    if (w == kseg0(pause.list)) return pause;
    // The set-play lists sit at fixed addresses, so they are considered only when the pause layout
    // has exactly the matching list, table and index.
    if (pause.list != pause_list || pause.table != replay_table_cell || pause.index != 0x8D) return std::nullopt;
    for (std::size_t i = 0; i < setplay_consumers.size(); ++i)
        if (w == kseg0(setplay_consumers[i].list)) {
            // Only the list fields of the copy change. Table, index, image digest and player stay
            // those of the pause layout, so the image is still checked against the pause image.
            PromptFontImageLayout resolved = pause;
            resolved.list = setplay_consumers[i].list;
            resolved.list_size = setplay_consumers[i].list_size;
            // The index pairs both arrays, so setplay_lists must keep the order of
            // setplay_consumers.
            resolved.list_hash = hex_digest(fixed.setplay_lists[i]);
            return resolved;
        }
    return std::nullopt;
}

// Hashes the font sheet once and afterwards compares memory with the copy kept in font_proof,
// hashing again when the bytes or the memory pointer differ. It dereferences layout.font, so
// callers must have checked it. Although const, it updates font_proof.
bool TextureGuard::font_proven(const std::uint8_t* memory) const {
    const PromptTextFallbackLayout& font = *layout.font;
    // The whole words around the image: equal words hold an equal image.
    const std::uint32_t first = font.image & ~3u, end = (font.image + font.image_size + 3) & ~3u;
    // The span is rounded out to whole words: an image at 0x1002 of 5 bytes is compared from
    // 0x1000 up to 0x1008. The size test comes before memcmp so that it never reads past the
    // stored copy.
    if (font_proof.memory == memory && font_proof.host.size() == end - first &&
        std::memcmp(memory + first, font_proof.host.data(), end - first) == 0)
        return true;
    // Dropped before hashing, so a failed digest leaves no old proof behind.
    font_proof.memory = nullptr;
    if (!digest_matches(memory, font.image, font.image_size, font.image_hash)) return false;
    font_proof.host.assign(memory + first, memory + end);
    // Set last, once the copy is complete, since a matching pointer is what makes the copy count.
    font_proof.memory = memory;
    return true;
}

// Proves that a sprite draws the given image: its entry, list, texels, screen state and font sheet
// must all match, and it must lie at the origin. Any doubt gives false.
bool TextureGuard::font_image_ready(const std::uint8_t* memory, std::uint64_t sprite_address,
                                    const PromptFontImageLayout& field) const {
    if (memory == nullptr || !layout.font) return false;
    const PromptTextFallbackLayout& font = *layout.font;
    const auto sprite = offset(sprite_address, 56, 4);
    if (!sprite) return false;
    const auto table = offset(word(memory, field.table), 12 * (field.index + 1), 4);
    if (!table) return false;
    const std::uint32_t entry = *table + 12 * field.index;
    // The sprite must point at this very table entry (+20) and this list (+48), both stored as
    // KSEG0 addresses.
    if (word(memory, *sprite + 20) != kseg0(entry) || word(memory, *sprite + 48) != kseg0(field.list)) return false;
    if (word(memory, entry) != field.dimensions || word(memory, entry + 4) != field.format) return false;
    const auto texels = offset(word(memory, entry + 8), field.image_size, 1);
    if (!texels) return false;
    if (!digest_matches(memory, *texels, field.image_size, field.image_hash)) return false;
    // A list outside memory (a set-play list of a layout placed elsewhere) proves nothing.
    if (!offset(kseg0(field.list), field.list_size, 1) ||
        !digest_matches(memory, field.list, field.list_size, field.list_hash))
        return false;
    // 24 bytes cover the fields read through this pointer, up to the halfword at +22.
    const auto screen = offset(word(memory, font.image_cell), 24, 4);
    if (!screen) return false;
    const std::uint8_t mode = byte_at(memory, *screen + 18);
    if (mode == 0) {
        if (be16(memory, *screen + 20) != 320 || be16(memory, *screen + 22) != 240) return false;
    } else {
        // Set-play lists count as pause here because resolve_field_pause puts them into a copy of
        // the pause layout.
        const bool pause = field.list == pause_list || is_setplay_list(field.list);
        const bool start = field.list == start_list;
        // Outside mode 0 only mode 1 passes, and only with these exact addresses, because the
        // checks below read fixed locations.
        if (*screen != screen_record || font.image_cell != 0x9E02C || mode != 1 || font.image != 0x352800 ||
            field.table != replay_table_cell || !(start || pause))
            return false;
        // Start and pause use different sprite records, and the byte at +5 differs with them: 11
        // for start, 9 for pause.
        if (*sprite != (start ? 0x13CF08u : 0x13D8E0u) || byte_at(memory, *sprite + 4) != 1 ||
            byte_at(memory, *sprite + 5) != (start ? 11 : 9))
            return false;
        // These are fields of the screen record just confirmed: 0x13B42C is 0x13B418 + 20, the
        // same halfword that mode 0 compares with 320.
        if (be16(memory, 0x13B42C) != 640 || be16(memory, 0x13B42E) != 544 || word(memory, 0x13B430) != 0x80700000u ||
            byte_at(memory, 0x13B446) != 6 || byte_at(memory, 0x13B44C) != 4 ||
            byte_at(memory, 0x13B452) != (pause ? 1 : 0))
            return false;
        if (!digest_matches(memory, 0x7AA008, 692, fixed.high_sprite_edges) ||
            !digest_matches(memory, 0x49158, 764, fixed.high_screen_code))
            return false;
    }
    if (!font_proven(memory)) return false;
    return at_origin(memory, *sprite, font);
}

// All addresses here are fixed, so the layout's sprite table must be the known one before anything
// else is trusted.
bool TextureGuard::handicap_ready(const std::uint8_t* memory, std::uint64_t sprite_address) const {
    if (memory == nullptr) return false;
    const auto sprite = offset(sprite_address, 56, 4);
    if (!sprite || layout.sprite_table != 0x76B30 || word(memory, *sprite + 48) != 0x802AAFC0u || !layout.font)
        return false;
    const PromptTextFallbackLayout& font = *layout.font;
    // 168 bytes are 14 entries of 12; the entry used is number 13, at 156, with its format at 160
    // and texel address at 164.
    const auto table = offset(word(memory, 0x76B30), 168, 4);
    if (!table) return false;
    const auto texels = offset(word(memory, *table + 164), 512, 1);
    // 0x014000F0 reads two halfwords at once, 320 and 240. The test of texels belongs in this
    // condition, as the digest call below dereferences it.
    if (!at_origin(memory, *sprite, font) || byte_at(memory, *sprite + 4) != 1 || byte_at(memory, *sprite + 5) != 9 ||
        word(memory, font.image_cell) != 0x8013B418u || byte_at(memory, 0x13B42A) != 0 ||
        word(memory, 0x13B42C) != 0x014000F0u || byte_at(memory, 0x13B446) != 6 || byte_at(memory, 0x13B44C) != 7 ||
        word(memory, *sprite + 20) != kseg0(*table + 156) || word(memory, *table + 156) != 0x00400010u ||
        word(memory, *table + 160) != 0x01090000u || !texels)
        return false;
    return digest_matches(memory, *texels, 512, fixed.handicap_texels) &&
           digest_matches(memory, 0x2AAFC0, 24, fixed.handicap_list) &&
           font_proven(memory);
}

// Takes a row rather than a sprite address: the row names its sprite record, and sprite_port has
// already matched the sprite to it.
bool TextureGuard::replay_ready(const std::uint8_t* memory, std::size_t row) const {
    if (memory == nullptr || !layout.font || row >= replay_consumers.size()) return false;
    const PromptTextFallbackLayout& font = *layout.font;
    const ReplayConsumer& r = replay_consumers[row];
    if (font.image_cell != 0x9E02C || word(memory, 0x9E02C) != 0x8013B418u || byte_at(memory, 0x13B446) != 6 ||
        byte_at(memory, 0x13B44C) != 4 || byte_at(memory, r.sprite + 4) != 1 || byte_at(memory, r.sprite + 5) != 11 ||
        !at_origin(memory, r.sprite, font))
        return false;
    const std::uint8_t mode = byte_at(memory, 0x13B42A);
    if (mode == 0) {
        if (word(memory, 0x13B42C) != 0x014000F0u) return false;
    } else if (mode == 1) {
        // 0x02800220 is 640 and 544 in one word. This mode also requires the two code digests,
        // which mode 0 does not.
        if (word(memory, 0x13B42C) != 0x02800220u || word(memory, 0x13B430) != 0x80700000u ||
            !digest_matches(memory, 0x7AA008, 692, fixed.high_sprite_edges) ||
            !digest_matches(memory, 0x49158, 764, fixed.high_screen_code))
            return false;
    } else {
        return false;
    }
    const auto table = offset(word(memory, replay_table_cell), 12 * (r.index + 1), 4);
    if (!table) return false;
    const std::uint32_t entry = *table + 12 * r.index;
    if (word(memory, r.sprite + 20) != kseg0(entry) || word(memory, entry) != r.dimensions ||
        word(memory, entry + 4) != r.format)
        return false;
    const auto texels = offset(word(memory, entry + 8), r.image_size, 1);
    // The order matters: texels is tested before it is dereferenced.
    return texels && digest_matches(memory, *texels, r.image_size, fixed.replay_images[row]) &&
           digest_matches(memory, r.list, r.list_size, fixed.replay_lists[row]) &&
           font_proven(memory) &&
           digest_matches(memory, 0x1E7E58, 408, fixed.replay_block);
}

// Returns a port from 0 to 3, or nothing if the sprite is not proven. Handicap, replay and start
// sprites take the caller's fallback, while a pause sprite takes its port from the player byte in
// memory.
std::optional<std::uint32_t> TextureGuard::sprite_port(const std::uint8_t* memory, std::uint64_t sprite_address,
                                                       std::optional<std::uint32_t> fallback) const {
    const bool usable = fallback && *fallback < 4;
    // May run before the null test below because handicap_ready rejects null memory itself.
    if (usable && handicap_ready(memory, sprite_address)) return fallback;
    if (memory == nullptr) return std::nullopt;
    const auto sprite = offset(sprite_address, 56, 4);
    if (sprite && layout.field_pause && layout.field_pause->list == pause_list) {
        for (std::size_t row = 0; row < replay_consumers.size(); ++row)
            if (*sprite == replay_consumers[row].sprite &&
                word(memory, *sprite + 48) == kseg0(replay_consumers[row].list)) {
                if (usable && replay_ready(memory, row)) return fallback;
                // A matching row that fails its proof ends the search but not the method; the
                // pause and start checks still follow.
                break;
            }
    }
    if (const auto pause = resolve_field_pause(memory, sprite_address);
        pause && font_image_ready(memory, sprite_address, *pause)) {
        // The player byte counts from 1, so 3 gives port 2. A value of 0 or 5 gives no port, even
        // when a usable fallback exists.
        const std::uint8_t player = byte_at(memory, layout.field_pause->player);
        if (player >= 1 && player <= 4) return player - 1u;
        return std::nullopt;
    }
    // Placed after the pause check, which needs no fallback; the start image below has no other
    // source for its port.
    if (!usable) return std::nullopt;
    if (layout.field_start && font_image_ready(memory, sprite_address, *layout.field_start)) return fallback;
    return std::nullopt;
}

}  // namespace kesvara::prompt_detail
