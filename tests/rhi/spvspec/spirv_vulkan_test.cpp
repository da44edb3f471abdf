// Differential test on the CPU Vulkan driver (lavapipe): for random constant
// values, the original module with the values given as specialisation info and
// the specialised module must compute bit-identical results. The validation
// layer is on and any message it prints fails the test.
#define VOLK_IMPLEMENTATION
#include <volk.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "spirv_test_support.hpp"

namespace {

using namespace spvspec_test;

constexpr uint32_t InvocationCount = 256;
constexpr uint32_t LocalSize = 64;
constexpr uint32_t ConstantCount = 4;

std::vector<std::string> validationMessages;

VKAPI_ATTR VkBool32 VKAPI_CALL onValidationMessage(VkDebugUtilsMessageSeverityFlagBitsEXT,
                                                   VkDebugUtilsMessageTypeFlagsEXT,
                                                   const VkDebugUtilsMessengerCallbackDataEXT* data, void*) {
    validationMessages.push_back(data->pMessage != nullptr ? data->pMessage : "(no text)");
    return VK_FALSE;
}

struct HostBuffer {
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    uint32_t* mapped = nullptr;
};

class LavapipeCompute : public testing::Test {
protected:
    VkInstance instance = VK_NULL_HANDLE;
    VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    VkQueue queue = VK_NULL_HANDLE;
    uint32_t queueFamily = 0;
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
    VkDescriptorPool descriptorPool = VK_NULL_HANDLE;
    VkDescriptorSet descriptorSet = VK_NULL_HANDLE;
    VkCommandPool commandPool = VK_NULL_HANDLE;
    VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
    VkFence fence = VK_NULL_HANDLE;
    HostBuffer input, output;

