// The Vulkan back end of the GPU interface.
#pragma once

#include <volk.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "rhi/rhi.h"
#include "rhi_vulkan_memory.h"

namespace rhi {

// Declares the Vulkan implementation of the rhi interfaces, with free functions for the
// translations and choices around them. Control starts at VulkanInterface, which creates a
// VulkanDevice; the device creates queues, resources, layouts and pipelines, and a
// VulkanCommandQueue creates command lists and swap chains. Objects keep raw pointers to the
// device, queue or resource they depend on, so those must be destroyed after them. Constructors
// cannot return an error, so a failed creation shows as a null Vulkan handle, which isValid tests
// where a class has it. Barrier stages and texture layouts live on the resources, not on the
// command lists.
class VulkanCommandQueue;
class VulkanDevice;
class VulkanInterface;
class VulkanPool;
class VulkanTexture;

// ---------------------------------------------------------------- translations

VkFormat toVk(RenderFormat format);
VkImageLayout toVk(RenderTextureLayout layout);
VkDescriptorType toVk(RenderDescriptorRangeType type);
// The stages arrive as a plain uint32_t mask, which offers no enum type to overload toVk on, so
// this translation has its own name.
VkShaderStageFlags toVkShaderStages(uint32_t renderShaderStageFlags);
VkFilter toVk(RenderFilter filter);
VkSamplerMipmapMode toVk(RenderMipmapMode mode);
VkSamplerAddressMode toVk(RenderTextureAddressMode mode);
VkCompareOp toVk(RenderComparisonFunction function);
VkBorderColor toVk(RenderBorderColor color);
VkPrimitiveTopology toVk(RenderPrimitiveTopology topology);
VkCullModeFlags toVk(RenderCullMode mode);
VkFrontFace toVk(RenderFrontFace face);
VkStencilOp toVk(RenderStencilOp op);
VkBlendFactor toVk(RenderBlend blend);
VkBlendOp toVk(RenderBlendOperation op);
VkLogicOp toVk(RenderLogicOperation op);
// toVk(RenderFormat) already returns a VkFormat, and C++ cannot overload on the return type alone,
// hence the separate name.
VkIndexType toVkIndexType(RenderFormat format);
// Shader stage of a ray-tracing symbol; 0 for a type that has none.
VkShaderStageFlagBits toVk(RenderRaytracingShaderType type);
// Build flags of an acceleration structure's two build preferences. Vulkan
// refuses both at once: fast tracing then wins, since a caller who asks for it
// has said more than the default fast build.
VkBuildAccelerationStructureFlagsKHR toVkBuildFlags(bool preferFastBuild, bool preferFastTrace);
// Pipeline stages that a set of barrier stages stands for on a device.
VkPipelineStageFlags toVkPipelineStages(RenderBarrierStages stages, bool geometryShader, bool raytracing);
// Vulkan accepts the shader-device-address usage only where the bufferDeviceAddress feature is
// enabled, so the description alone does not settle the flags.
VkBufferUsageFlags toVkBufferUsage(const RenderBufferDesc &desc, bool bufferDeviceAddress);
// The view dimension of a whole texture; UNKNOWN for an unknown dimension.
RenderTextureViewDimension toViewDimension(RenderTextureDimension dimension);
// Vulkan has separate view types for arrays, and a plain 2D view covers exactly one layer, so the
// layer count is needed besides the dimension.
VkImageViewType toVkImageViewType(RenderTextureViewDimension dimension, uint32_t layerCount);
// The copy region between a texture subresource and a buffer placed
// footprint, at (x, y, z) in the texture; rows are whole blocks for
// block-compressed textures.
VkBufferImageCopy toVkBufferImageCopy(const RenderTextureCopyLocation &subresource, const RenderTextureCopyLocation &footprint,
                                      RenderFormat textureFormat, VkImageAspectFlags textureAspect, uint32_t x, uint32_t y, uint32_t z);
// Fixed-point factor (16 fractional bits) that turns timestamp ticks into nanoseconds.
uint64_t timestampFactor(float timestampPeriod);
uint64_t ticksToNanoseconds(uint64_t ticks, uint64_t factor);

// ---------------------------------------------------------------- device choice

// Score of a physical-device type: discrete 4, integrated 3, virtual 2, CPU 1, others 0.
uint32_t deviceTypeScore(VkPhysicalDeviceType type);

// Holds just what the choice depends on, so choosePhysicalDevice needs no Vulkan handle. The index
// it returns counts in the candidates' order, so they have to be listed in the same order as the
// devices they describe.
struct VulkanPhysicalDeviceCandidate {
    std::string name;
    VkPhysicalDeviceType type = VK_PHYSICAL_DEVICE_TYPE_OTHER;
};

// Index of the device to use, or -1 when none qualifies.
int choosePhysicalDevice(const std::vector<VulkanPhysicalDeviceCandidate> &candidates, const std::string &preferredDeviceName);

// Family indices by role. Roles may share a family on hardware that has few of them, while Vulkan
// wants a single queue create info per family, so device creation has to go by family and not by
// role.
struct VulkanQueueFamilyChoice {
    uint32_t graphics = 0;
    uint32_t compute = 0;
    uint32_t copy = 0;
    std::vector<bool> used;
};

// Takes the family properties in the order Vulkan enumerates them, since a position in that list
// is the family index that Vulkan expects back.
VulkanQueueFamilyChoice chooseQueueFamilies(const std::vector<VkQueueFamilyProperties> &families);

// ---------------------------------------------------------------- interface and device

class VulkanInterface : public RenderInterface {
public:
    explicit VulkanInterface(SDL_Window *window);
    ~VulkanInterface() override;
    std::unique_ptr<RenderDevice> createDevice(const std::string &preferredDeviceName) override;
    // Returns a reference to the member, so it is valid only while the interface lives.
    const std::vector<std::string> &getDeviceNames() const override { return deviceNames; }
    const RenderInterfaceCapabilities &getCapabilities() const override { return capabilities; }
    // Tells whether construction got as far as a Vulkan instance; it has to be checked before a
    // device is created.
    bool isValid() const { return instance != VK_NULL_HANDLE; }

