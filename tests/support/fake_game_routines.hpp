// Fake game routines for the port's hook tests: native functions registered
// in a section registry at the game's own addresses, in sections named as the
// game's (the resident section, "overlay_<rom>_<vram>" for an overlay), and
// made active by the cartridge copy that loads the section, so that the
// registry proves them exactly as it proves the translated game's routines.
// Needs kesvara_dispatch.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "guest/guest.h"
#include "kesvara/section_registry.hpp"

namespace test_support {

struct FakeRoutine {
    std::uint32_t address;
    guest_function* function;
    std::uint32_t size = 0x20;  // bytes of guest code
};

struct FakeSection {
    std::string name;
    std::uint32_t rom;
    std::uint32_t vram;
    std::uint32_t size;
    std::vector<FakeRoutine> routines;
};

// The game's resident section: image offset 0x1000, loaded at 0x80000400.
inline FakeSection fake_resident_section(std::uint32_t size, std::vector<FakeRoutine> routines) {
    return {"resident", 0x1000u, 0x80000400u, size, std::move(routines)};
}

// An overlay section, named after its image offset and load address.
inline FakeSection fake_overlay_section(std::uint32_t rom, std::uint32_t vram, std::uint32_t size,
                                        std::vector<FakeRoutine> routines) {
    char name[40];
    std::snprintf(name, sizeof name, "overlay_%x_%x", static_cast<unsigned>(rom), static_cast<unsigned>(vram));
    return {name, rom, vram, size, std::move(routines)};
}

// Adds the section (all of it code) to the registry.
inline void register_fake_section(kesvara::SectionRegistry<guest_function>& registry, const FakeSection& fake) {
    kesvara::SectionRegistry<guest_function>::Section section;
    section.name = fake.name;
    section.rom = fake.rom;
    section.vram = fake.vram;
    section.size = fake.size;
    section.text_size = fake.size;
    for (const FakeRoutine& routine : fake.routines)
        section.entries.push_back({routine.address - fake.vram, routine.function, routine.size, {}});
    registry.add(std::move(section));
}

// The cartridge copy that loads the whole section where it belongs.
inline void load_fake_section(kesvara::SectionRegistry<guest_function>& registry, const FakeSection& fake) {
    std::lock_guard lock(registry.mutex());
    registry.apply_dma(fake.rom, fake.vram, fake.size);
}

}  // namespace test_support
