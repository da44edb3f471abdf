/*
 * Plays a menu sound by calling the guest's sound routine on a copy of the registers, once the
 * digests, the stack pointer and the request table have been checked. The result is 3 when it
 * refuses without calling, 2 when the table was already full, 1 when the same id was already
 * waiting and 0 otherwise. The routine is called in the last three cases alike.
 */
#include "kesvara/pal_menu_audio.hpp"

#include "drawing_call.hpp"
#include "kesvara/pal_drawing_profile.hpp"
#include "kesvara/widescreen_profile.hpp"

namespace kesvara {
namespace {

constexpr std::uint32_t pending_count = 0x8009DEA4u;
constexpr std::uint32_t table_edit = 0x8009E07Cu;
constexpr std::uint32_t request_table = 0x80166198u;
constexpr std::uint32_t table_capacity = 8;
constexpr std::uint32_t stack_borrow = 64;

}  // namespace

int play_pal_menu_sound(std::span<std::uint8_t> rdram, const guest_context& ctx, PalMenuSound sound,
                        guest_function* routine) {
    std::uint32_t id = 0;
    switch (sound) {
        case PalMenuSound::move: id = 0x101; break;
        case PalMenuSound::confirm:
        case PalMenuSound::back: id = 0x100; break;
        case PalMenuSound::failure: id = 0x152; break;
        default: return 3;
    }
    if (!is_guest_ram(rdram) || routine == nullptr) return 3;

    const std::uint32_t upper = static_cast<std::uint32_t>(ctx.r29 >> 32);
    if (upper != 0 && upper != 0xFFFFFFFFu) return 3;
    const auto sp = drawing::borrowing_stack_pointer(ctx, stack_borrow);
    const auto odd = drawing::odd_register_offset(ctx);
    if (!sp || !odd) return 3;

    const PalDrawingProfile& profile = pal_drawing_profile();
    if (!matches_profile_digest(rdram, profile.sound_routine) || !matches_profile_digest(rdram, profile.sound_append))
        return 3;

    // Count and entries are read before the call, since the routine may change them. An entry is
    // four bytes with the id in its second half.
    const std::uint32_t count = span_byte(rdram, pending_count);
    if (count > table_capacity || span_byte(rdram, table_edit) != 0) return 3;
    bool pending = false;
    for (std::uint32_t i = 0; i < count; ++i)
        if (span_half(rdram, request_table + 4 * i + 2) == id) pending = true;

    guest_context copy;
    drawing::copy_for_call(copy, ctx, *odd);
    copy.r4 = id;
    {
        // The braces end the loan as soon as the routine returns.
        const drawing::StackLoan<stack_borrow> loan(rdram, *sp);
        routine(rdram.data(), &copy);
    }
    if (count == table_capacity) return 2;
    return pending ? 1 : 0;
}

}  // namespace kesvara
