// Plain records and enumerations of the render hardware interface. Nothing in
// here depends on a graphics API: the Vulkan back end translates them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Callers fill these records and pass them to the create and recording calls. Arrays travel as a
// bare pointer with a count, and objects as bare pointers; the record owns neither, so they must
// stay alive at least until the call taking the record returns. The ray tracing build and table
// records work the other way: the device fills them, the caller sizes and fills buffers from them,
// and command lists then take them back. Objects appear here just as pointers, so forward
// declarations are enough and rhi.h can include this header without a cycle.
struct SDL_Window;

namespace rhi {

class RenderBuffer;
class RenderBufferFormattedView;
class RenderTexture;
class RenderTextureView;
class RenderSampler;
class RenderShader;
class RenderPipeline;
class RenderPipelineLayout;
class RenderDescriptorSet;
class RenderAccelerationStructure;
class RenderQueryPool;
class RenderFramebuffer;
class RenderCommandSemaphore;

// ---------------------------------------------------------------- interface, device

enum class RenderShaderFormat : uint32_t { UNKNOWN = 0, SPIRV = 2 };

struct RenderInterfaceCapabilities {
    RenderShaderFormat shaderFormat = RenderShaderFormat::UNKNOWN;
};

enum class RenderDeviceType : uint32_t { UNKNOWN = 0, INTEGRATED = 1, DISCRETE = 2, VIRTUAL = 3, CPU = 4 };

struct RenderDeviceDescription {
    std::string name = "Unknown";
    RenderDeviceType type = RenderDeviceType::UNKNOWN;
    uint32_t vendorId = 0;
    uint64_t driverVersion = 0;
    uint64_t dedicatedVideoMemory = 0;
};

// Defaults describe a device without optional features, so a feature that is not detected stays
// off. Test the matching flag before using an optional path such as ray tracing.
struct RenderDeviceCapabilities {
    bool geometryShader = false;
    bool raytracing = false;
    bool raytracingStateUpdate = false;
    bool sampleLocations = false;
    // Command lists can resolve a rectangle of a multisampled texture into
    // another (resolveTextureRegion); always set by the Vulkan back end.
    bool resolveModes = false;
    bool descriptorIndexing = false;
    bool scalarBlockLayout = false;
    bool bufferDeviceAddress = false;
    // Concerns the MIRROR_ONCE address mode of samplers.
    bool samplerMirrorClampToEdge = false;
    bool presentWait = false;
    bool displayTiming = false;
    bool preferHDR = false;
    // The largest width and height of a two-dimensional texture.
    uint32_t maxTextureDimension2D = 0;
};

// ---------------------------------------------------------------- queues

enum class RenderCommandListType : uint32_t { UNKNOWN = 0, DIRECT = 1, COMPUTE = 2, COPY = 3 };

// ---------------------------------------------------------------- formats and resources

enum class RenderFormat : uint32_t {
    // The formats after this one are numbered by position, so inserting or reordering an entry
    // changes the values behind it. Append new formats at the end and update the check below.
    UNKNOWN = 0,
    R32G32B32A32_TYPELESS, R32G32B32A32_FLOAT, R32G32B32A32_UINT, R32G32B32A32_SINT,
    R32G32B32_TYPELESS, R32G32B32_FLOAT, R32G32B32_UINT, R32G32B32_SINT,
    R16G16B16A16_TYPELESS, R16G16B16A16_FLOAT, R16G16B16A16_UNORM, R16G16B16A16_UINT, R16G16B16A16_SNORM, R16G16B16A16_SINT,
    R32G32_TYPELESS, R32G32_FLOAT, R32G32_UINT, R32G32_SINT,
    R8G8B8A8_TYPELESS, R8G8B8A8_UNORM, R8G8B8A8_UINT, R8G8B8A8_SNORM, R8G8B8A8_SINT, B8G8R8A8_UNORM,
    R16G16_TYPELESS, R16G16_FLOAT, R16G16_UNORM, R16G16_UINT, R16G16_SNORM, R16G16_SINT,
    // D32_FLOAT and D32_FLOAT_S8_UINT are depth formats placed among the 32-bit colour formats, so
    // a range comparison on the values cannot pick out depth formats.
    R32_TYPELESS, D32_FLOAT, D32_FLOAT_S8_UINT, R32_FLOAT, R32_UINT, R32_SINT,
    R8G8_TYPELESS, R8G8_UNORM, R8G8_UINT, R8G8_SNORM, R8G8_SINT,
    R16_TYPELESS, R16_FLOAT, D16_UNORM, R16_UNORM, R16_UINT, R16_SNORM, R16_SINT,
    R8_TYPELESS, R8_UNORM, R8_UINT, R8_SNORM, R8_SINT,
    // From here on the unit is a block of 4 by 4 texels: BC1 and BC4 take 8 bytes a block, the
    // others 16. A 10 by 10 texture needs 3 by 3 blocks, so sizes must be rounded up to whole
    // blocks.
    BC1_TYPELESS, BC1_UNORM, BC1_UNORM_SRGB,
    BC2_TYPELESS, BC2_UNORM, BC2_UNORM_SRGB,
    BC3_TYPELESS, BC3_UNORM, BC3_UNORM_SRGB,
    BC4_TYPELESS, BC4_UNORM, BC4_SNORM,
    BC5_TYPELESS, BC5_UNORM, BC5_SNORM,
    BC6H_TYPELESS, BC6H_UF16, BC6H_SF16,
    BC7_TYPELESS, BC7_UNORM, BC7_UNORM_SRGB,
};
// Fails to compile when an entry is added or removed before the last one, which would shift the
// values of the entries after it.
static_assert(static_cast<uint32_t>(RenderFormat::BC7_UNORM_SRGB) == 74);

// Bytes of one texel, or of one 4x4 block of a block-compressed format.
uint32_t RenderFormatSize(RenderFormat format);
// True for the block-compressed formats BC1 to BC7.
bool RenderFormatIsBlockCompressed(RenderFormat format);

enum class RenderHeapType : uint32_t { UNKNOWN = 0, DEFAULT = 1, UPLOAD = 2, READBACK = 3, GPU_UPLOAD = 4 };

namespace RenderBufferFlag {
// A plain enum inside a namespace keeps the names scoped yet converts to uint32_t, so flags
// combine with | and need no cast: VERTEX | INDEX is 0x3.
enum : uint32_t {
    NONE = 0,
    VERTEX = 0x1,
    INDEX = 0x2,
    STORAGE = 0x4,
    CONSTANT = 0x8,
    FORMATTED = 0x10,
    ACCELERATION_STRUCTURE = 0x20,
    ACCELERATION_STRUCTURE_INPUT = 0x40,
    ACCELERATION_STRUCTURE_SCRATCH = 0x80,
    SHADER_BINDING_TABLE = 0x100,
    UNORDERED_ACCESS = 0x200,
};
}

struct RenderBufferDesc {
    uint64_t size = 0;
    RenderHeapType heapType = RenderHeapType::UNKNOWN;
    uint32_t flags = 0;
    bool committed = false;

