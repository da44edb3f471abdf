// The renderer's central object for one emulated RDRAM image: it owns the
// emulated RSP and RDP and the pending draw call, fills the workload at the
// ring's write cursor in place, and numbers the workloads and presents it
// hands on. Everything here runs on the renderer host's thread.
//
// A State that was never set up answers the RDRAM view, the interrupts, the
// return stack and the extended setters; draws need the workload ring of the
// bundle (`ext.workloadQueue`).
//
// The State owns the framebuffer manager that tracks the game's framebuffers
// in guest memory. Its GPU work goes through `framebufferChangeFactory`, which
// starts as a factory of change images without GPU images; the frame's GPU
// side installs its own, and tests install recorders.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "prism/hlslpp.hpp"
#include "prism/prism_common.hpp"
#include "prism/prism_debugger.hpp"
#include "prism/prism_draw_call.hpp"
#include "prism/prism_emulator_configuration.hpp"
#include "prism/prism_enhancement_configuration.hpp"
#include "prism/prism_framebuffer_changes.hpp"
#include "prism/prism_framebuffer_manager.hpp"
#include "prism/prism_framebuffer_operation.hpp"
#include "prism/prism_framebuffer_pair.hpp"
#include "prism/prism_present.hpp"
#include "prism/prism_preset_draw_call_inspector.hpp"
#include "prism/prism_preset_lights_inspector.hpp"
#include "prism/prism_preset_material_inspector.hpp"
#include "prism/prism_presets.hpp"
#include "prism/prism_rdp.hpp"
#include "prism/prism_rsp.hpp"
#include "prism/prism_state_gpu.hpp"
#include "prism/prism_tmem_hasher.hpp"
#include "prism/prism_user_configuration.hpp"
#include "prism/prism_vi.hpp"
#include "prism/prism_workload.hpp"
#include "prism/prism_workload_queue.hpp"

namespace rhi {
class RenderDevice;
class RenderSwapChain;
}  // namespace rhi

namespace Prism {

class Application;
class ApplicationWindow;
class Interpreter;
class RenderWorker;
class ShaderLibrary;
class BufferUploader;
class PresentQueue;
class SharedQueueResources;
class RasterShaderCache;
class TextureCache;
struct EmulatorConfiguration;
struct EnhancementConfiguration;
struct DisplayList;

// Which texels the combiner inputs of each cycle read.
struct CombinerTexels {
    bool cycle1Texel0 = false;
    bool cycle1Texel1 = false;
    bool cycle2Texel0 = false;
    bool cycle2Texel1 = false;
};

CombinerTexels combinerTexels(std::uint32_t combineL, std::uint32_t combineH);

// Tiles a call samples for its combiner, other mode and texture level count.
std::uint32_t drawCallTileCount(std::uint32_t combineL, std::uint32_t combineH, std::uint32_t otherModeH,
                                std::uint8_t textureLevels);
// The same for the texels its combiner reads.
std::uint32_t drawCallTileCount(const CombinerTexels& texels, std::uint32_t otherModeH, std::uint8_t textureLevels);

class State {
public:
    // Borrowed pointers the host fills once; `setup` copies them.
    struct External {
        Application* app = nullptr;
        ApplicationWindow* appWindow = nullptr;
        Interpreter* interpreter = nullptr;
        rhi::RenderDevice* device = nullptr;
        rhi::RenderSwapChain* swapChain = nullptr;
        RenderWorker* framebufferGraphicsWorker = nullptr;
        ShaderLibrary* shaderLibrary = nullptr;
        BufferUploader* drawDataUploader = nullptr;
        BufferUploader* workloadUploader = nullptr;
        BufferUploader* tilesUploader = nullptr;
        WorkloadQueue* workloadQueue = nullptr;
        PresentQueue* presentQueue = nullptr;
        SharedQueueResources* sharedResources = nullptr;
        RasterShaderCache* rasterShaderCache = nullptr;
        TextureCache* textureCache = nullptr;
        EmulatorConfiguration* emulatorConfig = nullptr;
        EnhancementConfiguration* enhancementConfig = nullptr;
        UserConfiguration* userConfig = nullptr;
        ProfilingTimer* displayListTimer = nullptr;
        ProfilingTimer* screenUpdateTimer = nullptr;
        UserConfiguration::GraphicsAPI graphicsAPI{};
    };

