/*
 * Builds what a raster test needs, a shader library and a raster shader cache set up from it, and
 * pools such environments so that later tests can borrow them. The cache's compile callback raises
 * a counter under a mutex, and compile() sleeps on that counter until its own submissions are
 * done. A borrowed environment leaves the pool and comes back through its pointer's deleter, which
 * clears the specialised shaders first. A global test environment empties the pool at the end and
 * checks the validation messages left by then.
 */
#include "raster_environment.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <sstream>

#include <gtest/gtest.h>

#include "prism_raster_shader.hpp"
#include "prism_raster_shader_cache.hpp"
#include "prism_shader_library.hpp"
#include "rhi_test_device.hpp"

namespace fbr_test {

RasterEnvironment::RasterEnvironment(rhi::RenderInterface* renderInterface, rhi::RenderDevice* device,
                                     std::uint32_t sampleCount, rhi::RenderDevice* rasterDevice) {
    shaderLibrary = std::make_unique<Prism::ShaderLibrary>(false, false);
    shaderLibrary->setupCommonShaders(renderInterface, device);
    rhi::RenderMultisampling multisampling =
        Prism::RasterShader::generateMultisamplingPattern(sampleCount, device->getCapabilities().sampleLocations);
    // Without programmable locations the pattern falls back to one sample
    // (lavapipe has none): the samples then lie at the standard positions.
    if (multisampling.sampleCount != sampleCount) {
        // Starting from a fresh structure drops everything the generated pattern had set, so only
        // the count is carried over: a request for 4 that came back as 1 becomes a default pattern
        // with 4 samples.
        multisampling = rhi::RenderMultisampling();
        multisampling.sampleCount = sampleCount;
    }
    pattern = multisampling;
    shaderLibrary->setupMultisamplingShaders(renderInterface, device, multisampling);
    // The callback captures this, so the environment must stay at one address while the cache
    // lives. It takes the lock only after compileShader returns, so the lock is not held during a
    // compilation.
    shaderCache = std::make_unique<Prism::RasterShaderCache>(
        2, 2, [this](Prism::RasterShaderCache& owner, const Prism::ShaderDescription& description) {
            std::unique_ptr<Prism::RasterShader> shader = owner.compileShader(description);
            std::lock_guard<std::mutex> lock(compiledMutex);
            compiledCount++;
            compiledChanged.notify_all();
            return shader;
        });
    shaderCache->setup(rasterDevice != nullptr ? rasterDevice : device, rhi::RenderShaderFormat::SPIRV, *shaderLibrary,
                       multisampling);
    shaderCache->getGPUShaderUber()->waitForPipelineCreation();
}

RasterEnvironment::~RasterEnvironment() {
    // The cache was set up with a reference to the library, so it goes first. Its callback also
    // uses the mutex and the counter, which are still alive here.
    shaderCache.reset();
    shaderLibrary.reset();
}

void RasterEnvironment::compile(const std::vector<std::array<std::uint32_t, 5>>& requested) {
    // The cache compiles a description once: count each once.
    std::vector<std::array<std::uint32_t, 5>> descriptions;
    // A repeated description would raise the target without raising the count, and the wait below
    // would not end: A, B, A must add 2, not 3.
    for (const auto& words : requested) {
        if (std::find(descriptions.begin(), descriptions.end(), words) == descriptions.end()) {
            descriptions.push_back(words);
        }
    }
    for (const auto& words : descriptions) {
        Prism::ShaderDescription d;
        d.ccL = words[0];
        d.ccH = words[1];
        d.omL = words[2];
        d.omH = words[3];
        d.flags = words[4];
        shaderCache->submit(d);
    }
    // waitForAll drops what is still queued: wait for every compilation.
    {
        std::unique_lock<std::mutex> lock(compiledMutex);
        // Both numbers run on over the environment's life. After a first call with 3 descriptions,
        // a second with 2 waits for a count of 5. Compilations that finish before the wait starts
        // are already in the count.
        const std::uint32_t target = compiledTarget + std::uint32_t(descriptions.size());
        compiledChanged.wait(lock, [&] { return compiledCount >= target; });
        compiledTarget = target;
    }
    // The callback counts a shader before returning it, so reaching the target does not yet mean
    // that the cache holds the last one.
    shaderCache->waitForAll();
}

void RasterEnvironment::forgetCompiledShaders() {
    shaderCache->waitForAll();
    shaderCache->destroyAll();
    // Compilations that ran outside compile() (the renderer's own
    // submissions) are not waited for by the next compile().
    std::lock_guard<std::mutex> lock(compiledMutex);
    // With a count of 7 and a target of 5, a next call with 2 descriptions would return at once;
    // moving the target to 7 makes it wait for 9.
    compiledTarget = compiledCount;
}

namespace {

// Guards the list below, which holds only idle environments: one on loan is owned by its
// borrower's pointer.
std::mutex keptMutex;
std::vector<std::unique_ptr<RasterEnvironment>> keptEnvironments;

// Releases the kept environments after the last test, before the test device
// goes: registered on first use, after the device's environment, and the
// environments are torn down in the reverse order of their registration.
class KeptEnvironmentsRelease : public ::testing::Environment {
public:
    void TearDown() override {
        {
            std::lock_guard<std::mutex> lock(keptMutex);
            keptEnvironments.clear();
        }
        // Read after the clear, so that messages raised while the environments are destroyed are
        // included.
        const std::string messages = validationMessagesBesideUnreadInterpolants();
        EXPECT_TRUE(messages.empty()) << messages;
    }
};

}  // namespace

void RasterEnvironmentReturn::operator()(RasterEnvironment* environment) const {
    if (environment == nullptr) {
        return;
    }
    // Only sharedRasterEnvironment sets this field, and only for the shared test device, so null
    // means the environment is not to be pooled.
    if (environment->sharedDevice == nullptr) {
        delete environment;
        return;
    }
    // Done before taking the lock, so that waiting for compilations does not hold up other users
    // of the pool.
    environment->forgetCompiledShaders();
    std::lock_guard<std::mutex> lock(keptMutex);
    keptEnvironments.emplace_back(environment);
}

SharedRasterEnvironment sharedRasterEnvironment(rhi::RenderInterface* renderInterface, rhi::RenderDevice* device,
                                                std::uint32_t sampleCount) {
    if (!rhi_test::isTestDevice(device)) {
        // A test's own device goes before the last test: nothing on it is kept.
        return SharedRasterEnvironment(new RasterEnvironment(renderInterface, device, sampleCount));
    }
    {
        std::lock_guard<std::mutex> lock(keptMutex);
        // A static local is initialised once, so the release is registered on the first call only.
        // GoogleTest takes ownership of the object.
        static const bool releaseRegistered =
            (::testing::AddGlobalTestEnvironment(new KeptEnvironmentsRelease), true);
        (void)releaseRegistered;
        for (auto it = keptEnvironments.begin(); it != keptEnvironments.end(); ++it) {
            RasterEnvironment& kept = **it;
            if (kept.sharedInterface == renderInterface && kept.sharedDevice == device &&
                kept.sharedSampleCount == sampleCount) {
                // The pointer is released before its slot is erased; otherwise the erase would
                // delete the environment being lent.
                RasterEnvironment* lent = it->release();
                keptEnvironments.erase(it);
                return SharedRasterEnvironment(lent);
            }
        }
    }
    auto made = std::make_unique<RasterEnvironment>(renderInterface, device, sampleCount);
    made->sharedInterface = renderInterface;
    made->sharedDevice = device;
    made->sharedSampleCount = sampleCount;
    return SharedRasterEnvironment(made.release());
}

std::string validationMessagesBesideUnreadInterpolants() {
    std::istringstream log(rhi_test::takeValidationMessages());
    std::string kept, entry, line;
    // An entry is a line that does not start with a space plus the indented or empty lines after
    // it. It is kept or dropped whole, so a dropped note takes its details with it.
    auto flush = [&] {
        if (entry.find("Shader-OutputNotConsumed") == std::string::npos) kept += entry;
        entry.clear();
    };
    while (std::getline(log, line)) {
        if (!line.empty() && line[0] != ' ') flush();
        entry += line + "\n";
    }
    // No further heading follows the last entry, so it has to be flushed here.
    flush();
    return kept;
}

}  // namespace fbr_test
