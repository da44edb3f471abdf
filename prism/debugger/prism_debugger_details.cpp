// What an open draw call shows: its vertices or triangles, texture loads and
// tiles with their texture controls, combiner, other modes with the blender
// analysis, geometry mode and constants, and the dumps of its TMEM and shader
// texts; and the framebuffer operations of a pair.
#include "prism_debugger_details.hpp"

#include <imgui.h>

#include <cinttypes>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "prism/interop.hpp"
#include "prism/prism_debugger.hpp"
#include "prism/prism_debugger_text.hpp"
#include "prism/prism_file_dialog.hpp"
#include "prism/prism_framebuffer_manager.hpp"
#include "prism/prism_preset_draw_call.hpp"
#include "prism/prism_texture_cache.hpp"
#include "prism/prism_workload.hpp"
#include "prism_raster_shader.hpp"

namespace Prism::DebuggerWindow {

namespace {

// The text goes out unformatted, so a percent sign in a line is not taken for a format specifier.
void lines(const std::vector<std::string>& all) {
    for (const std::string& line : all) {
        ImGui::TextUnformatted(line.c_str());
    }
}

// A value of a per-vertex or per-transform list; 0 past its end.
template <typename T>
T at(const std::vector<T>& list, std::size_t index) {
    // The indices come out of recorded data, so a list that is too short prints a default value
    // instead of being read past its end.
    return index < list.size() ? list[index] : T{};
}

// Replaces an existing file. If the file can't be opened, nothing is written and the caller isn't
// told. mode adds std::ios::binary for raw bytes; without it the platform may translate line ends.
void writeFile(const std::filesystem::path& path, const void* bytes, std::size_t size, std::ios::openmode mode) {
    std::ofstream file(path, mode | std::ios::out | std::ios::trunc);
    if (file) {
        file.write(static_cast<const char*>(bytes), std::streamsize(size));
    }
}

// Prints the result of analyzeBlender, which needs both other-mode words. The two cycles are both
// listed, even when fewer are computed.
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
            // With cyclesComputed 1, cycle 0 gets this divided form and cycle 1 the plain one
            // below; with 2, it is the other way round.
            ImGui::Text("Color = (%s * %s + %s * %s) / (%s + %s)", p, a, m, bb, a, bb);
        } else {
            ImGui::Text("Color = (%s * %s + %s * %s)", p, a, m, bb);
        }
        // The three flags appear under the same condition as the approximation line above.
        if (b.approximationShown) {
            ImGui::Text("Passthrough: %d", int(cycle.passthrough));
            ImGui::Text("Numerator can overflow: %d", int(cycle.numeratorCanOverflow));
            ImGui::Text("Uses framebuffer color: %d", int(cycle.usesFramebufferColor));
        }
    }
}

// Walks the call's face indices, three per triangle. A vertex shared by several triangles is
// therefore printed once for each use.
void vertexContents(const Workload& workload, const GameCall& game) {
    const DrawData& d = workload.drawData;
    const std::uint32_t count = 3 * game.callDesc.triangleCount;
    for (std::uint32_t i = 0; i < count; i++) {
        // f is the place in the face index list and v the vertex found there; the per-vertex lists
        // below are all read by v.
        const std::uint32_t f = game.faceIndicesStart + i;
        const std::uint32_t v = at(d.faceIndices, f);
        // The flat lists hold 3, 2 and 4 numbers per vertex. Vertex 5 has its position at 15 to
        // 17, its texture coordinates at 10 and 11, and its colour or normal bytes at 20 to 23.
        const std::size_t p = 3 * std::size_t(v);
        const std::size_t t = 2 * std::size_t(v);
        const std::size_t c = 4 * std::size_t(v);
        const hlslpp::float4 tf = at(d.transformedPositions, v);
        const hlslpp::float4 scr = at(d.screenPositions, v);
        // The hlslpp components are cast to float because they are swizzle objects, which can't go
        // through a variadic call as numbers.
        ImGui::Text("#%u: INDEX %u POS %0.2f %0.2f %0.2f TC %0.2f %0.2f NORM/COL %u %u %u %u VIEWPROJ %u WORLD %u "
                    "FOG %u LIGHT %u/%u LOOKAT %u POS_TF %0.2f %0.2f %0.2f %0.2f POS_SCR %0.2f %0.2f %0.4f",
                    f, v, at(d.positions, p), at(d.positions, p + 1), at(d.positions, p + 2), at(d.texcoords, t),
                    at(d.texcoords, t + 1), unsigned(at(d.colorNormalBytes, c)),
                    unsigned(at(d.colorNormalBytes, c + 1)), unsigned(at(d.colorNormalBytes, c + 2)),
                    unsigned(at(d.colorNormalBytes, c + 3)), unsigned(at(d.viewProjIndices, v)),
                    unsigned(at(d.worldIndices, v)), unsigned(at(d.fogIndices, v)), unsigned(at(d.lightIndices, v)),
                    unsigned(at(d.lightCounts, v)), unsigned(at(d.lookAtIndices, v)), float(tf.x), float(tf.y),
                    float(tf.z), float(tf.w), float(scr.x), float(scr.y), float(scr.z));
    }
}