    VkInstance instance = VK_NULL_HANDLE;
    VkApplicationInfo appInfo = {};
    RenderInterfaceCapabilities capabilities;
    std::vector<std::string> deviceNames;
};

// One driver queue, which several VulkanCommandQueue objects may share when more of them are
// created than the family offers.
struct VulkanQueue {
    VkQueue vk = VK_NULL_HANDLE;
    // Vulkan requires submissions and presents on one VkQueue to be synchronised by the
    // application, and command queues sharing it may run on different threads. The mutex sits
    // behind a pointer because std::mutex cannot be moved, while elements of the queues vector
    // must be.
    std::unique_ptr<std::mutex> mutex;
    // The command queues attached now; their number is the load that leastUsedQueueIndex compares.
    std::unordered_set<VulkanCommandQueue *> virtualQueues;
};

struct VulkanQueueFamily {
    // VulkanCommandQueue keeps a VulkanQueue pointer, so this vector must not grow once command
    // queues exist, or its elements would move away from under them.
    std::vector<VulkanQueue> queues;

    // The queue with the fewest command queues attached, the lowest index on a tie.
    uint32_t leastUsedQueueIndex() const;
    // Each add needs a remove before the command queue is destroyed. Otherwise a dead pointer
    // stays in virtualQueues and keeps counting as load.
    void add(VulkanCommandQueue *commandQueue);
    void remove(VulkanCommandQueue *commandQueue);
};

class VulkanDevice : public RenderDevice {
public:
    // The preferred name is matched against the device candidates by choosePhysicalDevice. Check
    // isValid afterwards, as construction has no other way to report failure.
    VulkanDevice(VulkanInterface *renderInterface, const std::string &preferredDeviceName);
    ~VulkanDevice() override;
    std::unique_ptr<RenderDescriptorSet> createDescriptorSet(const RenderDescriptorSetDesc &desc) override;
    std::unique_ptr<RenderShader> createShader(const void *data, uint64_t size, const char *entryPointName, RenderShaderFormat format) override;
    std::unique_ptr<RenderSampler> createSampler(const RenderSamplerDesc &desc) override;
    std::unique_ptr<RenderPipeline> createComputePipeline(const RenderComputePipelineDesc &desc) override;
    std::unique_ptr<RenderPipeline> createGraphicsPipeline(const RenderGraphicsPipelineDesc &desc) override;
    std::unique_ptr<RenderPipeline> createRaytracingPipeline(const RenderRaytracingPipelineDesc &desc, const RenderPipeline *previousPipeline) override;
    std::unique_ptr<RenderCommandQueue> createCommandQueue(RenderCommandListType type) override;
    std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDesc &desc) override;
    std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc &desc) override;
    std::unique_ptr<RenderAccelerationStructure> createAccelerationStructure(const RenderAccelerationStructureDesc &desc) override;
    std::unique_ptr<RenderPool> createPool(const RenderPoolDesc &desc) override;
    std::unique_ptr<RenderPipelineLayout> createPipelineLayout(const RenderPipelineLayoutDesc &desc) override;
    std::unique_ptr<RenderCommandFence> createCommandFence() override;
    std::unique_ptr<RenderCommandSemaphore> createCommandSemaphore() override;
    std::unique_ptr<RenderFramebuffer> createFramebuffer(const RenderFramebufferDesc &desc) override;
    std::unique_ptr<RenderQueryPool> createQueryPool(uint32_t queryCount) override;
    // Fills the build info that VulkanCommandList::buildBottomLevelAS later takes as const. The
    // order is to fill the info, create the structure and its scratch buffer, and then record the
    // build.
    void setBottomLevelASBuildInfo(RenderBottomLevelASBuildInfo &buildInfo, const RenderBottomLevelASMesh *meshes, uint32_t meshCount,
                                   bool preferFastBuild, bool preferFastTrace) override;
    // The top-level counterpart. When the build is recorded, the GPU reads the instances from a
    // buffer passed separately, so the instance data must have reached that buffer by then.
    void setTopLevelASBuildInfo(RenderTopLevelASBuildInfo &buildInfo, const RenderTopLevelASInstance *instances, uint32_t instanceCount,
                                bool preferFastBuild, bool preferFastTrace) override;
    // Needs a finished ray-tracing pipeline, because the table holds shader group handles that
    // exist only after creation. The groups name programs by the values getProgram returned.
    void setShaderBindingTableInfo(RenderShaderBindingTableInfo &tableInfo, const RenderShaderBindingGroups &groups,
                                   const RenderPipeline *pipeline, RenderDescriptorSet **descriptorSets, uint32_t descriptorSetCount) override;
    const RenderDeviceCapabilities &getCapabilities() const override { return capabilities; }
    const RenderDeviceDescription &getDescription() const override { return description; }
    uint32_t getSampleCountsSupported(RenderFormat format) const override;
    // Capture is not offered by this back end, so both calls report failure.
    bool beginCapture() override { return false; }
    bool endCapture() override { return false; }

    bool isValid() const { return vk != VK_NULL_HANDLE; }
    void release();

    VkDevice vk = VK_NULL_HANDLE;
    VulkanInterface *renderInterface = nullptr;
    // Physical devices belong to the VkInstance and are not destroyed separately, so the interface
    // must outlive the device.
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    VkPhysicalDeviceProperties physicalDeviceProperties = {};
    VkPhysicalDeviceFeatures enabledFeatures = {};
    std::unique_ptr<VulkanMemoryAllocator> allocator;
    // The values are Vulkan family indices, and two roles may hold the same one.
    uint32_t queueFamilyIndices[3] = {}; // graphics, compute, copy
    std::vector<VulkanQueueFamily> queueFamilies;
    RenderDeviceCapabilities capabilities;
    RenderDeviceDescription description;
    // Vulkan reports here the group handle size, the handle alignment and the base alignment, the
    // three quantities that shaderBindingTableStride and fillShaderBindingTable work with.
    VkPhysicalDeviceRayTracingPipelinePropertiesKHR rtPipelineProperties = {};
    VkPhysicalDeviceSampleLocationsPropertiesEXT sampleLocationProperties = {};
    // A VulkanBuffer holds an allocation, so it has to go before the allocator. Members are
    // destroyed in reverse order of declaration, and this one is declared after allocator; keep it
    // that way.
    std::unique_ptr<RenderBuffer> nullBuffer;
    // Decides whether createRenderPass may leave a read-only depth attachment neither loaded nor
    // stored. Without support, Vulkan does not accept those NONE operations.
    bool loadStoreOpNoneSupported = false;
    // With this feature Vulkan accepts a null handle in a descriptor write; without it a real
    // resource has to be written.
    bool nullDescriptorSupported = false;
    // Descriptor types whose bindings may be updated after being bound, by the
    // device's update-after-bind features.
    bool updateAfterBind[VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT + 1] = {};
    std::set<std::string> enabledExtensions;
};

