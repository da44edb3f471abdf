// The context reads the display rate and the swap-chain height that the
// present thread writes under the shared resources' mutex; it reads them under
// the same mutex (ThreadSanitizer reports a race otherwise).
#include "shared_reads.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "prism/prism_shared_queue_resources.hpp"

namespace {

TEST(SharedReads, RateAndHeightReadWhileThePresentSideWritesThem) {
    Prism::SharedQueueResources shared;
    constexpr std::uint32_t writes = 20000;
    std::thread present([&] {
        for (std::uint32_t i = 1; i <= writes; ++i) {
            std::lock_guard lock(shared.configurationMutex);
            shared.swapChainRate = i;
            shared.swapChainHeight = i;
        }
    });
    std::uint32_t last_rate = 0;
    std::uint32_t last_height = 0;
    for (std::uint32_t i = 0; i < writes; ++i) {
        const std::uint32_t rate = kesvara::platform::display_refresh_rate(shared);
        const std::uint32_t height = kesvara::platform::swap_chain_height(shared);
        ASSERT_GE(rate, last_rate);
        ASSERT_LE(rate, writes);
        ASSERT_GE(height, last_height);
        ASSERT_LE(height, writes);
        last_rate = rate;
        last_height = height;
    }
    present.join();
    EXPECT_EQ(kesvara::platform::display_refresh_rate(shared), writes);
    EXPECT_EQ(kesvara::platform::swap_chain_height(shared), writes);
}

}  // namespace