    // Values the extended display-list commands set for the current frame.
    struct ExtendedState {
        hlslpp::float2 texcoordWrapPoint{8092.0f, 8092.0f};
        std::uint16_t refreshRate = 0xFFFF;
        std::uint8_t renderToRAM = 0xFF;
        std::uint8_t vertexTestZActive = 0;
        float ditherNoiseStrength = 1.0f;
        bool extendedRDRAM = false;
    };

    // Where the open sprite command group started and how many calls it holds.
    struct SpriteCommandRange {
        std::uint32_t fbPairIndex = 0;
        std::uint32_t projectionIndex = 0;
        std::uint32_t callIndex = 0;
        std::uint32_t callCount = 0;
    };

    struct SunEstimation {
        float intensity = 1.5f;
        float distance = 25000.0f;
        bool enabled = false;
    };

    struct ShadingOverride {
        bool enabled = false;
        float value = 1.0f;
    };

    // The runtime's readable guest window: guest memory from physical address
    // 0 that framebuffer tracking may read and write.
    static constexpr std::uint32_t defaultRDRAMSize = 0x20000000u;

    std::uint8_t* rdram = nullptr;
    // Bytes of guest memory at `rdram`; every framebuffer read and write
    // stops at its end.
    std::uint32_t rdramSize = defaultRDRAMSize;
    std::uint32_t* miInterruptRegister = nullptr;
    std::function<void()> checkInterrupts;
    std::uint32_t rdpHalf1 = 0;
    std::uint32_t rdpHalf2 = 0;
    std::unique_ptr<RSP> rsp;
    std::unique_ptr<RDP> rdp;
    // Texture hashes kept for the texture manager.
    std::set<std::uint64_t> textureHashes;
    std::set<std::uint64_t> pendingTextureHashes;
    FramebufferManager framebufferManager;
    FramebufferChangePool framebufferChangePool;
    // Makes the GPU images of change images; never null.
    FramebufferChangeFactory* framebufferChangeFactory = nullptr;
    // The shader library's HDR choice, handed to change images and shader
    // descriptions.
    bool framebufferUsesHDR = false;
    // The GPU work of the frame end and the screen update; never null.
    StateGPU* gpu = nullptr;
    TextureManager textureManager;
    std::uint64_t frameCounter = 0;
    std::vector<std::uint64_t> evictedTextureHashes;
    DrawCall drawCall;
    DrawStatus drawStatus;
    SpriteCommandRange spriteCommandRange;
    std::uint64_t spriteCommandId = 0;
    bool lightsPresent = false;
    // What the pending call's combiner words read, worked out whenever they
    // are loaded.
    CombinerTexels combineTexels;
    std::vector<FramebufferOperation> framebufferOperations;
    std::vector<std::uint32_t> framebufferDiscards;
    std::vector<DisplayList*> returnStack;
    std::vector<Framebuffer*> changedFramebuffers;
    SunEstimation sunEstimation;
    ShadingOverride shadingOverride;
    std::uint32_t displayListAddress = 0;
    std::uint64_t displayListCounter = 0;
    bool rdramCheckPending = true;
    std::uint32_t lastWorkloadCursor = 0;
    VI lastScreenVI;
    std::uint64_t lastScreenHash = 0;
    std::uint32_t viUpdatesSinceChange = 0;
    VIHistory viHistory;
    PresetDrawCallLibrary presetDrawCalls;
    PresetLightsLibrary presetLights;
    PresetMaterialLibrary presetMaterials;
    PresetSceneLibrary presetScenes;
    // The preset editors, idle unless the developer windows show them.
    PresetDrawCallLibraryInspector presetDrawCallInspector;
    PresetLightsLibraryInspector presetLightsInspector;
    PresetMaterialLibraryInspector presetMaterialInspector;
    PresetSceneLibraryInspector presetSceneInspector;
    DebuggerInspector debuggerInspector;
    ProfilingTimer displayListTimer{120};
    ProfilingTimer screenUpdateTimer{120};
    ProfilingTimer viChangeTimer{120};
    std::filesystem::path textureDumpPath;
    bool saveConfigurationRequested = false;
    std::uint64_t workloadCounter = 0;
    std::uint64_t presentCounter = 0;
    std::uint32_t nativeCopyCounter = 0;
    std::uint32_t renderFlagSampleCount = 0;
    External ext;
    ExtendedState extended;

