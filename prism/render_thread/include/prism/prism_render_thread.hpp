// The workload side of the frame pipeline: the "Prism Workload" render thread
// that takes each finished workload from the workload ring, derives its frame
// configuration, matches its game frame against the previous one, plans the
// display frames the target rate asks for and renders each of them (vertex
// passes, interpolation processors, framebuffer pairs) on the workload
// worker; and the "Prism Idle" thread that keeps that worker busy while the
// render thread does not use it.
//
// The ring itself (slots, cursors, barrier, ids) is the State's
// WorkloadQueue; this side owns everything else the render thread needs.
// Stopping: stopFrameThreads stops this side together with the present side.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "prism/hlslpp.hpp"
#include "prism/prism_common.hpp"
#include "prism/prism_frame_plan.hpp"
#include "prism/prism_framebuffer_changes.hpp"
#include "prism/prism_game_frame.hpp"
#include "prism/prism_look_at_processor.hpp"
#include "prism/prism_present_thread.hpp"
#include "prism/prism_projection_processor.hpp"
#include "prism/prism_render_target_manager.hpp"
#include "prism/prism_tile_processor.hpp"
#include "prism/prism_transform_processor.hpp"
#include "prism/prism_user_configuration.hpp"
#include "rhi/rhi.h"

namespace Prism {

class BufferUploader;
class FramebufferGPU;
class FramebufferRenderer;
class PresentQueue;
class RasterShaderCache;
class RenderWorker;
class RSPProcessor;
class SharedQueueResources;
class TextureCache;
class VertexProcessor;
class WorkloadQueue;
struct DebuggerCamera;
struct ShaderLibrary;

class RenderThread final : public FrameThreadSide {
public:
    // The pointers handed in by the renderer host.
    struct External {
        rhi::RenderDevice* device = nullptr;
        // "Workload Graphics".
        RenderWorker* worker = nullptr;
        // [0] serves no path here, [1] takes the frame matching's uploads,
        // [2] the GPU tile records.
        std::array<BufferUploader*, 3> uploaders = {nullptr, nullptr, nullptr};
        PresentQueue* presentQueue = nullptr;
        SharedQueueResources* sharedResources = nullptr;
        RasterShaderCache* rasterShaderCache = nullptr;
        TextureCache* textureCache = nullptr;
        const ShaderLibrary* shaderLibrary = nullptr;
        // One past the last API until set-up.
        UserConfiguration::GraphicsAPI graphicsAPI = UserConfiguration::GraphicsAPI(4);
    };

    // The render thread of the ring `queue`; no thread yet.
    explicit RenderThread(WorkloadQueue& queue);
    // Stops the threads when stopFrameThreads has not.
    ~RenderThread();
    RenderThread(const RenderThread&) = delete;
    RenderThread& operator=(const RenderThread&) = delete;

    // Copies the pointers, creates the vertex passes, the framebuffer
    // renderer, the framebuffer-object manager and the query pool, sets up
    // the four processors, sets the ring's running flag and starts the render
    // thread, then the idle thread.
    void setup(const External& ext);

    // Clears the ring's running flag and wakes every wait of this side: the
    // cursor, workload-id and idle conditions, the interpolation condition
    // and the present ring's id condition (the render thread may wait there).
    void requestStop() override;
    void join() override;

    // Called by the host with both queues idle after the sample count
    // changed: drops every framebuffer object and the dummy depth target and
    // tells the framebuffer renderer.
    void updateMultisampling();

    // Render-thread operations.
    void threadConfigurationUpdate(VideoSize videoSize, WorkloadConfiguration& configuration);
    void threadConfigurationValidate();
    void threadAdvanceBarrier();
    void threadAdvanceWorkloadId(std::uint64_t id);
    void threadRenderFrame(GameFrame& currentFrame, const GameFrame& previousFrame,
                           const WorkloadConfiguration& configuration, const DebuggerRenderer& debuggerRenderer,
                           const DebuggerCamera& debuggerCamera, float frameWeight, float previousFrameWeight,
                           float frameDelta, const RenderTargetKey& earlyPresentKey, int earlyPresentPairIndex,
                           RenderTarget* interpolationTarget, std::uint32_t interpolationIndex, bool matchUploaded,
                           bool tilesChanged, bool lookAtsMatched);

