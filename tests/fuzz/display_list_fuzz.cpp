// Walks random bytes as an F3DEX2 display list and as raw RDP lists cut at
// random points, with random segments and extended RDRAM on or off. Every walk
// ends (within the command and return-stack limits) with an empty return
// stack and reads nothing outside the guest-memory window.
//
// Input: byte 0 flags (bit 0 extended RDRAM), bytes 1-64 the sixteen segment
// bases, bytes 65-68 two cut points, then the list.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "guest/guest_memory.hpp"
#include "prism/interpreter/recording_rsp.hpp"
#include "prism/prism_gbi_f3dex2.hpp"
#include "prism/prism_gbi_rdp.hpp"
#include "prism/prism_interpreter.hpp"
#include "prism/prism_state.hpp"
#include "prism/prism_workload.hpp"
#include "prism/prism_workload_queue.hpp"

namespace {

constexpr std::uint32_t listAddress = 0x100000;
constexpr std::uint32_t endListArea = 0x1000000;

struct Harness {
    std::uint8_t* rdram = runtime::reserve_guest_memory();
    std::uint32_t mi = 0;
    // Texture-memory loads record into the current workload; a full
    // synchronisation hands it on, and the DP interrupt after it stands for
    // the render thread finishing that slot.
    Prism::WorkloadQueue queue;
    Prism::State state{rdram, &mi, [this] { finishHandedOnWorkload(); }};
    Prism::Interpreter interpreter;
    test_support::RecordingRSP rsp{&state};

    void finishHandedOnWorkload() {
        if ((mi & 0x20) == 0) return;
        mi = 0;
        std::lock_guard<std::mutex> lock(queue.cursorMutex);
        queue.barrierCursor = queue.previousWriteCursor();
    }

    Harness() {
        if (rdram == nullptr) std::abort();
        // Stray calls and branches into the console's RAM meet end commands.
        for (std::uint32_t offset = 0; offset < endListArea; offset += 8) runtime::write_u32(rdram, runtime::guest_base + offset, 0xDF000000u);
        state.ext.interpreter = &interpreter;
        state.ext.workloadQueue = &queue;
        interpreter.setup(&state);
        interpreter.rsp = &rsp;
        rsp.recording = false;
        Prism::GBI& gbi = interpreter.gbiManager.slot(Prism::MicrocodeFamily::F3DEX2);
        Prism::GBI_RDP::setup(&gbi, true);
        Prism::GBI_F3DEX2::setup(&gbi);
        gbi.family = Prism::MicrocodeFamily::F3DEX2;
        state.rdp->setGBI();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Harness h;
    if (size < 69) return 0;
    const bool extendedRDRAM = (data[0] & 1) != 0;
    std::memcpy(h.rsp.segments.data(), data + 1, 64);
    std::uint16_t cuts[2];
    std::memcpy(cuts, data + 65, 4);
    const std::uint8_t* list = data + 69;
    const std::size_t length = std::min<std::size_t>(size - 69, 0x10000);

    std::memcpy(h.rdram + listAddress, list, length);
    // The list ends where the input ends.
    runtime::write_u32(h.rdram, runtime::guest_base + listAddress + std::uint32_t((length + 7) & ~std::size_t{7}), 0xDF000000u);

    h.state.reset();
    // Rectangles and RDP triangles draw into the workload: start each input
    // with an empty one.
    h.queue.writeSlot().reset();
    h.state.resetDrawCall();
    h.state.setExtendedRDRAM(extendedRDRAM);
    h.interpreter.currentGBI = &h.interpreter.gbiManager.slot(Prism::MicrocodeFamily::F3DEX2);
    h.interpreter.extendedOpcode = 0;
    h.interpreter.processDisplayLists(listAddress, reinterpret_cast<Prism::DisplayList*>(h.rdram + listAddress));
    // However it stopped, the walk leaves no return entry for the next one.
    if (!h.state.returnStack.empty()) std::abort();

    // The same bytes as raw RDP lists, in three pieces.
    std::size_t first = length == 0 ? 0 : cuts[0] % (length + 1);
    std::size_t second = length == 0 ? 0 : cuts[1] % (length + 1);
    if (second < first) std::swap(first, second);
    h.state.rdp->reset();
    std::uint8_t* start = h.rdram + listAddress;
    auto run = [&](std::size_t from, std::size_t to) {
        h.interpreter.processRDPLists(listAddress + std::uint32_t(from), reinterpret_cast<Prism::DisplayList*>(start + from),
                                      reinterpret_cast<Prism::DisplayList*>(start + to));
    };
    run(0, first);
    run(first, second);
    run(second, length);
    if (h.state.rdp->pendingCommand.bytesHeld + h.state.rdp->pendingCommand.bytesMissing > 176) std::abort();

    // Put the end commands back under the list.
    for (std::size_t offset = 0; offset < length + 8; offset += 8) {
        runtime::write_u32(h.rdram, runtime::guest_base + listAddress + std::uint32_t(offset), 0xDF000000u);
        runtime::write_u32(h.rdram, runtime::guest_base + listAddress + std::uint32_t(offset) + 4, 0);
    }
    return 0;
}
