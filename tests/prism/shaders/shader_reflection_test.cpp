// Every embedded module read back by a peer tool, spirv-cross --reflect:
// entry point, stage, group size, every (set, binding, kind) and the
// push-constant block's type name, size and member offsets against the module
// tables; then each record's pipeline layout (as the library describes it)
// against the modules its pipeline runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "library_records.hpp"
#include "prism_shader_blobs.h"
#include "recording_device.hpp"
#include "rhi_vulkan.h"

using nlohmann::json;

namespace {

// Used on both sides of the comparison: the module table fills it by hand and parse fills it from
// the reflection. The test pairs the two lists index by index, so a table row must list its
// bindings in ascending (set, binding) order, the order parse sorts into.
struct Binding {
    uint32_t set;
    uint32_t binding;
    std::string name;
    // spirv-cross's resource type: texture2D, utexture1D, texture2DMS,
    // samplerBuffer, image2D, uimageBuffer, sampler; "ssbo" and "ubo" for
    // buffer blocks.
    std::string type;
};

// A push-constant member with its offset in bytes. Members are compared by position, so a table
// lists them in the order the block declares them.
struct Member {
    std::string name;
    uint32_t offset;
};

// The expected interface of one embedded module. The rows are aggregates filled by position, so a
// new field belongs at the end with a default, as with `stripped`, or every row shifts.
struct ModuleRow {
    std::string module;
    std::string stage; // vert, frag, comp
    // Thread group size, compared for "comp" rows only; the other stages leave it empty.
    std::vector<uint32_t> group;
    std::vector<Binding> bindings;
    std::string pushConstantType; // empty: no push constants
    // Bytes up to the end of the furthest member, without trailing padding, because parse derives
    // the reflected size the same way.
    uint32_t pushConstantSize;
    std::vector<Member> members;
    // Modules stripped of their debug text (the specialisable raster modules)
    // carry no names: their resources and push-constant members are checked
    // by place, kind and offset only.
    bool stripped = false;
};

// The last member starts at 32 and takes four bytes, which gives the 36 in each row using this
// list.
const std::vector<Member> kFbCommon = {{"offset", 0},         {"resolution", 8}, {"fmt", 16}, {"siz", 20}, {"ditherPattern", 24},
                                       {"ditherRandomSeed", 28}, {"usesHDR", 32}};
const std::vector<Member> kTextureCopy = {{"uvScroll", 0}, {"uvScale", 8}};
const std::vector<Member> kVideoInterface = {{"videoResolution", 0}, {"textureResolution", 8}, {"gamma", 16}};
const std::vector<Member> kFrameWeights = {{"vertexStart", 0}, {"vertexCount", 4}, {"prevFrameWeight", 8}, {"curFrameWeight", 12}};
// Five members, the last at 20 with four bytes, hence the size of 24 in both rows that use it.
const std::vector<Member> kVertexTestZ = {{"resolutionScale", 0}, {"vertexIndex", 8}, {"srcIndexStart", 12}, {"dstIndexStart", 16},
                                          {"indexCount", 20}};

// Set 0 of the debug pass is the common descriptor set: the ray-tracing
// constants at 25 and forty byte-address buffers at 27 to 66.
std::vector<Binding> debugBindings() {
    // Only these buffers are looked up by a name of their own; the other numbers in the range get
    // a generated one below.
    const std::map<uint32_t, std::string> names = {
        {46, "gShadingPosition"},  {47, "gShadingNormal"},    {48, "gShadingSpecular"},    {49, "gDiffuse"},
        {50, "gInstanceId"},       {51, "gDirectLightAccum"}, {52, "gIndirectLightAccum"}, {53, "gReflection"},
        {54, "gRefraction"},       {55, "gTransparent"},      {56, "gFlow"},               {57, "gReactiveMask"},
        {58, "gLockMask"},         {60, "gDepth"},            {65, "gFilteredDirectLight"}, {66, "gFilteredIndirectLight"}};
    // Binding 25 goes in before the buffers from 27 up, so the list is already in the sorted order
    // the comparison needs.
    std::vector<Binding> bindings = {{0, 25, "RaytracingParams", "ubo"}};
    // Both ends are included: 66 - 27 + 1 = 40 buffers.
    for (uint32_t b = 27; b <= 66; b++) {
        auto it = names.find(b);
        // A number without an entry in the map falls back to its own binding number, so 27 becomes
        // "gRtBuffer27" and 59 becomes "gRtBuffer59".
        bindings.push_back({0, b, it != names.end() ? it->second : "gRtBuffer" + std::to_string(b), "ssbo"});
    }
    return bindings;
}

// Builds the expected side of the comparison: 33 rows written out, then 21 generated in loops or
// added one by one for the raster, dither and per-sample-count variants, 54 in all. The test
// demands exactly one name here for each embedded module, so adding or removing a shader means
// changing this table too.
std::vector<ModuleRow> moduleTable() {
    std::vector<ModuleRow> rows = {
        {"FullScreenVS", "vert", {}, {}, "", 0, {}},
        {"BicubicScalingCS", "comp", {8, 8, 1},
         {{0, 1, "gInput", "texture2D"}, {0, 2, "gOutput", "image2D"}, {0, 3, "gSampler", "sampler"}},
         "BicubicCB", 16, {{"InputResolution", 0}, {"OutputResolution", 8}}},
        {"BoxFilterCS", "comp", {8, 8, 1}, {{0, 1, "gInput", "texture2D"}, {0, 2, "gOutput", "image2D"}},
         "BoxFilterCB", 24, {{"Resolution", 0}, {"ResolutionScale", 8}, {"Misalignment", 16}}},
        {"ComposePS", "frag", {},
         {{0, 0, "gSampler", "sampler"}, {0, 2, "gDiffuse", "texture2D"}, {0, 3, "gDirectLight", "texture2D"},
          {0, 4, "gIndirectLight", "texture2D"}, {0, 5, "gReflection", "texture2D"}, {0, 6, "gRefraction", "texture2D"},
          {0, 7, "gTransparent", "texture2D"}},
         "", 0, {}},
        {"IdleCS", "comp", {1, 1, 1}, {}, "", 0, {}},
        {"FbChangesClearCS", "comp", {1, 1, 1}, {{0, 0, "gOutputCount", "ssbo"}}, "", 0, {}},
        {"FbReadAnyChangesCS", "comp", {8, 8, 1},
         {{0, 1, "gNewInput", "usamplerBuffer"}, {0, 2, "gCurInput", "usamplerBuffer"}, {0, 3, "gOutputCount", "ssbo"},
          {1, 0, "gOutputChangeColor", "image2D"}, {1, 1, "gOutputChangeDepth", "image2D"}, {1, 2, "gOutputChangeBoolean", "uimage2D"}},
         "FbCommonCB", 36, kFbCommon},
        {"FbReadAnyFullCS", "comp", {8, 8, 1},
         {{0, 1, "gNewInput", "usamplerBuffer"}, {1, 0, "gOutputChangeColor", "image2D"}, {1, 1, "gOutputChangeDepth", "image2D"},
          {1, 2, "gOutputChangeBoolean", "uimage2D"}},
         "FbCommonCB", 36, kFbCommon},
        {"FbReinterpretCS", "comp", {8, 8, 1},
         {{0, 1, "gInputColor", "texture2D"}, {0, 2, "gInputTLUT", "utexture1D"}, {0, 3, "gOutput", "image2D"}},
         "FbReinterpretCB", 52,
         {{"resolution", 0}, {"sampleScale", 8}, {"srcSiz", 12}, {"srcFmt", 16}, {"dstSiz", 20}, {"dstFmt", 24}, {"tlutFormat", 28},
          {"ditherPattern", 32}, {"ditherRandomSeed", 36}, {"ditherOffset", 40}, {"usesHDR", 48}}},
        {"FbWriteColorCS", "comp", {8, 8, 1}, {{0, 1, "gOutput", "uimageBuffer"}, {1, 0, "gInput", "texture2D"}}, "FbCommonCB", 36, kFbCommon},
        {"FbWriteDepthCS", "comp", {8, 8, 1}, {{0, 1, "gOutput", "uimageBuffer"}, {1, 0, "gInput", "texture2D"}}, "FbCommonCB", 36, kFbCommon},
        {"FbWriteDepthCSMS", "comp", {8, 8, 1}, {{0, 1, "gOutput", "uimageBuffer"}, {1, 0, "gInput", "texture2DMS"}}, "FbCommonCB", 36,
         kFbCommon},
        {"GaussianFilterRGB3x3CS", "comp", {8, 8, 1},
         {{0, 1, "gInput", "texture2D"}, {0, 2, "gOutput", "image2D"}, {0, 3, "gSampler", "sampler"}},
         "TextureCB", 16, {{"TextureSize", 0}, {"TexelSize", 8}}},
        {"HistogramAverageCS", "comp", {8, 8, 1}, {{0, 1, "LuminanceHistogram", "ssbo"}, {0, 2, "LuminanceOutput", "image2D"}},
         "HistogramAverageCB", 20, {{"pixelCount", 0}, {"minLuminance", 4}, {"luminanceRange", 8}, {"timeDelta", 12}, {"tau", 16}}},
        {"HistogramClearCS", "comp", {8, 8, 1}, {{0, 0, "LuminanceHistogram", "ssbo"}}, "", 0, {}},
        {"HistogramSetCS", "comp", {1, 1, 1}, {{0, 1, "LuminanceOutput", "image2D"}}, "HistogramSetCB", 4, {{"luminanceValue", 0}}},
        {"LuminanceHistogramCS", "comp", {8, 8, 1}, {{0, 1, "HDRTexture", "texture2D"}, {0, 2, "LuminanceHistogram", "ssbo"}},
         "LuminanceHistogramCB", 16, {{"inputWidth", 0}, {"inputHeight", 4}, {"minLuminance", 8}, {"oneOverLuminanceRange", 12}}},
        {"RSPModifyCS", "comp", {64, 1, 1}, {{0, 1, "srcModifyPos", "usamplerBuffer"}, {0, 2, "screenPos", "ssbo"}}, "RSPModifyCB", 4,
         {{"modifyCount", 0}}},
        {"RSPProcessCS", "comp", {64, 1, 1},
         {{0, 1, "srcPos", "samplerBuffer"}, {0, 2, "srcVel", "samplerBuffer"}, {0, 3, "srcTc", "samplerBuffer"},
          {0, 4, "srcTcVel", "samplerBuffer"}, {0, 5, "srcCol", "usamplerBuffer"}, {0, 6, "srcNorm", "isamplerBuffer"},
          {0, 7, "srcViewProjIndices", "usamplerBuffer"}, {0, 8, "srcWorldIndices", "usamplerBuffer"},
          {0, 9, "srcFogIndices", "usamplerBuffer"}, {0, 10, "srcLightIndices", "usamplerBuffer"},
          {0, 11, "srcLightCounts", "usamplerBuffer"}, {0, 12, "srcLookAtIndices", "usamplerBuffer"},
          {0, 13, "rspViewportVector", "ssbo"}, {0, 14, "rspFogVector", "ssbo"}, {0, 15, "rspLightVector", "ssbo"},
          {0, 16, "rspLookAtVector", "ssbo"}, {0, 17, "viewProjTransforms", "ssbo"}, {0, 18, "worldTransforms", "ssbo"},
          {0, 19, "dstPos", "ssbo"}, {0, 20, "dstTc", "ssbo"}, {0, 21, "dstCol", "ssbo"}},
         "RSPProcessCB", 16, kFrameWeights},
        {"RSPSmoothNormalCS", "comp", {64, 1, 1},
         {{0, 1, "srcWorldPos", "ssbo"}, {0, 2, "srcCol", "ssbo"}, {0, 3, "srcFaceIndices", "ssbo"}, {0, 4, "dstWorldNorm", "ssbo"}},
         "RSPSmoothNormalCB", 8, {{"indexStart", 0}, {"indexCount", 4}}},
        {"RSPWorldCS", "comp", {64, 1, 1},
         {{0, 1, "srcPos", "samplerBuffer"}, {0, 2, "srcVel", "samplerBuffer"}, {0, 3, "srcNorm", "isamplerBuffer"},
          {0, 4, "srcIndices", "usamplerBuffer"}, {0, 5, "worldMats", "ssbo"}, {0, 6, "invTWorldMats", "ssbo"},
          {0, 7, "prevWorldMats", "ssbo"}, {0, 8, "dstPos", "ssbo"}, {0, 9, "dstNorm", "ssbo"}, {0, 10, "dstVel", "ssbo"}},
         "RSPWorldCB", 16, kFrameWeights},
        {"TextureCopyPS", "frag", {}, {{0, 1, "gInput", "texture2D"}}, "TextureCopyCB", 16, kTextureCopy},
        {"TextureDecodeCS", "comp", {8, 8, 1}, {{0, 1, "TMEM", "utexture1D"}, {0, 2, "RGBA32", "image2D"}}, "TextureDecodeCB", 32,
         {{"Resolution", 0}, {"fmt", 8}, {"siz", 12}, {"address", 16}, {"stride", 20}, {"tlut", 24}, {"palette", 28}}},
        {"VideoInterfacePSRegular", "frag", {}, {{0, 1, "gInput", "texture2D"}, {0, 2, "gSampler", "sampler"}}, "VideoInterfaceCB", 20,
         kVideoInterface},
        {"VideoInterfacePSPixel", "frag", {}, {{0, 1, "gInput", "texture2D"}, {0, 2, "gSampler", "sampler"}}, "VideoInterfaceCB", 20,
         kVideoInterface},
        {"FbChangesDrawColorPS", "frag", {}, {{0, 1, "gColor", "texture2D"}, {0, 3, "gBoolean", "utexture2D"}},
         "FbChangesDrawCommonCB", 8, {{"Resolution", 0}}},
        {"FbChangesDrawDepthPS", "frag", {}, {{0, 2, "gDepth", "texture2D"}, {0, 3, "gBoolean", "utexture2D"}},
         "FbChangesDrawCommonCB", 8, {{"Resolution", 0}}},
        {"RtCopyDepthToColorPS", "frag", {}, {{0, 1, "gInput", "texture2D"}}, "", 0, {}},
        {"RtCopyColorToDepthPS", "frag", {}, {{0, 1, "gInput", "texture2D"}}, "RenderTargetCopyCB", 4, {{"usesHDR", 0}}},
        {"PostProcessPS", "frag", {},
         {{0, 0, "RaytracingParams", "ubo"}, {0, 1, "gInput", "texture2D"}, {0, 2, "gFlow", "texture2D"}, {0, 3, "gLumaAvg", "texture2D"},
          {0, 4, "gSampler", "sampler"}},
         "", 0, {}},
        {"DebugPS", "frag", {}, debugBindings(), "", 0, {}},
        {"RSPVertexTestZCS", "comp", {1, 1, 1},
         {{0, 1, "screenPos", "ssbo"}, {0, 2, "srcFaceIndices", "ssbo"}, {0, 3, "dstFaceIndices", "ssbo"},
          {1, 2, "gBackgroundDepth", "texture2D"}},
         "RSPVertexTestZCB", 24, kVertexTestZ},
        {"RSPVertexTestZCSMS", "comp", {1, 1, 1},
         {{0, 1, "screenPos", "ssbo"}, {0, 2, "srcFaceIndices", "ssbo"}, {0, 3, "dstFaceIndices", "ssbo"},
          {1, 2, "gBackgroundDepth", "texture2DMS"}},
         "RSPVertexTestZCB", 24, kVertexTestZ},
    };
    // The raster programs: set 0 the framebuffer renderer's common set (frame
    // parameters, RDP parameters, tiles, GPU tiles, render indices, the
    // dynamic render parameters of the ubershader, the linear then nearest
    // samplers), set 1 the game's textures, set 2 the texture-memory images;
    // the push constants RasterParams.
    const std::vector<Member> rasterParams = {{"renderIndex", 0}, {"padding0", 4}, {"padding1", 8}, {"padding2", 12},
                                              {"screenScale", 16}, {"screenOffset", 24}};
    // Gives the resources of a raster pixel program in sorted order: 26 entries, or 27 when
    // `dynamic` adds the one at binding 6. Set 3 holds one more constant block, the framebuffer
    // parameters.
    auto rasterBindings = [](bool dynamic) {
        std::vector<Binding> bindings = {{0, 1, "FrameParams", "ubo"},          {0, 2, "instanceRDPParams", "ssbo"},
                                         {0, 3, "RDPTiles", "ssbo"},         {0, 4, "GPUTiles", "ssbo"},
                                         {0, 5, "instanceRenderIndices", "ssbo"}};
        // Added at this point, between bindings 5 and 7, to keep the list sorted. The samplers
        // start at 7 in either case, so leaving binding 6 out makes a gap and moves nothing.
        if (dynamic) {
            bindings.push_back({0, 6, "DynamicRenderParams", "ssbo"});
        }
        const char *modes[9] = {"WrapWrap", "WrapMirror", "WrapClamp", "MirrorWrap", "MirrorMirror",
                                "MirrorClamp", "ClampWrap", "ClampMirror", "ClampClamp"};
        // The position in `modes` sets the binding: linear samplers take 7 to 15 and the nearest
        // ones below 16 to 24. For example i = 4 gives gLinearMirrorMirrorSampler at 11 and
        // gNearestMirrorMirrorSampler at 20. Reordering `modes` would change which name is
        // expected at which slot.
        for (uint32_t i = 0; i < 9; i++) {
            bindings.push_back({0, 7 + i, std::string("gLinear") + modes[i] + "Sampler", "sampler"});
        }
        for (uint32_t i = 0; i < 9; i++) {
            bindings.push_back({0, 16 + i, std::string("gNearest") + modes[i] + "Sampler", "sampler"});
        }
        // One entry per resource: parse does not read array sizes, so only place, name and kind
        // are compared for these.
        bindings.push_back({1, 0, "gTextures", "texture2D"});
        bindings.push_back({2, 0, "gTMEM", "utexture1D"});
        bindings.push_back({3, 0, "FramebufferParams", "ubo"});
        return bindings;
    };
    // Yields RasterPSSpecConstant, then the same name with MS, Flat and FlatMS appended. The
    // closing `true` marks the rows as stripped, so the names in their bindings and members only
    // label failure messages.
    for (const std::string variant : {"", "MS", "Flat", "FlatMS"}) {
        rows.push_back({"RasterPSSpecConstant" + variant, "frag", {}, rasterBindings(false), "RasterParams", 32, rasterParams, true});
    }
    // The vertex variants expect no bindings at all, only the push-constant block.
    for (const std::string variant : {"", "Flat"}) {
        rows.push_back({"RasterVSSpecConstant" + variant, "vert", {}, {}, "RasterParams", 32, rasterParams, true});
    }
    // `stripped` keeps its default of false for the rows from here on, so names are compared as
    // well as places and kinds.
    rows.push_back({"RasterPSDynamic", "frag", {}, rasterBindings(true), "RasterParams", 32, rasterParams});
    rows.push_back({"RasterPSDynamicMS", "frag", {}, rasterBindings(true), "RasterParams", 32, rasterParams});
    // The vertex program reads the push constants alone.
    rows.push_back({"RasterVSDynamic", "vert", {}, {}, "RasterParams", 32, rasterParams});
    // The dither programs are compiled without optimisation, which keeps
    // every resource the raster source declares.
    for (const std::string variant : {"Add", "Sub", "SubNegative"}) {
        rows.push_back({"PostBlendDitherNoise" + variant + "PS", "frag", {}, rasterBindings(false), "RasterParams", 32, rasterParams});
    }
    // Three rows for each sample count, nine in all. They differ from the single-sample copies
    // above in reading a texture2DMS instead of a texture2D.
    for (const std::string n : {"2X", "4X", "8X"}) {
        rows.push_back({"RtCopyDepthToColor" + n + "PS", "frag", {}, {{0, 1, "gInput", "texture2DMS"}}, "", 0, {}});
        rows.push_back({"RtCopyColorToDepth" + n + "PS", "frag", {}, {{0, 1, "gInput", "texture2DMS"}}, "RenderTargetCopyCB", 4,
                        {{"usesHDR", 0}}});
        rows.push_back({"TextureResolveSamples" + n + "PS", "frag", {}, {{0, 1, "gInput", "texture2DMS"}}, "TextureCopyCB", 16, kTextureCopy});
    }
    return rows;
}

// The reflection of one module by spirv-cross, run on a temporary copy of its
// embedded bytes.
json reflect(const kesvara_shaders::EmbeddedModule &module) {
    // mkstemp overwrites the six X characters in place, so this has to be a writable array and not
    // a pointer to a literal. Afterwards it holds the real file name used by the command and by
    // unlink.
    char path[] = "/tmp/prism-reflect-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        // The empty value returned here is not a JSON object, so parse adds a failure of its own
        // and hands back an empty result instead of reading missing keys.
        ADD_FAILURE() << "no temporary file";
        return {};
    }
    // A short write counts as a failure too. The descriptor is closed before the tool starts and
    // opens the file by its path.
    const bool written = write(fd, module.code, module.size) == ssize_t(module.size);
    close(fd);
    EXPECT_TRUE(written);
    // Folding stderr into stdout puts the tool's error text into the failure message below. It
    // also means that anything the tool prints to stderr lands in the text parsed as JSON.
    const std::string command = std::string("spirv-cross ") + path + " --reflect 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    std::string output;
    char buffer[4096];
    size_t n;
    // Reads until end of file before pclose, so the child cannot block on a full pipe. The null
    // test skips the loop when popen failed.
    while (pipe != nullptr && (n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        output.append(buffer, n);
    }
    // pclose returns the wait status, which is 0 only when the command exited normally with code
    // 0. A missing spirv-cross shows up here as well, since the shell then exits with 127; a
    // failed popen is mapped to -1.
    const int status = pipe != nullptr ? pclose(pipe) : -1;
    // Must come after pclose, when the tool has finished with the file; removing it earlier could
    // take it away before the tool opens it.
    unlink(path);
    EXPECT_EQ(status, 0) << output;
    // With exceptions switched off, malformed output yields a discarded value instead of a throw.
    // That value is not an object, so parse reports it as a test failure.
    return json::parse(output, nullptr, false);
}

// Byte size of a member type, needed because the push-constant size is worked out from the last
// member's end. A type missing from the map counts as 0, which makes the block look too short when
// that member is the last; add a type here when a block starts to use it.
uint32_t sizeOfType(const std::string &type) {
    static const std::map<std::string, uint32_t> sizes = {{"float", 4}, {"int", 4}, {"uint", 4},   {"vec2", 8},  {"ivec2", 8},
                                                           {"uvec2", 8}, {"vec3", 12}, {"vec4", 16}, {"uvec4", 16}, {"mat4", 64}};
    auto it = sizes.find(type);
    return it == sizes.end() ? 0 : it->second;
}

// What parse extracts from one module, shaped to be compared with a ModuleRow field by field. A
// default-constructed value stands for a module whose reflection could not be read.
struct Reflected {
    std::string entry;
    std::string stage;
    std::vector<uint32_t> group;
    std::vector<Binding> bindings;
    // Keyed by the resource's name; the sizes are checked apart from the bindings, which record
    // only the kind "ubo".
    std::map<std::string, uint32_t> uniformBlockSizes;
    // The name of the block variable; the next field is the name of its struct type. An empty type
    // name is how the tests recognise a module without push constants.
    std::string pushConstantName;
    std::string pushConstantType;
    uint32_t pushConstantSize = 0;
    std::vector<Member> members;
    // Location and type of the stage outputs; only the check on FullScreenVS reads them.
    std::vector<std::pair<uint32_t, std::string>> outputs;
};

// Turns the tool's JSON into a Reflected. Unless there is exactly one entry point it records a
// failure and returns an empty value, so the callers go on and their own comparisons fail too.
Reflected parse(const json &reflection) {
    Reflected r;
    if (!reflection.is_object() || !reflection.contains("entryPoints") || reflection["entryPoints"].size() != 1) {
        ADD_FAILURE() << "not one entry point";
        return r;
    }
    const json &entry = reflection["entryPoints"][0];
    r.entry = entry["name"];
    r.stage = entry["mode"];
    // Present for compute modules; for the other stages the group stays empty, as in their table
    // rows.
    if (entry.contains("workgroup_size")) {
        r.group = entry["workgroup_size"].get<std::vector<uint32_t>>();
    }
    // The tool groups resources by kind and leaves out a group with nothing in it, so a missing
    // key is normal. All groups are gathered into one list, with the kind kept in each entry's
    // type.
    for (const char *kind : {"separate_images", "images", "separate_samplers", "textures", "ssbos", "ubos"}) {
        if (!reflection.contains(kind)) {
            continue;
        }
        for (const json &resource : reflection[kind]) {
            std::string type = resource["type"];
            // For a block the reported type is a reference into the "types" section and not a
            // kind, so it is replaced by a fixed word that the table can state.
            if (std::string_view(kind) == "ssbos") {
                type = "ssbo";
            } else if (std::string_view(kind) == "ubos") {
                type = "ubo";
                r.uniformBlockSizes[resource["name"]] = resource["block_size"];
            } else if (std::string_view(kind) == "textures") {
                // The prefix matches no type in the table, so a combined image sampler fails the
                // comparison instead of passing as a plain texture.
                type = "combined " + type; // a combined image sampler: no module has one
            }
            r.bindings.push_back({resource["set"].get<uint32_t>(), resource["binding"].get<uint32_t>(), resource["name"].get<std::string>(), type});
        }
    }
    // Gathering by kind loses the binding order. In ComposePS the sampler at binding 0 is
    // collected after the six textures at 2 to 7, and the sort brings it to the front, where the
    // table has it.
    std::sort(r.bindings.begin(), r.bindings.end(),
              [](const Binding &a, const Binding &b) { return std::tie(a.set, a.binding) < std::tie(b.set, b.binding); });
    if (reflection.contains("push_constants")) {
        EXPECT_EQ(reflection["push_constants"].size(), 1u);
        const json &block = reflection["push_constants"][0];
        r.pushConstantName = block["name"];
        // The block names its type by a key into the "types" section, where the members and their
        // offsets are listed.
        const json &type = reflection["types"][block["type"].get<std::string>()];
        r.pushConstantType = type["name"];
        for (const json &member : type["members"]) {
            const uint32_t offset = member["offset"];
            r.members.push_back({member["name"], offset});
            // The size is the furthest member end, so member order does not matter. For
            // VideoInterfaceCB the ends are 0 + 8, 8 + 8 and 16 + 4, which gives 20.
            r.pushConstantSize = std::max(r.pushConstantSize, offset + sizeOfType(member["type"]));
        }
    }
    if (reflection.contains("outputs")) {
        for (const json &output : reflection["outputs"]) {
            // Built-in outputs such as the vertex position carry no location and are left out.
            if (output.contains("location")) {
                r.outputs.push_back({output["location"], output["type"]});
            }
        }
    }
    return r;
}

// Runs the tool once per module on the first call and keeps the results for both tests. Failures
// met while reflecting are therefore reported in whichever test calls this first.
const std::map<std::string, Reflected> &reflectedModules() {
    static const std::map<std::string, Reflected> modules = [] {
        std::map<std::string, Reflected> all;
        for (const kesvara_shaders::EmbeddedModule &module : kesvara_shaders::prism_shadersModules) {
            all[module.module] = parse(reflect(module));
        }
        return all;
    }();
    return modules;
}

TEST(ShaderReflectionTest, EveryEmbeddedModuleMatchesItsTableRow) {
    const std::vector<ModuleRow> rows = moduleTable();
    std::set<std::string> embedded;
    for (const kesvara_shaders::EmbeddedModule &module : kesvara_shaders::prism_shadersModules) {
        embedded.insert(module.module);
        // SPIR-V is a stream of 32-bit words, and Vulkan takes the code as a uint32_t pointer with
        // a byte size that is a multiple of four. The size and the address of the embedded bytes
        // must both fit that.
        EXPECT_EQ(module.size % 4, 0u) << module.module;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(module.code) % 4, 0u) << module.module;
    }
    std::set<std::string> tabled;
    for (const ModuleRow &row : rows) {
        tabled.insert(row.module);
    }
    // Comparing whole sets fails in both directions: for an embedded module without a row and for
    // a row without a module.
    EXPECT_EQ(embedded, tabled);
    // The fixed count catches a module dropped from the shader list and the table together, which
    // the set comparison alone would accept. It changes with every module added or removed.
    EXPECT_EQ(embedded.size(), 54u);