    State(std::uint8_t* rdram, std::uint32_t* miInterruptRegister, std::function<void()> checkInterrupts,
          std::uint32_t rdramSize = defaultRDRAMSize);
    ~State();
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    // Copies the bundle. The GPU objects of the immediate road belong to the
    // GPU side the host makes from the same bundle right after; it installs
    // itself with `useGPU`.
    void setup(const External& external);
    void reset();
    // Rebuilds what depends on the multisampling pattern through the GPU side
    // and takes its sample count.
    void updateMultisampling();
    // Installs a GPU side with its change-image factory and the shader
    // library's HDR choice; null returns the State to headless.
    void useGPU(StateGPU* graphics, FramebufferChangeFactory* changeFactory, bool usesHDR);
    // 1 sample -> 0, 2 -> 1, 4 -> 2, 8 -> 3; any other count keeps the value.
    void updateRenderFlagSampleCount(std::uint32_t sampleCount);

    // RDRAM and interrupts.
    std::uint8_t* fromRDRAM(std::uint32_t address) const { return rdram + address; }
    void checkRDRAM();
    void spInterrupt();
    void dpInterrupt();
    void listProcessBegin();
    void listProcessEnd();

    // The display-list return stack.
    void pushReturnAddress(DisplayList* list);
    DisplayList* popReturnAddress();

    // Extended commands.
    void setRefreshRate(std::uint16_t refreshRate);
    void setRenderToRAM(std::uint8_t renderToRAM);
    void setDitherNoiseStrength(float strength);
    void setExtendedRDRAM(bool enabled);
    void setTexcoordWrapPoint(std::int16_t s, std::int16_t t);
    void enableExtendedGBI(std::uint8_t opcode);
    void disableExtendedGBI();
    void clearExtended();
    // The interpreter hands the State its extended-opcode byte when it is
    // given the State; until then the State keeps the opcode itself.
    void bindExtendedOpcode(std::uint8_t* slot) { extendedOpcodeSlot = slot != nullptr ? slot : &ownExtendedOpcode; }
    std::uint8_t extendedOpcode() const { return *extendedOpcodeSlot; }

    // Framebuffer pairs.
    void submitFramebufferPair(FramebufferPair::FlushReason reason);
    void flushFramebufferOperations(FramebufferPair& pair);

    // The end of an RDP frame.
    void fullSync();
    void fullSyncFramebufferPairTiles(Workload& workload, FramebufferPair& pair, std::uint32_t& loadIndex,
                                      std::uint32_t& tileIndex);

    // The screen update at a video interrupt, or for an early present.
    void updateScreen(const VI& vi, bool fromEarlyPresent);
    // While the developer debugger holds the frame: once both threads have
    // finished the last workload and present, numbers them again as paused
    // repeats (with the debugger's current view and camera) and hands both
    // back to their threads.
    void holdPausedFrame();

    // Handing work on.
    void advanceWorkload(Workload& workload, bool paused);
    void advancePresent(Present& present, bool paused);