// An index past the end prints both addresses as 0 and leaves out the group and the matrix.
void modelMatrix(const Workload& workload, const char* name, std::uint32_t index) {
    const DrawData& d = workload.drawData;
    ImGui::Text("%s matrix segmented address: 0x%08X", name, at(d.worldTransformSegmentedAddresses, index));
    ImGui::Text("%s matrix physical address: 0x%08X", name, at(d.worldTransformPhysicalAddresses, index));
    // The group is found in two steps, from the transform to its group index and from there to the
    // group, so each index is checked against its own list.
    if (index < d.worldTransformGroupIndices.size() && d.worldTransformGroupIndices[index] < d.transformGroups.size()) {
        ImGui::Text("%s matrix group:", name);
        transformGroupLine(d.transformGroups[d.worldTransformGroupIndices[index]]);
    }
    if (index < d.worldTransforms.size()) {
        ImGui::Text("%s matrix:", name);
        matrixRows(d.worldTransforms[index]);
    }
}

// These vertices have no index list: each triangle takes the next three entries, counted from
// rdpVertexStart.
void triangleContents(const Workload& workload, const GameCall& game) {
    const DrawData& d = workload.drawData;
    const std::uint32_t count = 3 * game.callDesc.triangleCount;
    for (std::uint32_t i = 0; i < count; i++) {
        // Widened before the multiplications below. With rdpVertexStart 6 and i = 1, v is 7:
        // position at 28 to 31, texture coordinates at 14 and 15, colour at 28 to 31.
        const std::size_t v = std::size_t(game.rdpVertexStart) + i;
        ImGui::Text("#%u: POS %0.3f %0.3f %0.3f %0.3f TC %0.3f %0.3f COL %0.3f %0.3f %0.3f %0.3f", i,
                    at(d.triPositions, 4 * v), at(d.triPositions, 4 * v + 1), at(d.triPositions, 4 * v + 2),
                    at(d.triPositions, 4 * v + 3), at(d.triTexcoords, 2 * v), at(d.triTexcoords, 2 * v + 1),
                    at(d.triColors, 4 * v), at(d.triColors, 4 * v + 1), at(d.triColors, 4 * v + 2),
                    at(d.triColors, 4 * v + 3));
    }
}

