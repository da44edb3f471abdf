// The display-list probe's front ends, the menu-avatar proof and its task bank
// over arbitrary guest bytes and starts. The input writes chunks of bytes into
// the regions these walks read (lists, the screen record, object nodes, slot
// tables, record pools, the arena, the grid words), then every walk runs from
// a start the input chooses. Nothing may read outside guest RAM (the
// sanitizers watch) and nothing may throw.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "fuzz_reader.hpp"
#include "kesvara/graphics_task_bank.hpp"
#include "kesvara/pal_menu_avatar.hpp"
#include "kesvara/transform_layout.hpp"
#include "support/synthetic_guest_ram.hpp"

namespace {

struct Region {
    std::uint32_t address;
    std::uint32_t size;
};
constexpr std::array<Region, 12> regions{{
    {0x80100000u, 0x4000},        // display lists
    {0x807FF000u, 0x1000},        // the top of memory
    {0x8013B400u, 0x100},         // the screen record and scene bytes
    {0x80077390u, 4},             // the object list head
    {0x801E7070u, 220 * 116},     // object nodes
    {0x801A07CCu, 0x200},         // model slot tables
    {0x80145624u, 0x3000},        // record pool A
    {0x8014FF5Cu, 0x3000},        // record pool B
    {0x800A7848u, 0xA200},        // the matrix arena
    {0x800BD9D8u, 16},            // grid words
    {0x802ACD78u, 8},             // extra records
    {0x80200000u, 0x4000},        // grid list, vertices and content
}};

// Synthetic code words for the proof's three blocks, present in the world so
// that inputs can reach the proof's later steps.
std::vector<std::uint32_t> code(std::uint32_t seed, std::size_t count) {
    std::vector<std::uint32_t> words(count);
    for (std::size_t i = 0; i < count; ++i) words[i] = seed * 0x01000193u + static_cast<std::uint32_t>(i) * 0x9E3779B9u;
    return words;
}

struct World {
    World() {
        for (std::size_t i = 0; i < a.size(); ++i) ram.set_word(0x802BDA2Cu + 4 * static_cast<std::uint32_t>(i), a[i]);
        for (std::size_t i = 0; i < b.size(); ++i) ram.set_word(0x802A0C48u + 4 * static_cast<std::uint32_t>(i), b[i]);
        for (std::size_t i = 0; i < c.size(); ++i) ram.set_word(0x802A8434u + 4 * static_cast<std::uint32_t>(i), c[i]);
        layout.record_pools = {{{0x145624u, 285, 152}, {0x14FF5Cu, 900, 96}}};
        layout.perspective_addresses = {0xC1AC0u, 0xC1B00u};
        layout.microcode = {{{0x69AD0u, 0x99EF0u}, {0x6AE60u, 0x9A310u}}};
    }
    const std::vector<std::uint32_t> a = code(1, 15), b = code(2, 16), c = code(3, 16);
    test_support::SyntheticGuestRam ram;
    kesvara::TransformGuestLayout layout;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static World world;
    fuzz::Reader in(data, size);
    const std::uint64_t start = in.u8() & 1 ? 0xFFFFFFFF00000000ull | in.u32() : in.u32();
    const std::uint32_t target = in.u32();
    std::array<std::uint32_t, 2> banks{in.u32(), in.u32()};
    std::array<std::uint32_t, 16> segments{};
    for (std::uint32_t& s : segments) s = in.u8() & 1 ? in.u32() : 0x80100000u;

    // Chunks of bytes, undone after the walks.
    std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> saved;
    while (!in.empty()) {
        const Region& region = regions[in.u8() % regions.size()];
        const std::uint32_t offset = in.u16() % region.size;
        const std::uint32_t length = std::min<std::uint32_t>(in.u8(), region.size - offset);
        const std::uint32_t address = region.address + offset;
        if (length == 0) continue;
        std::vector<std::uint8_t> old(length);
        std::memcpy(old.data(), world.ram.rdram() + (address - 0x80000000u), length);
        saved.emplace_back(address, std::move(old));
        for (std::uint32_t i = 0; i < length; ++i) world.ram.rdram()[address - 0x80000000u + i] = in.u8();
    }

    const std::span<const std::uint8_t> ram = world.ram.span();
    (void)kesvara::graphics_task_model_references(ram, start, world.layout);
    (void)kesvara::graphics_task_reaches_list(ram, start, target, world.layout);
    (void)kesvara::graphics_task_bank(ram, start, std::span<const std::uint32_t, 2>(banks));
    (void)kesvara::graphics_task_bank(ram, start, std::span<const std::uint32_t, 2>(banks),
                                      std::span<const std::uint32_t, 16>(segments));
    const auto proof = kesvara::avatar_detail::verified_pal_menu_avatar(ram, {world.a, world.b, world.c});
    if (proof) {
        (void)kesvara::pal_menu_avatar_task_bank(ram, start, *proof);
    } else {
        // A proof of the input's own making: its slots straight from the bytes.
        kesvara::PalMenuAvatarProof made;
        made.scope.scene = 0x0607;
        made.scope.record_count = (target & 1) ? 38 : 19;
        for (std::size_t i = 0; i < made.matrix_slots.size(); ++i)
            made.matrix_slots[i] = {0xA7848u + 64 * static_cast<std::uint32_t>(i), banks[i % 2]};
        (void)kesvara::pal_menu_avatar_task_bank(ram, start, made);
    }

    for (auto it = saved.rbegin(); it != saved.rend(); ++it)
        std::memcpy(world.ram.rdram() + (it->first - 0x80000000u), it->second.data(), it->second.size());
    return 0;
}
