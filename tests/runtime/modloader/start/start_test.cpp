// runtime::start is process-final (quit is final, guest memory is reserved
// once), so every scenario runs in a child with a bounded life.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>
#include <xxhash.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/fake_renderer.hpp"
#include "oslayer/controllers.hpp"
#include "oslayer/events.hpp"
#include "events_internal.hpp"
#include "oslayer/message_queues.hpp"
#include "oslayer/threads.hpp"
#include "runtime/game_registry.hpp"
#include "runtime/config_path.hpp"
#include "runtime/file_helpers.hpp"
#include "guest/guest_memory.hpp"
#include "runtime/mods/mod_context.hpp"
#include "runtime/os_entry_points.hpp"
#include "runtime/overlays.hpp"
#include "rsp_microcode.hpp"
#include "runtime/start.hpp"
#include "oslayer/run_state.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

constexpr std::uint32_t entry_address = 0x80000400u;
constexpr std::size_t image_size = 0x110000;  // header, boot segment and a little more

// What the scenario observed; written by the game and callback threads.
std::atomic<int> update_calls{0};
std::atomic<int> create_window_calls{0};
std::atomic<int> entry_calls{0};
std::atomic<bool> entry_running{false};
std::atomic<bool> quit_when_entry_running{false};
std::atomic<int> quit_after_updates{-1};
std::atomic<std::uint8_t*> seen_rdram{nullptr};
std::string shown_messages;  // written only by show_message, read after start returns
std::atomic<bool> message_shown{false};
std::atomic<int> vi_count{0};
std::atomic<bool> measure_vi{false};
bool updates_caught_up = false;  // written by the game thread before entry_running

// The VI Thread's clock: the steady clock, recording each deadline it sleeps
// to and the time it reads on waking, in nanoseconds from the VI time origin.
// Only the VI Thread writes; a count published last tells readers how far.
constexpr int max_recorded_sleeps = 4096;
std::int64_t sleep_deadlines[max_recorded_sleeps];
std::int64_t sleep_wakes[max_recorded_sleeps];
std::atomic<int> completed_sleeps{0};
// For each VI, the number of sleeps completed when it fired.
int sleeps_at_vi[max_recorded_sleeps];

class RecordingViClock final : public oslayer::internal::ViClock {
public:
    std::chrono::steady_clock::time_point start() const override { return steady().start(); }
    std::chrono::steady_clock::time_point now() const override {
        const auto t = steady().now();
        // The first reading after a sleep is the one the next deadline is derived from.
        if (woke_) {
            woke_ = false;
            const int n = completed_sleeps.load(std::memory_order_relaxed);
            if (n < max_recorded_sleeps) {
                sleep_wakes[n] = (t - start()).count();
                completed_sleeps.store(n + 1, std::memory_order_release);
            }
        }
        return t;
    }
    void sleep_until(std::chrono::steady_clock::time_point deadline) const override {
        const int n = completed_sleeps.load(std::memory_order_relaxed);
        if (n < max_recorded_sleeps) sleep_deadlines[n] = (deadline - start()).count();
        steady().sleep_until(deadline);
        woke_ = true;
    }
    std::uint32_t speed() const override { return 1; }

private:
    static const oslayer::internal::ViClock& steady() { return oslayer::internal::steady_vi_clock(); }
    mutable bool woke_ = false;
};
const RecordingViClock recording_vi_clock;

// Checks the recorded VI schedule: every deadline lies on the 20 ms grid of
// the VI time origin, is not left before it comes, and the next deadline is
// the first grid point after the wake-up (one VI per 20 ms; a late wake-up
// skips the VIs it missed). Each VI fires after exactly one more deadline.
// Empty when it holds, else the first fault.
std::string check_vi_schedule(int vis) {
    constexpr std::int64_t period = 20'000'000;  // ns
    const int sleeps = completed_sleeps.load(std::memory_order_acquire);
    char text[160];
    for (int j = 0; j < sleeps; ++j) {
        const std::int64_t deadline = sleep_deadlines[j], wake = sleep_wakes[j];
        if (deadline % period != 0 || wake < deadline) {
            std::snprintf(text, sizeof text, "sleep %d: deadline %lld woke %lld", j, static_cast<long long>(deadline),
                          static_cast<long long>(wake));
            return text;
        }
        if (j + 1 < sleeps && sleep_deadlines[j + 1] != (wake / period + 1) * period) {
            std::snprintf(text, sizeof text, "sleep %d: woke %lld, next deadline %lld", j, static_cast<long long>(wake),
                          static_cast<long long>(sleep_deadlines[j + 1]));
            return text;
        }
    }
    for (int k = 0; k < vis && k < max_recorded_sleeps; ++k) {
        if (sleeps_at_vi[k] != k + 1) {
            std::snprintf(text, sizeof text, "VI %d fired after %d sleeps", k, sleeps_at_vi[k]);
            return text;
        }
    }
    return {};
}
std::atomic<bool> graphics_task{false};
std::atomic<bool> throw_in_entry{false};
std::atomic<bool> read_controllers{false};
std::string pad_log;  // written by the game thread before entry_running

std::string task_log;  // written by the game thread before entry_running
std::atomic<bool> guest_game{false};
std::string guest_log;  // written by the game's guest thread before entry_running
std::atomic<bool> mod_error_then_restart{false};
std::atomic<int> restarts{0};
// The player quits while the boot shows its mod error, or while the boot runs
// the port's init callback.
std::atomic<bool> quit_in_message_box{false};
std::atomic<bool> quit_in_init{false};

