// The radar's replacement draw. Until the game-generation tool supplies the
// radar's own body with its calls wrapped, the replacement runs the game's
// radar draw and captures nothing; the capture rules its wrapped calls
// follow are here.
#include "kesvara/pal_radar_callback.hpp"

#include <cstring>

#include "kesvara/guest_dispatch.hpp"

namespace kesvara::pal_radar_detail {
namespace {

constexpr std::uint32_t guest_size = 0x800000;

// A KSEG0 address whose word lies within guest memory and is aligned.
bool word_address(std::uint32_t address) { return address >= 0x80000000u && address <= 0x807FFFFCu && address % 4 == 0; }

std::uint32_t word_at(std::span<const std::uint8_t> rdram, std::uint32_t address) {
    std::uint32_t value = 0;
    std::memcpy(&value, rdram.data() + (address & 0x7FFFFFu), 4);
    return value;
}

}  // namespace

std::uint32_t entity_owner(std::span<const std::uint8_t> rdram, std::uint32_t p) {
    if (rdram.size() != guest_size) return 0;
    if (p < entity_records || p - entity_records >= entity_stride * entity_count) return 0;
    if ((p - entity_records) % entity_stride != 0 || p % 4 != 0) return 0;
    const std::uint32_t q = word_at(rdram, p + 156);
    if (!word_address(q)) return 0;
    return word_at(rdram, q);
}

void capture_appended(std::span<const std::uint8_t> rdram, PalRadarCapture& capture, std::uint32_t start,
                      std::uint32_t end, const TransformTag& tag, std::uint32_t code) {
    if (rdram.size() != guest_size) return;
    if (start % 8 != 0 || end < start || end - start > pal_radar_bank_size) return;
    for (std::uint32_t at = start; at < end;) {
        if (!word_address(at) || (word_at(rdram, at) >> 24) != 0xE4u) {
            at += 8;
            continue;
        }
        capture.emit(rdram, at, at + 24, tag, code);
        at += 24;
    }
}

}  // namespace kesvara::pal_radar_detail

extern "C" void kesvara_pal_radar_callback(std::uint8_t* rdram, guest_context* ctx) {
    kesvara::run_original_guest(0x802A5290u, rdram, ctx);
}
