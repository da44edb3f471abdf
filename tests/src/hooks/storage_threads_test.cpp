// The storage screens' process-wide flags driven from two threads that hand
// the guest over to each other, one running at a time, as guest threads do:
// the first visit starts the pass on one, the other sees it, ends it, and the
// first sees it ended.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "kesvara/port_hooks.hpp"
#include "kesvara/storage_screens.hpp"
#include "screen_test_game.hpp"

namespace {

using screen_test::fakes;

constexpr std::uint32_t state = 0x802B4819u;
constexpr std::uint32_t resource = 0x802B4174u;

// Hands the turn between the two threads.
class Turns {
public:
    void wait_for(int turn) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return turn_ == turn; });
    }
    void hand_to(int turn) {
        {
            std::lock_guard lock(mutex_);
            turn_ = turn;
        }
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int turn_ = 0;
};

TEST(StorageThreads, TheFlagsPassBetweenThreadsThatTakeTurns) {
    screen_test::add(test_support::fake_resident_section(
        0x100000u, fakes<0x8000C174u, 0x8000C474u, 0x8000C5E4u, 0x8000CC5Cu, 0x8000CD3Cu, 0x80041A44u>()));
    screen_test::add(test_support::fake_overlay_section(0x2DEE70u, 0x801AD820u, 0x20000u, fakes<0x801B3960u>()));
    screen_test::add(test_support::fake_overlay_section(0x481680u, 0x802B1070u, 0x4000u,
                                                        fakes<0x802B1CC8u, 0x802B2144u, 0x802B2868u>()));
    kesvara::install_port_hooks();
    static kesvara::PalStorageProfile profile{};
    profile.resource = {true, resource, {}};
    for (std::uint32_t i = 0; i < 11; ++i) profile.resource.words[i] = 0x01010101u * (i + 1);
    kesvara::storage_detail::use_pal_storage_profile(&profile);

    test_support::SyntheticGuestRam ram;
    ram.set_word(0x8009E02Cu, 0x8013B418u);
    ram.set_word(0x80143D6Cu, resource);
    for (std::uint32_t i = 0; i < 11; ++i) ram.set_word(resource + 4 * i, 0x01010101u * (i + 1));
    ram.set_byte(0x8012E167u, 4);
    ram.set_byte(state, 1);

    Turns turns;
    std::vector<bool> first_seen, second_seen;
    std::thread first([&] {
        turns.wait_for(0);
        screen_test::call(ram, 0x802B1CC8u);  // the first visit starts the pass
        first_seen.push_back(kesvara_pal_storage_loading(ram.rdram()));
        turns.hand_to(1);
        turns.wait_for(2);
        first_seen.push_back(kesvara_pal_storage_loading(ram.rdram()));
        screen_test::call(ram, 0x802B1CC8u);  // a second visit never starts it again
        ram.set_byte(state, 1);
        first_seen.push_back(kesvara_pal_storage_loading(ram.rdram()));
        turns.hand_to(3);
    });
    std::thread second([&] {
        turns.wait_for(1);
        second_seen.push_back(kesvara_pal_storage_loading(ram.rdram()));
        screen_test::calls.clear();
        screen_test::call(ram, 0x801B3960u, 0x802B22F8u, 9);
        second_seen.push_back(screen_test::calls.back().a1 == 1);
        ram.set_byte(state, 9);  // a state outside the pass ends it
        second_seen.push_back(kesvara_pal_storage_loading(ram.rdram()));
        turns.hand_to(2);
    });
    first.join();
    second.join();
    EXPECT_EQ(first_seen, (std::vector<bool>{true, false, false}));
    EXPECT_EQ(second_seen, (std::vector<bool>{true, true, false}));
}

}  // namespace