std::int32_t make_queue(std::uint8_t* rdram, std::uint32_t at) {
    osCreateMesgQueue(rdram, static_cast<std::int32_t>(at), static_cast<std::int32_t>(at + 0x20), 64);
    return static_cast<std::int32_t>(at);
}

// Delivers pending external messages, then takes every message out of the
// guest queue (only the game thread touches it).
std::string drain(std::uint8_t* rdram, std::int32_t mq) {
    dequeue_external_messages(rdram);
    const auto q = static_cast<std::uint32_t>(mq);
    std::string out;
    std::uint32_t count = runtime::read_u32(rdram, q + oslayer::mesg_queue::valid_count);
    std::uint32_t first = runtime::read_u32(rdram, q + oslayer::mesg_queue::first);
    const std::uint32_t capacity = runtime::read_u32(rdram, q + oslayer::mesg_queue::capacity);
    const std::uint32_t slots = runtime::read_u32(rdram, q + oslayer::mesg_queue::messages);
    while (count > 0) {
        char text[16];
        std::snprintf(text, sizeof text, "%X,", runtime::read_u32(rdram, slots + 4u * first));
        out += text;
        first = (first + 1) % capacity;
        --count;
    }
    runtime::write_u32(rdram, q + oslayer::mesg_queue::valid_count, 0);
    runtime::write_u32(rdram, q + oslayer::mesg_queue::first, first);
    return out;
}

// The game's frame: SP-done as the graphics thread takes the task, DP-done
// after the renderer returns; VI messages arrive meanwhile.
void run_graphics_task(std::uint8_t* rdram) {
    const std::int32_t sp_queue = make_queue(rdram, 0x80100000u);
    const std::int32_t dp_queue = make_queue(rdram, 0x80101000u);
    const std::int32_t vi_queue = make_queue(rdram, 0x80102000u);
    osSetEventMesg(rdram, 4, sp_queue, 0x5);
    osSetEventMesg(rdram, 9, dp_queue, 0xD);
    // The game's own 640-wide 32-bit mode and framebuffer.
    constexpr std::uint32_t mode = 0x80103000u;
    const std::uint32_t words[20] = {0, 0x311F, 640, 1, 0x271, 2, 3, 4, 0x400, 0, 0xA00, 0x800, 5, 6, 7};
    for (std::uint32_t i = 0; i < 20; ++i) runtime::write_u32(rdram, mode + 4 * i, words[i]);
    osViSetMode(rdram, static_cast<std::int32_t>(mode));
    osViSwapBuffer(rdram, static_cast<std::int32_t>(0x80400000u));
    osViSetEvent(rdram, vi_queue, 0x77, 1);
    constexpr std::uint32_t dl = 0x80300000u;
    constexpr std::uint32_t task = 0x80200000u;
    runtime::write_u32(rdram, task + 0x00, 1);  // graphics
    runtime::write_u32(rdram, task + 0x30, dl);
    runtime::write_u32(rdram, task + 0x34, 0x40);
    oslayer::submit_rsp_task(rdram, static_cast<std::int32_t>(task));
    task_log += fake_renderer::wait_send_dl_entered() ? "entered;" : "not-entered;";
    task_log += "sp=" + drain(rdram, sp_queue) + ";dp=" + drain(rdram, dp_queue) + ";";
    fake_renderer::release_send_dl();
    std::string dp;
    for (int i = 0; i < 2000 && dp.empty(); ++i) {
        dp = drain(rdram, dp_queue);
        if (dp.empty()) ::usleep(1000);
    }
    task_log += "after dp=" + dp + ";";
    const auto dls = fake_renderer::records_of(fake_renderer::Call::SendDl);
    task_log += (dls.size() == 1 && dls[0].value == dl) ? "dl ok;" : "dl wrong;";
    std::string vi;
    for (int i = 0; i < 2000 && vi.empty(); ++i) {
        vi = drain(rdram, vi_queue);
        if (vi.empty()) ::usleep(1000);
    }
    task_log += vi.rfind("77,", 0) == 0 ? "vi ok" : "vi missing";
}


struct StickPosition {
    float x, y;
    std::uint16_t buttons;
};
constexpr StickPosition stick_table[] = {
    {0.0f, 0.0f, 0x0000}, {1.0f, 0.0f, 0x8000}, {-1.0f, 0.0f, 0x4000}, {0.0f, 1.0f, 0x1000},
    {0.0f, -1.0f, 0x0020}, {0.7071f, 0.7071f, 0x0001}, {-0.5f, 0.25f, 0xFFFF},
};
std::atomic<int> stick_index{0};

// Port 0 holds the table's current position; no other port is connected.
bool read_controller(int channel, std::uint16_t* buttons, float* x, float* y) {
    if (channel != 0) return false;
    const StickPosition& p = stick_table[stick_index.load()];
    *buttons = p.buttons;
    *x = p.x;
    *y = p.y;
    return true;
}

// A standard controller without a pak on port 0 only.
std::uint64_t device_info(int channel) { return channel == 0 ? 1 : 0; }

