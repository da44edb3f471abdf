/*
 * Decides from guest memory whether the Options screen is showing and whether a sprite is its
 * seventh entry's label. Cheap comparisons of fixed words come first, and the object list walk and
 * the digests run only once those agree. A label must pass the sprite test, the cursor read, the
 * code proof and the label data proof, in that order, before its position is worked out. The
 * digests come from one profile pointer that can be swapped atomically.
 */
#include <atomic>
#include <bit>

#include "kesvara/guest_span.hpp"
#include "kesvara/pal_object_list.hpp"
#include "kesvara/pal_options_entry.hpp"
#include "kesvara/pal_profile_values.hpp"
#include "kesvara/widescreen_profile.hpp"
#include "pal_options_screen.hpp"

namespace kesvara {
namespace {

using namespace pal_profile;

constexpr PalOptionsProfile built_in{
    {pal_options_object_code, pal_options_handler_code, pal_options_code_1, pal_options_code_2, pal_options_code_3,
     pal_options_code_4, pal_options_code_5, pal_options_code_6},
    {pal_options_label_data_1, pal_options_label_data_2, pal_options_label_data_3, pal_options_label_data_4},
};

std::atomic<const PalOptionsProfile*> active{&built_in};

constexpr std::uint32_t screen_word = 0x8009E02Cu;
constexpr std::uint32_t options_screen_record = 0x8013B418u;
constexpr std::uint32_t screen_ready_byte = 0x8012DE74u;
constexpr std::uint32_t cursor_byte = 0x802B1090u;
constexpr std::uint32_t options_object_routine = 0x8029F274u;
constexpr std::uint32_t current_texture_word = 0x80076CA4u;
constexpr std::uint32_t sprite_pool = 0x8013C47Cu;
constexpr std::uint32_t sprite_size = 60;
constexpr std::uint32_t sprite_count = 273;
constexpr std::uint32_t label_offsets = 0x802A6B70u;

// The seventh entry's label as the game's sprite record holds it.
bool is_pc_label_sprite(std::span<const std::uint8_t> ram, std::uint64_t sprite) {
    // The upper half must be zero or the sign extension of a 32-bit address with its top bit set:
    // 0xFFFFFFFF8013C47C passes, 0x000000018013C47C does not.
    const auto upper = static_cast<std::uint32_t>(sprite >> 32);
    const auto address = static_cast<std::uint32_t>(sprite);
    if (upper != 0 && !(upper == 0xFFFFFFFFu && (address & 0x80000000u) != 0)) return false;
    if (address < guest_ram_base || address >= guest_ram_end || address % 4 != 0) return false;
    // The address must be the start of a pool record, the last of which is 0x8013C47C + 272 * 60 =
    // 0x8014043C. Testing the lower bound first keeps the unsigned subtraction from wrapping.
    if (address < sprite_pool || (address - sprite_pool) % sprite_size != 0 ||
        (address - sprite_pool) / sprite_size >= sprite_count)
        return false;
    if (span_byte(ram, address + 0x04) != 1 || span_byte(ram, address + 0x05) != 8 ||
        span_word(ram, address + 0x14) != 0x802D1C3Cu || span_word(ram, address + 0x30) != 0x802A6B6Cu ||
        span_half(ram, address + 0x20) != 54 || span_half(ram, address + 0x24) != 166 ||
        std::bit_cast<float>(span_word(ram, address + 0x28)) != 1.0f ||
        std::bit_cast<float>(span_word(ram, address + 0x2C)) != 1.0f)
        return false;
    if (span_word(ram, current_texture_word) != 0x802D1C24u) return false;
    const std::uint32_t entry = span_word(ram, address + 0x38);
    // The pointer comes from guest memory, so it is bounded before use; the highest value accepted
    // leaves 68 bytes up to 0x80800000, which covers the halfword at 0x20.
    if (entry < guest_ram_base || entry > 0x807FFFBCu || entry % 4 != 0) return false;
    return span_half(ram, entry + 0x20) == 6;
}

}  // namespace

const PalOptionsProfile& pal_options_profile() { return *active.load(std::memory_order_acquire); }

namespace profile_detail {
// Keeps the pointer, not a copy, so the profile must outlive its use here. The release store pairs
// with the acquire load in pal_options_profile, which makes the profile's contents visible to the
// reading thread.
void use_pal_options_profile(const PalOptionsProfile* profile) {
    active.store(profile == nullptr ? &built_in : profile, std::memory_order_release);
}
}  // namespace profile_detail

namespace options_screen {

std::optional<std::uint32_t> cursor(std::span<const std::uint8_t> rdram) {
    if (!is_guest_ram(rdram)) return std::nullopt;
    if (span_word(rdram, screen_word) != options_screen_record || span_byte(rdram, screen_ready_byte) != 1)
        return std::nullopt;
    const std::uint8_t cursor = span_byte(rdram, cursor_byte);
    if (cursor > 7) return std::nullopt;
    return cursor;
}

bool proven(std::span<const std::uint8_t> rdram) {
    if (!pal_object_list_holds(rdram, options_object_routine)) return false;
    for (const ProfileDigest& range : pal_options_profile().code)
        if (!matches_profile_digest(rdram, range)) return false;
    return true;
}

}  // namespace options_screen

std::optional<PalOptionsPcLabel> pal_options_pc_label(std::span<const std::uint8_t> rdram, std::uint64_t sprite) {
    // The sprite's own words first: an ordinary sprite is told apart by them alone.
    if (!is_guest_ram(rdram) || !is_pc_label_sprite(rdram, sprite)) return std::nullopt;
    const std::optional<std::uint32_t> cursor = options_screen::cursor(rdram);
    if (!cursor || !options_screen::proven(rdram)) return std::nullopt;
    // The third range covers 24 bytes from 0x802A6B6C and so includes the two offsets read below,
    // which are used only after this proof.
    for (const ProfileDigest& range : pal_options_profile().label_data)
        if (!matches_profile_digest(rdram, range)) return std::nullopt;
    const auto address = static_cast<std::uint32_t>(sprite);
    // Offsets and positions are signed halfwords: a stored 0xFFFE means -2 and would move the
    // sprite's x of 54 to 52.
    const auto dx = static_cast<std::int16_t>(span_half(rdram, label_offsets));
    const auto dy = static_cast<std::int16_t>(span_half(rdram, label_offsets + 2));
    return PalOptionsPcLabel{static_cast<std::int16_t>(span_half(rdram, address + 0x20)) + dx,
                             static_cast<std::int16_t>(span_half(rdram, address + 0x24)) + dy, 128, 16,
                             *cursor == 6};
}

}  // namespace kesvara
