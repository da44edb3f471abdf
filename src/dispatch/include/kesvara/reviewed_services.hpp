// The game's console-library routines that the port binds to the runtime's
// services: the game's address of each routine, its name, and whether the
// translated game carries a resident stub for it.
//
// Each binding has a wrapper (`reviewed_<address>`, private to the dispatch
// unit) that get_function returns for the address, and, where the list says
// so, a stub under the name the generated tables give the resident function
// at that address (`func_<address>_resident`): the routine itself was left out
// of the translated code, and the stub fills its place in the section tables.
// Both run kesvara::call_service with the routine's service.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "guest/guest.h"

// X(address in eight upper-case hexadecimal digits, routine, resident stub 1/0)
#define KESVARA_REVIEWED_SERVICE_LIST(X) \
    X(80058440, osSetIntMask, 1)         \
    X(800584E0, osCreatePiManager, 1)    \
    X(80058860, osEPiStartDma, 1)        \
    X(80058900, osCartRomInit, 1)        \
    X(80058FD0, osAiGetLength, 1)        \
    X(80058FE0, osAiSetFrequency, 1)     \
    X(80059100, osAiSetNextBuffer, 1)    \
    X(8005A410, osInvalDCache, 1)        \
    X(8005A4C0, osInvalICache, 1)        \
    X(8005A540, osWritebackDCache, 1)    \
    X(8005A5C0, osWritebackDCacheAll, 1) \
    X(8005A5F0, osContStartQuery, 1)     \
    X(8005A670, osContGetQuery, 1)       \
    X(8005A690, osContStartReadData, 1)  \
    X(8005A718, osContGetReadData, 1)    \
    X(8005A870, osContInit, 1)           \
    X(8005AB80, osVirtualToPhysical, 1)  \
    X(8005D900, osCreateMesgQueue, 1)    \
    X(8005D930, osJamMesg, 1)            \
    X(8005DA70, osRecvMesg, 1)           \
    X(8005DBA0, osSendMesg, 1)           \
    X(8005DCD0, osSetEventMesg, 1)       \
    X(8005DD80, osDpSetNextBuffer, 1)    \
    X(8005DE20, osGetCount, 1)           \
    X(8005DE30, osSpTaskLoad, 1)         \
    X(8005E03C, osSpTaskStartGo, 1)      \
    X(8005E070, osSpTaskYield, 1)        \
    X(8005E090, osSpTaskYielded, 1)      \
    X(8005E280, osCreateThread, 1)       \
    X(8005E350, osGetThreadPri, 1)       \
    X(8005E370, osSetThreadPri, 1)       \
    X(8005E440, osStartThread, 1)        \
    X(8005E5A0, osYieldThread, 1)        \
    X(8005E5F0, osGetTime, 1)            \
    X(8005E680, osSetTimer, 1)           \
    X(8005EAE0, osViGetCurrentFramebuffer, 1) \
    X(8005EB20, osCreateViManager, 1)    \
    X(8005EE60, osViSetEvent, 1)         \
    X(8005EEC0, osViSetMode, 1)          \
    X(8005EF10, osViSetSpecialFeatures, 1) \
    X(8005F080, osViSetXScale, 0)        \
    X(8005F150, osViSetYScale, 1)        \
    X(8005F1A0, osViSwapBuffer, 1)       \
    X(8005F500, osViBlack, 1)            \
    X(8005F760, __osMotorAccess, 1)      \
    X(8005F8A4, osMotorInit, 1)          \
    X(80060DD0, osPfsInitPak, 1)         \
    X(80062270, osGetMemSize, 1)         \
    X(80062310, osInitialize, 1)         \
    X(80062F70, __osDisableInt, 1)       \
    X(80062FE0, __osRestoreInt, 1)       \
    X(80063130, osPiRawStartDma, 1)      \
    X(80067830, __osSetFpcCsr, 1)        \
    X(80067AF0, osDestroyThread, 1)

namespace kesvara {

struct ReviewedBinding {
    std::uint32_t address;
    const char* routine;
    bool resident_stub;
};

#define KESVARA_REVIEWED_ROW(address, routine, stub) ReviewedBinding{0x##address##u, #routine, stub != 0},
inline constexpr std::array reviewed_bindings{KESVARA_REVIEWED_SERVICE_LIST(KESVARA_REVIEWED_ROW)};
#undef KESVARA_REVIEWED_ROW

// The bound addresses, in the list's order.
inline constexpr std::array<std::uint32_t, reviewed_bindings.size()> reviewed_addresses = [] {
    std::array<std::uint32_t, reviewed_bindings.size()> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = reviewed_bindings[i].address;
    return out;
}();

// The wrapper bound to exactly this address, or null.
guest_function* reviewed_service(std::uint32_t address);

}  // namespace kesvara

extern "C" {
#define KESVARA_REVIEWED_STUB_DECL_1(address) guest_function func_##address##_resident;
#define KESVARA_REVIEWED_STUB_DECL_0(address)
#define KESVARA_REVIEWED_STUB_DECL(address, routine, stub) KESVARA_REVIEWED_STUB_DECL_##stub(address)
KESVARA_REVIEWED_SERVICE_LIST(KESVARA_REVIEWED_STUB_DECL)
#undef KESVARA_REVIEWED_STUB_DECL
#undef KESVARA_REVIEWED_STUB_DECL_0
#undef KESVARA_REVIEWED_STUB_DECL_1
}
