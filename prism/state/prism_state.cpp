/*
 * Turns the current RSP and RDP state into draw calls, tiles and framebuffer pairs of the current
 * workload. State changes are marked in drawStatus; checkDrawState flushes the triangles collected
 * under the old values, and loadDrawState then copies what changed into the one pending drawCall.
 * flush adds that call to the current pair, and submitFramebufferPair closes the pair and records
 * what it wrote to its colour and depth images. checkRDRAM compares guest memory with the tracked
 * framebuffers and queues uploads, which the next submitted pair takes along.
 */
#include "prism/prism_state.hpp"

#include <algorithm>

namespace Prism {

namespace {

constexpr std::uint32_t allAttributesChanged = 0x0FFFFFFF;

// Geometry-mode bit of positional lighting.
constexpr std::uint32_t positionalLightingBit = 0x00400000;

}  // namespace

State::State(std::uint8_t* rdramBase, std::uint32_t* miInterrupt, std::function<void()> interruptCheck,
             std::uint32_t guestMemorySize) {
    // Both pointers start at the fallback objects, so updateMultisampling and checkRDRAM can call
    // through them without a null test before useGPU has run.
    framebufferChangeFactory = &noChangeImages;
    gpu = &noGPU;
    resetDrawCall();
    drawStatus.reset();
    rdram = rdramBase;
    rdramSize = guestMemorySize;
    miInterruptRegister = miInterrupt;
    checkInterrupts = std::move(interruptCheck);
    rsp = std::make_unique<RSP>(this);
    rdp = std::make_unique<RDP>(this);
    // Comes last because it calls reset on rsp and rdp, which must exist by now. It also runs
    // resetDrawCall again, which marks the draw attributes as changed.
    resetEmulation();
}

State::~State() = default;

void State::setup(const External& external) { ext = external; }

// workloadCounter and presentCounter are left alone, so ids go on rising across a reset.
void State::resetEmulation() {
    displayListAddress = 0;
    displayListCounter = 0;
    rdramCheckPending = true;
    frameCounter = 0;
    lastScreenHash = 0;
    viUpdatesSinceChange = 0;
    lastWorkloadCursor = 0;
    lightsPresent = false;
    spriteCommandId = 0;
    rsp->reset();
    rdp->reset();
    resetDrawCall();
}

void State::reset() { resetEmulation(); }

void State::updateMultisampling() {
    updateRenderFlagSampleCount(gpu->updateMultisampling());
    // Every render target was made anew and holds nothing: the next pair
    // drawing a framebuffer clears its target and loads all its rows again.
    for (auto& [address, framebuffer] : framebufferManager.framebuffers) {
        framebuffer.loadedHeight = 0;
    }
}

// A null graphics object brings back the fallbacks and ignores the other two arguments. Just the
// pointers are kept, so the objects must stay alive until another call replaces them.
void State::useGPU(StateGPU* graphics, FramebufferChangeFactory* changeFactory, bool usesHDR) {
    if (graphics == nullptr) {
        gpu = &noGPU;
        framebufferChangeFactory = &noChangeImages;
        framebufferUsesHDR = false;
        return;
    }
    gpu = graphics;
    framebufferChangeFactory = changeFactory != nullptr ? changeFactory : &noChangeImages;
    framebufferUsesHDR = usesHDR;
}

// Stores the base-two logarithm of the count: 4 samples give 2. A count other than 1, 2, 4 or 8
// leaves the previous value standing.
void State::updateRenderFlagSampleCount(std::uint32_t sampleCount) {
    switch (sampleCount) {
    case 1: renderFlagSampleCount = 0; break;
    case 2: renderFlagSampleCount = 1; break;
    case 4: renderFlagSampleCount = 2; break;
    case 8: renderFlagSampleCount = 3; break;
    default: break;
    }
}

// Without a configuration from setup, the reference is to a default object built on first use and
// kept until the program ends, so callers need no null test.
const EmulatorConfiguration& State::emulatorConfiguration() const {
    static const EmulatorConfiguration defaults;
    return ext.emulatorConfig != nullptr ? *ext.emulatorConfig : defaults;
}

const EnhancementConfiguration& State::enhancementConfiguration() const {
    static const EnhancementConfiguration defaults;
    return ext.enhancementConfig != nullptr ? *ext.enhancementConfig : defaults;
}

bool State::developerMode() const { return ext.userConfig != nullptr && ext.userConfig->developerMode; }

// Bounds the tracking at each call, but compares guest memory only while rdramCheckPending is set.
// Uploads collect in framebufferOperations and discards in framebufferDiscards, where they wait
// until flushFramebufferOperations moves them into a pair.
void State::checkRDRAM() {
    // Keeps the records, and with them the bytes snapshotted and hashed at
    // each check, bounded; the render side drops the discarded ones with the
    // next pair.
    framebufferManager.boundTracking(maxTrackedFramebuffers, maxTrackedFramebufferBytes, framebufferDiscards);
    if (!rdramCheckPending) {
        return;
    }
    // Without a workload ring nothing can have been tracked.
    if (ext.workloadQueue != nullptr) {
        Workload& workload = currentWorkload();
        framebufferManager.storeRAM(workload.fbStorage, rdram, rdramSize, workload.currentFramebufferPairIndex());
        framebufferManager.checkRAM(rdram, rdramSize, changedFramebuffers, true);
        if (!changedFramebuffers.empty()) {
            // The uploads run as one execution of the framebuffer worker on
            // the GPU side, behind the change factory.
            framebufferManager.uploadRAM(*framebufferChangeFactory, changedFramebuffers.data(),
                                         changedFramebuffers.size(), workload.fbChangePool, rdram, rdramSize, true,
                                         framebufferOperations, framebufferDiscards, framebufferUsesHDR);
        }
        framebufferManager.performDiscards(framebufferDiscards);
    }
    // Falls even without a workload ring, so the comparison does not repeat until the flag is
    // raised again.
    rdramCheckPending = false;
}

// Sets the SP bit before the callback runs, so the callback already finds the interrupt pending.
// The OR keeps other pending interrupts.
void State::spInterrupt() {
    *miInterruptRegister |= 0x01;
    if (checkInterrupts) {
        checkInterrupts();
    }
}

void State::dpInterrupt() {
    *miInterruptRegister |= 0x20;
    if (checkInterrupts) {
        checkInterrupts();
    }
}

void State::listProcessBegin() { displayListTimer.start(); }

void State::listProcessEnd() { displayListTimer.end(); }

void State::pushReturnAddress(DisplayList* list) { returnStack.push_back(list); }

// Gives lists back in the reverse order of pushReturnAddress; null means there is none left to
// return to.
DisplayList* State::popReturnAddress() {
    if (returnStack.empty()) {
        return nullptr;
    }
    DisplayList* list = returnStack.back();
    returnStack.pop_back();
    return list;
}

void State::setRefreshRate(std::uint16_t refreshRate) { extended.refreshRate = refreshRate; }

void State::setRenderToRAM(std::uint8_t renderToRAM) { extended.renderToRAM = renderToRAM; }

void State::setDitherNoiseStrength(float strength) { extended.ditherNoiseStrength = strength; }

void State::setExtendedRDRAM(bool enabled) { extended.extendedRDRAM = enabled; }

// The arguments carry two fraction bits: 6 becomes 1.5.
void State::setTexcoordWrapPoint(std::int16_t s, std::int16_t t) {
    extended.texcoordWrapPoint = {float(s) * 0.25f, float(t) * 0.25f};
}

// Writes through extendedOpcodeSlot without a null test, so the slot must point at valid storage
// first. Since disableExtendedGBI stores 0 there, an opcode of 0 amounts to switching the
// extension off.
void State::enableExtendedGBI(std::uint8_t opcode) { *extendedOpcodeSlot = opcode; }

void State::disableExtendedGBI() { *extendedOpcodeSlot = 0; }

// Replacing the whole struct also drops vertexTestZActive, which flush carries in it from one call
// to the next.
void State::clearExtended() {
    extended = ExtendedState();
    rsp->clearExtended();
    rdp->clearExtended();
}

// Appends, so operations the pair already holds stay ahead of the queued ones. Emptying both
// queues keeps the same work from going out again with a later pair.
void State::flushFramebufferOperations(FramebufferPair& pair) {
    pair.startOperations.insert(pair.startOperations.end(), framebufferOperations.begin(),
                                framebufferOperations.end());
    framebufferOperations.clear();
    pair.discards.insert(pair.discards.end(), framebufferDiscards.begin(), framebufferDiscards.end());
    framebufferDiscards.clear();
}

namespace {

// An edge of a rectangle in whole pixels taken upwards, never below 0.
std::uint32_t pixelsUp(std::int32_t edge) {
    // Edges carry two fraction bits: 13, or 3.25 pixels, gives (13 + 3) >> 2 = 4. The sum is taken
    // in 64 bits so that an edge near INT32_MAX does not overflow.
    const std::int64_t pixels = (std::int64_t(edge) + 3) >> 2;
    return std::uint32_t(std::clamp<std::int64_t>(pixels, 0, UINT32_MAX));
}

}  // namespace

void State::markFramebufferWritten(Framebuffer& framebuffer, std::uint32_t rowWidth, std::uint64_t timestamp,
                                   std::uint8_t fmt) {
    // Multiplied in 64 bits and capped, so a huge image cannot wrap round to a small byte count.
    const std::uint64_t bytes =
        std::min<std::uint64_t>(std::uint64_t(framebuffer.imageRowBytes(rowWidth)) * framebuffer.height, UINT32_MAX);
    framebuffer.RAMBytes = std::max(framebuffer.RAMBytes, std::uint32_t(bytes));
    // Subtracted in 64 bits and floored at 0, because a write may cover more than was counted as
    // modified: 1000 less 4096 leaves 0.
    const std::int64_t modified = std::int64_t(framebuffer.modifiedBytes) - std::int64_t(bytes);
    framebuffer.modifiedBytes = std::int32_t(std::max<std::int64_t>(modified, 0));
    framebuffer.lastWriteTimestamp = timestamp;
    framebuffer.lastWriteFmt = fmt;
    // The end is exclusive, and the cap keeps it from wrapping to an address below the start.
    const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t(framebuffer.addressStart) + bytes, UINT32_MAX);
    framebufferManager.changeRAM(&framebuffer, framebuffer.addressStart, std::uint32_t(end));
}

