// One thread swaps overlays by cartridge copies while others resolve their
// addresses: every answer must be one the reference walk gives at some state
// of the copy sequence.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "allowed_answers.hpp"
#include "kesvara/guest_dispatch.hpp"
#include "reference_dispatch.hpp"

namespace {

using namespace dispatch_test;

struct Operation {
    bool clear;
    std::uint32_t rom;
    std::uint32_t ram;
    std::uint32_t size;
};

TEST(DispatchThreads, ResolvesDuringOverlaySwapsGiveOnlyReferenceAnswers) {
    const auto sections = synthetic_sections();
    // The resident section is loaded once; the two overlays take turns, whole
    // or in two halves, with an occasional clear.
    std::vector<Operation> operations;
    std::mt19937 random(11);
    for (int i = 0; i < 3000; ++i) {
        const auto& s = sections[1 + i % 2];
        if (random() % 3 == 0) {
            const std::uint32_t half = (s.size / 2) & ~3u;
            operations.push_back({false, s.rom, s.vram, half});
            operations.push_back({false, s.rom + half, s.vram + half, s.size - half});
        } else {
            operations.push_back({false, s.rom, s.vram, s.size});
        }
        if (random() % 5 == 0) operations.push_back({true, 0, s.vram + static_cast<std::uint32_t>(random() % s.size), 0x20});
    }

    const std::vector<std::uint32_t> probes = {0x80000420, 0x80200000, 0x80200040, 0x80200080, 0x80200100};
    Registry registry;
    ReferenceRegistry reference;
    for (const auto& s : sections) {
        registry.add(s);
        reference.add(s);
    }
    copy(registry, 0x1000, 0x80000400, 0x100000);
    reference.apply_dma(0x1000, 0x80000400, 0x100000);

    std::map<std::uint32_t, std::set<int>> allowed;
    auto record_state = [&] {
        for (std::uint32_t address : probes)
            allowed[address].insert(number_of(reference_resolve<SyntheticProfile>(reference, address)));
    };
    record_state();
    for (const Operation& op : operations) {
        if (op.clear)
            reference.invalidate(op.ram, op.size);
        else
            reference.apply_dma(op.rom, op.ram, op.size);
        record_state();
    }

    kesvara::GuestDispatch<SyntheticProfile> dispatch(registry);
    expect_only_allowed_answers(
        probes, allowed,
        [&](std::uint32_t address) {
            const int answer = number_of(dispatch.resolve(address));
            (void)registry.active_names();
            return answer;
        },
        [&] {
            for (const Operation& op : operations) {
                if (op.clear) {
                    registry.invalidate(op.ram, op.size);
                } else {
                    copy(registry, op.rom, op.ram, op.size);
                }
            }
        });
    // The swaps reach both overlays' answers at the shared address.
    EXPECT_TRUE(allowed[0x80200040].count(overlay_hook));
    EXPECT_TRUE(allowed[0x80200040].count(21));
}

// Sections added while lookups run (the registry rebuilds its index then):
// every answer is one the reference gives after some prefix of the adds and
// copies.
TEST(DispatchThreads, LookupsDuringRegistrationGiveOnlyReferenceAnswers) {
    std::vector<Registry::Section> sections;
    for (std::uint32_t i = 0; i < 40; ++i) {
        const std::uint32_t vram = 0x80100000u + (i % 8) * 0x1000u;
        sections.push_back(section("overlay_" + std::to_string(i), 0x10000u * (i + 1), vram, 0x800, 0x400,
                                   {{0x0, 0x40, static_cast<int>(i)}, {0x100, 0x40, static_cast<int>(100 + i)}}));
    }
    std::vector<std::uint32_t> probes;
    for (std::uint32_t slot = 0; slot < 8; ++slot) {
        probes.push_back(0x80100000u + slot * 0x1000u);
        probes.push_back(0x80100100u + slot * 0x1000u);
    }

    ReferenceRegistry reference;
    std::map<std::uint32_t, std::set<int>> allowed;
    auto record_state = [&] {
        for (std::uint32_t address : probes) allowed[address].insert(number_of(reference.find(address)));
    };
    record_state();
    for (const auto& s : sections) {
        reference.add(s);
        record_state();
        reference.apply_dma(s.rom, s.vram, s.size);
        record_state();
    }

    Registry registry;
    expect_only_allowed_answers(
        probes, allowed, [&](std::uint32_t address) { return number_of(registry.find(address)); },
        [&] {
            for (const auto& s : sections) {
                registry.add(s);
                copy(registry, s.rom, s.vram, s.size);
            }
        });
    // After the last copy each slot holds the overlay copied there last.
    EXPECT_EQ(number_of(registry.find(0x80100000u)), 32);
    EXPECT_EQ(number_of(registry.find(0x80107100u)), 139);
}

}  // namespace