// The game's controller loop: one read per table row, compared with the
// console's stick mapping of that position.
void run_controller_reads(std::uint8_t* rdram) {
    const std::int32_t si_queue = make_queue(rdram, 0x80104000u);
    osSetEventMesg(rdram, 5, si_queue, 0x51);  // the serial-interface event
    std::uint8_t bitpattern = 0;
    osContInit(rdram, si_queue, &bitpattern, static_cast<std::int32_t>(0x80105000u));
    drain(rdram, si_queue);
    char text[64];
    std::snprintf(text, sizeof text, "bits=%X;", bitpattern);
    pad_log += text;
    for (int i = 0; i < static_cast<int>(std::size(stick_table)); ++i) {
        stick_index.store(i);
        osContStartReadData(rdram, si_queue);
        const std::string si = drain(rdram, si_queue);
        GuestContPad pads[4]{};
        osContGetReadData(pads);
        std::int8_t want_x = 0, want_y = 0;
        convert_to_n64_range(stick_table[i].x, stick_table[i].y, want_x, want_y);
        const bool ok = si == "51," && pads[0].buttons == stick_table[i].buttons && pads[0].stick_x == want_x &&
                        pads[0].stick_y == want_y && pads[0].errno_ == 0 && pads[1].errno_ != 0;
        std::snprintf(text, sizeof text, "%s(%d,%d)", ok ? "ok" : "bad", pads[0].stick_x, pads[0].stick_y);
        if (!ok) std::fprintf(stderr, "si=%s b=%X e0=%u e1=%u\n", si.c_str(), pads[0].buttons, pads[0].errno_, pads[1].errno_);
        pad_log += text;
    }
}


// ---- The synthetic game as translated code runs it: every service through
// its entry point with the arguments in a0-a3 and on the guest stack, and its
// second thread found through the runtime's function map.

constexpr std::uint32_t game_thread_address = entry_address + 0x100;
constexpr std::uint32_t idle_thread_address = entry_address + 0x200;
constexpr std::uint32_t thread_record = 0x80110000u;
constexpr std::uint32_t idle_thread_record = 0x80110200u;
constexpr std::uint32_t vi_queue = 0x80111000u;
constexpr std::uint32_t sp_queue = 0x80112000u;
constexpr std::uint32_t si_queue = 0x80113000u;
constexpr std::uint32_t idle_queue = 0x80114000u;
constexpr std::uint32_t received = 0x80115000u;
constexpr std::uint32_t audio_task = 0x80120000u;
constexpr std::uint32_t audio_data = 0x80130000u;
constexpr std::uint32_t audio_output = 0x80140000u;
constexpr std::uint32_t pad_array = 0x80150000u;
constexpr std::uint32_t audio_samples = 64;

void call(guest_function* service, std::uint8_t* rdram, guest_context* ctx, std::vector<std::uint32_t> args) {
    const auto sp = static_cast<std::uint32_t>(ctx->r29);
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i < 4) {
            runtime::reg(ctx, 4 + static_cast<unsigned>(i)) = runtime::sign_extend(args[i]);
        } else {
            runtime::write_u32(rdram, sp + 0x10 + 4 * static_cast<std::uint32_t>(i - 4), args[i]);
        }
    }
    service(rdram, ctx);
}

void create_queue(std::uint8_t* rdram, guest_context* ctx, std::uint32_t queue, std::uint32_t capacity) {
    call(osCreateMesgQueue_hle, rdram, ctx, {queue, queue + 0x100, capacity});
}

// A blocking receive; the message, or a marker when the call failed.
std::uint32_t receive(std::uint8_t* rdram, guest_context* ctx, std::uint32_t queue) {
    call(osRecvMesg_hle, rdram, ctx, {queue, received, 1});
    return ctx->r2 == 0 ? runtime::read_u32(rdram, received) : 0xDEADu;
}

std::atomic<int> audio_frequency{0};
std::vector<std::int16_t> audio_recorded;  // written by the game thread's call
void record_samples(const std::int16_t* samples, std::size_t count) { audio_recorded.assign(samples, samples + count); }
void record_frequency(std::uint32_t hz) { audio_frequency.store(static_cast<int>(hz)); }

// The audio microcode: reads its parameters from the task's data segment in
// data memory and the output address from the task record the bridge left
// there, then writes a ramp of samples to guest memory.
int synthetic_audio_microcode(std::uint8_t* rdram, std::uint32_t) {
    std::uint32_t base = 0, step = 0, output = 0;
    std::memcpy(&base, dmem + 0, 4);
    std::memcpy(&step, dmem + 4, 4);
    std::memcpy(&output, dmem + runtime::rsp::task_record_address + offsetof(OSTask, output_buff), 4);
    for (std::uint32_t i = 0; i < audio_samples; ++i) {
        runtime::write_u16(rdram, output + 2 * i, static_cast<std::uint16_t>(base + i * step));
    }
    return runtime::rsp::exit_finished;
}
runtime::rsp::microcode_t* choose_microcode(const OSTask* task) {
    return task->type == 2 ? synthetic_audio_microcode : nullptr;
}