// Closes the current pair once; with fbPairSubmitted level with fbPairCount it does nothing. It
// does not call flush, so pending triangles have to be flushed before.
void State::submitFramebufferPair(FramebufferPair::FlushReason reason) {
    Workload& workload = currentWorkload();
    if (workload.fbPairSubmitted >= workload.fbPairCount) {
        return;
    }
    const std::uint32_t pairIndex = workload.currentFramebufferPairIndex();
    FramebufferPair& pair = workload.fbPairs[pairIndex];
    pair.flushReason = reason;
    flushFramebufferOperations(pair);
    // A pair with an empty colour rectangle touches no framebuffer record, yet its queued
    // operations, display list position and submission are still recorded.
    if (!pair.drawColorRect.isEmpty()) {
        const std::uint32_t height = pixelsUp(pair.drawColorRect.lry);
        // In a pair of at most one row, the pixels right of the drawn edge were not written, so
        // they are not counted: lrx 40 with a width of 320 gives 10. Taller pairs count full rows.
        const std::uint32_t rowWidth =
            height <= 1 ? std::min<std::uint32_t>(pair.colorWidth, pixelsUp(pair.drawColorRect.lrx)) : pair.colorWidth;
        Framebuffer* color = framebufferManager.get(pair.colorAddress, pair.colorSiz, pair.colorWidth, height);
        // The change flags have to be read before clearChanged wipes them; they decide
        // syncRequired below.
        pair.colorChanged = color->widthChanged || color->sizChanged || color->rdramChanged;
        color->clearChanged();
        color->addDitherPatterns(pair.ditherPatterns);

        Framebuffer* depth = nullptr;
        // Stays 0 while the depth rectangle is null, which keeps the depth image from being marked
        // as written below even if depthWrite is set.
        std::uint32_t depthRowWidth = 0;
        if (pair.depthRead || pair.depthWrite) {
            if (!pair.drawDepthRect.isNull()) {
                depthRowWidth = height <= 1
                                    ? std::min<std::uint32_t>(pair.colorWidth, pixelsUp(pair.drawDepthRect.lrx))
                                    : pair.colorWidth;
            }
            // Depth has no width of its own and takes the colour image's, with 16-bit texels (size
            // 2). The color pointer is used again after this call, so get must leave records it
            // has handed out where they are.
            depth = framebufferManager.get(pair.depthAddress, 2, pair.colorWidth, height);
            pair.depthChanged = depth->widthChanged || depth->sizChanged || depth->rdramChanged;
            depth->clearChanged();
            if (pairIndex > 0) {
                // A pair that only filled rectangles into this pair's depth
                // image cleared it.
                FramebufferPair& previous = workload.fbPairs[pairIndex - 1];
                if (previous.fillRectsOnly && previous.colorAddress == pair.depthAddress && previous.colorSiz == 2) {
                    previous.flags |= 0x1;
                }
            }
        }
        if (pair.colorChanged || pair.depthChanged) {
            pair.syncRequired = true;
        }

        // Colour and depth share one timestamp, so neither counts as the newer write.
        const std::uint64_t timestamp = framebufferManager.nextWriteTimestamp();
        markFramebufferWritten(*color, rowWidth, timestamp, pair.colorFmt);
        if (pair.depthWrite && depth != nullptr && depthRowWidth != 0) {
            markFramebufferWritten(*depth, depthRowWidth, timestamp, 5);
        }
        // loadTiles may have set this too while the pair was collecting calls, not just the change
        // flags above.
        if (pair.syncRequired) {
            framebufferManager.synchronizeRegionsTMEM();
        }
    }
    pair.displayListAddress = displayListAddress;
    pair.displayListCounter = displayListCounter;
    // Both images count as changed even if the same addresses are set again, because the pair that
    // used them is now closed.
    rdp->colorImage.changed = true;
    rdp->depthImage.changed = true;
    workload.fbPairSubmitted++;
}

