// The specialised raster shader without a GPU: the fixed-function state a
// description asks for, the sample pattern, the parsed modules, what the
// respecialiser makes of them (checked by spirv-val, run by the test), and a
// failed specialisation, on a device that records what it is asked for.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "prism_raster_shader.hpp"
#include "prism_shader_blobs.h"
#include "raster_mode_bits.hpp"
#include "recording_device.hpp"
#include "support/temp_dir.hpp"

namespace {

using Prism::OptimizerCacheSPIRV;
using Prism::PipelineCreation;
using Prism::RasterShader;
using Prism::ShaderDescription;

using raster_test::blender;
using raster_test::CopyMode;
using raster_test::CvgAdd;
using raster_test::Decal;
using raster_test::FillMode;
using raster_test::FlagCull;
using raster_test::FlagHDR;
using raster_test::FlagNoN;
using raster_test::FlagSmooth;
using raster_test::ForceBlend;
using raster_test::OneCycle;
using raster_test::TwoCycle;
using raster_test::ZCmp;
using raster_test::ZUpd;

// One row of the fixed-function test: three words of a description and the seven booleans expected
// from them. Rows are filled by position, so the order of the booleans here must match the order
// in which the table lists them.
struct StateCase {
    const char* name;
    uint32_t omL;
    uint32_t omH;
    uint32_t flags;
    bool alphaBlend, culling, NoN, zCmp, zUpd, cvgAdd, usesHDR;
};

// Checks how a description's mode words and flags are reduced to pipeline switches. The rows
// change one condition at a time, so a failing row names the rule that moved.
TEST(RasterShaderTest, PipelineCreationFollowsTheDescription) {
    // The blend case reused by the copy and fill rows. It would blend in one-cycle mode with force
    // blend, as a later row shows, so a false result in those two rows comes from the cycle type.
    const uint32_t alphaBlend = blender(0, 0, 0, 1, 0);
    // Expected blend rules: in the last cycle, memory as first colour blends by itself, while
    // memory as second colour needs force blend and a factor that is not zero. In two-cycle mode,
    // cycle 0 reading memory blends even without force blend. Copy mode drops blend, cull and
    // depth but still passes on NoN, cvgAdd and HDR.
    const StateCase cases[] = {
        {"copy mode ignores blend, cull and depth", alphaBlend | ForceBlend | ZCmp | ZUpd | CvgAdd, CopyMode,
         FlagCull | FlagNoN | FlagHDR, false, false, true, false, false, true, true},
        {"fill mode never blends", alphaBlend | ForceBlend, FillMode, 0, false, false, false, false, false, false, false},
        {"depth compare in decal mode tests nothing", ZCmp | Decal, OneCycle, 0, false, false, false, false, false, false, false},
        {"depth update alone", ZUpd, OneCycle, 0, false, false, false, false, true, false, false},
        {"depth compare and update", ZCmp | ZUpd, OneCycle, FlagCull, false, true, false, true, true, false, false},
        {"one cycle, memory second colour without force blend", blender(0, 0, 0, 1, 0), OneCycle, 0, false, false, false,
         false, false, false, false},
        {"one cycle, memory second colour with force blend", blender(0, 0, 0, 1, 0) | ForceBlend, OneCycle, 0, true, false,
         false, false, false, false, false},
        {"one cycle, memory with a zero factor", blender(0, 0, 0, 1, 3) | ForceBlend, OneCycle, 0, false, false, false,
         false, false, false, false},
        {"one cycle, memory first colour without force blend", blender(0, 1, 0, 0, 0), OneCycle, 0, true, false, false,
         false, false, false, false},
        {"two cycles, cycle 1 memory first colour", blender(1, 1, 0, 0, 0), TwoCycle, 0, true, false, false, false, false,
         false, false},
        {"two cycles, cycle 0 reads memory", blender(0, 0, 0, 1, 0), TwoCycle, 0, true, false, false, false, false, false,
         false},
        {"two cycles, force blend, cycle 1 reads memory", blender(1, 0, 0, 1, 0) | ForceBlend, TwoCycle, 0, true, false,
         false, false, false, false, false},
        {"two cycles, cycle 1 memory second colour without force blend", blender(1, 0, 0, 1, 0), TwoCycle, 0, false,
         false, false, false, false, false, false},
        {"cvgAdd, NoN and HDR", CvgAdd, OneCycle, FlagNoN | FlagHDR, false, false, true, false, false, true, true},
    };
    for (const StateCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The braces fill ccL, ccH, omL, omH and flags in that order. Both combiner words are zero
        // in every row, so the expected state comes from the mode words and flags alone.
        const PipelineCreation p = RasterShader::pipelineCreationFor({0, 0, c.omL, c.omH, c.flags});
        EXPECT_EQ(p.alphaBlend, c.alphaBlend);
        EXPECT_EQ(p.culling, c.culling);
        EXPECT_EQ(p.NoN, c.NoN);
        EXPECT_EQ(p.zCmp, c.zCmp);
        EXPECT_EQ(p.zUpd, c.zUpd);
        EXPECT_EQ(p.cvgAdd, c.cvgAdd);
        EXPECT_EQ(p.usesHDR, c.usesHDR);
    }
}

// One row of the next stage: a creation record and the pipeline state it must turn into. Fields
// that do not vary between rows are checked as constants in the test body instead.
struct DescCase {
    const char* name;
    PipelineCreation creation;
    rhi::RenderCullMode cullMode;
    bool depthClip, depthEnabled, depthWrite;
    rhi::RenderComparisonFunction depthFunction;
    rhi::RenderFormat format;
    bool blendEnabled;
    rhi::RenderBlend srcBlend, dstBlend, srcBlendAlpha, dstBlendAlpha;
};

// Takes the switches in the order the record test lists them and leaves every other member of the
// record at its default. All seven parameters are booleans, so the compiler does not notice two
// swapped arguments.
PipelineCreation creationWith(bool alphaBlend, bool culling, bool NoN, bool zCmp, bool zUpd, bool cvgAdd, bool usesHDR) {
    PipelineCreation c;
    c.alphaBlend = alphaBlend;
    c.culling = culling;
    c.NoN = NoN;
    c.zCmp = zCmp;
    c.zUpd = zUpd;
    c.cvgAdd = cvgAdd;
    c.usesHDR = usesHDR;
    return c;
}

// Checks the second half of the path from description to pipeline: the switches become cull,
// depth, format and blend state. No device is involved, because the function only fills a
// descriptor.
TEST(RasterShaderTest, PipelineDescriptionFollowsTheCreationRecord) {
    using B = rhi::RenderBlend;
    using F = rhi::RenderComparisonFunction;
    const rhi::RenderFormat rgba8 = rhi::RenderFormat::R8G8B8A8_UNORM;
    const rhi::RenderFormat rgba16 = rhi::RenderFormat::R16G16B16A16_UNORM;
    // Depth update alone still expects the depth test enabled, with ALWAYS as its function, since
    // graphics APIs write no depth while the test is off. The cvgAdd row likewise enables blending
    // with ONE and ZERO for colour, which leaves the colour unchanged, so that alpha can be added.
    // The last row shows NoN turning depth clipping off and HDR choosing the 16-bit format.
    const DescCase cases[] = {
        {"nothing set", creationWith(false, false, false, false, false, false, false), rhi::RenderCullMode::NONE, true,
         false, false, F::ALWAYS, rgba8, false, B::ONE, B::ZERO, B::ONE, B::ZERO},
        {"alpha blend", creationWith(true, false, false, false, false, false, false), rhi::RenderCullMode::NONE, true, false,
         false, F::ALWAYS, rgba8, true, B::SRC1_ALPHA, B::INV_SRC1_ALPHA, B::ONE, B::ZERO},
        {"cvgAdd alone copies colour and adds alpha", creationWith(false, false, false, false, false, true, false),
         rhi::RenderCullMode::NONE, true, false, false, F::ALWAYS, rgba8, true, B::ONE, B::ZERO, B::ONE, B::ONE},
        {"alpha blend with cvgAdd", creationWith(true, false, false, false, false, true, false), rhi::RenderCullMode::NONE,
         true, false, false, F::ALWAYS, rgba8, true, B::SRC1_ALPHA, B::INV_SRC1_ALPHA, B::ONE, B::ONE},
        {"depth update alone", creationWith(false, false, false, false, true, false, false), rhi::RenderCullMode::NONE, true,
         true, true, F::ALWAYS, rgba8, false, B::ONE, B::ZERO, B::ONE, B::ZERO},
        {"depth compare", creationWith(false, true, true, true, false, false, true), rhi::RenderCullMode::FRONT, false, true,
         false, F::LESS, rgba16, false, B::ONE, B::ZERO, B::ONE, B::ZERO},
    };
    for (const DescCase& c : cases) {
        SCOPED_TRACE(c.name);
        const rhi::RenderGraphicsPipelineDesc d = RasterShader::pipelineDescFor(c.creation);
        EXPECT_EQ(d.cullMode, c.cullMode);
        EXPECT_EQ(d.depthClipEnabled, c.depthClip);
        EXPECT_EQ(d.depthEnabled, c.depthEnabled);
        EXPECT_EQ(d.depthWriteEnabled, c.depthWrite);
        EXPECT_EQ(d.depthFunction, c.depthFunction);
        EXPECT_EQ(d.renderTargetCount, 1u);
        EXPECT_EQ(d.renderTargetFormat[0], c.format);
        EXPECT_EQ(d.depthTargetFormat, rhi::RenderFormat::D32_FLOAT);
        EXPECT_EQ(d.primitiveTopology, rhi::RenderPrimitiveTopology::TRIANGLE_LIST);
        EXPECT_EQ(d.inputSlotsCount, 3u);
        EXPECT_EQ(d.inputElementsCount, 3u);
        // The description's words are folded into the modules before the pipeline is made, so none
        // are left to pass as specialisation constants here.
        EXPECT_EQ(d.specConstantsCount, 0u);
        const rhi::RenderBlendDesc& blend = d.renderTargetBlend[0];
        EXPECT_EQ(blend.blendEnabled, c.blendEnabled);
        EXPECT_EQ(blend.srcBlend, c.srcBlend);
        EXPECT_EQ(blend.dstBlend, c.dstBlend);
        EXPECT_EQ(blend.blendOp, rhi::RenderBlendOperation::ADD);
        EXPECT_EQ(blend.srcBlendAlpha, c.srcBlendAlpha);
        EXPECT_EQ(blend.dstBlendAlpha, c.dstBlendAlpha);
        EXPECT_EQ(blend.blendOpAlpha, rhi::RenderBlendOperation::ADD);
        EXPECT_EQ(blend.renderTargetWriteMask, rhi::RenderColorWriteEnable::ALL);
    }
}

// Each attribute has its own slot and starts at offset 0, so the vertex data is three separate
// streams, not one interleaved buffer. Each stride is therefore the size of its format: four
// floats are 16 bytes and two floats are 8.
TEST(RasterShaderTest, VertexInputTables) {
    const uint32_t strides[] = {16, 8, 16};
    const char* semantics[] = {"POSITION", "TEXCOORD", "COLOR"};
    const rhi::RenderFormat formats[] = {rhi::RenderFormat::R32G32B32A32_FLOAT, rhi::RenderFormat::R32G32_FLOAT,
                                         rhi::RenderFormat::R32G32B32A32_FLOAT};
    for (uint32_t i = 0; i < 3; i++) {
        EXPECT_EQ(Prism::RasterInputSlots[i].index, i);
        EXPECT_EQ(Prism::RasterInputSlots[i].stride, strides[i]);
        EXPECT_EQ(Prism::RasterInputSlots[i].classification, rhi::RenderInputSlotClassification::PER_VERTEX_DATA);
        EXPECT_STREQ(Prism::RasterInputElements[i].semanticName, semantics[i]);
        EXPECT_EQ(Prism::RasterInputElements[i].semanticIndex, 0u);
        EXPECT_EQ(Prism::RasterInputElements[i].location, i);
        EXPECT_EQ(Prism::RasterInputElements[i].format, formats[i]);
        EXPECT_EQ(Prism::RasterInputElements[i].slotIndex, i);
        EXPECT_EQ(Prism::RasterInputElements[i].alignedByteOffset, 0u);
    }
}

// A requested sample count with the device's support for custom sample locations, and the pattern
// expected back. Locations that a row leaves out are expected to be zero.
struct PatternCase {
    uint32_t sampleCount;
    bool supported;
    uint32_t expectedCount;
    bool enabled;
    std::vector<std::pair<int, int>> locations;  // in sixteenths around the centre
};

// Without support for sample locations, the request falls back to one sample with locations
// disabled, whatever count was asked for. Counts 0 and 1 keep their value but also leave custom
// locations off.
TEST(RasterShaderTest, MultisamplingPatternIsInSixteenthsAroundThePixelCentre) {
    // The four-sample row follows the same conversion from eighths to sixteenths: a sample at (3,
    // 1) gives (2 × 3 - 8, 2 × 1 - 8) = (-2, -6). Eighths run from 0 to 7, so results stay between
    // -8 and 6.
    const PatternCase cases[] = {
        {4, false, 1, false, {}},
        {8, false, 1, false, {}},
        {0, true, 0, false, {}},
        {1, true, 1, false, {}},
        // Eighths from the corner (2, 2), (6, 6) give 2v - 8.
        {2, true, 2, true, {{-4, -4}, {4, 4}}},
        {4, true, 4, true, {{-2, -6}, {6, -2}, {-6, 2}, {2, 6}}},
        {8, true, 8, true, {{0, -4}, {-2, 2}, {4, 0}, {-4, -6}, {-6, 4}, {-8, -2}, {2, 6}, {6, -8}}},
        {16, true, 16, true, {}},
    };
    for (const PatternCase& c : cases) {
        SCOPED_TRACE(c.sampleCount);
        const rhi::RenderMultisampling m = RasterShader::generateMultisamplingPattern(c.sampleCount, c.supported);
        EXPECT_EQ(m.sampleCount, c.expectedCount);
        EXPECT_EQ(m.sampleLocationsEnabled, c.enabled);
        // All sixteen entries are compared, not just the first sampleCount, so leftover values
        // beyond the used samples also fail the test.
        for (uint32_t i = 0; i < 16; i++) {
            const std::pair<int, int> expected = i < c.locations.size() ? c.locations[i] : std::pair<int, int>{0, 0};
            EXPECT_EQ(m.sampleLocations[i].x, expected.first) << "sample " << i;
            EXPECT_EQ(m.sampleLocations[i].y, expected.second) << "sample " << i;
        }
    }
}

// Checks which slots hold a module after initialisation, and that initialising twice is harmless.
TEST(RasterShaderTest, OptimizerCacheParsesTheSixModules) {
    auto cache = std::make_unique<OptimizerCacheSPIRV>();
    ASSERT_TRUE(cache->initialize());
    for (uint32_t slot = 0; slot < OptimizerCacheSPIRV::SlotCount; slot++) {
        // Slots 4 to 7 must stay empty after a successful initialisation, so an empty slot there
        // is not a sign of failure.
        const bool used = slot < 4 || slot >= 8;
        EXPECT_EQ(cache->shaders[slot].instructions.empty(), !used) << "slot " << slot;
    }
    // The instruction count is kept so that the second initialisation can be shown to replace the
    // parsed module. If it appended to the old instructions, the size would grow.
    const size_t words = cache->shaders[OptimizerCacheSPIRV::PixelSmooth].instructions.size();
    ASSERT_TRUE(cache->initialize());
    EXPECT_EQ(cache->shaders[OptimizerCacheSPIRV::PixelSmooth].instructions.size(), words);
}

// The parser's reasons reach the cache's sink: a module that fails to parse
// says why, and its slot stays empty.
TEST(RasterShaderTest, AModuleThatFailsToParseSaysWhy) {
    auto cache = std::make_unique<OptimizerCacheSPIRV>();
    std::vector<std::string> lines;
    // The sink is set before initialisation so that messages from the embedded modules would be
    // caught too. Each view is copied into a string, because the text it points at need not
    // outlive the call.
    cache->diagnostics = [&lines](std::string_view line) { lines.emplace_back(line); };
    ASSERT_TRUE(cache->initialize());
    EXPECT_TRUE(lines.empty());

    // Five words whose first is not the SPIR-V magic number.
    const uint8_t notSpirv[20] = {1, 2, 3, 4};
    EXPECT_FALSE(cache->parseModule(OptimizerCacheSPIRV::PixelSmooth, notSpirv, sizeof(notSpirv)));
    // Initialisation had filled this slot with a good module, so finding it empty shows that a
    // failed parse discards the old contents and does not leave them to be used by mistake.
    EXPECT_TRUE(cache->shaders[OptimizerCacheSPIRV::PixelSmooth].instructions.empty());
    EXPECT_EQ(lines, std::vector<std::string>{"Invalid SPIR-V Magic Number on header."});
}

// SPIR-V words of a byte buffer.
std::vector<uint32_t> wordsOf(const std::vector<uint8_t>& bytes) {
    // The division rounds down, so up to three trailing bytes would be dropped. The bytes are
    // copied because a byte buffer's address is not a portable way to read words.
    std::vector<uint32_t> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
}

// Runs spirv-val over each module; the text it printed for each failure.
std::vector<std::string> spirvValFailures(const std::vector<std::vector<uint8_t>>& modules) {
    // The directory has to outlive the loop, since the validator reads each module from a file
    // inside it.
    test_support::TempDir dir;
    std::vector<std::string> failures;
    for (size_t i = 0; i < modules.size(); i++) {
        const std::string path = (dir / ("m" + std::to_string(i) + ".spv")).string();
        // The stream is a temporary, so it is flushed and closed at the end of this statement. The
        // validator started below would otherwise risk reading a file that is not fully written.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(modules[i].data()), modules[i].size());
        // popen captures standard output only, so standard error is redirected into it to keep the
        // validator's messages for the failure text.
        const std::string command = std::string(SPIRV_VAL_PATH) + " --target-env vulkan1.0 " + path + " 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        std::string output;
        char buffer[512];
        // The output is read to its end before pclose, so the validator cannot block on a full
        // pipe while this side waits for it to exit.
        while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr) {
            output += buffer;
        }
        // A nonzero status covers an error exit as well as a validator ended by a signal. Valid
        // modules add nothing, so callers compare the result with an empty list and see the
        // messages when it differs.
        if (pclose(pipe) != 0) {
            failures.push_back("module " + std::to_string(i) + ": " + output);
        }
    }
    return failures;
}