// ---------------------------------------------------------------- queues and synchronisation

class VulkanCommandQueue : public RenderCommandQueue {
public:
    VulkanCommandQueue(VulkanDevice *device, RenderCommandListType type);
    ~VulkanCommandQueue() override;
    std::unique_ptr<RenderCommandList> createCommandList() override;
    std::unique_ptr<RenderSwapChain> createSwapChain(const RenderSwapChainDesc &desc) override;
    // The GPU starts after the wait semaphores and signals the other semaphores and the fence at
    // the end. The command lists must stay alive, and must not be recorded again, until
    // waitForCommandFence has seen that fence signalled.
    void executeCommandLists(const RenderCommandList **commandLists, uint32_t commandListCount, RenderCommandSemaphore **waitSemaphores,
                             uint32_t waitSemaphoreCount, RenderCommandSemaphore **signalSemaphores, uint32_t signalSemaphoreCount,
                             RenderCommandFence *signalFence) override;
    void waitForCommandFence(RenderCommandFence *fence) override;

    // Points at shared state, not at a queue of its own; familyIndex and queueIndex give the
    // position of the same entry within the device.
    VulkanQueue *queue = nullptr;
    VulkanDevice *device = nullptr;
    uint32_t familyIndex = 0;
    uint32_t queueIndex = 0;
    RenderCommandListType type = RenderCommandListType::UNKNOWN;
};

// Lets the CPU wait for the GPU: executeCommandLists signals it and waitForCommandFence blocks on
// it.
class VulkanCommandFence : public RenderCommandFence {
public:
    explicit VulkanCommandFence(VulkanDevice *device);
    ~VulkanCommandFence() override;
    VkFence vk = VK_NULL_HANDLE;
    VulkanDevice *device = nullptr;
};

// Orders GPU work against other GPU work or presentation. Submissions, acquireTexture and present
// take it, and this class offers the CPU no wait on it.
class VulkanCommandSemaphore : public RenderCommandSemaphore {
public:
    explicit VulkanCommandSemaphore(VulkanDevice *device);
    ~VulkanCommandSemaphore() override;
    VkSemaphore vk = VK_NULL_HANDLE;
    VulkanDevice *device = nullptr;
};

// ---------------------------------------------------------------- resources

class VulkanBuffer : public RenderBuffer {
public:
    VulkanBuffer(VulkanDevice *device, VulkanPool *pool, const RenderBufferDesc &desc);
    ~VulkanBuffer() override;
    void *map(uint32_t subresource, const RenderRange *readRange) override;
    void unmap(uint32_t subresource, const RenderRange *writtenRange) override;
    std::unique_ptr<RenderBufferFormattedView> createBufferFormattedView(RenderFormat format) override;
    void setName(const std::string &name) override {}
    uint64_t getDeviceAddress() const override;
    bool isValid() const override { return vk != VK_NULL_HANDLE; }

    VkBuffer vk = VK_NULL_HANDLE;
    VulkanDevice *device = nullptr;
    // Stays null for a buffer without a pool. The pointer does not keep the pool alive, so the
    // pool must outlive the buffers placed in it.
    VulkanPool *pool = nullptr;
    // The memory bound to vk. Vulkan wants memory to stay in place while a buffer bound to it is
    // in use, so the two are given up together.
    VulkanAllocation *allocation = nullptr;
    RenderBufferDesc desc;
    // A Vulkan barrier needs source and destination stages, but barriers() receives only one set,
    // so the earlier stages are remembered here. They follow the order of recording, which means
    // command lists touching one buffer should execute in the order they were recorded.
    RenderBarrierStages barrierStages = RenderBarrierStage::NONE;
};

// A typed view for texel buffer descriptors. It refers to the buffer's handle, so it must be
// destroyed before the buffer.
class VulkanBufferFormattedView : public RenderBufferFormattedView {
public:
    VulkanBufferFormattedView(VulkanBuffer *buffer, RenderFormat format);
    ~VulkanBufferFormattedView() override;
    VkBufferView vk = VK_NULL_HANDLE;
    VulkanBuffer *buffer = nullptr;
};

