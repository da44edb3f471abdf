// Records what the State asks of the GPU side at the end of a frame and at a
// screen update, and the uploads it queues to the texture cache.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "prism/prism_present.hpp"
#include "prism/prism_state_gpu.hpp"
#include "prism/prism_texture_cache_interface.hpp"

namespace state_test {

class RecordingTextureCache : public Prism::TextureCacheInterface {
public:
    struct Upload {
        std::uint64_t hash;
        std::uint64_t frame;
        int byteCount;
        int width;
        int height;
        bool decode;
    };
    void queueGPUUploadTMEM(std::uint64_t hash, std::uint64_t creationFrame, const std::uint8_t* bytes,
                            int byteCount, int width, int height, std::uint32_t, const Prism::LoadTile&,
                            bool decodeTMEM) override {
        // The texel bytes are not kept, just their count, and a null pointer is recorded as a
        // count of 0 whatever byteCount says.
        uploads.push_back({hash, creationFrame, bytes != nullptr ? byteCount : 0, width, height, decodeTMEM});
    }
    bool hasReplacement(std::uint64_t) const override { return false; }

    std::vector<Upload> uploads;
};

class RecordingGPU : public Prism::StateGPU {
public:
    Prism::TextureCacheInterface* textureCache() override { return &cache; }
    void submitShader(const Prism::ShaderDescription& description) override { shaders.push_back(description); }
    void uploadDrawData(Prism::Workload&) override { events.push_back("upload"); }
    void waitForUbershaders() override { events.push_back("ubershaders"); }
    void finishUploads(Prism::Workload&) override { events.push_back("finish uploads"); }
    void evictTextures(std::uint64_t frame, std::vector<std::uint64_t>& evicted) override {
        events.push_back("evict");
        evictFrames.push_back(frame);
        // Replaces whatever the caller's list held. toEvict stays as it is, so each later call
        // reports the same hashes until the test changes it.
        evicted = toEvict;
    }
    void beginImmediate(Prism::Workload&, const std::vector<Prism::PairRender>&) override {
        events.push_back("begin immediate");
    }
    void renderPairs(Prism::Workload& workload, Prism::FramebufferManager& manager,
                     std::vector<Prism::PairRender>& pairs, Prism::PairLoads& loads) override {
        // The base class runs first, so the recorded batch and onRender see the pairs as it leaves
        // them.
        Prism::StateGPU::renderPairs(workload, manager, pairs, loads);
        events.push_back("render");
        // A copy, so later changes to the caller's list do not reach the record.
        batches.push_back(pairs);
        if (onRender) {
            onRender(pairs);
        }
    }
    void endImmediate(Prism::Workload&) override { events.push_back("end immediate"); }
    void performPresentOperations(Prism::FramebufferManager&, Prism::Present& present) override {
        events.push_back("present operations");
        presentOperations.push_back(present.fbOperations.size());
    }

    RecordingTextureCache cache;
    std::vector<Prism::ShaderDescription> shaders;
    std::vector<std::string> events;
    std::vector<std::vector<Prism::PairRender>> batches;
    std::vector<std::uint64_t> evictFrames;
    std::vector<std::uint64_t> toEvict;
    std::vector<std::size_t> presentOperations;
    std::function<void(const std::vector<Prism::PairRender>&)> onRender;
};

}  // namespace state_test
