// The texture controls and dumps of the debugger window over a texture cache
// on lavapipe with a pack loaded from disk, and a file-chooser portal on a
// private bus answering the dialogs. Controls are pressed through Dear
// ImGui's item activation, by the ids their scopes give them.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <variant>
#include <vector>

#include "imgui_test_context.hpp"
#include "prism/prism_debugger.hpp"
#include "prism/prism_file_dialog.hpp"
#include "prism/prism_framebuffer_manager.hpp"
#include "prism/prism_preset_draw_call.hpp"
#include "prism/prism_vi.hpp"
#include "prism/prism_workload.hpp"
#include "prism_raster_shader.hpp"
#include "replacement_pack_fixtures.hpp"
#include "support/fake_portal.hpp"
#include "support/temp_dir.hpp"
#include "texture_cache_fixture.hpp"

namespace {

using namespace Prism;
using test_support::FakePortal;
namespace fs = std::filesystem;

constexpr std::uint64_t PackedHash = 0x1F;    // has a pack entry
constexpr std::uint64_t PlainHash = 0x2F;     // cached, no entry
constexpr std::uint64_t UncachedHash = 0x3F;  // never uploaded

using Scope = std::variant<int, const char*>;

// Reads in binary mode so that dumped bytes compare exactly. A file that cannot be opened gives an
// empty string, so a dump that was never written fails its comparison.
std::string readFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

std::string fileUri(const fs::path& path) { return "file://" + path.string(); }

// A test first calls loadPack, which builds the cache, then frame, which draws the inspector and
// keeps its text in `log`. Controls are pressed through press or choose after at least one frame,
// because their ids are derived from a window that the first frame creates.
class TextureControlsTest : public texture_cache_test::TextureCacheTest {
protected:
    // The session bus address is read once per process: one portal for all.
    static void SetUpTestSuite() { portal = new FakePortal; }
    // This static function hides the base class's one, and GoogleTest calls just the one it finds
    // on the fixture, so the base's suite tear-down has to be called by hand.
    static void TearDownTestSuite() {
        delete portal;
        portal = nullptr;
        TextureCacheTest::TearDownTestSuite();
    }

    void SetUp() override {
        TextureCacheTest::SetUp();
        FileDialog::initialize();
        // One rectangle call with three tiles; bilinear filtering makes
        // "Replace" use the Auto shift.
        workload.fbPairs.resize(1);
        // The counts are stored apart from the vectors, so every resize here is paired with a
        // count of the same value.
        workload.fbPairCount = 1;
        FramebufferPair& pair = workload.fbPairs[0];
        pair.projections.resize(1);
        pair.projectionCount = 1;
        pair.projections[0].type = Projection::Type::Rectangle;
        pair.projections[0].gameCalls.resize(1);
        pair.projections[0].gameCallCount = 1;
        workload.gameCallCount = 1;
        workload.id = 1;
        DrawCall& call = pair.projections[0].gameCalls[0].callDesc;
        // 2 << 12 is 0x2000, the bilinear value of the two-bit texture filter field at bits 12 and
        // 13. Tests that want point sampling clear the whole word.
        call.otherMode.H = 2u << 12;
        call.tileIndex = 0;
        // The call's tiles are the entries tileIndex to tileIndex + tileCount - 1 of
        // drawData.callTiles, here 0 to 2. Tile numbers passed to frame and press pick the hash: 0
        // packed, 1 plain, 2 uncached.
        call.tileCount = 3;
        workload.drawData.callTiles.resize(3);
        workload.drawData.callTiles[0].tmemHashOrID = PackedHash;
        workload.drawData.callTiles[1].tmemHashOrID = PlainHash;
        workload.drawData.callTiles[2].tmemHashOrID = UncachedHash;
        // The same three zeros open the id scopes in press; selecting another call would need both
        // places changed.
        inspector.selectedCall = {0, 0, 0};
    }

    void TearDown() override {
        FileDialog::finish();
        TextureCacheTest::TearDown();
    }

