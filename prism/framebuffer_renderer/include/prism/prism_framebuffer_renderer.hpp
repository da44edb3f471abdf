// The framebuffer renderer's placement rules: how the console's native 10.2
// fixed-point screen rectangles become target pixels of a render target of
// any resolution and aspect ratio. Viewports and rectangles are scaled,
// widened towards a wider target, anchored to the screen edges the game asked
// for (a horizontal origin below 0x800 anchors at origin × width ÷ 1024 native
// pixels; 0x800 and above mean no anchor), and snapped to the native pixel
// grid; 2D sprites follow the port's own rule so menus stay pixel-exact.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "prism/hlslpp.hpp"
#include "prism/interop.hpp"
#include "prism/prism_buffer_uploader.hpp"
#include "prism/prism_common.hpp"
#include "prism/prism_draw_call.hpp"
#include "prism/prism_preset_scene.hpp"
#include "prism/prism_user_configuration.hpp"
#include "rhi/rhi_builders.h"
#include "rhi/rhi_types.h"

namespace Prism {

struct DrawBuffers;
struct OutputBuffers;
struct Workload;
struct RenderTarget;
struct RenderFramebufferStorage;
struct ShaderLibrary;
struct Texture;
struct FramebufferRendererDescriptorCommonSet;
class FramebufferManager;
class RasterShaderCache;
class RenderWorker;
class RSPProcessor;
class TextureCache;
class VertexProcessor;

// The horizontal origin meaning "not anchored to a screen edge".
inline constexpr std::uint16_t ORIGIN_NONE = 0x800;

// Scissors and clear rectangles, in whole target pixels. A null rectangle
// gives {0, 0, 0, 0}. Anchored edges are snapped down to the native pixel
// grid and moved left by `misalignment`.
rhi::RenderRect convertFixedRect(FixedRect rect, hlslpp::float2 scale, int fbWidth, float aspect,
                                 float extendedAspectPercentage, int misalignment, std::uint16_t leftOrigin,
                                 std::uint16_t rightOrigin);

// Viewports: the same placement in floats, rounded to whole target pixels,
// without the null check.
rhi::RenderViewport convertViewportRect(FixedRect rect, hlslpp::float2 scale, int fbWidth, float aspect,
                                        float extendedAspectPercentage, float misalignment,
                                        std::uint16_t leftOrigin, std::uint16_t rightOrigin);

// 2D sprites: the one-pixel edge bars and centred pixel-exact sprites are
// placed unsnapped; everything else as a viewport.
rhi::RenderViewport kesvara_sprite_viewport_rect(FixedRect rect, hlslpp::float2 scale, int fbWidth, float aspect,
                                                 float extendedAspectPercentage, float misalignment,
                                                 std::uint16_t leftOrigin, std::uint16_t rightOrigin,
                                                 bool centredPixelSprite, bool edgeBar);

// Row 3 of a view matrix.
hlslpp::float4 viewPositionFrom(const hlslpp::float4x4& m);
// Row 2 of a view matrix, all four components divided by the length of its
// x, y and z.
hlslpp::float4 viewDirectionFrom(const hlslpp::float4x4& m);
rhi::RenderColor toRenderColor(const hlslpp::float4& color);

// The instance indices of one recorded scene, in drawing order.
struct RasterScene {
    std::vector<std::uint32_t> instanceIndices;
    RasterScene();
};

// How much wider the target is than the native picture, for a pair whose
// drawn rectangle has the native aspect (within 10 %); 1.0 for any other pair.
float aspectExtension(const FixedRect& pairRect, float aspectRatioSource, float aspectRatioTarget);

// Whether a call runs the fill cycle (other-mode high bits 20 and 21 set).
bool isFillCall(std::uint32_t otherModeH);

// The clear value of a fill call: its highlight colour when it has one; else
// the depth of its fill colour when the pair has no colour target; else the
// fill colour in the colour image's pixel size (3 = 32-bit, otherwise 16-bit).
hlslpp::float4 fillClearColor(std::uint32_t highlightColor, std::uint32_t fillColor, bool hasColorTarget,
                              std::uint8_t colorPixelSize);

// The ubershader variant a draw uses when no specialised pipeline answers.
struct UberPipelineChoice {
    bool depthTest = false;
    bool depthWrite = false;
    bool bit8 = false;
    friend bool operator==(const UberPipelineChoice&, const UberPipelineChoice&) = default;
};
UberPipelineChoice uberPipelineChoice(std::uint32_t omL, std::uint32_t omH);

// The rectangle a projection's viewport covers, in 10.2 fixed point, from its
// scale, translation and four clip bounds.
FixedRect viewportFixedRect(const hlslpp::float3& scale, const hlslpp::float3& translate, const std::int16_t clip[4]);

// How a 3D projection is fitted: a full-width, unanchored landscape viewport
// is stretched over the whole target; any other keeps the native aspect and,
// when anchored, is moved towards its edge.
struct ProjectionPlacement {
    float screenScaleX = 1.0f;
    float screenOffsetX = 0.0f;
    float aspect = 1.0f;
    std::uint16_t usedOrigin = ORIGIN_NONE;
};
// `clipped` is the viewport's rectangle within the projection's rectangle;
// `pixelOffsetX` is 1 / W and `margin`, `halfW` come from the record viewport
// of width W.
ProjectionPlacement placeProjection(const FixedRect& clipped, const FixedRect& pairRect, std::uint16_t origin,
                                    hlslpp::float2 scale, float invExtension, float extendedAspectPercentage,
                                    float margin, float halfW, float pixelOffsetX);

// The port's rule for a 2D sprite (a rectangle draw call).
struct SpriteRule {
    bool stretched = false;
    float aspect = 1.0f;
    float misalignment = 0.0f;
    bool pixelExact = false;
    bool centredPixelSprite = false;
    bool edgeBar = false;
};
// `descriptionFlags` are the call's shader-description flags; `anyTileCopied`
// whether one of its tiles samples a copied framebuffer tile.
SpriteRule spriteRule(const DrawCall& call, std::uint32_t descriptionFlags, bool anyTileCopied,
                      const FixedRect& pairRect, int fbWidth, float invExtension, float horizontalMisalignment);
// Whether a sprite's texel steps and size draw its texels one to one on the
// native pixel grid.
bool spritePixelExact(const DrawCall& call, int fbWidth);

// A sprite between its previous and its current place: weight 1 keeps the
// current viewport, 0 gives the previous one, anything else blends x, y,
// width and height.
rhi::RenderViewport blendSpriteViewport(const rhi::RenderViewport& current, const rhi::RenderViewport& previous,
                                        float weight);

// The game's textures (set 1) or their texture-memory images (set 2) of the
// raster pipelines: one variable-count texture range of at most `Bound`
// descriptors, indexed by texture-map slot.
struct FramebufferRendererDescriptorTextureSet : rhi::RenderDescriptorSetBase {
    static constexpr std::uint32_t Bound = 8192;
    std::uint32_t gTextures = 0;
    std::uint32_t capacity = 0;
    FramebufferRendererDescriptorTextureSet(rhi::RenderDevice* device, std::uint32_t capacity);
};

// Set 3 of the raster pipelines and set 1 of the vertex-test-Z pass.
struct FramebufferParamsSet : rhi::RenderDescriptorSetBase {
    std::uint32_t FbParams = 0;
    std::uint32_t gBackgroundColor = 0;
    std::uint32_t gBackgroundDepth = 0;
    explicit FramebufferParamsSet(rhi::RenderDevice* device);
};

struct RSPVertexTestZDescriptorSet : rhi::RenderDescriptorSetBase {
    std::uint32_t screenPos = 0;
    std::uint32_t srcFaceIndices = 0;
    std::uint32_t dstFaceIndices = 0;
    explicit RSPVertexTestZDescriptorSet(rhi::RenderDevice* device);
};

struct RSPSmoothNormalDescriptorSet : rhi::RenderDescriptorSetBase {
    std::uint32_t srcWorldPos = 0;
    std::uint32_t srcCol = 0;
    std::uint32_t srcFaceIndices = 0;
    std::uint32_t dstWorldNorm = 0;
    explicit RSPSmoothNormalDescriptorSet(rhi::RenderDevice* device);
};

// Push constants of the vertex-test-Z pass (24 bytes).
struct RSPVertexTestZCB {
    interop::float2 resolutionScale;
    std::uint32_t vertexIndex;
    std::uint32_t srcIndexStart;
    std::uint32_t dstIndexStart;
    std::uint32_t indexCount;
};
static_assert(sizeof(RSPVertexTestZCB) == 24);

struct RSPSmoothNormalCB {
    std::uint32_t indexStart = 0;
    std::uint32_t indexCount = 0;
};

// One draw call of a framebuffer pair, ready to record (88 bytes).
struct RasterInstance {
    enum class Type : std::uint32_t {
        Skip = 0,
        DrawIndexed = 2,
        DrawTriangles = 3,
        DrawRectangles = 4,
        ClearTarget = 5,
        VertexTestZ = 6,
    };
    struct Draw {
        ShaderDescription description;
        const rhi::RenderPipeline* pipeline;
    };
    struct Clear {
        std::int32_t rect[4];
        float color[4];
    };