    void SetUp() override {
        // Only the CPU driver, with a private runtime folder for the loader.
        const std::string runtimeDir = testing::TempDir() + "spvspec-vulkan-runtime";
        std::filesystem::create_directories(runtimeDir);
        std::filesystem::permissions(runtimeDir, std::filesystem::perms::owner_all);
        setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
        const char* icd = "/usr/share/vulkan/icd.d/lvp_icd.json";
        if (!std::filesystem::exists(icd)) {
            GTEST_SKIP() << "lavapipe is not installed";
        }
        setenv("VK_ICD_FILENAMES", icd, 1);
        setenv("VK_DRIVER_FILES", icd, 1);

        ASSERT_EQ(volkInitialize(), VK_SUCCESS);
        validationMessages.clear();

        uint32_t layerCount = 0;
        vkEnumerateInstanceLayerProperties(&layerCount, nullptr);
        std::vector<VkLayerProperties> layers(layerCount);
        vkEnumerateInstanceLayerProperties(&layerCount, layers.data());
        bool hasValidation = false;
        for (const VkLayerProperties& layer : layers) {
            hasValidation = hasValidation || std::strcmp(layer.layerName, "VK_LAYER_KHRONOS_validation") == 0;
        }
        ASSERT_TRUE(hasValidation) << "the Khronos validation layer is required";

        VkDebugUtilsMessengerCreateInfoEXT messengerInfo{VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
        messengerInfo.messageSeverity =
            VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
        messengerInfo.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT |
                                    VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                                    VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
        messengerInfo.pfnUserCallback = onValidationMessage;

        VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
        app.pApplicationName = "spvspec differential test";
        app.apiVersion = VK_API_VERSION_1_1;
        const char* layerName = "VK_LAYER_KHRONOS_validation";
        const char* extensionName = VK_EXT_DEBUG_UTILS_EXTENSION_NAME;
        VkInstanceCreateInfo instanceInfo{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
        instanceInfo.pNext = &messengerInfo;
        instanceInfo.pApplicationInfo = &app;
        instanceInfo.enabledLayerCount = 1;
        instanceInfo.ppEnabledLayerNames = &layerName;
        instanceInfo.enabledExtensionCount = 1;
        instanceInfo.ppEnabledExtensionNames = &extensionName;
        ASSERT_EQ(vkCreateInstance(&instanceInfo, nullptr, &instance), VK_SUCCESS);
        volkLoadInstance(instance);
        ASSERT_EQ(vkCreateDebugUtilsMessengerEXT(instance, &messengerInfo, nullptr, &messenger), VK_SUCCESS);

        uint32_t deviceCount = 0;
        vkEnumeratePhysicalDevices(instance, &deviceCount, nullptr);
        std::vector<VkPhysicalDevice> devices(deviceCount);
        vkEnumeratePhysicalDevices(instance, &deviceCount, devices.data());
        for (VkPhysicalDevice candidate : devices) {
            VkPhysicalDeviceProperties properties;
            vkGetPhysicalDeviceProperties(candidate, &properties);
            if (properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU) {
                physicalDevice = candidate;
            }
        }
        if (physicalDevice == VK_NULL_HANDLE) {
            GTEST_SKIP() << "no CPU Vulkan device";
        }

        uint32_t familyCount = 0;
        vkGetPhysicalDeviceQueueFamilyProperties(physicalDevice, &familyCount, nullptr);
        std::vector<VkQueueFamilyProperties> families(familyCount);
        vkGetPhysicalDeviceQueueFamilyProperties(physicalDevice, &familyCount, families.data());
        queueFamily = UINT32_MAX;
        for (uint32_t f = 0; f < familyCount; f++) {
            if ((families[f].queueFlags & VK_QUEUE_COMPUTE_BIT) != 0) {
                queueFamily = f;
                break;
            }
        }
        ASSERT_NE(queueFamily, UINT32_MAX);

        const float priority = 1.0f;
        VkDeviceQueueCreateInfo queueInfo{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
        queueInfo.queueFamilyIndex = queueFamily;
        queueInfo.queueCount = 1;
        queueInfo.pQueuePriorities = &priority;
        VkDeviceCreateInfo deviceInfo{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
        deviceInfo.queueCreateInfoCount = 1;
        deviceInfo.pQueueCreateInfos = &queueInfo;
        ASSERT_EQ(vkCreateDevice(physicalDevice, &deviceInfo, nullptr, &device), VK_SUCCESS);
        volkLoadDevice(device);
        vkGetDeviceQueue(device, queueFamily, 0, &queue);

        input = createBuffer();
        output = createBuffer();
        ASSERT_NE(input.mapped, nullptr);
        ASSERT_NE(output.mapped, nullptr);

        VkDescriptorSetLayoutBinding bindings[2] = {};
        for (uint32_t b = 0; b < 2; b++) {
            bindings[b].binding = b;
            bindings[b].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
            bindings[b].descriptorCount = 1;
            bindings[b].stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
        }
        VkDescriptorSetLayoutCreateInfo setInfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
        setInfo.bindingCount = 2;
        setInfo.pBindings = bindings;
        ASSERT_EQ(vkCreateDescriptorSetLayout(device, &setInfo, nullptr, &setLayout), VK_SUCCESS);

        VkPipelineLayoutCreateInfo layoutInfo{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
        layoutInfo.setLayoutCount = 1;
        layoutInfo.pSetLayouts = &setLayout;
        ASSERT_EQ(vkCreatePipelineLayout(device, &layoutInfo, nullptr, &pipelineLayout), VK_SUCCESS);

        VkDescriptorPoolSize poolSize{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 2};
        VkDescriptorPoolCreateInfo poolInfo{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
        poolInfo.maxSets = 1;
        poolInfo.poolSizeCount = 1;
        poolInfo.pPoolSizes = &poolSize;
        ASSERT_EQ(vkCreateDescriptorPool(device, &poolInfo, nullptr, &descriptorPool), VK_SUCCESS);
        VkDescriptorSetAllocateInfo allocateInfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
        allocateInfo.descriptorPool = descriptorPool;
        allocateInfo.descriptorSetCount = 1;
        allocateInfo.pSetLayouts = &setLayout;
        ASSERT_EQ(vkAllocateDescriptorSets(device, &allocateInfo, &descriptorSet), VK_SUCCESS);

        VkDescriptorBufferInfo bufferInfos[2] = {{input.buffer, 0, VK_WHOLE_SIZE}, {output.buffer, 0, VK_WHOLE_SIZE}};
        VkWriteDescriptorSet writes[2] = {};
        for (uint32_t b = 0; b < 2; b++) {
            writes[b].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
            writes[b].dstSet = descriptorSet;
            writes[b].dstBinding = b;
            writes[b].descriptorCount = 1;
            writes[b].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
            writes[b].pBufferInfo = &bufferInfos[b];
        }
        vkUpdateDescriptorSets(device, 2, writes, 0, nullptr);

        VkCommandPoolCreateInfo commandPoolInfo{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
        commandPoolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
        commandPoolInfo.queueFamilyIndex = queueFamily;
        ASSERT_EQ(vkCreateCommandPool(device, &commandPoolInfo, nullptr, &commandPool), VK_SUCCESS);
        VkCommandBufferAllocateInfo commandInfo{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
        commandInfo.commandPool = commandPool;
        commandInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        commandInfo.commandBufferCount = 1;
        ASSERT_EQ(vkAllocateCommandBuffers(device, &commandInfo, &commandBuffer), VK_SUCCESS);
        VkFenceCreateInfo fenceInfo{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
        ASSERT_EQ(vkCreateFence(device, &fenceInfo, nullptr, &fence), VK_SUCCESS);
    }

    void TearDown() override {
        if (device != VK_NULL_HANDLE) {
            vkDeviceWaitIdle(device);
            vkDestroyFence(device, fence, nullptr);
            vkDestroyCommandPool(device, commandPool, nullptr);
            vkDestroyDescriptorPool(device, descriptorPool, nullptr);
            vkDestroyPipelineLayout(device, pipelineLayout, nullptr);
            vkDestroyDescriptorSetLayout(device, setLayout, nullptr);
            for (HostBuffer* b : {&input, &output}) {
                vkDestroyBuffer(device, b->buffer, nullptr);
                vkFreeMemory(device, b->memory, nullptr);
            }
            vkDestroyDevice(device, nullptr);
        }
        if (instance != VK_NULL_HANDLE) {
            if (messenger != VK_NULL_HANDLE) {
                vkDestroyDebugUtilsMessengerEXT(instance, messenger, nullptr);
            }
            vkDestroyInstance(instance, nullptr);
        }
        std::string all;
        for (const std::string& m : validationMessages) {
            all += m + "\n";
        }
        EXPECT_TRUE(validationMessages.empty()) << all;
    }

    HostBuffer createBuffer() {
        HostBuffer b;
        VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
        info.size = InvocationCount * sizeof(uint32_t);
        info.usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
        info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
        if (vkCreateBuffer(device, &info, nullptr, &b.buffer) != VK_SUCCESS) {
            return b;
        }
        VkMemoryRequirements requirements;
        vkGetBufferMemoryRequirements(device, b.buffer, &requirements);
        VkPhysicalDeviceMemoryProperties memory;
        vkGetPhysicalDeviceMemoryProperties(physicalDevice, &memory);
        const VkMemoryPropertyFlags wanted = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
        uint32_t type = UINT32_MAX;
        for (uint32_t t = 0; t < memory.memoryTypeCount; t++) {
            if ((requirements.memoryTypeBits & (1u << t)) != 0 &&
                (memory.memoryTypes[t].propertyFlags & wanted) == wanted) {
                type = t;
                break;
            }
        }
        if (type == UINT32_MAX) {
            return b;
        }
        VkMemoryAllocateInfo allocate{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
        allocate.allocationSize = requirements.size;
        allocate.memoryTypeIndex = type;
        if (vkAllocateMemory(device, &allocate, nullptr, &b.memory) != VK_SUCCESS) {
            return b;
        }
        vkBindBufferMemory(device, b.buffer, b.memory, 0);
        void* mapped = nullptr;
        vkMapMemory(device, b.memory, 0, VK_WHOLE_SIZE, 0, &mapped);
        b.mapped = static_cast<uint32_t*>(mapped);
        return b;
    }

    // Runs the module over the input and returns the output buffer.
    std::vector<uint32_t> dispatch(const Words& code, const VkSpecializationInfo* specialization) {
        std::vector<uint32_t> result;
        VkShaderModuleCreateInfo moduleInfo{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
        moduleInfo.codeSize = code.size() * sizeof(uint32_t);
        moduleInfo.pCode = code.data();
        VkShaderModule module = VK_NULL_HANDLE;
        EXPECT_EQ(vkCreateShaderModule(device, &moduleInfo, nullptr, &module), VK_SUCCESS);

        VkComputePipelineCreateInfo pipelineInfo{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
        pipelineInfo.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        pipelineInfo.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
        pipelineInfo.stage.module = module;
        pipelineInfo.stage.pName = "main";
        pipelineInfo.stage.pSpecializationInfo = specialization;
        pipelineInfo.layout = pipelineLayout;
        VkPipeline pipeline = VK_NULL_HANDLE;
        EXPECT_EQ(vkCreateComputePipelines(device, VK_NULL_HANDLE, 1, &pipelineInfo, nullptr, &pipeline), VK_SUCCESS);

        std::memset(output.mapped, 0xCD, InvocationCount * sizeof(uint32_t));
        VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
        begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        vkResetCommandBuffer(commandBuffer, 0);
        vkBeginCommandBuffer(commandBuffer, &begin);
        vkCmdBindPipeline(commandBuffer, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
        vkCmdBindDescriptorSets(commandBuffer, VK_PIPELINE_BIND_POINT_COMPUTE, pipelineLayout, 0, 1, &descriptorSet, 0,
                                nullptr);
        vkCmdDispatch(commandBuffer, InvocationCount / LocalSize, 1, 1);
        VkMemoryBarrier barrier{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
        barrier.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
        barrier.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
        vkCmdPipelineBarrier(commandBuffer, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1,
                             &barrier, 0, nullptr, 0, nullptr);
        vkEndCommandBuffer(commandBuffer);

        VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
        submit.commandBufferCount = 1;
        submit.pCommandBuffers = &commandBuffer;
        vkResetFences(device, 1, &fence);
        EXPECT_EQ(vkQueueSubmit(queue, 1, &submit, fence), VK_SUCCESS);
        EXPECT_EQ(vkWaitForFences(device, 1, &fence, VK_TRUE, UINT64_MAX), VK_SUCCESS);

        result.assign(output.mapped, output.mapped + InvocationCount);
        vkDestroyPipeline(device, pipeline, nullptr);
        vkDestroyShaderModule(device, module, nullptr);
        return result;
    }
};

class Differential : public LavapipeCompute, public testing::WithParamInterface<const char*> {};

TEST_P(Differential, SpecialisedModulesComputeWhatTheOriginalComputes) {
    const Words original = loadFixture(GetParam());
    spvspec::Shader shader;
    ASSERT_TRUE(shader.parse(original.data(), original.size() * 4));

    std::mt19937 random(20261216);
    for (uint32_t i = 0; i < InvocationCount; i++) {
        input.mapped[i] = i < 16 ? i : random();
    }

    // Constants drawn to reach every side: small values, edges and noise.
    auto draw = [&](uint32_t which) -> uint32_t {
        switch (random() % 4) {
        case 0:
            return random() % 8;
        case 1:
            return which == 2 ? 31 : 0x80000000u + random() % 3;
        case 2:
            return which == 2 ? 16 : 0xFFFFFFFFu;
        default:
            return which == 2 ? random() % 32 : random();  // shift counts stay below 32
        }
    };

    VkSpecializationMapEntry entries[ConstantCount];
    for (uint32_t c = 0; c < ConstantCount; c++) {
        entries[c] = {c, c * 4, 4};
    }

    constexpr int Rounds = 12;
    for (int round = 0; round < Rounds; round++) {
        uint32_t values[ConstantCount];
        std::vector<spvspec::SpecConstant> constants;
        for (uint32_t c = 0; c < ConstantCount; c++) {
            values[c] = draw(c);
            constants.push_back({c, {values[c]}});
        }
        SCOPED_TRACE(testing::Message() << "round " << round << " constants " << values[0] << " " << values[1] << " "
                                        << values[2] << " " << values[3]);

        const Specialised specialised = specialise(shader, constants);
        ASSERT_TRUE(specialised.ok) << specialised.errors;
        ASSERT_EQ(validate(specialised.words), "");
        // The switch always folds, so the module always shrinks.
        EXPECT_LT(specialised.words.size(), original.size());

        VkSpecializationInfo info{ConstantCount, entries, sizeof(values), values};
        const std::vector<uint32_t> expected = dispatch(original, &info);
        const std::vector<uint32_t> actual = dispatch(specialised.words, nullptr);
        ASSERT_EQ(actual, expected);
        ASSERT_TRUE(validationMessages.empty()) << validationMessages.front();
    }
}

// A hand-written module covering every folding path, and a kernel compiled
// from HLSL.
INSTANTIATE_TEST_SUITE_P(Modules, Differential, testing::Values("differential", "combiner"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