// Pairs each word with its specialisation constant id. The ids follow a different order from the
// structure: 0 and 1 are the omL and omH words, 2 and 3 are ccL and ccH, and 4 is the flags.
std::vector<spvspec::SpecConstant> constantsFor(const ShaderDescription& d) {
    return {{0, {d.omL}}, {1, {d.omH}}, {2, {d.ccL}}, {3, {d.ccH}}, {4, {d.flags}}};
}

std::vector<uint8_t> specialize(const spvspec::Shader& shader, const ShaderDescription& d) {
    const std::vector<spvspec::SpecConstant> constants = constantsFor(d);
    std::vector<uint8_t> out;
    // This is EXPECT and not ASSERT because the function returns a value, and a fatal assertion
    // can only be used in a function returning void. A failed run marks the test failed but still
    // hands back whatever is in the buffer.
    EXPECT_TRUE(spvspec::Optimizer::run(shader, constants.data(), uint32_t(constants.size()), out));
    return out;
}

TEST(RasterShaderTest, RandomDescriptionsSpecialiseToValidModules) {
    auto cache = std::make_unique<OptimizerCacheSPIRV>();
    ASSERT_TRUE(cache->initialize());
    // The seed is fixed, and the standard defines this generator's sequence, so every run tests
    // the same twelve descriptions and a failure can be repeated.
    std::mt19937 random(20);
    std::vector<std::vector<uint8_t>> modules;
    const uint32_t slots[] = {OptimizerCacheSPIRV::VertexSmooth, OptimizerCacheSPIRV::VertexFlat, OptimizerCacheSPIRV::PixelSmooth,
                              OptimizerCacheSPIRV::PixelSmoothMS, OptimizerCacheSPIRV::PixelFlat, OptimizerCacheSPIRV::PixelFlatMS};
    for (int i = 0; i < 12; i++) {
        // Braces evaluate their elements from left to right, so the five draws land in the same
        // fields on every compiler. The casts are needed because the generator's result type may
        // be wider than 32 bits, and braces reject narrowing.
        const ShaderDescription d{uint32_t(random()), uint32_t(random()), uint32_t(random()), uint32_t(random()), uint32_t(random())};
        // Twelve rounds over six slots give every module two different descriptions. The results
        // are collected so that the validator reports all failing modules together.
        modules.push_back(specialize(cache->shaders[slots[i % 6]], d));
    }
    EXPECT_EQ(spirvValFailures(modules), std::vector<std::string>{});
}

