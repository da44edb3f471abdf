// The raster shader cache's queue and threads, with its compile step held at
// a gate the test opens: no device, so every compiled shader is one without a
// pipeline. Order and completion are read from what the step saw, never from
// the clock.
#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "prism_raster_shader_cache.hpp"
#include "watchdog.hpp"

namespace {

using Prism::RasterShader;
using Prism::RasterShaderCache;
using Prism::ShaderDescription;

// Stands in for the pipeline a device would have made, so that the cache
// hands the shader out.
struct StandInPipeline : rhi::RenderPipeline {
    void setName(const std::string &) const override {}
    rhi::RenderPipelineProgram getProgram(const std::string &) const override { return 0; }
    bool isValid() const override { return true; }
};

// A compile step that logs each description it starts, in order, and lets
// through only as many compilations as the test has allowed; the allowed
// ones build the cache's own shader (without a device, so without a
// pipeline) and give it a stand-in pipeline.
class Gate {
public:
    RasterShaderCache::CompileStep step() {
        return [this](RasterShaderCache &cache, const ShaderDescription &description) {
            {
                std::unique_lock<std::mutex> lock(mutex);
                const size_t position = started.size();
                started.push_back(description);
                char name[32] = {};
                pthread_getname_np(pthread_self(), name, sizeof(name));
                threadNames.push_back(name);
                changed.notify_all();
                changed.wait(lock, [&] { return position < allowed; });
            }
            std::unique_ptr<RasterShader> shader = cache.compileShader(description);
            shader->pipeline = std::make_unique<StandInPipeline>();
            return shader;
        };
    }

    void allow(size_t count) {
        std::lock_guard<std::mutex> lock(mutex);
        allowed = count;
        changed.notify_all();
    }
    void open() { allow(std::numeric_limits<size_t>::max()); }

    // Waits until at least count compilations have started.
    void waitForStarted(size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return started.size() >= count; });
    }

    std::vector<ShaderDescription> startedDescriptions() {
        std::lock_guard<std::mutex> lock(mutex);
        return started;
    }
    std::vector<std::string> startedOnThreads() {
        std::lock_guard<std::mutex> lock(mutex);
        return threadNames;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    size_t allowed = 0;
    std::vector<ShaderDescription> started;
    std::vector<std::string> threadNames;
};

ShaderDescription description(uint32_t n) {
    ShaderDescription d;
    d.ccL = 0x11111111u * (n & 0xF);
    d.ccH = n;
    d.omL = n * 0x9E3779B9u;
    d.omH = 0x00100000u;
    d.flags = 1u << 3;
    return d;
}

std::vector<ShaderDescription> descriptions(std::initializer_list<uint32_t> numbers) {
    std::vector<ShaderDescription> list;
    for (uint32_t n : numbers) list.push_back(description(n));
    return list;
}

TEST(RasterShaderCacheTest, AShaderIsNullUntilCompiledAndThenStaysTheSame) {
    Gate gate;
    RasterShaderCache cache(2, 1, gate.step());
    const ShaderDescription a = description(1);
    EXPECT_EQ(cache.getGPUShader(a), nullptr) << "never submitted";

    cache.submit(a);
    gate.waitForStarted(1);
    EXPECT_EQ(cache.getGPUShader(a), nullptr) << "compiling";
    EXPECT_EQ(cache.shaderCount(), 0u);

    gate.open();
    cache.waitForAll();
    RasterShader *shader = cache.getGPUShader(a);
    ASSERT_NE(shader, nullptr);
    EXPECT_EQ(shader->shaderDescription, a);
    EXPECT_NE(shader->pipeline, nullptr) << "the gate's stand-in";
    EXPECT_EQ(cache.shaderCount(), 1u);
    EXPECT_EQ(cache.getGPUShader(description(2)), nullptr);

    ShaderDescription copy = a;
    EXPECT_EQ(cache.getGPUShader(copy), shader) << "found by its words, not by the object";
}

