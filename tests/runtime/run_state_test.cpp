/*
 * Checks how the process-wide run state moves between no game, running and quit, and how the game
 * registry answers along the way. A boot thread blocks in wait_game_status_change until start_game
 * or quit releases it, and the results are read after joining it. A quit sets exited(), but the
 * status shows Quit only when there is no running game to show. A game must be registered before
 * it is started.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <stdexcept>
#include <thread>

#include "runtime/game_registry.hpp"
#include "oslayer/run_state.hpp"
#include "support/process.hpp"

namespace {

// Each case runs in a child: the run state is process-wide and quit is final.
using test_support::expect_child_ok;

TEST(RunState, QuitBeforeAnyGameWakesTheBootAndCountsAsStarted) {
    expect_child_ok([] {
        CHILD_CHECK(!oslayer::is_game_started());
        CHILD_CHECK(!oslayer::exited());
        std::optional<oslayer::GameStatus> seen;
        // The thread may reach its wait before or after quit() runs. Both orders must end the same
        // way, since the wait returns once the status is no longer None. The join orders the write
        // to seen before the check that reads it.
        std::thread boot([&] {
            oslayer::wait_game_status_change(oslayer::GameStatus::None);
            seen = oslayer::game_status();
        });
        oslayer::quit();
        boot.join();
        CHILD_CHECK(seen == oslayer::GameStatus::Quit);
        CHILD_CHECK(oslayer::exited());
        // True for Quit as well as for Running, so it does not prove that a game exists: the id
        // lookup below throws in this state.
        CHILD_CHECK(oslayer::is_game_started());
        bool threw = false;
        try {
            runtime::current_game_id();
        } catch (const std::bad_optional_access&) {
            threw = true;
        }
        CHILD_CHECK(threw);
    });
}

TEST(RunState, StartGameRecordsTheGameAndQuitKeepsTheRunningStatus) {
    expect_child_ok([] {
        runtime::GameEntry entry;
        entry.display_name = "Kesvara";
        entry.game_id = "kesvara-pal-en-de";
        runtime::register_game(entry);
        std::thread boot([] { oslayer::wait_game_status_change(oslayer::GameStatus::None); });
        runtime::start_game("kesvara-pal-en-de", "");
        boot.join();
        CHILD_CHECK(oslayer::game_status() == oslayer::GameStatus::Running);
        CHILD_CHECK(runtime::current_game_id() == "kesvara-pal-en-de");
        CHILD_CHECK(runtime::current_game() != nullptr && runtime::current_game()->display_name == "Kesvara");
        CHILD_CHECK(oslayer::current_game_mode_id().empty());
        oslayer::quit();
        CHILD_CHECK(oslayer::game_status() == oslayer::GameStatus::Running);
        CHILD_CHECK(oslayer::exited());
        // After the quit current_game() gives null although the status is still Running, so code
        // that runs late must test the pointer rather than the status.
        CHILD_CHECK(runtime::current_game() == nullptr);
    });
}

// A boot that goes back to "no game" after a quit (a mod error shown while the
// player quits) must not undo the quit: the status becomes 2 and a waiter for
// a change from 0 returns at once.
TEST(RunState, AQuitWinsOverALaterReturnToNoGame) {
    expect_child_ok([] {
        alarm(10);  // a wait that never returns ends the child by the signal
        runtime::GameEntry entry;
        entry.display_name = "Kesvara";
        entry.game_id = "kesvara-pal-en-de";
        runtime::register_game(entry);
        runtime::start_game("kesvara-pal-en-de", "");
        oslayer::quit();
        CHILD_CHECK(oslayer::game_status() == oslayer::GameStatus::Running);
        oslayer::set_game_status_silently(oslayer::GameStatus::None);
        CHILD_CHECK(oslayer::game_status() == oslayer::GameStatus::Quit);
        oslayer::wait_game_status_change(oslayer::GameStatus::None);
        CHILD_CHECK(oslayer::is_game_started());
    });
}

// Takes the steps of the case above without quit(), which shows that None turns into Quit only
// because of the earlier quit.
TEST(RunState, WithoutAQuitTheBootReturnsToNoGame) {
    expect_child_ok([] {
        runtime::GameEntry entry;
        entry.display_name = "Kesvara";
        entry.game_id = "kesvara-pal-en-de";
        runtime::register_game(entry);
        runtime::start_game("kesvara-pal-en-de", "");
        oslayer::set_game_status_silently(oslayer::GameStatus::None);
        CHILD_CHECK(oslayer::game_status() == oslayer::GameStatus::None);
        CHILD_CHECK(!oslayer::is_game_started());
    });
}

// Runs in the test process itself, without a child, so it uses an id that no other case here
// registers.
TEST(RunState, RegisteringAnIdTwiceKeepsTheFirstEntry) {
    runtime::GameEntry first;
    first.display_name = "First";
    first.game_id = "twice";
    runtime::GameEntry second = first;
    second.display_name = "Second";
    runtime::register_game(first);
    runtime::register_game(second);
    ASSERT_NE(runtime::find_game("twice"), nullptr);
    EXPECT_EQ(runtime::find_game("twice")->display_name, "First");
    EXPECT_EQ(runtime::find_game("twice")->stored_filename(), "twice.z64");
    EXPECT_EQ(runtime::find_game("unknown"), nullptr);
}

}  // namespace