TEST(RasterShaderTest, ShadeOnlyOneCycleShrinksThePixelModuleBelowHalf) {
    auto cache = std::make_unique<OptimizerCacheSPIRV>();
    ASSERT_TRUE(cache->initialize());
    // One cycle, second-cycle colour (0 - 0) x 0 + shade and alpha likewise.
    const uint32_t ccL = (15u << 5) | (31u << 0);
    // With the fields put together, ccL is 0x000001FF and ccH is 0x0FFC013C. The remaining bits
    // stay zero.
    const uint32_t ccH = (15u << 24) | (4u << 6) | (7u << 21) | (7u << 3) | (7u << 18) | (4u << 0);
    const ShaderDescription d{ccL, ccH, 0, OneCycle, FlagSmooth};
    const std::vector<uint8_t> out = specialize(cache->shaders[OptimizerCacheSPIRV::PixelSmooth], d);
    // Both sizes are in bytes. The limit shows that code the description cannot reach is removed
    // and not just skipped, and the validation after it rules out a module that is small because
    // it is broken.
    EXPECT_LT(out.size(), RasterPSSpecConstantBlobSPIRV_size / 2);
    EXPECT_EQ(spirvValFailures({out}), std::vector<std::string>{});
}

// The ids of output variables decorated with the given location and index
// (index 0 when the variable has no Index decoration).
std::vector<uint32_t> outputsAt(const std::vector<uint32_t>& words, uint32_t location, uint32_t index) {
    std::vector<uint32_t> outputs;
    std::vector<std::pair<uint32_t, uint32_t>> locations, indices;
    // Instructions start after the five-word SPIR-V header. Each first word holds the length in
    // its high half and the opcode in its low half, so 0x0004003B is a four-word OpVariable
    // (opcode 59).
    for (size_t i = 5; i < words.size();) {
        const uint32_t opcode = words[i] & 0xFFFF;
        const uint32_t count = words[i] >> 16;
        if (opcode == 59 && words[i + 3] == 3) {  // OpVariable ... Output
            outputs.push_back(words[i + 2]);
        } else if (opcode == 71 && words[i + 2] == 30) {  // OpDecorate Location
            locations.push_back({words[i + 1], words[i + 3]});
        } else if (opcode == 71 && words[i + 2] == 32) {  // OpDecorate Index
            indices.push_back({words[i + 1], words[i + 3]});
        }
        // A zero length would keep the loop on the same word forever, so it moves on by one word
        // instead.
        i += count == 0 ? 1 : count;
    }
    std::vector<uint32_t> result;
    for (uint32_t id : outputs) {
        // An output without a Location keeps UINT32_MAX and so matches no location asked for here,
        // which leaves out built-in outputs. Matching waits until the whole module has been read,
        // because decorations and variables stand in different sections.
        uint32_t l = UINT32_MAX, x = 0;
        for (auto& [target, value] : locations) {
            if (target == id) l = value;
        }
        for (auto& [target, value] : indices) {
            if (target == id) x = value;
        }
        if (l == location && x == index) {
            result.push_back(id);
        }
    }
    return result;
}

