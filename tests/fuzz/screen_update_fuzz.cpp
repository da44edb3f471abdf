// Drives the screen update with game-controlled VI registers over framebuffers
// the game drew (colour images and drawn rectangles) and CPU writes. Guest
// memory is a buffer of exactly its size, so any read or write past its end is
// caught; every present's bytes are those of the VI's framebuffer size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz_reader.hpp"
#include "prism/prism_present_queue.hpp"
#include "prism/prism_state.hpp"
#include "prism/prism_workload_queue.hpp"

namespace {

using fuzz::Reader;

} // namespace

// Builds a fresh state, its queues and a small guest memory for each input, then lets the input
// choose up to 64 steps among drawing, poking one byte, updating the screen and checking memory.
// The steps share that memory and the workload queue, so a screen update sees whatever earlier
// steps drew or wrote. When an update queues a present, its byte count is compared with a size
// worked out here from the same VI registers.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in(data, size);
    // One byte gives 1 KiB to 256 KiB: 0 makes 1024 bytes, 255 makes 262144. The 24-bit addresses
    // chosen below can therefore lie far beyond the buffer.
    const std::uint32_t rdramSize = (std::uint32_t(in.u8()) + 1) * 1024;
    std::vector<std::uint8_t> rdram(rdramSize);
    std::uint32_t mi = 0;
    Prism::WorkloadQueue workloads;
    Prism::PresentQueue presents;
    Prism::EnhancementConfiguration enhancement;
    Prism::State state(rdram.data(), &mi, {}, rdramSize);
    state.ext.workloadQueue = &workloads;
    state.ext.presentQueue = &presents;
    state.ext.enhancementConfig = &enhancement;

    for (int steps = 0; steps < 64 && !in.empty(); steps++) {
        switch (in.u8() % 4) {
            case 0: {
                // A pair drawn into a colour image, closed.
                Prism::Workload& w = workloads.writeSlot();
                const std::uint32_t address = in.u32() & 0xFFFFFF;
                w.addFramebufferPair(address, in.u8() & 7, in.u8() & 3, std::uint16_t(in.u16() & 0xFFF),
                                     in.u32() & 0xFFFFFF);
                // The pair just added is the last one counted, hence the index fbPairCount - 1.
                Prism::FramebufferPair& pair = w.fbPairs[w.fbPairCount - 1];
                pair.changeProjection(0, Prism::Projection::Type::Rectangle);
                Prism::DrawCall call;
                call.otherMode.L = in.u8() & 0x30;
                pair.addGameCall(call);
                const std::int32_t right = in.u16() & 0x3FFF;
                const std::int32_t bottom = in.u16() & 0x3FFF;
                pair.drawColorRect = Prism::FixedRect(0, 0, right, bottom);
                pair.drawDepthRect = pair.drawColorRect;
                state.submitFramebufferPair(Prism::FramebufferPair::FlushReason::ColorImageChanged);
                break;
            }
            case 1: {
                const std::uint32_t offset = in.u32() % rdramSize;
                rdram[offset] = in.u8();
                break;
            }
            case 2: {
                Prism::VI vi;
                vi.status = in.u32();
                vi.origin = in.u32() & 0xFFFFFF;
                vi.width = in.u16() & 0xFFF;
                vi.current = in.u16() & 0x3FF;
                vi.vSync = in.u16() & 0x3FF;
                vi.hStart = in.u32();
                vi.vStart = in.u32();
                vi.xScale = in.u32();
                vi.yScale = in.u32();
                enhancement.presentationMode = Prism::EnhancementConfiguration::PresentationMode(in.u8() % 3);
                const std::uint32_t before = presents.writeCursor;
                state.updateScreen(vi, in.u8() & 1);
                // An unchanged cursor means that the update queued nothing; otherwise the new
                // present sits in the slot the cursor named before the call.
                if (presents.writeCursor != before) {
                    const Prism::Present& present = presents.presents[before];
                    const Prism::VI::Size fbSize = vi.fbSize();
                    // An invisible VI, or an fbSiz below 2, must carry no bytes. Otherwise a pixel
                    // takes 2 bytes at fbSiz 2 and 4 above it: 320 by 240 at fbSiz 2 gives 153600.
                    const std::size_t expected =
                        vi.fbSiz() >= 2 && vi.visible() ? std::size_t(fbSize.x) * fbSize.y * (vi.fbSiz() == 2 ? 2 : 4) : 0;
                    if (present.fbBytes.size() != expected) std::abort();
                    // `present` refers to the queue's own slot, so the barrier moves only after
                    // the comparison.
                    presents.threadAdvanceBarrier();
                }
                break;
            }
            default:
                // The flag is raised by hand, so that this step does not depend on an earlier one
                // having set it.
                state.rdramCheckPending = true;
                state.checkRDRAM();
                break;
        }
    }
    return 0;
}
