/*
 * Sets up the Vulkan backend: an instance, a logical device picked from the available GPUs, and
 * the queues, fences and semaphores that submit and track work. The interface constructor creates
 * the instance, and createDevice() then builds a device whose constructor selects extensions,
 * features and queue families and opens the native queues. Command queues share those native
 * queues through VulkanQueueFamily, with one mutex per native queue. Constructors report failure
 * by leaving a null handle, so the factories check isValid(). The define below must precede the
 * include and appear in one source file only, since it emits volk's function bodies.
 */
#define VOLK_IMPLEMENTATION
#include "rhi_vulkan.h"

#include <SDL.h>
#include <SDL_vulkan.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

namespace rhi {

namespace {

// The instance constructor adds the extensions SDL asks for to a copy of this set, so this holds
// only what is needed even without a window.
const std::set<std::string> RequiredInstanceExtensions = {VK_KHR_SURFACE_EXTENSION_NAME};
const std::set<std::string> OptionalInstanceExtensions = {};
const std::set<std::string> RequiredDeviceExtensions = {VK_KHR_SWAPCHAIN_EXTENSION_NAME};
// Each name here that the device advertises is enabled at device creation, even if the matching
// feature bit later proves to be off. Code that depends on a feature must therefore test the
// capability flag, not just the extension name.
const std::set<std::string> OptionalDeviceExtensions = {
    VK_EXT_DESCRIPTOR_INDEXING_EXTENSION_NAME,
    VK_EXT_SCALAR_BLOCK_LAYOUT_EXTENSION_NAME,
    VK_EXT_ROBUSTNESS_2_EXTENSION_NAME,
    VK_KHR_BUFFER_DEVICE_ADDRESS_EXTENSION_NAME,
    VK_KHR_SAMPLER_MIRROR_CLAMP_TO_EDGE_EXTENSION_NAME,
    VK_KHR_ACCELERATION_STRUCTURE_EXTENSION_NAME,
    VK_KHR_RAY_TRACING_PIPELINE_EXTENSION_NAME,
    VK_KHR_PIPELINE_LIBRARY_EXTENSION_NAME,
    VK_KHR_DEFERRED_HOST_OPERATIONS_EXTENSION_NAME,
    VK_EXT_SAMPLE_LOCATIONS_EXTENSION_NAME,
    VK_EXT_LOAD_STORE_OP_NONE_EXTENSION_NAME,
    VK_KHR_PRESENT_ID_EXTENSION_NAME,
    VK_KHR_PRESENT_WAIT_EXTENSION_NAME,
    VK_GOOGLE_DISPLAY_TIMING_EXTENSION_NAME,
    "VK_KHR_portability_subset",
};

RenderDeviceType toRenderDeviceType(VkPhysicalDeviceType type) {
    switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU:
        return RenderDeviceType::INTEGRATED;
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU:
        return RenderDeviceType::DISCRETE;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU:
        return RenderDeviceType::VIRTUAL;
    case VK_PHYSICAL_DEVICE_TYPE_CPU:
        return RenderDeviceType::CPU;
    default:
        return RenderDeviceType::UNKNOWN;
    }
}

// Puts a structure at the head of a pNext chain, overwriting its old pNext. Adding A and then B
// gives B -> A -> null. The chain holds plain pointers, so every structure must outlive the Vulkan
// call that reads it.
template <typename T> void prepend(void *&chain, T &structure) {
    structure.pNext = chain;
    chain = &structure;
}

// Sorts the available extensions against the wanted ones: fills the optional
// ones that are supported and reports every missing required one. False when
// any required extension is missing; `what` names what cannot be created.
bool checkExtensions(const std::vector<VkExtensionProperties> &available, const std::set<std::string> &required,
                     const std::set<std::string> &optional, const char *what,
                     std::set<std::string> &supportedOptional) {
    // Starts from everything required and erases what the driver lists, so the remainder is
    // exactly what is missing. A name listed twice does no harm, because erasing an absent entry
    // and inserting an existing one both do nothing.
    std::set<std::string> missing = required;
    for (const VkExtensionProperties &extension : available) {
        missing.erase(extension.extensionName);
        if (optional.count(extension.extensionName) != 0) {
            supportedOptional.insert(extension.extensionName);
        }
    }
    // All missing names are printed before the function gives up, so one run shows the complete
    // list.
    for (const std::string &name : missing) {
        fprintf(stderr, "Missing required extension: %s.\n", name.c_str());
    }
    if (!missing.empty()) {
        fprintf(stderr, "Unable to create %s. Required extensions are missing.\n", what);
        return false;
    }
    return true;
}

} // namespace

void reportVulkanFailure(const char *call, VkResult result) {
    // VkResult errors are negative, so the cast prints their two's complement form:
    // VK_ERROR_DEVICE_LOST, which is -4, appears as 0xFFFFFFFC.
    fprintf(stderr, "%s failed with error code 0x%X.\n", call, static_cast<unsigned>(result));
}

// ---------------------------------------------------------------- device choice

uint32_t deviceTypeScore(VkPhysicalDeviceType type) {
    switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU:
        return 4;
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU:
        return 3;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU:
        return 2;
    case VK_PHYSICAL_DEVICE_TYPE_CPU:
        return 1;
    default:
        return 0;
    }
}