    // The three helpers fill the fields by position, so changing the order of the fields above
    // changes what they set. GPU_UPLOAD has no helper and has to be set by hand.
    static RenderBufferDesc DefaultBuffer(uint64_t size, uint32_t flags = 0) { return {size, RenderHeapType::DEFAULT, flags, false}; }
    static RenderBufferDesc UploadBuffer(uint64_t size, uint32_t flags = 0) { return {size, RenderHeapType::UPLOAD, flags, false}; }
    static RenderBufferDesc ReadbackBuffer(uint64_t size, uint32_t flags = 0) { return {size, RenderHeapType::READBACK, flags, false}; }
};

// Zero is UNKNOWN here and in many enumerations below, so a field that was left unset differs from
// a deliberate choice.
enum class RenderTextureDimension : uint32_t { UNKNOWN = 0, TEXTURE_1D = 1, TEXTURE_2D = 2, TEXTURE_3D = 3 };
enum class RenderTextureArrangement : uint32_t { UNKNOWN = 0, ROW_MAJOR = 1 };

namespace RenderTextureFlag {
enum : uint32_t {
    NONE = 0,
    RENDER_TARGET = 0x1,
    DEPTH_TARGET = 0x2,
    STORAGE = 0x4,
    STORAGE_HINT = 0x8,
    CUBE = 0x10,
};
}

struct RenderSampleLocation {
    int8_t x = 0;
    int8_t y = 0;
};

struct RenderMultisampling {
    uint32_t sampleCount = 1;
    // Room for 16 samples, so sampleCount must not exceed 16 when locations are enabled.
    RenderSampleLocation sampleLocations[16] = {};
    bool sampleLocationsEnabled = false;
};

// The default depth here is 0, unlike the default of 1 in clearDepthStencil, so set it explicitly
// when the two are meant to match.
struct RenderClearValue {
    RenderFormat format = RenderFormat::UNKNOWN;
    float color[4] = {};
    float depth = 0.0f;
    uint32_t stencil = 0;
};

// A default description has zero size, mips and layers and cannot describe a real texture; the
// helpers below fill those fields and leave one sample per texel.
struct RenderTextureDesc {
    RenderTextureDimension dimension = RenderTextureDimension::UNKNOWN;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t depth = 0;
    uint32_t mipLevels = 0;
    uint32_t arraySize = 0;
    RenderMultisampling multisampling;
    RenderFormat format = RenderFormat::UNKNOWN;
    RenderTextureArrangement textureArrangement = RenderTextureArrangement::UNKNOWN;
    // Borrowed: the clear value must outlive the creation call, so do not point it at a temporary.
    const RenderClearValue *clearValue = nullptr;
    uint32_t flags = 0;
    bool committed = false;