// Takes the inspector's settings as they stand now and links the workload to the latest present.
// With workloadCounter 4 and presentCounter 7, the workload gets id 5 and presentId 7; the present
// that advancePresent numbers next gets id 8 and workloadId 5.
void State::advanceWorkload(Workload& workload, bool paused) {
    workloadCounter++;
    workload.workloadId = workloadCounter;
    workload.presentId = presentCounter;
    const DebuggerRenderer& view = debuggerInspector.debuggerRenderer;
    workload.debuggerHighlight[0] = view.framebufferDepth ? 1 : 0;
    workload.debuggerHighlight[1] = view.framebufferIndex;
    workload.debuggerHighlight[2] = std::int32_t(view.framebufferAddress);
    workload.debuggerHighlight[3] = view.globalDrawCallIndex;
    workload.debuggerScale = view.interpolationWeight;
    workload.debuggerCamera = debuggerInspector.camera;
    workload.debuggerRenderer = view;
    workload.debuggerCameraEnabled = debuggerInspector.camera.enabled != 0;
    workload.pausedFrameWeight = view.interpolationWeight;
    workload.paused = paused ? 1 : 0;
}

void State::advancePresent(Present& present, bool paused) {
    presentCounter++;
    present.id = presentCounter;
    present.paused = paused;
    present.workloadId = workloadCounter;
    present.debuggerFramebufferAddress = debuggerInspector.debuggerRenderer.framebufferAddress;
    // A negative index means that no framebuffer is selected; 0 is a valid selection.
    present.debuggerFramebufferSelected = debuggerInspector.debuggerRenderer.framebufferIndex >= 0;
}