// Shows the source image, the tile descriptor and the command in turn. The command's fields are
// read according to the load type.
void loadOperation(const LoadOperation& load) {
    ImGui::TextUnformatted("Texture");
    ImGui::Text("Address: 0x%08X", load.texture.address);
    ImGui::Text("Color format: %s", DebuggerText::imageFormat(load.texture.fmt).c_str());
    ImGui::Text("Pixel size: %s", DebuggerText::pixelSize(load.texture.siz).c_str());
    ImGui::Text("Width: %u", unsigned(load.texture.width));
    ImGui::TextUnformatted("Tile");
    lines(DebuggerText::tileLines(load.tile));
    ImGui::TextUnformatted("Operation");
    const LoadOperation::Command& c = load.command;
    switch (load.type) {
    case LoadOperation::Type::Tile:
    case LoadOperation::Type::TLUT:
        ImGui::Text("Type: %s", load.type == LoadOperation::Type::Tile ? "Tile" : "TLUT");
        ImGui::Text("Tile #%u", unsigned(c.tile));
        // The corners are in quarter texels, so each is shown raw and scaled: 6 prints as "6
        // (1.50)".
        ImGui::Text("Upper left S %u (%0.2f)", unsigned(c.uls), c.uls * 0.25f);
        ImGui::Text("Upper left T %u (%0.2f)", unsigned(c.ult), c.ult * 0.25f);
        ImGui::Text("Lower right S %u (%0.2f)", unsigned(c.lrs), c.lrs * 0.25f);
        ImGui::Text("Lower right T %u (%0.2f)", unsigned(c.lrt), c.lrt * 0.25f);
        break;
    case LoadOperation::Type::Block:
        ImGui::TextUnformatted("Type: Block");
        ImGui::Text("Tile #%u", unsigned(c.tile));
        ImGui::Text("Upper left S %u (%0.2f)", unsigned(c.uls), c.uls * 0.25f);
        ImGui::Text("Upper left T %u (%0.2f)", unsigned(c.ult), c.ult * 0.25f);
        ImGui::Text("Lower right S %u (%0.2f)", unsigned(c.lrs), c.lrs * 0.25f);
        // A block load carries its DXT value in the field that holds the lower right T for the
        // other types, so it is printed raw, without the quarter scale.
        ImGui::Text("DXT %u", unsigned(c.lrt));
        break;
    default:
        ImGui::TextUnformatted("Type:");
        break;
    }
}

// Looks the hash up, locks the cache, fetches the texture and only then asks for a file name, so
// no dialog opens when there is nothing to save.
void dumpTMEM(TextureCache* textureCache, const Workload& workload, std::uint64_t hash) {
    if (textureCache == nullptr) {
        return;
    }
    // Filled in by useTexture, and used only after that call has succeeded.
    std::uint32_t index = 0;
    if (!textureCache->useTexture(hash, workload.id, index)) {
        // Nothing is cached under the hash: no texture to write.
        return;
    }
    // Holding a lock keeps the texture alive should it be evicted meanwhile.
    textureCache->incrementLock();
    const Texture* texture = textureCache->getTexture(index);
    if (texture != nullptr) {
        const std::filesystem::path path = FileDialog::getSaveFilename({{"BIN File", "bin"}});
        // An empty path means that no file was chosen; the lock must still be released below.
        if (!path.empty()) {
            writeFile(path, texture->bytesTMEM.data(), texture->bytesTMEM.size(), std::ios::binary);
        }
    }
    // Reached whether or not a texture or a path was found. A return added between the two lock
    // calls would leave the count raised.
    textureCache->decrementLock();
}

// The meaning of tmemHashOrID depends on tileCopyUsed: it is a key into the manager's tile copies
// when set, and a texture hash otherwise. That is why the replacement controls appear only in the
// second case.
void textureTile(const Workload& workload, const GameCall& game, const DrawCallTile& tile,
                 FramebufferManager& framebufferManager, TextureCache* textureCache) {
    lines(DebuggerText::tileLines(tile.loadTile));
    ImGui::Text("Sample Width %u", unsigned(tile.sampleWidth));
    ImGui::Text("Sample Height %u", unsigned(tile.sampleHeight));
    const FixedRect& b = tile.texcoordBounds;
    // Bounds whose corners are out of order are left out. Equal corners still count, as they
    // describe a single point.
    if (b.ulx <= b.lrx && b.uly <= b.lry) {
        ImGui::Text("Min Texcoord: %d %d", b.ulx, b.uly);
        ImGui::Text("Max Texcoord: %d %d", b.lrx, b.lry);
    }
    if (tile.tileCopyUsed) {
        // The copy is looked up by ID each time, and its node is left out when the manager doesn't
        // hold one under that ID.
        const auto found = framebufferManager.tileCopies.find(tile.tmemHashOrID);
        if (found != framebufferManager.tileCopies.end()) {
            const FramebufferManager::TileCopy& copy = found->second;
            // The first string is the node's identity and the second its label, so the node stays
            // open when the ID in the label changes.
            if (ImGui::TreeNode("Tile Copy", "Tile Copy ID %" PRIu64, tile.tmemHashOrID)) {
                ImGui::Text("Address %u / 0x%X", copy.address, copy.address);
                ImGui::Text("Left %u", copy.left);
                ImGui::Text("Top %u", copy.top);
                ImGui::Text("Width %u", copy.width);
                ImGui::Text("Height %u", copy.height);
                ImGui::TreePop();
            }
        }
    } else {
        // The shift comes from this call's other mode and is used only if "Replace" is pressed; an
        // existing replacement shows its own stored shift.
        textureControls(textureCache, tile.tmemHashOrID, DebuggerText::replaceShift(game.callDesc.otherMode.H));
    }
    if (ImGui::Button("Dump TMEM")) {
        dumpTMEM(textureCache, workload, tile.tmemHashOrID);
    }
}

