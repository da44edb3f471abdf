// Entry points of the services behind the event threads: audio, the serial
// interface's answer to controller requests, RSP tasks, event registrations
// and the video interface.
#include <sched.h>

#include <cstdio>
#include <vector>

#include "oslayer/audio.hpp"
#include "oslayer/controllers.hpp"
#include "oslayer/events.hpp"
#include "oslayer/events.hpp"
#include "oslayer/os_task.hpp"
#include "guest/guest_memory.hpp"
#include "runtime/file_helpers.hpp"
#include "runtime/os_entry_points.hpp"

namespace runtime {

// One-shot request: the next RSP task start writes a RAM dump and clears it.
bool dump_frame = false;

namespace {

// These two read the same argument n and differ only in signedness. Guest pointers go through s,
// counts and flags through a.
std::uint32_t a(const std::uint8_t* rdram, const guest_context* ctx, unsigned n) { return arg_u32(rdram, ctx, n); }
std::int32_t s(const std::uint8_t* rdram, const guest_context* ctx, unsigned n) { return arg_s32(rdram, ctx, n); }

// The console's RAM in its own byte order, for offline inspection.
void dump_ram(const std::uint8_t* rdram, std::uint32_t task) {
    std::vector<std::uint8_t> bytes(guest_ram_size);
    copy_from_guest(rdram, guest_base, bytes);
    // The dump is named after the task's data pointer: 0x80123450 gives ramdump80123450.bin, 19
    // characters, well within the 32-byte buffer. Tasks sharing a data pointer share a file name.
    const std::uint32_t data_ptr = read_u32(rdram, task + offsetof(OSTask, data_ptr));
    char name[32];
    std::snprintf(name, sizeof(name), "ramdump%08X.bin", data_ptr);
    write_file(name, bytes);
}

}  // namespace
}  // namespace runtime

void wait_one_frame() {
    // Waits for the count to change, not for a full period: a call made late in a frame returns at
    // the next vertical interrupt. Yielding lets other threads run meanwhile.
    const std::uint64_t start = oslayer::total_vis();
    while (oslayer::total_vis() == start) sched_yield();
}

using runtime::a;
using runtime::s;

extern "C" {

// Audio. Results are sign-extended into v0 like every 32-bit result.
void osAiSetFrequency_hle(std::uint8_t* rdram, guest_context* ctx) {
    const std::uint32_t hz = a(rdram, ctx, 0);
    // The guest gets back the rate it asked for, whatever the audio layer does with it.
    runtime::set_result(ctx, hz);
    oslayer::set_audio_frequency(hz);
}
void osAiSetNextBuffer_hle(std::uint8_t* rdram, guest_context* ctx) {
    oslayer::queue_audio_buffer(rdram, s(rdram, ctx, 0), a(rdram, ctx, 1));
    // The guest is told 0 in every case; nothing from the queueing call reaches it.
    runtime::set_result(ctx, 0);
}
void osAiGetLength_hle(std::uint8_t*, guest_context* ctx) {
    runtime::set_result(ctx, oslayer::get_remaining_audio_bytes());
}

// Controllers: starting a query or a read is answered at once.
void osContStartReadData_hle(std::uint8_t* rdram, guest_context* ctx) {
    osContStartReadData(rdram, s(rdram, ctx, 0));
    runtime::set_result(ctx, 0);
}
void osContStartQuery_hle(std::uint8_t* rdram, guest_context* ctx) {
    osContStartQuery(rdram, s(rdram, ctx, 0));
    runtime::set_result(ctx, 0);
}

// RSP tasks.
void osSpTaskStartGo_hle(std::uint8_t* rdram, guest_context* ctx) {
    const std::int32_t task = s(rdram, ctx, 0);
    if (runtime::dump_frame) {
        // The dump comes before the submission, so it shows RAM as the task will find it, before
        // the RSP work can change it.
        runtime::dump_ram(rdram, static_cast<std::uint32_t>(task));
        runtime::dump_frame = false;
    }
    oslayer::submit_rsp_task(rdram, task);
}

// Event registrations.
void osSetEventMesg_hle(std::uint8_t* rdram, guest_context* ctx) {
    // The event number is unsigned; the queue address and the message follow as signed 32-bit
    // values.
    osSetEventMesg(rdram, a(rdram, ctx, 0), s(rdram, ctx, 1), s(rdram, ctx, 2));
}
void osViSetEvent_hle(std::uint8_t* rdram, guest_context* ctx) {
    // The last argument is the retrace count: 2 asks for a message on every second retrace.
    osViSetEvent(rdram, s(rdram, ctx, 0), s(rdram, ctx, 1), a(rdram, ctx, 2));
}

// Video interface.
void osViSetMode_hle(std::uint8_t* rdram, guest_context* ctx) { osViSetMode(rdram, s(rdram, ctx, 0)); }
void osViSwapBuffer_hle(std::uint8_t* rdram, guest_context* ctx) { osViSwapBuffer(rdram, s(rdram, ctx, 0)); }
// The guest's flag is one byte wide, so only the low eight bits of the register count: 0x100 is
// false, 0x101 is true.
void osViBlack_hle(std::uint8_t* rdram, guest_context* ctx) { osViBlack((a(rdram, ctx, 0) & 0xFFu) != 0); }
void osViRepeatLine_hle(std::uint8_t* rdram, guest_context* ctx) { osViRepeatLine((a(rdram, ctx, 0) & 0xFFu) != 0); }
void osViSetSpecialFeatures_hle(std::uint8_t* rdram, guest_context* ctx) { osViSetSpecialFeatures(a(rdram, ctx, 0)); }
// The first floating-point argument arrives in register f12, so the integer argument readers can't
// be used here.
void osViSetXScale_hle(std::uint8_t*, guest_context* ctx) { osViSetXScale(ctx->f12.fl); }
void osViSetYScale_hle(std::uint8_t*, guest_context* ctx) { osViSetYScale(ctx->f12.fl); }
void osViGetCurrentFramebuffer_hle(std::uint8_t*, guest_context* ctx) {
    runtime::set_result(ctx, osViGetCurrentFramebuffer());
}
void osViGetNextFramebuffer_hle(std::uint8_t*, guest_context* ctx) {
    runtime::set_result(ctx, osViGetNextFramebuffer());
}

}  // extern "C"
