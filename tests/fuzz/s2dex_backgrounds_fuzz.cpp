// Runs random background and object records through both background commands
// and an object load of either sprite microcode, with random scissors, other
// modes, object render modes and enhancement switches. Every command ends,
// divides by nothing that can be zero and reads its records only inside the
// guest-memory window.
//
// Input: byte 0 flags (bit 0 S2DEX2, bit 1 fast path, bit 2 bilinear fix,
// bit 3 extended RDRAM), bytes 1-40 the background record in the console's
// byte order, bytes 41-48 the scissor (four u16, 10.2), bytes 49-52 the
// other-mode high word, bytes 53-56 the object render mode, byte 57 the
// object load's length field, then the object record.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "guest/guest_memory.hpp"
#include "prism/interpreter/recording_rsp.hpp"
#include "prism/prism_enhancement_configuration.hpp"
#include "prism/prism_gbi_rdp.hpp"
#include "prism/prism_gbi_s2dex.hpp"
#include "prism/prism_interpreter.hpp"
#include "prism/prism_rdp.hpp"
#include "prism/prism_state.hpp"
#include "prism/prism_workload.hpp"
#include "prism/prism_workload_queue.hpp"

namespace {

constexpr std::uint32_t listAddress = 0x100000, backgroundAddress = 0x101000, objectAddress = 0x102000;

struct Harness {
    std::uint8_t* rdram = runtime::reserve_guest_memory();
    std::uint32_t mi = 0;
    Prism::State state{rdram, &mi, [] {}};
    Prism::WorkloadQueue queue;
    Prism::EnhancementConfiguration enhancement;
    Prism::Interpreter interpreter;
    test_support::RecordingRSP rsp{&state};

    Harness() {
        if (rdram == nullptr) std::abort();
        state.ext.interpreter = &interpreter;
        state.ext.workloadQueue = &queue;
        state.ext.enhancementConfig = &enhancement;
        interpreter.setup(&state);
        interpreter.rsp = &rsp;
        rsp.recording = false;
        for (const auto family : {Prism::MicrocodeFamily::S2DEX, Prism::MicrocodeFamily::S2DEX2}) {
            Prism::GBI& gbi = interpreter.gbiManager.slot(family);
            Prism::GBI_RDP::setup(&gbi, true);
            Prism::builtInGBISetups().family[std::size_t(family)](&gbi);
            gbi.family = family;
        }
    }

    void put(std::uint32_t address, std::uint32_t w0, std::uint32_t w1) {
        runtime::write_u32(rdram, runtime::guest_base + address, w0);
        runtime::write_u32(rdram, runtime::guest_base + address + 4, w1);
    }
};

std::uint16_t u16(const std::uint8_t* p) { return std::uint16_t(p[0] << 8 | p[1]); }
std::uint32_t u32(const std::uint8_t* p) { return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3]; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Harness h;
    if (size < 58) return 0;
    const bool s2dex2 = (data[0] & 1) != 0;
    h.enhancement.s2dexFramebufferFastPath = (data[0] & 2) != 0;
    h.enhancement.s2dexFixBilerpMismatch = (data[0] & 4) != 0;
    for (std::uint32_t i = 0; i < 40; ++i) runtime::write_u8(h.rdram, runtime::guest_base + backgroundAddress + i, data[1 + i]);
    const std::size_t objectBytes = std::min<std::size_t>(size - 58, 256);
    for (std::uint32_t i = 0; i < 256; ++i) {
        runtime::write_u8(h.rdram, runtime::guest_base + objectAddress + i, i < objectBytes ? data[58 + i] : 0);
    }

    h.state.reset();
    h.queue.writeSlot().reset();
    h.state.resetDrawCall();
    h.state.setExtendedRDRAM((data[0] & 8) != 0);
    h.state.rdp->setColorImage(0, 2, 320, 0x200000);
    h.state.rdp->setScissor(0, u16(data + 41) & 0xFFF, u16(data + 43) & 0xFFF, u16(data + 45) & 0xFFF,
                            u16(data + 47) & 0xFFF);
    h.state.rdp->setOtherMode(u32(data + 49) & 0xFFFFFF, 0);
    h.state.rsp->objRenderMode = u32(data + 53);
    h.state.spriteCommandId = 0;

    const std::uint32_t bg1Cyc = s2dex2 ? 0x09 : 0x01, bgCopy = s2dex2 ? 0x0A : 0x02;
    const std::uint32_t load = s2dex2 ? 0x05 : 0xC1, end = s2dex2 ? 0xDF : 0xB8;
    h.put(listAddress, bg1Cyc << 24, backgroundAddress);
    h.put(listAddress + 8, bgCopy << 24, backgroundAddress);
    h.put(listAddress + 16, load << 24 | data[57], objectAddress);
    h.put(listAddress + 24, end << 24, 0);
    h.interpreter.currentGBI =
        &h.interpreter.gbiManager.slot(s2dex2 ? Prism::MicrocodeFamily::S2DEX2 : Prism::MicrocodeFamily::S2DEX);
    h.interpreter.processDisplayLists(listAddress, reinterpret_cast<Prism::DisplayList*>(h.rdram + listAddress));
    // Every group the commands opened was closed.
    if (h.state.spriteCommandId != 0) std::abort();
    return 0;
}