    // A pack with an entry for PackedHash and an image no entry names, its
    // database at the given hash version; loaded, and both cached hashes
    // uploaded.
    TextureCache& loadPack(bool zipped, std::uint32_t hashVersion = 5) {
        using namespace pack_fixtures;
        // 16 * 8 * 4 = 512 bytes of noise make a 16 by 8 image with four channels, the same width
        // and height the uploads below are given.
        const std::vector<std::uint8_t> png =
            replacement_fixtures::pngFromPixels(replacement_fixtures::noise(16 * 8 * 4, 1), 16, 8, 4);
        std::map<std::string, std::vector<std::uint8_t>> files;
        files["explicit/big.png"] = png;
        files["other/new.png"] = png;
        files["prism.json"] = bytesOf(database({textureEntry("explicit/big", PackedHash, "stall")}, hashVersion));
        if (zipped) {
            writeZip(temp / "pack.prz", files);
        } else {
            writeFolder(packDirectory, files);
        }
        // The new cache is built before the assignment destroys the previous one, so a test may
        // call loadPack repeatedly, as the popup test does for its two packs.
        cache = std::make_unique<TextureCache>(directWorker.get(), copyWorker.get(), 0, library.get());
        cache->setReplacementPoolMaxSize(64ull << 20);
        const ReplacementDirectory directory =
            zipped ? ReplacementDirectory{temp / "pack.prz", "textures"} : ReplacementDirectory{packDirectory, ""};
        EXPECT_TRUE(cache->loadReplacementDirectory(directory));
        // UncachedHash is left out on purpose: tile 2 names a hash for which the cache holds no
        // TMEM.
        for (const std::uint64_t hash : {PackedHash, PlainHash}) {
            cache->queueGPUUploadTMEM(hash, 1, tmem.data(), std::int32_t(tmem.size()), 16, 8, 0, LoadTile{}, true);
        }
        // Uploads are queued, so without this wait the first frame could look for a hash that has
        // not arrived yet.
        cache->waitForGPUUploads();
        return *cache;
    }

    // One debugger frame with tile `tile` open.
    void frame(std::uint32_t tile = 0) {
        // The selection is set again for each frame, so the requested tile's controls exist in the
        // frame that has to receive an activation.
        inspector.selectedTile = tile;
        inspector.openSelection = true;
        imgui.beginFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(640, 480));
        ImGui::Begin("host");
        // Depth 0 keeps the log from opening tree nodes by itself, so the text holds just what the
        // inspector's own state has open.
        ImGui::LogToBuffer(0);
        inspector.inspect(nullptr, vi, workload, framebufferManager, cache.get(), key, createKey, nullptr);
        // The buffer has to be copied before LogFinish, which clears it.
        log = GImGui->LogBuffer.c_str();
        ImGui::LogFinish();
        ImGui::End();
        imgui.endFrame();
    }

    // Repeats Dear ImGui's id stack: each scope is hashed with the id so far as its seed, integers
    // by their bytes and strings up to their terminator. Replace on tile 1 is hashed as 0, 0, 0,
    // "tile", 1, "##tile", "Replace". A scope added to or removed from the window code must be
    // followed here, or the activation hits nothing.
    static ImGuiID idIn(ImGuiID seed, const std::vector<Scope>& scopes, const char* label) {
        for (const Scope& scope : scopes) {
            if (const int* index = std::get_if<int>(&scope)) {
                seed = ImHashData(index, sizeof(int), seed);
            } else {
                seed = ImHashStr(std::get<const char*>(scope), 0, seed);
            }
        }
        return ImHashStr(label, 0, seed);
    }

    // A child window's name also holds its parent's name and an id, so the search is for a part of
    // the name. It needs a frame drawn earlier; otherwise it records a failure and returns 0.
    static ImGuiID debuggerSeed() {
        for (ImGuiWindow* w : GImGui->Windows) {
            if (std::string(w->Name).find("##debugger") != std::string::npos) {
                return w->ID;
            }
        }
        ADD_FAILURE() << "no debugger window";
        return 0;
    }

