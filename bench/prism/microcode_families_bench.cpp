// The older microcode families and the sprite microcodes against F3DEX2 and
// plain RDP commands, each pair timed side by side in every iteration so that
// a busy machine slows both alike:
// - one scene in its F3D and F3DEX encodings beside its F3DEX2 encoding
//   (goal: a ratio of 1.1 or less);
// - a 320 x 240 16-bit scaled background at scales 0x400 and 0x300 beside the
//   same loads and texture rectangles given as plain RDP commands (goal: 1.5
//   or less).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "prism/interpreter/family_scene.hpp"
#include "prism/prism_gbi_rdp.hpp"
#include "prism/prism_gbi_s2dex.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Times a and b alternately; the counters hold nanoseconds per run of each
// and a's share of b.
template <typename A, typename B>
void sideBySide(benchmark::State& st, A a, B b) {
    Clock::duration aTime{}, bTime{};
    for (auto _ : st) {
        // The middle clock reading both ends a and starts b, so three readings time two runs with
        // no gap between them. The time the library itself reports covers both.
        const auto t0 = Clock::now();
        a();
        const auto t1 = Clock::now();
        b();
        const auto t2 = Clock::now();
        aTime += t1 - t0;
        bTime += t2 - t1;
    }
    const double n = double(st.iterations());
    const double aNs = std::chrono::duration<double, std::nano>(aTime).count() / n;
    const double bNs = std::chrono::duration<double, std::nano>(bTime).count() / n;
    st.counters["ns"] = aNs;
    st.counters["reference_ns"] = bNs;
    // The ratio comes from the summed times, not from an average of per-iteration ratios: 2,200 ns
    // against 2,000 ns per run gives 1.1.
    st.counters["ratio"] = aNs / bNs;
}

family_scene::Rig& sceneOf(family_scene::Encoding e) {
    // Rigs are built on first use and kept until the program ends, so repeated calls for an
    // encoding share one rig and its state. The encoding's value is the index and must stay below
    // 6.
    static std::unique_ptr<family_scene::Rig> rigs[6];
    auto& rig = rigs[int(e)];
    if (!rig) rig = std::make_unique<family_scene::Rig>(e);
    return *rig;
}

void frame(family_scene::Rig& rig) {
    rig.nextFrame();
    rig.walk();
    benchmark::ClobberMemory();
}

void BM_SceneBesideF3DEX2(benchmark::State& st) {
    // Both rigs are fetched before sideBySide starts, which keeps building them out of the
    // measured time.
    family_scene::Rig& rig = sceneOf(family_scene::Encoding(st.range(0)));
    family_scene::Rig& reference = sceneOf(family_scene::Encoding::F3DEX2);
    sideBySide(st, [&] { frame(rig); }, [&] { frame(reference); });
}
BENCHMARK(BM_SceneBesideF3DEX2)
    ->Arg(int(family_scene::Encoding::F3D))
    ->Arg(int(family_scene::Encoding::F3DEX))
    ->ArgNames({"encoding"});

// --- Scaled backgrounds ----------------------------------------------------------

namespace dl = test_support::dl;
namespace s2d = test_support::dl::s2dex;
namespace rdp = test_support::dl::rdp;

// These are offsets into guest memory, and the regions must not run into each other. The image
// fills 0x25800 bytes up to 0x125800, below the colour image at 0x200000; the background list has
// 0x1000 bytes before the record, and the plain list has 0xC0000 before the image.
constexpr std::uint32_t backgroundList = 0x2000, plainList = 0x40000, recordAddress = 0x3000, imageAddress = 0x100000;

struct Background {
    test_support::GuestMemory memory;
    std::uint32_t mi = 0;
    Prism::WorkloadQueue queue;
    Prism::EnhancementConfiguration enhancement;
    // Declaration order matters: state takes the RAM pointer from memory, so memory must be
    // constructed first. State also keeps pointers to its sibling members, so a Background has to
    // stay where it was built.
    Prism::State state{memory.rdram(), &mi, [] {}};
    Prism::Interpreter interpreter;
    Prism::RSPOperations rsp{&state};