    const std::map<std::string, Reflected> &modules = reflectedModules();
    for (const ModuleRow &row : rows) {
        SCOPED_TRACE(row.module);
        auto it = modules.find(row.module);
        ASSERT_NE(it, modules.end());
        const Reflected &r = it->second;
        EXPECT_EQ(r.stage, row.stage);
        // Entry names follow from the stage alone, so the table has no column for them.
        EXPECT_EQ(r.entry, row.stage == "vert" ? "VSMain" : row.stage == "frag" ? "PSMain" : "CSMain");
        if (row.stage == "comp") {
            EXPECT_EQ(r.group, row.group);
        }
        // Fatal on purpose: the loop below indexes the reflected list with the row's length.
        ASSERT_EQ(r.bindings.size(), row.bindings.size());
        for (size_t i = 0; i < row.bindings.size(); i++) {
            EXPECT_EQ(r.bindings[i].set, row.bindings[i].set) << i;
            EXPECT_EQ(r.bindings[i].binding, row.bindings[i].binding) << i;
            if (!row.stripped) {
                EXPECT_EQ(r.bindings[i].name, row.bindings[i].name) << i;
            }
            // The message uses the table's name, since a stripped module has no useful name of its
            // own.
            EXPECT_EQ(r.bindings[i].type, row.bindings[i].type) << row.bindings[i].name;
        }
        // Constant buffers: the ray-tracing parameters (612 bytes), the
        // raster programs' frame parameters (12 bytes) and their framebuffer
        // parameters (20 bytes).
        const std::map<std::string, uint32_t> blockSizes = {
            {"RaytracingParams", 612u}, {"FrameParams", 12u}, {"FramebufferParams", 20u}};
        for (const auto &[name, size] : r.uniformBlockSizes) {
            // Without names a block cannot be looked up, so its size only has to be one of the two
            // the raster programs use. The kind and place of each block were already checked
            // above.
            if (row.stripped) {
                EXPECT_TRUE(size == 12u || size == 20u) << name << ": " << size;
                continue;
            }
            // Stops at an unknown block, because at() on the next line would throw for it.
            ASSERT_EQ(blockSizes.count(name), 1u) << name;
            EXPECT_EQ(size, blockSizes.at(name)) << name;
        }
        if (!row.pushConstantType.empty() && !row.stripped) {
            EXPECT_EQ(r.pushConstantName, "gConstants");
            EXPECT_EQ(r.pushConstantType, row.pushConstantType);
        }
        // Applies to stripped modules too: whether a block exists at all must agree even where its
        // names are not compared. Rows without one then compare a size of 0 and an empty member
        // list.
        EXPECT_EQ(r.pushConstantType.empty(), row.pushConstantType.empty());
        EXPECT_EQ(r.pushConstantSize, row.pushConstantSize);
        ASSERT_EQ(r.members.size(), row.members.size());
        for (size_t i = 0; i < row.members.size(); i++) {
            if (!row.stripped) {
                EXPECT_EQ(r.members[i].name, row.members[i].name);
            }
            EXPECT_EQ(r.members[i].offset, row.members[i].offset) << row.members[i].name;
        }
    }

