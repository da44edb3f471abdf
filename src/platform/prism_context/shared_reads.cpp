/*
 * Copies one value per call out of the shared resources under the configuration mutex, so two
 * separate calls may straddle a configuration change.
 */
#include "shared_reads.hpp"

#include <mutex>

#include "prism/prism_shared_queue_resources.hpp"

namespace kesvara::platform {

std::uint32_t display_refresh_rate(Prism::SharedQueueResources& shared) {
    std::lock_guard lock(shared.configurationMutex);
    return shared.swapChainRate;
}

std::uint32_t swap_chain_height(Prism::SharedQueueResources& shared) {
    std::lock_guard lock(shared.configurationMutex);
    return shared.swapChainHeight;
}

}  // namespace kesvara::platform
