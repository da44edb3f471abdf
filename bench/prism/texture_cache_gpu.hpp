// The device, shader library and texture workers the texture-cache benchmarks
// share: made once per process; `device` is null when Vulkan is missing.
#pragma once

#include <memory>

#include "prism/prism_render_worker.hpp"
#include "prism_shader_library.hpp"
#include "rhi/rhi.h"

namespace bench_texture_cache {

// The members are declared in the order they depend on each other, so destroying a Gpu would
// release the workers and the library before the device, and the device before its interface.
struct Gpu {
    std::unique_ptr<rhi::RenderInterface> renderInterface;
    std::unique_ptr<rhi::RenderDevice> device;
    std::unique_ptr<Prism::ShaderLibrary> library;
    std::unique_ptr<Prism::RenderWorker> directWorker;
    std::unique_ptr<Prism::RenderWorker> copyWorker;

    bool setUp() {
        renderInterface = rhi::CreateVulkanInterface(nullptr);
        if (renderInterface == nullptr) {
            return false;
        }
        device = renderInterface->createDevice("");
        if (device == nullptr) {
            return false;
        }
        library = std::make_unique<Prism::ShaderLibrary>(false, false);
        library->setupCommonShaders(renderInterface.get(), device.get());
        directWorker =
            std::make_unique<Prism::RenderWorker>(device.get(), "Texture Direct", rhi::RenderCommandListType::DIRECT);
        copyWorker = std::make_unique<Prism::RenderWorker>(device.get(), "Texture Copy", rhi::RenderCommandListType::COPY);
        return true;
    }
};

// The lambda runs on the first call only, so a failed setup is not tried again: later calls return
// the same object, whose device, library and workers are still null. The object is made with new
// and not deleted, so no member's destructor runs at process exit.
inline Gpu& gpu() {
    static Gpu* shared = [] {
        auto* created = new Gpu();
        if (!created->setUp()) {
            created->device.reset();
        }
        return created;
    }();
    return *shared;
}

}  // namespace bench_texture_cache
