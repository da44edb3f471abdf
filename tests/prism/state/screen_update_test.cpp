// The video interface's registers, the frame-rate history and the screen
// update that fills the present ring.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "../framebuffer/fakes.hpp"
#include "prism/prism_port_hooks.hpp"
#include "prism/prism_present_queue.hpp"
#include "prism/prism_state.hpp"
#include "prism/prism_workload_queue.hpp"
#include "recording_gpu.hpp"

namespace {

using Prism::VI;

// A visible 16-bit 320 × 240 VI at `origin` (the scan-out starts one line in).
VI screen(std::uint32_t origin) {
    // Both start registers pack two fields, the start in the high half and the end in the low
    // half. Horizontally 0x2EC - 0x6C = 640, which a scale of 0x200 (0x400 is 1.0) halves to 320
    // pixels. Vertically 0x1FF - 0x25 = 474 half lines, or 237 lines, which the size calculation
    // rounds up to 240.
    VI vi;
    vi.status = 0x3202;
    vi.origin = origin;
    vi.width = 320;
    vi.vSync = 625;
    vi.hStart = 0x006C02EC;
    vi.vStart = 0x002501FF;
    vi.xScale = 0x200;
    vi.yScale = 0x400;
    return vi;
}

// The port hooks are global, so a hook left installed would change the results of later tests. The
// destructor puts default hooks back even when a test stops early at a failed ASSERT.
struct HooksReset : ::testing::Test {
    ~HooksReset() override { Prism::portHooks() = Prism::PortHooks(); }
};

TEST_F(HooksReset, FramebufferAddress) {
    struct Row {
        const char* name;
        std::uint32_t status;
        std::uint32_t origin;
        std::uint32_t current;
        std::uint32_t address;
    };
    // Each row is 320 pixels wide, so a line takes 320 * 2 = 640 (0x280) bytes at 16 bits and 320
    // * 4 = 1280 (0x500) at 32. Bit 0x40 of the status is interlacing, and the low bit of the
    // current line picks the field. An origin of 0x200 is less than one line, so stepping back
    // would run below address zero.
    const Row table[] = {
        {"16-bit: one line back", 0x2, 0x100280, 0, 0x100000},
        {"16-bit interlaced, odd field: two lines back", 0x42, 0x100500, 1, 0x100000},
        {"16-bit interlaced, even field: one line back", 0x42, 0x100280, 0, 0x100000},
        {"32-bit: one line back", 0x3, 0x100500, 0, 0x100000},
        {"an origin inside the first line is kept", 0x2, 0x200, 0, 0x200},
        {"blank: the origin", 0x0, 0x100280, 0, 0x100280},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        VI vi;
        vi.status = row.status;
        vi.origin = row.origin;
        vi.width = 320;
        vi.current = row.current;
        EXPECT_EQ(vi.fbAddress(), row.address);
    }
    // The port's registry answers first.
    Prism::portHooks().resolveVIFramebuffer = +[](std::uint32_t origin, std::uint32_t width, std::uint8_t size) {
        // The hook is handed the unadjusted origin, the width and the pixel size code. All ones is
        // its answer for an address it doesn't know, on which the normal calculation takes over.
        return origin == 0x100280 && width == 320 && size == 2 ? 0x123400u : 0xFFFFFFFFu;
    };
    EXPECT_EQ(screen(0x100280).fbAddress(), 0x123400u);
    // This origin is unknown to the hook, so the address falls back to one line before it:
    // 0x100500 - 0x280 = 0x100280.
    EXPECT_EQ(screen(0x100500).fbAddress(), 0x100280u);
}

TEST(VideoInterface, FramebufferSize) {
    struct Row {
        const char* name;
        VI vi;
        std::uint32_t width;
        std::uint32_t height;
    };
    // With a scale of 0x100 the 640 units span 640 / 4 = 160 pixels, half the width register's
    // 320. That tells the calculation that a row holds two lines, so the width is halved. The 474
    // half lines aren't halved when interlaced and round up to 476.
    VI interlaced = screen(0);
    interlaced.status |= 0x40;
    interlaced.xScale = 0x100;
    VI tall = screen(0);
    // Six more half lines make 480, or 240 lines. The rounding goes to the next multiple of four
    // even from an exact one, hence 244 and not 240.
    tall.vStart = 0x002501FF + 6;  // 240 lines: rounds to 244
    VI noXScale = screen(0);
    noXScale.xScale = 0;
    VI noYScale = screen(0);
    noYScale.yScale = 0;
    VI noWidth = screen(0);
    noWidth.width = 0;
    VI upsideDown = screen(0);
    upsideDown.vStart = 0x01FF0025;
    VI backwards = screen(0);
    backwards.hStart = 0x02EC006C;
    VI interlacedNoXScale = interlaced;
    interlacedNoXScale.xScale = 0;
    VI interlacedBackwards = interlaced;
    interlacedBackwards.hStart = 0x02EC006C;
    // A zero width or vertical scale gives an empty size in both directions, not just in the one
    // it affects, so a caller can test either component.
    const Row table[] = {
        {"PAL 320 × 240", screen(0), 320, 240},
        {"240 lines", tall, 320, 244},
        {"interlaced rows hold two lines", interlaced, 160, 476},
        // Without interlacing the horizontal fields play no part.
        {"no horizontal scale yet", noXScale, 320, 240},
        {"no vertical scale yet", noYScale, 0, 0},
        {"no width yet", noWidth, 0, 0},
        // The arithmetic would give a negative height: no size instead.
        {"a vertical end before the start", upsideDown, 0, 0},
        {"a horizontal end before the start", backwards, 320, 240},
        // Interlaced, a span of no pixels or fewer puts two lines in each row.
        {"interlaced without a horizontal scale", interlacedNoXScale, 160, 476},
        {"interlaced with a horizontal end before the start", interlacedBackwards, 160, 476},
        {"nothing programmed", VI(), 0, 0},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        const VI::Size size = row.vi.fbSize();
        EXPECT_EQ(size.x, row.width);
        EXPECT_EQ(size.y, row.height);
    }
}

// Checks the decoding of single bits and packed halves. The cases change one field at a time from
// a visible screen, so a wrong mask shows up in the getter that uses it.
TEST(VideoInterface, RegistersReadAsValues) {
    VI vi = screen(0);
    // Bit 0x8 turns gamma correction on, and the value is then 1 / 2.2. The next status, 0x3206,
    // has bit 0x4 but not 0x8 and yields 1.0.
    vi.status = 0x320E;
    EXPECT_FLOAT_EQ(vi.gamma(), 0.45454544f);
    vi.status = 0x3206;
    EXPECT_EQ(vi.gamma(), 1.0f);
    EXPECT_TRUE(vi.visible());
    EXPECT_EQ(vi.fbSiz(), 2);
    // The low two bits hold the pixel type: 2 reads as size code 2, while 1 isn't a framebuffer
    // format and reads as 0. Type 0 makes the screen invisible.
    vi.status = 0x3201;
    EXPECT_EQ(vi.fbSiz(), 0);
    vi.status = 0x3200;
    EXPECT_FALSE(vi.visible());
    VI hidden = screen(0);
    // The high half, the horizontal start, is zero here, which hides the picture even though the
    // status still asks for 16-bit pixels.
    hidden.hStart = 0x2EC;
    EXPECT_FALSE(hidden.visible());
    // The float scale is the magnification, the inverse of the register: 0x400 / 0x200 = 2.0.
    EXPECT_EQ(screen(0).xScaleFloat(), 2.0f);
    VI offset = screen(0);
    // The high half is the offset and the low half the scale, both with ten fraction bits: 0x200 /
    // 0x400 = 0.5 and 0x400 / 0x400 = 1.0.
    offset.yScale = 0x02000400;
    EXPECT_EQ(offset.yOffsetFloat(), 0.5f);
    EXPECT_EQ(offset.yScaleFloat(), 1.0f);
    // Two VIs that differ in their origin alone are compatible, as when a game flips between
    // buffers, yet they still compare as different. A changed vertical scale register breaks
    // compatibility.
    EXPECT_TRUE(screen(0).compatibleWith(screen(0x100)));
    EXPECT_FALSE(screen(0).compatibleWith(offset));
    EXPECT_TRUE(screen(0) != screen(0x100));
    EXPECT_FALSE(screen(0) != screen(0));
    EXPECT_EQ(screen(0).viewRectangle().right, 1.0f);
}

TEST_F(HooksReset, LogicalRateFromFactors) {
    struct Row {
        std::uint32_t factors[3];
        std::uint32_t vSync;
        std::uint32_t rate;
    };
    // A vSync of 625 means 50 Hz and 525 means 60 Hz. The rate is that number divided by the
    // factor, so 50 / 2 = 25 and 60 / 3 = 20, but it is given only when the three latest factors
    // agree. Mixed or zero factors give 0, which also keeps a zero out of the division.
    const Row table[] = {
        {{2, 2, 2}, 625, 25}, {{2, 2, 1}, 625, 0}, {{0, 0, 0}, 625, 0}, {{1, 1, 1}, 525, 60}, {{3, 3, 3}, 525, 20},
    };
    for (const Row& row : table) {
        Prism::VIHistory history;
        VI vi;
        vi.vSync = row.vSync;
        history.pushVI(vi, 320);
        for (std::uint32_t factor : row.factors) {
            history.pushFactor(factor);
        }
        EXPECT_EQ(history.logicalRateFromFactors(), row.rate);
    }
    // The port's rate replaces the one derived from vSync: 48 / 2 = 24, with no VI pushed into
    // this history at all.
    Prism::portHooks().viOriginalRate = +[](std::uint32_t) { return 48u; };
    Prism::VIHistory history;
    for (int i = 0; i < 3; i++) history.pushFactor(2);
    EXPECT_EQ(history.logicalRateFromFactors(), 24u);
}

// The index moves before the write, so it names the newest entry and the first push lands in slot
// 1. With three slots the third push wraps to slot 0. Factors follow the same order.
TEST(VideoInterface, HistoryRings) {
    Prism::VIHistory history;
    EXPECT_EQ(history.viIndex, 0);
    history.pushVI(screen(0x100), 320);
    EXPECT_EQ(history.viIndex, 1);
    EXPECT_EQ(history.top().vi.origin, 0x100u);
    history.pushVI(screen(0x200), 320);
    history.pushVI(screen(0x300), 320);
    EXPECT_EQ(history.viIndex, 0);
    EXPECT_EQ(history.top().vi.origin, 0x300u);
    history.pushFactor(5);
    EXPECT_EQ(history.factors[1], 5u);
}

constexpr std::uint32_t kScreenRAMSize = 0x80000;
constexpr std::uint32_t kFramebuffer = 0x10000;

// Members are built in declaration order and State takes pointers to the memory and the interrupt
// register, so those two must stay above it. The queues, the GPU and the change factory are
// attached in the constructor, before an update can use them.
struct ScreenUpdate : HooksReset {
    std::vector<std::uint8_t> rdram = std::vector<std::uint8_t>(kScreenRAMSize, 0);
    std::uint32_t mi = 0;
    Prism::WorkloadQueue workloads;
    Prism::PresentQueue presents;
    Prism::EnhancementConfiguration enhancement;
    state_test::RecordingGPU gpu;
    fb_test::FakeChangeFactory changes;
    Prism::State state{rdram.data(), &mi, {}, kScreenRAMSize};