// Draw calls.

void State::resetDrawCall() {
    DrawCall& call = drawCall;
    // The minimum starts high and the maximum low, so the first transform index used sets both.
    // flush restores the same pair of values.
    call.minTransformIndex = 0xFFFF;
    call.maxTransformIndex = 0;
    call.triangleCount = 0;
    call.rect.reset();
    call.rectDsdx = 0;
    call.rectDtdy = 0;
    call.rectLeftOrigin = 0x800;
    call.rectRightOrigin = 0x800;
    call.scissorRect.reset();
    call.scissorLeftOrigin = 0x800;
    call.scissorRightOrigin = 0x800;
    call.combine = {};
    // combineTexels is the decoded form of call.combine and must be renewed with it, since the
    // tile count is taken from this copy.
    combineTexels = combinerTexels(call.combine.L, call.combine.H);
    call.otherMode = {};
    call.primColor = {};
    call.primLOD = {};
    call.primDepth = {};
    call.envColor = {};
    call.fogColor = {};
    call.blendColor = {};
    call.fillColor = 0;
    call.tileIndex = 0;
    call.tileCount = 0;
    call.loadOperationStart = 0;
    call.loadOperationCount = 0;
    call.rectAspect = 0;
    call.scissorMode = 0;
    call.textureOn = 0;
    call.textureTile = 0;
    call.textureLevels = 0;
    call.NoN = 0;
    call.geometryMode = 0;
    call.objRenderMode = 0;
    call.cullBothMask = 0;
    call.shadingSmoothMask = 0;
    call.vertexTestZ = 0;
    call.rdpExtendedFlags = 0;
    call.status = 0;
    // Makes the next loadDrawState replace the defaults above, and also fill fields not set here,
    // such as convertK and keyCenter.
    drawStatus = DrawStatus(allAttributesChanged);
}

// Has to run after a state change and before new triangles join the call, while drawCall still
// holds the values the old ones were collected with. True tells the caller that changes are
// waiting; they stay marked until loadDrawState clears them.
bool State::checkDrawState() {
    if (!drawStatus.isChanged()) {
        return false;
    }
    if (drawCall.triangleCount > 0) {
        flush();
    }
    return true;
}

namespace {

// count must stay below 32 for the shift to be defined. The widest input has 5 bits, so its value
// is at most 31 and the shift in selects stays in range as well.
std::uint32_t bits(std::uint32_t word, int low, int count) { return (word >> low) & ((1u << count) - 1); }

// The source an input selects, as a one-bit set.
std::uint32_t selects(std::uint32_t word, int low, int count) { return 1u << bits(word, low, count); }

// Values 1 and 2 mean texel 0 and texel 1 in all eight inputs, so one mask can test their combined
// set.
constexpr std::uint32_t texel0Source = 1u << 1;
constexpr std::uint32_t texel1Source = 1u << 2;
// Colour c also reads the texels' alpha as sources 8 and 9.
constexpr std::uint32_t texel0AlphaSource = 1u << 8;
constexpr std::uint32_t texel1AlphaSource = 1u << 9;

}  // namespace

CombinerTexels combinerTexels(std::uint32_t w0, std::uint32_t w1) {
    // Each cycle's inputs as the set of sources they select: colour c, whose
    // sources differ above 7, and then all eight (colour a, b, c, d, alpha
    // a, b, c, d).
    const std::uint32_t cycle1C = selects(w0, 15, 5);
    const std::uint32_t cycle1 = selects(w0, 20, 4) | selects(w1, 28, 4) | cycle1C | selects(w1, 15, 3) |
                                 selects(w0, 12, 3) | selects(w1, 12, 3) | selects(w0, 9, 3) | selects(w1, 9, 3);
    const std::uint32_t cycle2C = selects(w0, 0, 5);
    const std::uint32_t cycle2 = selects(w0, 5, 4) | selects(w1, 24, 4) | cycle2C | selects(w1, 6, 3) |
                                 selects(w1, 21, 3) | selects(w1, 3, 3) | selects(w1, 18, 3) | selects(w1, 0, 3);
    CombinerTexels texels;
    // Values 8 and 9 are tested on colour c alone, because the four-bit inputs a and b give them
    // another meaning. A colour c of 9 makes the set 0x200, which reports texel 1.
    texels.cycle1Texel0 = (cycle1 & texel0Source) != 0 || (cycle1C & texel0AlphaSource) != 0;
    texels.cycle1Texel1 = (cycle1 & texel1Source) != 0 || (cycle1C & texel1AlphaSource) != 0;
    texels.cycle2Texel0 = (cycle2 & texel0Source) != 0 || (cycle2C & texel0AlphaSource) != 0;
    texels.cycle2Texel1 = (cycle2 & texel1Source) != 0 || (cycle2C & texel1AlphaSource) != 0;
    return texels;
}

