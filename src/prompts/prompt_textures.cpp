// The prompt texture layout of the PAL release, the texture guard's form
// checks, its installation and where the game draws a sprite.
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "guest/guest_memory.hpp"
#include "prompt_detail.hpp"

namespace kesvara {
namespace prompt_detail {
namespace {

// Builds the prompt texture layout from known digests, checks a layout's form before a guard may
// use it, and passes the game's sprite calls to the single installed guard. Digests travel as 64
// lower-case hex digits, and an optional layout part is filled in only when its digests are
// present. Configuration must come first and can succeed once; before it, the calls give empty or
// false results. The guard is used under a mutex, except for one quick check that reads it through
// an atomic pointer.
std::string hex_of(const ProfileDigest& digest) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (std::uint8_t byte : digest.sha256) {
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 15]);
    }
    return out;
}

// Folds the present flags with a logical and, so one absent digest is enough to leave out the
// whole layout part that depends on it.
template <typename... Digests>
bool all_present(const Digests&... digests) {
    return (digests.present && ...);
}

// An absent digest gives an empty string here, which the guard's constructor then refuses. The two
// button textures are therefore required, while the other parts can be left out.
std::string hex_or_empty(const ProfileDigest& digest) { return hex_digest(digest); }

// Packed hints and cells share one table address; they differ in index, dimensions, format and
// digests.
PromptPackedHintLayout hint(std::uint32_t index, std::uint32_t dimensions, std::uint32_t format,
                            const ProfileDigest& texels, const ProfileDigest& palette, const ProfileDigest& list) {
    return {0x76C80, index, dimensions, format, {hex_of(texels), hex_of(palette)}, hex_of(list)};
}

// The last value is inclusive and the alignment must be a power of two, because it is used as a
// mask. With alignment 4, the value 6 fails since 6 & 3 is 2.
bool within(std::uint32_t value, std::uint32_t last, std::uint32_t alignment) {
    return value <= last && (value & (alignment - 1)) == 0;
}

bool hex(const std::string& text) { return is_hex_digest(text); }
bool hex(const PromptAssetHashes& hashes) { return hex(hashes.texels) && hex(hashes.palette); }

[[noreturn]] void refuse(const char* message) { throw std::invalid_argument(message); }

}  // namespace

std::string hex_digest(const ProfileDigest& digest) { return digest.present ? hex_of(digest) : std::string(); }

