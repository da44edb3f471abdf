/*
 * Reads the cursor from its fixed places first, then has the object list and code digests confirm
 * what it means.
 */
#include "kesvara/pal_options_entry.hpp"

#include "pal_options_screen.hpp"

namespace kesvara {

std::optional<PalOptionsEntry> pal_options_entry(std::span<const std::uint8_t> rdram) {
    const std::optional<std::uint32_t> cursor = options_screen::cursor(rdram);
    if (!cursor || !options_screen::proven(rdram)) return std::nullopt;
    return PalOptionsEntry{*cursor, *cursor == 6};
}

}  // namespace kesvara
