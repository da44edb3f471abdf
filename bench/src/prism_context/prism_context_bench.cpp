// One frame of 500 draw calls (a graphics task whose list fills 500 rectangles
// of their own colours, then a screen update showing it) through the renderer
// context (`send_dl` and `update_screen`) beside the same inputs handed to the
// renderer directly (the interpreter's walk and `State::updateScreen`), on the
// machine's Vulkan device in a window of a virtual display, in one run.
//
// Both roads run in every iteration, alternating which goes first, so that a
// busy machine slows them alike. Before each timed frame the render and
// present threads are drained (untimed): only the graphics thread's own work
// is compared, not the time the GPU takes for the frame. Counters: microseconds
// per frame of each road and their ratio (goal: 1.05 or less).
#include <benchmark/benchmark.h>

#include <SDL.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>

#include "guest/guest_memory.hpp"
#include "kesvara/platform/prism_context.hpp"
#include "oslayer/events.hpp"
#include "oslayer/os_task.hpp"
#include "prism/prism_application.hpp"
#include "prism/prism_gbi_f3dex2.hpp"
#include "prism/prism_gbi_rdp.hpp"
#include "prism/prism_interpreter.hpp"
#include "prism/prism_port_hooks.hpp"
#include "prism/prism_present_queue.hpp"
#include "prism/prism_rsp_interface.hpp"
#include "prism/prism_state.hpp"
#include "prism/prism_workload_queue.hpp"
#include "support/display_list_writer.hpp"
#include "support/virtual_display.hpp"

namespace {

namespace dl = test_support::dl;

constexpr int callsPerFrame = 500;
constexpr std::uint32_t listAddress = 0x200000;
constexpr std::uint32_t framebufferAddress = 0x100000;
constexpr std::uint32_t taskAddressMask = 0x3FFFFFF;

// A PAL 320 x 240 16-bit picture whose framebuffer starts at 0x100000.
constexpr oslayer::ViRegisterBlock frameVI = {0x3202,     0x100280,   320,        2,     0,
                                              0x03E52239, 625,        0x00170C69, 0x0C6F0C6D,
                                              0x006C02EC, 0x002501FF, 0x0009026B, 0x200, 0x400};

struct Rig {
    SDL_Window* window = nullptr;
    std::uint8_t* rdram = nullptr;
    std::unique_ptr<kesvara::platform::PrismContext> context;
    oslayer::ViRegisterBlock* vi = nullptr;
    OSTask task{};

    Rig() {
        test_support::VirtualDisplay::shared(1920, 1080);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        unsetenv("KESVARA_RENDER_EVIDENCE");
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) std::abort();
        window = SDL_CreateWindow("context bench", 0, 0, 1280, 720, SDL_WINDOW_VULKAN);
        rdram = runtime::reserve_guest_memory();
        if (window == nullptr || rdram == nullptr) std::abort();
        vi = const_cast<oslayer::ViRegisterBlock*>(oslayer::renderer::get_vi_regs());
        *vi = frameVI;
        context = std::make_unique<kesvara::platform::PrismContext>(rdram, window, false);
        if (!context->valid()) std::abort();

        // The list's microcode: F3DEX2, chosen once for the task's (zero)
        // microcode addresses, which then never change.
        Prism::Application& app = *context->host();
        Prism::Interpreter& interpreter = *app.interpreter;
        Prism::GBI& gbi = interpreter.gbiManager.slot(Prism::MicrocodeFamily::F3DEX2);
        Prism::GBI_RDP::setup(&gbi, true);
        Prism::GBI_F3DEX2::setup(&gbi);
        interpreter.currentGBI = &gbi;
        interpreter.lastTextAddress = 0;
        interpreter.lastDataAddress = 0;
        if (interpreter.rsp != nullptr) interpreter.rsp->setGBI(&gbi);

