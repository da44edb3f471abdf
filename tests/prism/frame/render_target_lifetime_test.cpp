// Render-target lifetime guards: who waits for whom, as a table. A waiting
// case proves its order by a log (the holder writes "released" before it lets
// go; the waiter writes "acquired" once its scope exists), never by sleeping.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "prism/prism_render_target_lifetime.hpp"

using kesvara::RenderTargetCleanupScope;
using kesvara::RenderTargetPresentationScope;

namespace {

enum class Side { Present, Cleanup };

using AnyScope = std::variant<std::monostate, std::unique_ptr<RenderTargetPresentationScope>,
                              std::unique_ptr<RenderTargetCleanupScope>>;

AnyScope open(Side side, void const* owner) {
    if (side == Side::Present) {
        return std::make_unique<RenderTargetPresentationScope>(owner);
    }
    return std::make_unique<RenderTargetCleanupScope>(owner);
}

const char* name(Side side) { return side == Side::Present ? "presentation" : "cleanup"; }

TEST(RenderTargetLifetime, WhoWaitsForWhom) {
    struct Case {
        Side held;
        Side wanted;
        bool sameOwner;
        bool waits;
    };
    const Case cases[] = {
        {Side::Present, Side::Present, true, false},
        {Side::Present, Side::Cleanup, true, true},
        {Side::Cleanup, Side::Present, true, true},
        {Side::Cleanup, Side::Cleanup, true, true},
        {Side::Cleanup, Side::Cleanup, false, false},
        {Side::Cleanup, Side::Present, false, false},
        {Side::Present, Side::Cleanup, false, false},
    };
    int ownerA = 0;
    int ownerB = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(name(c.held)) + " held, " + name(c.wanted) + " wanted, " +
                     (c.sameOwner ? "same owner" : "other owner"));
        void const* wantedOwner = c.sameOwner ? static_cast<void const*>(&ownerA) : &ownerB;
        AnyScope held = open(c.held, &ownerA);

        std::mutex logMutex;
        std::vector<std::string> log;
        auto write = [&](const char* entry) {
            std::lock_guard<std::mutex> lock(logMutex);
            log.emplace_back(entry);
        };
        std::atomic<bool> trying{false};
        std::thread waiter([&] {
            trying = true;
            AnyScope wanted = open(c.wanted, wantedOwner);
            write("acquired");
        });
        if (c.waits) {
            while (!trying) {
                std::this_thread::yield();
            }
            write("released");
            held = std::monostate();
            waiter.join();
            EXPECT_EQ(log, (std::vector<std::string>{"released", "acquired"}));
        } else {
            // The second scope opens while the first is still held.
            waiter.join();
            write("released");
            held = std::monostate();
            EXPECT_EQ(log, (std::vector<std::string>{"acquired", "released"}));
        }
    }
}

// With every scope gone, the owner's state is free: a later cleanup scope gets
// an unlocked state, even on another thread.
TEST(RenderTargetLifetime, LastScopeFreesTheState) {
    int owner = 0;
    {
        RenderTargetPresentationScope first(&owner);
    }
    std::thread other([&] { RenderTargetCleanupScope cleanup(&owner); });
    other.join();
    std::thread again([&] { RenderTargetPresentationScope present(&owner); });
    again.join();
}

TEST(RenderTargetLifetime, NullOwnerThrows) {
    for (Side side : {Side::Present, Side::Cleanup}) {
        try {
            open(side, nullptr);
            ADD_FAILURE() << name(side) << " accepted a null owner";
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), "Missing Prism render-target lifetime owner");
        }
    }
    // Nothing was locked: both sides still open on a real owner.
    int owner = 0;
    RenderTargetCleanupScope cleanup(&owner);
}

}  // namespace