// Returns an index into candidates, or -1 when nothing qualifies. The first candidate with the
// preferred name wins at once, whatever its type; otherwise the highest type score wins and ties
// keep the earlier entry. With integrated, discrete, discrete and no name match, the scores are 3,
// 4, 4 and the result is 1.
int choosePhysicalDevice(const std::vector<VulkanPhysicalDeviceCandidate> &candidates, const std::string &preferredDeviceName) {
    uint32_t bestScore = 0;
    int chosen = -1;
    for (size_t i = 0; i < candidates.size(); i++) {
        const VulkanPhysicalDeviceCandidate &candidate = candidates[i];
        // Type values above CPU, the last one known here, are skipped before the name test, so
        // even a matching name cannot select them. The unsigned cast makes a negative value fail
        // the test too.
        if (static_cast<uint32_t>(candidate.type) > VK_PHYSICAL_DEVICE_TYPE_CPU) {
            continue;
        }
        if (candidate.name == preferredDeviceName) {
            return static_cast<int>(i);
        }
        const uint32_t score = deviceTypeScore(candidate.type);
        if (score > bestScore) {
            chosen = static_cast<int>(i);
            bestScore = score;
        }
    }
    return chosen;
}

// Picks the most specialised family for each role: among the families with the required flags, the
// one with the fewest flag bits wins. Take family 0 with graphics, compute, transfer and sparse (4
// bits), family 1 with transfer and sparse (2 bits), and family 2 with compute, transfer and
// sparse (3 bits). Graphics gets 0, compute gets 2 and copy gets 1. Roles may end up sharing a
// family.
VulkanQueueFamilyChoice chooseQueueFamilies(const std::vector<VkQueueFamilyProperties> &families) {
    VulkanQueueFamilyChoice choice;
    // At least one entry is kept because pick() marks index 0 as used when no family matches,
    // which would write out of bounds on an empty list.
    choice.used.assign(std::max<size_t>(families.size(), 1), false);
    auto pick = [&](VkQueueFlags required) {
        // Starts above any real flag count, so the first matching family is taken without a
        // special case.
        uint32_t bestBits = 32;
        uint32_t bestIndex = 0;
        uint32_t bestQueueCount = 0;
        bool bestIsUsed = false;
        for (uint32_t i = 0; i < families.size(); i++) {
            const VkQueueFlags flags = families[i].queueFlags;
            if ((flags & required) != required) {
                continue;
            }
            const uint32_t bits = static_cast<uint32_t>(std::popcount(flags));
            bool take = bits < bestBits;
            if (bits == bestBits) {
                // On equal bit counts, a family with more queues wins, and so does an unclaimed
                // family over a claimed one. With two identical families of one queue each,
                // graphics takes 0. Compute then meets 0 as already used and moves to 1.
                take = families[i].queueCount > bestQueueCount || (!choice.used[i] && bestIsUsed);
            }
            if (take) {
                bestBits = bits;
                bestIndex = i;
                bestQueueCount = families[i].queueCount;
                bestIsUsed = choice.used[i];
            }
        }
        choice.used[bestIndex] = true;
        return bestIndex;
    };
    // The order matters: each pick marks its family as used, and later picks consult those marks
    // to break ties. Graphics goes first because it has the strictest requirements.
    choice.graphics = pick(VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT);
    choice.compute = pick(VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT);
    choice.copy = pick(VK_QUEUE_TRANSFER_BIT);
    return choice;
}

// ---------------------------------------------------------------- interface

