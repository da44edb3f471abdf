// The radar capture over arbitrary bytes in the radar banks and in a task
// area: the input writes chunks of bytes there, begins a capture of a bank it
// chooses, emits marks at places it chooses, finishes at an end it chooses
// and asks whether a task at an address it chooses reaches the bank. A
// finished capture's marks all lie inside its list as texture rectangles and
// its kept bytes are the bank's; nothing reads outside guest memory (the
// sanitizers watch).
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "fuzz_reader.hpp"
#include "kesvara/pal_radar_callback.hpp"
#include "kesvara/pal_radar_interpolation.hpp"
#include "support/synthetic_guest_ram.hpp"

namespace {

struct Region {
    std::uint32_t address;
    std::uint32_t size;
};
constexpr std::array<Region, 4> regions{{
    {kesvara::pal_radar_bank0 - 8, 2 * kesvara::pal_radar_bank_size + 16},  // both banks and their edges
    {0x80100000u, 0x1000},                                                   // a graphics task and its lists
    {0x807FF000u, 0x1000},                                                   // the top of guest memory
    {0x801313C0u, 28 * 312 + 32},                                            // the entity records
}};

constexpr kesvara::TransformTag model(std::uint32_t index, std::uint64_t generation, std::uint64_t epoch) {
    return {index + 1, 0x80145624u + 152 * index, generation, epoch};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static test_support::SyntheticGuestRam ram;
    fuzz::Reader in(data, size);
    std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> saved;
    const std::uint8_t chunks = in.u8() % 16;
    for (std::uint8_t c = 0; c < chunks && !in.empty(); ++c) {
        const Region& region = regions[in.u8() % regions.size()];
        const std::uint32_t offset = in.u16() % region.size;
        const std::uint32_t length = std::min<std::uint32_t>(in.u8(), region.size - offset);
        if (length == 0) continue;
        std::uint8_t* at = ram.rdram() + (region.address - 0x80000000u + offset);
        saved.emplace_back(region.address + offset, std::vector<std::uint8_t>(at, at + length));
        for (std::uint32_t i = 0; i < length; ++i) at[i] = in.u8();
    }

    kesvara::PalRadarCapture capture;
    const std::uint8_t choice = in.u8();
    const std::uint32_t bank_index = choice % 3;
    const std::uint32_t bank_address =
        choice & 0x80 ? in.u32() : kesvara::pal_radar_bank0 + kesvara::pal_radar_bank_size * bank_index;
    const std::uint64_t epoch = 1 + (choice >> 5 & 1);
    (void)capture.begin(ram.span(), model(in.u16() % 300, 1, 1), bank_index, bank_address);
    const std::uint8_t marks = in.u8() % 12;
    for (std::uint8_t m = 0; m < marks; ++m) {
        const std::uint32_t command = bank_address + (in.u16() % (kesvara::pal_radar_bank_size + 64)) - 32;
        const std::uint32_t end = in.u8() & 1 ? command + 24 : in.u32();
        (void)capture.emit(ram.span(), command, end, model(in.u16() % 300, 1 + in.u8() % 2, epoch), in.u16() % 5);
    }
    const std::uint32_t end = bank_address + in.u16() % (kesvara::pal_radar_bank_size + 64);
    if (capture.finish(ram.span(), end)) {
        for (const kesvara::PalRadarMark& mark : capture.marks) {
            if (mark.command < capture.bank || mark.command + 24 > end - 8) std::abort();
            if (ram.word(mark.command) >> 24 != 0xE4u) std::abort();
        }
        if (!capture.unchanged(ram.span())) std::abort();
    }
    (void)capture.reachable(ram.span(), 0x80100000u + in.u16() % 0x1000);
    (void)capture.reachable(ram.span(), in.u32());

    // The radar call's walks: the model an entity pointer stands for, and the
    // marks one call's append draws into a capture of bank 0.
    const std::uint8_t walk = in.u8();
    const std::uint32_t pointer = walk & 1 ? in.u32() : 0x801313C0u + in.u16() % (28 * 312 + 32);
    (void)kesvara::pal_radar_detail::entity_owner(ram.span(), pointer);
    kesvara::PalRadarCapture appended;
    if (appended.begin(ram.span(), model(1, 1, 1), 0, kesvara::pal_radar_bank0)) {
        const std::uint32_t start =
            walk & 2 ? in.u32() : kesvara::pal_radar_bank0 - 16 + in.u16() % (kesvara::pal_radar_bank_size + 32);
        const std::uint32_t stop = walk & 4 ? in.u32() : start + in.u16() % (kesvara::pal_radar_bank_size + 64);
        kesvara::pal_radar_detail::capture_appended(ram.span(), appended, start, stop, model(in.u16() % 300, 1, 1),
                                                    1 + in.u16());
        for (const kesvara::PalRadarMark& mark : appended.marks) {
            if (mark.command < kesvara::pal_radar_bank0 || mark.command < start || mark.command + 24 > stop) std::abort();
            if (ram.word(mark.command) >> 24 != 0xE4u) std::abort();
        }
    }

    for (auto it = saved.rbegin(); it != saved.rend(); ++it)
        std::memcpy(ram.rdram() + (it->first - 0x80000000u), it->second.data(), it->second.size());
    return 0;
}