class VulkanTexture : public RenderTexture {
public:
    // Leaves a null image with ownsImage false, which suits swap chain images: those belong to the
    // VkSwapchainKHR and must not be destroyed one by one.
    VulkanTexture() = default;
    VulkanTexture(VulkanDevice *device, VulkanPool *pool, const RenderTextureDesc &desc);
    ~VulkanTexture() override;
    std::unique_ptr<RenderTextureView> createTextureView(const RenderTextureViewDesc &desc) const override;
    void setName(const std::string &name) override {}
    bool isValid() const override { return vk != VK_NULL_HANDLE; }
    // Sets up imageSubresourceRange from the description. An image view needs that range, so this
    // comes before createImageView.
    void fillSubresourceRange();
    VkResult createImageView(VkFormat format);
    // Kept apart from the view's aspect. For a combined depth-stencil image, Vulkan by default
    // wants both aspects in a layout transition, while a view that is sampled may select only one.
    VkImageAspectFlags barrierAspect() const;

    VkImage vk = VK_NULL_HANDLE;
    VkImageView imageView = VK_NULL_HANDLE;
    VkFormat imageFormat = VK_FORMAT_UNDEFINED;
    VkImageSubresourceRange imageSubresourceRange = {};
    VulkanDevice *device = nullptr;
    VulkanPool *pool = nullptr;
    VulkanAllocation *allocation = nullptr;
    // The layout the image was last moved to, from which the next transition takes its old layout.
    // UNKNOWN means no barrier has set one yet.
    RenderTextureLayout textureLayout = RenderTextureLayout::UNKNOWN;
    RenderBarrierStages barrierStages = RenderBarrierStage::NONE;
    // Guards destruction: only an image created for this object may be destroyed with it.
    bool ownsImage = false;
    RenderTextureDesc desc;
};

class VulkanTextureView : public RenderTextureView {
public:
    // A non-zero aspect replaces the texture's own (depth or colour).
    VulkanTextureView(VulkanTexture *texture, const RenderTextureViewDesc &desc, VkImageAspectFlags aspect = 0);
    ~VulkanTextureView() override;
    VkImageView vk = VK_NULL_HANDLE;
    // Not owned; the texture must outlive the view, since a VkImageView is useless once its image
    // is gone.
    VulkanTexture *texture = nullptr;
    RenderTextureViewDesc desc;
    VkImageSubresourceRange subresourceRange = {};
};

// Groups buffers and textures into one memory pool. Resources made here keep a raw pointer back to
// it and must be destroyed first.
class VulkanPool : public RenderPool {
public:
    VulkanPool(VulkanDevice *device, const RenderPoolDesc &desc);
    ~VulkanPool() override;
    std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDesc &desc) override;
    std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc &desc) override;
    std::unique_ptr<VulkanMemoryPool> vk;
    VulkanDevice *device = nullptr;
};

class VulkanSampler : public RenderSampler {
public:
    VulkanSampler(VulkanDevice *device, const RenderSamplerDesc &desc);
    ~VulkanSampler() override;
    VkSampler vk = VK_NULL_HANDLE;
    VulkanDevice *device = nullptr;
};

// ---------------------------------------------------------------- shaders, descriptor sets, layouts

class VulkanShader : public RenderShader {
public:
    VulkanShader(VulkanDevice *device, const void *data, uint64_t size, const char *entryPointName, RenderShaderFormat format);
    ~VulkanShader() override;
    void setName(const std::string &name) override {}
    VkShaderModule vk = VK_NULL_HANDLE;
    // A shader module may contain several entry points, so the name is kept until a pipeline is
    // created. Vulkan takes it as a char pointer, so the string must still exist during that call.
    std::string entryPointName;
    VulkanDevice *device = nullptr;
    RenderShaderFormat format = RenderShaderFormat::UNKNOWN;
};

// Flat descriptor index -> (binding, array element) of a set description.
struct VulkanDescriptorIndexTable {
    // An array element is the flat index minus the flat index where its binding starts. For ranges
    // of 1, 4 and 2 descriptors the bindings start at 0, 1 and 5, so flat index 3 belongs to the
    // second range, at element 3 - 1 = 2.
    std::vector<uint32_t> descriptorIndexBases;
    std::vector<uint32_t> descriptorBindingIndices;

    void build(const RenderDescriptorSetDesc &desc);
    // Counts flat descriptors, not bindings: ranges of 1, 4 and 2 give 7. It is 0 until build has
    // run.
    uint32_t size() const { return static_cast<uint32_t>(descriptorBindingIndices.size()); }
};

class VulkanDescriptorSetLayout {
public:
    VulkanDescriptorSetLayout(VulkanDevice *device, const RenderDescriptorSetDesc &desc);
    ~VulkanDescriptorSetLayout();
    // The class owns a Vulkan handle, and a copy would destroy it a second time. Deleting the copy
    // operations also suppresses the implicit moves, which is why owners hold it through
    // unique_ptr.
    VulkanDescriptorSetLayout(const VulkanDescriptorSetLayout &) = delete;
    VulkanDescriptorSetLayout &operator=(const VulkanDescriptorSetLayout &) = delete;

    VkDescriptorSetLayout vk = VK_NULL_HANDLE;
    // Kept after creation because a descriptor write must state the binding number and type, which
    // the VkDescriptorSetLayout handle cannot be asked for.
    std::vector<VkDescriptorSetLayoutBinding> setBindings;
    VulkanDescriptorIndexTable indices;
    VulkanDevice *device = nullptr;
    // Vulkan wants this reflected in the layout's flags and in the flags of the pool that its sets
    // come from, so both must be decided alike.
    bool updateAfterBind = false;
};

class VulkanPipelineLayout : public RenderPipelineLayout {
public:
    VulkanPipelineLayout(VulkanDevice *device, const RenderPipelineLayoutDesc &desc);
    ~VulkanPipelineLayout() override;
    VkPipelineLayout vk = VK_NULL_HANDLE;
    // setPushConstants receives only a range index and looks up the stages and offset here. Vulkan
    // requires the stage flags of a push to cover those of the ranges it overlaps.
    std::vector<VkPushConstantRange> pushConstantRanges;
    std::vector<std::unique_ptr<VulkanDescriptorSetLayout>> descriptorSetLayouts;
    VulkanDevice *device = nullptr;
};