    // The full-screen triangle hands its texture coordinate on at location 0.
    const Reflected &fullScreen = modules.at("FullScreenVS");
    // Fatal because the next line reads the first element.
    ASSERT_EQ(fullScreen.outputs.size(), 1u);
    EXPECT_EQ(fullScreen.outputs[0], (std::pair<uint32_t, std::string>(0, "vec2")));
}

// The Vulkan descriptor type a module's resource needs.
VkDescriptorType descriptorTypeOf(const std::string &type) {
    // Suffix match, so that samplerBuffer, usamplerBuffer and isamplerBuffer are treated alike
    // whatever their component type. The length test comes first because the subtraction would
    // wrap around for a shorter string.
    auto ends = [&](const char *suffix) {
        const std::string s = suffix;
        return type.size() >= s.size() && type.compare(type.size() - s.size(), s.size(), s) == 0;
    };
    if (type == "ssbo") {
        return VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    }
    if (type == "ubo") {
        return VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    }
    if (type == "sampler") {
        return VK_DESCRIPTOR_TYPE_SAMPLER;
    }
    // Texel buffers are tested before the substring searches below. "uimageBuffer" also contains
    // "image" and would otherwise be taken for a storage image.
    if (ends("samplerBuffer")) {
        return VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER;
    }
    if (ends("imageBuffer")) {
        return VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER;
    }
    // A substring search covers texture2D, utexture1D, utexture2D and texture2DMS: dimension,
    // component type and sample count do not change the descriptor type.
    if (type.find("texture") != std::string::npos) {
        return VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    }
    if (type.find("image") != std::string::npos) {
        return VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
    }
    // Not a real descriptor type, so an unrecognised resource cannot equal the type of a layout's
    // range and the comparison fails.
    return VK_DESCRIPTOR_TYPE_MAX_ENUM;
}