VulkanInterface::VulkanInterface(SDL_Window *window) {
    // volk resolves the Vulkan entry points at run time, so no vk function can be called before
    // this succeeds.
    VkResult result = volkInitialize();
    if (result != VK_SUCCESS) {
        reportVulkanFailure("volkInitialize", result);
        return;
    }

    appInfo = {VK_STRUCTURE_TYPE_APPLICATION_INFO};
    appInfo.pApplicationName = "rhi";
    appInfo.applicationVersion = VK_MAKE_VERSION(1, 0, 0);
    appInfo.pEngineName = "rhi";
    appInfo.engineVersion = VK_MAKE_VERSION(1, 0, 0);
    appInfo.apiVersion = VK_API_VERSION_1_2;

    uint32_t extensionCount = 0;
    vkEnumerateInstanceExtensionProperties(nullptr, &extensionCount, nullptr);
    std::vector<VkExtensionProperties> available(extensionCount);
    vkEnumerateInstanceExtensionProperties(nullptr, &extensionCount, available.data());
    // The second call may return fewer entries than the first one counted, so the list is trimmed
    // to what was really written. The other enumerations here follow the same pattern.
    available.resize(extensionCount);

    std::set<std::string> required = RequiredInstanceExtensions;
    if (window != nullptr) {
        unsigned int sdlCount = 0;
        // SDL is asked twice, first for the count and then for the names. If either call fails,
        // the set keeps only the basic surface extension and creation carries on.
        if (SDL_Vulkan_GetInstanceExtensions(window, &sdlCount, nullptr)) {
            std::vector<const char *> sdlNames(sdlCount);
            if (SDL_Vulkan_GetInstanceExtensions(window, &sdlCount, sdlNames.data())) {
                for (unsigned int i = 0; i < sdlCount; i++) {
                    required.insert(sdlNames[i]);
                }
            }
        }
    }

    std::set<std::string> supportedOptional;
    if (!checkExtensions(available, required, OptionalInstanceExtensions, "instance", supportedOptional)) {
        return;
    }

    // These pointers refer to strings owned by the two sets, so both sets must stay alive and
    // unchanged until vkCreateInstance returns.
    std::vector<const char *> enabled;
    for (const std::string &name : required) {
        enabled.push_back(name.c_str());
    }
    for (const std::string &name : supportedOptional) {
        enabled.push_back(name.c_str());
    }

    VkInstanceCreateInfo createInfo = {VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    createInfo.pApplicationInfo = &appInfo;
    createInfo.enabledExtensionCount = static_cast<uint32_t>(enabled.size());
    createInfo.ppEnabledExtensionNames = enabled.data();
    result = vkCreateInstance(&createInfo, nullptr, &instance);
    if (result != VK_SUCCESS) {
        reportVulkanFailure("vkCreateInstance", result);
        // The handle is reset explicitly because the destructor destroys any instance that is not
        // null.
        instance = VK_NULL_HANDLE;
        return;
    }

    // Loads the functions that need an instance. The device enumeration below and
    // vkDestroyInstance in the destructor depend on it.
    volkLoadInstance(instance);
    capabilities.shaderFormat = RenderShaderFormat::SPIRV;

    uint32_t deviceCount = 0;
    vkEnumeratePhysicalDevices(instance, &deviceCount, nullptr);
    std::vector<VkPhysicalDevice> devices(deviceCount);
    vkEnumeratePhysicalDevices(instance, &deviceCount, devices.data());
    devices.resize(deviceCount);
    for (VkPhysicalDevice device : devices) {
        VkPhysicalDeviceProperties properties;
        vkGetPhysicalDeviceProperties(device, &properties);
        // Applies the same type limit as choosePhysicalDevice(), so every name listed here can be
        // passed to createDevice() and matched.
        if (static_cast<uint32_t>(properties.deviceType) <= VK_PHYSICAL_DEVICE_TYPE_CPU) {
            deviceNames.emplace_back(properties.deviceName);
        }
    }
}

// Vulkan requires all devices made from an instance to be destroyed before the instance itself, so
// every VulkanDevice must be gone by now.
VulkanInterface::~VulkanInterface() {
    if (instance != VK_NULL_HANDLE) {
        vkDestroyInstance(instance, nullptr);
    }
}

// A device that fails part-way through construction is still a complete C++ object. Dropping it
// here runs its destructor, which copes with a null handle, and the caller receives nullptr.
std::unique_ptr<RenderDevice> VulkanInterface::createDevice(const std::string &preferredDeviceName) {
    auto device = std::make_unique<VulkanDevice>(this, preferredDeviceName);
    if (!device->isValid()) {
        return nullptr;
    }
    return device;
}

std::unique_ptr<RenderInterface> CreateVulkanInterface(SDL_Window *window) {
    auto renderInterface = std::make_unique<VulkanInterface>(window);
    if (!renderInterface->isValid()) {
        return nullptr;
    }
    return renderInterface;
}

// ---------------------------------------------------------------- device

VulkanDevice::VulkanDevice(VulkanInterface *renderInterface, const std::string &preferredDeviceName) : renderInterface(renderInterface) {
    VkInstance instance = renderInterface->instance;
    uint32_t deviceCount = 0;
    vkEnumeratePhysicalDevices(instance, &deviceCount, nullptr);
    std::vector<VkPhysicalDevice> devices(deviceCount);
    vkEnumeratePhysicalDevices(instance, &deviceCount, devices.data());
    devices.resize(deviceCount);
    if (devices.empty()) {
        fprintf(stderr, "Unable to find devices that support Vulkan.\n");
        return;
    }

    std::vector<VulkanPhysicalDeviceCandidate> candidates;
    // Runs parallel to candidates and devices, so the single index from choosePhysicalDevice()
    // addresses all three.
    std::vector<VkPhysicalDeviceProperties> candidateProperties;
    for (VkPhysicalDevice device : devices) {
        VkPhysicalDeviceProperties properties;
        vkGetPhysicalDeviceProperties(device, &properties);
        candidates.push_back({properties.deviceName, properties.deviceType});
        candidateProperties.push_back(properties);
    }
    const int chosen = choosePhysicalDevice(candidates, preferredDeviceName);
    if (chosen < 0) {
        fprintf(stderr, "Unable to find a device with the required features.\n");
        return;
    }
    physicalDevice = devices[chosen];
    description.name = candidates[chosen].name;
    description.type = toRenderDeviceType(candidates[chosen].type);
    description.vendorId = candidateProperties[chosen].vendorID;
    description.driverVersion = candidateProperties[chosen].driverVersion;
    capabilities.maxTextureDimension2D = candidateProperties[chosen].limits.maxImageDimension2D;

    uint32_t extensionCount = 0;
    vkEnumerateDeviceExtensionProperties(physicalDevice, nullptr, &extensionCount, nullptr);
    std::vector<VkExtensionProperties> available(extensionCount);
    vkEnumerateDeviceExtensionProperties(physicalDevice, nullptr, &extensionCount, available.data());
    available.resize(extensionCount);
    std::set<std::string> supportedOptional;
    if (!checkExtensions(available, RequiredDeviceExtensions, OptionalDeviceExtensions, "device",
                         supportedOptional)) {
        return;
    }
    // Answers for optional extensions only. A required name is never put into this set, so asking
    // about the swapchain extension would return false.
    auto supports = [&](const char *name) { return supportedOptional.count(name) != 0; };

    vkGetPhysicalDeviceProperties(physicalDevice, &physicalDeviceProperties);

    // Features promoted to Vulkan 1.2 are read from the core structure on a
    // 1.2 device, whether or not the old extension name is advertised; the
    // extension structures serve older devices only.
    const bool core12 = physicalDeviceProperties.apiVersion >= VK_API_VERSION_1_2;
    // Each structure is zeroed apart from its type. One that is never chained into the query
    // therefore reads as "feature not supported" in the checks that follow.
    VkPhysicalDeviceVulkan12Features vulkan12Features = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
    VkPhysicalDeviceDescriptorIndexingFeatures indexingFeatures = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DESCRIPTOR_INDEXING_FEATURES};
    VkPhysicalDeviceScalarBlockLayoutFeatures scalarBlockLayoutFeatures = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SCALAR_BLOCK_LAYOUT_FEATURES};
    VkPhysicalDeviceBufferDeviceAddressFeatures bufferDeviceAddressFeatures = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_BUFFER_DEVICE_ADDRESS_FEATURES};
    VkPhysicalDevicePresentIdFeaturesKHR presentIdFeatures = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_ID_FEATURES_KHR};
    VkPhysicalDevicePresentWaitFeaturesKHR presentWaitFeatures = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_WAIT_FEATURES_KHR};
    VkPhysicalDeviceRobustness2FeaturesEXT robustnessFeatures = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ROBUSTNESS_2_FEATURES_EXT};
    VkPhysicalDevicePortabilitySubsetFeaturesKHR portabilityFeatures = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PORTABILITY_SUBSET_FEATURES_KHR};
    VkPhysicalDeviceRayTracingPipelineFeaturesKHR rtPipelineFeatures = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_TRACING_PIPELINE_FEATURES_KHR};
    VkPhysicalDeviceAccelerationStructureFeaturesKHR accelerationStructureFeatures = {
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ACCELERATION_STRUCTURE_FEATURES_KHR};

    // Present wait refers to ids supplied through present id, so the two extensions are useful
    // only as a pair.
    const bool presentIdAndWait = supports(VK_KHR_PRESENT_ID_EXTENSION_NAME) && supports(VK_KHR_PRESENT_WAIT_EXTENSION_NAME);
    const bool rtExtensions = supports(VK_KHR_RAY_TRACING_PIPELINE_EXTENSION_NAME) && supports(VK_KHR_ACCELERATION_STRUCTURE_EXTENSION_NAME);
    const bool portability = supports("VK_KHR_portability_subset");

    void *queryChain = nullptr;
    // Vulkan forbids chaining the combined 1.2 structure together with the individual structures
    // it absorbed, so exactly one of these branches may run.
    if (core12) {
        prepend(queryChain, vulkan12Features);
    } else {
        if (supports(VK_EXT_DESCRIPTOR_INDEXING_EXTENSION_NAME)) {
            prepend(queryChain, indexingFeatures);
        }
        if (supports(VK_EXT_SCALAR_BLOCK_LAYOUT_EXTENSION_NAME)) {
            prepend(queryChain, scalarBlockLayoutFeatures);
        }
        if (supports(VK_KHR_BUFFER_DEVICE_ADDRESS_EXTENSION_NAME)) {
            prepend(queryChain, bufferDeviceAddressFeatures);
        }
    }
    if (presentIdAndWait) {
        prepend(queryChain, presentIdFeatures);
        prepend(queryChain, presentWaitFeatures);
    }
    if (supports(VK_EXT_ROBUSTNESS_2_EXTENSION_NAME)) {
        prepend(queryChain, robustnessFeatures);
    }
    if (portability) {
        prepend(queryChain, portabilityFeatures);
    }
    if (rtExtensions) {
        prepend(queryChain, rtPipelineFeatures);
        prepend(queryChain, accelerationStructureFeatures);
    }
    VkPhysicalDeviceFeatures2 features = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
    // One call fills the core features and every chained structure. Only structures whose
    // extension or version the device supports have been chained.
    features.pNext = queryChain;
    vkGetPhysicalDeviceFeatures2(physicalDevice, &features);

    if (rtExtensions) {
        // The result is stored in a member, so the ray tracing limits remain readable after this
        // constructor ends.
        rtPipelineProperties = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_TRACING_PIPELINE_PROPERTIES_KHR};
        VkPhysicalDeviceProperties2 properties2 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
        properties2.pNext = &rtPipelineProperties;
        vkGetPhysicalDeviceProperties2(physicalDevice, &properties2);
        rtPipelineProperties.pNext = nullptr;
    }
    if (supports(VK_EXT_SAMPLE_LOCATIONS_EXTENSION_NAME)) {
        sampleLocationProperties = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SAMPLE_LOCATIONS_PROPERTIES_EXT};
        VkPhysicalDeviceProperties2 properties2 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
        properties2.pNext = &sampleLocationProperties;
        vkGetPhysicalDeviceProperties2(physicalDevice, &properties2);
        sampleLocationProperties.pNext = nullptr;
    }

    // Enable chain: every structure keeps the values the device reported.
    void *enableChain = nullptr;
    // Advertising the extensions is not enough; the driver must also report both feature bits.
    // From here on, the structures filled by the query are relinked into a second chain, so their
    // old links are cleared while their values stay.
    if (rtExtensions && rtPipelineFeatures.rayTracingPipeline && accelerationStructureFeatures.accelerationStructure) {
        rtPipelineFeatures.pNext = nullptr;
        accelerationStructureFeatures.pNext = nullptr;
        prepend(enableChain, rtPipelineFeatures);
        prepend(enableChain, accelerationStructureFeatures);
        capabilities.raytracing = true;
    }

    VkBool32 partiallyBound, variableCount, runtimeArray, scalarBlockLayout, bufferDeviceAddress;
    if (core12) {
        partiallyBound = vulkan12Features.descriptorBindingPartiallyBound;
        variableCount = vulkan12Features.descriptorBindingVariableDescriptorCount;
        runtimeArray = vulkan12Features.runtimeDescriptorArray;
        scalarBlockLayout = vulkan12Features.scalarBlockLayout;
        bufferDeviceAddress = vulkan12Features.bufferDeviceAddress;
    } else {
        // Without the matching extension, these structures were never filled and still hold zeros,
        // so the flags come out false without another support check.
        partiallyBound = indexingFeatures.descriptorBindingPartiallyBound;
        variableCount = indexingFeatures.descriptorBindingVariableDescriptorCount;
        runtimeArray = indexingFeatures.runtimeDescriptorArray;
        scalarBlockLayout = scalarBlockLayoutFeatures.scalarBlockLayout;
        bufferDeviceAddress = bufferDeviceAddressFeatures.bufferDeviceAddress;
    }
    // All three bits are needed together. A device with partially bound and runtime arrays but no
    // variable descriptor count is treated as having no descriptor indexing.
    capabilities.descriptorIndexing = partiallyBound && variableCount && runtimeArray;
    capabilities.scalarBlockLayout = scalarBlockLayout;
    capabilities.bufferDeviceAddress = bufferDeviceAddress;

    // The 1.2 structure and the extension's name the update-after-bind features alike.
    auto readUpdateAfterBind = [this](const auto &indexing) {
        updateAfterBind[VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER] = indexing.descriptorBindingUniformBufferUpdateAfterBind;
        updateAfterBind[VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE] = indexing.descriptorBindingSampledImageUpdateAfterBind;
        updateAfterBind[VK_DESCRIPTOR_TYPE_STORAGE_IMAGE] = indexing.descriptorBindingStorageImageUpdateAfterBind;
        updateAfterBind[VK_DESCRIPTOR_TYPE_STORAGE_BUFFER] = indexing.descriptorBindingStorageBufferUpdateAfterBind;
        updateAfterBind[VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER] = indexing.descriptorBindingUniformTexelBufferUpdateAfterBind;
        updateAfterBind[VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER] = indexing.descriptorBindingStorageTexelBufferUpdateAfterBind;
        // Vulkan has no separate feature bit for samplers; the sampled image bit covers them as
        // well.
        updateAfterBind[VK_DESCRIPTOR_TYPE_SAMPLER] = indexing.descriptorBindingSampledImageUpdateAfterBind;
    };
    if (core12) {
        if (!capabilities.descriptorIndexing) {
            // Without the three features the renderer relies on, descriptor
            // indexing stays off altogether.
            VkPhysicalDeviceVulkan12Features reported = vulkan12Features;
            // Wiping the structure drops every descriptor indexing bit at once. Only the features
            // copied back below stay enabled, so a further 1.2 feature must be added to that list
            // to survive on such devices.
            vulkan12Features = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
            vulkan12Features.scalarBlockLayout = reported.scalarBlockLayout;
            vulkan12Features.bufferDeviceAddress = reported.bufferDeviceAddress;
            vulkan12Features.timelineSemaphore = reported.timelineSemaphore;
            vulkan12Features.hostQueryReset = reported.hostQueryReset;
            vulkan12Features.uniformBufferStandardLayout = reported.uniformBufferStandardLayout;
            vulkan12Features.imagelessFramebuffer = reported.imagelessFramebuffer;
            vulkan12Features.separateDepthStencilLayouts = reported.separateDepthStencilLayouts;
            vulkan12Features.vulkanMemoryModel = reported.vulkanMemoryModel;
            vulkan12Features.vulkanMemoryModelDeviceScope = reported.vulkanMemoryModelDeviceScope;
            vulkan12Features.shaderInt8 = reported.shaderInt8;
            vulkan12Features.shaderFloat16 = reported.shaderFloat16;
            vulkan12Features.storageBuffer8BitAccess = reported.storageBuffer8BitAccess;
        }
        // The buffer-device-address capture features are for debugging tools only.
        vulkan12Features.bufferDeviceAddressCaptureReplay = VK_FALSE;
        vulkan12Features.bufferDeviceAddressMultiDevice = VK_FALSE;
        vulkan12Features.pNext = nullptr;
        prepend(enableChain, vulkan12Features);
        // Read after the possible wipe above, so the table records what is being enabled rather
        // than what the driver first reported.
        readUpdateAfterBind(vulkan12Features);
    } else {
        // On older devices the update-after-bind table is written only when descriptor indexing is
        // turned on.
        if (capabilities.descriptorIndexing) {
            indexingFeatures.pNext = nullptr;
            prepend(enableChain, indexingFeatures);
            readUpdateAfterBind(indexingFeatures);
        }
        if (capabilities.scalarBlockLayout) {
            scalarBlockLayoutFeatures.pNext = nullptr;
            prepend(enableChain, scalarBlockLayoutFeatures);
        }
        if (capabilities.bufferDeviceAddress) {
            bufferDeviceAddressFeatures.pNext = nullptr;
            bufferDeviceAddressFeatures.bufferDeviceAddressCaptureReplay = VK_FALSE;
            bufferDeviceAddressFeatures.bufferDeviceAddressMultiDevice = VK_FALSE;
            prepend(enableChain, bufferDeviceAddressFeatures);
        }
    }
    if (presentIdAndWait && presentIdFeatures.presentId && presentWaitFeatures.presentWait) {
        presentIdFeatures.pNext = nullptr;
        presentWaitFeatures.pNext = nullptr;
        prepend(enableChain, presentIdFeatures);
        prepend(enableChain, presentWaitFeatures);
        capabilities.presentWait = true;
    }
    // Robustness features are enabled only if null descriptors are among them. Otherwise the flag
    // stays unset and a small buffer is created at the end of this constructor.
    if (supports(VK_EXT_ROBUSTNESS_2_EXTENSION_NAME) && robustnessFeatures.nullDescriptor) {
        robustnessFeatures.pNext = nullptr;
        prepend(enableChain, robustnessFeatures);
        nullDescriptorSupported = true;
    }
    if (portability) {
        portabilityFeatures.pNext = nullptr;
        prepend(enableChain, portabilityFeatures);
    }

    // Queue families.
    uint32_t familyCount = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(physicalDevice, &familyCount, nullptr);
    std::vector<VkQueueFamilyProperties> families(familyCount);
    vkGetPhysicalDeviceQueueFamilyProperties(physicalDevice, &familyCount, families.data());
    families.resize(familyCount);
    VulkanQueueFamilyChoice choice = chooseQueueFamilies(families);
    // The slot order is a contract with the VulkanCommandQueue constructor: 0 is graphics, 1 is
    // compute and 2 is copy.
    queueFamilyIndices[0] = choice.graphics;
    queueFamilyIndices[1] = choice.compute;
    queueFamilyIndices[2] = choice.copy;
    // Indexed by Vulkan family index, so unused families keep an empty entry. The minimum of one
    // keeps index 0 valid, as in chooseQueueFamilies().
    queueFamilies.resize(std::max<size_t>(families.size(), 1));

    // Has one entry for each queue that can be requested from a family, so its size must match the
    // limit of 4 used below.
    static const float priorities[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    std::vector<VkDeviceQueueCreateInfo> queueCreateInfos;
    for (uint32_t i = 0; i < families.size(); i++) {
        if (!choice.used[i]) {
            continue;
        }
        VkDeviceQueueCreateInfo queueInfo = {VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
        queueInfo.queueFamilyIndex = i;
        // A family offering 16 queues is limited to 4, while one offering a single queue gets 1.
        // Asking for more than the family has would be invalid.
        queueInfo.queueCount = std::min(families[i].queueCount, 4u);
        queueInfo.pQueuePriorities = priorities;
        queueCreateInfos.push_back(queueInfo);
        // Sized once and never again in this code. Command queues keep pointers into this vector,
        // which a later resize could leave dangling.
        queueFamilies[i].queues.resize(queueInfo.queueCount);
    }

    std::vector<const char *> enabledNames;
    for (const std::string &name : RequiredDeviceExtensions) {
        enabledNames.push_back(name.c_str());
        enabledExtensions.insert(name);
    }
    for (const std::string &name : supportedOptional) {
        enabledNames.push_back(name.c_str());
        enabledExtensions.insert(name);
    }

    VkDeviceCreateInfo createInfo = {VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
    // Core features travel through pEnabledFeatures below, so this chain must not contain a
    // VkPhysicalDeviceFeatures2; Vulkan allows only one of the two. Every core feature the device
    // reported is enabled.
    createInfo.pNext = enableChain;
    createInfo.queueCreateInfoCount = static_cast<uint32_t>(queueCreateInfos.size());
    createInfo.pQueueCreateInfos = queueCreateInfos.data();
    createInfo.enabledExtensionCount = static_cast<uint32_t>(enabledNames.size());
    createInfo.ppEnabledExtensionNames = enabledNames.data();
    createInfo.pEnabledFeatures = &features.features;
    VkResult result = vkCreateDevice(physicalDevice, &createInfo, nullptr, &vk);
    if (result != VK_SUCCESS) {
        reportVulkanFailure("vkCreateDevice", result);
        vk = VK_NULL_HANDLE;
        return;
    }

    // Families that were not chosen have no queues, so the inner loop skips them and only queues
    // requested at creation are fetched.
    for (uint32_t family = 0; family < queueFamilies.size(); family++) {
        for (uint32_t index = 0; index < queueFamilies[family].queues.size(); index++) {
            vkGetDeviceQueue(vk, family, index, &queueFamilies[family].queues[index].vk);
        }
    }

    allocator = std::make_unique<VulkanMemoryAllocator>(physicalDevice, vk, capabilities.bufferDeviceAddress);

    const VkPhysicalDeviceMemoryProperties &memoryProperties = allocator->getMemoryProperties();
    for (uint32_t i = 0; i < memoryProperties.memoryHeapCount; i++) {
        if (memoryProperties.memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) {
            // Keeps the largest device-local heap instead of a sum: heaps of 8 GiB and 256 MiB
            // give 8 GiB.
            description.dedicatedVideoMemory = std::max(description.dedicatedVideoMemory, memoryProperties.memoryHeaps[i].size);
        }
    }
    enabledFeatures = features.features;
    capabilities.geometryShader = features.features.geometryShader;
    capabilities.sampleLocations = sampleLocationProperties.sampleLocationSampleCounts != 0;
    capabilities.resolveModes = true;
    capabilities.raytracingStateUpdate = false;
    capabilities.samplerMirrorClampToEdge = supports(VK_KHR_SAMPLER_MIRROR_CLAMP_TO_EDGE_EXTENSION_NAME);
    capabilities.displayTiming = supports(VK_GOOGLE_DISPLAY_TIMING_EXTENSION_NAME);
    loadStoreOpNoneSupported = supports(VK_EXT_LOAD_STORE_OP_NONE_EXTENSION_NAME);
    // The threshold is 512 MiB and the comparison is strict, so a heap of exactly that size gives
    // false.
    capabilities.preferHDR = description.dedicatedVideoMemory > 0x20000000ull;

    if (!nullDescriptorSupported) {
        // Comes last because the buffer is built from this device, which by now has its handle and
        // its allocator.
        nullBuffer = std::make_unique<VulkanBuffer>(this, nullptr, RenderBufferDesc{16, RenderHeapType::DEFAULT, RenderBufferFlag::VERTEX, false});
    }
}

VulkanDevice::~VulkanDevice() { release(); }

// Tears down in reverse order of creation: the buffer, then the allocator, then the device both
// depend on. Safe to call repeatedly, since each step leaves a null behind, and the destructor
// calls it again.
void VulkanDevice::release() {
    nullBuffer.reset();
    allocator.reset();
    if (vk != VK_NULL_HANDLE) {
        vkDestroyDevice(vk, nullptr);
        vk = VK_NULL_HANDLE;
    }
}

// Returns Vulkan's bit mask, in which each bit's value is a sample count: 5 means 1 and 4 samples.
// The answer is a device-wide limit for depth or colour framebuffers, not a query about the
// particular format.
uint32_t VulkanDevice::getSampleCountsSupported(RenderFormat format) const {
    if (format == RenderFormat::D32_FLOAT || format == RenderFormat::D32_FLOAT_S8_UINT || format == RenderFormat::D16_UNORM) {
        return physicalDeviceProperties.limits.framebufferDepthSampleCounts;
    }
    return physicalDeviceProperties.limits.framebufferColorSampleCounts;
}

std::unique_ptr<RenderCommandQueue> VulkanDevice::createCommandQueue(RenderCommandListType type) {
    return std::make_unique<VulkanCommandQueue>(this, type);
}

std::unique_ptr<RenderCommandFence> VulkanDevice::createCommandFence() { return std::make_unique<VulkanCommandFence>(this); }

std::unique_ptr<RenderCommandSemaphore> VulkanDevice::createCommandSemaphore() { return std::make_unique<VulkanCommandSemaphore>(this); }

// ---------------------------------------------------------------- queues

uint32_t VulkanQueueFamily::leastUsedQueueIndex() const {
    uint32_t best = 0;
    for (uint32_t i = 1; i < queues.size(); i++) {
        if (queues[i].virtualQueues.size() < queues[best].virtualQueues.size()) {
            best = i;
        }
    }
    return best;
}

// Attaches a command queue to the least loaded native queue. Several command queues can share one,
// for example when five are created on a family limited to four.
void VulkanQueueFamily::add(VulkanCommandQueue *commandQueue) {
    const uint32_t index = leastUsedQueueIndex();
    VulkanQueue &queue = queues[index];
    if (queue.mutex == nullptr) {
        // Created on first use and then kept, so all command queues sharing this native queue lock
        // the same mutex. Holding it by pointer also keeps VulkanQueue movable, which the vector
        // needs.
        queue.mutex = std::make_unique<std::mutex>();
    }
    commandQueue->queue = &queue;
    commandQueue->queueIndex = index;
    queue.virtualQueues.insert(commandQueue);
}

void VulkanQueueFamily::remove(VulkanCommandQueue *commandQueue) {
    // The stored index identifies the native queue that add() picked. The bounds check makes this
    // a no-op if the index does not fit the family.
    if (commandQueue->queueIndex < queues.size()) {
        queues[commandQueue->queueIndex].virtualQueues.erase(commandQueue);
    }
}

VulkanCommandQueue::VulkanCommandQueue(VulkanDevice *device, RenderCommandListType type) : device(device), type(type) {
    switch (type) {
    case RenderCommandListType::COMPUTE:
        familyIndex = device->queueFamilyIndices[1];
        break;
    case RenderCommandListType::COPY:
        familyIndex = device->queueFamilyIndices[2];
        break;
    // Any type other than compute or copy goes to the graphics family, which was chosen for
    // supporting all three kinds of work.
    default:
        familyIndex = device->queueFamilyIndices[0];
        break;
    }
    device->queueFamilies[familyIndex].add(this);
}

// Reaches into the device to detach itself, so a command queue must be destroyed before its
// device.
VulkanCommandQueue::~VulkanCommandQueue() { device->queueFamilies[familyIndex].remove(this); }

std::unique_ptr<RenderCommandList> VulkanCommandQueue::createCommandList() { return std::make_unique<VulkanCommandList>(this); }

// Gathers the native handles and sends everything as a single submission. The casts are unchecked,
// so all lists, semaphores and the fence must come from this backend.
void VulkanCommandQueue::executeCommandLists(const RenderCommandList **commandLists, uint32_t commandListCount,
                                             RenderCommandSemaphore **waitSemaphores, uint32_t waitSemaphoreCount,
                                             RenderCommandSemaphore **signalSemaphores, uint32_t signalSemaphoreCount,
                                             RenderCommandFence *signalFence) {
    // The scratch vectors keep their capacity between calls to avoid repeated allocation. Being
    // per thread, they can be filled without holding the queue mutex.
    thread_local std::vector<VkSemaphore> waitScratch;
    thread_local std::vector<VkPipelineStageFlags> waitStageScratch;
    thread_local std::vector<VkSemaphore> signalScratch;
    thread_local std::vector<VkCommandBuffer> commandBufferScratch;
    waitScratch.clear();
    waitStageScratch.clear();
    signalScratch.clear();
    commandBufferScratch.clear();
    for (uint32_t i = 0; i < waitSemaphoreCount; i++) {
        waitScratch.push_back(static_cast<VulkanCommandSemaphore *>(waitSemaphores[i])->vk);
        // Vulkan reads the stage list in parallel with the semaphore list, so each semaphore needs
        // exactly one entry. Work in stages before colour output may start before the semaphore is
        // signalled.
        waitStageScratch.push_back(VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT);
    }
    for (uint32_t i = 0; i < signalSemaphoreCount; i++) {
        signalScratch.push_back(static_cast<VulkanCommandSemaphore *>(signalSemaphores[i])->vk);
    }
    for (uint32_t i = 0; i < commandListCount; i++) {
        commandBufferScratch.push_back(static_cast<const VulkanCommandList *>(commandLists[i])->vk);
    }

    VkSubmitInfo submitInfo = {VK_STRUCTURE_TYPE_SUBMIT_INFO};
    submitInfo.commandBufferCount = static_cast<uint32_t>(commandBufferScratch.size());
    submitInfo.pCommandBuffers = commandBufferScratch.data();
    if (!waitScratch.empty()) {
        submitInfo.waitSemaphoreCount = static_cast<uint32_t>(waitScratch.size());
        submitInfo.pWaitSemaphores = waitScratch.data();
        submitInfo.pWaitDstStageMask = waitStageScratch.data();
    }
    if (!signalScratch.empty()) {
        submitInfo.signalSemaphoreCount = static_cast<uint32_t>(signalScratch.size());
        submitInfo.pSignalSemaphores = signalScratch.data();
    }

    VkFence fence = signalFence != nullptr ? static_cast<VulkanCommandFence *>(signalFence)->vk : VK_NULL_HANDLE;
    VkResult result;
    {
        // Vulkan requires submissions to one VkQueue to be serialised by the application. The
        // mutex belongs to the native queue, so it also covers other command queues sharing it,
        // and it is held only for the submit itself.
        std::lock_guard<std::mutex> lock(*queue->mutex);
        result = vkQueueSubmit(queue->vk, 1, &submitInfo, fence);
    }
    if (result != VK_SUCCESS) {
        reportVulkanFailure("vkQueueSubmit", result);
    }
}

// Blocks without a timeout until the fence is signalled, then resets it so it can be passed to
// another submission. Each wait therefore needs its own submission. If the wait fails, the fence
// is not reset.
void VulkanCommandQueue::waitForCommandFence(RenderCommandFence *fence) {
    VkFence vkFence = static_cast<VulkanCommandFence *>(fence)->vk;
    VkResult result = vkWaitForFences(device->vk, 1, &vkFence, VK_TRUE, UINT64_MAX);
    if (result != VK_SUCCESS) {
        reportVulkanFailure("vkWaitForFences", result);
        return;
    }
    vkResetFences(device->vk, 1, &vkFence);
}

VulkanCommandFence::VulkanCommandFence(VulkanDevice *device) : device(device) {
    // No flags are set, so the fence starts unsignalled and can go straight into
    // executeCommandLists().
    VkFenceCreateInfo createInfo = {VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    VkResult result = vkCreateFence(device->vk, &createInfo, nullptr, &vk);
    if (result != VK_SUCCESS) {
        reportVulkanFailure("vkCreateFence", result);
        vk = VK_NULL_HANDLE;
    }
}

VulkanCommandFence::~VulkanCommandFence() {
    if (vk != VK_NULL_HANDLE) {
        // Uses the device's handle, so fences must be destroyed before the device is released. The
        // same holds for semaphores.
        vkDestroyFence(device->vk, vk, nullptr);
    }
}

VulkanCommandSemaphore::VulkanCommandSemaphore(VulkanDevice *device) : device(device) {
    // With no type structure chained, Vulkan creates a binary semaphore, so each signal is
    // consumed by one wait.
    VkSemaphoreCreateInfo createInfo = {VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    VkResult result = vkCreateSemaphore(device->vk, &createInfo, nullptr, &vk);
    if (result != VK_SUCCESS) {
        reportVulkanFailure("vkCreateSemaphore", result);
        vk = VK_NULL_HANDLE;
    }
}

VulkanCommandSemaphore::~VulkanCommandSemaphore() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroySemaphore(device->vk, vk, nullptr);
    }
}

} // namespace rhi
