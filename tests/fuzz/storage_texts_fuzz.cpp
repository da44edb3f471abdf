// The game-profile step's storage-text file parser over arbitrary text: a
// typed outcome every time; accepted texts have every game text the table
// asks for, each exactly as long as its area, and write a header.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kesvara/storage_text_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto read = kesvara::profile::parse_storage_texts(text);
    if (read.texts.has_value() == !read.error.empty()) std::abort();
    if (!read.texts) return 0;
    for (std::size_t i = 0; i < kesvara::pal_storage_text_areas.size(); ++i) {
        const auto& area = kesvara::pal_storage_text_areas[i];
        const bool selected = area.forms == kesvara::StorageTextForms::selected;
        if (read.texts->areas[i].game.size() != (selected ? 0u : area.length)) std::abort();
    }
    if (kesvara::profile::storage_texts_header(&*read.texts, "fuzz").empty()) std::abort();
    return 0;
}