// The call owns a run of consecutive entries in the workload's list, from loadOperationStart on. A
// node that is opened shows its entry through loadOperation.
void loadOperations(DebuggerInspector& inspector, const Workload& workload, const DrawCall& call) {
    for (std::uint32_t l = 0; l < call.loadOperationCount; l++) {
        const std::uint32_t index = call.loadOperationStart + l;
        // The run is consecutive, so once one index is past the end the rest are too.
        if (index >= workload.drawData.loadOperations.size()) {
            break;
        }
        // Each node uses the same "##load" identity, so the pushed name and number tell them
        // apart. Both pushes need their own pop, whether the node is open or not.
        ImGui::PushID("load");
        ImGui::PushID(int(l));
        const bool selected = index == inspector.selectedLoadOperation;
        // While openSelection is set, the selected node is forced open and the others closed.
        // Otherwise each node keeps the state the user gave it.
        if (inspector.openSelection) {
            ImGui::SetNextItemOpen(selected);
        }
        const bool open = ImGui::TreeNode("##load", "Load operation #%d:", int(l));
        // Scrolls to the current layout position, so this has to follow the node's own line and
        // come before its contents.
        if (inspector.openSelection && selected) {
            ImGui::SetScrollHereY();
        }
        if (open) {
            loadOperation(workload.drawData.loadOperations[index]);
            ImGui::TreePop();
        }
        ImGui::PopID();
        ImGui::PopID();
    }
}

// Works as loadOperations does, over the run of callTiles that starts at tileIndex. The whole game
// call is passed along because textureTile needs its other mode.
void textureTiles(DebuggerInspector& inspector, const Workload& workload, const GameCall& game,
                  FramebufferManager& framebufferManager, TextureCache* textureCache) {
    const DrawCall& call = game.callDesc;
    for (std::uint32_t t = 0; t < call.tileCount; t++) {
        const std::uint32_t index = call.tileIndex + t;
        if (index >= workload.drawData.callTiles.size()) {
            break;
        }
        // Keeps these nodes apart from the load operations, which are numbered from 0 as well.
        ImGui::PushID("tile");
        ImGui::PushID(int(t));
        const bool selected = index == inspector.selectedTile;
        // Same rule as for the loads: the selection decides each node's state only while
        // openSelection is set.
        if (inspector.openSelection) {
            ImGui::SetNextItemOpen(selected);
        }
        const bool open = ImGui::TreeNode("##tile", "Texture tile #%d:", int(t));
        if (inspector.openSelection && selected) {
            ImGui::SetScrollHereY();
        }
        if (open) {
            textureTile(workload, game, workload.drawData.callTiles[index], framebufferManager, textureCache);
            ImGui::TreePop();
        }
        ImGui::PopID();
        ImGui::PopID();
    }
}

