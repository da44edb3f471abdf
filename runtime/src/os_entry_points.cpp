#include "runtime/os_entry_points.hpp"

#include <atomic>

#include "oslayer/callbacks.hpp"
#include "oslayer/controllers.hpp"
#include "oslayer/message_queues.hpp"
#include "oslayer/threads.hpp"
#include "oslayer/timers.hpp"
#include "guest/guest_memory.hpp"

namespace runtime {
namespace {

// Only the two DP status entry points use it; the display processor itself
// is the renderer's.
std::atomic<std::uint32_t> rdp_state{0x80000000u};

std::uint32_t a(const std::uint8_t* rdram, const guest_context* ctx, unsigned n) { return arg_u32(rdram, ctx, n); }
std::int32_t s(const std::uint8_t* rdram, const guest_context* ctx, unsigned n) { return arg_s32(rdram, ctx, n); }
// A 64-bit argument in two consecutive argument slots, high word first.
std::uint64_t pair(const std::uint8_t* rdram, const guest_context* ctx, unsigned first) {
    return (std::uint64_t{arg_u32(rdram, ctx, first)} << 32) | arg_u32(rdram, ctx, first + 1);
}
void result(guest_context* ctx, std::int32_t value) { set_result(ctx, static_cast<std::uint32_t>(value)); }

void no_pak(std::uint8_t*, guest_context* ctx) { set_result(ctx, 1); }

}  // namespace

std::uint32_t rdp_status() { return rdp_state.load(std::memory_order_relaxed); }

}  // namespace runtime

using runtime::a;
using runtime::result;
using runtime::s;