    Type type = Type::Skip;
    union {
        Draw draw;
        Clear clear;
        RSPVertexTestZCB testZ;
    };
    interop::float2 screenScale = {1.0f, 1.0f};
    interop::float2 screenOffset = {0.0f, 0.0f};
    rhi::RenderRect scissor;
    std::uint32_t start = 0;
    std::uint32_t triangleCount = 0;
    // Bit 0: indices from the vertex-test-Z buffer; bit 1: dither-noise
    // passes; bit 2: negative noise.
    std::uint8_t flags = 0;

    RasterInstance() : draw{} {}
};

// Turns the framebuffer pairs of a workload into GPU work: its own descriptor
// sets, dummies, GPU tile table and texture descriptors mirroring the texture
// cache, then one raster scene per pair.
class FramebufferRenderer {
public:
    // What the caller fills per pair.
    struct DrawParams {
        RenderWorker* worker = nullptr;
        RenderFramebufferStorage* fbStorage = nullptr;
        const Workload* workload = nullptr;
        std::uint32_t fbPairIndex = 0;
        std::uint32_t fbWidth = 0;
        std::uint32_t fbHeight = 0;
        std::uint32_t targetWidth = 0;
        std::uint32_t targetHeight = 0;
        RasterShaderCache* rasterShaderCache = nullptr;
        hlslpp::float2 resolutionScale = {1.0f, 1.0f};
        float aspectRatioSource = 4.0f / 3.0f;
        float aspectRatioTarget = 4.0f / 3.0f;
        float extendedAspectPercentage = 1.0f;
        float horizontalMisalignment = 0.0f;
        // The game frame's scene; drawing carries it and reads none of it.
        PresetScene presetScene;
        std::uint64_t beginCounter = 0;
        float frameDelta = 0.0f;
        bool ubershadersOnly = false;
        bool postBlendNoise = false;
        bool postBlendNoiseNegative = false;
        std::uint32_t maxCallCount = 0xFFFFFFFFu;
    };