// Decodes the combine words at each call; loadDrawState passes its stored combineTexels to the
// other overload instead.
std::uint32_t drawCallTileCount(std::uint32_t w0, std::uint32_t w1, std::uint32_t otherModeH,
                                std::uint8_t textureLevels) {
    return drawCallTileCount(combinerTexels(w0, w1), otherModeH, textureLevels);
}

std::uint32_t drawCallTileCount(const CombinerTexels& texels, std::uint32_t otherModeH, std::uint8_t textureLevels) {
    // With texture LOD on, the levels decide the count, whatever the combiner reads and whichever
    // cycle type is set.
    if ((otherModeH & (1u << 16)) != 0) {
        return textureLevels;
    }
    // Cycle type: 0 is one-cycle, 1 two-cycle, 2 copy and 3 fill.
    switch ((otherModeH >> 20) & 3) {
    case 0:
        // One-cycle mode runs on the second cycle's inputs, so the first cycle's are ignored. One
        // tile is enough even if texel 1 is named.
        return (texels.cycle2Texel0 || texels.cycle2Texel1) ? 1 : 0;
    case 1:
        // The texels trade places in the second cycle: its texel 0 is the second tile and its
        // texel 1 the first. So cycle2Texel0 asks for two tiles, while cycle2Texel1 alone asks for
        // one.
        if (texels.cycle1Texel1 || texels.cycle2Texel0) {
            return 2;
        }
        return (texels.cycle1Texel0 || texels.cycle2Texel1) ? 1 : 0;
    case 2:
        // Copy mode bypasses the combiner, so the combiner's inputs do not matter.
        return 1;
    default:
        return 0;
    }
}

// Overwrites drawCall in place, so triangles collected under the old values must have been
// flushed. Attributes not marked keep their values from the previous call.
void State::loadDrawState() {
    DrawCall& call = drawCall;
    const RDP& r = *rdp;
    if (drawStatus.isChanged(DrawAttribute::Combine)) {
        const std::uint64_t combine = r.combine();
        call.combine.L = std::uint32_t(combine);
        call.combine.H = std::uint32_t(combine >> 32);
        combineTexels = combinerTexels(call.combine.L, call.combine.H);
    }
    if (drawStatus.isChanged(DrawAttribute::OtherMode)) {
        call.otherMode.L = r.otherMode.L;
        call.otherMode.H = r.otherMode.H;
    }
    if (drawStatus.isChanged(DrawAttribute::GeometryMode)) {
        call.geometryMode = rsp->geometryMode();
    }
    if (drawStatus.isChanged(DrawAttribute::PrimColor)) {
        call.primColor = r.primColor();
        call.primLOD = {r.primLOD().x, r.primLOD().y};
    }
    if (drawStatus.isChanged(DrawAttribute::PrimDepth)) {
        call.primDepth = {r.primDepth().x, r.primDepth().y};
    }
    if (drawStatus.isChanged(DrawAttribute::EnvColor)) {
        call.envColor = r.envColor();
    }
    if (drawStatus.isChanged(DrawAttribute::FogColor)) {
        call.fogColor = r.fogColor();
    }
    if (drawStatus.isChanged(DrawAttribute::FillColor)) {
        call.fillColor = r.fillColor();
    }
    if (drawStatus.isChanged(DrawAttribute::BlendColor)) {
        call.blendColor = r.blendColor();
    }
    if (drawStatus.isChanged(DrawAttribute::Convert)) {
        std::copy(r.convertK.begin(), r.convertK.end(), std::begin(call.convertK));
    }
    if (drawStatus.isChanged(DrawAttribute::Key)) {
        call.keyCenter = r.keyCenter.xyz();
        call.keyScale = r.keyScale.xyz();
    }
    if (drawStatus.isChanged(DrawAttribute::Scissor)) {
        call.scissorRect = r.scissorRect();
        call.scissorMode = r.scissorMode();
        call.scissorLeftOrigin = r.scissorLeftOrigin();
        call.scissorRightOrigin = r.scissorRightOrigin();
    }
    // The tile count and the tiles depend on all three attributes, so a change to one of them
    // renews both. This must follow the combine and other-mode copies above; textureOn,
    // textureTile and textureLevels are not copied here and must already be in the call.
    if (drawStatus.isChanged(DrawAttribute::Combine) || drawStatus.isChanged(DrawAttribute::OtherMode) ||
        drawStatus.isChanged(DrawAttribute::Texture)) {
        Workload& workload = currentWorkload();
        call.tileCount = drawCallTileCount(combineTexels, call.otherMode.H, call.textureLevels);
        loadTiles(workload);
        loadOperationRange(workload);
    }
    if (drawStatus.isChanged(DrawAttribute::Lights)) {
        lightsPresent = rsp->lightCount > 0;
    }
    if (drawStatus.isChanged(DrawAttribute::ObjRenderMode)) {
        call.objRenderMode = rsp->objRenderMode;
    }
    if (drawStatus.isChanged(DrawAttribute::Extended)) {
        call.vertexTestZ = rsp->vertexTestZMode;
        call.vertexTestZIndex = rsp->vertexTestZIndex;
    }
    if (drawStatus.isChanged(DrawAttribute::RDPExtended)) {
        call.rdpExtendedFlags = r.extendedFlags;
    }
    drawStatus.clearChanges();
}