    static RenderTextureDesc Texture1D(uint32_t width, RenderFormat format, uint32_t flags = 0) {
        RenderTextureDesc desc;
        desc.dimension = RenderTextureDimension::TEXTURE_1D;
        desc.width = width;
        desc.height = 1;
        desc.depth = 1;
        desc.mipLevels = 1;
        desc.arraySize = 1;
        desc.format = format;
        desc.flags = flags;
        return desc;
    }

    // Sets one layer whatever the flags are, so passing CUBE does not raise arraySize to the six
    // faces a cube needs; change the result for that. A full mip chain for 256 by 128 has 9
    // levels, from 256 down to 1.
    static RenderTextureDesc Texture2D(uint32_t width, uint32_t height, uint32_t mipLevels, RenderFormat format, uint32_t flags = 0) {
        RenderTextureDesc desc;
        desc.dimension = RenderTextureDimension::TEXTURE_2D;
        desc.width = width;
        desc.height = height;
        desc.depth = 1;
        desc.mipLevels = mipLevels;
        desc.arraySize = 1;
        desc.format = format;
        desc.flags = flags;
        return desc;
    }
};

enum class RenderTextureViewDimension : uint32_t { UNKNOWN = 0, TEXTURE_1D = 1, TEXTURE_2D = 2, TEXTURE_3D = 3, TEXTURE_CUBE = 4 };

enum class RenderSwizzle : uint8_t { IDENTITY = 0, ZERO = 1, ONE = 2, R = 3, G = 4, B = 5, A = 6 };

// Each output channel picks its source on its own, and IDENTITY keeps the channel as it is. To
// show a one-channel texture as opaque grey, set r, g and b to R and a to ONE.
struct RenderComponentMapping {
    RenderSwizzle r = RenderSwizzle::IDENTITY;
    RenderSwizzle g = RenderSwizzle::IDENTITY;
    RenderSwizzle b = RenderSwizzle::IDENTITY;
    RenderSwizzle a = RenderSwizzle::IDENTITY;
};

struct RenderTextureViewDesc {
    RenderFormat format = RenderFormat::UNKNOWN;
    RenderTextureViewDimension dimension = RenderTextureViewDimension::UNKNOWN;
    // The defaults of mipLevels and arraySize are the largest uint32_t, not real counts, so
    // arithmetic on them wraps: adding a mipSlice of 1 gives 0.
    uint32_t mipLevels = 0xFFFFFFFFu;
    uint32_t mipSlice = 0;
    uint32_t arraySize = 0xFFFFFFFFu;
    uint32_t arrayIndex = 0;
    RenderComponentMapping componentMapping;
};

struct RenderPoolDesc {
    RenderHeapType heapType = RenderHeapType::UNKNOWN;
    uint32_t minBlockCount = 0;
    uint32_t maxBlockCount = 0;
    bool useLinearAlgorithm = false;
    bool bufferOnlyHint = false;
};

enum class RenderFilter : uint32_t { UNKNOWN = 0, NEAREST = 1, LINEAR = 2 };
enum class RenderMipmapMode : uint32_t { UNKNOWN = 0, NEAREST = 1, LINEAR = 2 };
// For a coordinate of 1.25, WRAP samples at 0.25, MIRROR at 0.75, CLAMP at the edge texel, and
// BORDER returns borderColor.
enum class RenderTextureAddressMode : uint32_t { UNKNOWN = 0, WRAP = 1, MIRROR = 2, CLAMP = 3, BORDER = 4, MIRROR_ONCE = 5 };
// The new value is on the left: LESS passes when the incoming depth is smaller than the stored
// one.
enum class RenderComparisonFunction : uint32_t {
    UNKNOWN = 0, NEVER = 1, LESS = 2, EQUAL = 3, LESS_EQUAL = 4, GREATER = 5, NOT_EQUAL = 6, GREATER_EQUAL = 7, ALWAYS = 8
};
enum class RenderBorderColor : uint32_t { UNKNOWN = 0, TRANSPARENT_BLACK = 1, OPAQUE_BLACK = 2, OPAQUE_WHITE = 3 };

// The defaults give trilinear filtering with wrapping in all directions.
struct RenderSamplerDesc {
    RenderFilter minFilter = RenderFilter::LINEAR;
    RenderFilter magFilter = RenderFilter::LINEAR;
    RenderMipmapMode mipmapMode = RenderMipmapMode::LINEAR;
    RenderTextureAddressMode addressU = RenderTextureAddressMode::WRAP;
    RenderTextureAddressMode addressV = RenderTextureAddressMode::WRAP;
    RenderTextureAddressMode addressW = RenderTextureAddressMode::WRAP;
    float mipLODBias = 0.0f;
    // Has no effect until anisotropyEnabled is set; comparisonFunc depends on comparisonEnabled in
    // the same way.
    uint32_t maxAnisotropy = 16;
    bool anisotropyEnabled = false;
    RenderComparisonFunction comparisonFunc = RenderComparisonFunction::LESS_EQUAL;
    bool comparisonEnabled = false;
    RenderBorderColor borderColor = RenderBorderColor::OPAQUE_BLACK;
    float minLOD = 0.0f;
    // Far above any real mip chain (a 16384 texel texture has 15 levels), so by default the upper
    // limit does not cut off small mips.
    float maxLOD = 1000.0f;
    uint32_t stageHint = 1;
};

// Byte range handed to map and unmap; this back end ignores it.
struct RenderRange {
    uint64_t begin = 0;
    uint64_t end = 0;
};

// ---------------------------------------------------------------- shaders, descriptor sets, layouts

enum class RenderDescriptorRangeType : uint32_t {
    UNKNOWN = 0,
    CONSTANT_BUFFER = 1,
    FORMATTED_BUFFER = 2,
    READ_WRITE_FORMATTED_BUFFER = 3,
    TEXTURE = 4,
    READ_WRITE_TEXTURE = 5,
    SAMPLER = 6,
    STRUCTURED_BUFFER = 7,
    READ_WRITE_STRUCTURED_BUFFER = 8,
    BYTE_ADDRESS_BUFFER = 9,
    READ_WRITE_BYTE_ADDRESS_BUFFER = 10,
    ACCELERATION_STRUCTURE = 11,
};

// Describes count descriptors of one type at one binding. The flat indices used when filling a set
// follow from the order and counts of the ranges, not from binding.
struct RenderDescriptorRange {
    RenderDescriptorRangeType type = RenderDescriptorRangeType::UNKNOWN;
    uint32_t count = 0;
    uint32_t binding = 0;
    // Either null or an array of count sampler pointers; the builders read that many entries, so a
    // shorter array would be read past its end.
    const RenderSampler **immutableSampler = nullptr;
};

// The position of a range in this array fixes its descriptor indices, so the description used to
// create a set must list its ranges in the order used by the code that fills it.
struct RenderDescriptorSetDesc {
    const RenderDescriptorRange *descriptorRanges = nullptr;
    uint32_t descriptorRangesCount = 0;
    bool lastRangeIsBoundless = false;
    uint32_t boundlessRangeSize = 0;
};

namespace RenderShaderStageFlag {
enum : uint32_t {
    NONE = 0,
    VERTEX = 0x1,
    GEOMETRY = 0x2,
    PIXEL = 0x4,
    COMPUTE = 0x8,
    RAYGEN = 0x10,
    ANY_HIT = 0x20,
    CLOSEST_HIT = 0x40,
    MISS = 0x80,
    // The values skip 0x100, so a stage bit cannot be computed from its position in this list.
    CALLABLE = 0x200,
};
}

// The range's place in the layout's array is the rangeIndex later passed to the push constant
// calls, so reordering ranges affects those calls too.
struct RenderPushConstantRange {
    uint32_t binding = 0;
    uint32_t set = 0;
    uint32_t offset = 0;
    uint32_t size = 0;
    uint32_t stageFlags = 0;
};

struct RenderRootDescriptorDesc {
    uint32_t shaderRegister = 0;
    uint32_t registerSpace = 0;
};

struct RenderPipelineLayoutDesc {
    const RenderPushConstantRange *pushConstantRanges = nullptr;
    uint32_t pushConstantRangesCount = 0;
    const RenderDescriptorSetDesc *descriptorSetDescs = nullptr;
    uint32_t descriptorSetDescsCount = 0;
    const RenderRootDescriptorDesc *rootDescriptorDescs = nullptr;
    uint32_t rootDescriptorDescsCount = 0;
    bool localHint = false;
    bool inputLayoutHint = false;
};

// Locates the first element in elements, not bytes: with a stride of 32, firstElement 10 starts at
// byte 320.
struct RenderBufferStructuredView {
    uint32_t structureByteStride = 0;
    uint32_t firstElement = 0;
};

// ---------------------------------------------------------------- pipelines

struct RenderSpecConstant {
    uint32_t index = 0;
    // Holds raw 32 bits, so a float constant is passed as its bit pattern: 1.0f is 0x3F800000, not
    // 1.
    uint32_t value = 0;
};

enum class RenderInputSlotClassification : uint32_t { UNKNOWN = 0, PER_VERTEX_DATA = 1, PER_INSTANCE_DATA = 2 };

// The stride is the distance in bytes between two vertices, or between two instances when the slot
// is PER_INSTANCE_DATA.
struct RenderInputSlot {
    uint32_t index = 0;
    uint32_t stride = 0;
    RenderInputSlotClassification classification = RenderInputSlotClassification::PER_VERTEX_DATA;
};

// Names one attribute and the slot it is read from. For a three-float position followed by a
// two-float texture coordinate in one slot, the offsets are 0 and 12 and the slot's stride is 20.
struct RenderInputElement {
    const char *semanticName = nullptr;
    uint32_t semanticIndex = 0;
    uint32_t location = 0;
    RenderFormat format = RenderFormat::UNKNOWN;
    uint32_t slotIndex = 0;
    uint32_t alignedByteOffset = 0;
};

enum class RenderPrimitiveTopology : uint32_t {
    // The topology decides how many primitives a vertex count gives: 6 vertices make 2 triangles
    // as a list but 4 as a strip or fan.
    UNKNOWN = 0, POINT_LIST = 1, LINE_LIST = 2, LINE_STRIP = 3, TRIANGLE_LIST = 4, TRIANGLE_STRIP = 5, TRIANGLE_FAN = 6
};
enum class RenderCullMode : uint32_t { UNKNOWN = 0, NONE = 1, FRONT = 2, BACK = 3 };
enum class RenderFrontFace : uint32_t { UNKNOWN = 0, CLOCKWISE = 1, COUNTER_CLOCKWISE = 2 };
enum class RenderStencilOp : uint32_t {
    // CLAMP and WRAP differ at the ends of the range: with 8 stencil bits, incrementing 255 stays
    // at 255 or becomes 0.
    UNKNOWN = 0, KEEP = 1, ZERO = 2, REPLACE = 3, INCREMENT_CLAMP = 4, DECREMENT_CLAMP = 5, INVERT = 6, INCREMENT_WRAP = 7, DECREMENT_WRAP = 8
};
enum class RenderBlend : uint32_t {
    UNKNOWN = 0, ZERO, ONE, SRC_COLOR, INV_SRC_COLOR, SRC_ALPHA, INV_SRC_ALPHA, DEST_ALPHA, INV_DEST_ALPHA, DEST_COLOR,
    // The SRC1 factors read the second colour output of the pixel shader, which needs dual-source
    // blending.
    INV_DEST_COLOR, SRC_ALPHA_SAT, BLEND_FACTOR, INV_BLEND_FACTOR, SRC1_COLOR, INV_SRC1_COLOR, SRC1_ALPHA, INV_SRC1_ALPHA
};
enum class RenderBlendOperation : uint32_t { UNKNOWN = 0, ADD = 1, SUBTRACT = 2, REV_SUBTRACT = 3, MIN = 4, MAX = 5 };
enum class RenderLogicOperation : uint32_t {
    UNKNOWN = 0, CLEAR, SET, COPY, COPY_INVERTED, NOOP, INVERT, AND, NAND, OR, NOR, XOR, EQUIV, AND_REVERSE, AND_INVERTED,
    OR_REVERSE, OR_INVERTED
};

namespace RenderColorWriteEnable {
// ALL is the four channel bits together, 0x1 | 0x2 | 0x4 | 0x8 = 0xF.
enum : uint8_t { RED = 0x1, GREEN = 0x2, BLUE = 0x4, ALPHA = 0x8, ALL = 0xF };
}

struct RenderBlendDesc {
    bool blendEnabled = false;
    RenderBlend srcBlend = RenderBlend::ONE;
    RenderBlend dstBlend = RenderBlend::ZERO;
    RenderBlendOperation blendOp = RenderBlendOperation::ADD;
    RenderBlend srcBlendAlpha = RenderBlend::ONE;
    RenderBlend dstBlendAlpha = RenderBlend::ZERO;
    RenderBlendOperation blendOpAlpha = RenderBlendOperation::ADD;
    uint8_t renderTargetWriteMask = RenderColorWriteEnable::ALL;
};

// The defaults pass every fragment and keep the stored value, so enabling the stencil test without
// changing them has no visible effect.
struct RenderStencilFace {
    RenderStencilOp passOp = RenderStencilOp::KEEP;
    RenderStencilOp failOp = RenderStencilOp::KEEP;
    RenderStencilOp depthFailOp = RenderStencilOp::KEEP;
    RenderComparisonFunction compareFunction = RenderComparisonFunction::ALWAYS;
};

// Defaults give a triangle list without culling, depth test, blending or colour targets, so a pass
// states just what it needs. The layout must cover the resources its shaders use.
struct RenderGraphicsPipelineDesc {
    static constexpr uint32_t MaxRenderTargets = 8;