// The game's main thread: VI messages at a retrace count of two, an audio
// task and its buffer, one controller read, then it idles until the player quits.
extern "C" void synthetic_game_thread(std::uint8_t* rdram, guest_context* ctx) {
    char text[96];
    std::snprintf(text, sizeof text, "arg=%X;", static_cast<std::uint32_t>(ctx->r4));
    std::string log = text;
    call(osStartThread_hle, rdram, ctx, {idle_thread_record});
    create_queue(rdram, ctx, vi_queue, 8);
    create_queue(rdram, ctx, sp_queue, 4);
    create_queue(rdram, ctx, si_queue, 4);
    create_queue(rdram, ctx, idle_queue, 1);
    call(osSetEventMesg_hle, rdram, ctx, {4, sp_queue, 0x55});
    call(osSetEventMesg_hle, rdram, ctx, {5, si_queue, 0x51});
    // A 320-wide 16-bit mode and a framebuffer, then the VI event.
    constexpr std::uint32_t mode = 0x80116000u;
    const std::uint32_t mode_words[20] = {0, 0x3112, 320, 1, 0x271, 2, 3, 4, 0x200, 0, 0x200, 0x400, 5, 6, 7};
    for (std::uint32_t i = 0; i < 20; ++i) runtime::write_u32(rdram, mode + 4 * i, mode_words[i]);
    call(osViSetMode_hle, rdram, ctx, {mode});
    call(osViSwapBuffer_hle, rdram, ctx, {0x80400000u});
    call(osViSetEvent_hle, rdram, ctx, {vi_queue, 0x77, 2});

    // Twelve VI messages; the VIs between the first and the last are counted.
    bool all_vi = receive(rdram, ctx, vi_queue) == 0x77;
    const int first_vi = vi_count.load();
    for (int i = 0; i < 10; ++i) all_vi = receive(rdram, ctx, vi_queue) == 0x77 && all_vi;
    std::snprintf(text, sizeof text, "vi=%s;vis=%d;", all_vi ? "ok" : "bad", vi_count.load() - first_vi);
    log += text;

    // The audio frame: the task, its SP-done message, then the buffer to the AI.
    runtime::write_u32(rdram, audio_data + 0, 1000);
    runtime::write_u32(rdram, audio_data + 4, 7);
    runtime::write_u32(rdram, audio_task + offsetof(OSTask, type), 2);
    runtime::write_u32(rdram, audio_task + offsetof(OSTask, ucode), 0x80160000u);
    runtime::write_u32(rdram, audio_task + offsetof(OSTask, ucode_data), audio_data);
    runtime::write_u32(rdram, audio_task + offsetof(OSTask, output_buff), audio_output);
    call(osSpTaskLoad_hle, rdram, ctx, {audio_task});
    call(osSpTaskStartGo_hle, rdram, ctx, {audio_task});
    std::snprintf(text, sizeof text, "sp=%X;", receive(rdram, ctx, sp_queue));
    log += text;
    call(osAiSetFrequency_hle, rdram, ctx, {32000});
    call(osAiSetNextBuffer_hle, rdram, ctx, {audio_output, 2 * audio_samples});
    bool samples_ok = audio_recorded.size() == audio_samples;
    // Guest halfwords in host memory: each pair of samples is swapped.
    for (std::uint32_t i = 0; samples_ok && i < audio_samples; ++i) {
        samples_ok = audio_recorded[i ^ 1u] == static_cast<std::int16_t>(1000 + 7 * i);
    }
    std::snprintf(text, sizeof text, "ai=%d,%s;", audio_frequency.load(), samples_ok ? "ok" : "bad");
    log += text;

    // One controller read from the stick table's third row.
    stick_index.store(2);
    call(osContInit_hle, rdram, ctx, {si_queue, received + 8, pad_array + 0x40});
    std::snprintf(text, sizeof text, "ports=%X;", runtime::read_u8(rdram, received + 8));
    log += text;
    call(osContStartReadData_hle, rdram, ctx, {si_queue});
    std::snprintf(text, sizeof text, "si=%X;", receive(rdram, ctx, si_queue));
    log += text;
    call(osContGetReadData_hle, rdram, ctx, {pad_array});
    std::int8_t want_x = 0, want_y = 0;
    convert_to_n64_range(stick_table[2].x, stick_table[2].y, want_x, want_y);
    const bool pad_ok = runtime::read_u16(rdram, pad_array) == stick_table[2].buttons &&
                        static_cast<std::int8_t>(runtime::read_u8(rdram, pad_array + 2)) == want_x &&
                        static_cast<std::int8_t>(runtime::read_u8(rdram, pad_array + 3)) == want_y &&
                        runtime::read_u8(rdram, pad_array + 4) == 0;
    log += pad_ok ? "pad=ok" : "pad=bad";

    guest_log = log;
    entry_running.store(true);
    // The game idles on a queue nothing sends to; the quit ends it.
    receive(rdram, ctx, idle_queue);
}

// The idle loop: it hands the processor on whenever nothing else runs.
extern "C" void synthetic_idle_thread(std::uint8_t* rdram, guest_context*) { pause_self(rdram); }

// The boot entry as the game has it: a stack, the main and idle threads
// created, the main one started, and the boot thread destroying itself.
void boot_guest_game(std::uint8_t* rdram, guest_context* ctx) {
    ctx->r29 = runtime::sign_extend(0x801FFF00u);
    call(osCreateThread_hle, rdram, ctx, {idle_thread_record, 0, idle_thread_address, 0, 0x80170000u, 0});
    call(osCreateThread_hle, rdram, ctx, {thread_record, 1, game_thread_address, 0x1234, 0x80180000u, 10});
    call(osStartThread_hle, rdram, ctx, {thread_record});
    call(osDestroyThread_hle, rdram, ctx, {0});
}

