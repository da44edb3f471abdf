// The radar's capture: marks accepted while the radar draws, the finished list
// verified against them, and the bank's bytes kept to test it again later.
#include "kesvara/pal_radar_interpolation.hpp"

#include <algorithm>

#include "kesvara/graphics_task_bank.hpp"
#include "menu_guest_memory.hpp"
#include "menu_sprite_runtime_internal.hpp"

namespace kesvara {
namespace {

using namespace menu_detail;

// Collects marks for the texture rectangles written into one radar bank and accepts them once the
// finished list agrees. begin selects the bank and clears old results, emit adds marks while the
// capture is active, and finish walks the list, pairs rectangles with marks and copies the bytes.
// After that, unchanged compares the copy with guest memory, and reachable adds a walk from a
// graphics task's data pointer. The active and finished flags refuse calls made out of that order.
constexpr std::uint32_t model_pool = 0x145624u;
constexpr std::uint32_t model_count = 285;
constexpr std::uint32_t model_stride = 152;
constexpr std::uint32_t radar_frame_list = 0x802B2890u;

bool is_model_record(std::uint32_t record) {
    // Bits 23 to 30 must be clear, so 0x00145624 and 0x80145624 both pass while 0xA0145624 fails.
    if ((record & 0x7F800000u) != 0) return false;
    const std::uint32_t physical = record & 0x7FFFFFu;
    if (physical < model_pool) return false;
    const std::uint32_t offset = physical - model_pool;
    // The address must be the start of a record: 0x801456BC is offset 152, index 1 with remainder
    // 0. Index 284 is the last one allowed.
    return offset / model_stride < model_count && offset % model_stride == 0;
}

bool is_usable_tag(const TransformTag& tag) {
    return tag.id != 0 && tag.generation != 0 && tag.epoch != 0 && is_model_record(tag.record);
}

// The texture rectangle at `command`: 0xE4, then 0xE1000000 and 0xF1000000.
bool is_texture_rectangle(std::span<const std::uint8_t> rdram, std::uint32_t command) {
    return (guest_word(rdram, command) >> 24) == 0xE4u && guest_word(rdram, command + 8) == 0xE1000000u &&
           guest_word(rdram, command + 16) == 0xF1000000u;
}

// The radar's display lists as the game's task walk needs them.
TransformGuestLayout radar_walk_layout() {
    TransformGuestLayout layout;
    layout.perspective_addresses = {0xC1AC0u, 0xC1B00u};
    layout.microcode = {{{0x69AD0u, 0x99EF0u}, {0x6AE60u, 0x9A310u}}};
    return layout;
}

}  // namespace

bool PalRadarCapture::begin(std::span<const std::uint8_t> rdram, TransformTag radar, std::uint32_t bank_index,
                            std::uint32_t bank_address) {
    // The old capture is dropped before the checks, so a refused begin leaves nothing that emit,
    // finish or unchanged would accept.
    active = false;
    finished = false;
    marks.clear();
    bank_bytes.clear();
    if (!is_guest_memory(rdram) || !is_usable_tag(radar) || bank_index > 1) return false;
    if (bank_address != pal_radar_bank0 + pal_radar_bank_size * bank_index) return false;
    bank = bank_address;
    tag = radar;
    active = true;
    return true;
}

bool PalRadarCapture::emit(std::span<const std::uint8_t> rdram, std::uint32_t command, std::uint32_t end,
                           TransformTag mark, std::uint32_t code) {
    if (!active || finished) return false;
    // One bad mark discards the whole capture: with active cleared, later emit and finish calls
    // return false until begin succeeds again.
    const auto abort = [this] {
        active = false;
        marks.clear();
        return false;
    };
    if (!is_guest_memory(rdram) || !is_usable_tag(mark) || mark.epoch != tag.epoch || code == 0) return abort();
    // The order matters: a command below the bank would wrap in the subtraction. The limit leaves
    // room for the rectangle's 24 bytes.
    if (command % 8 != 0 || command < bank || command - bank > pal_radar_bank_size - 24) return abort();
    if (end != command + 24 || !is_texture_rectangle(rdram, command)) return abort();
    for (const PalRadarMark& existing : marks) {
        if (existing.command == command) return abort();
        // The same record and generation may return with another code, but an exact repeat would
        // give two rectangles one identity.
        if (existing.tag.record == mark.record && existing.tag.generation == mark.generation &&
            existing.code == code)
            return abort();
    }
    marks.push_back({command, mark, code});
    return true;
}

bool PalRadarCapture::finish(std::span<const std::uint8_t> rdram, std::uint32_t end) {
    if (!active || finished) return false;
    active = false;
    if (!is_guest_memory(rdram) || end % 8 != 0 || end < bank + 8 || end > bank + pal_radar_bank_size) return false;
    const std::uint32_t last = end - 8;
    if (guest_word(rdram, last) != 0xDF000000u || guest_word(rdram, last + 4) != 0) return false;
    for (const PalRadarMark& mark : marks) {
        if (mark.command + 24 > last) return false;
    }
    std::size_t matches = 0;
    // The loop has no step of its own: a rectangle advances 24 bytes, so its other words are not
    // read as commands, and anything else advances 8.
    for (std::uint32_t at = bank; at < last;) {
        const std::uint32_t w0 = guest_word(rdram, at);
        switch (w0 >> 24) {
        case 0xE4: {
            if (at + 24 > last || !is_texture_rectangle(rdram, at)) return false;
            const bool marked = std::any_of(marks.begin(), marks.end(),
                                            [at](const PalRadarMark& mark) { return mark.command == at; });
            if (!marked) return false;
            ++matches;
            at += 24;
            continue;
        }
        case 0xDE:
            // 0xDE is accepted just once, as the first command and with the radar frame list as
            // its operand.
            if (at != bank || w0 != 0xDE000000u || guest_word(rdram, at + 4) != radar_frame_list) return false;
            break;
        case 0xDD:
        // The loop stops short of the final terminator, so a 0xDF met here would end the list
        // early.
        case 0xDF:
        case 0x03:
        case 0x04:
            return false;
        default:
            break;
        }
        at += 8;
    }
    // emit refuses repeated commands, so equal counts mean that marks and rectangles pair one to
    // one. A mark the walk did not land on makes the count too small.
    if (matches != marks.size()) return false;
    const std::uint32_t physical = bank & 0x7FFFFFu;
    bank_bytes.assign(rdram.begin() + physical, rdram.begin() + physical + (end - bank));
    finished = true;
    return true;
}

bool PalRadarCapture::unchanged(std::span<const std::uint8_t> rdram) const {
    if (!finished || !is_guest_memory(rdram)) return false;
    if (bank_bytes.empty()) return true;
    const std::uint32_t physical = bank & 0x7FFFFFu;
    if (std::size_t{physical} + bank_bytes.size() > rdram.size()) return false;
    return std::equal(bank_bytes.begin(), bank_bytes.end(), rdram.begin() + physical);
}

bool PalRadarCapture::reachable(std::span<const std::uint8_t> rdram, std::uint64_t data_pointer) const {
    // A bank that has changed since finish is refused before the task is walked.
    if (!unchanged(rdram)) return false;
    static const TransformGuestLayout layout = radar_walk_layout();
    return graphics_task_reaches_list(rdram, data_pointer, bank & 0x7FFFFFu, layout);
}

void observe_menu_radar(std::span<const std::uint8_t> rdram, const PalRadarCapture& capture) {
    menu_detail::process_runtime().observe_radar(rdram, capture);
}

void retire_menu_radar_bank(std::uint32_t bank) { menu_detail::process_runtime().retire_radar_bank(bank); }

}  // namespace kesvara
