// One thread swaps overlays by the game's own cartridge DMA (the bound
// osEPiStartDma) while others resolve their addresses: every answer must be
// one the reference walk gives at some state of the copy sequence.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <vector>

#include "allowed_answers.hpp"
#include "guest/guest_memory.hpp"
#include "kesvara/guest_dispatch.hpp"
#include "kesvara/reviewed_services.hpp"
#include "reference_dispatch.hpp"
#include "runtime/cartridge.hpp"

namespace {

using namespace dispatch_test;

struct Copy {
    std::uint32_t rom;
    std::uint32_t ram;
    std::uint32_t size;
};

// Requests the copy from the game's side: the runtime's cartridge handle
// above RAM, an I/O message and its reply queue in RAM.
void request(std::uint8_t* rdram, const Copy& copy) {
    constexpr std::uint32_t message = 0x80100000u;
    runtime::write_u32(rdram, 0x80800000u + 0x0C, 0xB0000000u);
    runtime::write_u32(rdram, message + 0x04, 0x80100100u);
    runtime::write_u32(rdram, message + 0x08, copy.ram);
    runtime::write_u32(rdram, message + 0x0C, copy.rom);
    runtime::write_u32(rdram, message + 0x10, copy.size);
    guest_context ctx{};
    ctx.r4 = runtime::sign_extend(0x80800000u);
    ctx.r5 = runtime::sign_extend(message);
    ctx.r6 = 0;
    kesvara::reviewed_service(0x80058860u)(rdram, &ctx);
}

TEST(CartridgeDmaThreads, ResolvesDuringOverlayDmaGiveOnlyReferenceAnswers) {
    const auto sections = synthetic_sections();
    std::vector<Copy> copies;
    std::mt19937 random(23);
    for (int i = 0; i < 2000; ++i) {
        const auto& s = sections[1 + random() % 2];
        if (random() % 3 == 0) {
            const std::uint32_t half = (s.size / 2) & ~7u;
            copies.push_back({s.rom, s.vram, half});
            copies.push_back({s.rom + half, s.vram + half, s.size - half});
        } else {
            copies.push_back({s.rom, s.vram, s.size});
        }
        // Now and then bytes from elsewhere in the image over part of it.
        if (random() % 6 == 0) copies.push_back({0x30000u, s.vram + (static_cast<std::uint32_t>(random() % s.size) & ~7u), 0x20});
    }

    std::vector<std::uint8_t> memory(0x801000);
    std::uint8_t* rdram = memory.data();
    runtime::set_rom_contents(std::vector<std::uint8_t>(0x1000000, 0x5A));

    kesvara::SectionRegistry<guest_function>& registry = kesvara::section_registry();
    ReferenceRegistry reference;
    for (const auto& s : sections) {
        registry.add(s);
        reference.add(s);
    }
    request(rdram, {0x1000, 0x80000400, 0x62000});
    reference.apply_dma(0x1000, 0x80000400, 0x62000);

    const std::vector<std::uint32_t> probes = {0x80000420, 0x80200000, 0x80200040, 0x80200080, 0x80200100};
    std::map<std::uint32_t, std::set<int>> allowed;
    auto record_state = [&] {
        for (std::uint32_t address : probes)
            allowed[address].insert(number_of(reference_resolve<SyntheticProfile>(reference, address)));
    };
    record_state();
    for (const Copy& c : copies) {
        reference.apply_dma(c.rom, c.ram, c.size);
        record_state();
    }

    const kesvara::GuestDispatch<SyntheticProfile> dispatch(registry);
    expect_only_allowed_answers(
        probes, allowed, [&](std::uint32_t address) { return number_of(dispatch.resolve(address)); },
        [&] {
            for (const Copy& c : copies) request(rdram, c);
        });
    // The copies reach both overlays' answers at the shared address, and the
    // hook the overlay at 0x80200000 carries.
    EXPECT_TRUE(allowed[0x80200040].count(overlay_hook));
    EXPECT_TRUE(allowed[0x80200040].count(21));
    // The registry ends where the reference does.
    for (std::uint32_t address : probes)
        EXPECT_EQ(number_of(dispatch.resolve(address)),
                  number_of(reference_resolve<SyntheticProfile>(reference, address)));
}

}  // namespace
