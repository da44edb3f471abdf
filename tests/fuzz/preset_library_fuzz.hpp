// Reads random text as a preset library file of one kind. A refused text
// leaves the library as it was; an accepted one always saves, to a text that
// reads back to the same library (the same text again, and for draw-call
// presets the same key hashes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "prism/prism_preset.hpp"

namespace fuzz {

template <typename T, typename Compare>
int readPresetLibrary(const std::uint8_t* data, std::size_t size, Compare&& samePresets) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Prism::PresetLibrary<T> library;
    library.presetMap["before"];
    std::string before;
    if (!Prism::writePresetLibraryText(library, before)) std::abort();

    std::string error;
    if (!Prism::readPresetLibraryText(library, text, error)) {
        std::string after;
        if (error.empty() || !Prism::writePresetLibraryText(library, after) || after != before) std::abort();
        return 0;
    }
    std::string saved;
    if (!Prism::writePresetLibraryText(library, saved)) std::abort();
    Prism::PresetLibrary<T> again;
    if (!Prism::readPresetLibraryText(again, saved, error)) std::abort();
    std::string savedAgain;
    if (!Prism::writePresetLibraryText(again, savedAgain) || savedAgain != saved) std::abort();
    if (again.presetMap.size() != library.presetMap.size()) std::abort();
    auto it = again.presetMap.begin();
    for (const auto& [name, preset] : library.presetMap) {
        if (it->first != name || !samePresets(preset, it->second)) std::abort();
        ++it;
    }
    return 0;
}

}  // namespace fuzz