// Blending with SRC1_ALPHA reads a second colour from the same attachment, which Vulkan expects at
// location 0, index 1. An output at location 1 would belong to a second render target instead, so
// that count must be zero.
TEST(RasterShaderTest, SecondOutputIsLocationZeroIndexOne) {
    auto cache = std::make_unique<OptimizerCacheSPIRV>();
    ASSERT_TRUE(cache->initialize());
    // A description that blends with memory, taken from the force blend row of the fixed-function
    // table, so the second output is needed in the specialised module.
    const ShaderDescription d{0, 0, blender(0, 0, 0, 1, 0) | ForceBlend, OneCycle, FlagSmooth};
    const uint32_t slots[] = {OptimizerCacheSPIRV::PixelSmooth, OptimizerCacheSPIRV::PixelSmoothMS, OptimizerCacheSPIRV::PixelFlat,
                              OptimizerCacheSPIRV::PixelFlatMS};
    for (uint32_t slot : slots) {
        SCOPED_TRACE(slot);
        const std::vector<uint32_t> words = wordsOf(specialize(cache->shaders[slot], d));
        EXPECT_EQ(outputsAt(words, 0, 0).size(), 1u);
        EXPECT_EQ(outputsAt(words, 0, 1).size(), 1u);
        EXPECT_EQ(outputsAt(words, 1, 0).size(), 0u);
    }
    // The dynamic module is looked up by name in the embedded table and checked as it stands,
    // without specialisation. The assertion after the loop stops the test before a missing entry
    // is dereferenced.
    const kesvara_shaders::EmbeddedModule* dynamic = nullptr;
    for (const kesvara_shaders::EmbeddedModule& module : kesvara_shaders::prism_shadersModules) {
        if (std::string(module.module) == "RasterPSDynamic") dynamic = &module;
    }
    ASSERT_NE(dynamic, nullptr);
    std::vector<uint32_t> words(dynamic->size / 4);
    std::memcpy(words.data(), dynamic->code, dynamic->size);
    EXPECT_EQ(outputsAt(words, 0, 1).size(), 1u);
}

