// The State's GPU side over the frame libraries: the "Framebuffer Graphics"
// worker renders framebuffer pairs at once when the frame is rendered to RAM,
// uploads the workload's draw data, hands texture uploads and shader
// descriptions on, and performs the screen update's framebuffer operations.
//
// The host creates it right after `State::setup`, from the bundle the State
// was set up with; it installs itself as the State's GPU side and makes the
// State's render-target objects (the multisampling pattern, the vertex
// processor, the State's own non-interpolating framebuffer renderer, the GPU
// framebuffers over render targets). Destroying it returns the State to
// headless. Everything runs on the thread that owns the State.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "prism/prism_buffer_uploader.hpp"
#include "prism/prism_framebuffer_gpu.hpp"
#include "prism/prism_render_target_manager.hpp"
#include "prism/prism_state.hpp"
#include "prism/prism_state_gpu.hpp"
#include "prism/prism_texture_cache_interface.hpp"

namespace Prism {

class FramebufferRenderer;
class RSPProcessor;

class StateGraphics : public StateGPU {
public:
    // `external` is the bundle the State was set up with.
    StateGraphics(State& state, const State::External& external);
    ~StateGraphics() override;
    StateGraphics(const StateGraphics&) = delete;
    StateGraphics& operator=(const StateGraphics&) = delete;

    TextureCacheInterface* textureCache() override;
    void submitShader(const ShaderDescription& description) override;
    void uploadDrawData(Workload& workload) override;
    void waitForUbershaders() override;
    void finishUploads(Workload& workload) override;
    void evictTextures(std::uint64_t frame, std::vector<std::uint64_t>& evicted) override;
    void beginImmediate(Workload& workload, const std::vector<PairRender>& pairs) override;
    void renderPairs(Workload& workload, FramebufferManager& manager, std::vector<PairRender>& pairs,
                     PairLoads& loads) override;
    void endImmediate(Workload& workload) override;
    void attachNativeTargets(FramebufferManager& manager) override { framebuffers.attachNativeTargets(manager); }
    void performPresentOperations(FramebufferManager& manager, Present& present) override;
    std::uint32_t updateMultisampling() override;

    State& state;
    State::External ext;
    RenderTargetManager renderTargetManager;
    std::unique_ptr<RenderFramebufferManager> renderFramebufferManager;
    std::unique_ptr<RSPProcessor> rspProcessor;
    std::unique_ptr<FramebufferRenderer> framebufferRenderer;
    // The depth target of pairs without depth; made on first need.
    std::unique_ptr<RenderTarget> dummyDepthTarget;
    FramebufferGPU framebuffers;
    // Batches the immediate road has executed in this run.
    std::uint64_t executedBatches = 0;

private:
    // The texture cache behind the State's texture manager.
    class TextureCacheLink : public TextureCacheInterface {
    public:
        void queueGPUUploadTMEM(std::uint64_t hash, std::uint64_t creationFrame, const std::uint8_t* bytes,
                                int byteCount, int width, int height, std::uint32_t tlut, const LoadTile& loadTile,
                                bool decodeTMEM) override;
        bool hasReplacement(std::uint64_t hash) const override;
        TextureCache* cache = nullptr;
    };

    rhi::RenderMultisampling multisamplingPattern() const;
    RenderTarget* depthTargetOf(const PairRender& render);
    void beginBatch(Workload& workload);

    TextureCacheLink textureCacheLink;
    std::vector<BufferUploader::Upload> transformUploads;
    std::vector<BufferUploader::Upload> tileUploads;
    std::vector<BufferUploader*> batchUploaders;
    std::vector<RenderTarget*> resizedTargets;
    // A pair's colour target, its depth target (or the dummy) and the depth
    // framebuffer behind it (null for the dummy).
    struct ColorDepthTargets {
        RenderTarget* color = nullptr;
        RenderTarget* depth = nullptr;
        Framebuffer* depthFramebuffer = nullptr;
    };
    std::vector<ColorDepthTargets> colorDepthTargets;
    bool firstBatch = true;
    std::uint64_t tilesUploaded = 0;
    std::uint32_t framebufferIndex = 0;
};

}  // namespace Prism