    explicit Background(std::uint16_t scale) {
        state.ext.workloadQueue = &queue;
        state.ext.interpreter = &interpreter;
        state.ext.enhancementConfig = &enhancement;
        enhancement.s2dexFramebufferFastPath = false;
        interpreter.setup(&state);
        interpreter.rsp = &rsp;
        Prism::GBI& gbi = interpreter.gbiManager.slot(Prism::MicrocodeFamily::S2DEX2);
        gbi.family = Prism::MicrocodeFamily::S2DEX2;
        Prism::GBI_RDP::setup(&gbi, true);
        Prism::GBI_S2DEX2::setup(&gbi);
        interpreter.currentGBI = &gbi;
        rsp.setGBI(&gbi);

        const auto writer = [&](std::uint32_t a) { return dl::Writer(memory.rdram(), runtime::guest_base + a); };
        std::vector<std::uint16_t> image(320 * 240);
        for (std::size_t i = 0; i < image.size(); ++i) image[i] = std::uint16_t(i);
        writer(imageAddress).texels16(image);
        s2d::Background bg;
        bg.imageW = 320 * 4;
        bg.imageH = 240 * 4;
        // The frame grows as the scale shrinks. Scale 0x400 gives 1280 by 960, exactly the
        // scissor; 0x300 gives 1706 (rounded down from 1706.67) by 1280, which reaches past the
        // scissor.
        bg.frameW = std::uint16_t(320 * 4 * 0x400 / scale);
        bg.frameH = std::uint16_t(240 * 4 * 0x400 / scale);
        bg.imagePtr = imageAddress;
        bg.imageSiz = 2;
        bg.scaleW = bg.scaleH = scale;
        writer(recordAddress).background(bg);
        // Both lists begin with these same commands, so they draw to the same colour image under
        // the same scissor.
        const std::vector<dl::Command> head = {rdp::setColorImage(0, 2, 320, 0x200000),
                                               rdp::setScissor(0, 0, 0, 320 * 4, 240 * 4)};
        dl::Writer list = writer(backgroundList);
        list.put(head).put({s2d::bg1Cyc(true, recordAddress), s2d::endList(true)});

        // The plain list: the loads and rectangles the background recorded.
        run(backgroundList);
        // The run above leaves its recorded calls in the write slot, and the next run resets that
        // slot, so the whole plain list has to be written from it before then.
        Prism::Workload& w = queue.writeSlot();
        dl::Writer plain = writer(plainList);
        plain.put(head);
        // The texture coordinates lie in one array for the whole workload, so this index runs on
        // across pairs and projections. Each call takes twelve floats: the third starts at 24.
        std::size_t quad = 0;
        for (std::uint32_t p = 0; p < w.fbPairCount; ++p) {
            for (std::uint32_t q = 0; q < w.fbPairs[p].projectionCount; ++q) {
                const Prism::Projection& projection = w.fbPairs[p].projections[q];
                for (std::uint32_t c = 0; c < projection.gameCallCount; ++c) {
                    const Prism::DrawCall& call = projection.gameCalls[c].callDesc;
                    for (std::uint32_t k = 0; k < call.loadOperationCount; ++k) {
                        const Prism::LoadOperation& op = w.drawData.loadOperations[call.loadOperationStart + k];
                        plain.put(rdp::setTextureImage(op.texture.fmt, op.texture.siz, op.texture.width, op.texture.address));
                        // The tile must be set before the load that uses it, and a call's loads
                        // must come before its rectangle, or the rectangle would sample older
                        // texels.
                        plain.put(rdp::setTile({.fmt = op.tile.fmt, .siz = op.tile.siz, .line = op.tile.line,
                                                .tmem = op.tile.tmem, .tile = op.command.tile}));
                        plain.put(rdp::loadTile(op.command.tile, op.command.uls, op.command.ult, op.command.lrs,
                                                op.command.lrt));
                    }
                    const float* t = &w.drawData.triTexcoords[quad++ * 12];
                    // Texture coordinates go into the command as fixed point with five fraction
                    // bits, so 10.5 texels becomes 336. The 16-bit field holds values below 1024
                    // texels, enough for this 320-texel image.
                    plain.put(rdp::texRectList({.ulx = std::uint32_t(call.rect.ulx), .uly = std::uint32_t(call.rect.uly),
                                                .lrx = std::uint32_t(call.rect.lrx), .lry = std::uint32_t(call.rect.lry),
                                                .tile = 0, .s = std::int16_t(t[0] * 32.0f),
                                                .t = std::int16_t(t[1] * 32.0f), .dsdx = call.rectDsdx,
                                                .dtdy = call.rectDtdy}));
                }
            }
        }
        plain.put(dl::f3dex2::endList());
    }

    void run(std::uint32_t list) {
        // Resetting the state and the slot first makes each run record from the same start instead
        // of adding to the previous run's workload. The list is passed both as a guest address and
        // as a host pointer, which must name the same place.
        state.reset();
        queue.writeSlot().reset();
        interpreter.processDisplayLists(list, reinterpret_cast<Prism::DisplayList*>(memory.rdram() + list));
        state.flush();
        benchmark::ClobberMemory();
    }
};

void BM_ScaledBackgroundBesidePlainRDP(benchmark::State& st) {
    // Both backgrounds are built at the first call, before any timing, and reused later. The two
    // lists run on the same object, so they share its memory, state and interpreter.
    static Background full(0x400), threeQuarters(0x300);
    Background& b = st.range(0) == 0x400 ? full : threeQuarters;
    sideBySide(st, [&] { b.run(backgroundList); }, [&] { b.run(plainList); });
}
BENCHMARK(BM_ScaledBackgroundBesidePlainRDP)->Arg(0x400)->Arg(0x300)->ArgNames({"scale"});

}  // namespace