// Follows one description through the whole constructor: two specialised modules are handed to the
// device, then a pipeline is made from them. The recording device keeps the arguments of each
// request for the checks.
TEST(RasterShaderTest, ShaderBuildsSpecialisedModulesAndThePipeline) {
    auto cache = std::make_unique<OptimizerCacheSPIRV>();
    ASSERT_TRUE(cache->initialize());
    recording::Device device;
    const ShaderDescription d{0, 0, ZCmp | ZUpd, OneCycle, FlagCull};
    rhi::RenderMultisampling four;
    four.sampleCount = 4;
    RasterShader shader(&device, d, nullptr, rhi::RenderShaderFormat::SPIRV, four, cache.get());
    ASSERT_NE(shader.pipeline, nullptr);
    EXPECT_EQ(shader.shaderDescription, d);
    // This must be a fatal assertion, since the lines below index both calls. Their order is fixed
    // as well: vertex first, then pixel.
    ASSERT_EQ(device.shaderCalls.size(), 2u);
    EXPECT_EQ(device.shaderCalls[0].entry, "VSMain");
    EXPECT_EQ(device.shaderCalls[1].entry, "PSMain");
    EXPECT_EQ(device.shaderCalls[0].format, rhi::RenderShaderFormat::SPIRV);
    // Specialised words, not the embedded modules themselves.
    EXPECT_EQ(device.shaderCalls[0].module, "unknown");
    EXPECT_EQ(device.shaderCalls[1].module, "unknown");
    // The cast relies on the recording device having made this object. It gives access to the
    // descriptor, where FlagCull appears as front culling, ZUpd as depth writes, and the four
    // samples arrive unchanged.
    const auto* pipeline = static_cast<const recording::Pipeline*>(shader.pipeline.get());
    EXPECT_EQ(pipeline->graphicsDesc.cullMode, rhi::RenderCullMode::FRONT);
    EXPECT_TRUE(pipeline->graphicsDesc.depthWriteEnabled);
    EXPECT_EQ(pipeline->graphicsDesc.multisampling.sampleCount, 4u);
}

