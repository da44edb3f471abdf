// The debugger's draw-call picking, its call popup and the names it gives
// framebuffer pairs and projections.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

#include "prism/prism_debugger.hpp"
#include "prism/prism_debugger_text.hpp"
#include "prism/prism_math.hpp"
#include "prism/prism_workload.hpp"

namespace Prism {

namespace {

// rightClick opens the popup by this id and checkPopup draws it by the same one. ImGui combines
// the id with its current ID stack, so both must be called at the same stack level to mean the
// same popup.
constexpr const char* CallPopupId = "##popupCallindices";

// A call under the clicked point, with the key that orders the popup's list: the smallest depth
// comes first.
struct Hit {
    DebuggerInspector::CallIndices indices;
    float depth;
};

// The depth at which p lies in the triangle a, b, c, or nothing.
bool triangleHit(hlslpp::float2 p, const hlslpp::float4& a, const hlslpp::float4& b, const hlslpp::float4& c,
                 float& depth) {
    // Most triangles lie away from the point: their bounds reject them
    // before the divisions. Bounds of NaN positions reject nothing.
    if (p.x < std::min({a.x, b.x, c.x}) || p.x > std::max({a.x, b.x, c.x}) || p.y < std::min({a.y, b.y, c.y}) ||
        p.y > std::max({a.y, b.y, c.y})) {
        return false;
    }
    // From the interpolation below, u is the weight of b and v the weight of c, which leaves 1 - u
    // - v for a.
    const hlslpp::float3 uv = barycentricCoordinates(p, {a.x, a.y}, {b.x, b.y}, {c.x, c.y});
    const float u = uv.x;
    const float v = uv.y;
    // Written as a negated conjunction so that NaN, which fails every comparison, is rejected too.
    // NaN positions pass the bounds test above and are stopped here.
    if (!(u >= 0.0f && v >= 0.0f && u + v <= 1.0f)) {
        return false;
    }
    // Depth is interpolated linearly across the triangle. Corner depths of 0.2, 0.6 and 0.4 with u
    // = 0.5 and v = 0.25 give 0.2 + 0.2 + 0.05 = 0.45.
    const float z = a.z + u * (b.z - a.z) + v * (c.z - a.z);
    // Points outside the 0 to 1 depth range are no hit, and neither is a NaN depth, which would
    // upset the sort in rightClick. `depth` is written only on success.
    if (!(z >= 0.0f && z <= 1.0f)) {
        return false;
    }
    depth = z;
    return true;
}

// Resolves an index triple, or returns null when one of the three is out of range. Each level is
// checked before it is indexed, so indices kept from an earlier workload can be passed in.
const GameCall* findCall(const Workload& workload, const DebuggerInspector::CallIndices& i) {
    if (i.fbPairIndex >= workload.fbPairCount) {
        return nullptr;
    }
    const FramebufferPair& pair = workload.fbPairs[i.fbPairIndex];
    if (i.projectionIndex >= pair.projectionCount) {
        return nullptr;
    }
    const Projection& projection = pair.projections[i.projectionIndex];
    if (i.drawCallIndex >= projection.gameCallCount) {
        return nullptr;
    }
    return &projection.gameCalls[i.drawCallIndex];
}

}  // namespace

// Collects the calls under the point, orders them by depth and opens the popup that checkPopup
// then draws. Rectangles are tested by their bounds, other calls triangle by triangle.
void DebuggerInspector::rightClick(const Workload& workload, hlslpp::float2 point) {
    // Rectangles are held in quarter pixels, so the point is scaled to match: an x of 10.3 becomes
    // 41. The triangle tests use the unscaled point.
    const std::int32_t fx = std::int32_t(std::round(point.x * 4.0f));
    const std::int32_t fy = std::int32_t(std::round(point.y * 4.0f));
    const std::vector<std::uint32_t>& faceIndices = workload.drawData.faceIndices;
    const std::vector<float>& triPositions = workload.drawData.triPositions;
    const std::vector<hlslpp::float4>& screenPositions = workload.drawData.screenPositions;
    const float totalCalls = float(workload.gameCallCount);
    std::vector<Hit> hits;
    // The running number of a call across the whole workload. Just the rectangles use it, but the
    // other projections must advance it too, or later rectangles would get the wrong depth.
    std::uint32_t n = 0;
    for (std::uint32_t i = 0; i < workload.fbPairCount; i++) {
        const FramebufferPair& pair = workload.fbPairs[i];
        for (std::uint32_t j = 0; j < pair.projectionCount; j++) {
            const Projection& projection = pair.projections[j];
            if (projection.type == Projection::Type::Rectangle) {
                for (std::uint32_t k = 0; k < projection.gameCallCount; k++, n++) {
                    const FixedRect& rect = projection.gameCalls[k].callDesc.rect;
                    if (rect.contains(fx, fy)) {
                        // A rectangle is given a depth from its place in the draw order, so that
                        // later ones sort in front. With 10 calls in the workload, call 4 gets 0.6
                        // and call 9 gets 0.1.
                        hits.push_back({{i, j, k}, 1.0f - float(n) / totalCalls});
                    }
                }
                continue;
            }
            // Viewport projections look up shared screen positions through the face indices. The
            // rest store their vertices one after another in triPositions, four floats each.
            const bool indexed = projection.usesViewport();
            for (std::uint32_t k = 0; k < projection.gameCallCount; k++) {
                const GameCall& call = projection.gameCalls[k];
                for (std::uint32_t t = 0; t < call.callDesc.triangleCount; t++) {
                    hlslpp::float4 v[3];
                    bool present = true;
                    for (std::uint32_t e = 0; e < 3 && present; e++) {
                        if (indexed) {
                            const std::size_t f = std::size_t(call.faceIndicesStart) + 3 * std::size_t(t) + e;
                            // The position in the index list is checked before the list is read,
                            // then the index found there against the positions. A triangle with a
                            // vertex out of range is skipped, and the call's next triangle is
                            // still tried.
                            present = f < faceIndices.size() && faceIndices[f] < screenPositions.size();
                            if (present) {
                                v[e] = screenPositions[faceIndices[f]];
                            }
                        } else {
                            // For rdpVertexStart 6, triangle 1 and corner 2 this is 4 * (6 + 3 +
                            // 2) = 44, so floats 44 to 47 must exist. The sum is done in size_t to
                            // keep large starts from wrapping at 32 bits.
                            const std::size_t f = 4 * (std::size_t(call.rdpVertexStart) + 3 * std::size_t(t) + e);
                            present = f + 4 <= triPositions.size();
                            if (present) {
                                v[e] = {triPositions[f], triPositions[f + 1], triPositions[f + 2], triPositions[f + 3]};
                            }
                        }
                    }
                    float depth = 0.0f;
                    if (present && triangleHit(point, v[0], v[1], v[2], depth)) {
                        hits.push_back({{i, j, k}, depth});
                        // One hit per call is enough for the list. The call's depth is that of its
                        // first triangle containing the point, which need not be its nearest.
                        break;
                    }
                }
            }
            n += projection.gameCallCount;
        }
    }
    // A click on nothing keeps the previous picks and opens no popup.
    if (hits.empty()) {
        return;
    }
    pickedCalls.clear();
    // The sort is not stable, so calls of equal depth may come in either order.
    std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.depth < b.depth; });
    std::set<CallIndices> seen;
    for (const Hit& hit : hits) {
        if (seen.insert(hit.indices).second) {
            pickedCalls.push_back(hit.indices);
        }
    }
    ImGui::OpenPopup(CallPopupId);
}

