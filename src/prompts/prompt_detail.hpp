// Internals of the prompt rewriter shared by its sources and its tests: the
// glyph renderer, the guest readers, the digest record the PAL layout is
// built from and the texture guard.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "guest/guest_memory.hpp"
#include "kesvara/profile_entry.hpp"
#include "kesvara/prompt_artwork.hpp"
#include "kesvara/prompt_encoded.hpp"
#include "kesvara/prompt_textures.hpp"
#include "kesvara/prompt_title_model.hpp"

namespace kesvara::prompt_detail {

// Reads of guest memory at physical addresses, words in the guest's order.
constexpr std::uint32_t kseg0(std::uint32_t at) { return 0x80000000u | at; }

inline std::uint8_t byte_at(const std::uint8_t* memory, std::uint32_t at) {
    return runtime::read_u8(memory, runtime::guest_base + at);
}

inline std::uint16_t be16(const std::uint8_t* memory, std::uint32_t at) {
    return static_cast<std::uint16_t>(byte_at(memory, at) << 8 | byte_at(memory, at + 1));
}

using Tile = std::array<std::uint8_t, 128>;  // 16x16 CI4, two pixels a byte
using Palette = std::span<const std::uint8_t, 32>;  // 16 RGBA5551 entries, guest order

// The glyph of the request in the palette's colours.
std::optional<Tile> glyph_pixels(const PromptGlyphRequest& request, Palette palette);
// The same glyph scaled down and centred into the opaque box of `reference`.
std::optional<Tile> glyph_pixels(const PromptGlyphRequest& request, Palette palette,
                                 std::span<const std::uint8_t, 128> reference);
// The fitted glyph for 16x16 cell `cell` of a CI4 texture of `stride` bytes a row.
std::optional<Tile> cell_glyph(const PromptGlyphRequest& request, Palette palette,
                               std::span<const std::uint8_t> texture, std::uint32_t stride, std::uint32_t cell);
// The one- or two-character label of the binding for text in place of a glyph.
std::optional<std::string_view> short_label(const PromptGlyphRequest& request);

// The RDRAM offset of a KSEG0/KSEG1 pointer value with room for `size` bytes
// at `alignment` (a power of two).
// Inline: every sprite the game draws passes through a few dozen of these.
inline std::optional<std::uint32_t> offset(std::uint64_t address, std::uint32_t size, std::uint32_t alignment) {
    const std::uint64_t upper = address >> 32;
    if (!(upper == 0 || (upper == 0xFFFFFFFFull && (address & 0x80000000ull) != 0))) return std::nullopt;
    if ((address & 0xC0000000ull) != 0x80000000ull) return std::nullopt;
    const std::uint32_t at = static_cast<std::uint32_t>(address & 0x1FFFFFFFull);
    if (at > 0x800000u || 0x800000u - at < size) return std::nullopt;
    if ((at & (alignment - 1)) != 0) return std::nullopt;
    return at;
}
// Guest big-endian word and guest bytes at an offset already bounded by offset().
inline std::uint32_t word(const std::uint8_t* memory, std::uint32_t at) {
    std::uint32_t value = 0;
    for (std::uint32_t i = 0; i < 4; ++i) value = value << 8 | runtime::read_u8(memory, runtime::guest_base + at + i);
    return value;
}
std::vector<std::uint8_t> read_bytes(const std::uint8_t* memory, std::uint32_t at, std::uint32_t size);

// The profile's digests of every range the PAL layout names, by layout member.
struct PromptTextureDigests {
    std::array<ProfileDigest, 2> button_texels{};
    std::array<ProfileDigest, 2> button_palette{};
    ProfileDigest direction_texels{};
    ProfileDigest direction_palette{};
    ProfileDigest direction_list{};
    ProfileDigest font_image{};
    ProfileDigest start_texels{};
    ProfileDigest start_palette{};
    std::array<ProfileDigest, 3> start_lists{};
    ProfileDigest pair_texels{};
    ProfileDigest pair_palette{};
    std::array<ProfileDigest, 2> packed_texels{};
    std::array<ProfileDigest, 2> packed_palette{};
    std::array<ProfileDigest, 2> packed_list{};
    std::array<ProfileDigest, 2> cell_texels{};
    std::array<ProfileDigest, 2> cell_palette{};
    std::array<ProfileDigest, 2> cell_list{};
    std::array<ProfileDigest, 2> region_texels{};
    ProfileDigest region_palette{};
    ProfileDigest region_list{};
    ProfileDigest region_block{};
    ProfileDigest region_second_list{};
    std::array<ProfileDigest, 2> team_direction_list{};
    ProfileDigest field_start_image{};
    ProfileDigest field_start_list{};
    ProfileDigest field_pause_image{};
    ProfileDigest field_pause_list{};
};

// The digests compiled in from the game profile.
const PromptTextureDigests& pal_prompt_texture_digests();

// The PAL layout over a digest record: an optional member stays only when all
// its digests are present; absent button digests leave them empty.
PromptTextureLayout pal_en_prompt_texture_layout(const PromptTextureDigests& digests);

// The fixed digests the sprite proofs compare, beside the layout's own.
struct PromptSpriteDigests {
    ProfileDigest high_sprite_edges{};  // 692 bytes at 0x7AA008
    ProfileDigest high_screen_code{};   // 764 bytes at 0x49158
    ProfileDigest handicap_texels{};    // 512 texel bytes of the handicap entry
    ProfileDigest handicap_list{};      // 24 bytes at 0x2AAFC0
    ProfileDigest replay_block{};       // 408 bytes at 0x1E7E58
    std::array<ProfileDigest, 3> replay_images{};  // per replay row
    std::array<ProfileDigest, 3> replay_lists{};
    std::array<ProfileDigest, 5> setplay_lists{};
};

// The fixed digests compiled in from the game profile.
const PromptSpriteDigests& pal_prompt_sprite_digests();

// One prompt sprite of the replay screens, drawn from the table at 0x76AE4.
struct ReplayConsumer {
    std::uint32_t sprite, index, dimensions, format, image_size, list, list_size;
};
inline constexpr std::array<ReplayConsumer, 3> replay_consumers{{
    {0x13E1C8, 23, 0x00700018, 0x01000000, 0x540, 0x25BCA0, 0x30},
    {0x13E204, 249, 0x00500018, 0x03030000, 0x3C0, 0x25BCD0, 0x3C},
    {0x13E0D8, 249, 0x00500018, 0x03030000, 0x3C0, 0x25BE74, 0x0C},
}};

// The bitmap list of one set-play screen of the pause menu.
struct SetplayConsumer {
    std::uint32_t list, list_size;
};
inline constexpr std::array<SetplayConsumer, 5> setplay_consumers{{
    {0x25EEA4, 180}, {0x25F384, 144}, {0x25F84C, 144}, {0x25FBAC, 72}, {0x260230, 84},
}};

// True when the text is 64 lower-case hexadecimal characters.
bool is_hex_digest(std::string_view text);

// The rewriter of the game's prompt textures: holds the validated layout and
// the game's bytes of every texture it has changed.
class TextureGuard {
public:
    struct Cache {
        std::uint32_t entry = 0;
        std::uint32_t texels = 0;
        std::uint32_t palette = 0;
        std::vector<std::uint8_t> game_bytes;
        std::vector<std::uint8_t> written;
        bool active = false;
        // The request and palette a button's `written` was drawn for, so that
        // a steady draw need not draw it again.
        bool drawn = false;
        std::uint8_t drawn_family = 0;
        std::string drawn_name;
        std::uint32_t drawn_port = 0;
        std::array<std::uint8_t, 32> drawn_palette{};