    // Draw calls.
    void updateDrawStatusAttribute(DrawAttribute attribute) { drawStatus.setChanged(attribute); }
    bool checkDrawState();
    void loadDrawState();
    void flush();
    void resetDrawCall();
    void startSpriteCommand(std::uint64_t id);
    void endSpriteCommand();

    // The workload at the ring's write cursor.
    Workload& currentWorkload() { return ext.workloadQueue->writeSlot(); }

    // The configurations of the bundle, or their defaults before `setup`.
    const EmulatorConfiguration& emulatorConfiguration() const;
    const EnhancementConfiguration& enhancementConfiguration() const;
    const UserConfiguration& userConfiguration() const;
    bool developerMode() const;

private:
    // The framebuffers a pair with a drawn area renders into.
    struct PairTargets {
        Framebuffer* color = nullptr;
        Framebuffer* depth = nullptr;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        // Pixels per row written back (see `PairRender`).
        std::uint32_t writeWidth = 0;
        std::uint32_t depthWidth = 0;
    };

    void resetEmulation();
    void fullSyncTileExtents(Workload& workload);
    void fullSyncFinaliseCall(Workload& workload, FramebufferPair& pair, const Projection& projection,
                              GameCall& gameCall, std::uint32_t pairIndex, std::uint32_t projectionIndex,
                              std::uint32_t callIndex, std::uint64_t& faceCounter, std::uint64_t& vertexCounter,
                              bool filter2D);
    void fullSyncMaterials(Workload& workload, GameCall& gameCall);
    void resolveTile(Workload& workload, FramebufferPair& pair, const DrawCall& call, DrawCallTile& tile,
                     TextureCacheInterface* cache);
    PairTargets pairTargets(FramebufferPair& pair);
    // The pair's framebuffers and its own target size, as a render entry
    // without loads.
    PairRender pairRender(FramebufferPair& pair, std::uint32_t pairIndex);
    FramebufferChange* loadRowsFromRAM(Workload& workload, Framebuffer& framebuffer, std::uint32_t pairIndex,
                                       FramebufferChange::Type type, std::uint8_t fmt, std::uint32_t& rowStart);
    void renderPairsUpTo(Workload& workload, std::uint32_t end);
    // How one pair of the batch being recorded loads its targets, and the
    // stamps of its framebuffers' last write.
    void decidePairLoads(Workload& workload, PairRender& render);
    void evictTextures();
    void presentEarly(const Workload& workload);
    // A GPU write of `rowWidth` pixels per row over the framebuffer's height.
    void markFramebufferWritten(Framebuffer& framebuffer, std::uint32_t rowWidth, std::uint64_t timestamp,
                                std::uint8_t fmt);
    void loadTiles(Workload& workload);
    void loadOperationRange(Workload& workload);

    // The change-image factory until another is installed: no GPU images.
    struct NoChangeImages : FramebufferChangeFactory {
        std::unique_ptr<FramebufferChangeImages> create(FramebufferChange::Type, std::uint32_t, std::uint32_t,
                                                        bool) override {
            return nullptr;
        }
    };

    NoChangeImages noChangeImages;
    StateGPU noGPU;
    // The immediate road's batch and the first pair it has not rendered.
    std::vector<PairRender> pairRenders;
    std::uint32_t renderedPairs = 0;
    // Texture hashes of tile resolution since TMEM last changed: a later tile
    // reading the same bytes the same way takes its hash from here.
    struct ResolvedTexture {
        LoadTile tile;
        std::uint16_t width = 0;
        std::uint16_t height = 0;
        std::uint32_t tlut = 0;
        std::uint64_t hash = 0;
    };
    static constexpr std::size_t resolvedTextureLimit = 16;
    std::vector<ResolvedTexture> resolvedTextures;
    std::vector<std::uint32_t> screenDiscards;
    std::vector<std::uint32_t> earlyPresentSeen;
    std::uint8_t ownExtendedOpcode = 0;
    std::uint8_t* extendedOpcodeSlot = &ownExtendedOpcode;
};

}  // namespace Prism