    struct SceneEntry {
        std::uint32_t sceneIndex = 0;
        bool flag = false;
    };

    // One added framebuffer, reused from frame to frame.
    struct Framebuffer {
        std::unique_ptr<rhi::RenderBuffer> paramsBuffer;
        std::unique_ptr<FramebufferParamsSet> setWithDepth;
        std::unique_ptr<FramebufferParamsSet> setWithoutDepth;
        std::vector<RenderTarget*> sampledTargets;
        RenderFramebufferStorage* fbStorage = nullptr;
        std::vector<RasterScene> rasterScenes;
        std::uint32_t rasterSceneCount = 0;
        std::vector<SceneEntry> sceneOrder;
        rhi::RenderViewport viewport = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
        // Clip units per native pixel in x and y over the viewport (2 ×
        // resolution scale / viewport size): triangles come in native pixels.
        interop::float2 pixelToClip = {0.0f, 0.0f};
    };

    struct PendingTextureWrite {
        const rhi::RenderTexture* texture = nullptr;
        std::uint32_t index = 0;
        const rhi::RenderTextureView* view = nullptr;
    };

    // Every index at or past this one samples the colour dummy, which the
    // texture set holds there once it has grown to its bound.
    static constexpr std::uint32_t DummyTextureIndex = FramebufferRendererDescriptorTextureSet::Bound - 1;