// Prints the fields that belong to the operation's type; a type not listed here shows as
// "Unknown".
void operationNode(const FramebufferOperation& op) {
    switch (op.type) {
    case FramebufferOperation::Type::WriteChanges:
        ImGui::TextUnformatted("WriteChanges");
        ImGui::Text("Address: 0x%08X", op.address);
        // The IDs are 64 bits wide, and the macro supplies the right length modifier on each
        // platform.
        ImGui::Text("Tile ID: %" PRIu64, op.tileCopyId);
        break;
    case FramebufferOperation::Type::CopyTile:
        ImGui::TextUnformatted("CreateTileCopy");
        // The operation and its tile each carry an address, so the labels say which one is meant.
        ImGui::Text("Address (Operation): 0x%08X", op.address);
        ImGui::Text("Tile ID: %" PRIu64, op.tileCopyId);
        ImGui::Text("Address (Tile): 0x%08X", op.tile.address);
        ImGui::Text("Left: %u", op.tile.left);
        ImGui::Text("Top: %u", op.tile.top);
        ImGui::Text("Right: %u", op.tile.right);
        ImGui::Text("Bottom: %u", op.tile.bottom);
        ImGui::Text("Pixel Size: %s", DebuggerText::pixelSize(op.tile.siz).c_str());
        ImGui::Text("Pixel Format: %s", DebuggerText::imageFormat(op.tile.fmt).c_str());
        break;
    case FramebufferOperation::Type::ReinterpretTile:
        ImGui::TextUnformatted("ReinterpretTile");
        ImGui::Text("Source Tile ID: %" PRIu64, op.srcTileCopyId);
        ImGui::Text("Source Pixel Size: %s", DebuggerText::pixelSize(op.srcSiz).c_str());
        ImGui::Text("Source Pixel Format: %s", DebuggerText::imageFormat(op.srcFmt).c_str());
        ImGui::Text("Destination Tile ID: %" PRIu64, op.dstTileCopyId);
        ImGui::Text("Destination Pixel Size: %s", DebuggerText::pixelSize(op.dstSiz).c_str());
        ImGui::Text("Destination Pixel Format: %s", DebuggerText::imageFormat(op.dstFmt).c_str());
        ImGui::Text("UL Scale S: %d", int(op.scaleXEnabled));
        ImGui::Text("UL Scale T: %d", int(op.scaleYEnabled));
        ImGui::Text("Texel Shift: %u %u", op.texelShift[0], op.texelShift[1]);
        ImGui::Text("Texel Mask: 0x%X 0x%X", op.texelMask[0], op.texelMask[1]);
        ImGui::Text("TLUT Hash: 0x%016" PRIx64, op.tlutHash);
        break;
    default:
        ImGui::TextUnformatted("Unknown");
        break;
    }
}

// An empty list draws nothing at all. The test comes first, so TreeNode isn't called for it, and
// TreePop below runs only after a node that opened.
void operationList(const char* label, const std::vector<FramebufferOperation>& operations) {
    if (operations.empty() || !ImGui::TreeNode(label)) {
        return;
    }
    for (std::size_t o = 0; o < operations.size(); o++) {
        // All the nodes share the "##operation" identity, so the index has to be on the ID stack
        // for them to open separately.
        ImGui::PushID(int(o));
        if (ImGui::TreeNode("##operation", "Operation #%zu", o)) {
            operationNode(operations[o]);
            ImGui::TreePop();
        }
        ImGui::PopID();
    }
    ImGui::TreePop();
}

// Generates the HLSL from the call's shader description when asked, both stages together, and
// saves the one chosen by pixel.
void dumpShader(const GameCall& game, bool pixel) {
    const RasterShaderText text = RasterShader::generateShaderText(game.shaderDesc, true);
    const std::filesystem::path path = FileDialog::getSaveFilename({{"HLSL", "hlsl"}});
    if (!path.empty()) {
        const std::string& shader = pixel ? text.pixelShader : text.vertexShader;
        // Written in text mode, unlike the TMEM dump, since the shader is source text.
        writeFile(path, shader.data(), shader.size(), std::ios::openmode{});
    }
}

// These titles are also the popups' identities. OpenPopup in replace and BeginPopupModal in
// messagePopup must be given the same string, or the popup never appears.
constexpr const char* ReplaceErrorPopup = "Replace error";
constexpr const char* ReplaceOutdatedPopup = "Replace outdated";
constexpr const char* ReplaceDirectoryOnlyPopup = "Replace directory only";

