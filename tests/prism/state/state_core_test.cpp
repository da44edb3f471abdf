/*
 * Exercises the bookkeeping of State without a GPU or a render thread: registers, resets, extended
 * settings, identifiers and the closing of framebuffer pairs. One fixture gives State a small
 * guest memory, an interrupt register and a callback that counts; a second one adds a workload
 * ring, which the pair tests need. Those tests fill the ring's write slot by hand and then submit,
 * because submission is the point where pending operations move from the state to the pair.
 * Several tests first set fields away from their defaults, so that a later match proves a reset or
 * a submission wrote them.
 */
#include <gtest/gtest.h>

#include <vector>

#include "prism/prism_state.hpp"

namespace {

using Prism::State;

// State is built from the memory pointer, the interrupt register's address and a callback that
// captures this fixture. These members are therefore declared above it, so that they exist before
// it is constructed.
struct HeadlessState : ::testing::Test {
    std::vector<std::uint8_t> rdram = std::vector<std::uint8_t>(0x1000, 0);
    std::uint32_t mi = 0;
    int interruptChecks = 0;
    State state{rdram.data(), &mi, [this] { interruptChecks++; }};
};

TEST_F(HeadlessState, AnswersTheRDRAMViewInterruptsAndReturnStack) {
    EXPECT_EQ(state.fromRDRAM(0x10), rdram.data() + 0x10);
    state.spInterrupt();
    state.dpInterrupt();
    // The two interrupts set separate bits that add up, 0x01 | 0x20 = 0x21, and the callback runs
    // once for each of them.
    EXPECT_EQ(mi, 0x21u);
    EXPECT_EQ(interruptChecks, 2);

    // The pointer serves as a recognisable address only; no command is read through it.
    Prism::DisplayList* list = reinterpret_cast<Prism::DisplayList*>(rdram.data() + 8);
    state.pushReturnAddress(list);
    EXPECT_EQ(state.popReturnAddress(), list);
    // Popping an empty stack answers null instead of reading below it, which gives a caller a way
    // to see that the outermost list has ended.
    EXPECT_EQ(state.popReturnAddress(), nullptr);
}

TEST_F(HeadlessState, ExtendedSettersAndClearExtended) {
    // The arguments are in quarter texels: -4 / 4 = -1 and 4096 / 4 = 1024. The sign has to
    // survive the conversion.
    state.setTexcoordWrapPoint(-4, 4096);
    EXPECT_EQ(state.extended.texcoordWrapPoint.x, -1.0f);
    EXPECT_EQ(state.extended.texcoordWrapPoint.y, 1024.0f);
    state.setRefreshRate(30);
    state.setRenderToRAM(1);
    state.setDitherNoiseStrength(0.25f);
    state.setExtendedRDRAM(true);
    // These three are written directly, not through setters. Two of them live in the RDP and RSP
    // objects, so clearing the extended state has to reach beyond its own structure.
    state.extended.vertexTestZActive = 1;
    state.rdp->rectAspect = 3;
    state.rsp->vertexTestZMode = 2;
    state.enableExtendedGBI(0x64);
    EXPECT_EQ(state.extendedOpcode(), 0x64);
    state.clearExtended();
    EXPECT_EQ(state.extended.refreshRate, 0xFFFF);
    EXPECT_EQ(state.extended.renderToRAM, 0xFF);
    EXPECT_EQ(state.extended.ditherNoiseStrength, 1.0f);
    EXPECT_EQ(state.extended.texcoordWrapPoint.x, 8092.0f);
    EXPECT_EQ(state.extended.texcoordWrapPoint.y, 8092.0f);
    EXPECT_EQ(state.extended.vertexTestZActive, 0);
    EXPECT_FALSE(state.extended.extendedRDRAM);
    EXPECT_EQ(state.rdp->rectAspect, 0);
    EXPECT_EQ(state.rsp->vertexTestZMode, 0);
    state.disableExtendedGBI();
    EXPECT_EQ(state.extendedOpcode(), 0);
}

TEST_F(HeadlessState, ConstructionAndResetValues) {
    // Twenty-eight bits set: a fresh state treats the attributes as changed, so the first draw
    // picks up its values instead of relying on zeroed fields.
    EXPECT_EQ(state.drawStatus.changes, 0x0FFFFFFFu);
    EXPECT_TRUE(state.rdramCheckPending);
    // The largest 16-bit value is the neutral start for a minimum: the first transform index used
    // is smaller and replaces it.
    EXPECT_EQ(state.drawCall.minTransformIndex, 0xFFFF);
    EXPECT_EQ(state.drawCall.rectLeftOrigin, 0x800);
    EXPECT_TRUE(state.drawCall.rect.isNull());
    EXPECT_TRUE(state.drawCall.scissorRect.isNull());
    EXPECT_EQ(state.sunEstimation.intensity, 1.5f);
    EXPECT_EQ(state.sunEstimation.distance, 25000.0f);
    EXPECT_FALSE(state.sunEstimation.enabled);
    EXPECT_FALSE(state.shadingOverride.enabled);
    EXPECT_EQ(state.shadingOverride.value, 1.0f);
    EXPECT_EQ(state.displayListTimer.size(), 120u);
    EXPECT_EQ(state.viChangeTimer.size(), 120u);
    EXPECT_EQ(state.extendedOpcode(), 0);
    // The RSP and RDP keep a pointer back to the state that owns them, so it must refer to this
    // very object.
    EXPECT_EQ(state.rsp->state, &state);
    EXPECT_EQ(state.rdp->state, &state);
    EXPECT_EQ(state.rsp->curFramebufferProjection, -1);
    // In quarter pixels, 8192 / 4 = 2048 pixels each way.
    EXPECT_EQ(state.rdp->scissorRect(), Prism::FixedRect(0, 0, 8192, 8192));

    // From here fields are moved off their initial values, including the pending check and the
    // change mask, since a reset that did nothing would otherwise pass.
    state.checkRDRAM();
    EXPECT_FALSE(state.rdramCheckPending);
    state.displayListAddress = 0x1000;
    state.displayListCounter = 4;
    state.frameCounter = 9;
    state.lightsPresent = true;
    state.spriteCommandId = 3;
    state.drawStatus.reset();
    state.drawCall.triangleCount = 5;
    state.rsp->modelViewStackSize = 3;
    state.rdp->combineStackSize = 2;
    state.rdp->tiles[1].line = 7;
    state.reset();
    EXPECT_TRUE(state.rdramCheckPending);
    EXPECT_EQ(state.displayListAddress, 0u);
    EXPECT_EQ(state.displayListCounter, 0u);
    EXPECT_EQ(state.frameCounter, 0u);
    EXPECT_FALSE(state.lightsPresent);
    EXPECT_EQ(state.spriteCommandId, 0u);
    EXPECT_EQ(state.drawStatus.changes, 0x0FFFFFFFu);
    EXPECT_EQ(state.drawCall.triangleCount, 0u);
    // One entry, not zero, is the resting size of both stacks: the current matrix and the current
    // combiner occupy the bottom slot.
    EXPECT_EQ(state.rsp->modelViewStackSize, 1);
    EXPECT_EQ(state.rdp->combineStackSize, 1);
    EXPECT_EQ(state.rdp->tiles[1].line, 7);  // tiles survive an RDP reset
}

// Once a byte is bound, the opcode is written to it and read back from it, so interpreter and
// state can't disagree. Binding null returns to the state's own storage, and the byte that was
// bound before is left untouched.
TEST_F(HeadlessState, ExtendedOpcodeGoesToTheInterpretersByte) {
    std::uint8_t interpreterOpcode = 0;
    state.bindExtendedOpcode(&interpreterOpcode);
    state.enableExtendedGBI(0x64);
    EXPECT_EQ(interpreterOpcode, 0x64);
    EXPECT_EQ(state.extendedOpcode(), 0x64);
    state.disableExtendedGBI();
    EXPECT_EQ(interpreterOpcode, 0);
    state.bindExtendedOpcode(nullptr);
    state.enableExtendedGBI(0x21);
    EXPECT_EQ(interpreterOpcode, 0);
    EXPECT_EQ(state.extendedOpcode(), 0x21);
}

TEST_F(HeadlessState, RenderFlagSampleCount) {
    // The flag is the base-two logarithm of the sample count, 8 giving 3. Counts outside 1, 2, 4
    // and 8, zero included, also map to 3, which keeps the value within two bits.
    const std::pair<std::uint32_t, std::uint32_t> table[] = {{1, 0}, {2, 1}, {4, 2}, {8, 3}, {16, 3}, {0, 3}, {3, 3}};
    for (const auto& [samples, flag] : table) {
        state.updateRenderFlagSampleCount(samples);
        EXPECT_EQ(state.renderFlagSampleCount, flag) << samples;
    }
}

TEST_F(HeadlessState, WorkloadAndPresentIds) {
    Prism::Workload workload;
    Prism::Present present;
    // The debugger's defaults: nothing selected.
    const std::int32_t defaults[4] = {0, -1, 0, -1};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(workload.debuggerHighlight[i], defaults[i]);
    }
    EXPECT_EQ(state.debuggerInspector.debuggerRenderer.framebufferIndex, -1);
    EXPECT_EQ(state.debuggerInspector.debuggerRenderer.framebufferAddress, 0u);
    EXPECT_EQ(state.debuggerInspector.debuggerRenderer.globalDrawCallIndex, -1);
    EXPECT_EQ(state.debuggerInspector.debuggerRenderer.interpolationWeight, 1.0f);
    EXPECT_FALSE(state.debuggerInspector.paused);
    EXPECT_EQ(state.debuggerInspector.camera.viewMatrix[0][0], 1.0f);
    state.advancePresent(present, false);
    EXPECT_FALSE(present.debuggerFramebufferSelected);
    state.presentCounter = 0;
    // The workload counter is raised before it is copied, so 6 yields id 7. The present counter is
    // copied as it stands, 3, because advancing a workload starts no present.
    state.workloadCounter = 6;
    state.presentCounter = 3;
    state.debuggerInspector.debuggerRenderer.framebufferDepth = true;
    state.debuggerInspector.debuggerRenderer.framebufferIndex = 2;
    state.debuggerInspector.debuggerRenderer.framebufferAddress = 0x1234;
    state.debuggerInspector.debuggerRenderer.globalDrawCallIndex = 40;
    state.debuggerInspector.debuggerRenderer.interpolationWeight = 2.0f;
    state.debuggerInspector.camera.fovRadians = 1.25f;
    state.debuggerInspector.camera.enabled = 1;
    EXPECT_FALSE(workload.debuggerCameraEnabled);
    state.advanceWorkload(workload, true);
    // The render thread's copies: the selection, the camera switch and the
    // paused frame weight.
    EXPECT_EQ(workload.debuggerRenderer.framebufferIndex, 2);
    EXPECT_EQ(workload.debuggerRenderer.globalDrawCallIndex, 40);
    EXPECT_TRUE(workload.debuggerCameraEnabled);
    EXPECT_EQ(workload.pausedFrameWeight, 2.0f);
    EXPECT_EQ(workload.workloadId, 7u);
    EXPECT_EQ(workload.presentId, 3u);
    EXPECT_EQ(workload.paused, 1);
    // The highlight: the view's first four fields in their order.
    EXPECT_EQ(workload.debuggerHighlight[0], 1);
    EXPECT_EQ(workload.debuggerHighlight[1], 2);
    EXPECT_EQ(workload.debuggerHighlight[2], 0x1234);
    EXPECT_EQ(workload.debuggerHighlight[3], 40);
    EXPECT_EQ(workload.debuggerScale, 2.0f);
    EXPECT_EQ(workload.debuggerCamera.fovRadians, 1.25f);
    state.advancePresent(present, false);
    // Advancing a present raises its own counter from 3 to 4 and attaches the latest workload id,
    // 7, without changing it.
    EXPECT_EQ(present.id, 4u);
    EXPECT_EQ(present.workloadId, 7u);
    EXPECT_FALSE(present.paused);
    EXPECT_EQ(present.debuggerFramebufferAddress, 0x1234u);
    EXPECT_TRUE(present.debuggerFramebufferSelected);
    // The index alone decides whether a framebuffer is selected. The address is still 0x1234, but
    // -1 switches the selection off.
    state.debuggerInspector.debuggerRenderer.framebufferIndex = -1;
    state.advancePresent(present, true);
    EXPECT_EQ(present.id, 5u);
    EXPECT_TRUE(present.paused);
    EXPECT_FALSE(present.debuggerFramebufferSelected);
}