class VulkanDescriptorSet : public RenderDescriptorSet {
public:
    VulkanDescriptorSet(VulkanDevice *device, const RenderDescriptorSetDesc &desc);
    ~VulkanDescriptorSet() override;
    // Which argument matters depends on the type of the binding at this index: texel buffers need
    // the formatted view, structured buffers the structured one.
    void setBuffer(uint32_t descriptorIndex, const RenderBuffer *buffer, uint64_t bufferSize, const RenderBufferStructuredView *bufferStructuredView,
                   const RenderBufferFormattedView *bufferFormattedView) override;
    void setTexture(uint32_t descriptorIndex, const RenderTexture *texture, RenderTextureLayout textureLayout,
                    const RenderTextureView *textureView) override;
    void setSampler(uint32_t descriptorIndex, const RenderSampler *sampler) override;
    void setAccelerationStructure(uint32_t descriptorIndex, const RenderAccelerationStructure *accelerationStructure) override;
    // Returns false (and writes nothing) for an index outside the set.
    bool setDescriptor(uint32_t descriptorIndex, const VkDescriptorBufferInfo *bufferInfo, const VkDescriptorImageInfo *imageInfo,
                       const VkBufferView *texelBufferView, void *next);
    // The map merges ranges of equal type into one count per type. Vulkan allows a variable
    // descriptor count only on the last binding, which is why the flag concerns the last range.
    static VkDescriptorPool createDescriptorPool(VulkanDevice *device, const std::map<VkDescriptorType, uint32_t> &typeCounts,
                                                 bool lastRangeIsBoundless);

    VkDescriptorSet vk = VK_NULL_HANDLE;
    // The set has its own layout, separate from those in a VulkanPipelineLayout. Vulkan compares
    // layouts by definition and not by handle, so the set can be bound wherever the pipeline
    // layout was built from an equal set description.
    std::unique_ptr<VulkanDescriptorSetLayout> setLayout;
    // The pool serves this set alone, and destroying it frees the set with it.
    VkDescriptorPool descriptorPool = VK_NULL_HANDLE;
    VulkanDevice *device = nullptr;
    uint32_t descriptorCount = 0; // descriptors that may be written
};

// ---------------------------------------------------------------- pipelines

class VulkanPipeline : public RenderPipeline {
public:
    // Calls such as setPipeline receive only the base class; this tag tells which derived class it
    // is, and so which bind point applies.
    enum class Type : uint32_t { UNKNOWN = 0, COMPUTE = 1, GRAPHICS = 2, RAYTRACING = 3 };
    VulkanPipeline(VulkanDevice *device, Type type) : device(device), type(type) {}
    VulkanDevice *device = nullptr;
    Type type = Type::UNKNOWN;
};

class VulkanComputePipeline : public VulkanPipeline {
public:
    VulkanComputePipeline(VulkanDevice *device, const RenderComputePipelineDesc &desc);
    ~VulkanComputePipeline() override;
    void setName(const std::string &name) const override {}
    // Programs are shader groups, which exist only in ray-tracing pipelines, so the name is
    // ignored.
    RenderPipelineProgram getProgram(const std::string &name) const override { return 0; }
    bool isValid() const override { return vk != VK_NULL_HANDLE; }
    VkPipeline vk = VK_NULL_HANDLE;
};

class VulkanGraphicsPipeline : public VulkanPipeline {
public:
    VulkanGraphicsPipeline(VulkanDevice *device, const RenderGraphicsPipelineDesc &desc);
    ~VulkanGraphicsPipeline() override;
    void setName(const std::string &name) const override {}
    RenderPipelineProgram getProgram(const std::string &name) const override { return 0; }
    // The single-subpass render pass of pipelines and framebuffers: attachments
    // are loaded and stored, and a read-only depth attachment is neither where
    // the device allows that.
    static VkRenderPass createRenderPass(VulkanDevice *device, const VkFormat *colorAttachmentFormats, uint32_t colorAttachmentCount,
                                         VkFormat depthAttachmentFormat, VkSampleCountFlagBits sampleCount,
                                         bool depthAttachmentReadOnly = false);
    // Number of viewports and scissors a pipeline declares.
    static uint32_t viewportCount(uint32_t renderTargetCount, bool multiViewport);
    bool isValid() const override { return vk != VK_NULL_HANDLE; }

    VkPipeline vk = VK_NULL_HANDLE;
    // Created for the pipeline and not shared with framebuffers. Vulkan only asks that the two
    // passes be compatible in formats and sample counts; load and store operations may differ, so
    // one pipeline also works with a framebuffer whose depth is read-only.
    VkRenderPass renderPass = VK_NULL_HANDLE;
};

// Specialisation record of a pipeline: map entries and data of n constants.
struct VulkanSpecialization {
    std::vector<VkSpecializationMapEntry> entries;
    std::vector<uint32_t> data;
    // Contains pointers into entries and data. Copying the struct would leave the copy pointing at
    // the original's vectors, and changing a vector after build can invalidate them.
    VkSpecializationInfo info = {};

    // Each constant takes one 32-bit word of data, so three constants lie at byte offsets 0, 4 and
    // 8 and the record is 12 bytes long. The result must stay alive until the pipeline has been
    // created.
    void build(const RenderSpecConstant *constants, uint32_t count);
    // Without constants this is null, which Vulkan reads as a stage that is not specialised.
    const VkSpecializationInfo *get() const { return entries.empty() ? nullptr : &info; }
};

// ---------------------------------------------------------------- ray tracing

