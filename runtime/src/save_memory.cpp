// The semaphore header relies on definitions of the queue header.
#include <concurrentqueue/blockingconcurrentqueue.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "oslayer/error_handling.hpp"
#include "runtime/backup_file.hpp"
#include "runtime/file_names.hpp"
#include "guest/guest_memory.hpp"
#include "runtime/save.hpp"
#include "oslayer/run_state.hpp"
#include "runtime/config_path.hpp"
#include "runtime/save_type.hpp"

namespace runtime {
namespace {

constexpr const char* save_folder = "saves";
// A quiet period of this length ends a burst of changes; a burst never
// counts more than max_burst changes before it is written.
constexpr std::int64_t burst_wait_usecs = 10'000;
constexpr int max_burst = 129;

struct SaveContext {
    std::vector<std::uint8_t> save_buffer;
    std::thread saving_thread;
    std::filesystem::path save_file_path;
    moodycamel::LightweightSemaphore write_semaphore{0, 10000};
    moodycamel::LightweightSemaphore swap_file_pending_semaphore{0, 10000};
    moodycamel::LightweightSemaphore swap_file_ready_semaphore{0, 10000};
    // Raised by the switch once the path and the buffer are the new file's:
    // the saving thread writes nothing in between.
    moodycamel::LightweightSemaphore swap_file_done_semaphore{0, 10000};
    std::mutex save_buffer_mutex;
    // Whether a saving thread runs and answers save-file switches; a switch
    // without one changes the file itself. Guarded by swap_mutex; `finished`
    // is told when it becomes false.
    std::mutex swap_mutex;
    std::condition_variable finished;
    bool saving_thread_running = false;
};

SaveContext& save_context() {
    static SaveContext context;
    return context;
}

void set_save_file_path(const std::string& subfolder, const std::string& name) {
    std::filesystem::path path = get_config_path() / save_folder;
    if (!subfolder.empty()) path /= std::filesystem::u8path(subfolder);
    path /= std::filesystem::u8path(name + ".bin");
    save_context().save_file_path = path;
}

void read_save_file() {
    SaveContext& c = save_context();
    std::filesystem::create_directories(c.save_file_path.parent_path());
    // A file shorter than the buffer must not leave the previous file's tail behind.
    std::fill(c.save_buffer.begin(), c.save_buffer.end(), 0);
    std::ifstream in = open_input_file_with_backup(c.save_file_path, std::ios::binary);
    if (in.good()) {
        in.read(reinterpret_cast<char*>(c.save_buffer.data()), static_cast<std::streamsize>(c.save_buffer.size()));
    }
}

void update_save_file() {
    SaveContext& c = save_context();
    std::string content;
    {
        std::lock_guard lock(c.save_buffer_mutex);
        content.assign(reinterpret_cast<const char*>(c.save_buffer.data()), c.save_buffer.size());
    }
    if (!write_file_with_backup(c.save_file_path, content)) {
        oslayer::error_handling::message_box(
            "Failed to write to the save file. Check your file permissions and whether the save folder has been "
            "moved to Dropbox or similar, as this can cause issues.");
    }
}

// Takes every change counted and not yet collected; their number.
int take_pending_changes(SaveContext& c) {
    int changes = 0;
    while (c.write_semaphore.tryWait()) ++changes;
    return changes;
}

void saving_thread_func(std::uint8_t*) {
    SaveContext& c = save_context();
    while (!oslayer::exited()) {
        int changes = 0;
        while (changes < max_burst && c.write_semaphore.wait(burst_wait_usecs)) ++changes;
        if (changes > 0) update_save_file();
        if (c.swap_file_pending_semaphore.tryWait()) {
            // Every change made before the switch belongs to the old file,
            // also those past this cycle's cap that are still counted.
            if (take_pending_changes(c) > 0) update_save_file();
            c.swap_file_ready_semaphore.signal();
            // The switch now sets the path and refills the buffer; the next
            // cycle writes to the new file only after that.
            c.swap_file_done_semaphore.wait();
        }
    }
    // A change counted just before the quit, after the last cycle looked, is
    // written too.
    if (take_pending_changes(c) > 0) update_save_file();
    // From here on nobody waits for this thread: answer every switch that is
    // still waiting; later ones change the file themselves.
    {
        std::lock_guard lock(c.swap_mutex);
        c.saving_thread_running = false;
        while (c.swap_file_pending_semaphore.tryWait()) c.swap_file_ready_semaphore.signal();
    }
    c.finished.notify_all();
}

}  // namespace

std::size_t get_save_size(SaveType type) {
    switch (type) {
        case SaveType::None: return 0;
        case SaveType::Eep4k: return 512;
        case SaveType::Eep16k: return 2048;
        case SaveType::Sram: return 32768;
        case SaveType::Flashram:
        case SaveType::AllowAll: return 131072;
    }
    return 0;
}

void save_write(std::uint8_t* rdram, std::int32_t rdram_address, std::uint32_t offset, std::uint32_t count) {
    SaveContext& c = save_context();
    {
        std::lock_guard lock(c.save_buffer_mutex);
        copy_from_guest(rdram, static_cast<std::uint32_t>(rdram_address), {c.save_buffer.data() + offset, count});
    }
    c.write_semaphore.signal();
}

void save_read(std::uint8_t* rdram, std::int32_t rdram_address, std::uint32_t offset, std::uint32_t count) {
    SaveContext& c = save_context();
    std::lock_guard lock(c.save_buffer_mutex);
    copy_to_guest(rdram, static_cast<std::uint32_t>(rdram_address), {c.save_buffer.data() + offset, count});
}

void save_write_ptr(const void* data, std::uint32_t offset, std::uint32_t count) {
    SaveContext& c = save_context();
    {
        std::lock_guard lock(c.save_buffer_mutex);
        std::memcpy(c.save_buffer.data() + offset, data, count);
    }
    c.write_semaphore.signal();
}

void save_clear(std::uint32_t offset, std::uint32_t count, std::uint8_t fill) {
    SaveContext& c = save_context();
    {
        std::lock_guard lock(c.save_buffer_mutex);
        std::memset(c.save_buffer.data() + offset, fill, count);
    }
    c.write_semaphore.signal();
}

std::size_t save_buffer_size() {
    SaveContext& c = save_context();
    std::lock_guard lock(c.save_buffer_mutex);
    return c.save_buffer.size();
}

}  // namespace runtime