    const RenderPipelineLayout *pipelineLayout = nullptr;
    const RenderShader *vertexShader = nullptr;
    const RenderShader *geometryShader = nullptr;
    const RenderShader *pixelShader = nullptr;
    RenderComparisonFunction depthFunction = RenderComparisonFunction::LESS;
    bool depthClipEnabled = false;
    int32_t depthBias = 0;
    float depthBiasClamp = 0.0f;
    float slopeScaledDepthBias = 0.0f;
    // When set, the bias comes from setDepthBias on the command list, and the three values above
    // are not the ones used for drawing.
    bool dynamicDepthBiasEnabled = false;
    // The depth test and depth writes are separate switches; in Vulkan, writes do not happen while
    // the test is off, so a pass that just fills depth enables both and uses ALWAYS.
    bool depthEnabled = false;
    bool depthWriteEnabled = false;
    bool stencilEnabled = false;
    uint32_t stencilReadMask = 0xFF;
    uint32_t stencilWriteMask = 0xFF;
    uint32_t stencilReference = 0;
    RenderStencilFace stencilFrontFace;
    RenderStencilFace stencilBackFace;
    RenderMultisampling multisampling;
    bool alphaToCoverageEnabled = false;
    RenderPrimitiveTopology primitiveTopology = RenderPrimitiveTopology::TRIANGLE_LIST;
    RenderCullMode cullMode = RenderCullMode::NONE;
    RenderFrontFace frontFace = RenderFrontFace::CLOCKWISE;
    // Formats and blend states are matched by index, and the first renderTargetCount entries
    // count. It must not exceed MaxRenderTargets, or code walking the arrays runs past them; zero
    // suits a depth-only pass.
    RenderFormat renderTargetFormat[MaxRenderTargets] = {};
    RenderBlendDesc renderTargetBlend[MaxRenderTargets] = {};
    uint32_t renderTargetCount = 0;
    bool logicOpEnabled = false;
    // NOOP keeps the destination, so enabling logic operations without choosing another one leaves
    // the target unchanged.
    RenderLogicOperation logicOp = RenderLogicOperation::NOOP;
    RenderFormat depthTargetFormat = RenderFormat::UNKNOWN;
    const RenderInputSlot *inputSlots = nullptr;
    uint32_t inputSlotsCount = 0;
    const RenderInputElement *inputElements = nullptr;
    uint32_t inputElementsCount = 0;
    const RenderSpecConstant *specConstants = nullptr;
    uint32_t specConstantsCount = 0;
};

struct RenderComputePipelineDesc {
    const RenderPipelineLayout *pipelineLayout = nullptr;
    const RenderShader *computeShader = nullptr;
    const RenderSpecConstant *specConstants = nullptr;
    uint32_t specConstantsCount = 0;
    // The threads in one group. Dividing the item count by these sizes, rounded up, gives the
    // group counts for dispatch.
    uint32_t threadGroupSizeX = 1;
    uint32_t threadGroupSizeY = 1;
    uint32_t threadGroupSizeZ = 1;
};

// ---------------------------------------------------------------- command lists

namespace RenderBarrierStage {
// The combined names are plain sums of the bits: 0x1 | 0x2 = 0x3, and adding COPY gives 0x7.
enum : uint32_t { NONE = 0, GRAPHICS = 0x1, COMPUTE = 0x2, COPY = 0x4, GRAPHICS_AND_COMPUTE = 0x3, ALL = 0x7 };
}
using RenderBarrierStages = uint32_t;

// A texture is in one layout at a time per subresource, and a use that expects another needs a
// barrier first. An uploaded texture goes through COPY_DEST and then SHADER_READ.
enum class RenderTextureLayout : uint32_t {
    UNKNOWN = 0,
    GENERAL = 1,
    SHADER_READ = 2,
    COLOR_WRITE = 3,
    DEPTH_WRITE = 4,
    DEPTH_READ = 5,
    COPY_SOURCE = 6,
    COPY_DEST = 7,
    RESOLVE_SOURCE = 8,
    RESOLVE_DEST = 9,
    PRESENT = 10,
};

namespace RenderBufferAccess {
// READ and WRITE are bits, so a buffer that a shader both reads and writes uses READ | WRITE,
// which is 3.
enum : uint32_t { NONE = 0, READ = 1, WRITE = 2 };
}

struct RenderBufferBarrier {
    RenderBuffer *buffer = nullptr;
    uint32_t access = RenderBufferAccess::NONE;
};

// Names just the layout to move to. The previous layout is not passed in, so it has to be tracked
// on the implementation's side, and barriers must be recorded in the order they are meant to run.
struct RenderTextureBarrier {
    RenderTexture *texture = nullptr;
    RenderTextureLayout layout = RenderTextureLayout::UNKNOWN;
};

struct RenderBufferReference {
    const RenderBuffer *ref = nullptr;
    uint64_t offset = 0;
    RenderBufferReference() = default;
    // Not explicit on purpose of use: a plain buffer pointer converts to a reference at offset 0,
    // so calls such as copyBufferRegion accept either form.
    RenderBufferReference(const RenderBuffer *ref, uint64_t offset = 0) : ref(ref), offset(offset) {}
};

// Holds edges and not a size: an area 64 wide and 32 high at (16, 8) has right 80 and bottom 40.
// The default is empty.
struct RenderRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

struct RenderBox {
    int32_t left = 0;
    int32_t top = 0;
    int32_t front = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    int32_t back = 0;
};

struct RenderViewport {
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
    float minDepth = 0.0f;
    float maxDepth = 1.0f;
};

struct RenderColor {
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    float a = 1.0f;
};

struct RenderIndexBufferView {
    RenderBufferReference buffer;
    // Bytes, whereas the draw calls count indices: 300 indices of 16 bits take 600.
    uint32_t size = 0;
    RenderFormat format = RenderFormat::UNKNOWN;
};

struct RenderVertexBufferView {
    RenderBufferReference buffer;
    uint32_t size = 0;
};

enum class RenderTextureCopyType : uint32_t { UNKNOWN = 0, SUBRESOURCE = 1, PLACED_FOOTPRINT = 2 };

// A tagged choice: type says which union member is meaningful, and with it which of texture and
// buffer is set. Use the two helpers below, which keep these in step.
struct RenderTextureCopyLocation {
    const RenderTexture *texture = nullptr;
    const RenderBuffer *buffer = nullptr;
    RenderTextureCopyType type = RenderTextureCopyType::UNKNOWN;
    struct SubresourceIndex {
        uint32_t mipLevel = 0;
        uint32_t arrayIndex = 0;
    };
    struct Footprint {
        RenderFormat format = RenderFormat::UNKNOWN;
        uint32_t width = 0;
        uint32_t height = 0;
        uint32_t depth = 0;
        // Separate from width because rows in the buffer may be padded beyond the part that is
        // copied.
        uint32_t rowWidth = 0;
        uint64_t offset = 0;
    };
    union {
        SubresourceIndex subresource;
        Footprint placedFootprint;
    };