    // Presses a control of tile `tile` (or of the call, with tile -1).
    void press(const char* label, int tile = 0) {
        std::vector<Scope> scopes = {0, 0, 0};
        if (tile >= 0) {
            scopes.insert(scopes.end(), {"tile", tile, "##tile"});
        }
        // The request takes effect in the next frame, so a frame with the same tile open must
        // follow at once. For a control of the call, tile 0 is opened, which does not alter the
        // call's own scopes.
        ImGui::ActivateItem(idIn(debuggerSeed(), scopes, label));
        frame(tile < 0 ? 0 : std::uint32_t(tile));
    }

    // Chooses an item of a combo of tile 0 by its position.
    void choose(const char* combo, int item) {
        // The press opens the combo; the further frame makes sure its popup window has been drawn
        // and is active before the search below.
        press(combo);
        frame();
        ImGuiWindow* popup = nullptr;
        for (ImGuiWindow* w : GImGui->Windows) {
            if (w->Active && std::string(w->Name).rfind("##Combo_", 0) == 0) {
                popup = w;
            }
        }
        ASSERT_NE(popup, nullptr) << combo;
        // An item's id is its position hashed onto the popup's id, followed by its name. Position
        // and name must agree, so the name tables below have to keep the combo's order: item 0 of
        // "Shift" is "None", item 0 of "Operation" is "Preload".
        const ImGuiID seed = ImHashData(&item, sizeof(item), popup->ID);
        const char* name = nullptr;
        static const char* const shiftNames[] = {"None", "Half", "Auto"};
        static const char* const operationNames[] = {"Preload", "Stream", "Stall", "Auto"};
        name = std::string(combo) == "Shift" ? shiftNames[item] : operationNames[item];
        ImGui::ActivateItem(ImHashStr(name, 0, seed));
        // This frame delivers the press to the item; the one after it is drawn with the choice
        // already made.
        frame();
        frame();
    }

    // Looks at the topmost popup alone. A popup that was requested but has no window yet counts as
    // none, the same as an empty stack.
    std::string openPopup() const {
        const ImVector<ImGuiPopupData>& stack = GImGui->OpenPopupStack;
        return stack.empty() || stack.back().Window == nullptr ? "" : stack.back().Window->Name;
    }

    // Returns a copy taken under the cache's lock. A missing map or hash gives a default value,
    // whose empty relativePath the tests read as "no replacement". Callers must not hold
    // textureMapMutex, since a std::mutex cannot be locked twice by one thread.
    ReplacementResolvedPath resolved(std::uint64_t hash) {
        std::lock_guard<std::mutex> lock(cache->textureMapMutex);
        const auto& maps = cache->textureMap.replacementMap.resolvedPathMaps;
        if (maps.empty() || maps[0].count(hash) == 0) {
            return {};
        }
        return maps[0].at(hash);
    }

    std::size_t portalCalls() const { return portal->calls().size(); }

    static inline FakePortal* portal = nullptr;
    ImGuiTestContext imgui;
    test_support::TempDir temp;
    // Initialized from `temp`, so it has to stay declared after it.
    fs::path packDirectory = temp / "pack";
    std::vector<std::uint8_t> tmem = texture_cache_test::randomTmem(7);
    DebuggerInspector inspector;
    Workload workload;
    VI vi;
    FramebufferManager framebufferManager;
    DrawCallKey key;
    bool createKey = false;
    std::string log;
};

