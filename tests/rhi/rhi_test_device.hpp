// One Vulkan interface and device per test binary, on lavapipe with the
// validation layer, whose messages go to a log that every GPU test checks.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rhi/rhi.h"
#include "rhi/rhi_builders.h"
#include "rhi_vulkan.h"

namespace rhi_test {

struct TestDevice {
    std::unique_ptr<rhi::RenderInterface> renderInterface;
    std::unique_ptr<rhi::RenderDevice> device;
    std::string validationLog;
};

// Creates the shared device on first use (null device when none came up).
TestDevice &testDevice();

// Whether device is the shared device (without creating it): objects on it
// may be kept until the last test, whereas a device of a test's own goes
// before the test ends.
bool isTestDevice(const rhi::RenderDevice *device);

// Turns the validation layer on for every instance created afterwards and
// gives the log its messages go to.
const std::string &validationLogPath();

// Validation messages written since the last call.
std::string takeValidationMessages();

// Base of every GPU test: skips nothing, fails when the device is missing, and
// fails the test on any validation message produced while it ran.
class GpuTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    rhi::RenderDevice *device = nullptr;
    rhi::VulkanDevice *vulkanDevice = nullptr;
    std::unique_ptr<rhi::RenderCommandQueue> queue;
    std::unique_ptr<rhi::RenderCommandList> list;
    std::unique_ptr<rhi::RenderCommandFence> fence;

    // Ends the list, executes it and waits for it.
    void submitAndWait();
    // A READBACK buffer's bytes after the GPU finished with it.
    std::vector<uint8_t> readBuffer(rhi::RenderBuffer *buffer, size_t size);
    // Copies mip level 0 of a texture (left in COPY_SOURCE) into a tightly
    // packed READBACK buffer, executes and returns the bytes.
    std::vector<uint8_t> readTexture(rhi::RenderTexture *texture, uint32_t width, uint32_t height, rhi::RenderFormat format);
    std::unique_ptr<rhi::RenderBuffer> uploadBuffer(const void *data, size_t size, uint32_t flags = 0);
};

// A SPIR-V shader from one of the compiled test shader arrays.
template <size_t N> std::unique_ptr<rhi::RenderShader> makeShader(rhi::RenderDevice *device, const uint32_t (&code)[N], const char *entry) {
    return device->createShader(code, sizeof(code), entry, rhi::RenderShaderFormat::SPIRV);
}

// Packs an RGBA8 pixel as it lies in memory.
inline uint32_t rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a) { return r | (g << 8) | (b << 16) | (uint32_t(a) << 24); }

} // namespace rhi_test