TEST(ShaderReflectionTest, EveryRecordLayoutHoldsItsModulesInterfaces) {
    // The modules each library record has to serve, keyed by record name. The three multisampled
    // copy and resolve records list the pixel programs of all three sample counts, because the one
    // layout must suit whichever is used.
    const std::map<std::string, std::vector<std::string>> recordModules = {
        {"bicubicScaling", {"BicubicScalingCS"}},
        {"boxFilter", {"BoxFilterCS"}},
        {"compose", {"FullScreenVS", "ComposePS"}},
        {"debug", {"FullScreenVS", "DebugPS"}},
        {"fbChangesClear", {"FbChangesClearCS"}},
        {"fbChangesDrawColor", {"FullScreenVS", "FbChangesDrawColorPS"}},
        {"fbChangesDrawDepth", {"FullScreenVS", "FbChangesDrawDepthPS"}},
        {"fbReadAnyChanges", {"FbReadAnyChangesCS"}},
        {"fbReadAnyFull", {"FbReadAnyFullCS"}},
        {"fbReinterpret", {"FbReinterpretCS"}},
        {"fbWriteColor", {"FbWriteColorCS"}},
        {"fbWriteDepth", {"FbWriteDepthCS"}},
        {"fbWriteDepthMS", {"FbWriteDepthCSMS"}},
        {"gaussianFilterRGB3x3", {"GaussianFilterRGB3x3CS"}},
        {"histogramAverage", {"HistogramAverageCS"}},
        {"histogramClear", {"HistogramClearCS"}},
        {"histogramSet", {"HistogramSetCS"}},
        {"idle", {"IdleCS"}},
        {"luminanceHistogram", {"LuminanceHistogramCS"}},
        {"postProcess", {"FullScreenVS", "PostProcessPS"}},
        {"rspModify", {"RSPModifyCS"}},
        {"rspProcess", {"RSPProcessCS"}},
        {"rspSmoothNormal", {"RSPSmoothNormalCS"}},
        {"rspVertexTestZ", {"RSPVertexTestZCS"}},
        {"rspVertexTestZMS", {"RSPVertexTestZCSMS"}},
        {"rspWorld", {"RSPWorldCS"}},
        {"rtCopyColorToDepth", {"FullScreenVS", "RtCopyColorToDepthPS"}},
        {"rtCopyDepthToColor", {"FullScreenVS", "RtCopyDepthToColorPS"}},
        {"rtCopyColorToDepthMS", {"FullScreenVS", "RtCopyColorToDepth2XPS", "RtCopyColorToDepth4XPS", "RtCopyColorToDepth8XPS"}},
        {"rtCopyDepthToColorMS", {"FullScreenVS", "RtCopyDepthToColor2XPS", "RtCopyDepthToColor4XPS", "RtCopyDepthToColor8XPS"}},
        {"textureDecode", {"TextureDecodeCS"}},
        {"textureCopy", {"FullScreenVS", "TextureCopyPS"}},
        {"textureResolve", {"FullScreenVS", "TextureResolveSamples2XPS", "TextureResolveSamples4XPS", "TextureResolveSamples8XPS"}},
        {"videoInterfaceLinear", {"FullScreenVS", "VideoInterfacePSRegular"}},
        {"videoInterfaceNearest", {"FullScreenVS", "VideoInterfacePSRegular"}},
        {"videoInterfacePixel", {"FullScreenVS", "VideoInterfacePSPixel"}},
    };
    // Together with the at() lookup by record name below, equal counts mean that neither side has
    // an entry the other lacks.
    ASSERT_EQ(recordModules.size(), library_records::kRecords.size());
    std::set<std::string> used;
    const std::map<std::string, Reflected> &modules = reflectedModules();

    // The layouts are described afresh with the ray-tracing capability off and on, and must hold
    // the modules' interfaces in both cases.
    for (bool rayTracing : {false, true}) {
        recording::Interface renderInterface(rhi::RenderShaderFormat::SPIRV);
        recording::Device device;
        device.capabilities.raytracing = rayTracing;
        Prism::ShaderLibrary library(false, false);
        library.setupCommonShaders(&renderInterface, &device);
        rhi::RenderMultisampling four;
        four.sampleCount = 4;
        // Both setup calls must come before the loop, which expects a layout in every record, the
        // multisampled ones included. Only a count of four is set up here, yet the 2X and 8X
        // programs are checked against the same layout.
        library.setupMultisamplingShaders(&renderInterface, &device, four);

        for (const auto &record : library_records::kRecords) {
            SCOPED_TRACE(record.name);
            // The downcast is unchecked and relies on the layout having been created by the
            // recording device above. With another device behind the library it would be invalid.
            const auto *layout = static_cast<const recording::PipelineLayout *>((library.*record.member).pipelineLayout.get());
            ASSERT_NE(layout, nullptr);
            for (const std::string &name : recordModules.at(record.name)) {
                SCOPED_TRACE(name);
                used.insert(name);
                const Reflected &module = modules.at(name);
                for (const Binding &binding : module.bindings) {
                    // Guards the index into the layout's sets on the lines below.
                    ASSERT_LT(binding.set, layout->sets.size()) << binding.name;
                    bool found = false;
                    for (const recording::Range &range : layout->sets[binding.set].ranges) {
                        // Compares with the first binding of a range only, so an array of
                        // descriptors is found by the slot it starts at.
                        if (range.binding == binding.binding) {
                            found = true;
                            EXPECT_EQ(rhi::toVk(range.type), descriptorTypeOf(binding.type)) << binding.name;
                            EXPECT_GE(range.count, 1u);
                        }
                    }
                    // The check runs one way: each resource of the module needs a place in the
                    // layout, while the layout may hold ranges that this module does not use.
                    EXPECT_TRUE(found) << binding.name << " at set " << binding.set << " binding " << binding.binding;
                }
                // The vertex program in these records has no push constants and is skipped, so the
                // choice of stage below only has to tell compute from pixel.
                if (!module.pushConstantType.empty()) {
                    ASSERT_EQ(layout->pushConstants.size(), 1u);
                    EXPECT_EQ(layout->pushConstants[0].size, module.pushConstantSize);
                    const uint32_t stage = module.stage == "comp" ? rhi::RenderShaderStageFlag::COMPUTE : rhi::RenderShaderStageFlag::PIXEL;
                    // Tested as a bit mask, so the range may be visible to further stages as well.
                    EXPECT_NE(layout->pushConstants[0].stageFlags & stage, 0u);
                }
            }
        }
    }
    // Every embedded module serves a record, except the raster programs,
    // which serve the raster pipeline layout of the raster shaders (checked
    // by their own tests).
    std::set<std::string> embedded;
    for (const kesvara_shaders::EmbeddedModule &module : kesvara_shaders::prism_shadersModules) {
        const std::string name = module.module;
        // rfind with position 0 can match only at the start, which makes this a prefix test.
        if (name.rfind("Raster", 0) != 0 && name.rfind("PostBlendDitherNoise", 0) != 0) {
            embedded.insert(name);
        }
    }
    // Fails for an embedded module that no record lists, so a new non-raster shader has to be
    // added to recordModules as well as to the module table.
    EXPECT_EQ(used, embedded);
}

} // namespace