// Accepts just the form hex_of writes: upper-case digits or any length other than 64 fail, and so
// does the empty string of an absent digest.
bool is_hex_digest(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Each optional part depends on its own group of digests, so a missing one drops that part and
// leaves the rest usable. The result is not checked here; that happens when a guard is built from
// it.
PromptTextureLayout pal_en_prompt_texture_layout(const PromptTextureDigests& d) {
    PromptTextureLayout layout;
    layout.sprite_table = 0x76B30;
    layout.button_indices = {5, 6};
    layout.button_formats = {0x01060000, 0x01070000};
    for (std::size_t i = 0; i < 2; ++i)
        layout.button_hashes[i] = {hex_or_empty(d.button_texels[i]), hex_or_empty(d.button_palette[i])};

    if (all_present(d.direction_texels, d.direction_palette, d.direction_list))
        layout.direction = PromptDirectionLayout{
            8, 0x010A0000, {hex_of(d.direction_texels), hex_of(d.direction_palette)}, hex_of(d.direction_list)};
    if (all_present(d.font_image))
        layout.font = PromptTextFallbackLayout{0x13C37C, 0x352800, 0x3000, 0x9E02C, hex_of(d.font_image)};
    if (all_present(d.start_texels, d.start_palette, d.start_lists[0], d.start_lists[1], d.start_lists[2]))
        layout.start_image = PromptStartImageLayout{
            1,
            0x03030000,
            {hex_of(d.start_texels), hex_of(d.start_palette)},
            {hex_of(d.start_lists[0]), hex_of(d.start_lists[1]), hex_of(d.start_lists[2])}};
    if (all_present(d.pair_texels, d.pair_palette))
        layout.pair = PromptPairLayout{0x76C54, 19, 0x010A0000, {hex_of(d.pair_texels), hex_of(d.pair_palette)}};

    constexpr std::uint32_t packed_index[2] = {11, 2};
    constexpr std::uint32_t packed_dimensions[2] = {0x00800010, 0x00400010};
    constexpr std::uint32_t packed_format[2] = {0x01030000, 0x01320000};
    constexpr std::uint32_t cell_format[2] = {0x01300000, 0x01310000};
    for (std::size_t i = 0; i < 2; ++i) {
        if (all_present(d.packed_texels[i], d.packed_palette[i], d.packed_list[i]))
            layout.packed[i] = hint(packed_index[i], packed_dimensions[i], packed_format[i], d.packed_texels[i],
                                    d.packed_palette[i], d.packed_list[i]);
        if (all_present(d.cell_texels[i], d.cell_palette[i], d.cell_list[i]))
            layout.cells[i] = hint(static_cast<std::uint32_t>(i), 0x00100010, cell_format[i], d.cell_texels[i],
                                   d.cell_palette[i], d.cell_list[i]);
    }

    // The regions are taken as a whole: one missing digest among the six drops them all, rather
    // than giving a layout that the constructor would refuse.
    if (all_present(d.region_texels[0], d.region_texels[1], d.region_palette, d.region_list, d.region_block,
                    d.region_second_list)) {
        PromptRegionLayout regions;
        regions.table = 0x76B90;
        regions.index = 119;
        regions.list = 0x1BE700;
        regions.texel_hashes = {hex_of(d.region_texels[0]), hex_of(d.region_texels[1])};
        regions.palette_hash = hex_of(d.region_palette);
        regions.list_hash = hex_of(d.region_list);
        regions.flag = 0x12DE56;
        regions.flag_value = 1;
        regions.block = 0x876B0;
        regions.block_hash = hex_of(d.region_block);
        regions.style = 4;
        regions.second_list = 0x2AE8DC;
        regions.second_list_hash = hex_of(d.region_second_list);
        layout.regions = std::move(regions);
    }

    // Direction icons are placed only beside the direction strip.
    if (layout.direction) {
        constexpr std::uint32_t team_list[2] = {0x1BE5E0, 0x2AEA80};
        constexpr std::uint32_t team_count[2] = {8, 2};
        // Each list stands for itself, so one may be present without the other. The counts 8 and 2
        // also set how far the list reaches, at 12 bytes an entry.
        for (std::size_t i = 0; i < 2; ++i)
            if (all_present(d.team_direction_list[i]))
                layout.team_directions[i] =
                    PromptTeamDirectionLayout{team_list[i], team_count[i], hex_of(d.team_direction_list[i])};
    }

    // The list sizes here and below, 36 for the start image and 120 for the pause image, must
    // agree with those the constructor demands. The last value is the player address, which is
    // required for the pause image and stays 0 for this one.
    if (all_present(d.field_start_image, d.field_start_list))
        layout.field_start = PromptFontImageLayout{0x76AE4,    142,  0x00400038, 0x030F0000,
                                                   0x700,      0x25FC90, 36,   hex_of(d.field_start_image),
                                                   hex_of(d.field_start_list), 0};
    if (all_present(d.field_pause_image, d.field_pause_list))
        layout.field_pause = PromptFontImageLayout{0x76AE4,    141,      0x00400040, 0x030F0000,
                                                   0x800,      0x25EA00, 120,        hex_of(d.field_pause_image),
                                                   hex_of(d.field_pause_list), 0x12DE37};
    return layout;
}

// Takes over the layout and throws std::invalid_argument at the first rule it breaks, so no guard
// exists with a malformed layout. Only the form is checked: ranges, alignment, clashing indices
// and digest syntax. Guest memory is not read.
TextureGuard::TextureGuard(PromptTextureLayout given, PromptSpriteDigests fixed_digests)
    : layout(std::move(given)), fixed(fixed_digests) {
    // Refers to the member, because the parameter has been moved from by this point.
    const PromptTextureLayout& l = layout;
    if (!within(l.sprite_table, 0x7FFFFC, 4)) refuse("Invalid prompt texture layout");
    if (l.button_indices[0] == l.button_indices[1]) refuse("Invalid prompt texture layout");
    // The largest index among the buttons, direction strip and start image is found first, so one
    // comparison with 1023 covers them all. The pair, packed hints, regions and field images have
    // their own checks below.
    std::uint32_t largest = std::max(l.button_indices[0], l.button_indices[1]);
    if (l.direction) largest = std::max(largest, l.direction->index);
    if (l.start_image) largest = std::max(largest, l.start_image->index);
    if (largest > 1023) refuse("Invalid prompt texture layout");

    // The direction strip may not share an index with either button, as one table entry would then
    // have to match two different textures.
    if (l.direction && (l.direction->index == l.button_indices[0] || l.direction->index == l.button_indices[1] ||
                        !hex(l.direction->list_hash)))
        refuse("Invalid direction prompt layout");
    if (!hex(l.button_hashes[0]) || !hex(l.button_hashes[1]) || (l.direction && !hex(l.direction->hashes)))
        refuse("Invalid prompt asset hash");

    // The start image must differ from both buttons and, when there is one, the direction strip.
    // All three of its list digests are required.
    if (const auto& s = l.start_image) {
        const bool clash = s->index == l.button_indices[0] || s->index == l.button_indices[1] ||
                           (l.direction && s->index == l.direction->index);
        if (clash || !hex(s->hashes) || !hex(s->list_hashes[0]) || !hex(s->list_hashes[1]) || !hex(s->list_hashes[2]))
            refuse("Invalid Start image layout");
    }
    if (const auto& p = l.pair; p && (!within(p->table, 0x7FFFFC, 4) || p->index > 1023 || !hex(p->hashes)))
        refuse("Invalid A/B pair layout");

    for (const auto* hints : {&l.packed, &l.cells})
        for (const auto& h : *hints)
            if (h && (!within(h->table, 0x7FFFFC, 4) || h->index > 1023 || !hex(h->hashes) || !hex(h->list_hash)))
                refuse("Invalid packed prompt layout");

    // A second list of 0 means there is none, and its digest is then not looked at. The index
    // stops at 1022, so index + 1 still lies within 1023. The address limits leave 60 bytes for
    // the list, 24 for the second list and 48 for the block before 0x800000.
    if (const auto& r = l.regions) {
        const bool second_ok =
            r->second_list == 0 || (within(r->second_list, 0x7FFFE8, 4) && hex(r->second_list_hash));
        if (!within(r->table, 0x7FFFFC, 4) || r->index > 1022 || !within(r->list, 0x7FFFC4, 4) || r->flag > 0x7FFFFF ||
            !hex(r->texel_hashes[0]) || !hex(r->texel_hashes[1]) || !hex(r->palette_hash) || !hex(r->list_hash) ||
            r->block > 0x7FFFD0 || !hex(r->block_hash) || r->style != 4 || !second_ok)
            refuse("Invalid region prompt layout");
    }

    // The count is tested before it is used in the bound, so the subtraction works with 1 to 8
    // entries. At 12 bytes each, 8 entries put the last allowed list address at 0x7FFFA0. A team
    // list without a direction strip is refused.
    for (const auto& t : l.team_directions)
        if (t && (!l.direction || t->count < 1 || t->count > 8 || !within(t->list, 0x800000 - 12 * t->count, 4) ||
                  !hex(t->list_hash)))
            refuse("Invalid team direction prompt layout");

    for (const auto* image : {&l.field_start, &l.field_pause}) {
        if (!*image) continue;
        const PromptFontImageLayout& f = **image;
        // The two images share one type, so the address of the optional tells which one is being
        // checked. Only the pause image needs a player address, and zero is refused for it.
        const bool pause = image == &l.field_pause;
        const std::uint32_t list_size = pause ? 120 : 36;
        if (!within(f.table, 0x7FFFFC, 4) || f.index > 1023 || f.image_size < 1 || f.image_size > 0x10000 ||
            f.list_size != list_size || (pause && (f.player < 1 || f.player > 0x7FFFFF)) ||
            !within(f.list, 0x800000 - f.list_size, 4) || !hex(f.image_hash) || !hex(f.list_hash))
            refuse("Invalid field instruction image layout");
    }

    // The anchor limit 0x7FFF00 leaves 256 bytes, which is the 16 records of 16 bytes that
    // sprite_origin can index. The image size is checked before it is subtracted, so the bound for
    // the image address cannot wrap.
    if (const auto& f = l.font; f && (!within(f->anchors, 0x7FFF00, 2) || !within(f->image_cell, 0x7FFFFC, 4) ||
                                      f->image_size < 1 || f->image_size > 0x10000 ||
                                      f->image > 0x800000 - f->image_size || !hex(f->image_hash)))
        refuse("Invalid prompt font layout");
}

// Prints once and then stays quiet until use_base meets another memory base, so a prompt that
// fails on every frame does not flood stderr.
void TextureGuard::warn() {
    if (warned) return;
    std::fputs("[Prompts] A recognized physical prompt could not be adapted safely; inspect native prompt diagnostics.\n",
               stderr);
    warned = true;
}

// Returns true when the base is new. The caches describe what was found in the old memory block,
// so they are emptied before the new base is stored, and the warning may be printed again.
bool TextureGuard::use_base(std::uint8_t* base) {
    if (base == rdram) return false;
    for (Cache& cache : buttons) cache = Cache();
    pair_cache = Cache();
    packed_cache = Cache();
    for (Cache& cache : cell_caches) cache = Cache();
    rdram = base;
    warned = false;
    return true;
}

// Gives the sprite's top left position, or nothing when its flags ask for a placement this
// arithmetic does not cover. The caller must supply a font layout, since the anchor table comes
// from there.
std::optional<std::pair<std::int32_t, std::int32_t>> sprite_origin(const std::uint8_t* memory, std::uint32_t sprite,
                                                                   const PromptTextFallbackLayout& font) {
    const auto u16 = [&](std::uint32_t at) { return runtime::read_u16(memory, runtime::guest_base + at); };
    const std::uint32_t flags = word(memory, sprite + 8);
    if (flags & (1u << 30)) return std::nullopt;
    // With bit 22 set, both words must be exactly 1.0 as a float (0x3F800000); any other value
    // gives no origin.
    if ((flags & (1u << 22)) && (word(memory, sprite + 40) != 0x3F800000u || word(memory, sprite + 44) != 0x3F800000u))
        return std::nullopt;
    const std::uint16_t f = u16(sprite + 28);
    // Lets through bits 0 to 3 for the anchor number, bits 8 and 9 for the two axes, and bit 15.
    // Any other bit set gives no origin.
    if (f & 0x7CF0u) return std::nullopt;
    // The halfwords are signed, so 0xFFF0 means -16 and a sprite may start left of or above the
    // screen.
    std::int32_t x = static_cast<std::int16_t>(u16(sprite + 32));
    std::int32_t y = static_cast<std::int16_t>(u16(sprite + 36));
    // Anchor records are 16 bytes apart, with x at 0 and y at 4. For 0x0102 the record is at
    // anchors + 32 and only x is shifted: a position of 100 with an anchor of 8 gives 92.
    const std::uint32_t anchor = font.anchors + 16u * (f & 0xFu);
    if (f & 0x100u) x -= static_cast<std::int16_t>(u16(anchor));
    if (f & 0x200u) y -= static_cast<std::int16_t>(u16(anchor + 4));
    return std::pair{x, y};
}

}  // namespace prompt_detail