// The device could not create the pipeline: it returns its object all the
// same, and the shader keeps none, so neither the cache nor a draw ever gets
// an empty pipeline to bind.
TEST(RasterShaderTest, APipelineTheDeviceFailedToCreateIsNotKept) {
    auto cache = std::make_unique<OptimizerCacheSPIRV>();
    ASSERT_TRUE(cache->initialize());
    recording::Device device;
    device.failGraphicsPipelines = true;
    const ShaderDescription d{0, 0, ZCmp | ZUpd, OneCycle, FlagCull};
    RasterShader shader(&device, d, nullptr, rhi::RenderShaderFormat::SPIRV, rhi::RenderMultisampling{}, cache.get());
    EXPECT_EQ(shader.pipeline, nullptr);
    EXPECT_EQ(shader.shaderDescription, d);

    // The same rule is checked on the creation function itself, with a record that is default
    // apart from its device. Repeating the call with the failure switched off shows that the null
    // came from the device and not from the sparse record.
    PipelineCreation creation;
    creation.device = &device;
    EXPECT_EQ(RasterShader::createPipeline(creation), nullptr);
    device.failGraphicsPipelines = false;
    EXPECT_NE(RasterShader::createPipeline(creation), nullptr);
}

// The first result is complete before the thread starts, so the two runs do not overlap. Equal
// bytes show that the output depends neither on the thread nor on an earlier run over the same
// parsed module.
TEST(RasterShaderTest, ShadersOfOneDescriptionOnTwoThreadsAreIdentical) {
    auto cache = std::make_unique<OptimizerCacheSPIRV>();
    ASSERT_TRUE(cache->initialize());
    const ShaderDescription d{0x00FC1263u, 0xFFFFF9F8u, 0x0C184240u, 0x00802CF0u, FlagSmooth};
    const std::vector<uint8_t> here = specialize(cache->shaders[OptimizerCacheSPIRV::PixelSmooth], d);
    std::vector<uint8_t> there;
    std::thread other([&] { there = specialize(cache->shaders[OptimizerCacheSPIRV::PixelSmooth], d); });
    other.join();
    EXPECT_EQ(here, there);
}