class VulkanAccelerationStructure : public RenderAccelerationStructure {
public:
    VulkanAccelerationStructure(VulkanDevice *device, const RenderAccelerationStructureDesc &desc);
    ~VulkanAccelerationStructure() override;

    VkAccelerationStructureKHR vk = VK_NULL_HANDLE;
    VulkanDevice *device = nullptr;
    RenderAccelerationStructureType type = RenderAccelerationStructureType::UNKNOWN;
};

class VulkanRaytracingPipeline : public VulkanPipeline {
public:
    VulkanRaytracingPipeline(VulkanDevice *device, const RenderRaytracingPipelineDesc &desc, const RenderPipeline *previousPipeline);
    ~VulkanRaytracingPipeline() override;
    void setName(const std::string &name) const override {}
    // The shader group registered under the name; a name the pipeline never
    // registered gives VK_SHADER_UNUSED_KHR, which no shader binding table
    // record is written for.
    RenderPipelineProgram getProgram(const std::string &name) const override;
    bool isValid() const override { return vk != VK_NULL_HANDLE; }

    VkPipeline vk = VK_NULL_HANDLE;
    // Filled when the pipeline is created and read by getProgram. The values are shader group
    // positions, the same order in which fillShaderBindingTable expects the handles.
    std::unordered_map<std::string, RenderPipelineProgram> nameProgramMap;
    uint32_t groupCount = 0; // shader groups, 0 until creation succeeded
    uint32_t descriptorSetCount = 0;
};

// Acceleration-structure and scratch sizes are kept in multiples of 256 bytes.
uint64_t alignAccelerationStructureSize(uint64_t size);

// Records of handleSize bytes are spaced by the handle size aligned up to the
// handle alignment and then to the base alignment, so that every region
// starts on a base-aligned offset.
uint32_t shaderBindingTableStride(uint32_t handleSize, uint32_t handleAlignment, uint32_t baseAlignment);

// Lays out a shader binding table for the groups (ray generation, miss, hit
// group, callable, in that order) and copies the handle of each program into
// its record. handles holds groupCount handles of handleSize bytes in group
// order; a program outside them leaves its record zero (a null shader).
void fillShaderBindingTable(RenderShaderBindingTableInfo &tableInfo, const RenderShaderBindingGroups &groups, const uint8_t *handles,
                            uint32_t groupCount, uint32_t handleSize, uint32_t handleAlignment, uint32_t baseAlignment);

// ---------------------------------------------------------------- framebuffers and queries

class VulkanFramebuffer : public RenderFramebuffer {
public:
    VulkanFramebuffer(VulkanDevice *device, const RenderFramebufferDesc &desc);
    ~VulkanFramebuffer() override;
    uint32_t getWidth() const override { return width; }
    uint32_t getHeight() const override { return height; }
    // Looks for the texture among the colour and depth attachments by identity, so a different
    // texture object never matches, even with an equal description.
    bool contains(const VulkanTexture *texture) const;

    VulkanDevice *device = nullptr;
    VkFramebuffer vk = VK_NULL_HANDLE;
    // Defines the attachments that vk was created for. A command list begins its pass with this
    // handle and remembers it in activeRenderPass.
    VkRenderPass renderPass = VK_NULL_HANDLE;
    // These textures are not owned and must outlive the framebuffer.
    std::vector<const VulkanTexture *> colorAttachments;
    const VulkanTexture *depthAttachment = nullptr;
    // A depth attachment may need other aspects than the texture's own view has, hence a view of
    // its own. It must last as long as vk, which refers to it.
    std::unique_ptr<VulkanTextureView> depthStencilView;
    bool depthAttachmentReadOnly = false;
    uint32_t width = 0;
    uint32_t height = 0;
};

// The order of use is resetQueryPool, writeTimestamp, execution, a wait on the fence, then
// queryResults; getResults shows what the last queryResults call stored and does not ask the GPU.
class VulkanQueryPool : public RenderQueryPool {
public:
    VulkanQueryPool(VulkanDevice *device, uint32_t queryCount);
    ~VulkanQueryPool() override;
    void queryResults() override;
    const uint64_t *getResults() const override { return results.data(); }
    uint32_t getCount() const override { return static_cast<uint32_t>(results.size()); }

    VulkanDevice *device = nullptr;
    std::vector<uint64_t> results;
    VkQueryPool vk = VK_NULL_HANDLE;
};

// ---------------------------------------------------------------- swap chains

// Image count to ask for: at least the surface's minimum, and at most its
// maximum when it has one (a maximum of 0 means no limit).
uint32_t chooseSwapChainImageCount(uint32_t requested, uint32_t minImageCount, uint32_t maxImageCount);
// The window's pixel size clamped to the surface's extent range.
VkExtent2D chooseSwapChainExtent(uint32_t windowWidth, uint32_t windowHeight, const VkSurfaceCapabilitiesKHR &capabilities);
// Refresh rate in Hz of a refresh duration in nanoseconds, 0 when unknown.
uint32_t refreshRateFromDuration(uint64_t refreshDuration);