namespace {

// Guards the prompts pointer and the guard's changing state, such as its caches and memory base.
// Every entry point below that can change the guard takes it.
std::mutex prompt_mutex;
std::unique_ptr<prompt_detail::TextureGuard> prompts;
// The same guard, published once installed: its layout never changes after.
std::atomic<const prompt_detail::TextureGuard*> installed{nullptr};

}  // namespace

PromptTextureLayout pal_en_prompt_texture_layout() {
    return prompt_detail::pal_en_prompt_texture_layout(prompt_detail::pal_prompt_texture_digests());
}

void configure_prompt_textures(const PromptTextureLayout& layout) {
    // The layout is copied and checked before the lock is taken, so a refused layout leaves
    // nothing half installed.
    auto guard = std::make_unique<prompt_detail::TextureGuard>(PromptTextureLayout(layout),
                                                               prompt_detail::pal_prompt_sprite_digests());
    std::lock_guard lock(prompt_mutex);
    if (prompts) throw std::logic_error("Prompt textures are already configured");
    prompts = std::move(guard);
    // Stored after the guard is complete. The release order pairs with the acquire load in
    // may_be_physical_prompt_sprite, so a thread that sees the pointer also sees the finished
    // layout.
    installed.store(prompts.get(), std::memory_order_release);
}