// A failed specialisation used to hand its words to the driver; now it makes
// no shader and leaves the pipeline empty, with one line on standard error.
TEST(RasterShaderTest, FailedSpecialisationCreatesNoShader) {
    auto cache = std::make_unique<OptimizerCacheSPIRV>();
    ASSERT_TRUE(cache->initialize());
    // A module whose specialisation constant 4 is a boolean cannot take a
    // 32-bit value of another width: make the pixel slot a module whose
    // constants have two value words by patching OpSpecConstant's count.
    std::vector<uint32_t> words(RasterPSSpecConstantBlobSPIRV_size / 4);
    std::memcpy(words.data(), RasterPSSpecConstantBlobSPIRV, RasterPSSpecConstantBlobSPIRV_size);
    std::vector<uint32_t> patched;
    // The header is copied unchanged, because the walk below starts at the first instruction and
    // the parser still needs a valid header.
    patched.insert(patched.end(), words.begin(), words.begin() + 5);
    for (size_t i = 5; i < words.size();) {
        const uint32_t opcode = words[i] & 0xFFFF;
        const uint32_t count = words[i] >> 16;
        if (opcode == 50) {  // OpSpecConstant %type %id value: give it a second value word
            // The length in the high half has to grow with the added word, or the next instruction
            // would be read from the wrong place. A four-word OpSpecConstant goes from 0x00040032
            // to 0x00050032.
            patched.push_back((uint32_t(count + 1) << 16) | opcode);
            patched.insert(patched.end(), words.begin() + i + 1, words.begin() + i + count);
            patched.push_back(0);
        } else {
            patched.insert(patched.end(), words.begin() + i, words.begin() + i + count);
        }
        i += count;
    }
    // The patched module must still parse. The failure under test is then the optimizer refusing
    // the one-word values, not an empty slot, which is tried separately below.
    ASSERT_TRUE(cache->shaders[OptimizerCacheSPIRV::PixelSmooth].parse(patched.data(), patched.size() * 4));
    recording::Device device;
    const ShaderDescription d{0, 0, 0, OneCycle, FlagSmooth};
    // Capturing starts just before the constructor and ends just after it, so the line count
    // covers only what the constructor printed.
    testing::internal::CaptureStderr();
    RasterShader shader(&device, d, nullptr, rhi::RenderShaderFormat::SPIRV, rhi::RenderMultisampling{}, cache.get());
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(shader.pipeline, nullptr);
    // The vertex slot is intact, yet no vertex shader was requested either. Both modules must
    // therefore be specialised before the device is asked for anything, which avoids a half-built
    // pair.
    EXPECT_TRUE(device.shaderCalls.empty());
    EXPECT_TRUE(device.log->events.empty());
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;

    // An empty slot (a module that did not parse) likewise.
    cache->shaders[OptimizerCacheSPIRV::PixelSmooth].clear();
    testing::internal::CaptureStderr();
    RasterShader second(&device, d, nullptr, rhi::RenderShaderFormat::SPIRV, rhi::RenderMultisampling{}, cache.get());
    // This call ends the second capture and drops its text, as only the missing pipeline and the
    // untouched device matter here. The device is the same one, so the last check covers both
    // attempts.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(second.pipeline, nullptr);
    EXPECT_TRUE(device.shaderCalls.empty());
}

