// The saving thread, observed from outside: the files it leaves and the
// renames that put each new save file in place (counted with inotify).
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <random>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "oslayer/error_handling.hpp"
#include "runtime/game_registry.hpp"
#include "runtime/config_path.hpp"
#include "runtime/save_type.hpp"
#include "guest/guest_memory.hpp"
#include "runtime/save.hpp"
#include "oslayer/run_state.hpp"
#include "support/guest_memory.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace runtime;

namespace {

using test_support::expect_child_ok;


// Registers and starts a game with the save type, rooted in the folder.
void start_game_with(const fs::path& root, SaveType type) {
    register_config_path(root);
    GameEntry entry;
    entry.display_name = "Save test";
    entry.game_id = "save-game";
    entry.save_type = type;
    register_game(entry);
    start_game("save-game", "");
    set_save_type(type);
}

// Counts the save file being renamed into place in a folder.
class RenameCounter {
public:
    RenameCounter(const fs::path& folder, std::string name) : name_(std::move(name)) {
        fs::create_directories(folder);
        fd_ = inotify_init1(IN_NONBLOCK);
        // Both halves of every rename are watched: inotify merges identical
        // consecutive events, and a lone stream of MOVED_TO events would be merged.
        inotify_add_watch(fd_, folder.c_str(), IN_MOVED_FROM | IN_MOVED_TO);
    }
    ~RenameCounter() { close(fd_); }
    int count() {
        alignas(inotify_event) char buf[4096];
        ssize_t n;
        while ((n = read(fd_, buf, sizeof buf)) > 0) {
            for (char* p = buf; p < buf + n;) {
                auto* ev = reinterpret_cast<inotify_event*>(p);
                if ((ev->mask & IN_MOVED_TO) && ev->len > 0 && name_ == ev->name) ++count_;
                p += sizeof(inotify_event) + ev->len;
            }
        }
        return count_;
    }

private:
    int fd_;
    std::string name_;
    int count_ = 0;
};

// Generous: every file write syncs to the disk, which a loaded machine can make slow.
bool wait_for(const std::function<bool()>& cond) {
    for (int i = 0; i < 5000; ++i) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return cond();
}

// Counts the messages shown from now on, in place of showing them.
std::atomic<int>& count_messages() {
    static std::atomic<int> messages{0};
    oslayer::error_handling::callbacks_t errors;
    errors.show_message = [](const char*) { messages.fetch_add(1); };
    oslayer::error_handling::set_callbacks(errors);
    return messages;
}

void stop_saving() {
    oslayer::quit();
    oslayer::join_saving_thread();
}

TEST(SaveMemory, SizesFollowTheSaveType) {
    EXPECT_EQ(get_save_size(SaveType::None), 0u);
    EXPECT_EQ(get_save_size(SaveType::Eep4k), 512u);
    EXPECT_EQ(get_save_size(SaveType::Eep16k), 2048u);
    EXPECT_EQ(get_save_size(SaveType::Sram), 32768u);
    EXPECT_EQ(get_save_size(SaveType::Flashram), 131072u);
    EXPECT_EQ(get_save_size(SaveType::AllowAll), 131072u);
    EXPECT_EQ(get_save_size(static_cast<SaveType>(9)), 0u);
}

TEST(SaveMemory, NoSaveTypeNeverWritesAFile) {
    test_support::TempDir dir;
    expect_child_ok([&] {
        start_game_with(dir.path(), SaveType::None);
        test_support::GuestMemory mem;
        oslayer::init_saving(mem.rdram());
        CHILD_CHECK(oslayer::get_save_file_path() == dir / "saves" / "save-game.bin");
        // A switch to the same file is answered at the end of a saving cycle:
        // the thread has run at least one whole cycle by then.
        oslayer::change_save_file("", "save-game");
        stop_saving();
        // The thread has ended: whatever it ever wrote is there now.
        CHILD_CHECK(fs::is_directory(dir / "saves"));
        CHILD_CHECK(fs::is_empty(dir / "saves"));
    });
}

TEST(SaveMemory, OneSramWriteBecomesOneFullSizeFile) {
    test_support::TempDir dir;
    expect_child_ok([&] {
        start_game_with(dir.path(), SaveType::Sram);
        RenameCounter renames(dir / "saves", "save-game.bin");
        test_support::GuestMemory mem;
        oslayer::init_saving(mem.rdram());
        for (std::uint32_t i = 0; i < 16; ++i) write_u8(mem.rdram(), 0x80100000 + i, static_cast<std::uint8_t>(0xA0 + i));
        save_write(mem.rdram(), static_cast<std::int32_t>(0x80100000), 0x40, 16);
        CHILD_CHECK(wait_for([&] { return renames.count() >= 1; }));
        stop_saving();
        // Counted after the thread ended: the one change made one write in the thread's whole life.
        CHILD_CHECK(renames.count() == 1);
        const std::string file = test_support::read_text(dir / "saves" / "save-game.bin");
        CHILD_CHECK(file.size() == 32768);
        CHILD_CHECK(static_cast<unsigned char>(file[0x40]) == 0xA0 && static_cast<unsigned char>(file[0x4F]) == 0xAF);
        CHILD_CHECK(file[0x3F] == 0 && file[0x50] == 0);
        CHILD_CHECK(!fs::exists(dir / "saves" / "save-game.bin.temp"));
    });
}

TEST(SaveMemory, ABurstIsWrittenEveryHundredAndTwentyNineChanges) {
    test_support::TempDir dir;
    expect_child_ok([&] {
        start_game_with(dir.path(), SaveType::Sram);
        RenameCounter renames(dir / "saves", "save-game.bin");
        test_support::GuestMemory mem;
        oslayer::init_saving(mem.rdram());
        for (std::uint32_t i = 0; i < 300; ++i) {
            const std::uint8_t v = static_cast<std::uint8_t>(i + 1);
            save_write_ptr(&v, i, 1);
        }
        CHILD_CHECK(wait_for([&] { return renames.count() >= 3; }));
        stop_saving();
        const std::string file = test_support::read_text(dir / "saves" / "save-game.bin");
        for (std::uint32_t i = 0; i < 300; ++i) CHILD_CHECK(static_cast<unsigned char>(file[i]) == ((i + 1) & 0xFF));
    });
}

TEST(SaveMemory, ShortFilesAndBackupsLoad) {
    test_support::TempDir dir;
    expect_child_ok([&] {
        start_game_with(dir.path(), SaveType::Eep4k);
        fs::create_directories(dir / "saves");
        // Only the backup exists: it is read, 100 bytes of a 512-byte buffer.
        test_support::write_text(dir / "saves" / "save-game.bin.bak", std::string(100, '\x5A'));
        test_support::GuestMemory mem;
        oslayer::init_saving(mem.rdram());
        save_read(mem.rdram(), static_cast<std::int32_t>(0x80200000), 0, 512);
        CHILD_CHECK(read_u8(mem.rdram(), 0x80200000) == 0x5A);
        CHILD_CHECK(read_u8(mem.rdram(), 0x80200000 + 99) == 0x5A);
        CHILD_CHECK(read_u8(mem.rdram(), 0x80200000 + 100) == 0);
        CHILD_CHECK(read_u8(mem.rdram(), 0x80200000 + 511) == 0);

        // Switching files reloads the buffer from the new one.
        fs::create_directories(dir / "saves" / "mymod");
        test_support::write_text(dir / "saves" / "mymod" / "progress.bin", std::string(512, '\x11'));
        oslayer::change_save_file("mymod", "progress");
        CHILD_CHECK(oslayer::get_save_file_path() == dir / "saves" / "mymod" / "progress.bin");
        save_read(mem.rdram(), static_cast<std::int32_t>(0x80200000), 0, 512);
        CHILD_CHECK(read_u8(mem.rdram(), 0x80200000 + 300) == 0x11);

        // A shorter file clears the rest of the buffer; names that would leave the
        // saves folder are refused and change nothing.
        test_support::write_text(dir / "saves" / "mymod" / "short.bin", std::string(10, '\x22'));
        oslayer::change_save_file("mymod", "short");
        save_read(mem.rdram(), static_cast<std::int32_t>(0x80200000), 0, 512);
        CHILD_CHECK(read_u8(mem.rdram(), 0x80200000 + 9) == 0x22);
        CHILD_CHECK(read_u8(mem.rdram(), 0x80200000 + 10) == 0);
        for (const auto& [sub, name] : {std::pair<const char*, const char*>{"..", "x"}, {"a/b", "x"}, {"m", "../x"},
                                        {"m", ""}, {"/abs", "x"}}) {
            oslayer::change_save_file(sub, name);
            CHILD_CHECK(oslayer::get_save_file_path() == dir / "saves" / "mymod" / "short.bin");
        }

        // A switch to a file that does not exist creates its folder and clears the buffer.
        oslayer::change_save_file("other", "fresh");
        CHILD_CHECK(fs::is_directory(dir / "saves" / "other"));
        save_read(mem.rdram(), static_cast<std::int32_t>(0x80200000), 0, 512);
        CHILD_CHECK(read_u8(mem.rdram(), 0x80200000 + 300) == 0);
        save_clear(0, 4, 0x77);
        CHILD_CHECK(wait_for([&] { return fs::exists(dir / "saves" / "other" / "fresh.bin"); }));
        stop_saving();
        CHILD_CHECK(test_support::read_text(dir / "saves" / "other" / "fresh.bin").substr(0, 5) ==
                    std::string("\x77\x77\x77\x77\x00", 5));
    });
}

// A switch with no saving thread to answer it (before the set-up, after the
// thread ended) changes the file at once instead of waiting for ever.
TEST(SaveMemory, ASwitchWithoutASavingThreadChangesTheFileItself) {
    test_support::TempDir dir;
    expect_child_ok([&] {
        alarm(20);  // a switch that waits for ever ends the child by the signal
        start_game_with(dir.path(), SaveType::Eep4k);
        fs::create_directories(dir / "saves" / "mymod");
        test_support::write_text(dir / "saves" / "mymod" / "early.bin", std::string(512, '\x33'));
        oslayer::change_save_file("mymod", "early");
        CHILD_CHECK(oslayer::get_save_file_path() == dir / "saves" / "mymod" / "early.bin");

        test_support::GuestMemory mem;
        oslayer::init_saving(mem.rdram());
        CHILD_CHECK(oslayer::get_save_file_path() == dir / "saves" / "save-game.bin");
        stop_saving();

        test_support::write_text(dir / "saves" / "mymod" / "late.bin", std::string(512, '\x44'));
        oslayer::change_save_file("mymod", "late");
        CHILD_CHECK(oslayer::get_save_file_path() == dir / "saves" / "mymod" / "late.bin");
        save_read(mem.rdram(), static_cast<std::int32_t>(0x80200000), 0, 512);
        CHILD_CHECK(read_u8(mem.rdram(), 0x80200000 + 511) == 0x44);
    });
}

// A switch while more changes are pending than one saving cycle collects:
// once the switch returns, every change made before it is in the old file;
// none of them reaches the new file, which gets only what came after the
// switch; no write failure is reported and no temporary file is left.
TEST(SaveMemory, ASwitchWithMoreThanOneCyclePendingKeepsEveryChangeInTheOldFile) {
    // A few rounds: the moment the saving thread takes its first burst varies.
    for (int round = 0; round < 4; ++round) {
        test_support::TempDir dir;
        const fs::path saves = dir / "saves";
        auto r = test_support::run_in_child([&] {
            start_game_with(dir.path(), SaveType::Sram);
            std::atomic<int>& messages = count_messages();
            test_support::GuestMemory mem;
            oslayer::init_saving(mem.rdram());
            std::string expected(32768, '\0');
            const auto change = [&](std::uint32_t at) {
                const std::uint8_t v = static_cast<std::uint8_t>(at * 7 + 1);
                expected[at] = static_cast<char>(v);
                save_write_ptr(&v, at, 1);
            };
            // One cycle's worth, a moment for the saving thread to take it, then
            // more than another cycle's worth right before the switch.
            for (std::uint32_t at = 0; at < 129; ++at) change(at);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
            for (std::uint32_t at = 129; at < 300; ++at) change(at);
            oslayer::change_save_file("slot", "b");
            CHILD_CHECK(test_support::read_text(saves / "save-game.bin") == expected);
            // The buffer holds the new file now: it does not exist, so zeros.
            save_read(mem.rdram(), static_cast<std::int32_t>(0x80200000), 0, 300);
            for (std::uint32_t at = 0; at < 300; ++at) CHILD_CHECK(read_u8(mem.rdram(), 0x80200000 + at) == 0);
            const std::uint8_t marker = 0xEE;
            save_write_ptr(&marker, 1000, 1);
            stop_saving();
            CHILD_CHECK(test_support::read_text(saves / "save-game.bin") == expected);
            std::string fresh(32768, '\0');
            fresh[1000] = static_cast<char>(marker);
            CHILD_CHECK(test_support::read_text(saves / "slot" / "b.bin") == fresh);
            for (const fs::path& folder : {saves, saves / "slot"}) {
                for (const auto& item : fs::directory_iterator(folder)) {
                    CHILD_CHECK(item.path().extension() != ".temp");
                }
            }
            CHILD_CHECK(messages.load() == 0);
        });
        EXPECT_EQ(r.exit_status, 0) << "round " << round << "\n" << r.stdout_text << r.stderr_text;
        if (r.exit_status != 0) break;
    }
}

// Waiting for the saving thread's end returns at once when none was started;
// after a quit it returns, on any number of threads, once the thread has
// written what it had.
TEST(SaveMemory, WaitingForTheSavingThreadsEndSeesItsLastWrite) {
    test_support::TempDir dir;
    expect_child_ok([&] {
        constexpr std::chrono::seconds generous(20);
        CHILD_CHECK(oslayer::wait_saving_thread_finished(generous));
        start_game_with(dir.path(), SaveType::Eep4k);
        test_support::GuestMemory mem;
        oslayer::init_saving(mem.rdram());
        const std::string fill(512, '\x5C');
        save_write_ptr(fill.data(), 0, 512);
        oslayer::quit();
        std::thread other([&] { CHILD_CHECK(oslayer::wait_saving_thread_finished(generous)); });
        CHILD_CHECK(oslayer::wait_saving_thread_finished(generous));
        CHILD_CHECK(test_support::read_text(dir / "saves" / "save-game.bin") == fill);
        other.join();
        CHILD_CHECK(oslayer::wait_saving_thread_finished(generous));
        oslayer::join_saving_thread();
    });
}

TEST(SaveMemory, AFailedWriteIsReportedAndRetriedOnTheNextChange) {
    test_support::TempDir dir;
    auto r = test_support::run_in_child([&] {
        start_game_with(dir.path(), SaveType::Eep4k);
        fs::create_directories(dir / "saves" / "save-game.bin.bak");  // the backup cannot be written
        test_support::write_text(dir / "saves" / "save-game.bin", std::string(512, 'o'));
        std::atomic<int>& messages = count_messages();
        test_support::GuestMemory mem;
        oslayer::init_saving(mem.rdram());
        const std::uint8_t v = 1;
        save_write_ptr(&v, 0, 1);
        // The first write fails (its backup cannot be made) and is reported.
        CHILD_CHECK(wait_for([&] { return messages.load() == 1; }));
        CHILD_CHECK(test_support::read_text(dir / "saves" / "save-game.bin") == std::string(512, 'o'));
        fs::remove(dir / "saves" / "save-game.bin.bak");
        save_write_ptr(&v, 1, 1);
        CHILD_CHECK(wait_for([&] { return test_support::read_text(dir / "saves" / "save-game.bin")[1] == 1; }));
        stop_saving();
    });
    EXPECT_EQ(r.exit_status, 0) << r.stdout_text;
    EXPECT_NE(r.stderr_text.find("Failed to write to the save file. Check your file permissions"), std::string::npos);
}

}  // namespace