namespace {

// Texels one axis of a tile samples: the mask size, or the tile's extent when
// the axis clamps or has no mask and the extent is smaller.
std::uint32_t sampledSize(std::uint8_t mask, std::uint8_t mode, std::uint16_t ul, std::uint16_t lr) {
    // Without a mask, 65535 lets the extent decide. Coordinates carry two fraction bits: ul 0 and
    // lr 124 give 32 texels, so a mask of 6 yields 32 when clamped and 64 when not. The result is
    // at least 1, which loadTiles relies on for height - 1.
    const std::uint32_t maskSize = mask == 0 ? 65535u : (1u << mask);
    if ((mode & 2) != 0 || mask == 0) {
        const std::uint32_t extent = lr < ul ? 1u : std::uint32_t(((lr - ul) >> 2) + 1);
        return std::min(maskSize, extent);
    }
    return maskSize;
}

// 0 wrap, 1 mirror, 2 clamp.
std::uint32_t samplerMode(std::uint8_t mode, std::uint8_t mask) {
    // Clamp wins over mirror when both bits are set, and an axis without a mask has no size to
    // repeat over, so it clamps too.
    if ((mode & 2) != 0 || mask == 0) {
        return 2;
    }
    return (mode & 1) != 0 ? 1 : 0;
}

// The tile's extent in whole texels equals its mask size on every clamped,
// masked axis.
bool nativeSamplingFits(std::uint8_t mode, std::uint8_t mask, std::uint16_t ul, std::uint16_t lr) {
    if ((mode & 2) == 0 || mask == 0) {
        return true;
    }
    // Each edge is cut to whole texels before subtracting. With mask 5, ul 0 and lr 124 give 32
    // and fit, while lr 60 gives 16 and does not.
    const std::int32_t extent = std::int32_t(lr >> 2) - std::int32_t(ul >> 2) + 1;
    return extent == std::int32_t(1u << mask);
}

}  // namespace

