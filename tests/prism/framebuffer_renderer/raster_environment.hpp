// The raster side of the framebuffer renderer tests: a shader library with
// its samplers and fixed passes, and a raster shader cache with its
// ubershader, built on the test device.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rhi/rhi.h"

namespace Prism {
struct ShaderLibrary;
class RasterShaderCache;
}  // namespace Prism

namespace fbr_test {

class RasterEnvironment;

// A raster environment lent to one test at a time. Building the shader
// library and the ubershader takes most of a GPU test's time on lavapipe, so
// an environment handed back is kept for the next test that asks for the same
// device and sample count, after its cache has finished and forgotten every
// specialised shader: the next test finds it as a new one would be. Hand it
// back (reset the pointer) only once nothing uses its cache any more. The
// kept environments are released after the last test, and the validation
// messages of that release are checked then. Only environments on the
// shared test device are kept; one on a test's own device, or one built
// directly and put in such a pointer, is deleted when reset, as usual.
struct RasterEnvironmentReturn {
    void operator()(RasterEnvironment* environment) const;
};
using SharedRasterEnvironment = std::unique_ptr<RasterEnvironment, RasterEnvironmentReturn>;
SharedRasterEnvironment sharedRasterEnvironment(rhi::RenderInterface* renderInterface, rhi::RenderDevice* device,
                                                std::uint32_t sampleCount = 1);

class RasterEnvironment {
public:
    // With sampleCount samples per pixel: the renderer's pattern of sample
    // locations when the device has them, else the standard positions. The
    // raster shader cache creates its shaders and pipelines on rasterDevice
    // when one is given, else on device.
    RasterEnvironment(rhi::RenderInterface* renderInterface, rhi::RenderDevice* device, std::uint32_t sampleCount = 1,
                      rhi::RenderDevice* rasterDevice = nullptr);
    ~RasterEnvironment();

    // Compiles the specialised pipelines of descriptions (ccL, ccH, omL, omH,
    // flags) and returns once every one is ready.
    void compile(const std::vector<std::array<std::uint32_t, 5>>& descriptions);

    Prism::ShaderLibrary* library() const { return shaderLibrary.get(); }
    Prism::RasterShaderCache* cache() const { return shaderCache.get(); }
    const rhi::RenderMultisampling& multisampling() const { return pattern; }

    // Waits for the cache's compilations and forgets every compiled shader,
    // as a new environment has none.
    void forgetCompiledShaders();

private:
    friend SharedRasterEnvironment sharedRasterEnvironment(rhi::RenderInterface*, rhi::RenderDevice*, std::uint32_t);
    friend struct RasterEnvironmentReturn;
    // Set on an environment that sharedRasterEnvironment made: what it was
    // made for.
    rhi::RenderInterface* sharedInterface = nullptr;
    rhi::RenderDevice* sharedDevice = nullptr;
    std::uint32_t sharedSampleCount = 0;

    std::mutex compiledMutex;
    std::condition_variable compiledChanged;
    std::uint32_t compiledCount = 0;
    std::uint32_t compiledTarget = 0;
    rhi::RenderMultisampling pattern;
    std::unique_ptr<Prism::ShaderLibrary> shaderLibrary;
    std::unique_ptr<Prism::RasterShaderCache> shaderCache;
};

// The validation messages since the last call, less the layer's performance
// note on vertex outputs no pixel program reads (the dither-noise pipelines
// pair the ubershader's vertex program with programs reading only the
// position).
std::string validationMessagesBesideUnreadInterpolants();

}  // namespace fbr_test
