// The projected shadows and their tracker over arbitrary bytes in the records
// and tables they read. The input writes chunks of bytes into a synthetic
// match, then builds the shadow of a record it chooses, looks for a block and
// captures. A refused build leaves every byte of guest memory as it was; a
// built one is recognised afterwards; nothing reads outside guest memory (the
// sanitizers watch).
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "fuzz_reader.hpp"
#include "kesvara/pal_projected_shadow.hpp"
#include "kesvara/pal_shadow_vertices.hpp"
#include "src/tracking/pal_shadow_match.hpp"

namespace {

namespace detail = kesvara::projected_shadow_detail;

struct Region {
    std::uint32_t address;
    std::uint32_t size;
};
constexpr std::array<Region, 14> regions{{
    {shadow_test::pool1(0), 152 * 16},   // the ball, the players and their shadow records
    {shadow_test::pool2(0), 96 * 8},     // the ball's children
    {0x8013B400u, 0x60},                 // the scene record and its bytes
    {0x8009DED0u, 4},                    // the frame index
    {0x800839E0u, 4},                    // the shadow style
    {0x801A07CCu, 25 * 256},             // near shadow slots
    {0x800A5250u, 0x2300},               // shadow vertex slots
    {0x8012AAF0u, 132},                  // the joints
    {0x80083AD0u, 0x300},                // the game's shadow lists
    {0x802B2780u, 128},                  // the ball's shadow list
    {0x802A472Cu, 48},                   // the ball routine
    {0x802B43F0u, 0x1400},               // the ball pointers
    {shadow_test::vertex_buffer, 0x500}, // the game's shadow vertices
    {0x807E0000u, 0x20000},              // the block areas
}};

constexpr std::array<std::uint32_t, 4> records{shadow_test::player_shadow, shadow_test::ball, shadow_test::player,
                                               shadow_test::pool1(0)};

struct World {
    shadow_test::Match match;
    kesvara::PalShadowVertices tracker{shadow_test::prologue};
    std::vector<std::uint8_t> start = std::vector<std::uint8_t>(test_support::SyntheticGuestRam::size);
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static World world;
    auto& ram = world.match.ram;
    fuzz::Reader in(data, size);
    const std::uint8_t choice = in.u8();
    const std::uint64_t record = choice & 0x80 ? in.u32() : records[choice % records.size()];

    std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> saved;
    while (!in.empty()) {
        const Region& region = regions[in.u8() % regions.size()];
        const std::uint32_t offset = in.u16() % region.size;
        const std::uint32_t length = std::min<std::uint32_t>(in.u8(), region.size - offset);
        if (length == 0) continue;
        const std::uint32_t address = region.address + offset;
        std::vector<std::uint8_t> old(length);
        std::memcpy(old.data(), ram.rdram() + (address - 0x80000000u), length);
        saved.emplace_back(address, std::move(old));
        for (std::uint32_t i = 0; i < length; ++i) ram.rdram()[address - 0x80000000u + i] = in.u8();
    }
    // The block areas and the records the build writes are put back as well.
    std::vector<std::uint8_t>& start = world.start;
    std::memcpy(start.data(), ram.rdram(), start.size());

    world.tracker.allocation(record);
    world.tracker.begin_frame(ram.span());
    const std::uint32_t index = ram.word(0x8009DED0u);
    if (detail::project(ram.span(), record, shadow_test::prologue)) {
        if (!detail::recognise(ram.span(), static_cast<std::uint32_t>(record), index, shadow_test::prologue))
            std::abort();
    } else if (std::memcmp(ram.rdram(), start.data(), start.size()) != 0) {
        std::abort();
    }
    for (std::uint32_t i = 0; i < 2; ++i)
        (void)detail::recognise(ram.span(), static_cast<std::uint32_t>(record), i, shadow_test::prologue);
    (void)world.tracker.capture(ram.span(), record);
    detail::restore(ram.span(), record, shadow_test::prologue);
    (void)kesvara::verified_pal_near_shadow_list(ram.span());

    std::memcpy(ram.rdram(), start.data(), start.size());
    for (auto it = saved.rbegin(); it != saved.rend(); ++it)
        std::memcpy(ram.rdram() + (it->first - 0x80000000u), it->second.data(), it->second.size());
    world.tracker.release(record);
    return 0;
}