// Mods whose first loading fails with two errors, whose second claims more
// RAM than guest memory holds and whose third takes RAM.
class FailingOnceModContext : public runtime::mods::ModContext {
public:
    std::vector<runtime::mods::ModLoadErrorDetails> load_mods(const runtime::GameEntry&, const std::string&,
                                                              std::uint8_t*, std::int32_t load_address,
                                                              std::uint32_t& ram_used) override {
        load_addresses.push_back(static_cast<std::uint32_t>(load_address));
        if (load_addresses.size() == 1) {
            // The start's scan opened no package; this one is known by now.
            runtime::mods::ModDetails details;
            details.mod_id = "broken_mod";
            details.display_name = "Broken Mod";
            add_opened_mod("kesvara", details);
            ram_used = 0;
            return {{"broken_mod", runtime::mods::ModLoadError::DependencyMissing, "needed_mod"},
                    {"other_mod", runtime::mods::ModLoadError::GameInvalid, ""}};
        }
        // Past the end of guest memory, wrapping round to the game's code.
        ram_used = load_addresses.size() == 2 ? 0xFF000400u : 0x1FF8u;
        return {};
    }
    std::vector<std::uint32_t> load_addresses;
};
FailingOnceModContext* failing_mods = nullptr;

// The boot as the entry function sees it.
struct BootView {
    std::uint32_t tv_type, cart_base, reset_type, mem_size;
    bool boot_copy_matches;
    bool fr_layout;
    bool mod_game_id;
} boot_view{};

std::vector<std::uint8_t> make_image() {
    std::vector<std::uint8_t> image(image_size);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
    image[0] = 0x80;
    image[1] = 0x37;
    image[2] = 0x12;
    image[3] = 0x40;
    return image;
}

const std::vector<std::uint8_t>& image() {
    static const std::vector<std::uint8_t> bytes = make_image();
    return bytes;
}

// The synthetic game's entry function, in the translated-function shape.
extern "C" void synthetic_entry(std::uint8_t* rdram, guest_context* ctx) {
    entry_calls.fetch_add(1);
    seen_rdram.store(rdram);
    boot_view.tv_type = runtime::read_u32(rdram, 0x80000300u);
    boot_view.cart_base = runtime::read_u32(rdram, 0x80000308u);
    boot_view.reset_type = runtime::read_u32(rdram, 0x8000030Cu);
    boot_view.mem_size = runtime::read_u32(rdram, 0x80000318u);
    bool same = true;
    // The boot segment is image offset 0x1000 onward, 1 MiB, at the entry address.
    for (std::uint32_t i = 0; i < 0x100000 && same; ++i) {
        same = runtime::read_u8(rdram, entry_address + i) == image()[0x1000 + i];
    }
    boot_view.boot_copy_matches = same;
    boot_view.mod_game_id = runtime::current_mod_game_id() == "kesvara";
    boot_view.fr_layout = ctx->fr_mode == 0 && ctx->f_odd == reinterpret_cast<std::uint32_t*>(&ctx->f0) + 1;
    if (throw_in_entry.load()) throw std::runtime_error("synthetic game failure");
    if (guest_game.load()) {
        boot_guest_game(rdram, ctx);
        return;
    }
    if (graphics_task.load()) run_graphics_task(rdram);
    if (read_controllers.load()) run_controller_reads(rdram);
    if (measure_vi.load()) {
        // Let the game run for sixty VIs (a lower bound; the schedule itself is
        // checked on the recorded deadlines), then wait until the renderer has
        // had one screen update for each of them.
        while (vi_count.load() < 60) ::usleep(1000);
        const std::size_t vis = static_cast<std::size_t>(vi_count.load());
        for (int i = 0; i < 10000 && !updates_caught_up; ++i) {
            updates_caught_up = fake_renderer::records_of(fake_renderer::Call::UpdateScreen).size() >= vis;
            if (!updates_caught_up) ::usleep(1000);
        }
    }
    entry_running.store(true);
    // The game runs until the player quits.
    while (!oslayer::exited()) ::usleep(1000);
}

// The port's init callback writes the PAL television type.
extern "C" void synthetic_init(std::uint8_t* rdram, guest_context*) {
    runtime::write_u32(rdram, 0x80000300u, 0);
    if (quit_in_init.load()) oslayer::quit();
}

void on_vi() {
    const int k = vi_count.load();
    if (k < max_recorded_sleeps) sleeps_at_vi[k] = completed_sleeps.load(std::memory_order_relaxed);
    vi_count.store(k + 1);
}

void* create_gfx_data() { return &update_calls; }
SDL_Window* create_window(void*) {
    create_window_calls.fetch_add(1);
    return nullptr;
}
// The platform's event pump: quits once the scenario's condition holds.
void update_gfx_data(void* data) {
    if (data != &update_calls) std::abort();
    const int calls = update_calls.fetch_add(1) + 1;
    const int limit = quit_after_updates.load();
    if (mod_error_then_restart.load() && message_shown.load() && restarts.load() < 2 &&
        oslayer::game_status() == oslayer::GameStatus::None) {
        // The boot gave up after the mod error; the player starts the game again.
        restarts.fetch_add(1);
        runtime::start_game("kesvara-synthetic", "");
        return;
    }
    if ((limit >= 0 && calls >= limit) || (quit_when_entry_running.load() && entry_running.load()) ||
        (message_shown.load() && !mod_error_then_restart.load() && !quit_in_message_box.load())) {
        oslayer::quit();
    }
}
void show_message(const char* text) {
    shown_messages += text;
    shown_messages += "|";
    // The platform's message box pumps events: the player can quit while it shows.
    if (quit_in_message_box.load()) oslayer::quit();
    message_shown.store(true);
}

struct Scenario {
    std::vector<const char*> argv = {"kesvara"};
    bool store_image = true;
    bool remove_image_after_check = false;
    bool init_callback = true;
    bool guest_memory_refused = false;
};

