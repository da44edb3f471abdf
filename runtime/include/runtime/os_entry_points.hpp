// The console library's services as entry points of the translated-function
// shape: each reads its arguments where the o32 convention puts them (a0-a3,
// then stack words from sp + 0x10, a 64-bit value in an aligned register pair
// or two stack words, high word first), calls the console-OS service and
// writes its result to v0 (and v1 for 64-bit results), sign-extended.
// The cartridge services are declared in runtime/pi.hpp.
#pragma once

#include <cstdint>

#include "guest/guest.h"

namespace runtime {
// The display processor's status word behind the two DP status entry points.
std::uint32_t rdp_status();
// Diagnostic switch: the next graphics task start first writes the console's
// RAM to "ramdump<data pointer>.bin" in the working directory, then clears it.
extern bool dump_frame;
}  // namespace runtime

// Yields the processor until the next video interrupt has been counted.
void wait_one_frame();

extern "C" {

// Audio.
guest_function osAiSetFrequency_hle;
guest_function osAiSetNextBuffer_hle;
guest_function osAiGetLength_hle;
guest_function osAiGetStatus_hle;

// Controllers and rumble.
guest_function osContInit_hle;
guest_function osContReset_hle;
guest_function osContStartReadData_hle;
guest_function osContGetReadData_hle;
guest_function osContStartQuery_hle;
guest_function osContGetQuery_hle;
guest_function osContSetCh_hle;
guest_function __osMotorAccess_hle;
guest_function osMotorInit_hle;
guest_function osMotorStart_hle;
guest_function osMotorStop_hle;
guest_function runtime_measure_latency;
guest_function runtime_set_current_frame_poll_id;

// Controller-pak file system: there is no pak here.
guest_function osPfsInitPak_hle;
guest_function osPfsFreeBlocks_hle;
guest_function osPfsAllocateFile_hle;
guest_function osPfsDeleteFile_hle;
guest_function osPfsFileState_hle;
guest_function osPfsFindFile_hle;
guest_function osPfsReadWriteFile_hle;
guest_function osPfsChecker_hle;
guest_function osPfsNumFiles_hle;
guest_function osPfsRepairId_hle;

// Display processor.
guest_function osDpSetNextBuffer_hle;
guest_function osDpGetStatus_hle;
guest_function osDpSetStatus_hle;

// RSP tasks.
guest_function osSpTaskLoad_hle;
guest_function osSpTaskYield_hle;
guest_function osSpTaskYielded_hle;
guest_function __osSpSetPc_hle;
guest_function osSpTaskStartGo_hle;

// Threads.
guest_function osCreateThread_hle;
guest_function osStartThread_hle;
guest_function osStopThread_hle;
guest_function osDestroyThread_hle;
guest_function osYieldThread_hle;
guest_function osSetThreadPri_hle;
guest_function osGetThreadPri_hle;
guest_function osGetThreadId_hle;

// Message queues.
guest_function osCreateMesgQueue_hle;
guest_function osRecvMesg_hle;
guest_function osSendMesg_hle;
guest_function osJamMesg_hle;
guest_function osSetEventMesg_hle;
guest_function osViSetEvent_hle;

// Time and timers.
guest_function osGetCount_hle;
guest_function osSetCount_hle;
guest_function osGetTime_hle;
guest_function osSetTime_hle;
guest_function osSetTimer_hle;
guest_function osStopTimer_hle;
guest_function osVirtualToPhysical_hle;

// Start-up, caches and interrupts.
guest_function osInitialize_hle;
guest_function __osInitialize_common_hle;
guest_function osInvalDCache_hle;
guest_function osInvalICache_hle;
guest_function osWritebackDCache_hle;
guest_function osWritebackDCacheAll_hle;
guest_function osSetIntMask_hle;
guest_function __osDisableInt_hle;
guest_function __osRestoreInt_hle;
guest_function __osSetFpcCsr_hle;

// Video interface.
guest_function osCreateViManager_hle;
guest_function osViSetMode_hle;
guest_function osViSwapBuffer_hle;
guest_function osViBlack_hle;
guest_function osViRepeatLine_hle;
guest_function osViSetSpecialFeatures_hle;
guest_function osViSetXScale_hle;
guest_function osViSetYScale_hle;
guest_function osViGetCurrentFramebuffer_hle;
guest_function osViGetNextFramebuffer_hle;

}  // extern "C"