// Draws the popup, if open, and returns whether a selection is waiting to be shown. That flag can
// also come from selectWarning, and it is not cleared here.
bool DebuggerInspector::checkPopup(Workload& workload) {
    // Reset on each call and set again only while an entry is hovered. Without this, highlightPass
    // would go on skipping the call after the mouse had left it.
    highlightedCall = NoCall;
    if (ImGui::BeginPopup(CallPopupId)) {
        for (const CallIndices& indices : pickedCalls) {
            // The cast only undoes the const that findCall adds, since the workload is passed to
            // this method as non-const.
            GameCall* call = const_cast<GameCall*>(findCall(workload, indices));
            if (call == nullptr) {
                continue;
            }
            // This has to follow the null check: projectionName indexes the workload without
            // testing its arguments. The three numbers in the label also keep the entries' ImGui
            // ids distinct.
            const std::string label = DebuggerText::callPopupLabel(
                indices.fbPairIndex, projectionName(workload, indices.fbPairIndex, indices.projectionIndex),
                indices.drawCallIndex);
            const bool chosen = ImGui::Selectable(label.c_str());
            if (ImGui::IsItemHovered()) {
                // The colour is stored and the call remembered together: highlightPass leaves this
                // call out, so the hover colour survives the pass.
                storeHighlightColor(*call, HoverHighlightColor);
                highlightedCall = indices;
            }
            if (chosen) {
                selectedCall = indices;
                // A call picked here stands for itself, so a load operation or tile chosen through
                // a warning no longer applies.
                selectedLoadOperation = NoSelection;
                selectedTile = NoSelection;
                openSelection = true;
                ImGui::CloseCurrentPopup();
                break;
            }
        }
        // ImGui wants EndPopup only when BeginPopup returned true, hence its place inside this
        // branch.
        ImGui::EndPopup();
    } else {
        // The picks last only as long as the popup is open.
        pickedCalls.clear();
    }
    return openSelection;
}

// Needs indices that are in range. It does not set highlightedCall, so a highlightPass run
// afterwards replaces the colour.
void DebuggerInspector::highlightDrawCall(Workload& workload, CallIndices indices) {
    storeHighlightColor(
        workload.fbPairs[indices.fbPairIndex].projections[indices.projectionIndex].gameCalls[indices.drawCallIndex],
        HoverHighlightColor);
}

std::string DebuggerInspector::framebufferPairName(const Workload&, std::uint32_t fbPairIndex) {
    return "Framebuffers #" + std::to_string(fbPairIndex);
}

// The number is the projection's index within its pair, not within the workload, as in
// "Perspective #2". Both indices must be valid.
std::string DebuggerInspector::projectionName(const Workload& workload, std::uint32_t fbPairIndex,
                                              std::uint32_t projectionIndex) {
    const Projection& projection = workload.fbPairs[fbPairIndex].projections[projectionIndex];
    return std::string(DebuggerText::projectionType(std::uint32_t(projection.type))) + " #" +
           std::to_string(projectionIndex);
}

}  // namespace Prism