// The base builds its State before this queue exists, so the queue is attached in the constructor
// body.
struct StateOnRing : HeadlessState {
    Prism::WorkloadQueue queue;
    StateOnRing() { state.ext.workloadQueue = &queue; }
    Prism::Workload& workload() { return queue.writeSlot(); }
};

TEST_F(StateOnRing, SubmittingAPairWithNothingDrawn) {
    Prism::Workload& w = workload();
    w.addFramebufferPair(0x100000, 0, 2, 320, 0x200000);
    Prism::FramebufferOperation operation;
    operation.type = Prism::FramebufferOperation::Type::WriteChanges;
    operation.address = 0x100000;
    state.framebufferOperations.push_back(operation);
    operation.address = 0x180000;
    state.framebufferOperations.push_back(operation);
    state.framebufferDiscards.push_back(0x300000);
    state.displayListAddress = 0x2468;
    state.displayListCounter = 11;
    // Lowered by hand, so that the checks below can show submission raising both flags again.
    state.rdp->colorImage.changed = false;
    state.rdp->depthImage.changed = false;

    state.submitFramebufferPair(Prism::FramebufferPair::FlushReason::ColorImageChanged);
    const Prism::FramebufferPair& pair = w.fbPairs[0];
    EXPECT_EQ(pair.flushReason, Prism::FramebufferPair::FlushReason::ColorImageChanged);
    // Pending operations keep the order in which they were queued. The state's lists are emptied
    // in the same step, otherwise the next pair would carry out the same writes and discards a
    // second time.
    ASSERT_EQ(pair.startOperations.size(), 2u);
    EXPECT_EQ(pair.startOperations[0].address, 0x100000u);
    EXPECT_EQ(pair.startOperations[1].address, 0x180000u);
    EXPECT_EQ(pair.discards, std::vector<std::uint32_t>{0x300000});
    EXPECT_TRUE(state.framebufferOperations.empty());
    EXPECT_TRUE(state.framebufferDiscards.empty());
    EXPECT_EQ(pair.displayListAddress, 0x2468u);
    EXPECT_EQ(pair.displayListCounter, 11u);
    EXPECT_TRUE(state.rdp->colorImage.changed);
    EXPECT_TRUE(state.rdp->depthImage.changed);
    EXPECT_EQ(w.fbPairSubmitted, 1u);

    // Every pair closed: nothing happens, not even the reason.
    state.submitFramebufferPair(Prism::FramebufferPair::FlushReason::ProcessDisplayListsEnd);
    EXPECT_EQ(pair.flushReason, Prism::FramebufferPair::FlushReason::ColorImageChanged);
    EXPECT_EQ(w.fbPairSubmitted, 1u);
}

