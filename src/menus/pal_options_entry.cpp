#include "kesvara/pal_options_entry.hpp"

namespace kesvara {

std::optional<PalOptionsEntry> pal_options_entry(std::span<const std::uint8_t>) { return std::nullopt; }

}  // namespace kesvara