std::uint8_t* refuse_guest_memory() { return nullptr; }

std::filesystem::path config_folder;

void remove_stored_image() {
    std::filesystem::remove(config_folder / "kesvara-synthetic.z64");
}
void* create_gfx_data_removing_image() {
    // Runs after the stored images were checked and before the command line.
    remove_stored_image();
    return create_gfx_data();
}

// Runs the whole program in this (child) process and prints what it saw.
void run_start(const Scenario& s, const std::filesystem::path& config) {
    alarm(30);
    config_folder = config;
    runtime::register_config_path(config);
    runtime::GameEntry entry;
    entry.rom_hash = XXH3_64bits(image().data(), image().size());
    entry.internal_name = "SYNTHETIC";
    entry.display_name = "Synthetic";
    entry.game_id = "kesvara-synthetic";
    entry.mod_game_id = "kesvara";
    entry.save_type = runtime::SaveType::None;
    entry.entrypoint_address = runtime::sign_extend(entry_address);
    entry.entrypoint = synthetic_entry;
    entry.on_init_callback = s.init_callback ? synthetic_init : nullptr;
    runtime::register_game(entry);
    // The game's code section: the boot segment with the entry and the main thread.
    static FuncEntry functions[] = {
        {synthetic_entry, 0, 0x100}, {synthetic_game_thread, 0x100, 0x100}, {synthetic_idle_thread, 0x200, 0x100}};
    static SectionTableEntry sections[] = {{0x1000, entry_address, 0x100000, functions, 3, nullptr, 0, 0}};
    static std::uint32_t no_overlay_ids[1] = {0};
    runtime::overlays::register_overlays({sections, 1, 1}, {no_overlay_ids, 0});
    if (mod_error_then_restart.load() || quit_in_message_box.load()) {
        auto context = std::make_unique<FailingOnceModContext>();
        failing_mods = context.get();
        std::lock_guard lock(runtime::mods::mod_context_mutex);
        runtime::mods::mod_context = std::move(context);
    }
    if (s.store_image) runtime::write_file(config / entry.stored_filename(), image());

    runtime::Configuration cfg;
    cfg.argc = static_cast<int>(s.argv.size());
    cfg.argv = s.argv.data();
    cfg.project_version = runtime::Version{1, 0, 0, ""};
    if (graphics_task.load()) {
        fake_renderer::Setup setup;
        setup.gate_send_dl = true;
        fake_renderer::configure(setup);
    }
    cfg.renderer_callbacks = fake_renderer::callbacks();
    cfg.gfx_callbacks.create_gfx_data = s.remove_image_after_check ? create_gfx_data_removing_image : create_gfx_data;
    cfg.gfx_callbacks.create_window = create_window;
    cfg.gfx_callbacks.update_gfx_data = update_gfx_data;
    cfg.error_handling_callbacks.show_message = show_message;
    cfg.events_callbacks.on_vi = on_vi;
    cfg.input_callbacks.read_controller = read_controller;
    cfg.input_callbacks.device_info = device_info;
    cfg.audio_callbacks.submit_samples = record_samples;
    cfg.audio_callbacks.frequency_changed = record_frequency;
    cfg.rsp_callbacks.microcode_for_task = choose_microcode;
    if (measure_vi.load()) oslayer::internal::set_vi_clock(&recording_vi_clock);
    if (s.guest_memory_refused) runtime::detail::set_guest_memory_reserver(refuse_guest_memory);
    if (!runtime::start(cfg)) std::printf("start failed\n");

    std::uint8_t* rdram = seen_rdram.load();
    // Guest memory is released: the first page is no longer mapped.
    const bool released = rdram == nullptr || (msync(rdram, 4096, MS_ASYNC) != 0 && errno == ENOMEM);
    std::printf("status=%d started=%d entry=%d windows=%d released=%d messages=%s\n",
                static_cast<int>(oslayer::game_status()), oslayer::is_game_started() ? 1 : 0, entry_calls.load(),
                create_window_calls.load(), released ? 1 : 0, shown_messages.c_str());
    if (entry_calls.load() > 0) {
        std::printf("boot tv=%u cart=%08X reset=%u mem=%08X copy=%d fr=%d id=%d\n", boot_view.tv_type, boot_view.cart_base,
                    boot_view.reset_type, boot_view.mem_size, boot_view.boot_copy_matches ? 1 : 0,
                    boot_view.fr_layout ? 1 : 0, boot_view.mod_game_id ? 1 : 0);
    }
    if (read_controllers.load()) std::printf("pads %s\n", pad_log.c_str());
    if (graphics_task.load()) std::printf("task %s\n", task_log.c_str());
    if (measure_vi.load()) {
        // Every thread has ended: the records are complete.
        const int vis = vi_count.load();
        const std::size_t updates = fake_renderer::records_of(fake_renderer::Call::UpdateScreen).size();
        const std::string fault = check_vi_schedule(vis);
        std::printf("vi schedule=%s caught_up=%d updates_within_vis=%d vis_at_least_60=%d\n",
                    fault.empty() ? "ok" : fault.c_str(), updates_caught_up ? 1 : 0,
                    updates <= static_cast<std::size_t>(vis) ? 1 : 0, vis >= 60 ? 1 : 0);
    }
    if (guest_game.load()) std::printf("guest %s\n", guest_log.c_str());
    if (failing_mods != nullptr) {
        std::printf("mod loads=%zu at %08X restarts=%d\n", failing_mods->load_addresses.size(),
                    failing_mods->load_addresses.empty() ? 0u : failing_mods->load_addresses[0], restarts.load());
    }
    std::fflush(stdout);
}

