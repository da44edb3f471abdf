// Menu drawings reported to the menu tracker so that it can interpolate them.
#pragma once

#include <cstdint>
#include <span>

namespace kesvara {

// Under the menu tracker's mutex and only while the tracker is enabled, with an
// 8 MiB span of guest RAM and a non-zero owner, records the display-list
// commands between the guest addresses begin and end as one more drawing of
// that owner (each owner gets a running ordinal).
void observe_menu_canvas(std::span<const std::uint8_t> ram, std::uint64_t owner, std::uint32_t begin,
                         std::uint32_t end);

}  // namespace kesvara