namespace oslayer {

void init_saving(std::uint8_t* rdram) {
    using namespace runtime;
    SaveContext& c = save_context();
    // A quit forgets the started game; the boot that sees it stops, and
    // nothing is saved.
    const std::optional<std::string> game_id = oslayer::started_game_id();
    if (!game_id) return;
    set_save_file_path("", *game_id);
    c.save_buffer.resize(get_save_size(get_save_type()));
    read_save_file();
    std::lock_guard lock(c.swap_mutex);
    c.saving_thread_running = true;
    c.saving_thread = std::thread(saving_thread_func, rdram);
}

void join_saving_thread() {
    runtime::SaveContext& c = runtime::save_context();
    if (c.saving_thread.joinable()) c.saving_thread.join();
}

bool wait_saving_thread_finished(std::chrono::milliseconds limit) {
    runtime::SaveContext& c = runtime::save_context();
    std::unique_lock lock(c.swap_mutex);
    return c.finished.wait_for(lock, limit, [&c] { return !c.saving_thread_running; });
}

void change_save_file(const std::string& subfolder, const std::string& name) {
    // Both come from mods and are joined below the saves folder: neither may leave it.
    if ((!subfolder.empty() && !runtime::is_safe_file_name_component(subfolder)) ||
        !runtime::is_safe_file_name_component(name)) {
        std::fprintf(stderr, "[WARN] Refusing to switch to the save file \"%s\" in \"%s\": not a plain file name\n",
                     name.c_str(), subfolder.c_str());
        return;
    }
    runtime::SaveContext& c = runtime::save_context();
    bool answered = false;
    {
        std::unique_lock lock(c.swap_mutex);
        // The saving thread writes every change made so far to the old file
        // first; without one (before the set-up or after it ended) nothing is pending.
        if (c.saving_thread_running) {
            c.swap_file_pending_semaphore.signal();
            lock.unlock();
            c.swap_file_ready_semaphore.wait();
            answered = true;
        }
    }
    // The saving thread waits until the new file is in place, also when
    // reading it fails.
    struct Resume {
        runtime::SaveContext& c;
        bool answered;
        ~Resume() {
            if (answered) c.swap_file_done_semaphore.signal();
        }
    } resume{c, answered};
    runtime::set_save_file_path(subfolder, name);
    runtime::read_save_file();
}

std::filesystem::path get_save_file_path() { return runtime::save_context().save_file_path; }

}  // namespace oslayer
