/*
 * Sets up one Vulkan device that all GPU tests share and turns validation messages into test
 * failures. The first request for the device writes the layer settings and sets the environment
 * variables, and only then creates the interface, because the loader and layer read them at that
 * point. Each test gets its own queue, list and fence, and the log is read from a shared position,
 * so a test sees only messages written since the last read. The device outlives the single tests
 * and is released by a global environment after the last one.
 */
#include "rhi_test_device.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace rhi_test {

namespace {

std::string settingsFolder;

// Returns the path of the log, or an empty path when no folder could be made; in that case the
// environment is left untouched. mkdtemp writes the final name into the array, which is why folder
// must be a writable char array.
std::string makeValidationSettings() {
    char folder[] = "/tmp/rhi-validation.XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        return {};
    }
    settingsFolder = folder;
    const std::string log = std::string(folder) + "/validation.log";
    std::ofstream settings(std::string(folder) + "/vk_layer_settings.txt");
    settings << "khronos_validation.debug_action = VK_DBG_LAYER_ACTION_LOG_MSG\n";
    settings << "khronos_validation.report_flags = error,warn,perf\n";
    settings << "khronos_validation.log_filename = " << log << "\n";
    settings.close();
    setenv("VK_LAYER_SETTINGS_PATH", folder, 1);
    setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation", 1);
    // Only the software rasteriser: tests must not depend on other drivers.
    setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.json", 1);
    return log;
}

// Number of bytes of the log already handed out by takeValidationMessages.
size_t logPosition = 0;

TestDevice *sharedDevice = nullptr;

// Destroys the shared device and interface after the last test, so that leaks
// of our own objects show up.
class SharedDeviceEnvironment : public ::testing::Environment {
public:
    // The device goes before the interface that created it. The two files must be deleted first,
    // since rmdir removes only empty folders.
    void TearDown() override {
        if (sharedDevice != nullptr) {
            sharedDevice->device.reset();
            sharedDevice->renderInterface.reset();
        }
        if (!settingsFolder.empty()) {
            unlink((settingsFolder + "/validation.log").c_str());
            unlink((settingsFolder + "/vk_layer_settings.txt").c_str());
            rmdir(settingsFolder.c_str());
        }
    }
};

// Initialising this constant registers the environment before the tests start; the comma
// expression merely supplies a value to store. GoogleTest owns the object and deletes it.
const bool environmentRegistered = (::testing::AddGlobalTestEnvironment(new SharedDeviceEnvironment), true);

} // namespace

TestDevice &testDevice() {
    static TestDevice *shared = [] {
        (void)environmentRegistered;
        auto *created = new TestDevice();
        sharedDevice = created;
        // Must come before CreateVulkanInterface, as variables set after the instance exists would
        // not turn the layer on for it.
        created->validationLog = validationLogPath();
        created->renderInterface = rhi::CreateVulkanInterface(nullptr);
        if (created->renderInterface != nullptr) {
            created->device = created->renderInterface->createDevice("");
        }
        return created;
    }();
    return *shared;
}

bool isTestDevice(const rhi::RenderDevice *device) {
    return device != nullptr && sharedDevice != nullptr && sharedDevice->device.get() == device;
}

const std::string &validationLogPath() {
    static const std::string path = makeValidationSettings();
    return path;
}

std::string takeValidationMessages() {
    std::ifstream file(validationLogPath());
    std::stringstream contents;
    contents << file.rdbuf();
    const std::string text = contents.str();
    // Also covers a log that does not exist yet, which reads as empty text.
    if (text.size() <= logPosition) {
        return {};
    }
    std::string fresh = text.substr(logPosition);
    logPosition = text.size();
    return fresh;
}

void GpuTest::SetUp() {
    TestDevice &shared = testDevice();
    ASSERT_NE(shared.renderInterface, nullptr);
    ASSERT_NE(shared.device, nullptr);
    device = shared.device.get();
    vulkanDevice = static_cast<rhi::VulkanDevice *>(device);
    // Throws away messages left from before this test, so they are not blamed on it.
    takeValidationMessages();
    queue = device->createCommandQueue(rhi::RenderCommandListType::DIRECT);
    list = queue->createCommandList();
    fence = device->createCommandFence();
}

void GpuTest::TearDown() {
    // TearDown runs even when an assertion ended SetUp early, and the pointer is still null then.
    // Otherwise the GPU must be idle before the objects below are destroyed.
    if (vulkanDevice != nullptr) {
        vkDeviceWaitIdle(vulkanDevice->vk);
    }
    fence.reset();
    list.reset();
    queue.reset();
    // Read after the resets, so that messages caused by destroying the objects count as well.
    const std::string messages = takeValidationMessages();
    EXPECT_TRUE(messages.empty()) << "validation messages:\n" << messages;
}

void GpuTest::submitAndWait() {
    list->end();
    const rhi::RenderCommandList *lists[] = {list.get()};
    queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
    queue->waitForCommandFence(fence.get());
}

std::vector<uint8_t> GpuTest::readBuffer(rhi::RenderBuffer *buffer, size_t size) {
    std::vector<uint8_t> bytes(size);
    void *data = buffer->map(0, nullptr);
    if (data != nullptr) {
        memcpy(bytes.data(), data, size);
        buffer->unmap(0, nullptr);
    }
    return bytes;
}

std::vector<uint8_t> GpuTest::readTexture(rhi::RenderTexture *texture, uint32_t width, uint32_t height, rhi::RenderFormat format) {
    // Widening the first factor makes the whole product size_t. A 16 by 8 texture with 4 bytes per
    // texel needs 512 bytes; the sum holds only for formats whose size is per texel, not per
    // block.
    const size_t size = size_t(width) * height * rhi::RenderFormatSize(format);
    auto readback = device->createBuffer(rhi::RenderBufferDesc::ReadbackBuffer(size));
    list->begin();
    rhi::RenderTextureBarrier barrier = {texture, rhi::RenderTextureLayout::COPY_SOURCE};
    list->barriers(rhi::RenderBarrierStage::COPY, nullptr, 0, &barrier, 1);
    list->copyTextureRegion(rhi::RenderTextureCopyLocation::PlacedFootprint(readback.get(), format, width, height, 1, width),
                            rhi::RenderTextureCopyLocation::Subresource(texture));
    rhi::RenderBufferBarrier bufferBarrier = {readback.get(), rhi::RenderBufferAccess::READ};
    list->barriers(rhi::RenderBarrierStage::COPY, &bufferBarrier, 1, nullptr, 0);
    submitAndWait();
    return readBuffer(readback.get(), size);
}

std::unique_ptr<rhi::RenderBuffer> GpuTest::uploadBuffer(const void *data, size_t size, uint32_t flags) {
    auto buffer = device->createBuffer(rhi::RenderBufferDesc::UploadBuffer(size, flags));
    void *mapped = buffer->map(0, nullptr);
    if (mapped != nullptr) {
        memcpy(mapped, data, size);
        buffer->unmap(0, nullptr);
    }
    return buffer;
}

} // namespace rhi_test
