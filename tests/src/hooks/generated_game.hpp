// The translated test game's sections, as its build generated them,
// registered where the dispatch finds them; when `loaded`, each also loaded
// at its address as the game's copy would load it.
#pragma once

#include <cstddef>
#include <mutex>

#include "kesvara/section_registry.hpp"

namespace hooks_test {

inline void register_generated_game(bool loaded = true) {
    auto& registry = kesvara::section_registry();
    kesvara::register_generated_sections(registry);
    if (!loaded) return;
    const kesvara::GeneratedSections& table = kesvara::generated_sections();
    std::lock_guard lock(registry.mutex());
    for (std::size_t s = 0; s < table.count; ++s)
        registry.apply_dma(table.sections[s].rom, table.sections[s].vram, table.sections[s].size);
}

}  // namespace hooks_test
