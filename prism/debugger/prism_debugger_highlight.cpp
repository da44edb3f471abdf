// The debugger window's highlight pass with its frame statistics, and the
// selection a command warning makes.
#include "prism/prism_command_warning.hpp"
#include "prism/prism_color_converter.hpp"
#include "prism/prism_debugger.hpp"
#include "prism/prism_debugger_text.hpp"
#include "prism/prism_math.hpp"
#include "prism/prism_workload.hpp"

namespace Prism {

namespace {

// The four colours of the native-sampler mode, read once per pass.
struct NativeSamplerColors {
    // These defaults are read each time an instance is built. highlightPass builds one per call,
    // so the pass holds its own copies of the four constants while it stores colours into the
    // calls.
    std::uint32_t ignored = NativeSamplerIgnoredColor;
    std::uint32_t all = NativeSamplerAllColor;
    std::uint32_t any = NativeSamplerAnyColor;
    std::uint32_t none = NativeSamplerNoneColor;
};

// Classifies a call by how many of its tiles have a nonzero nativeSampler: all of them, some of
// them or none. With two tiles of which one is native, `native` is 1 against a count of 2, which
// gives the `any` colour.
std::uint32_t nativeSamplerColor(const interop::RDPTile* tiles, const DrawCall& call,
                                 const NativeSamplerColors& colors) {
    const std::uint32_t count = call.tileCount;
    // Calls without tiles must leave here, as 0 native tiles out of 0 would otherwise compare
    // equal below and be coloured as if all were native.
    if (count == 0) {
        return colors.ignored;
    }
    const interop::RDPTile* first = tiles + call.tileIndex;
    std::uint32_t native = 0;
    for (std::uint32_t t = 0; t < count; t++) {
        native += first[t].nativeSampler != 0 ? 1 : 0;
    }
    if (native == count) {
        return colors.all;
    }
    return native > 0 ? colors.any : colors.none;
}

// Gives a call the colour of its world transform's group. The call's minTransformIndex must be a
// valid index into worldTransformGroupIndices, and the entry found there a valid index into
// transformGroups.
std::uint32_t transformGroupColor(const Workload& workload, const DrawCall& call) {
    const DrawData& d = workload.drawData;
    const std::uint32_t worldIndex = call.minTransformIndex;
    const std::uint32_t groupId = d.transformGroups[d.worldTransformGroupIndices[worldIndex]].groupId;
    if (groupId == 0) {
        return MatrixGroupIgnoredColor;
    }
    const bool automatic = groupId == 0xFFFFFFFFu;
    // Automatic groups all carry the id 0xFFFFFFFF, so the id cannot tell them apart and the world
    // transform's index is the seed instead. An assigned id is its own seed, which ties the colour
    // to the group and not to the transform.
    std::uint32_t seed = automatic ? worldIndex : groupId;
    const float r1 = pseudoRandom(seed);
    const float r2 = pseudoRandom(seed);
    // The two kinds of group stay apart by hue: automatic ones add mostly blue to their base
    // (weight 0.75, against 0.25 for green), assigned ones mostly red.
    const hlslpp::float4 color = automatic
                                     ? MatrixGroupAutoColorBase + hlslpp::float4(0.0f, 0.25f * r2, 0.75f * r1, 0.0f)
                                     : MatrixGroupAssignedColorBase + hlslpp::float4(0.75f * r2, 0.25f * r1, 0.0f, 0.0f);
    return ColorConverter::RGBA32::toRGBA(color);
}

}  // namespace

// Recolours the calls of the workload and counts its contents in the same walk. It must run after
// checkPopup in a frame, because it relies on highlightedCall to leave the hovered call's colour
// alone.
DebuggerInspector::FrameStats DebuggerInspector::highlightPass(Workload& workload) {
    FrameStats stats;
    stats.fbPairs = workload.fbPairCount;
    // The colour of the last world transform coloured by its group.
    std::uint32_t groupColorIndex = 0xFFFFFFFFu;
    std::uint32_t groupColor = 0;
    const NativeSamplerColors nativeColors;
    const interop::RDPTile* tiles = workload.drawData.rdpTiles.data();
    for (std::uint32_t i = 0; i < workload.fbPairCount; i++) {
        FramebufferPair& pair = workload.fbPairs[i];
        // The index is compared as signed, so a negative framebufferIndex matches no pair.
        // framebufferAddress then keeps the value it had.
        if (std::int32_t(i) == debuggerRenderer.framebufferIndex) {
            debuggerRenderer.framebufferAddress =
                debuggerRenderer.framebufferDepth ? pair.depthAddress : pair.colorAddress;
        }
        // The last pair counts as a synchronization whether or not it asks for one. Three pairs
        // with syncRequired set on the first alone give 2.
        if (i + 1 == workload.fbPairCount || pair.syncRequired) {
            stats.synchronizations++;
        }
        for (std::uint32_t j = 0; j < pair.projectionCount; j++) {
            Projection& projection = pair.projections[j];
            // Read once: the colour stores below may alias any of them.
            const std::uint32_t callCount = projection.gameCallCount;
            GameCall* const calls = projection.gameCalls.data();
            const bool samplers = viewNativeSamplers;
            // The sampler mode wins when both views are on. Transform groups apply just to
            // projections that use a viewport; calls in the others get colour 0.
            const bool groupsApply = !samplers && viewTransformGroups && projection.usesViewport();
            // The popup's call, when it is in this projection.
            const std::uint32_t kept = highlightedCall.fbPairIndex == i && highlightedCall.projectionIndex == j
                                           ? highlightedCall.drawCallIndex
                                           : NoSelection;
            stats.drawCalls += callCount;
            std::uint32_t triangles = 0;
            for (std::uint32_t k = 0; k < callCount; k++) {
                GameCall& call = calls[k];
                // Counted before the skip below, so the hovered call still adds its triangles to
                // the statistics.
                triangles += call.callDesc.triangleCount;
                if (k == kept) {
                    continue;
                }
                // The 0 is stored even when no mode applies, which replaces a hover colour left on
                // the call from before.
                std::uint32_t color = 0;
                if (samplers) {
                    color = nativeSamplerColor(tiles, call.callDesc, nativeColors);
                } else if (groupsApply) {
                    // Calls in a row often share their model matrix.
                    if (call.callDesc.minTransformIndex != groupColorIndex) {
                        // The cached pair lives outside all three loops because world transform
                        // indices refer to arrays shared by the whole workload. Calls with the
                        // indices 5, 5, 5, 6 compute two colours, even across a projection
                        // boundary.
                        groupColorIndex = call.callDesc.minTransformIndex;
                        groupColor = transformGroupColor(workload, call.callDesc);
                    }
                    color = groupColor;
                }
                storeHighlightColor(call, color);
            }
            stats.triangles += triangles;
        }
    }
    return stats;
}

// Turns a warning into the debugger's selection. A draw call warning already holds the pair,
// projection and call indices, while a load operation or tile warning holds one index, whose call
// has to be searched for. Other scopes change nothing.
void DebuggerInspector::selectWarning(const Workload& workload, const CommandWarning& warning) {
    if (warning.scope == CommandWarning::Scope::DrawCall) {
        selectedLoadOperation = NoSelection;
        selectedTile = NoSelection;
        selectedCall = {warning.indices[0], warning.indices[1], warning.indices[2]};
        openSelection = true;
        return;
    }
    if (warning.scope != CommandWarning::Scope::LoadOperation && warning.scope != CommandWarning::Scope::TextureTile) {
        return;
    }
    const bool load = warning.scope == CommandWarning::Scope::LoadOperation;
    const std::uint32_t index = warning.indices[0];
    for (std::uint32_t i = 0; i < workload.fbPairCount; i++) {
        const FramebufferPair& pair = workload.fbPairs[i];
        for (std::uint32_t j = 0; j < pair.projectionCount; j++) {
            const Projection& projection = pair.projections[j];
            for (std::uint32_t k = 0; k < projection.gameCallCount; k++) {
                const DrawCall& call = projection.gameCalls[k].callDesc;
                const std::uint32_t first = load ? call.loadOperationStart : call.tileIndex;
                const std::uint32_t count = load ? call.loadOperationCount : call.tileCount;
                // Testing the lower bound first keeps the unsigned subtraction from wrapping. With
                // first 10 and count 3, index 12 matches (2 < 3) and 13 does not; a count of 0
                // matches nothing.
                if (index >= first && index - first < count) {
                    (load ? selectedLoadOperation : selectedTile) = index;
                    // The search goes on after a match, so when several calls cover the index, the
                    // last one in workload order stays selected. If none does, the selection is
                    // left as it was.
                    selectedCall = {i, j, k};
                    openSelection = true;
                }
            }
        }
    }
}

}  // namespace Prism