// Has to be called every frame, as it draws only while its popup is open. The null pointer leaves
// the title bar without a close button, and EndPopup may be called only when the begin call
// returned true.
void messagePopup(const char* title, const char* message, const char* button) {
    if (ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::TextUnformatted(message);
        if (ImGui::Button(button)) {
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }
}

// What "Replace" does for a hash.
void replace(TextureCache& textureCache, std::uint64_t hash, std::uint32_t shift) {
    // What the checks need is copied into these locals under the lock, so the mutex is free again
    // before any popup or file dialog opens. The dialog waits for the user, and holding the lock
    // that long would stall other threads that need the texture map.
    bool singleDirectory = false;
    std::uint32_t hashVersion = 0;
    std::filesystem::path packDirectory;
    {
        std::lock_guard<std::mutex> lock(textureCache.textureMapMutex);
        const ReplacementMap& map = textureCache.textureMap.replacementMap;
        // The test for an empty list protects the access to entry 0 below.
        singleDirectory = map.singleDirectoryLoaded && !map.replacementDirectories.empty();
        hashVersion = map.db.configuration.hashVersion;
        if (singleDirectory) {
            packDirectory = map.replacementDirectories[0].sourcePath;
        }
    }
    // The checks run from the general to the particular, and each failure opens its own popup and
    // ends here. The user is asked for a file only when the pack can take a replacement.
    if (!singleDirectory) {
        ImGui::OpenPopup(ReplaceDirectoryOnlyPopup);
        return;
    }
    // Version 5 is the first one accepted.
    if (hashVersion <= 4) {
        ImGui::OpenPopup(ReplaceOutdatedPopup);
        return;
    }
    const std::filesystem::path chosen = FileDialog::getOpenFilename({{"Image Files", "dds,png"}});
    // No file was chosen, so nothing changes and no message is shown.
    if (chosen.empty()) {
        return;
    }
    const std::string relativePath = DebuggerText::replacementRelativePath(packDirectory, chosen);
    // Empty only when the two paths share no root. A file beside the pack is accepted: for the
    // pack /packs/a, /packs/b/x.png becomes ../b/x.png.
    if (relativePath.empty()) {
        ImGui::OpenPopup(ReplaceErrorPopup);
        return;
    }
    // shift is the plain number from replaceShift, 0 for None or 2 for Auto, and becomes the enum
    // only here.
    textureCache.addReplacement(hash, relativePath, ReplacementShift(shift));
}

}  // namespace

void matrixRows(const hlslpp::float4x4& m) {
    for (int r = 0; r < 4; r++) {
        ImGui::Text("%f %f %f %f", float(m[r].x), float(m[r].y), float(m[r].z), float(m[r].w));
    }
}

// The format matches its values by position, so the arguments must stay in the order of the
// labels. The settings are printed as their raw numbers.
void transformGroupLine(const TransformGroup& g) {
    ImGui::Text("0x%08X (POS %u ROT %u SCA %u SKEW %u PERSP %u VERT %u TC %u TILE %u LOOKAT %u ORDER %u ASPECT %u "
                "EDIT %u)",
                g.groupId, g.positionInterpolation, g.rotationInterpolation, g.scaleInterpolation,
                g.skewInterpolation, g.perspectiveInterpolation, g.vertexInterpolation, g.texcoordInterpolation,
                g.tileInterpolation, g.lookAtInterpolation, g.ordering, g.aspectRatio, g.editable);
}

