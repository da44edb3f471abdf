// Reads of the renderer's shared queue resources that the present thread
// writes: always under their mutex.
#pragma once

#include <cstdint>

namespace Prism {
class SharedQueueResources;
}

namespace kesvara::platform {

std::uint32_t display_refresh_rate(Prism::SharedQueueResources& shared);
std::uint32_t swap_chain_height(Prism::SharedQueueResources& shared);

}  // namespace kesvara::platform