// The embedded text must equal the header file byte for byte, so an edit to one without the other
// fails here. Binary mode prevents newline translation from hiding a difference.
TEST(RasterShaderTest, RenderParamsTextIsTheSharedShaderHeader) {
    EXPECT_EQ(std::strlen(Prism::RenderParamsText), 356u);
    std::ifstream in(RASTER_PARAMS_PATH, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration. A file that cannot be opened gives an empty string, which fails the comparison.
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(file, Prism::RenderParamsText);
}

// The flat colour must exist under one name in both variants. Flat shading passes it between the
// stages as COLOR1, while smooth shading makes it a local in the vertex shader and a copy of the
// smooth colour in the pixel shader.
TEST(RasterShaderTest, ShaderTextDependsOnSmoothShading) {
    const ShaderDescription smooth{1, 2, 3, 4, FlagSmooth};
    const ShaderDescription flat{1, 2, 3, 4, 0};
    const Prism::RasterShaderText s = RasterShader::generateShaderText(smooth, false);
    const Prism::RasterShaderText f = RasterShader::generateShaderText(flat, true);
    for (const std::string* text : {&s.vertexShader, &s.pixelShader, &f.vertexShader, &f.pixelShader}) {
        // A search backwards from position 0 can match only at the start, so this tests that the
        // text begins with the shared parameters. They have to come first because the code after
        // them uses the RenderParams type.
        EXPECT_EQ(text->rfind(Prism::RenderParamsText, 0), 0u);
    }
    EXPECT_NE(s.vertexShader.find("RenderParams getRenderParams() {" + smooth.toShader() + "; return rp; }"), std::string::npos);
    EXPECT_NE(s.vertexShader.find(") { float4 oFlatColor;"), std::string::npos);
    EXPECT_NE(f.vertexShader.find(", out float4 oFlatColor : COLOR1) {"), std::string::npos);
    EXPECT_NE(s.pixelShader.find("float4 vertexFlatColor = vertexSmoothColor;"), std::string::npos);
    EXPECT_EQ(s.pixelShader.find("nointerpolation"), std::string::npos);
    EXPECT_NE(f.pixelShader.find(", nointerpolation in float4 vertexFlatColor : COLOR1"), std::string::npos);
    // For a smooth description, the second argument must make no difference to the pixel text.
    EXPECT_EQ(RasterShader::generateShaderText(smooth, true).pixelShader, s.pixelShader);
}

}  // namespace