// Draws the hash with its buttons, then the popups the buttons may open, then the settings of a
// replacement if one is resolved. Without a cache the hash and the buttons still show, but
// "Replace" does nothing.
void textureControls(TextureCache* textureCache, std::uint64_t hash, std::uint32_t shift) {
    const std::string hashText = DebuggerText::textureHashText(hash);
    ImGui::Text("Hash: 0x%s", hashText.c_str());
    ImGui::SameLine();
    // The button comes first in the condition so that it is drawn even when there is no cache.
    if (ImGui::Button("Replace") && textureCache != nullptr) {
        replace(*textureCache, hash, shift);
    }
    ImGui::SameLine();
    if (ImGui::Button("Copy hash")) {
        // Copies the 16 digits alone, without the 0x shown on screen.
        ImGui::SetClipboardText(hashText.c_str());
    }
    // The popups are submitted on every call, at the same ID stack level as the OpenPopup calls in
    // replace; inside another node or ID scope they wouldn't be found. The part of a button's
    // label after ## is identity only and isn't shown.
    messagePopup(ReplaceErrorPopup, "The texture must be relative to the current texture pack's directory.",
                 "Close##replaceError");
    messagePopup(ReplaceOutdatedPopup,
                 "The texture database must be upgraded before being able to do manual replacements (use the "
                 "texture hasher tool).",
                 "Close##replaceOutdated");
    messagePopup(ReplaceDirectoryOnlyPopup,
                 "Textures can only be replaced when loading a texture pack as a single directory.",
                 "Close##replaceDirectoryOnly");
    if (textureCache == nullptr) {
        return;
    }

    // The directory loaded last that resolves the hash decides.
    ReplacementResolvedPath resolved;
    bool singleDirectory = false;
    {
        // The entry is copied out under the lock, so nothing below refers into the map, and the
        // setters are called after the mutex is released.
        std::lock_guard<std::mutex> lock(textureCache->textureMapMutex);
        const ReplacementMap& map = textureCache->textureMap.replacementMap;
        singleDirectory = map.singleDirectoryLoaded;
        // Counts down without wrapping, because the test comes before the decrement: three
        // directories are visited as 2, 1, 0, and none leaves the loop at once.
        for (std::size_t d = map.resolvedPathMaps.size(); d-- > 0;) {
            const auto found = map.resolvedPathMaps[d].find(hash);
            if (found != map.resolvedPathMaps[d].end()) {
                resolved = found->second;
                break;
            }
        }
    }
    // The path is still empty when no directory resolved the hash, and then there are no settings
    // to show.
    if (resolved.relativePath.empty()) {
        return;
    }
    // Needs its EndDisabled whatever the condition is. The values stay visible but can't be
    // changed unless the pack was loaded as a single directory.
    ImGui::BeginDisabled(!singleDirectory);
    ImGui::Text("Replacement: %s", resolved.relativePath.c_str());
    // The position in each list is the enum's numeric value, as the combos cast between the two.
    // Reordering the names would store the wrong setting.
    static const char* const shiftNames[] = {"None", "Half", "Auto"};
    static const char* const operationNames[] = {"Preload", "Stream", "Stall", "Auto"};
    int shiftValue = int(resolved.databaseShift);
    // True only in the frame in which the user picks an entry, so the setter isn't called on every
    // redraw. The combo edits a local copy, which is read afresh from the map on the next call.
    if (ImGui::Combo("Shift", &shiftValue, shiftNames, IM_ARRAYSIZE(shiftNames))) {
        textureCache->setReplacementShift(hash, ReplacementShift(shiftValue));
    }
    int operationValue = int(resolved.databaseOperation);
    if (ImGui::Combo("Operation", &operationValue, operationNames, IM_ARRAYSIZE(operationNames))) {
        textureCache->setReplacementOperation(hash, ReplacementOperation(operationValue));
    }
    ImGui::EndDisabled();
    if (!singleDirectory) {
        ImGui::TextUnformatted("Properties can only be edited when loading a texture pack as a single directory.");
    }
}

// Either list disappears when it is empty, so a pair without operations adds no lines here.
void framebufferOperations(const FramebufferPair& pair) {
    operationList("Framebuffer Operations(Start)", pair.startOperations);
    operationList("Framebuffer Operations(End)", pair.endOperations);
}