        Cache() = default;
        Cache(Cache&&) = default;
        Cache& operator=(Cache&&) = default;
        Cache(const Cache&) = delete;
        Cache& operator=(const Cache&) = delete;
    };

    // Keeps and validates the layout; throws std::invalid_argument naming the
    // first fault.
    explicit TextureGuard(PromptTextureLayout layout, PromptSpriteDigests fixed = {});

    // Prints the one diagnostic line once per guest memory base.
    void warn();

    // Adapts one sprite for the requests; see PromptSpriteResult.
    PromptSpriteResult prepare_impl(std::uint8_t* rdram, std::uint64_t sprite,
                                    const std::array<PromptGlyphRequest, 2>& start,
                                    const std::array<PromptGlyphRequest, 4>* field, const PromptGlyphRequest* extra,
                                    const std::array<PromptGlyphRequest, 3>* three);
    // The main texture path for the start requests alone; true when rewritten.
    bool prepare(std::uint8_t* rdram, std::uint64_t sprite, const std::array<PromptGlyphRequest, 2>& start);
    std::optional<PromptSpriteResult> prepare_pair(std::uint8_t* rdram, std::uint64_t sprite,
                                                   const std::array<PromptGlyphRequest, 2>& start);
    std::optional<PromptSpriteResult> prepare_packed(std::uint8_t* rdram, std::uint64_t sprite,
                                                     const std::array<PromptGlyphRequest, 2>& start,
                                                     const std::array<PromptGlyphRequest, 4>* field,
                                                     const std::array<PromptGlyphRequest, 3>* three);
    PromptSpriteResult prepare_sprite(std::uint8_t* rdram, std::uint64_t sprite,
                                      const std::array<PromptGlyphRequest, 2>& start,
                                      const std::array<PromptGlyphRequest, 4>& field,
                                      const std::optional<PromptGlyphRequest>& extra,
                                      const std::optional<std::array<PromptGlyphRequest, 3>>& three);

