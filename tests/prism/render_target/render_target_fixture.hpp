// What the render-target GPU tests share: the shader libraries (one per
// sample count, HDR flag and resolve path, built on first use inside a test so
// that their validation messages count), a render worker on the test device,
// change images filled by the test, and reading targets back.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "prism/prism_render_target.hpp"
#include "prism/prism_render_worker.hpp"
#include "prism_shader_library.hpp"
#include "rhi_test_device.hpp"
#include "rhi_vulkan.h"
#include "shader_pass_test.hpp"

namespace render_target_test {

struct Rgba8 {
    uint8_t r, g, b, a;
    bool operator==(const Rgba8 &o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
};

inline uint32_t pack(Rgba8 c) { return c.r | (c.g << 8) | (c.b << 16) | (uint32_t(c.a) << 24); }

inline Rgba8 unpack(uint32_t p) { return {uint8_t(p), uint8_t(p >> 8), uint8_t(p >> 16), uint8_t(p >> 24)}; }

template <typename T> std::vector<T> as(const std::vector<uint8_t> &bytes) {
    std::vector<T> out(bytes.size() / sizeof(T));
    memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
    return out;
}

class RenderTargetGpuTest : public rhi_test::GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        worker = std::make_unique<Prism::RenderWorker>(device, "Render Target Test", rhi::RenderCommandListType::DIRECT);
    }

    void TearDown() override {
        worker.reset();
        keep.clear();
        GpuTest::TearDown();
    }

    static void TearDownTestSuite() { libraries().clear(); }

    // The library for targets of `samples` samples.
    Prism::ShaderLibrary *library(uint32_t samples, bool hardwareResolve = true, bool hdr = false) {
        std::unique_ptr<Prism::ShaderLibrary> &slot = libraries()[{samples, hardwareResolve, hdr}];
        if (slot == nullptr) {
            slot = std::make_unique<Prism::ShaderLibrary>(hdr, hardwareResolve);
            rhi::RenderInterface *renderInterface = rhi_test::testDevice().renderInterface.get();
            slot->setupCommonShaders(renderInterface, device);
            rhi::RenderMultisampling multisampling;
            multisampling.sampleCount = samples;
            slot->setupMultisamplingShaders(renderInterface, device, multisampling);
        }
        return slot.get();
    }

    static rhi::RenderMultisampling samplesOf(uint32_t samples) {
        rhi::RenderMultisampling multisampling;
        multisampling.sampleCount = samples;
        return multisampling;
    }

    // Opens the worker's list; run() executes and waits for it.
    void record() { worker->commandList->begin(); }
    void run() {
        worker->commandList->end();
        worker->execute();
        worker->wait();
    }

    // A change of the given kind whose pixels (colour words or depth floats)
    // and mask the test writes directly.
    std::unique_ptr<Prism::FramebufferChange> makeChange(Prism::FramebufferChange::Type type, uint32_t width, uint32_t height,
                                                         const void *pixels, const std::vector<uint32_t> &mask, bool hdr = false) {
        auto change = std::make_unique<Prism::FramebufferChange>();
        change->type = type;
        change->width = width;
        change->height = height;
        auto textures = std::make_unique<Prism::FramebufferChangeTextures>(device, type, width, height, hdr);
        record();
        const rhi::RenderFormat format =
            type == Prism::FramebufferChange::Type::Depth ? rhi::RenderFormat::R32_FLOAT : Prism::RenderTarget::colorBufferFormat(hdr);
        shader_pass_test::fillTexture(device, worker->commandList.get(), textures->pixelTexture.get(), format, width, height, pixels, keep);
        shader_pass_test::fillTexture(device, worker->commandList.get(), textures->maskTexture.get(), rhi::RenderFormat::R32_UINT, width,
                                      height, mask.data(), keep);
        run();
        change->images = std::move(textures);
        return change;
    }

    // Fills a single-sample colour target's texture with RGBA8 texels.
    void fillTarget(Prism::RenderTarget &target, const std::vector<uint32_t> &texels) {
        record();
        shader_pass_test::fillTexture(device, worker->commandList.get(), target.texture.get(), rhi::RenderFormat::R8G8B8A8_UNORM,
                                      target.width, target.height, texels.data(), keep);
        run();
    }

    std::vector<uint32_t> readColor(rhi::RenderTexture *texture, uint32_t width, uint32_t height) {
        return as<uint32_t>(readTexture(texture, width, height, rhi::RenderFormat::R8G8B8A8_UNORM));
    }

    static const rhi::RenderTextureDesc &descOf(const rhi::RenderTexture *texture) {
        return static_cast<const rhi::VulkanTexture *>(texture)->desc;
    }

    std::unique_ptr<Prism::RenderWorker> worker;
    std::vector<std::unique_ptr<rhi::RenderBuffer>> keep;

private:
    static std::map<std::tuple<uint32_t, bool, bool>, std::unique_ptr<Prism::ShaderLibrary>> &libraries() {
        static std::map<std::tuple<uint32_t, bool, bool>, std::unique_ptr<Prism::ShaderLibrary>> map;
        return map;
    }
};

} // namespace render_target_test