extern "C" {

// Audio.
void osAiGetStatus_hle(std::uint8_t*, guest_context* ctx) { result(ctx, 0); }

// Controllers and rumble.
void osContInit_hle(std::uint8_t* rdram, guest_context* ctx) {
    std::uint8_t pattern = 0;
    const std::int32_t r = osContInit(rdram, s(rdram, ctx, 0), &pattern, s(rdram, ctx, 2));
    runtime::write_u8(rdram, a(rdram, ctx, 1), pattern);
    result(ctx, r);
}

void osContReset_hle(std::uint8_t* rdram, guest_context* ctx) {
    osContReset(rdram, s(rdram, ctx, 0), s(rdram, ctx, 1));
    result(ctx, 0);
}

void osContGetReadData_hle(std::uint8_t* rdram, guest_context* ctx) {
    GuestContPad pads[4]{};
    osContGetReadData(pads);
    const std::uint32_t array = a(rdram, ctx, 0);
    const std::int32_t served = oslayer::controller_channel_count();
    for (std::int32_t i = 0; i < 4 && i < served; ++i) {
        const std::uint32_t record = array + oslayer::cont_pad::stride * static_cast<std::uint32_t>(i);
        if (pads[i].errno_ != 0) {
            // A pad unplugged with a button held must not keep it pressed: a
            // channel that cannot be read reads released and centred; its
            // errno byte stays the game's.
            runtime::write_u16(rdram, record + oslayer::cont_pad::buttons, 0);
            runtime::write_u8(rdram, record + oslayer::cont_pad::stick_x, 0);
            runtime::write_u8(rdram, record + oslayer::cont_pad::stick_y, 0);
            continue;
        }
        runtime::write_u16(rdram, record + oslayer::cont_pad::buttons, pads[i].buttons);
        runtime::write_u8(rdram, record + oslayer::cont_pad::stick_x, static_cast<std::uint8_t>(pads[i].stick_x));
        runtime::write_u8(rdram, record + oslayer::cont_pad::stick_y, static_cast<std::uint8_t>(pads[i].stick_y));
        runtime::write_u8(rdram, record + oslayer::cont_pad::errno_, 0);
    }
}

void osContGetQuery_hle(std::uint8_t* rdram, guest_context* ctx) { osContGetQuery(rdram, s(rdram, ctx, 0)); }

void osContSetCh_hle(std::uint8_t* rdram, guest_context* ctx) {
    osContSetCh(rdram, static_cast<std::uint8_t>(a(rdram, ctx, 0)));
    result(ctx, 0);
}

void __osMotorAccess_hle(std::uint8_t* rdram, guest_context* ctx) {
    result(ctx, __osMotorAccess(rdram, s(rdram, ctx, 0), a(rdram, ctx, 1)));
}

void osMotorInit_hle(std::uint8_t* rdram, guest_context* ctx) {
    result(ctx, osMotorInit(rdram, s(rdram, ctx, 0), s(rdram, ctx, 1), s(rdram, ctx, 2)));
}

void osMotorStart_hle(std::uint8_t* rdram, guest_context* ctx) { result(ctx, osMotorStart(rdram, s(rdram, ctx, 0))); }
void osMotorStop_hle(std::uint8_t* rdram, guest_context* ctx) { result(ctx, osMotorStop(rdram, s(rdram, ctx, 0))); }

void runtime_measure_latency(std::uint8_t*, guest_context*) { oslayer::measure_input_latency(); }
void runtime_set_current_frame_poll_id(std::uint8_t*, guest_context*) {}

// Controller-pak file system: "no pak" for every request.
void osPfsInitPak_hle(std::uint8_t* rdram, guest_context* ctx) { runtime::no_pak(rdram, ctx); }
void osPfsFreeBlocks_hle(std::uint8_t* rdram, guest_context* ctx) { runtime::no_pak(rdram, ctx); }
void osPfsAllocateFile_hle(std::uint8_t* rdram, guest_context* ctx) { runtime::no_pak(rdram, ctx); }
void osPfsDeleteFile_hle(std::uint8_t* rdram, guest_context* ctx) { runtime::no_pak(rdram, ctx); }
void osPfsFileState_hle(std::uint8_t* rdram, guest_context* ctx) { runtime::no_pak(rdram, ctx); }
void osPfsFindFile_hle(std::uint8_t* rdram, guest_context* ctx) { runtime::no_pak(rdram, ctx); }
void osPfsReadWriteFile_hle(std::uint8_t* rdram, guest_context* ctx) { runtime::no_pak(rdram, ctx); }
void osPfsChecker_hle(std::uint8_t* rdram, guest_context* ctx) { runtime::no_pak(rdram, ctx); }
void osPfsRepairId_hle(std::uint8_t* rdram, guest_context* ctx) { runtime::no_pak(rdram, ctx); }
void osPfsNumFiles_hle(std::uint8_t* rdram, guest_context* ctx) {
    runtime::write_u32(rdram, a(rdram, ctx, 1), 0);  // maximum file count
    runtime::write_u32(rdram, a(rdram, ctx, 2), 0);  // files used
    runtime::no_pak(rdram, ctx);
}

// Display processor: display lists reach the renderer only through graphics tasks.
void osDpSetNextBuffer_hle(std::uint8_t*, guest_context*) {}

void osDpGetStatus_hle(std::uint8_t*, guest_context* ctx) { runtime::set_result(ctx, runtime::rdp_status()); }

void osDpSetStatus_hle(std::uint8_t* rdram, guest_context* ctx) {
    const std::uint32_t request = a(rdram, ctx, 0);
    std::uint32_t state = runtime::rdp_state.load(std::memory_order_relaxed);
    // Pairs of request bits (clear, set) for status bits 0, 1 and 2; a pair
    // with both or neither bit set leaves its status bit alone.
    for (unsigned bit = 0; bit < 3; ++bit) {
        const bool clear = (request >> (2 * bit)) & 1u;
        const bool set = (request >> (2 * bit + 1)) & 1u;
        if (clear && !set) state &= ~(1u << bit);
        if (set && !clear) state |= 1u << bit;
    }
    runtime::rdp_state.store(state, std::memory_order_relaxed);
}

// RSP tasks: tasks run whole, so there is nothing to load, yield or point at.
void osSpTaskLoad_hle(std::uint8_t*, guest_context*) {}
void osSpTaskYield_hle(std::uint8_t*, guest_context*) {}
void osSpTaskYielded_hle(std::uint8_t*, guest_context* ctx) { result(ctx, 0); }
void __osSpSetPc_hle(std::uint8_t*, guest_context*) {}

// Threads.
void osCreateThread_hle(std::uint8_t* rdram, guest_context* ctx) {
    osCreateThread(rdram, s(rdram, ctx, 0), s(rdram, ctx, 1), s(rdram, ctx, 2), a(rdram, ctx, 3), s(rdram, ctx, 4),
                   s(rdram, ctx, 5));
}
void osStartThread_hle(std::uint8_t* rdram, guest_context* ctx) { osStartThread(rdram, s(rdram, ctx, 0)); }
void osStopThread_hle(std::uint8_t* rdram, guest_context* ctx) { osStopThread(rdram, s(rdram, ctx, 0)); }
void osDestroyThread_hle(std::uint8_t* rdram, guest_context* ctx) { osDestroyThread(rdram, s(rdram, ctx, 0)); }
// The caller keeps running.
void osYieldThread_hle(std::uint8_t*, guest_context*) {}
void osSetThreadPri_hle(std::uint8_t* rdram, guest_context* ctx) {
    osSetThreadPri(rdram, s(rdram, ctx, 0), s(rdram, ctx, 1));
}
void osGetThreadPri_hle(std::uint8_t* rdram, guest_context* ctx) {
    result(ctx, osGetThreadPri(rdram, s(rdram, ctx, 0)));
}
void osGetThreadId_hle(std::uint8_t* rdram, guest_context* ctx) { result(ctx, osGetThreadId(rdram, s(rdram, ctx, 0))); }

// Message queues.
void osCreateMesgQueue_hle(std::uint8_t* rdram, guest_context* ctx) {
    osCreateMesgQueue(rdram, s(rdram, ctx, 0), s(rdram, ctx, 1), s(rdram, ctx, 2));
}
void osRecvMesg_hle(std::uint8_t* rdram, guest_context* ctx) {
    result(ctx, osRecvMesg(rdram, s(rdram, ctx, 0), s(rdram, ctx, 1), s(rdram, ctx, 2)));
}
void osSendMesg_hle(std::uint8_t* rdram, guest_context* ctx) {
    result(ctx, osSendMesg(rdram, s(rdram, ctx, 0), a(rdram, ctx, 1), s(rdram, ctx, 2)));
}
void osJamMesg_hle(std::uint8_t* rdram, guest_context* ctx) {
    result(ctx, osJamMesg(rdram, s(rdram, ctx, 0), a(rdram, ctx, 1), s(rdram, ctx, 2)));
}

// Time and timers. Every 32-bit result is sign-extended into v0, counts past
// 2^31 included, as any value a guest register holds.
void osGetCount_hle(std::uint8_t*, guest_context* ctx) { runtime::set_result(ctx, osGetCount()); }
void osSetCount_hle(std::uint8_t* rdram, guest_context* ctx) { osSetCount(a(rdram, ctx, 0)); }
void osGetTime_hle(std::uint8_t*, guest_context* ctx) {
    const std::uint64_t t = osGetTime();
    ctx->r2 = runtime::sign_extend(static_cast<std::uint32_t>(t >> 32));
    ctx->r3 = runtime::sign_extend(static_cast<std::uint32_t>(t));
}
void osSetTime_hle(std::uint8_t* rdram, guest_context* ctx) { osSetTime(runtime::pair(rdram, ctx, 0)); }
void osSetTimer_hle(std::uint8_t* rdram, guest_context* ctx) {
    // a1 is the slot the alignment of the countdown skips.
    const std::uint64_t countdown = runtime::pair(rdram, ctx, 2);
    const std::uint64_t interval = runtime::pair(rdram, ctx, 4);
    osSetTimer(rdram, s(rdram, ctx, 0), countdown, interval, s(rdram, ctx, 6), a(rdram, ctx, 7));
    result(ctx, 0);
}
void osStopTimer_hle(std::uint8_t* rdram, guest_context* ctx) {
    osStopTimer(rdram, s(rdram, ctx, 0));
    result(ctx, 0);
}
void osVirtualToPhysical_hle(std::uint8_t* rdram, guest_context* ctx) {
    runtime::set_result(ctx, osVirtualToPhysical(a(rdram, ctx, 0)));
}

// Start-up, caches and interrupts: no boot-time set-up, no caches to
// maintain, no interrupts to mask.
void osInitialize_hle(std::uint8_t*, guest_context*) { oslayer::osInitialize(); }
void __osInitialize_common_hle(std::uint8_t*, guest_context*) { oslayer::osInitialize(); }
void osInvalDCache_hle(std::uint8_t*, guest_context*) {}
void osInvalICache_hle(std::uint8_t*, guest_context*) {}
void osWritebackDCache_hle(std::uint8_t*, guest_context*) {}
void osWritebackDCacheAll_hle(std::uint8_t*, guest_context*) {}
void osSetIntMask_hle(std::uint8_t*, guest_context*) {}
void __osDisableInt_hle(std::uint8_t*, guest_context*) {}
void __osRestoreInt_hle(std::uint8_t*, guest_context*) {}
void __osSetFpcCsr_hle(std::uint8_t*, guest_context* ctx) { result(ctx, 0); }

// Video interface: no VI manager thread exists.
void osCreateViManager_hle(std::uint8_t*, guest_context*) {}

}  // extern "C"