    // False only when prepare_impl would find the sprite no known prompt
    // (an empty result) whatever the requests: the first tests of every
    // recogniser, without a digest, a request or a write.
    bool may_be_prompt(const std::uint8_t* rdram, std::uint64_t sprite) const;
    // The controller port a recognised prompt sprite belongs to.
    std::optional<std::uint32_t> sprite_port(const std::uint8_t* rdram, std::uint64_t sprite,
                                             std::optional<std::uint32_t> fallback) const;
    // The sprite is the field layout's instruction image on a proven screen.
    bool font_image_ready(const std::uint8_t* rdram, std::uint64_t sprite, const PromptFontImageLayout& field) const;
    // The field-pause layout for the sprite's list: the pause screen's or a set-play screen's.
    std::optional<PromptFontImageLayout> resolve_field_pause(const std::uint8_t* rdram, std::uint64_t sprite) const;
    bool handicap_ready(const std::uint8_t* rdram, std::uint64_t sprite) const;
    bool replay_ready(const std::uint8_t* rdram, std::size_t row) const;

    std::optional<PromptSpriteResult> prepare_field_pause(std::uint8_t* rdram, std::uint64_t sprite,
                                                          const std::array<PromptGlyphRequest, 3>* three);
    std::optional<PromptSpriteResult> prepare_field_start(std::uint8_t* rdram, std::uint64_t sprite,
                                                          const PromptGlyphRequest* extra);
    std::optional<PromptSpriteResult> prepare_regions(std::uint8_t* rdram, std::uint64_t sprite,
                                                      const std::array<PromptGlyphRequest, 3>* three);

    // Puts the game's bytes back where the guest still holds this guard's.
    void restore(std::uint8_t* rdram);
    void restore_pair(std::uint8_t* rdram);
    void restore_name(std::uint8_t* rdram);

    const PromptTextureLayout& layout_of() const { return layout; }
    bool has_warned() const { return warned; }
    // Forgets every cache and the diagnostic when the base changes; true when it did.
    bool use_base(std::uint8_t* base);

private:
    enum class Proof { refused, game, ours };
    Proof prove(std::uint8_t* memory, Cache& cache, const PromptAssetHashes& hashes, std::uint32_t entry,
                std::uint32_t texels, std::uint32_t palette, std::uint32_t size);
    bool finish(std::uint8_t* memory, Cache& cache, Proof proof, std::uint32_t texels,
                const std::optional<std::vector<std::uint8_t>>& buffer);
    void restore_cache(std::uint8_t* memory, Cache& cache, std::uint32_t table_cell, std::uint32_t index,
                       std::uint32_t size, std::uint32_t dimensions, std::uint32_t format, const std::string& palette_hash);