// The scenario switches are set before the fork; each test starts from none.
class RuntimeStart : public ::testing::Test {
protected:
    void SetUp() override {
        quit_when_entry_running = false;
        quit_after_updates = -1;
        measure_vi = false;
        graphics_task = false;
        throw_in_entry = false;
        read_controllers = false;
        guest_game = false;
        mod_error_then_restart = false;
        quit_in_message_box = false;
        quit_in_init = false;
    }
};

// The launcher's command line.
Scenario launcher_line() {
    Scenario s;
    s.argv = {"kesvara", "--game", "kesvara"};
    return s;
}

// The line of the output that starts with the prefix, or empty.
std::string output_line(const std::string& text, const std::string& prefix) {
    const auto at = text.find(prefix);
    if (at == std::string::npos) return {};
    return text.substr(at, text.find('\n', at) - at);
}

test_support::ChildResult run_scenario(const Scenario& s) {
    test_support::TempDir config;
    return test_support::run_in_child([&] { run_start(s, config.path()); });
}

TEST_F(RuntimeStart, NoGameOnTheCommandLineQuitsFromStatusZeroWithoutBooting) {
    quit_after_updates = 50;
    Scenario s;
    auto r = run_scenario(s);
    EXPECT_EQ(r.exit_status, 0) << r.stderr_text;
    EXPECT_EQ(r.stdout_text, "status=2 started=1 entry=0 windows=1 released=1 messages=\n");
}

TEST_F(RuntimeStart, LauncherLineBootsTheGameAndQuitsWhileItRuns) {
    quit_when_entry_running = true;
    Scenario s = launcher_line();
    auto r = run_scenario(s);
    EXPECT_EQ(r.exit_status, 0) << r.stderr_text;
    EXPECT_EQ(r.stdout_text,
              "Initializing runtime heap at offset 0x01000000 with size 0x1F000000\n"
              "status=1 started=1 entry=1 windows=1 released=1 messages=\n"
              "boot tv=0 cart=B0000000 reset=0 mem=00800000 copy=1 fr=1 id=1\n");
}

TEST_F(RuntimeStart, WithoutInitCallbackTheTelevisionTypeStaysOne) {
    quit_when_entry_running = true;
    Scenario s = launcher_line();
    s.init_callback = false;
    auto r = run_scenario(s);
    EXPECT_EQ(r.exit_status, 0) << r.stderr_text;
    EXPECT_EQ(r.stdout_text,
              "Initializing runtime heap at offset 0x01000000 with size 0x1F000000\n"
              "status=1 started=1 entry=1 windows=1 released=1 messages=\n"
              "boot tv=1 cart=B0000000 reset=0 mem=00800000 copy=1 fr=1 id=1\n");
}

TEST_F(RuntimeStart, StoredImageLostBeforeBootStopsTheBootUntilQuit) {
    Scenario s = launcher_line();
    s.remove_image_after_check = true;
    auto r = run_scenario(s);
    EXPECT_EQ(r.exit_status, 0) << r.stderr_text;
    // The boot could not go on: the start reports it, so that the program ends as after an error.
    EXPECT_EQ(r.stdout_text,
              "start failed\n"
              "status=1 started=1 entry=0 windows=1 released=1 "
              "messages=Error opening stored ROM! Please restart this program.|\n");
}

// Guest memory that cannot be reserved: the message, nothing started, the
// command line not read (no game started), and the start reports the failure.
TEST_F(RuntimeStart, RefusedGuestMemoryShowsItsMessageAndTheStartFails) {
    Scenario s = launcher_line();
    s.guest_memory_refused = true;
    auto r = run_scenario(s);
    EXPECT_EQ(r.exit_status, 0) << r.stderr_text;
    EXPECT_EQ(r.stdout_text,
              "start failed\n"
              "status=0 started=0 entry=0 windows=1 released=1 messages=Failed to allocate memory!|\n");
}

TEST_F(RuntimeStart, GameWithoutStoredImageIsRefusedByTheCommandLine) {
    quit_after_updates = 50;
    Scenario s = launcher_line();
    s.store_image = false;
    auto r = run_scenario(s);
    EXPECT_EQ(r.exit_status, 0) << r.stderr_text;
    EXPECT_EQ(r.stdout_text, "status=2 started=1 entry=0 windows=1 released=1 messages=\n");
    EXPECT_NE(r.stderr_text.find("Game \"kesvara\" does not have a valid ROM."), std::string::npos);
}

// The VI cadence as a schedule on the VI Thread's own clock: one deadline
// every 20 ms of the steady clock, one VI after each, and one screen update
// for each VI reaching the renderer.
TEST_F(RuntimeStart, ViCadenceIsFiftyPerSecondWhileTheGameRuns) {
    quit_when_entry_running = true;
    measure_vi = true;
    Scenario s = launcher_line();
    auto r = run_scenario(s);
    EXPECT_EQ(r.exit_status, 0) << r.stderr_text;
    EXPECT_NE(r.stdout_text.find("vi schedule=ok caught_up=1 updates_within_vis=1 vis_at_least_60=1\n"),
              std::string::npos)
        << r.stdout_text;
}