        constexpr std::uint32_t ditherOff = (3u << 6) | (3u << 4);
        constexpr std::uint32_t fillMode = (3u << 20) | ditherOff;
        dl::Writer w(rdram, runtime::guest_base + listAddress);
        w.put({dl::rdp::setColorImage(0, 2, 320, framebufferAddress), dl::rdp::setScissor(0, 0, 0, 320 * 4, 240 * 4),
               dl::rdp::setOtherModes(fillMode, 0)});
        for (int i = 0; i < callsPerFrame; ++i) {
            const std::uint32_t left = std::uint32_t(i % 25) * 12, top = std::uint32_t(i / 25) * 12;
            const std::uint32_t colour = (std::uint32_t(i) * 0x0841u) | 1u;
            w.put({dl::rdp::setFillColor(colour << 16 | colour),
                   dl::rdp::fillRect(left * 4, top * 4, (left + 10) * 4, (top + 10) * 4), dl::rdp::pipeSync()});
        }
        w.put({dl::rdp::fullSync(), dl::f3dex2::endList()});

        task.type = 1;
        task.data_ptr = runtime::guest_base + listAddress;
        task.data_size = std::uint32_t(w.address() - runtime::guest_base - listAddress);
    }

    ~Rig() {
        context->shutdown();
        context.reset();
        Prism::portHooks() = Prism::PortHooks();
        runtime::release_guest_memory(rdram);
        SDL_DestroyWindow(window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    // Each screen update shows a new present: the current line moves.
    void nextLine() { vi->current = (vi->current + 2) & 0x3FF; }

    // Both frame threads are done with everything handed to them.
    void drain() {
        Prism::Application& app = *context->host();
        app.workloadQueue->waitForWorkloadId(app.state->workloadCounter);
        app.presentQueue->waitForPresentId(app.state->presentCounter);
        app.workloadQueue->waitForIdle();
        app.presentQueue->waitForIdle();
    }

    void throughContext() {
        context->send_dl(&task);
        context->update_screen();
    }

    // What the context's two calls come down to in the renderer.
    void direct() {
        Prism::Application& app = *context->host();
        Prism::State& state = *app.state;
        Prism::Interpreter& interpreter = *app.interpreter;
        state.rsp->reset();
        interpreter.loadUCodeGBI(task.ucode & taskAddressMask, task.ucode_data & taskAddressMask, true);
        interpreter.processDisplayLists(task.data_ptr & taskAddressMask,
                                        reinterpret_cast<Prism::DisplayList*>(rdram + (task.data_ptr & taskAddressMask)));
        state.spInterrupt();
        state.updateScreen(app.core.decodeVI(), false);
    }
};

Rig& rig() {
    static Rig r;
    return r;
}

void BM_ContextBesideDirect(benchmark::State& st) {
    Rig& r = rig();
    using Clock = std::chrono::steady_clock;
    Clock::duration contextTime{}, directTime{};
    // Warm-up: pipelines, targets and textures exist before timing.
    for (int i = 0; i < 8; ++i) {
        r.nextLine();
        r.throughContext();
        r.drain();
    }
    Prism::WorkloadQueue& queue = *r.context->host()->workloadQueue;
    const std::uint32_t calls = queue.workloads[queue.previousWriteCursor()].gameCallCount;
    if (calls != std::uint32_t(callsPerFrame)) {
        st.SkipWithError("the frame does not hold 500 calls");
        return;
    }
    bool contextFirst = true;
    for (auto _ : st) {
        for (int road = 0; road < 2; ++road) {
            const bool context = contextFirst == (road == 0);
            r.nextLine();
            r.drain();
            const auto t0 = Clock::now();
            if (context) {
                r.throughContext();
            } else {
                r.direct();
            }
            const auto t1 = Clock::now();
            (context ? contextTime : directTime) += t1 - t0;
        }
        contextFirst = !contextFirst;
    }
    r.drain();
    const double frames = double(st.iterations());
    const double contextUs = std::chrono::duration<double, std::micro>(contextTime).count() / frames;
    const double directUs = std::chrono::duration<double, std::micro>(directTime).count() / frames;
    st.counters["context_us"] = contextUs;
    st.counters["direct_us"] = directUs;
    st.counters["ratio"] = contextUs / directUs;
}
BENCHMARK(BM_ContextBesideDirect)->Unit(benchmark::kMicrosecond)->MinTime(3.0);

}  // namespace
