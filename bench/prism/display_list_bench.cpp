// Commands per second of the display-list walk over a repeated material
// set-up list (the RDP register commands a game sends before each textured
// draw), beside a bare loop that reads both words of each command into a sum,
// in one run. Each command is one table load and a few shifts, so the walk
// stays within a small factor of the bare loop.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>

#include "guest/guest_memory.hpp"
#include "prism/prism_gbi_f3dex2.hpp"
#include "prism/prism_gbi_rdp.hpp"
#include "prism/prism_interpreter.hpp"
#include "prism/prism_state.hpp"
#include "support/display_list_writer.hpp"

namespace {

namespace dl = test_support::dl;

constexpr std::uint32_t listAddress = 0x100000;
constexpr int repeats = 512;

struct Scene {
    std::uint8_t* rdram = runtime::reserve_guest_memory();
    std::uint32_t mi = 0;
    Prism::State state{rdram, &mi, [] {}};
    Prism::Interpreter interpreter;
    std::uint32_t commands = 0;

    Scene() {
        if (rdram == nullptr) std::abort();
        state.ext.interpreter = &interpreter;
        interpreter.setup(&state);
        Prism::GBI& gbi = interpreter.gbiManager.slot(Prism::MicrocodeFamily::F3DEX2);
        Prism::GBI_RDP::setup(&gbi, true);
        Prism::GBI_F3DEX2::setup(&gbi);
        interpreter.currentGBI = &gbi;

        dl::Writer w(rdram, runtime::guest_base + listAddress);
        for (int i = 0; i < repeats; ++i) {
            const std::uint32_t k = std::uint32_t(i);
            w.put({dl::rdp::pipeSync(),
                   dl::rdp::setCombine(0x00FC1272FFFFFFF8ull ^ (k & 1)),
                   dl::rdp::setOtherModes(0x00080CF0u | (k & 0x10), 0x00552078u),
                   dl::rdp::setPrimColor(0, k & 0xFF, 0xFFFFFF00u | k),
                   dl::rdp::setEnvColor(0x808080FFu ^ k),
                   dl::rdp::setTile({.fmt = 2, .siz = 1, .line = 4, .tmem = 0, .tile = 7}),
                   dl::rdp::loadSync(),
                   dl::rdp::setTile({.fmt = 2, .siz = 1, .line = 4, .tmem = 0, .tile = 0, .cmt = 2, .cms = 2}),
                   dl::rdp::setTileSize(0, 0, 0, 124, 124),
                   dl::rdp::setFogColor(0x20406080u),
                   dl::rdp::setBlendColor(k),
                   dl::rdp::setScissor(0, 0, 0, 1280, 960)});
        }
        w.put(dl::f3dex2::endList());
        commands = (w.address() - runtime::guest_base - listAddress) / 8;
    }
};

Scene& scene() {
    static Scene s;
    return s;
}

void walk(Scene& s) {
    s.interpreter.processDisplayLists(listAddress, reinterpret_cast<Prism::DisplayList*>(s.rdram + listAddress));
    s.state.drawStatus.reset();
    benchmark::ClobberMemory();
}

std::uint64_t bareLoop(const Scene& s) {
    const auto* list = reinterpret_cast<const Prism::DisplayList*>(s.rdram + listAddress);
    std::uint64_t sum = 0;
    for (std::uint32_t i = 0; i < s.commands; ++i) {
        benchmark::DoNotOptimize(list);
        sum += list[i].w0;
        sum += list[i].w1;
    }
    return sum;
}

void BM_WalkMaterialList(benchmark::State& st) {
    Scene& s = scene();
    for (auto _ : st) walk(s);
    st.SetItemsProcessed(std::int64_t(st.iterations()) * s.commands);
}
BENCHMARK(BM_WalkMaterialList);

void BM_BareReadLoop(benchmark::State& st) {
    Scene& s = scene();
    for (auto _ : st) benchmark::DoNotOptimize(bareLoop(s));
    st.SetItemsProcessed(std::int64_t(st.iterations()) * s.commands);
}
BENCHMARK(BM_BareReadLoop);

// Both in every iteration, so that a busy machine slows them alike; the
// counters give nanoseconds per command of each and their ratio (goal: 8 or
// less).
void BM_WalkBesideBareLoop(benchmark::State& st) {
    Scene& s = scene();
    using Clock = std::chrono::steady_clock;
    Clock::duration walkTime{}, bareTime{};
    for (auto _ : st) {
        const auto t0 = Clock::now();
        walk(s);
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize(bareLoop(s));
        const auto t2 = Clock::now();
        walkTime += t1 - t0;
        bareTime += t2 - t1;
    }
    const double commands = double(st.iterations()) * s.commands;
    const double walkNs = std::chrono::duration<double, std::nano>(walkTime).count() / commands;
    const double bareNs = std::chrono::duration<double, std::nano>(bareTime).count() / commands;
    st.counters["walk_ns"] = walkNs;
    st.counters["bare_ns"] = bareNs;
    st.counters["ratio"] = walkNs / bareNs;
}
BENCHMARK(BM_WalkBesideBareLoop);

}  // namespace