TEST_F(RuntimeStart, GraphicsTaskPostsSpDoneBeforeTheRendererAndDpDoneAfterIt) {
    quit_when_entry_running = true;
    graphics_task = true;
    Scenario s = launcher_line();
    auto r = run_scenario(s);
    EXPECT_EQ(r.exit_status, 0) << r.stderr_text;
    EXPECT_NE(r.stdout_text.find("task entered;sp=5,;dp=;after dp=D,;dl ok;vi ok\n"), std::string::npos)
        << r.stdout_text;
}

TEST_F(RuntimeStart, ExceptionOutOfTheGameEndsTheProcessWithStatusOne) {
    throw_in_entry = true;
    Scenario s = launcher_line();
    auto r = run_scenario(s);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.stderr_text.find("synthetic game failure"), std::string::npos) << r.stderr_text;
    // The process ended on the fatal path: start never returned.
    EXPECT_EQ(r.stdout_text.find("status="), std::string::npos) << r.stdout_text;
}

TEST_F(RuntimeStart, TheGameReadsTheControllerTable) {
    quit_when_entry_running = true;
    read_controllers = true;
    Scenario s = launcher_line();
    auto r = run_scenario(s);
    EXPECT_EQ(r.exit_status, 0) << r.stderr_text;
    const std::string line = output_line(r.stdout_text, "pads ");
    ASSERT_FALSE(line.empty()) << r.stdout_text;
    // Every row read back as mapped; the centre is exactly zero.
    EXPECT_EQ(line.find("bad"), std::string::npos) << line << r.stderr_text;
    EXPECT_NE(line.find("ok(0,0)ok("), std::string::npos) << line;
    EXPECT_EQ(line.rfind("pads bits=", 0), 0u) << line;
}

TEST_F(RuntimeStart, GuestShapedGameRunsThreadsViAudioAndControllerThroughItsEntryPoints) {
    quit_when_entry_running = true;
    guest_game = true;
    Scenario s = launcher_line();
    auto r = run_scenario(s);
    EXPECT_EQ(r.exit_status, 0) << r.stderr_text;
    // The boot thread ended by destroying itself; the main thread got its argument.
    EXPECT_NE(r.stdout_text.find("status=1 started=1 entry=1 windows=1 released=1 messages=\n"), std::string::npos)
        << r.stdout_text;
    const std::string line = output_line(r.stdout_text, "guest ");
    ASSERT_FALSE(line.empty()) << r.stdout_text << r.stderr_text;
    int vis = -1;
    const auto vis_at = line.find("vis=");
    ASSERT_NE(vis_at, std::string::npos) << line;
    ASSERT_EQ(std::sscanf(line.c_str() + vis_at, "vis=%d", &vis), 1) << line;
    // Ten messages at a retrace count of two span twenty VIs. The game thread
    // reads the count when it wakes, which on a loaded machine may be a VI or
    // two after its message (or before the counter moved): the bounds only
    // tell a retrace count of two from one (ten VIs) or three (thirty).
    EXPECT_GE(vis, 16) << line;
    EXPECT_LE(vis, 24) << line;
    EXPECT_EQ(line.substr(0, vis_at), "guest arg=1234;vi=ok;") << line;
    EXPECT_EQ(line.substr(line.find(';', vis_at) + 1), "sp=55;ai=32000,ok;ports=1;si=51;pad=ok") << line;
}

TEST_F(RuntimeStart, ModLoadingErrorReturnsToNoGameAndTheNextStartBootsAfterTheModsRam) {
    quit_when_entry_running = true;
    mod_error_then_restart = true;
    Scenario s = launcher_line();
    auto r = run_scenario(s);
    EXPECT_EQ(r.exit_status, 0) << r.stderr_text;
    EXPECT_EQ(r.stdout_text,
              "Initializing runtime heap at offset 0x01002000 with size 0x1EFFE000\n"
              "status=1 started=1 entry=1 windows=1 released=1 "
              "messages=Error loading mods:\n\nBroken Mod: Missing dependency (needed_mod)\nother_mod: Invalid game\n|"
              "Error loading mods:\n\nThe RAM the mods use (0xFF000400 bytes from 0x81000000) lies outside guest "
              "memory (0x80000000-0x9FFFFFFF)\n|\n"
              "boot tv=0 cart=B0000000 reset=0 mem=00800000 copy=1 fr=1 id=1\n"
              "mod loads=3 at 81000000 restarts=2\n");
}

TEST_F(RuntimeStart, QuitWhileTheModErrorIsShownEndsTheRuntime) {
    quit_in_message_box = true;
    Scenario s = launcher_line();
    auto r = run_scenario(s);
    // The child's alarm bounds its life: a start that never returns dies by it.
    EXPECT_EQ(r.exit_status, 0) << r.stdout_text << r.stderr_text;
    test_support::expect_no_sanitizer_report(r);
    EXPECT_EQ(r.stdout_text,
              "status=2 started=1 entry=0 windows=1 released=1 "
              "messages=Error loading mods:\n\nBroken Mod: Missing dependency (needed_mod)\nother_mod: Invalid game\n|\n"
              "mod loads=1 at 81000000 restarts=0\n");
}

TEST_F(RuntimeStart, QuitDuringTheBootStopsItQuietly) {
    quit_in_init = true;
    Scenario s = launcher_line();
    auto r = run_scenario(s);
    EXPECT_EQ(r.exit_status, 0) << r.stdout_text << r.stderr_text;
    test_support::expect_no_sanitizer_report(r);
    // No error box and no game: the boot ended after the init callback.
    EXPECT_EQ(r.stdout_text, "status=1 started=1 entry=0 windows=1 released=1 messages=\n");
}

}  // namespace