    std::vector<std::uint32_t> textureVersions;
    std::vector<Texture*> textures;
    std::vector<Texture*> replacementTextures;
    std::vector<std::uint32_t> freeSlots;
    std::uint32_t textureCount = 0;
    std::uint32_t textureMapVersion = 0;
    bool replacementsEnabled = false;
    std::vector<RasterInstance> rasterInstances;
    std::vector<interop::RenderIndices> renderIndices;
    std::vector<PendingTextureWrite> pendingTextureWrites;
    std::vector<rhi::RenderTextureBarrier> tileCopyBarriers;
    std::unique_ptr<BufferUploader> uploader;
    std::vector<RSPSmoothNormalCB> smoothNormalJobs;
    rhi::RenderVertexBufferView indexedVertexViews[3] = {};
    rhi::RenderVertexBufferView rawVertexViews[3] = {};
    rhi::RenderIndexBufferView faceIndexView;
    const rhi::RenderBuffer* testZIndexBuffer = nullptr;
    rhi::RenderIndexBufferView testZIndexView;
    BufferPair renderIndicesBuffer;
    BufferPair frameParamsBuffer;
    const rhi::RenderPipelineLayout* rasterPipelineLayout = nullptr;
    const rhi::RenderPipeline* postBlendAddPipeline = nullptr;
    const rhi::RenderPipeline* postBlendSubPipeline = nullptr;
    const rhi::RenderPipeline* postBlendSubNegativePipeline = nullptr;
    std::unique_ptr<FramebufferRendererDescriptorCommonSet> commonSet;
    std::unique_ptr<FramebufferRendererDescriptorTextureSet> textureSet;
    // The raw texture-memory bytes of each slot's texture (set 2), which
    // draws read for textures that were not decoded or that sample more
    // than texture memory holds; rebuilt with textureSet, at its capacity.
    std::unique_ptr<FramebufferRendererDescriptorTextureSet> tmemSet;
    std::unique_ptr<rhi::RenderTexture> colorDummy;
    std::unique_ptr<rhi::RenderTexture> depthDummy;
    std::unique_ptr<rhi::RenderTextureView> colorDummyView;
    std::unique_ptr<rhi::RenderTextureView> depthDummyView;
    bool colorDummyReady = false;
    bool depthDummyReady = false;
    // The texture-memory image that tiles of slots past the bound read (4 KiB
    // of unsigned bytes), at the dummy's index of tmemSet.
    std::unique_ptr<rhi::RenderTexture> tmemDummy;
    bool tmemDummyReady = false;
    std::vector<std::uint32_t> boundTextureVersions;
    std::uint32_t boundMapVersion = 0;
    bool boundReplacementsEnabled = false;
    std::unique_ptr<RSPSmoothNormalDescriptorSet> smoothNormalSet;
    std::unique_ptr<RSPVertexTestZDescriptorSet> vertexTestZSet;
    interop::FrameParams frameParams = {0, 0, 1.0f};
    const ShaderLibrary* shaderLibrary = nullptr;
    std::vector<std::unique_ptr<Framebuffer>> framebuffers;
    std::vector<BufferUploader*> frameUploaders;
    std::uint32_t framebufferCount = 0;
    // Texture slots past the texture set's bound sampled in this renderer's
    // life, and the one warning about them (never printed here).
    std::uint32_t slotsPastBound = 0;
    std::string warning;

    FramebufferRenderer(RenderWorker* worker, bool, UserConfiguration::GraphicsAPI, const ShaderLibrary* library);
    ~FramebufferRenderer();
    FramebufferRenderer(const FramebufferRenderer&) = delete;
    FramebufferRenderer& operator=(const FramebufferRenderer&) = delete;

    void resetFramebuffers(RenderWorker* worker, bool viewUbershaders, float ditherNoiseStrength,
                           const rhi::RenderMultisampling& multisampling);
    void updateMultisampling();
    void updateTextureCache(TextureCache* cache);
    std::uint32_t getDestinationIndex();
    std::uint32_t getTextureIndex(RenderTarget* target);
    // A descriptor index for a framebuffer tile copy's texture, written and
    // made readable with the frame's setup; one holding the colour dummy when
    // the copy has no texture; the dummy's index when no index is left.
    std::uint32_t getTileCopyTextureIndex(rhi::RenderTexture* texture);
    void createGPUTiles(const DrawCallTile* tiles, std::uint32_t count, interop::GPUTile* out,
                        const FramebufferManager* manager, TextureCache* cache, std::uint64_t frame);
    void updateShaderDescriptorSet(RenderWorker* worker, const DrawBuffers* drawBuffers,
                                   const OutputBuffers* outputBuffers, bool);
    void updateRSPVertexTestZSet(RenderWorker* worker, const DrawBuffers* drawBuffers,
                                 const OutputBuffers* outputBuffers);
    void updateRSPSmoothNormalSet(RenderWorker* worker, const DrawBuffers* drawBuffers,
                                  const OutputBuffers* outputBuffers);
    void updateShaderViews(RenderWorker* worker, const DrawBuffers* drawBuffers, const OutputBuffers* outputBuffers,
                           bool);
    void endFramebuffers(RenderWorker* worker, const DrawBuffers* drawBuffers, const OutputBuffers* outputBuffers,
                         bool);
    void recordSetup(RenderWorker* worker, const std::vector<BufferUploader*>& uploaders, RSPProcessor* rsp,
                     VertexProcessor* vertex, const OutputBuffers* outputBuffers, bool);
    void waitForUploaders();
    void advanceFrame(bool);
    void submitRSPSmoothNormalCompute(RenderWorker* worker, const OutputBuffers* outputBuffers);

    void addFramebuffer(const DrawParams& p);
    void recordFramebuffer(RenderWorker* worker, std::uint32_t index);
    void submitRasterScene(RenderWorker* worker, const Framebuffer& framebuffer, RenderFramebufferStorage* storage,
                           const RasterScene& scene, bool& depthReadMode);
    bool submitDepthAccess(RenderWorker* worker, RenderFramebufferStorage* storage, bool read, bool& depthReadMode);

private:
    // An index the texture set can hold, or the dummy's (with the warning).
    std::uint32_t boundedIndex(std::uint32_t index);
    void bindRasterSets(rhi::RenderCommandList* list, const Framebuffer& framebuffer, bool depthReadMode);
};

}  // namespace Prism