// A game clears depth by pointing the colour image at the depth buffer and filling it. The mark
// needs rectangles in fill mode only, a 16-bit image, and a following pair that uses the same
// address as its depth image and reads or writes depth.
TEST_F(StateOnRing, AFillOnlyPairIntoTheNextDepthImageIsMarkedAsItsClear) {
    struct Row {
        const char* name;
        std::uint32_t clearAddress;
        std::uint8_t clearSiz;
        bool fillOnly;
        std::uint32_t depthOtherModeL;
        bool marked;
    };
    const Row table[] = {
        {"depth clear", 0x200000, 2, true, 0x30, true},
        {"depth read only", 0x200000, 2, true, 0x10, true},
        {"no depth in the next pair", 0x200000, 2, true, 0, false},
        {"another address", 0x280000, 2, true, 0x30, false},
        {"32-bit image", 0x200000, 3, true, 0x30, false},
        {"not fill rectangles only", 0x200000, 2, false, 0x30, false},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        Prism::Workload& w = workload();
        // Rows share one write slot, so the previous row's two pairs must go before this row can
        // find its own at indices 0 and 1.
        w.reset();
        w.addFramebufferPair(row.clearAddress, 0, row.clearSiz, 320, 0x300000);
        Prism::FramebufferPair& clear = w.fbPairs[0];
        clear.changeProjection(0, Prism::Projection::Type::Rectangle);
        Prism::GameCall fill;
        // The cycle type sits in bits 20 and 21 of the high mode word, and 3 is fill mode.
        fill.callDesc.otherMode.H = row.fillOnly ? (3u << 20) : 0;
        clear.addGameCall(fill);
        clear.drawColorRect = Prism::FixedRect(0, 0, 1280, 960);
        state.submitFramebufferPair(Prism::FramebufferPair::FlushReason::ColorImageChanged);

        w.addFramebufferPair(0x100000, 0, 2, 320, 0x200000);
        Prism::FramebufferPair& scene = w.fbPairs[1];
        scene.changeProjection(0, Prism::Projection::Type::Perspective);
        Prism::GameCall triangle;
        // In the low mode word 0x10 is the depth compare and 0x20 the depth update, so 0x30 does
        // both, 0x10 only reads and 0 ignores the depth image.
        triangle.callDesc.otherMode.L = row.depthOtherModeL;
        scene.addGameCall(triangle);
        scene.drawColorRect = Prism::FixedRect(0, 0, 1280, 960);
        state.submitFramebufferPair(Prism::FramebufferPair::FlushReason::ProcessDisplayListsEnd);
        // Checked after the second submission, because whether the first pair was a depth clear
        // depends on how the second one uses depth. The mark is bit 0 of the earlier pair's flags.
        EXPECT_EQ(w.fbPairs[0].flags & 1, row.marked ? 1 : 0);
        EXPECT_EQ(w.fbPairSubmitted, 2u);
    }
}

}  // namespace