    // The union's members have default values, so it has no usable default constructor and one
    // member must be initialised here. The footprint is the larger one, and starting it leaves its
    // fields at zero and UNKNOWN.
    RenderTextureCopyLocation() : placedFootprint() {}

    static RenderTextureCopyLocation Subresource(const RenderTexture *texture, uint32_t mipLevel = 0, uint32_t arrayIndex = 0) {
        RenderTextureCopyLocation location;
        location.texture = texture;
        location.type = RenderTextureCopyType::SUBRESOURCE;
        location.subresource = {mipLevel, arrayIndex};
        return location;
    }

    static RenderTextureCopyLocation PlacedFootprint(const RenderBuffer *buffer, RenderFormat format, uint32_t width, uint32_t height,
                                                     uint32_t depth, uint32_t rowWidth, uint64_t offset = 0) {
        RenderTextureCopyLocation location;
        location.buffer = buffer;
        location.type = RenderTextureCopyType::PLACED_FOOTPRINT;
        location.placedFootprint = {format, width, height, depth, rowWidth, offset};
        return location;
    }
};

enum class RenderResolveMode : uint32_t { UNKNOWN = 0, MIN = 1, AVERAGE = 2, MAX = 3 };

// ---------------------------------------------------------------- framebuffers

struct RenderFramebufferDesc {
    // The array and the views array are matched by index and each hold colorAttachmentsCount
    // entries when given; a count of zero leaves a depth-only framebuffer.
    const RenderTexture **colorAttachments = nullptr;
    const RenderTextureView **colorAttachmentViews = nullptr;
    uint32_t colorAttachmentsCount = 0;
    const RenderTexture *depthAttachment = nullptr;
    const RenderTextureView *depthAttachmentView = nullptr;
    // For depth that is tested but not written, which goes with the DEPTH_READ layout instead of
    // DEPTH_WRITE.
    bool depthAttachmentReadOnly = false;
};

// ---------------------------------------------------------------- swap chains

struct RenderSwapChainDesc {
    SDL_Window *window = nullptr;
    RenderFormat format = RenderFormat::UNKNOWN;
    uint32_t textureCount = 0;
    // In Vulkan, waiting for a present requires that it carried an id; presentWait in the
    // capabilities tells whether the device supports the wait.
    bool presentIdEnabled = false;
    uint32_t maxFrameLatency = 0;
};

// ---------------------------------------------------------------- ray tracing

enum class RenderAccelerationStructureType : uint32_t { UNKNOWN = 0, TOP_LEVEL = 1, BOTTOM_LEVEL = 2 };

// The structure lives in a buffer the caller supplies, which must outlive it and hold size bytes
// from the reference's offset. Take size from accelerationStructureSize in the build info.
struct RenderAccelerationStructureDesc {
    RenderAccelerationStructureType type = RenderAccelerationStructureType::UNKNOWN;
    RenderBufferReference buffer;
    uint64_t size = 0;
};

// One triangle geometry. A triangle takes three indices, so an indexCount of 36 means 12
// triangles.
struct RenderBottomLevelASMesh {
    RenderBufferReference indexBuffer;
    RenderBufferReference vertexBuffer;
    RenderFormat indexFormat = RenderFormat::UNKNOWN;
    RenderFormat vertexFormat = RenderFormat::UNKNOWN;
    uint32_t indexCount = 0;
    uint32_t vertexCount = 0;
    uint32_t vertexStride = 0;
    bool isOpaque = false;
};

// Filled by setBottomLevelASBuildInfo and read again by buildBottomLevelAS, so keep it unchanged
// in between. The two sizes are for two separate buffers; the scratch one is needed just until the
// build has finished on the GPU.
struct RenderBottomLevelASBuildInfo {
    uint32_t meshCount = 0;
    uint32_t primitiveCount = 0;
    bool preferFastBuild = false;
    bool preferFastTrace = false;
    uint64_t scratchSize = 0;
    uint64_t accelerationStructureSize = 0;
    std::vector<uint8_t> buildData;
    // Triangles of each mesh, in mesh order: the build ranges of the build command.
    std::vector<uint32_t> meshPrimitiveCounts;
};

struct RenderTopLevelASInstance {
    RenderBufferReference bottomLevelAS;
    uint32_t instanceID = 0;
    // A ray sees the instance when this mask and the ray's mask share a bit, so the default of 0
    // hides it from all rays. Vulkan keeps 8 bits of it and 24 bits of the instance ID and hit
    // group offset.
    uint32_t instanceMask = 0;
    uint32_t instanceContributionToHitGroupIndex = 0;
    bool cullDisable = false;
    // Three rows of four, with the translation in the last column. The default of all zeros
    // collapses the instance to a point; identity needs 1 in [0][0], [1][1] and [2][2].
    float transform[3][4] = {};
};

// instancesBufferData is in CPU memory; copy it to a buffer before the build and set up the info
// again when instances move.
struct RenderTopLevelASBuildInfo {
    std::vector<uint8_t> instancesBufferData;
    uint32_t instanceCount = 0;
    bool preferFastBuild = false;
    bool preferFastTrace = false;
    uint64_t scratchSize = 0;
    uint64_t accelerationStructureSize = 0;
};

enum class RenderRaytracingShaderType : uint32_t { UNKNOWN = 0, RAYGEN = 1, MISS = 2, CLOSEST_HIT = 3, ANY_HIT = 4, INTERSECTION = 5, CALLABLE = 6 };

// exportName is the name by which the rest of the pipeline can refer to the shader, so one entry
// point can be exported twice with different specialization constants.
struct RenderRaytracingPipelineLibrarySymbol {
    const char *importName = nullptr;
    RenderRaytracingShaderType type = RenderRaytracingShaderType::UNKNOWN;
    const char *exportName = nullptr;
    const RenderSpecConstant *specConstants = nullptr;
    uint32_t specConstantsCount = 0;
};

struct RenderRaytracingPipelineLibrary {
    const RenderShader *shader = nullptr;
    const RenderRaytracingPipelineLibrarySymbol *symbols = nullptr;
    uint32_t symbolsCount = 0;
};

// Joins shaders by name into one unit that a ray hit selects. Triangle geometry needs no
// intersection shader, so intersectionName can stay null there.
struct RenderRaytracingPipelineHitGroup {
    const char *hitGroupName = nullptr;
    const char *closestHitName = nullptr;
    const char *anyHitName = nullptr;
    const char *intersectionName = nullptr;
};

struct RenderRaytracingPipelineDesc {
    const RenderRaytracingPipelineLibrary *libraries = nullptr;
    uint32_t librariesCount = 0;
    const RenderRaytracingPipelineHitGroup *hitGroups = nullptr;
    uint32_t hitGroupsCount = 0;
    const RenderPipelineLayout *pipelineLayout = nullptr;
    // In Vulkan a depth of 1 lets the ray generation shader trace but not the shaders it invokes,
    // and 0 allows no tracing at all, so this must be set.
    uint32_t maxRecursionDepth = 0;
};

using RenderPipelineProgram = uint32_t;

struct RenderShaderBindingGroup {
    const RenderPipelineProgram *pipelinePrograms = nullptr;
    uint32_t pipelineProgramsCount = 0;
};

// Keeps the same four groups as RenderShaderBindingGroupsInfo, which describes where each of them
// ended up in the table.
struct RenderShaderBindingGroups {
    RenderShaderBindingGroup rayGen;
    RenderShaderBindingGroup miss;
    RenderShaderBindingGroup hitGroup;
    RenderShaderBindingGroup callable;
};

// Records are stride bytes apart from offset: with offset 256 and stride 64, record 2 starts at
// byte 384.
struct RenderShaderBindingGroupInfo {
    uint64_t offset = 0;
    uint64_t size = 0;
    uint32_t stride = 0;
    uint32_t startIndex = 0;
};

struct RenderShaderBindingGroupsInfo {
    RenderShaderBindingGroupInfo rayGen;
    RenderShaderBindingGroupInfo miss;
    RenderShaderBindingGroupInfo hitGroup;
    RenderShaderBindingGroupInfo callable;
};

// The bytes and the offsets belong together: rebuild both when the pipeline or its descriptor sets
// change, and upload the new bytes before tracing.
struct RenderShaderBindingTableInfo {
    std::vector<uint8_t> tableBufferData;
    RenderShaderBindingGroupsInfo groups;
};

} // namespace rhi
