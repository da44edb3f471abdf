// Where the game's Options screen stands, told from guest memory: the cursor
// row and whether it is on the PC Settings row the port adds there.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace kesvara {

struct PalOptionsEntry {
    std::uint32_t row;
    bool pc_settings;
};

// An answer only while the game's Options screen is current and proven; until
// the Options screen's proofs are built in, no answer. Never throws.
std::optional<PalOptionsEntry> pal_options_entry(std::span<const std::uint8_t> ram);

}  // namespace kesvara