// Appends tileCount entries to both tile lists, starting at call.tileIndex. For each tile it
// converts the RDP descriptor, works out which TMEM words are read, and settles on either a copy
// of framebuffer texels or the contents named by a hash.
void State::loadTiles(Workload& workload) {
    DrawCall& call = drawCall;
    DrawData& data = workload.drawData;
    // A call without tiles still names where its (empty) range would start:
    // the frame's tile pass resolves every tile up to the end of each call's
    // range, so an index left over from an earlier call of another workload
    // would resolve later calls' tiles before their loads are replayed.
    call.tileIndex = std::uint32_t(data.rdpTiles.size());
    if (call.tileCount == 0) {
        return;
    }
    // The TLUT mode bits; nonzero means that texels are palette indices.
    const std::uint32_t tlut = call.otherMode.H & 0xC000;
    for (std::uint32_t i = 0; i < call.tileCount; i++) {
        // Tile numbers wrap at 8: four tiles from 6 are 6, 7, 0 and 1.
        const std::uint32_t t = (i + call.textureTile) & 7;
        const LoadTile& descriptor = rdp->tiles[t];
        // Both lists only grow here, together: the new entries, zeroed, sit at
        // the same index.
        interop::RDPTile& rdpTile = data.rdpTiles.emplace_back();
        DrawCallTile& callTile = data.callTiles.emplace_back();
        // The invalid entry stays in both lists, so that entry i still belongs to the call's tile
        // i.
        if (descriptor.line == 0) {
            callTile.valid = false;
            continue;
        }
        callTile.valid = true;
        callTile.loadTile = descriptor;
        callTile.tlut = tlut;
        const bool rgba32 = descriptor.siz == 3 && descriptor.fmt == 0;
        // line counts 64-bit words: at 8 bits per texel, a line of 4 gives 4 << 3 = 32 texels.
        // 32-bit RGBA is split over both halves of TMEM, 16 bits in each, so a word there serves 4
        // texels instead of 2.
        callTile.lineWidth = std::uint16_t(descriptor.line << (4 - descriptor.siz + (rgba32 ? 1 : 0)));
        const std::uint32_t width = sampledSize(descriptor.masks, descriptor.cms, descriptor.uls, descriptor.lrs);
        const std::uint32_t height = sampledSize(descriptor.maskt, descriptor.cmt, descriptor.ult, descriptor.lrt);
        callTile.sampleWidth = std::uint16_t(width);
        callTile.sampleHeight = std::uint16_t(height);
        const std::uint64_t span = std::uint64_t(height - 1) * descriptor.line * 8 +
                                   ((std::uint64_t(width) << std::min<std::uint32_t>(descriptor.siz, 2)) >> 1);
        // These tiles have half of TMEM for their texels: the other half holds the remaining
        // components or the palette. The 2048 bytes of the example above just fit.
        const bool limitedTMEM = rgba32 || tlut != 0;
        callTile.tmemOverflow = span > (limitedTMEM ? 2048u : 4096u);

        rdpTile.fmt = descriptor.fmt;
        rdpTile.siz = descriptor.siz;
        rdpTile.stride = std::int32_t(descriptor.line) * 8;
        rdpTile.address = std::int32_t(descriptor.tmem) * 8;
        rdpTile.palette = descriptor.palette;
        rdpTile.masks = descriptor.masks == 0 ? 0 : (1 << descriptor.masks);
        rdpTile.maskt = descriptor.maskt == 0 ? 0 : (1 << descriptor.maskt);
        rdpTile.shifts = ShiftScaleMap::factor(descriptor.shifts);
        rdpTile.shiftt = ShiftScaleMap::factor(descriptor.shiftt);
        rdpTile.uls = float(descriptor.uls);
        rdpTile.ult = float(descriptor.ult);
        rdpTile.lrs = float(descriptor.lrs);
        rdpTile.lrt = float(descriptor.lrt);
        rdpTile.cms = descriptor.cms | (descriptor.masks == 0 ? 2 : 0);
        rdpTile.cmt = descriptor.cmt | (descriptor.maskt == 0 ? 2 : 0);
        // With texturing off, the tile shrinks to its first texel and clamps on both axes, so any
        // coordinate reads that texel.
        if (call.textureOn == 0) {
            rdpTile.lrs = rdpTile.uls;
            rdpTile.lrt = rdpTile.ult;
            rdpTile.cms |= 2;
            rdpTile.cmt |= 2;
        }

        // The TMEM words the tile reads, and whether they came from a
        // framebuffer: while no framebuffer texels are in TMEM, none did.
        FramebufferManager::CheckRegionsResult region;
        if (!framebufferManager.regionsTMEM.empty()) {
            std::uint32_t regionStart = descriptor.tmem;
            std::uint32_t regionLimit = 512;
            if (limitedTMEM) {
                // Wraps the start into the lower half: word 300 becomes 44.
                regionStart = descriptor.tmem & 0xFF;
                regionLimit = rgba32 ? 256 : 512;
            }
            const std::uint64_t regionEnd = regionStart + (span >> 3);
            // A tile running past the limit wraps round, so the whole range is checked instead:
            // start 500 with 20 words would end at 520, and words 0 to 512 are used.
            if (regionEnd > regionLimit) {
                regionStart = 0;
            }
            region = framebufferManager.checkRegionsTMEM(
                regionStart, std::uint32_t(std::min<std::uint64_t>(regionEnd, regionLimit)), callTile.lineWidth,
                descriptor.siz, descriptor.fmt, descriptor.uls, tlut != 0, descriptor.palette);
        }
        callTile.syncRequired = region.needsSync;
        // With GPU copies switched off, a tile backed by a framebuffer still takes the hash route
        // below.
        if (region.width != 0 && emulatorConfiguration().framebufferCopyWithGPU) {
            callTile.tileCopyUsed = true;
            callTile.tmemHashOrID = region.tileCopyId;
            callTile.tileCopyWidth = std::uint16_t(std::min<std::uint32_t>(region.width, 0xFFFF));
            callTile.tileCopyHeight = std::uint16_t(std::min<std::uint32_t>(region.height, 0xFFFF));
            callTile.reinterpretSiz = region.siz;
            callTile.reinterpretFmt = region.fmt;
            // With a TLUT, the framebuffer's texels serve as palette indices, so they need
            // reinterpreting even when the region does not ask for it.
            callTile.reinterpretTile = (region.reinterpret || tlut != 0) ? 1 : 0;
            rdpTile.nativeSampler = 0;
            continue;
        }
        callTile.tileCopyUsed = false;
        // tmemHashOrID holds a hash here and a copy id in the branch above, so tileCopyUsed must
        // be read to tell them apart.
        callTile.tmemHashOrID = rdp->tileReplacementHashes[t];
        // Reached on the hash route alone; a tile copy does not make the pair synchronise.
        if (callTile.syncRequired) {
            workload.currentFramebufferPair().syncRequired = true;
        }
        const bool fits = nativeSamplingFits(descriptor.cms, descriptor.masks, descriptor.uls, descriptor.lrs) &&
                          nativeSamplingFits(descriptor.cmt, descriptor.maskt, descriptor.ult, descriptor.lrt);
        // Packs both modes into 1 to 9, leaving 0 for no native sampler: mirror in s and clamp in
        // t give 1 + 3 * 1 + 2 = 6.
        rdpTile.nativeSampler = fits ? 1 + 3 * samplerMode(descriptor.cms, descriptor.masks) +
                                           samplerMode(descriptor.cmt, descriptor.maskt)
                                     : 0;
    }
}