    // Whether the idle thread dispatches.
    bool idleActive = false;
    std::mutex idleMutex;
    std::condition_variable idleCondition;
    // Held while a command list of the workload worker is recorded,
    // submitted and waited for.
    std::mutex workerMutex;
    // Present id of the workload taken before the current one.
    std::uint64_t lastPresentId = 0;
    std::atomic<bool> ubershadersOnly{false};
    std::atomic<bool> ubershadersVisible{false};
    // Frames after the first may be skipped when a workload runs out of its
    // game frame's time; tests whose counts must not depend on the machine's
    // speed turn it off.
    std::atomic<bool> skipFramesForTime{true};

    std::unique_ptr<FramebufferRenderer> framebufferRenderer;
    std::unique_ptr<RenderFramebufferManager> renderFramebufferManager;
    // The shared framebuffer manager's GPU side on the workload worker:
    // native targets for the RAM rows a frame uploads, and the recording of
    // the pairs' framebuffer operations.
    std::unique_ptr<FramebufferGPU> framebufferGPU;
    TileProcessor tileProcessor;
    LookAtProcessor lookAtProcessor;
    TransformProcessor transformProcessor;
    ProjectionProcessor projectionProcessor;
    std::unique_ptr<RSPProcessor> rspProcessor;
    std::unique_ptr<VertexProcessor> vertexProcessor;
    std::unique_ptr<RenderTarget> dummyDepthTarget;
    std::unique_ptr<rhi::RenderQueryPool> queryPool;
    FramebufferChangePool changePool;
    ProfilingTimer frameProfiler{120};
    ProfilingTimer gpuProfiler{120};
    ProfilingTimer matchProfiler{120};
    ProfilingTimer workloadProfiler{120};
    std::array<GameFrame, 2> gameFrames;
    std::uint32_t previousGameFrame = 1;
    std::uint32_t currentGameFrame = 0;

    // The frame loop's counters (render thread only; read by tests once the
    // thread is idle).
    FrameLoopState loopState;
    // Frames rendered since set-up, and the configuration of the last
    // workload (render thread only).
    std::uint64_t renderedFrameCount = 0;
    WorkloadConfiguration lastConfiguration;

private:
    void renderThreadLoop();
    void idleThreadLoop();
    void renderWorkload(std::uint32_t index);
    // Prepares pair `pairIndex` of `workload`; false for a pair that draws
    // nothing.
    struct PreparedPair;
    bool preparePair(const Workload& workload, std::uint32_t pairIndex, const WorkloadConfiguration& configuration,
                     RenderTarget* interpolationTarget, std::uint32_t interpolationIndex, PreparedPair& out);

    // Records `operations` of pair `pairIndex` of `workload` into the open
    // command list.
    void recordOperations(Workload& workload, const std::vector<FramebufferOperation>& operations,
                          std::uint32_t pairIndex);
    // Brings `target` of `framebuffer` up to date before pair `pairIndex`
    // draws into it: a clearing pair drops the last write, clears the target
    // and loads every row; otherwise a last write of the other type is copied
    // over and only the rows not loaded yet are uploaded. True when guest rows
    // were uploaded.
    bool loadTarget(Workload& workload, std::uint32_t pairIndex, RenderTarget* target, Framebuffer& framebuffer,
                    bool clears, Framebuffer::Type type, std::uint8_t fmt);

    WorkloadQueue& queue;
    External ext;

    // Per-frame scratch, cleared rather than rebuilt.
    std::unordered_set<RenderTarget*> resizedTargets;
    // A pair's colour target, its depth target (or the dummy) and the depth
    // framebuffer behind it (null for the dummy).
    struct ColorDepthPair {
        RenderTarget* color = nullptr;
        RenderTarget* depth = nullptr;
        Framebuffer* depthFramebuffer = nullptr;
    };
    std::vector<ColorDepthPair> colorDepthPairs;
    std::vector<BufferUploader*> bufferUploaders;
    std::vector<BufferUploader::Upload> tileUploads;
    // The colour addresses examined for the early-present list of this
    // workload; the shared set is rebuilt only when they differ from it.
    std::vector<std::uint32_t> earlyPresentExamined;

    std::thread renderThread;
    std::thread idleThread;
};

}  // namespace Prism