// A shader whose pipeline could not be made (here: no device) is stored and
// counted, so it is not compiled again, but the cache answers null for it and
// its draws stay on the ubershader.
TEST(RasterShaderCacheTest, AShaderWithoutAPipelineIsNotHandedOut) {
    RasterShaderCache cache(1, 1);
    const ShaderDescription a = description(4);
    cache.submit(a);
    raster_test::finishOrAbort("the compilation", [&] {
        while (cache.shaderCount() == 0) {
            std::this_thread::yield();
        }
    });
    cache.waitForAll();
    EXPECT_EQ(cache.shaderCount(), 1u);
    EXPECT_EQ(cache.getGPUShader(a), nullptr);
    cache.submit(a);
    cache.waitForAll();
    EXPECT_EQ(cache.shaderCount(), 1u);
}

// The submitted copy is the cache's own: changing the caller's description
// afterwards changes nothing that was queued.
TEST(RasterShaderCacheTest, SubmissionCopiesTheDescription) {
    Gate gate;
    RasterShaderCache cache(1, 1, gate.step());
    ShaderDescription d = description(3);
    const ShaderDescription submitted = d;
    cache.submit(d);
    d.flags ^= 0x80000000u;
    gate.open();
    gate.waitForStarted(1);
    cache.waitForAll();
    EXPECT_EQ(gate.startedDescriptions(), std::vector<ShaderDescription>{submitted});
    EXPECT_NE(cache.getGPUShader(submitted), nullptr);
}

// With one thread the compilations start in submission order; a description
// submitted again (also after it was compiled) is not queued again.
TEST(RasterShaderCacheTest, DescriptionsCompileOnceInSubmissionOrder) {
    Gate gate;
    RasterShaderCache cache(1, 1, gate.step());
    for (uint32_t n : {5u, 1u, 4u, 5u, 2u, 1u, 3u}) {
        cache.submit(description(n));
    }
    gate.waitForStarted(1);
    gate.open();
    gate.waitForStarted(5);
    cache.waitForAll();
    EXPECT_EQ(gate.startedDescriptions(), descriptions({5, 1, 4, 2, 3}));
    EXPECT_EQ(cache.shaderCount(), 5u);

    cache.submit(description(4));  // compiled: not queued
    cache.submit(description(6));
    gate.waitForStarted(6);
    cache.waitForAll();
    EXPECT_EQ(gate.startedDescriptions(), descriptions({5, 1, 4, 2, 3, 6}));
    EXPECT_EQ(cache.shaderCount(), 6u);
}

TEST(RasterShaderCacheTest, CompilationsRunOnThreadsNamedPrismShader) {
    Gate gate;
    gate.open();
    RasterShaderCache cache(3, 1, gate.step());
    for (uint32_t n = 0; n < 6; n++) cache.submit(description(n));
    gate.waitForStarted(6);
    cache.waitForAll();
    for (const std::string &name : gate.startedOnThreads()) {
        EXPECT_EQ(name, "Prism Shader");
    }
}

// waitForAll drops what is still queued and returns once the running
// compilation has been stored. The dropped descriptions stay submitted: a new
// submission does not queue them (the next description is compiled right
// after), until destroyAll forgets them.
TEST(RasterShaderCacheTest, WaitForAllDropsTheQueueAndWaitsForTheRunningCompilation) {
    Gate gate;
    RasterShaderCache cache(1, 1, gate.step());
    for (uint32_t n : {1u, 2u, 3u, 4u}) cache.submit(description(n));
    gate.waitForStarted(1);

    // Whatever starts after the gate opens was taken before waitForAll
    // dropped the queue; the rest is dropped.
    std::thread waiter([&] { cache.waitForAll(); });
    gate.open();
    waiter.join();

    const std::vector<ShaderDescription> before = gate.startedDescriptions();
    ASSERT_GE(before.size(), 1u);
    ASSERT_LE(before.size(), 4u);
    const std::vector<ShaderDescription> all = descriptions({1, 2, 3, 4});
    EXPECT_TRUE(std::equal(before.begin(), before.end(), all.begin())) << "a prefix of the submissions";
    EXPECT_EQ(cache.shaderCount(), before.size()) << "every started compilation was stored";

    // Dropped descriptions are not queued again by a new submission.
    for (uint32_t n : {1u, 2u, 3u, 4u}) cache.submit(description(n));
    cache.submit(description(9));
    gate.waitForStarted(before.size() + 1);
    cache.waitForAll();
    std::vector<ShaderDescription> expected = before;
    expected.push_back(description(9));
    EXPECT_EQ(gate.startedDescriptions(), expected);
    for (size_t i = before.size(); i < 4; i++) {
        EXPECT_EQ(cache.getGPUShader(all[i]), nullptr);
    }
}