class VulkanSwapChain : public RenderSwapChain {
public:
    VulkanSwapChain(VulkanCommandQueue *commandQueue, const RenderSwapChainDesc &desc);
    ~VulkanSwapChain() override;
    // Takes an index that acquireTexture gave out. The wait semaphores must be signalled by the
    // work that draws the image, or it could be shown unfinished.
    bool present(uint32_t textureIndex, RenderCommandSemaphore **waitSemaphores, uint32_t waitSemaphoreCount) override;
    void wait() override;
    // Replaces the images and their views, so framebuffers built on the old ones must be rebuilt,
    // and the GPU must have finished with them beforehand. The number of textures may change as
    // well.
    bool resize() override;
    bool needsResize() const override;
    void setVsyncEnabled(bool vsyncEnabled) override;
    bool isVsyncEnabled() const override;
    uint32_t getWidth() const override { return width; }
    uint32_t getHeight() const override { return height; }
    // The swap chain keeps ownership. The index must be below getTextureCount.
    RenderTexture *getTexture(uint32_t textureIndex) override { return textures[textureIndex].get(); }
    uint32_t getTextureCount() const override { return textureCount; }
    // The index can arrive while the display still reads that image, so work that draws to it must
    // wait on signalSemaphore.
    bool acquireTexture(RenderCommandSemaphore *signalSemaphore, uint32_t *textureIndex) override;
    SDL_Window *getWindow() const override { return window; }
    // A minimised window can have no area, and Vulkan refuses a swap chain with a zero extent, so
    // callers skip rendering while this is true.
    bool isEmpty() const override;
    // Expressed in Hz, whereas a refresh duration is in nanoseconds: 16666667 ns corresponds to 60
    // Hz.
    uint32_t getRefreshRate() const override;

    void getWindowSize(uint32_t *windowWidth, uint32_t *windowHeight) const;
    // Must run before releaseSwapChain, because the views refer to images that vanish with the
    // swap chain.
    void releaseImageViews();
    void releaseSwapChain();

    SDL_Window *window = nullptr;
    RenderFormat format = RenderFormat::UNKNOWN;
    uint32_t requestedTextureCount = 0; // as the description asked, kept for every re-creation
    uint32_t textureCount = 0;          // as the driver made them
    bool presentIdEnabled = false;
    // Limits how many presented frames may be pending before wait blocks. Waiting for a given
    // present needs present ids, so it depends on presentIdEnabled.
    uint32_t maxFrameLatency = 0;
    VkSwapchainKHR vk = VK_NULL_HANDLE;
    VulkanCommandQueue *commandQueue = nullptr;
    // The swap chain is created on this surface, so vk has to be destroyed first.
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    uint32_t width = 0;
    uint32_t height = 0;
    VkSurfaceFormatKHR surfaceFormat = {};
    VkPresentModeKHR presentMode = VK_PRESENT_MODE_FIFO_KHR;
    // The mode wanted next, while presentMode is the one in use. A swap chain's mode is normally
    // fixed at creation, so setVsyncEnabled changes this one and the difference is settled by a
    // resize.
    VkPresentModeKHR requiredPresentMode = VK_PRESENT_MODE_FIFO_KHR;
    VkCompositeAlphaFlagBitsKHR compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    // One wrapper per image, kept across re-creations (see resize).
    std::vector<std::unique_ptr<VulkanTexture>> textures;
    // Vulkan requires the ids presented on one swap chain to increase, and 0 stands for no id, so
    // counting begins above it.
    uint64_t currentPresentId = 0;
    // Vulkan guarantees FIFO on a surface but not the immediate mode, so turning vsync off depends
    // on this.
    bool immediateSupported = false;
    bool usable = false; // construction found a surface, a format and presentation
    bool stale = false;  // a re-creation failed: the next resize tries again
};

// ---------------------------------------------------------------- command lists