    ScreenUpdate() {
        state.ext.workloadQueue = &workloads;
        state.ext.presentQueue = &presents;
        state.ext.enhancementConfig = &enhancement;
        state.gpu = &gpu;
        state.framebufferChangeFactory = &changes;
    }
    // The present thread shows what it was handed.
    void presentThread() { presents.threadAdvanceBarrier(); }
    // The write cursor names the slot to be filled next, so the latest present sits one slot
    // behind it. The result means something only after a first present has been handed on.
    const Prism::Present& lastPresent() { return presents.presents[presents.previousWriteCursor()]; }
};

TEST_F(ScreenUpdate, TheSameVIAndBytesAdvanceThePresentsOnce) {
    // The origin is one line of 640 bytes past the buffer, so stepping back one line lands exactly
    // on kFramebuffer.
    const VI vi = screen(kFramebuffer + 640);
    fb_test::setGuestByte(rdram, kFramebuffer + 3, 0x42);
    state.updateScreen(vi, false);
    EXPECT_EQ(presents.writeCursor, 1u);
    EXPECT_EQ(lastPresent().id, 1u);
    EXPECT_EQ(lastPresent().vi, vi);
    ASSERT_EQ(lastPresent().fbBytes.size(), 320u * 240 * 2);
    // Guest memory is stored with the bytes of each 32-bit word reversed, so guest byte 3 lies at
    // host byte 3 ^ 3 = 0. The present holds a raw copy in host order.
    EXPECT_EQ(lastPresent().fbBytes[3 ^ 3], 0x42);
    presentThread();
    state.updateScreen(vi, false);
    EXPECT_EQ(presents.writeCursor, 1u);
    EXPECT_EQ(state.viUpdatesSinceChange, 1u);

    // New bytes under the same VI: a present, and a frame of two VI periods.
    fb_test::setGuestByte(rdram, kFramebuffer + 3, 0x43);
    state.updateScreen(vi, false);
    EXPECT_EQ(presents.writeCursor, 2u);
    EXPECT_EQ(state.viUpdatesSinceChange, 0u);
    // One repeated update was counted before the change, and the changing update itself adds one:
    // 1 + 1 = 2 periods for the finished frame.
    EXPECT_EQ(state.viHistory.factors[state.viHistory.factorIndex], 2u);
    EXPECT_EQ(state.viHistory.top().width, 320u);
}

TEST_F(ScreenUpdate, AFramebufferPastTheEndOfGuestMemoryReadsAsZero) {
    // The buffer begins 1000 bytes before the end of guest memory. The copy keeps its full size of
    // 153600 bytes: indices up to 999 come from memory and the rest are zero.
    const VI vi = screen(kScreenRAMSize - 1000 + 640);
    rdram[kScreenRAMSize - 1] = 0x5A;
    state.updateScreen(vi, false);
    const Prism::Present& present = lastPresent();
    ASSERT_EQ(present.fbBytes.size(), 320u * 240 * 2);
    EXPECT_EQ(present.fbBytes[999], 0x5A);
    EXPECT_EQ(present.fbBytes[1000], 0);
}

TEST_F(ScreenUpdate, PresentEarlyModeOnlyRecordsTheHistory) {
    enhancement.presentationMode = Prism::EnhancementConfiguration::PresentationMode::PresentEarly;
    state.updateScreen(screen(kFramebuffer + 640), false);
    EXPECT_EQ(presents.writeCursor, 0u);
    EXPECT_EQ(state.viHistory.top().vi.origin, kFramebuffer + 640);
    // The history and its factors advance as in the other modes, since the logical rate is worked
    // out from them. A first VI with no repeats before it gives factor 1.
    EXPECT_EQ(state.viHistory.factors[1], 1u);

    // The developer view of the debugger's framebuffer turns it off.
    presents.debuggerView = 1;
    state.updateScreen(screen(kFramebuffer + 1280), false);
    EXPECT_EQ(presents.writeCursor, 1u);
}

// With pixel type 0 there is nothing to copy, so the present carries no bytes. It is still sent
// once so that the screen can go blank; the same blank VI again is no change.
TEST_F(ScreenUpdate, ABlankVIAdvancesOnlyWhenItChanges) {
    VI blank;
    blank.vSync = 625;
    blank.status = 0x3200;
    state.updateScreen(blank, false);
    EXPECT_EQ(presents.writeCursor, 1u);
    EXPECT_TRUE(lastPresent().fbBytes.empty());
    presentThread();
    state.updateScreen(blank, false);
    EXPECT_EQ(presents.writeCursor, 1u);
}

TEST_F(ScreenUpdate, ACPUChangedFramebufferStartsWithItsChanges) {
    // The game drew the framebuffer on the GPU.
    Prism::Workload& w = workloads.writeSlot();
    w.addFramebufferPair(kFramebuffer, 0, 2, 320, 0x60000);
    Prism::FramebufferPair& pair = w.fbPairs[0];
    pair.changeProjection(0, Prism::Projection::Type::Rectangle);
    pair.addGameCall(Prism::DrawCall());
    // Rectangles use quarter pixels, so 1280 by 960 covers the whole 320 by 240 buffer. Submitting
    // the pair is what makes the framebuffer known to the manager.
    pair.drawColorRect = Prism::FixedRect(0, 0, 1280, 960);
    state.submitFramebufferPair(Prism::FramebufferPair::FlushReason::ProcessDisplayListsEnd);
    // Records the hash of the bytes as they are now. A later difference from it is how a CPU write
    // is told apart from the GPU's own drawing.
    state.framebufferManager.hashTracking(rdram.data(), kScreenRAMSize);
    Prism::Framebuffer* framebuffer = state.framebufferManager.find(kFramebuffer);
    ASSERT_NE(framebuffer, nullptr);
    framebuffer->nativeTarget = std::make_unique<fb_test::FakeNativeTarget>();
    const VI vi = screen(kFramebuffer + 640);
    state.updateScreen(vi, false);
    EXPECT_TRUE(lastPresent().fbOperations.empty());
    EXPECT_TRUE(gpu.presentOperations.empty());
    presentThread();

    // The CPU writes a pixel: the next present pastes it first.
    fb_test::setGuestByte(rdram, kFramebuffer + 100, 0x77);
    state.updateScreen(vi, false);
    EXPECT_EQ(presents.writeCursor, 2u);
    const Prism::Present& present = lastPresent();
    ASSERT_EQ(present.fbOperations.size(), 1u);
    EXPECT_EQ(present.fbOperations[0].type, Prism::FramebufferOperation::Type::WriteChanges);
    EXPECT_EQ(present.fbOperations[0].address, kFramebuffer);
    EXPECT_NE(presents.changePool.get(present.fbOperations[0].changeId), nullptr);
    // The braces make a list with the single element 1: one recorded entry, for one operation. The
    // first present, which had no operations, left no entry.
    EXPECT_EQ(gpu.presentOperations, std::vector<std::size_t>{1});
    // An upload is no frame of the game: no factor is pushed for it.
    EXPECT_EQ(state.viHistory.factorIndex, 1);
    // The framebuffer is not discarded however much changed, and its hash is
    // current again.
    EXPECT_EQ(state.framebufferManager.find(kFramebuffer), framebuffer);
    presentThread();
    // Without a refreshed hash the same CPU write would be found again here and a third present
    // would follow.
    state.updateScreen(vi, false);
    EXPECT_EQ(presents.writeCursor, 2u);
}

TEST_F(ScreenUpdate, AFullSynchronisationPresentsEarlyTheFramebufferAVIShowed) {
    enhancement.presentationMode = Prism::EnhancementConfiguration::PresentationMode::PresentEarly;
    const VI vi = screen(kFramebuffer + 640);
    // In this mode the update only notes which buffer the VI shows. The full synchronisation below
    // needs that note to recognise the buffer among those drawn.
    state.updateScreen(vi, false);
    EXPECT_EQ(presents.writeCursor, 0u);
    Prism::Workload& w = workloads.writeSlot();
    w.addFramebufferPair(kFramebuffer, 0, 2, 320, 0x60000);
    w.fbPairs[0].changeProjection(0, Prism::Projection::Type::Perspective);
    w.fbPairs[0].addGameCall(Prism::DrawCall());
    // This second buffer lies past the end of the first (0x10000 + 0x25800 = 0x35800) and no VI
    // has shown it, so it adds no present: the cursor ends at 1, not 2.
    w.addFramebufferPair(0x40000, 0, 2, 320, 0x60000);
    w.fbPairs[1].changeProjection(0, Prism::Projection::Type::Perspective);
    w.fbPairs[1].addGameCall(Prism::DrawCall());
    state.setRenderToRAM(0);
    state.fullSync();
    EXPECT_EQ(presents.writeCursor, 1u);
    EXPECT_EQ(lastPresent().vi, vi);
    EXPECT_EQ(lastPresent().workloadId, 1u);

    // Another presentation mode never presents from here.
    enhancement.presentationMode = Prism::EnhancementConfiguration::PresentationMode::SkipBuffering;
    // The slot is fetched again because the full synchronisation handed the previous one on; the
    // reference w no longer names the workload being filled.
    workloads.writeSlot().addFramebufferPair(kFramebuffer, 0, 2, 320, 0x60000);
    state.setRenderToRAM(0);
    state.fullSync();
    EXPECT_EQ(presents.writeCursor, 1u);
}

}  // namespace