TEST(RasterShaderCacheTest, DestroyAllForgetsShadersAndSubmissions) {
    Gate gate;
    gate.open();
    RasterShaderCache cache(1, 1, gate.step());
    cache.submit(description(1));
    cache.submit(description(2));
    gate.waitForStarted(2);
    cache.waitForAll();
    ASSERT_EQ(cache.shaderCount(), 2u);

    cache.destroyAll();
    EXPECT_EQ(cache.shaderCount(), 0u);
    EXPECT_EQ(cache.getGPUShader(description(1)), nullptr);
    EXPECT_EQ(cache.getGPUShader(description(2)), nullptr);

    cache.submit(description(2));
    gate.waitForStarted(3);
    cache.waitForAll();
    EXPECT_EQ(gate.startedDescriptions(), descriptions({1, 2, 2}));
    EXPECT_NE(cache.getGPUShader(description(2)), nullptr);
    EXPECT_EQ(cache.getGPUShader(description(1)), nullptr);
    EXPECT_EQ(cache.shaderCount(), 1u);
}

// Destroyed with a full queue while both workers compile: the destructor
// returns once each has ended, and no queued description starts after every
// worker has been told to stop.
TEST(RasterShaderCacheTest, DestructionWithAFullQueueEndsEveryWorker) {
    Gate gate;
    auto cache = std::make_unique<RasterShaderCache>(2, 1, gate.step());
    for (uint32_t n = 0; n < 20; n++) cache->submit(description(n));
    gate.waitForStarted(2);

    raster_test::finishOrAbort("destroying a cache with a full queue", [&] {
        std::thread destroyer([&] { cache.reset(); });
        gate.open();
        destroyer.join();
    });
    const std::vector<ShaderDescription> started = gate.startedDescriptions();
    EXPECT_LE(started.size(), 20u);
    std::vector<uint64_t> hashes;
    for (const ShaderDescription &d : started) hashes.push_back(d.hash());
    std::sort(hashes.begin(), hashes.end());
    EXPECT_EQ(std::adjacent_find(hashes.begin(), hashes.end()), hashes.end()) << "no description started twice";
}

// A cache destroyed before its workers have run a step, or while they pass
// between their test of the running flag and their wait, ends every worker.
TEST(RasterShaderCacheTest, ConstructAndDestroyInALoopNeverHangs) {
    raster_test::finishOrAbort("constructing and destroying caches", [] {
        for (uint32_t round = 0; round < 100; round++) {
            Gate gate;
            gate.open();
            RasterShaderCache cache(1 + round % 4, 1, gate.step());
            if (round % 3 == 0) {
                cache.submit(description(round));
            }
            if (round % 5 == 0) {
                cache.waitForAll();
            }
        }
    });
}

TEST(RasterShaderCacheTest, WithoutThreadsWaitForAllReturnsAtOnce) {
    Gate gate;
    RasterShaderCache cache(0, 1, gate.step());
    cache.submit(description(1));
    cache.waitForAll();
    EXPECT_EQ(cache.shaderCount(), 0u);
    EXPECT_EQ(cache.getGPUShaderUber(), nullptr) << "no ubershader before setup";
}

} // namespace