// range.end is the number of load operations already given to calls. If it is 10, the call holds 2
// of them and the list has grown to 13, the call now starts at 8 with 5 operations. After flush
// has zeroed the count, the next range starts where the last one ended.
void State::loadOperationRange(Workload& workload) {
    DrawCall& call = drawCall;
    const std::uint64_t n = workload.drawData.loadOperations.size();
    DrawDataRangePair& range = workload.drawRange(DrawDataRange::LoadOperations);
    const std::uint64_t m = range.end;
    call.loadOperationStart = std::uint32_t(m - call.loadOperationCount);
    call.loadOperationCount = std::uint32_t(call.loadOperationCount + n - m);
    range.end = n;
}

// Does nothing without triangles, so it may be called at any state boundary.
void State::flush() {
    DrawCall& call = drawCall;
    if (call.triangleCount == 0) {
        return;
    }
    Workload& workload = currentWorkload();
    const std::uint32_t pairIndex = workload.currentFramebufferPairIndex();
    FramebufferPair& pair = workload.fbPairs[pairIndex];
    call.NoN = rsp->noN ? 1 : 0;
    call.cullBothMask = rsp->cullBothMask;
    call.shadingSmoothMask = rsp->smoothShadingFlag;
    // Keeps the changes that are pending now, so loadDrawState, which clears them, has to wait
    // until after the flush.
    call.status = drawStatus.changes;
    call.callIndex = workload.gameCallCount++;
    pair.addGameCall(call);
    // Needs at least one projection in the pair by now, or the index would wrap.
    Projection& projection = pair.projections[pair.projectionCount - 1];

    if (spriteCommandId != 0) {
        // The first call fixes where the command's range begins; later ones just raise the count.
        if (spriteCommandRange.callCount == 0) {
            spriteCommandRange.fbPairIndex = workload.fbPairCount - 1;
            spriteCommandRange.projectionIndex = pair.projectionCount - 1;
            spriteCommandRange.callIndex = projection.gameCallCount - 1;
        }
        spriteCommandRange.callCount++;
    }

    if (lightsPresent) {
        const bool pointLighting = rsp->pointLighting && (call.geometryMode & positionalLightingBit) != 0;
        // The RSP keeps eight light records: a larger count feeds lights 0-6
        // and takes record 7 as the ambient light.
        const std::uint32_t count = std::min<std::uint32_t>(rsp->lightCount, 7);
        for (std::uint32_t i = 0; i < count; i++) {
            projection.lightManager.processLight(this, std::uint8_t(i), pointLighting);
        }
        // The ambient light is the record after the last ordinary one: with a count of 3, records
        // 0 to 2 are lights and record 3 is ambient.
        projection.lightManager.processAmbientLight(this, std::uint8_t(count));
    }

    // Mode 1 turns the test on and mode 2 turns it off, and neither of those calls is counted.
    // Other calls flushed in between add three indices per triangle: 20 triangles add 60.
    if (call.vertexTestZ == 1) {
        extended.vertexTestZActive = 1;
    } else if (call.vertexTestZ == 2) {
        extended.vertexTestZActive = 0;
    } else if (extended.vertexTestZActive != 0) {
        workload.vertexTestZIndexCount += 3 * call.triangleCount;
    }

    // Just these per-call values go back. Colours, modes and the tile range stay, because
    // loadDrawState renews only what is marked as changed and the next call may share the rest.
    call.rectDsdx = 0;
    call.rectDtdy = 0;
    call.loadOperationStart = 0;
    call.loadOperationCount = 0;
    call.minTransformIndex = 0xFFFF;
    call.maxTransformIndex = 0;
    call.triangleCount = 0;
}

// Flushes before the id changes, so waiting triangles do not count towards the new command. A
// command still open is not recorded here; endSpriteCommand has to come first if it is to be kept.
// An id of 0 means no command.
void State::startSpriteCommand(std::uint64_t id) {
    if (id == spriteCommandId) {
        return;
    }
    flush();
    spriteCommandRange.callCount = 0;
    spriteCommandId = id;
}

// Flushes while the id is still set, so the last triangles count towards the command. It must end
// in the workload it began in, since the stored indices refer to that one. A command that drew
// nothing leaves no record.
void State::endSpriteCommand() {
    if (spriteCommandId == 0) {
        return;
    }
    flush();
    if (spriteCommandRange.callCount > 0) {
        SpriteCommand command;
        command.fbPairIndex = spriteCommandRange.fbPairIndex;
        command.projectionIndex = spriteCommandRange.projectionIndex;
        command.callIndex = spriteCommandRange.callIndex;
        command.callCount = spriteCommandRange.callCount;
        command.id = spriteCommandId;
        currentWorkload().spriteCommands.push_back(command);
    }
    spriteCommandId = 0;
}

}  // namespace Prism
