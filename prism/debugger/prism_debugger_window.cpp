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

namespace Prism {

namespace {

void text(const std::string& line) { ImGui::TextUnformatted(line.c_str()); }

void lines(const std::vector<std::string>& all) {
    for (const std::string& line : all) {
        text(line);
    }
}

void highlightCalls(Projection& projection, std::uint32_t first, std::uint32_t count) {
    for (std::uint32_t k = first; k < first + count && k < projection.gameCallCount; k++) {
        storeHighlightColor(projection.gameCalls[k], HoverHighlightColor);
    }
}

void highlightPair(FramebufferPair& pair) {
    for (std::uint32_t j = 0; j < pair.projectionCount; j++) {
        highlightCalls(pair.projections[j], 0, pair.projections[j].gameCallCount);
    }
}

void highlightSprite(Workload& workload, const SpriteCommand& command) {
    if (command.fbPairIndex >= workload.fbPairCount) {
        return;
    }
    FramebufferPair& pair = workload.fbPairs[command.fbPairIndex];
    if (command.projectionIndex < pair.projectionCount) {
        highlightCalls(pair.projections[command.projectionIndex], command.callIndex, command.callCount);
    }
}

void matrixRows(const hlslpp::float4x4& m) {
    for (int r = 0; r < 4; r++) {
        ImGui::Text("%f %f %f %f", m[r].x, m[r].y, m[r].z, m[r].w);
    }
}

void transformGroupLine(const TransformGroup& g) {
    ImGui::Text("0x%08X (POS %u ROT %u SCA %u SKEW %u PERSP %u VERT %u TC %u TILE %u LOOKAT %u ORDER %u ASPECT %u "
                "EDIT %u)",
                g.groupId, g.positionInterpolation, g.rotationInterpolation, g.scaleInterpolation,
                g.skewInterpolation, g.perspectiveInterpolation, g.vertexInterpolation, g.texcoordInterpolation,
                g.tileInterpolation, g.lookAtInterpolation, g.ordering, g.aspectRatio, g.editable);
}

void viewportLines(const Workload& workload, const Projection& projection) {
    const DrawData& d = workload.drawData;
    const std::uint32_t t = projection.transformIndex;
    if (t < d.rspViewports.size() && 4 * std::size_t(t) + 4 <= d.clipRatios.size()) {
        const interop::RSPViewport& vp = d.rspViewports[t];
        const std::array<std::int16_t, 4> clip = {d.clipRatios[4 * t], d.clipRatios[4 * t + 1],
                                                 d.clipRatios[4 * t + 2], d.clipRatios[4 * t + 3]};
        ImGui::Text("Viewport Scale: %f %f %f", vp.scale.x, vp.scale.y, vp.scale.z);
        ImGui::Text("Viewport Translate: %f %f %f", vp.translate.x, vp.translate.y, vp.translate.z);
        ImGui::Text("Viewport Clip Ratios: %d %d %d %d", clip[0], clip[1], clip[2], clip[3]);
        const FixedRect r = DebuggerText::viewportRect({vp.scale.x, vp.scale.y, vp.scale.z},
                                                       {vp.translate.x, vp.translate.y, vp.translate.z}, clip);
        ImGui::Text("Viewport Rect: %d %d %d %d", r.ulx, r.uly, r.lrx, r.lry);
    }
    if (t < d.viewProjTransformGroupIndices.size() && d.viewProjTransformGroupIndices[t] < d.transformGroups.size()) {
        ImGui::TextUnformatted("Matrix group:");
        transformGroupLine(d.transformGroups[d.viewProjTransformGroupIndices[t]]);
    }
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

void blenderLines(std::uint32_t otherModeL, std::uint32_t otherModeH) {
    const DebuggerText::BlenderAnalysis b = DebuggerText::analyzeBlender(otherModeL, otherModeH);
    ImGui::Text("Blender cycles used: %d", b.cyclesUsed);
    ImGui::Text("Blender cycles computed: %d", b.cyclesComputed);
    ImGui::Text("Blender simple emulation: %d", b.simpleEmulation);
    if (b.approximationShown) {
        ImGui::Text("Blender approximation: %d", b.approximation);
    }
    for (int c = 0; c < 2; c++) {
        const DebuggerText::BlenderCycle& cycle = b.cycles[c];
        const char* p = DebuggerText::blenderPMName(cycle.p);
        const char* m = DebuggerText::blenderPMName(cycle.m);
        const char* a = DebuggerText::blenderAName(cycle.a);
        const char* bb = DebuggerText::blenderBName(cycle.b);
        ImGui::Text("Cycle #%d:", c);
        ImGui::Text("P: %s", p);
        ImGui::Text("M: %s", m);
        ImGui::Text("A: %s", a);
        ImGui::Text("B: %s", bb);
        // The last computed cycle is divided by the sum of its weights.
        if (c == b.cyclesComputed - 1) {
            ImGui::Text("Color = (%s * %s + %s * %s) / (%s + %s)", p, a, m, bb, a, bb);
        } else {
            ImGui::Text("Color = (%s * %s + %s * %s)", p, a, m, bb);
        }
        if (b.approximationShown) {
            ImGui::Text("Passthrough: %d", int(cycle.passthrough));
            ImGui::Text("Numerator can overflow: %d", int(cycle.numeratorCanOverflow));
            ImGui::Text("Uses framebuffer color: %d", int(cycle.usesFramebufferColor));
        }
    }
}

void callDetails(Workload& workload, const FramebufferPair& pair, const Projection& projection, const GameCall& game,
                 DrawCallKey& drawCallKey, bool& createDrawCallKey) {
    const DrawCall& call = game.callDesc;
    if (ImGui::Button("Create draw call mod")) {
        // The key the per-frame lookup builds, so that the preset made from
        // it matches this call.
        drawCallKey = DrawCallKey::fromDrawCall(call, workload.drawData);
        createDrawCallKey = true;
    }
    if (call.status != 0) {
        ImGui::TextUnformatted("Draw Attributes Changed");
        for (std::uint32_t a = 0; a < 28; a++) {
            if ((call.status & (1u << a)) != 0) {
                ImGui::TextUnformatted(DrawCall::attributeName(DrawAttribute(a)));
            }
        }
    }
    if (projection.type == Projection::Type::Rectangle) {
        const FixedRect& r = call.rect;
        ImGui::Text("Rect: %d %d %d %d (%0.2f %0.2f %0.2f %0.2f)", r.ulx, r.uly, r.lrx, r.lry, r.ulx * 0.25f,
                    r.uly * 0.25f, r.lrx * 0.25f, r.lry * 0.25f);
        ImGui::Text("Dsdx: %u (%0.6f)", std::uint32_t(std::int32_t(call.rectDsdx)), call.rectDsdx / 1024.0f);
        ImGui::Text("Dtdy: %u (%0.6f)", std::uint32_t(std::int32_t(call.rectDtdy)), call.rectDtdy / 1024.0f);
    }
    ImGui::Text("Triangle count: %u", call.triangleCount);
    if (projection.usesViewport()) {
        ImGui::Text("Face Indices Start: %u", game.faceIndicesStart);
        ImGui::Text("Min/Max model matrix: %u/%u", call.minTransformIndex, call.maxTransformIndex);
    }
    if (ImGui::TreeNode("Combine", "Combine: %u %u", call.combine.L, call.combine.H)) {
        const interop::ColorCombiner combiner{call.combine.H, call.combine.L};
        for (std::uint8_t c = 0; c < 2; c++) {
            ImGui::Text("Cycle #%u:", c);
            ImGui::Text("Color: %s", combiner.cycleColorText(c).c_str());
            ImGui::Text("Alpha: %s", combiner.cycleAlphaText(c).c_str());
        }
        ImGui::TreePop();
    }
    if (ImGui::TreeNode("Other mode low", "Other mode low: %u", call.otherMode.L)) {
        lines(DebuggerText::otherModeLowLines(call.otherMode.L));
        blenderLines(call.otherMode.L, call.otherMode.H);
        ImGui::TreePop();
    }
    if (ImGui::TreeNode("Other mode high", "Other mode high: %u", call.otherMode.H)) {
        lines(DebuggerText::otherModeHighLines(call.otherMode.H));
        ImGui::TreePop();
    }
    if (ImGui::TreeNode("Geometry mode", "Geometry mode: %u", call.geometryMode)) {
        lines(DebuggerText::geometryModeLines(call.geometryMode, call.cullBothMask, call.shadingSmoothMask));
        ImGui::TreePop();
    }
    const hlslpp::float4 fill = DebuggerText::fillColor(call.fillColor, pair.colorSiz == 3);
    ImGui::Text("Prim color: %f %f %f %f", call.primColor.x, call.primColor.y, call.primColor.z, call.primColor.w);
    ImGui::Text("Prim LOD (Frac/Min): %f %f", call.primLOD.x, call.primLOD.y);
    ImGui::Text("Prim depth (Z/DZ): %f %f", call.primDepth.x, call.primDepth.y);
    ImGui::Text("Env color: %f %f %f %f", call.envColor.x, call.envColor.y, call.envColor.z, call.envColor.w);
    ImGui::Text("Fog color: %f %f %f %f", call.fogColor.x, call.fogColor.y, call.fogColor.z, call.fogColor.w);
    ImGui::Text("Fill color: %f %f %f %f", fill.x, fill.y, fill.z, fill.w);
    ImGui::Text("Blend color: %f %f %f %f", call.blendColor.x, call.blendColor.y, call.blendColor.z,
                call.blendColor.w);
    ImGui::Text("Convert K: %d %d %d %d %d %d", call.convertK[0], call.convertK[1], call.convertK[2], call.convertK[3],
                call.convertK[4], call.convertK[5]);
    ImGui::Text("Key center: %f %f %f", call.keyCenter.x, call.keyCenter.y, call.keyCenter.z);
    ImGui::Text("Key scale: %f %f %f", call.keyScale.x, call.keyScale.y, call.keyScale.z);
    ImGui::Text("Scissor: %d %d %d %d", call.scissorRect.ulx, call.scissorRect.uly, call.scissorRect.lrx,
                call.scissorRect.lry);
    ImGui::Text("Scissor Mode: %u", call.scissorMode);
}

}  // namespace

void DebuggerInspector::inspect(RenderWorker*, const VI& vi, Workload& workload, FramebufferManager&, TextureCache*,
                                DrawCallKey& drawCallKey, bool& createDrawCallKey, SDL_Window*) {
    createDrawCallKey = false;
    ImGui::BeginChild("##debugger");

    if (ImGui::Button(paused ? "Resume (F4)" : "Pause (F4)") || ImGui::IsKeyPressed(SDL_SCANCODE_F4, true)) {
        paused = !paused;
    }

    DebuggerRenderer& view = debuggerRenderer;
    const std::int32_t lastPair = std::int32_t(workload.fbPairCount) - 1;
    ImGui::SliderInt("View Framebuffer", &view.framebufferIndex, -1, lastPair, "%d");
    view.framebufferIndex = std::min(view.framebufferIndex, lastPair);
    ImGui::SameLine();
    ImGui::BeginDisabled(view.framebufferIndex < 0);
    ImGui::Checkbox("View Depth Buffer", &view.framebufferDepth);
    ImGui::EndDisabled();
    const std::int32_t callCount = std::int32_t(workload.gameCallCount);
    ImGui::SliderInt("View Draw Call", &view.globalDrawCallIndex, -1, callCount, "%d");
    view.globalDrawCallIndex = std::min(view.globalDrawCallIndex, callCount);
    ImGui::SliderFloat("Interpolation Weight", &view.interpolationWeight, 0.0f, 1.0f, "%.3f");
    ImGui::Checkbox("View Transform Groups", &viewTransformGroups);
    ImGui::Checkbox("View Native Samplers", &viewNativeSamplers);

    const FrameStats stats = highlightPass(workload);
    ImGui::TextUnformatted("Frame stats");
    ImGui::Text("Draw calls: %u", stats.drawCalls);
    ImGui::Text("Triangles: %u", stats.triangles);
    ImGui::Text("Framebuffer Pairs: %u", stats.fbPairs);
    ImGui::Text("RDRAM Synchronizations: %u", stats.synchronizations);

    bool cameraEnabled = camera.enabled != 0;
    if (ImGui::Checkbox("Free Camera Enabled", &cameraEnabled)) {
        camera.enabled = cameraEnabled ? 1 : 0;
        if (cameraEnabled) {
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
            ImGui::PushID(int(w));
            if (ImGui::Selectable(workload.commandWarnings[w].message.c_str())) {
                selectWarning(workload, workload.commandWarnings[w]);
            }
            ImGui::PopID();
        }
    }

    if (!workload.spriteCommands.empty()) {
        const bool open = ImGui::CollapsingHeader("S2D Commands");
        if (ImGui::IsItemHovered()) {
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
                    ImGui::Text("Hash: 0x%016" PRIx64, command.id);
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
        ImGui::PushID(int(i));
        const bool pairSelected = i == selectedCall.fbPairIndex;
        if (openSelection) {
            ImGui::SetNextItemOpen(pairSelected);
        }
        const bool pairOpen = ImGui::CollapsingHeader(framebufferPairName(workload, i).c_str());
        if (ImGui::IsItemHovered()) {
            highlightPair(pair);
        }
        if (pairOpen) {
            ImGui::Text("Display List Address: 0x%08X", pair.displayListAddress);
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
            for (std::uint32_t j = 0; j < pair.projectionCount; j++) {
                Projection& projection = pair.projections[j];
                ImGui::PushID(int(j));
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
                        if (openSelection && callSelected) {
                            ImGui::SetScrollHereY();
                        }
                        if (callOpen) {
                            callDetails(workload, pair, projection, game, drawCallKey, createDrawCallKey);
                        }
                        ImGui::PopID();
                    }
                }
                ImGui::PopID();
            }
        }
        ImGui::PopID();
    }

    openSelection = false;
    ImGui::EndChild();
}

}  // namespace Prism
