// A translated test game's sections, as its build generated them, registered
// where the dispatch finds them, and loaded at their addresses as the game's
// copies load them: all of them, or the one from an image offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>

#include "kesvara/section_registry.hpp"

namespace test_support {

// The cartridge copy of every generated section whose image offset is `rom`,
// or of every section when `rom` is none.
inline void load_generated_sections(std::optional<std::uint32_t> rom = std::nullopt) {
    auto& registry = kesvara::section_registry();
    const kesvara::GeneratedSections& table = kesvara::generated_sections();
    std::lock_guard lock(registry.mutex());
    for (std::size_t s = 0; s < table.count; ++s)
        if (!rom || table.sections[s].rom == *rom)
            registry.apply_dma(table.sections[s].rom, table.sections[s].vram, table.sections[s].size);
}

// Registers the game's sections; when `loaded`, loads every one of them too.
inline void register_generated_game(bool loaded = true) {
    kesvara::register_generated_sections(kesvara::section_registry());
    if (loaded) load_generated_sections();
}

}  // namespace test_support