    std::optional<PromptSpriteResult> handicap_overlay(const std::uint8_t* rdram, std::uint64_t sprite,
                                                       const PromptGlyphRequest* extra,
                                                       const std::array<PromptGlyphRequest, 3>* three) const;
    std::optional<PromptSpriteResult> replay_overlay(const std::uint8_t* rdram, std::uint64_t sprite,
                                                     const std::array<PromptGlyphRequest, 2>& start,
                                                     const std::array<PromptGlyphRequest, 4>* field,
                                                     const PromptGlyphRequest* extra,
                                                     const std::array<PromptGlyphRequest, 3>* three) const;
    std::optional<PromptSpriteResult> team_direction_icons(const std::uint8_t* rdram, std::uint32_t sprite,
                                                           const std::array<PromptGlyphRequest, 4>& field) const;

    // The font image proven by its digest: a later proof over the same guest
    // memory holding the same bytes needs no digest.
    bool font_proven(const std::uint8_t* memory) const;
    struct ProvenBytes {
        const std::uint8_t* memory = nullptr;
        std::vector<std::uint8_t> host;  // the whole guest words holding the range, as the host holds them
    };
    mutable ProvenBytes font_proof;

    PromptTextureLayout layout;
    PromptSpriteDigests fixed;
    std::array<Cache, 3> buttons;
    Cache pair_cache;
    Cache packed_cache;
    std::array<Cache, 2> cell_caches;
    // Atomic so that may_be_prompt can tell a new base without the caller's lock.
    std::atomic<std::uint8_t*> rdram{nullptr};
    bool warned = false;
};

// SHA-256 of guest bytes compared with an expected hexadecimal digest.
bool digest_matches(const std::uint8_t* memory, std::uint32_t at, std::uint32_t size, std::string_view hex);
bool digest_matches(std::span<const std::uint8_t> bytes, std::string_view hex);
// The same against a profile digest of exactly `size` bytes.
bool digest_matches(const std::uint8_t* memory, std::uint32_t at, std::uint32_t size, const ProfileDigest& expected);
// The profile digest as 64 lower-case hexadecimal characters, empty when absent.
std::string hex_digest(const ProfileDigest& digest);

// The word a start phrase shows, followed by " Random".
std::optional<std::string> start_phrase(const PromptGlyphRequest& request);

// Where the game will draw the 56-byte sprite record at RDRAM offset `sprite`.
std::optional<std::pair<std::int32_t, std::int32_t>> sprite_origin(const std::uint8_t* memory, std::uint32_t sprite,
                                                                   const PromptTextFallbackLayout& font);

// The title screen's three digests: the 32 bytes at 0x87460, the normalised
// title model block and the font sheet.
struct TitlePromptDigests {
    ProfileDigest words{};
    ProfileDigest model{};
    ProfileDigest font{};
};

// The digests compiled in from the game profile.
const TitlePromptDigests& pal_title_prompt_digests();

// The title plan and its suppression against a digest record.
std::optional<TitlePromptPlan> plan_pal_title_prompt(std::span<const std::uint8_t> memory, std::uint32_t start,
                                                     std::uint32_t end, std::string_view label,
                                                     const TitlePromptDigests& digests);
bool suppress_pal_title_prompt(std::span<std::uint8_t> memory, const TitlePromptPlan& plan,
                               const TitlePromptDigests& digests);

// The seven encoded menu messages' digests in the game profile, in layout order.
using EncodedPromptDigests = std::array<ProfileDigest, 7>;
const EncodedPromptDigests& pal_encoded_prompt_digests();

// The PAL English encoded layout: only the messages whose digest is present.
EncodedPromptLayout pal_en_encoded_prompt_layout(const EncodedPromptDigests& digests);

}  // namespace kesvara::prompt_detail
