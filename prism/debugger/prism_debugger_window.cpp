// The debugger window: pause, view settings, frame statistics, the VI
// registers, warnings, per-frame lists and the tree of framebuffer pairs,
// projections and calls with the details of an open call.
#include <SDL_scancode.h>
#include <imgui.h>

#include <algorithm>
#include <cinttypes>
#include <string>

#include "prism/interop.hpp"
#include "prism/prism_command_warning.hpp"
#include "prism/prism_debugger.hpp"
#include "prism/prism_debugger_text.hpp"
#include "prism/prism_preset_draw_call.hpp"
#include "prism/prism_vi.hpp"
#include "prism/prism_workload.hpp"
#include "prism_debugger_details.hpp"

namespace Prism {

namespace {

using DebuggerWindow::matrixRows;
using DebuggerWindow::transformGroupLine;

// Prints the string as it stands, so a percent sign in it is not read as a format specifier.
void text(const std::string& line) { ImGui::TextUnformatted(line.c_str()); }

void lines(const std::vector<std::string>& all) {
    for (const std::string& line : all) {
        text(line);
    }
}

// Marks the calls from first on, count of them, and cuts the range at the projection's end. With
// first 3, count 5 and six calls in the projection, calls 3, 4 and 5 are marked and the rest of
// the range is dropped.
void highlightCalls(Projection& projection, std::uint32_t first, std::uint32_t count) {
    for (std::uint32_t k = first; k < first + count && k < projection.gameCallCount; k++) {
        storeHighlightColor(projection.gameCalls[k], HoverHighlightColor);
    }
}

// Hovering a pair marks the whole of each of its projections, so the full call count is passed and
// the cut in highlightCalls has nothing to do.
void highlightPair(FramebufferPair& pair) {
    for (std::uint32_t j = 0; j < pair.projectionCount; j++) {
        highlightCalls(pair.projections[j], 0, pair.projections[j].gameCallCount);
    }
}

// A sprite command names its calls by indices, not pointers. The pair and projection indices are
// checked here before use and the call range is cut by highlightCalls, so an index past the end
// marks nothing.
void highlightSprite(Workload& workload, const SpriteCommand& command) {
    if (command.fbPairIndex >= workload.fbPairCount) {
        return;
    }
    FramebufferPair& pair = workload.fbPairs[command.fbPairIndex];
    if (command.projectionIndex < pair.projectionCount) {
        highlightCalls(pair.projections[command.projectionIndex], command.callIndex, command.callCount);
    }
}

// One transform index looks up several parallel lists of the draw data. Each list has its own
// bounds check, so a list that is too short costs its own lines and the others are still shown.
void viewportLines(const Workload& workload, const Projection& projection) {
    const DrawData& d = workload.drawData;
    const std::uint32_t t = projection.transformIndex;
    // Clip ratios lie four to a transform: transform 3 reads entries 12 to 15 and so needs at
    // least 16 of them. The widening to size_t comes before the multiplication, which keeps the
    // product from wrapping in 32 bits.
    if (t < d.rspViewports.size() && 4 * std::size_t(t) + 4 <= d.clipRatios.size()) {
        const interop::RSPViewport& vp = d.rspViewports[t];
        const std::array<std::int16_t, 4> clip = {d.clipRatios[4 * t], d.clipRatios[4 * t + 1],
                                                 d.clipRatios[4 * t + 2], d.clipRatios[4 * t + 3]};
        ImGui::Text("Viewport Scale: %f %f %f", vp.scale.x, vp.scale.y, vp.scale.z);
        ImGui::Text("Viewport Translate: %f %f %f", vp.translate.x, vp.translate.y, vp.translate.z);
        ImGui::Text("Viewport Clip Ratios: %d %d %d %d", clip[0], clip[1], clip[2], clip[3]);
        // The rectangle is not stored anywhere in this list of lines; it is worked out from the
        // scale, the translation and the four clip ratios printed above it.
        const FixedRect r = DebuggerText::viewportRect({vp.scale.x, vp.scale.y, vp.scale.z},
                                                       {vp.translate.x, vp.translate.y, vp.translate.z}, clip);
        ImGui::Text("Viewport Rect: %d %d %d %d", r.ulx, r.uly, r.lrx, r.lry);
    }
    // This is a lookup in two steps: the transform index gives a group index, which then picks the
    // group. Both indices are checked, the first before it is used to read the second.
    if (t < d.viewProjTransformGroupIndices.size() && d.viewProjTransformGroupIndices[t] < d.transformGroups.size()) {
        ImGui::TextUnformatted("Matrix group:");
        transformGroupLine(d.transformGroups[d.viewProjTransformGroupIndices[t]]);
    }
    // The table holds pointers to the lists, so no matrices are copied each frame. The three lists
    // are tested separately because their lengths may differ.
    const std::pair<const char*, const std::vector<hlslpp::float4x4>*> matrices[] = {
        {"View (estimate):", &d.viewTransforms},
        {"Projection (estimate):", &d.projTransforms},
        {"Merged projection (RSP):", &d.viewProjTransforms}};
    for (const auto& [label, list] : matrices) {
        if (t < list->size()) {
            ImGui::TextUnformatted(label);
            matrixRows((*list)[t]);
        }
    }
}

}  // namespace

// Draws the whole debugger into a child of the current ImGui window and applies each control to
// the inspector's own state at once. The warnings come before the tree and openSelection is
// cleared after it, so a selection made earlier in the frame is unfolded by the tree in the same
// pass.
void DebuggerInspector::inspect(RenderWorker*, const VI& vi, Workload& workload, FramebufferManager& framebufferManager,
                                TextureCache* textureCache,
                                DrawCallKey& drawCallKey, bool& createDrawCallKey, SDL_Window*) {
    // Cleared first, so a frame without an open call reports no request. The flag and the key go
    // to callDetails by reference, and the caller reads them once this method has returned.
    createDrawCallKey = false;
    ImGui::BeginChild("##debugger");

    // The button is tested first, so a click and a key press in the same frame toggle once, not
    // twice. The label is chosen from the state before the toggle and changes in the next frame.
    if (ImGui::Button(paused ? "Resume (F4)" : "Pause (F4)") || ImGui::IsKeyPressed(SDL_SCANCODE_F4, true)) {
        paused = !paused;
    }

    DebuggerRenderer& view = debuggerRenderer;
    // The count is made signed before the subtraction, so a workload without pairs gives -1 rather
    // than a huge unsigned number. The slider then has -1 as its one position.
    const std::int32_t lastPair = std::int32_t(workload.fbPairCount) - 1;
    ImGui::SliderInt("View Framebuffer", &view.framebufferIndex, -1, lastPair, "%d");
    // The index outlives the workload it was chosen for. If 7 was set on a frame of eight pairs
    // and the present one has five, it drops to 4, so it cannot point past the last pair.
    view.framebufferIndex = std::min(view.framebufferIndex, lastPair);
    ImGui::SameLine();
    // At -1 no pair is chosen, so the depth choice is greyed out; its value is kept for when a
    // pair is chosen again.
    ImGui::BeginDisabled(view.framebufferIndex < 0);
    ImGui::Checkbox("View Depth Buffer", &view.framebufferDepth);
    ImGui::EndDisabled();
    const std::int32_t callCount = std::int32_t(workload.gameCallCount);
    // Unlike the framebuffer slider, this range ends at the count itself: with 100 calls it runs
    // from -1 to 100, and the clamp below keeps the same upper end.
    ImGui::SliderInt("View Draw Call", &view.globalDrawCallIndex, -1, callCount, "%d");
    view.globalDrawCallIndex = std::min(view.globalDrawCallIndex, callCount);
    ImGui::SliderFloat("Interpolation Weight", &view.interpolationWeight, 0.0f, 1.0f, "%.3f");
    ImGui::Checkbox("View Transform Groups", &viewTransformGroups);
    ImGui::Checkbox("View Native Samplers", &viewNativeSamplers);

    // One pass over the workload gives the four counts. It runs before the widgets that store
    // hover colours in the calls; keep that order, as both work on the same workload.
    const FrameStats stats = highlightPass(workload);
    ImGui::TextUnformatted("Frame stats");
    ImGui::Text("Draw calls: %u", stats.drawCalls);
    ImGui::Text("Triangles: %u", stats.triangles);
    ImGui::Text("Framebuffer Pairs: %u", stats.fbPairs);
    ImGui::Text("RDRAM Synchronizations: %u", stats.synchronizations);

    // The camera keeps its switch as a number while ImGui edits a bool, so a copy is edited and
    // written back when the box changes.
    bool cameraEnabled = camera.enabled != 0;
    if (ImGui::Checkbox("Free Camera Enabled", &cameraEnabled)) {
        camera.enabled = cameraEnabled ? 1 : 0;
        if (cameraEnabled) {
            // Runs in the frame the camera is switched on. The break leaves the inner loop alone,
            // so each pair that has a perspective projection gets one call, for its first such
            // projection, and the last of these pairs is handled last.
            for (std::uint32_t i = 0; i < workload.fbPairCount; i++) {
                const FramebufferPair& pair = workload.fbPairs[i];
                for (std::uint32_t j = 0; j < pair.projectionCount; j++) {
                    if (pair.projections[j].type == Projection::Type::Perspective) {
                        enableFreeCamera(workload, i, j);
                        break;
                    }
                }
            }
        }
    }

    if (ImGui::CollapsingHeader("VI")) {
        lines(DebuggerText::viLines(vi));
    }

    if (!workload.commandWarnings.empty() && ImGui::CollapsingHeader("Warnings")) {
        for (std::size_t w = 0; w < workload.commandWarnings.size(); w++) {
            // ImGui tells widgets apart by label and ID stack. The index on the stack keeps two
            // warnings with the same message from being taken for one widget.
            ImGui::PushID(int(w));
            if (ImGui::Selectable(workload.commandWarnings[w].message.c_str())) {
                selectWarning(workload, workload.commandWarnings[w]);
            }
            ImGui::PopID();
        }
    }

    if (!workload.spriteCommands.empty()) {
        // The result is kept because IsItemHovered asks about the last widget drawn. The hover
        // test must follow the header directly, before any of its contents.
        const bool open = ImGui::CollapsingHeader("S2D Commands");
        if (ImGui::IsItemHovered()) {
            // Hovering the common header marks the calls of all sprite commands together; hovering
            // one command further down marks that command's calls.
            for (const SpriteCommand& command : workload.spriteCommands) {
                highlightSprite(workload, command);
            }
        }
        if (open) {
            for (std::size_t c = 0; c < workload.spriteCommands.size(); c++) {
                const SpriteCommand& command = workload.spriteCommands[c];
                ImGui::PushID(int(c));
                const bool commandOpen = ImGui::CollapsingHeader(("Command #" + std::to_string(c)).c_str());
                if (ImGui::IsItemHovered()) {
                    highlightSprite(workload, command);
                }
                if (commandOpen) {
                    // A sprite command is replaced with the Auto shift.
                    DebuggerWindow::textureControls(textureCache, command.id, 2);
                }
                ImGui::PopID();
            }
        }
    }

    const DrawData& d = workload.drawData;
    if (!d.rspFogs.empty() && ImGui::CollapsingHeader("Fog")) {
        for (std::size_t f = 0; f < d.rspFogs.size(); f++) {
            ImGui::Text("Fog #%zu: Mul %f Offset %f", f, d.rspFogs[f].mul, d.rspFogs[f].offset);
        }
    }
    if (!d.rspLights.empty() && ImGui::CollapsingHeader("Lights")) {
        for (std::size_t l = 0; l < d.rspLights.size(); l++) {
            const interop::RSPLight& light = d.rspLights[l];
            ImGui::Text("Light #%zu: DirPos %f %f %f COL %f %f %f COLC %f %f %f KC %u KL %u KQ %u", l, light.posDir.x,
                        light.posDir.y, light.posDir.z, light.col.x, light.col.y, light.col.z, light.colc.x,
                        light.colc.y, light.colc.z, light.kc, light.kl, light.kq);
        }
    }
    if (!d.rspLookAts.empty() && ImGui::CollapsingHeader("LookAt")) {
        for (std::size_t l = 0; l < d.rspLookAts.size(); l++) {
            const interop::RSPLookAt& lookAt = d.rspLookAts[l];
            ImGui::Text("LookAt #%zu: X %f %f %f Y %f %f %f", l, lookAt.x.x, lookAt.x.y, lookAt.x.z, lookAt.y.x,
                        lookAt.y.y, lookAt.y.z);
        }
    }
    // The list holds two words per change: the first has the kind in bit 0 and the index above it,
    // the second is the raw value. A first word of 13 reads as Modify Z of #6. The loop condition
    // leaves out a last word that has no partner.
    if (d.modifyPositions.size() >= 2 && ImGui::CollapsingHeader("Modify")) {
        for (std::size_t m = 0; m + 1 < d.modifyPositions.size(); m += 2) {
            const std::uint32_t word = d.modifyPositions[m];
            ImGui::TextUnformatted((word & 1) != 0 ? "Modify Z" : "Modify XY");
            ImGui::SameLine();
            ImGui::Text("#%u: %u (Raw value)", word >> 1, d.modifyPositions[m + 1]);
        }
    }

    for (std::uint32_t i = 0; i < workload.fbPairCount; i++) {
        FramebufferPair& pair = workload.fbPairs[i];
        // Projections and calls are numbered from zero within their parent, so "Call #0" can occur
        // many times. The nested IDs of pair, projection and call keep their open states apart.
        ImGui::PushID(int(i));
        const bool pairSelected = i == selectedCall.fbPairIndex;
        // While a selection is being opened, the state of each header is forced both ways: the
        // selected one opens and the others fold. In other frames nothing is forced and the user's
        // folding stands.
        if (openSelection) {
            ImGui::SetNextItemOpen(pairSelected);
        }
        const bool pairOpen = ImGui::CollapsingHeader(framebufferPairName(workload, i).c_str());
        if (ImGui::IsItemHovered()) {
            highlightPair(pair);
        }
        if (pairOpen) {
            ImGui::Text("Display List Address: 0x%08X", pair.displayListAddress);
            // The printf length of a 64-bit integer differs between platforms, so the format comes
            // from the macro.
            ImGui::Text("Display List Counter: %" PRIu64, pair.displayListCounter);
            ImGui::TextUnformatted("Flush Reason:");
            ImGui::SameLine();
            ImGui::TextUnformatted(DebuggerText::flushReason(std::uint32_t(pair.flushReason)));
            ImGui::TextUnformatted("Color:");
            ImGui::Text("Address: %u / 0x%X", pair.colorAddress, pair.colorAddress);
            ImGui::TextUnformatted("Color format:");
            ImGui::SameLine();
            text(DebuggerText::imageFormat(pair.colorFmt));
            ImGui::TextUnformatted("Pixel size:");
            ImGui::SameLine();
            text(DebuggerText::pixelSize(pair.colorSiz));
            ImGui::Text("Width: %u", pair.colorWidth);
            ImGui::TextUnformatted("Depth:");
            ImGui::Text("Address: %u / 0x%X", pair.depthAddress, pair.depthAddress);
            ImGui::Text("Read: %d", int(pair.depthRead));
            ImGui::Text("Write: %d", int(pair.depthWrite));
            const FixedRect& c = pair.drawColorRect;
            const FixedRect& z = pair.drawDepthRect;
            ImGui::Text("Draw Color Area: %d %d %d %d", c.ulx, c.uly, c.lrx, c.lry);
            ImGui::Text("Draw Depth Area: %d %d %d %d", z.ulx, z.uly, z.lrx, z.lry);
            DebuggerWindow::framebufferOperations(pair);
            for (std::uint32_t j = 0; j < pair.projectionCount; j++) {
                Projection& projection = pair.projections[j];
                ImGui::PushID(int(j));
                // The projection index repeats from pair to pair, so it counts as selected only
                // within the selected pair. The call test below builds on this in the same way.
                const bool projectionSelected = pairSelected && j == selectedCall.projectionIndex;
                if (openSelection) {
                    ImGui::SetNextItemOpen(projectionSelected);
                }
                const bool projectionOpen = ImGui::CollapsingHeader(projectionName(workload, i, j).c_str());
                if (ImGui::IsItemHovered()) {
                    highlightCalls(projection, 0, projection.gameCallCount);
                }
                if (projectionOpen) {
                    const FixedRect& s = projection.scissorRect;
                    ImGui::Text("Scissor: %d %d %d %d", s.ulx, s.uly, s.lrx, s.lry);
                    // Projections that use no viewport skip the lookup by transform index
                    // altogether.
                    if (projection.usesViewport()) {
                        viewportLines(workload, projection);
                    }
                    for (std::uint32_t k = 0; k < projection.gameCallCount; k++) {
                        GameCall& game = projection.gameCalls[k];
                        ImGui::PushID(int(k));
                        const bool callSelected = projectionSelected && k == selectedCall.drawCallIndex;
                        if (openSelection) {
                            ImGui::SetNextItemOpen(callSelected);
                        }
                        const bool callOpen = ImGui::CollapsingHeader(("Call #" + std::to_string(k)).c_str());
                        if (ImGui::IsItemHovered()) {
                            storeHighlightColor(game, HoverHighlightColor);
                        }
                        // Scrolls to the header just drawn, before the details add their height.
                        // It is bound to openSelection because scrolling in each frame would keep
                        // the user from moving away from the selected call.
                        if (openSelection && callSelected) {
                            ImGui::SetScrollHereY();
                        }
                        if (callOpen) {
                            DebuggerWindow::callDetails(*this, workload, pair, projection, game, framebufferManager,
                                                        textureCache, drawCallKey, createDrawCallKey);
                        }
                        ImGui::PopID();
                    }
                }
                ImGui::PopID();
            }
        }
        ImGui::PopID();
    }

    // Cleared after the whole tree, since pairs, projections and calls all test it. Clearing it
    // earlier would leave the deeper levels folded; leaving it set would refold the tree in each
    // frame.
    openSelection = false;
    ImGui::EndChild();
}

}  // namespace Prism