bool prepare_prompt_textures(std::uint8_t* rdram, std::uint64_t sprite, const std::array<PromptGlyphRequest, 2>& start) {
    std::lock_guard lock(prompt_mutex);
    return prompts && prompts->prepare(rdram, sprite, start);
}

void restore_prompt_textures(std::uint8_t* rdram) {
    std::lock_guard lock(prompt_mutex);
    if (prompts) prompts->restore(rdram);
}

// Without an installed guard the result is nothing, not the fallback; the fallback is just handed
// on to the guard.
std::optional<std::uint32_t> physical_prompt_sprite_port(std::uint8_t* rdram, std::uint64_t sprite,
                                                         std::optional<std::uint32_t> fallback) {
    std::lock_guard lock(prompt_mutex);
    if (!prompts) return std::nullopt;
    return prompts->sprite_port(rdram, sprite, fallback);
}

// Takes no lock, so it can run for each sprite without waiting on a prepare call. That holds only
// while may_be_prompt reads nothing that changes after installation. The raw pointer stays valid
// because configuration refuses to replace the guard.
bool may_be_physical_prompt_sprite(const std::uint8_t* rdram, std::uint64_t sprite) {
    const prompt_detail::TextureGuard* guard = installed.load(std::memory_order_acquire);
    return guard != nullptr && guard->may_be_prompt(rdram, sprite);
}

PromptSpriteResult prepare_physical_prompt_sprite(std::uint8_t* rdram, std::uint64_t sprite,
                                                  const std::array<PromptGlyphRequest, 2>& start,
                                                  const std::array<PromptGlyphRequest, 4>& field,
                                                  const std::optional<PromptGlyphRequest>& extra,
                                                  const std::optional<std::array<PromptGlyphRequest, 3>>& three) {
    std::lock_guard lock(prompt_mutex);
    if (!prompts) return {};
    return prompts->prepare_sprite(rdram, sprite, start, field, extra, three);
}

}  // namespace kesvara