namespace {

// A writer killed at any moment leaves the save file whole: the old content or
// the new one, never a mix or a short file.
TEST(SaveMemory, AKilledWriterNeverLeavesATornFile) {
    test_support::TempDir dir;
    const fs::path file = dir / "saves" / "save-game.bin";
    fs::create_directories(dir / "saves");
    test_support::write_text(file, std::string(32768, 'A'));
    std::mt19937 rng(11);
    int seen_new = 0;
    int seen_old = 0;
    // The kill delay walks around the time a write takes on this build: longer
    // after a kill that came too early, shorter after one that came too late,
    // so kills land before, during and after writes on fast and slow builds alike.
    std::uint32_t bound_us = 20000;
    // At least 24 rounds, and more (up to 200) until kills have landed both
    // before and after a finished write: a loaded machine can make a write slow.
    int rounds = 0;
    for (int round = 0; round < 24 || ((seen_new == 0 || seen_old == 0) && round < 200); ++round) {
        ++rounds;
        const char old_fill = round % 2 == 0 ? 'A' : 'B';
        const char new_fill = round % 2 == 0 ? 'B' : 'A';
        ASSERT_EQ(test_support::read_text(file), std::string(32768, old_fill));
        std::fflush(stdout);
        const pid_t pid = fork();
        if (pid == 0) {
            start_game_with(dir.path(), SaveType::Sram);
            test_support::GuestMemory mem;
            oslayer::init_saving(mem.rdram());
            const std::string fill(32768, new_fill);
            // Many small changes, so that several writes are under way when the kill comes.
            for (std::uint32_t at = 0; at < 32768; at += 512) save_write_ptr(fill.data() + at, at, 512);
            for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::this_thread::sleep_for(std::chrono::microseconds(bound_us / 2 + rng() % (bound_us / 2)));
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        const std::string content = test_support::read_text(file);
        const bool whole_old = content == std::string(32768, old_fill);
        const bool whole_new = content == std::string(32768, new_fill);
        ASSERT_TRUE(whole_old || whole_new) << "round " << round << ": " << content.size() << " bytes";
        if (!whole_new) test_support::write_text(file, std::string(32768, new_fill));  // same start for the next round
        seen_new += whole_new;
        seen_old += !whole_new;
        bound_us = whole_new ? std::max<std::uint32_t>(bound_us / 2, 2000) : std::min<std::uint32_t>(bound_us * 2, 4000000);
    }
    // The kills came both before and after a finished write.
    EXPECT_GT(seen_new, 0) << rounds << " rounds";
    EXPECT_GT(seen_old, 0) << rounds << " rounds";
}

}  // namespace