TEST_F(TextureControlsTest, AFolderPackShowsAndEditsItsEntry) {
    TextureCache& cache = loadPack(false);
    frame();
    for (const char* line : {"Hash: 0x000000000000001f", "Replace", "Copy hash", "Replacement: explicit/big.png",
                             "Shift", "Operation", "Dump TMEM"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
    EXPECT_EQ(log.find("Properties can only be edited"), std::string::npos);

    // The window shows the hash with a 0x prefix, while the clipboard gets the sixteen digits
    // without it.
    press("Copy hash");
    EXPECT_STREQ(ImGui::GetClipboardText(), "000000000000001f");

    choose("Shift", 0);
    choose("Operation", 0);
    {
        // The block ends the lock before resolved() takes the same mutex; holding it any longer
        // would deadlock.
        std::lock_guard<std::mutex> lock(cache.textureMapMutex);
        const ReplacementTexture entry = cache.textureMap.replacementMap.db.getReplacement(PackedHash);
        EXPECT_EQ(entry.shift, ReplacementShift::None);
        EXPECT_EQ(entry.operation, ReplacementOperation::Preload);
    }
    // An edit has to reach two places: the database entry checked above and the resolved path map,
    // which keeps its own copy of shift and operation.
    EXPECT_EQ(resolved(PackedHash).databaseShift, ReplacementShift::None);
    EXPECT_EQ(resolved(PackedHash).databaseOperation, ReplacementOperation::Preload);
}

TEST_F(TextureControlsTest, ReplaceHandsTheRelativePathToTheCache) {
    loadPack(false);
    // The file really exists, so the refusal below is not caused by a missing file. The temporary
    // stream closes, and so flushes, at the end of the statement.
    std::ofstream(temp / "outside.png") << "not in the pack";
    frame(1);
    EXPECT_EQ(log.find("Replacement:"), std::string::npos);

    // A file beside the pack gives a path through "..", which reaches the
    // texture cache; the pack's file system reads nothing outside its folder.
    portal->queueAnswer({0, {fileUri(temp / "outside.png")}});
    std::size_t calls = portalCalls();
    // The answer was queued beforehand because the dialog is opened and its result applied within
    // the one frame that press draws.
    press("Replace", 1);
    EXPECT_EQ(portalCalls(), calls + 1);
    EXPECT_EQ(portal->calls().back().method, "OpenFile");
    EXPECT_EQ(portal->calls().back().filterNames, std::vector<std::string>{"Image Files"});
    EXPECT_EQ(openPopup(), "");
    EXPECT_TRUE(resolved(PlainHash).relativePath.empty());

    // An image inside the pack becomes the hash's replacement.
    portal->queueAnswer({0, {fileUri(packDirectory / "other" / "new.png")}});
    press("Replace", 1);
    EXPECT_EQ(openPopup(), "");
    EXPECT_EQ(resolved(PlainHash).relativePath, "other/new.png");
    // The text of the pressing frame may predate the change, so another frame is drawn before
    // reading the path from the log.
    frame(1);
    EXPECT_NE(log.find("Replacement: other/new.png"), std::string::npos) << log;

    // The call filters bilinearly: the replacement takes the Auto shift.
    EXPECT_EQ(resolved(PlainHash).databaseShift, ReplacementShift::Auto);

    // Cancelling the dialog does nothing.
    portal->queueAnswer({1, {}});
    press("Replace", 0);
    EXPECT_EQ(openPopup(), "");
    EXPECT_EQ(resolved(PackedHash).relativePath, "explicit/big.png");

    // With point sampling the replacement is not shifted.
    workload.fbPairs[0].projections[0].gameCalls[0].callDesc.otherMode.H = 0;
    portal->queueAnswer({0, {fileUri(packDirectory / "other" / "new.png")}});
    // Tile 0 already has an entry from the pack, so this also covers replacing an existing path
    // and shift instead of adding a new entry.
    press("Replace", 0);
    EXPECT_EQ(resolved(PackedHash).relativePath, "other/new.png");
    EXPECT_EQ(resolved(PackedHash).databaseShift, ReplacementShift::None);
}

TEST_F(TextureControlsTest, AnS2DCommandIsReplacedWithTheAutoShift) {
    loadPack(false);
    // Point sampling would give None to a tile; a sprite command takes Auto.
    workload.fbPairs[0].projections[0].gameCalls[0].callDesc.otherMode.H = 0;
    workload.spriteCommands.push_back({0, 0, 0, 1, PlainHash});
    frame();
    // The header sits directly in the debugger window, hence no scopes. The nodes have to be
    // opened one after another, because the items inside a closed node are not submitted and
    // cannot be activated.
    ImGui::ActivateItem(idIn(debuggerSeed(), {}, "S2D Commands"));
    frame();
    // The scope 0 is the index of the command, and its Replace button below lies in the same
    // scope.
    ImGui::ActivateItem(idIn(debuggerSeed(), {0}, "Command #0"));
    frame();
    frame();
    EXPECT_NE(log.find("Hash: 0x000000000000002f"), std::string::npos) << log;
    portal->queueAnswer({0, {fileUri(packDirectory / "other" / "new.png")}});
    ImGui::ActivateItem(idIn(debuggerSeed(), {0}, "Replace"));
    frame();
    EXPECT_EQ(resolved(PlainHash).relativePath, "other/new.png");
    EXPECT_EQ(resolved(PlainHash).databaseShift, ReplacementShift::Auto);
}

TEST_F(TextureControlsTest, ReplacePreconditionsOpenTheirPopupsWithoutADialog) {
    struct Case {
        bool zipped;
        std::uint32_t hashVersion;
        const char* popup;
        const char* close;
    };
    // Each case breaks one condition and meets the other: a folder with an older hash version,
    // then a zip with the version loadPack uses by default. The popup's name therefore tells which
    // check fired.
    const Case cases[] = {{false, 4, "Replace outdated", "Close##replaceOutdated"},
                          {true, 5, "Replace directory only", "Close##replaceDirectoryOnly"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.popup);
        loadPack(c.zipped, c.hashVersion);
        const std::size_t calls = portalCalls();
        frame();
        press("Replace");
        EXPECT_EQ(openPopup(), c.popup);
        EXPECT_EQ(portalCalls(), calls);
        // One more frame shows that the popup stays open until its button is pressed.
        frame();
        EXPECT_EQ(openPopup(), c.popup);
        ImGuiWindow* popup = ImGui::FindWindowByName(c.popup);
        ASSERT_NE(popup, nullptr);
        // The button's id hashes the full label, including the part after ## that is not
        // displayed.
        ImGui::ActivateItem(ImHashStr(c.close, 0, popup->ID));
        frame();
        frame();
        EXPECT_EQ(openPopup(), "");
    }
    // A zipped pack still shows what its files give, not to be edited.
    EXPECT_NE(log.find("Replacement: explicit/big.png"), std::string::npos) << log;
    EXPECT_NE(log.find("Properties can only be edited when loading a texture pack as a single directory."),
              std::string::npos);
}

TEST_F(TextureControlsTest, DumpsWriteTheTMEMAndTheShaderTexts) {
    loadPack(false);
    frame();
    portal->queueAnswer({0, {fileUri(temp / "tmem.bin")}});
    // The target already holds other bytes, so a dump that appended, or left an old tail behind,
    // would fail the comparison.
    std::ofstream(temp / "tmem.bin") << std::string(8192, 'x');
    press("Dump TMEM");
    EXPECT_EQ(portal->calls().back().method, "SaveFile");
    EXPECT_EQ(portal->calls().back().filterNames, std::vector<std::string>{"BIN File"});
    EXPECT_EQ(readFile(temp / "tmem.bin"), std::string(tmem.begin(), tmem.end()));

    // A hash the cache does not hold has nothing to dump: no dialog.
    const std::size_t calls = portalCalls();
    // Tile 2 must be open before the press; otherwise the missing dialog could simply mean that
    // the button was not there.
    frame(2);
    press("Dump TMEM", 2);
    EXPECT_EQ(portalCalls(), calls);

    // The expected texts are generated from the same shader description the selected call carries,
    // so they follow changes of the generator.
    const RasterShaderText text =
        RasterShader::generateShaderText(workload.fbPairs[0].projections[0].gameCalls[0].shaderDesc, true);
    portal->queueAnswer({0, {fileUri(temp / "pixel.hlsl")}});
    // The shader dumps belong to the call, so their ids end after the three call scopes.
    press("Dump Pixel Shader", -1);
    EXPECT_EQ(portal->calls().back().filterNames, std::vector<std::string>{"HLSL"});
    EXPECT_EQ(readFile(temp / "pixel.hlsl"), text.pixelShader);
    portal->queueAnswer({0, {fileUri(temp / "vertex.hlsl")}});
    press("Dump Vertex Shader", -1);
    EXPECT_EQ(readFile(temp / "vertex.hlsl"), text.vertexShader);
    // Were the two texts equal, the checks above could not notice swapped buttons.
    EXPECT_NE(text.pixelShader, text.vertexShader);
}

}  // namespace
