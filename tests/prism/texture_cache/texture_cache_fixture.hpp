// A texture cache on the test device: the "Texture Direct" and "Texture Copy"
// workers and one shader library per test binary.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "prism/prism_render_worker.hpp"
#include "prism/prism_texture_cache.hpp"
#include "prism_shader_library.hpp"
#include "rhi_test_device.hpp"

namespace texture_cache_test {

class TextureCacheTest : public rhi_test::GpuTest {
protected:
    static inline std::unique_ptr<Prism::ShaderLibrary> library;

    // The library is built inside the first test, so that its validation
    // messages count.
    void SetUp() override {
        GpuTest::SetUp();
        if (library == nullptr) {
            library = std::make_unique<Prism::ShaderLibrary>(false, false);
            library->setupCommonShaders(rhi_test::testDevice().renderInterface.get(), device);
        }
        directWorker = std::make_unique<Prism::RenderWorker>(device, "Texture Direct", rhi::RenderCommandListType::DIRECT);
        copyWorker = std::make_unique<Prism::RenderWorker>(device, "Texture Copy", rhi::RenderCommandListType::COPY);
    }

    void TearDown() override {
        cache.reset();
        copyWorker.reset();
        directWorker.reset();
        GpuTest::TearDown();
    }

    static void TearDownTestSuite() { library.reset(); }

    Prism::TextureCache &makeCache() {
        cache = std::make_unique<Prism::TextureCache>(directWorker.get(), copyWorker.get(), 1, library.get());
        return *cache;
    }

    std::unique_ptr<Prism::RenderWorker> directWorker;
    std::unique_ptr<Prism::RenderWorker> copyWorker;
    std::unique_ptr<Prism::TextureCache> cache;
};

// Texture memory of pseudo-random bytes.
inline std::vector<uint8_t> randomTmem(uint32_t seed) {
    std::vector<uint8_t> tmem(4096);
    uint32_t state = seed * 2654435761u + 1;
    for (uint8_t &b : tmem) {
        state = state * 1664525u + 1013904223u;
        b = uint8_t(state >> 24);
    }
    return tmem;
}

} // namespace texture_cache_test