class VulkanCommandList : public RenderCommandList {
public:
    VulkanCommandList(VulkanCommandQueue *queue);
    ~VulkanCommandList() override;
    // A Vulkan command buffer starts without bound state, so the pipeline, layouts, descriptor
    // sets and framebuffer must be set again for each recording.
    void begin() override;
    // Vulkan does not allow a command buffer to end inside a render pass, so an active one must be
    // closed first.
    void end() override;
    // stages says where the resources are used next; the previous stages and layout come from the
    // resources themselves. Layout transitions of this kind do not belong inside a render pass, so
    // an active one has to end before them.
    void barriers(RenderBarrierStages stages, const RenderBufferBarrier *bufferBarriers, uint32_t bufferBarriersCount,
                  const RenderTextureBarrier *textureBarriers, uint32_t textureBarriersCount) override;
    // Vulkan forbids dispatches inside a render pass. The same holds for traceRays, the copy and
    // resolve commands and the acceleration structure builds.
    void dispatch(uint32_t threadGroupCountX, uint32_t threadGroupCountY, uint32_t threadGroupCountZ) override;
    void traceRays(uint32_t width, uint32_t height, uint32_t depth, RenderBufferReference shaderBindingTable,
                   const RenderShaderBindingGroupsInfo &shaderBindingGroupsInfo) override;
    // Drawing needs an open render pass, which checkActiveRenderPass provides from the current
    // target framebuffer.
    void drawInstanced(uint32_t vertexCountPerInstance, uint32_t instanceCount, uint32_t startVertexLocation, uint32_t startInstanceLocation) override;
    void drawIndexedInstanced(uint32_t indexCountPerInstance, uint32_t instanceCount, uint32_t startIndexLocation, int32_t baseVertexLocation,
                              uint32_t startInstanceLocation) override;
    void setPipeline(const RenderPipeline *pipeline) override;
    // Must come before the compute push constants and descriptor sets, which are recorded against
    // the layout remembered here. The graphics and ray-tracing setters follow the same order.
    void setComputePipelineLayout(const RenderPipelineLayout *pipelineLayout) override;
    void setComputePushConstants(uint32_t rangeIndex, const void *data, uint32_t offset, uint32_t size) override;
    void setComputeDescriptorSet(RenderDescriptorSet *descriptorSet, uint32_t setIndex) override;
    void setGraphicsPipelineLayout(const RenderPipelineLayout *pipelineLayout) override;
    void setGraphicsPushConstants(uint32_t rangeIndex, const void *data, uint32_t offset, uint32_t size) override;
    void setGraphicsDescriptorSet(RenderDescriptorSet *descriptorSet, uint32_t setIndex) override;
    // Has no effect in this back end; descriptor sets and push constants are the ways to pass data
    // to shaders here.
    void setGraphicsRootDescriptor(RenderBufferReference bufferReference, uint32_t rootDescriptorIndex) override {}
    void setRaytracingPipelineLayout(const RenderPipelineLayout *pipelineLayout) override;
    void setRaytracingPushConstants(uint32_t rangeIndex, const void *data, uint32_t offset, uint32_t size) override;
    void setRaytracingDescriptorSet(RenderDescriptorSet *descriptorSet, uint32_t setIndex) override;
    void setIndexBuffer(const RenderIndexBufferView *view) override;
    void setVertexBuffers(uint32_t startSlot, const RenderVertexBufferView *views, uint32_t viewCount, const RenderInputSlot *inputSlots) override;
    void setViewports(const RenderViewport *viewports, uint32_t count) override;
    void setScissors(const RenderRect *scissorRects, uint32_t count) override;
    // Chooses the target for later draws and clears. The pass itself can open later, in
    // checkActiveRenderPass, which leaves room for barriers and copies after this call.
    void setFramebuffer(const RenderFramebuffer *framebuffer) override;
    void setDepthBias(float depthBias, float depthBiasClamp, float slopeScaledDepthBias) override;
    void clearColor(uint32_t attachmentIndex, RenderColor color, const RenderRect *clearRects, uint32_t clearRectsCount) override;
    void clearDepthStencil(bool clearDepth, bool clearStencil, float depthValue, uint32_t stencilValue, const RenderRect *clearRects,
                           uint32_t clearRectsCount) override;
    void copyBufferRegion(RenderBufferReference dstBuffer, RenderBufferReference srcBuffer, uint64_t size) override;
    void copyTextureRegion(const RenderTextureCopyLocation &dstLocation, const RenderTextureCopyLocation &srcLocation, uint32_t dstX, uint32_t dstY,
                           uint32_t dstZ, const RenderBox *srcBox) override;
    void copyBuffer(const RenderBuffer *dstBuffer, const RenderBuffer *srcBuffer) override;
    void copyTexture(const RenderTexture *dstTexture, const RenderTexture *srcTexture) override;
    void resolveTexture(const RenderTexture *dstTexture, const RenderTexture *srcTexture) override;
    void resolveTextureRegion(const RenderTexture *dstTexture, uint32_t dstX, uint32_t dstY, const RenderTexture *srcTexture,
                              const RenderRect *srcRect, RenderResolveMode resolveMode) override;
    // The scratch buffer is written during the build, so two builds may share it only with a
    // barrier between them. buildInfo must be the one filled by the device for the same meshes.
    void buildBottomLevelAS(const RenderAccelerationStructure *dstAccelerationStructure, RenderBufferReference scratchBuffer,
                            const RenderBottomLevelASBuildInfo &buildInfo) override;
    void buildTopLevelAS(const RenderAccelerationStructure *dstAccelerationStructure, RenderBufferReference scratchBuffer,
                         RenderBufferReference instancesBuffer, const RenderTopLevelASBuildInfo &buildInfo) override;
    void discardTexture(const RenderTexture *texture) override {}
    // Vulkan needs a query to be reset before it is written again, and does not allow the reset
    // inside a render pass.
    void resetQueryPool(const RenderQueryPool *queryPool, uint32_t queryFirstIndex, uint32_t queryCount) override;
    void writeTimestamp(const RenderQueryPool *queryPool, uint32_t queryIndex) override;

    // Opens the target framebuffer's render pass if it is not open yet, so consecutive draws share
    // one pass.
    void checkActiveRenderPass();
    // Commands that Vulkan bars from a render pass call for this first. With activeRenderPass null
    // there is nothing to end.
    void endActiveRenderPass();
    // Clears the attachment of the target framebuffer over the rectangles (all of it for none).
    void clearAttachment(const VkClearAttachment &attachment, const RenderRect *clearRects, uint32_t clearRectsCount);
    // Common path of the three descriptor set setters, which differ only in bind point and active
    // layout.
    void setDescriptorSet(VkPipelineBindPoint bindPoint, const VulkanPipelineLayout *pipelineLayout, const RenderDescriptorSet *descriptorSet,
                          uint32_t setIndex);
    // Common path of the three push constant setters. bindPointStages narrows the stages to those
    // the bind point can use.
    void setPushConstants(const VulkanPipelineLayout *pipelineLayout, VkShaderStageFlags bindPointStages, uint32_t rangeIndex,
                          const void *data, uint32_t offset, uint32_t size);

    VkCommandBuffer vk = VK_NULL_HANDLE;
    // Vulkan command pools must not be used from two threads at once. A pool per list lets
    // different lists be recorded in parallel, and destroying the pool frees vk as well.
    VkCommandPool commandPool = VK_NULL_HANDLE;
    VulkanCommandQueue *commandQueue = nullptr;
    const VulkanFramebuffer *targetFramebuffer = nullptr;
    // The three layouts are remembered separately because Vulkan keeps separate bindings per bind
    // point, so setting one leaves the others in place. They are not owned and must live until
    // recording is over.
    const VulkanPipelineLayout *activeComputePipelineLayout = nullptr;
    const VulkanPipelineLayout *activeGraphicsPipelineLayout = nullptr;
    const VulkanPipelineLayout *activeRaytracingPipelineLayout = nullptr;
    // Null while no pass is open. It tracks what was recorded and may differ from
    // targetFramebuffer's pass until the next draw or clear.
    VkRenderPass activeRenderPass = VK_NULL_HANDLE;
};

// Clear rectangles: the whole framebuffer for no rectangles, else one per rectangle.
void clearCommonRectVector(uint32_t width, uint32_t height, const RenderRect *clearRects, uint32_t clearRectsCount,
                           std::vector<VkClearRect> &rectVector);

// Prints "<call> failed with error code 0x%X.\n" on standard error.
void reportVulkanFailure(const char *call, VkResult result);

} // namespace rhi