// Redraws the whole call each frame. Node states and selections come from ImGui and the inspector,
// and the two reference parameters at the end carry a request for a new preset back to the caller.
void callDetails(DebuggerInspector& inspector, Workload& workload, const FramebufferPair& pair,
                 const Projection& projection, const GameCall& game, FramebufferManager& framebufferManager,
                 TextureCache* textureCache, DrawCallKey& drawCallKey, bool& createDrawCallKey) {
    const DrawCall& call = game.callDesc;
    if (ImGui::Button("Create draw call mod")) {
        // The key the per-frame lookup builds, so that the preset made from
        // it matches this call.
        drawCallKey = DrawCallKey::fromDrawCall(call, workload.drawData);
        // Only raised here and never cleared, so the caller's value stands while the button isn't
        // pressed.
        createDrawCallKey = true;
    }
    // Bit a of status stands for attribute a: a status of 0x5 lists attributes 0 and 2. Bits from
    // 28 up are ignored.
    if (call.status != 0) {
        ImGui::TextUnformatted("Draw Attributes Changed");
        for (std::uint32_t a = 0; a < 28; a++) {
            if ((call.status & (1u << a)) != 0) {
                ImGui::TextUnformatted(DrawCall::attributeName(DrawAttribute(a)));
            }
        }
    }
    // The rectangle is in quarter pixels, so 40 is shown as 10.00 in the second group. The steps
    // have ten fraction bits, so 1024 is 1.0 per pixel.
    if (projection.type == Projection::Type::Rectangle) {
        const FixedRect& r = call.rect;
        ImGui::Text("Rect: %d %d %d %d (%0.2f %0.2f %0.2f %0.2f)", r.ulx, r.uly, r.lrx, r.lry, r.ulx * 0.25f,
                    r.uly * 0.25f, r.lrx * 0.25f, r.lry * 0.25f);
        // The cast by way of a signed 32-bit value extends the sign before printing: -1024 shows
        // as 4294966272, with -1.000000 beside it.
        ImGui::Text("Dsdx: %u (%0.6f)", std::uint32_t(std::int32_t(call.rectDsdx)), call.rectDsdx / 1024.0f);
        ImGui::Text("Dtdy: %u (%0.6f)", std::uint32_t(std::int32_t(call.rectDtdy)), call.rectDtdy / 1024.0f);
    }
    ImGui::Text("Triangle count: %u", call.triangleCount);
    // Projections with a viewport draw indexed vertices with model matrices. The others have
    // neither, so only their plain triangle vertices are listed.
    if (projection.usesViewport()) {
        ImGui::Text("Face Indices Start: %u", game.faceIndicesStart);
        if (ImGui::TreeNode("Vertex contents")) {
            vertexContents(workload, game);
            ImGui::TreePop();
        }
        // The indices appear in the label only; the fixed first string keeps the node open while
        // they change from frame to frame.
        if (ImGui::TreeNode("Min/Max model matrix", "Min/Max model matrix: %u/%u", unsigned(call.minTransformIndex),
                            unsigned(call.maxTransformIndex))) {
            modelMatrix(workload, "Min", call.minTransformIndex);
            modelMatrix(workload, "Max", call.maxTransformIndex);
            ImGui::TreePop();
        }
    } else if (ImGui::TreeNode("Triangle contents")) {
        triangleContents(workload, game);
        ImGui::TreePop();
    }
    loadOperations(inspector, workload, call);
    textureTiles(inspector, workload, game, framebufferManager, textureCache);
    if (ImGui::TreeNode("Combine", "Combine: %u %u", call.combine.L, call.combine.H)) {
        // The high word goes first here, although the label above prints the low one first.
        // Swapped, the selectors would be read from the wrong word.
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
        // The blender analysis is listed under the low word but reads the high word as well.
        blenderLines(call.otherMode.L, call.otherMode.H);
        ImGui::TreePop();
    }
    if (ImGui::TreeNode("Other mode high", "Other mode high: %u", call.otherMode.H)) {
        lines(DebuggerText::otherModeHighLines(call.otherMode.H));
        ImGui::TreePop();
    }
    if (ImGui::TreeNode("Geometry mode", "Geometry mode: %u", call.geometryMode)) {
        // The cull and smooth masks come with the call, so the decode doesn't rely on one fixed
        // bit layout for them.
        lines(DebuggerText::geometryModeLines(call.geometryMode, call.cullBothMask, call.shadingSmoothMask));
        ImGui::TreePop();
    }
    // The fill word is read by the pair's colour size: 3 means a 32-bit image and RGBA8. For other
    // sizes only the low half counts, so 0xF801F801 is full red with alpha 1.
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
    // Printed as stored, in quarter pixels, without the scaled copy that the rectangle gets: 1280
    // stands for 320 pixels.
    ImGui::Text("Scissor: %d %d %d %d", call.scissorRect.ulx, call.scissorRect.uly, call.scissorRect.lrx,
                call.scissorRect.lry);
    ImGui::Text("Scissor Mode: %u", call.scissorMode);
    // Both buttons are drawn before either result is tested. Placed directly in the condition, the
    // second would vanish in the frame the first is pressed.
    const bool dumpPixel = ImGui::Button("Dump Pixel Shader");
    const bool dumpVertex = ImGui::Button("Dump Vertex Shader");
    if (dumpPixel || dumpVertex) {
        dumpShader(game, dumpPixel);
    }
}

}  // namespace Prism::DebuggerWindow
