// The shader library against a recording device: what it creates, in which
// order, from which descriptions, what each set-up call rebuilds or keeps, and
// the order in which it releases everything.
#include <gtest/gtest.h>

#include <cfloat>
#include <map>
#include <string>
#include <vector>

#include "library_records.hpp"
#include "prism_framebuffer_renderer_sets.hpp"
#include "prism_render_formats.hpp"
#include "prism_shader_library.hpp"
#include "prism_shader_blobs.h"
#include "recording_device.hpp"

using namespace rhi;
using library_records::kRecords;
using Prism::ShaderLibrary;
using Prism::ShaderRecord;

namespace {

// The cast is unchecked. It holds because the library's layouts come from the recording device,
// whose concrete type is named here. An empty record yields null rather than an error, so a caller
// has to test the result before reading through it, as expectLayout does.
const recording::PipelineLayout *layoutOf(const ShaderRecord &record) {
    return static_cast<const recording::PipelineLayout *>(record.pipelineLayout.get());
}
// Works like layoutOf for the pipeline half of a record. The result is null for a record whose
// pipeline was not built, which is a normal state for the multisampled records, so callers that
// dereference it directly must first have run a set-up that builds that record.
const recording::Pipeline *pipelineOf(const ShaderRecord &record) {
    return static_cast<const recording::Pipeline *>(record.pipeline.get());
}

// Members are destroyed in reverse order of declaration, so the library goes first and releases
// its objects while the device and the interface still exist. Keep the library as the last member.
struct Fixture {
    recording::Interface renderInterface{RenderShaderFormat::SPIRV};
    recording::Device device;
    std::unique_ptr<ShaderLibrary> library;

    // The library receives only its two flags here, and hardware resolve is always on. The format
    // is written into the interface's capabilities afterwards, in the body, which is early enough
    // because the interface reaches the library only through the set-up calls.
    explicit Fixture(bool usesHDR = false, RenderShaderFormat format = RenderShaderFormat::SPIRV)
        : library(std::make_unique<ShaderLibrary>(usesHDR, true)) {
        renderInterface.capabilities.shaderFormat = format;
    }

    // Every test that calls multisampling() calls this first. The common set-up creates the
    // samplers, and the multisampling layouts for postProcess and debug embed pointers to them as
    // immutable samplers.
    void common() { library->setupCommonShaders(&renderInterface, &device); }
    void multisampling(uint32_t sampleCount, bool locations = false) {
        RenderMultisampling ms;
        ms.sampleCount = sampleCount;
        if (locations) {
            ms.sampleLocationsEnabled = true;
            // Gives each sample its own location so that a dropped, swapped or reordered entry
            // shows up in expectSamples. Four samples become (-4,3), (-3,2), (-2,1) and (-1,0);
            // the unsigned i - 4 wraps and the cast to int8_t brings it back to -4. The bound of
            // 16 keeps larger counts inside the entries that expectSamples compares.
            for (uint32_t i = 0; i < sampleCount && i < 16; i++) {
                ms.sampleLocations[i] = {int8_t(i - 4), int8_t(3 - i)};
            }
        }
        library->setupMultisamplingShaders(&renderInterface, &device, ms);
    }

    // Ids of the live layouts and pipelines to "layout <record>" and
    // "pipeline <record>".
    std::map<std::string, std::string> names() const {
        // Layouts and pipelines share one map, so their ids must not overlap between the two
        // kinds. Both map to the bare record name, because the event text already says which kind
        // it is. Only objects the library holds at the time of the call are listed; anything
        // replaced or released earlier keeps its raw id in the log.
        std::map<std::string, std::string> map;
        for (const auto &record : kRecords) {
            const ShaderRecord &r = (*library).*record.member;
            if (r.pipelineLayout) {
                map["#" + std::to_string(layoutOf(r)->id)] = record.name;
            }
            if (r.pipeline) {
                map["#" + std::to_string(pipelineOf(r)->id)] = record.name;
            }
        }
        return map;
    }

    // The log with ids replaced by record names, from event `from` on.
    std::vector<std::string> events(size_t from = 0) const { return translate(device.log->events, names(), from); }

    // Static, with the names passed in, because the names must sometimes be gathered earlier than
    // the events: after the library is destroyed, or after a rebuild, the records can no longer
    // tell which old id belonged to whom.
    static std::vector<std::string> translate(const std::vector<std::string> &events, const std::map<std::string, std::string> &names,
                                              size_t from) {
        std::vector<std::string> out;
        for (size_t i = from; i < events.size(); i++) {
            std::string event = events[i];
            const size_t hash = event.find('#');
            if (hash != std::string::npos) {
                // The key is everything from the hash to the end of the event, so an id has to be
                // the last thing in it. With "#7" mapped to compose, "layout #7" becomes "layout
                // compose". An id without an entry is left as it is, and the later-calls test
                // depends on that to recognise new objects.
                auto it = names.find(event.substr(hash));
                if (it != names.end()) {
                    event = event.substr(0, hash) + it->second;
                }
            }
            out.push_back(event);
        }
        return out;
    }
};

// The order matters: samplerEvents nests this array in itself to produce the creation order of the
// samplers, with U as the outer axis and V as the inner one.
const char *kAddress[] = {"WRAP", "MIRROR", "CLAMP"};

// Produces ten events: the nine pairs of U and V modes, starting WRAP WRAP, WRAP MIRROR, WRAP
// CLAMP, and then the border sampler. The prefix can be swapped for the release form, and the
// destruction test then walks the result backwards.
std::vector<std::string> samplerEvents(const char *filter, const char *prefix = "sampler ") {
    std::vector<std::string> events;
    for (const char *u : kAddress) {
        for (const char *v : kAddress) {
            events.push_back(std::string(prefix) + filter + " " + u + " " + v);
        }
    }
    // Border addressing exists only for both axes together, so it stands outside the nested loops
    // instead of being a fourth mode, which would give sixteen pairs.
    events.push_back(std::string(prefix) + filter + " BORDER BORDER");
    return events;
}

void append(std::vector<std::string> &to, const std::vector<std::string> &from) { to.insert(to.end(), from.begin(), from.end()); }

// Layout, shader, pipeline, then the shader's release.
void simple(std::vector<std::string> &events, const std::string &record, const std::string &module) {
    // Fits only a pass with one layout, one module and one pipeline. Passes that create several
    // layouts up front or share a module between pipelines have a different interleaving and are
    // written out in full by the tests.
    append(events, {"layout " + record, "shader " + module, "pipeline " + record, "~shader " + module});
}

// Runs all four combinations of the two flags, so a constructor that swapped them would fail on
// the two mixed ones. The record loop proves that set-up, not construction, is what fills the
// library.
TEST(ShaderLibraryTest, ConstructionStoresTheFlagsAndNothingElse) {
    for (bool hdr : {false, true}) {
        for (bool resolve : {false, true}) {
            recording::Device device;
            {
                ShaderLibrary library(hdr, resolve);
                EXPECT_EQ(library.usesHDR, hdr);
                EXPECT_EQ(library.usesHardwareResolve, resolve);
                for (const auto &record : kRecords) {
                    EXPECT_EQ((library.*record.member).pipeline, nullptr) << record.name;
                    EXPECT_EQ((library.*record.member).pipelineLayout, nullptr) << record.name;
                }
                // Looks at the first and last of the nine grid samplers and at the border one, in
                // both filter sets.
                for (const Prism::SamplerSet *set : {&library.samplerLibrary.linear, &library.samplerLibrary.nearest}) {
                    EXPECT_EQ(set->wrapWrap, nullptr);
                    EXPECT_EQ(set->clampClamp, nullptr);
                    EXPECT_EQ(set->borderBorder, nullptr);
                }
            }
            EXPECT_TRUE(device.log->events.empty());
        }
    }
}

// Compares the complete log, so an extra, missing or reordered creation fails, and so does a
// shader released too early or too late. An intended change to the set-up order has to be made in
// this list as well.
TEST(ShaderLibraryTest, CommonSetUpCreatesEverythingInItsOrder) {
    Fixture f;
    f.common();
    // The full-screen vertex shader comes first and is released only near the end, because
    // compose, textureCopy and the three video-interface pipelines all use the same module object.
    std::vector<std::string> expected = {"shader FullScreenVS"};
    // Nearest samplers are created before linear ones, and all of them before any layout, since
    // layouts such as compose take sampler pointers. This is not the reverse of the release order:
    // the destruction test expects nearest to go first too.
    append(expected, samplerEvents("NEAREST"));
    append(expected, samplerEvents("LINEAR"));
    simple(expected, "bicubicScaling", "BicubicScalingCS");
    simple(expected, "boxFilter", "BoxFilterCS");
    simple(expected, "compose", "ComposePS");
    simple(expected, "idle", "IdleCS");
    simple(expected, "fbChangesClear", "FbChangesClearCS");
    // Both layouts are created before either shader, so simple() does not fit. Each shader is
    // still released before the next one is created, which differs from the groups in the
    // multisampling set-up.
    append(expected, {"layout fbReadAnyChanges", "layout fbReadAnyFull", "shader FbReadAnyChangesCS", "pipeline fbReadAnyChanges",
                      "~shader FbReadAnyChangesCS", "shader FbReadAnyFullCS", "pipeline fbReadAnyFull", "~shader FbReadAnyFullCS"});
    simple(expected, "fbReinterpret", "FbReinterpretCS");
    append(expected, {"layout fbWriteColor", "layout fbWriteDepth", "layout fbWriteDepthMS", "shader FbWriteColorCS", "pipeline fbWriteColor",
                      "~shader FbWriteColorCS", "shader FbWriteDepthCS", "pipeline fbWriteDepth", "~shader FbWriteDepthCS",
                      "shader FbWriteDepthCSMS", "pipeline fbWriteDepthMS", "~shader FbWriteDepthCSMS"});
    simple(expected, "gaussianFilterRGB3x3", "GaussianFilterRGB3x3CS");
    simple(expected, "histogramAverage", "HistogramAverageCS");
    simple(expected, "histogramClear", "HistogramClearCS");
    simple(expected, "histogramSet", "HistogramSetCS");
    simple(expected, "luminanceHistogram", "LuminanceHistogramCS");
    simple(expected, "rspModify", "RSPModifyCS");
    simple(expected, "rspProcess", "RSPProcessCS");
    simple(expected, "rspSmoothNormal", "RSPSmoothNormalCS");
    simple(expected, "rspWorld", "RSPWorldCS");
    simple(expected, "textureCopy", "TextureCopyPS");
    simple(expected, "textureDecode", "TextureDecodeCS");
    // The two pixel shaders are created up front and outlive all three pipelines, because
    // VideoInterfacePSRegular serves both the nearest and the linear record. The nearest pipeline
    // is built before the other two layouts exist.
    append(expected, {"shader VideoInterfacePSRegular", "shader VideoInterfacePSPixel", "layout videoInterfaceNearest",
                      "pipeline videoInterfaceNearest", "layout videoInterfaceLinear", "layout videoInterfacePixel",
                      "pipeline videoInterfaceLinear", "pipeline videoInterfacePixel", "~shader FullScreenVS",
                      "~shader VideoInterfacePSRegular", "~shader VideoInterfacePSPixel"});
    // The names are resolved from the records as they stand now, so a match also shows that every
    // layout and pipeline created during set-up is still the one held by its record.
    EXPECT_EQ(f.events(), expected);

    for (const auto &record : kRecords) {
        const ShaderRecord &r = (*f.library).*record.member;
        // Multisampling records must stay completely empty after the common set-up, layout
        // included; the second set-up call is what fills them.
        const bool built = !library_records::isMultisamplingRecord(record.name);
        EXPECT_EQ(r.pipeline != nullptr, built) << record.name;
        EXPECT_EQ(r.pipelineLayout != nullptr, built) << record.name;
    }
}

TEST(ShaderLibraryTest, SamplersFollowTheTable) {
    Fixture f;
    f.common();
    const RenderTextureAddressMode modes[] = {RenderTextureAddressMode::WRAP, RenderTextureAddressMode::MIRROR, RenderTextureAddressMode::CLAMP};
    for (bool linear : {false, true}) {
        const Prism::SamplerSet &set = linear ? f.library->samplerLibrary.linear : f.library->samplerLibrary.nearest;
        // Listed with U as the slow axis and V as the fast one, so that i / 3 selects U and i % 3
        // selects V. Entry 5 gives modes[1] and modes[2], MIRROR and CLAMP, which is mirrorClamp.
        // Entry 9 is the border sampler and is handled apart. Reordering this list breaks the
        // arithmetic.
        const std::unique_ptr<RenderSampler> *members[] = {&set.wrapWrap,   &set.wrapMirror,   &set.wrapClamp,  &set.mirrorWrap,
                                                           &set.mirrorMirror, &set.mirrorClamp, &set.clampWrap, &set.clampMirror,
                                                           &set.clampClamp, &set.borderBorder};
        for (int i = 0; i < 10; i++) {
            SCOPED_TRACE(testing::Message() << (linear ? "linear " : "nearest ") << i);
            const RenderSamplerDesc &d = static_cast<const recording::Sampler *>(members[i]->get())->desc;
            const RenderFilter filter = linear ? RenderFilter::LINEAR : RenderFilter::NEAREST;
            EXPECT_EQ(d.minFilter, filter);
            EXPECT_EQ(d.magFilter, filter);
            EXPECT_EQ(d.mipmapMode, RenderMipmapMode::LINEAR);
            EXPECT_EQ(d.addressU, i == 9 ? RenderTextureAddressMode::BORDER : modes[i / 3]);
            EXPECT_EQ(d.addressV, i == 9 ? RenderTextureAddressMode::BORDER : modes[i % 3]);
            // W stays clamped for every sampler, the border one included, so the border mode
            // covers U and V only.
            EXPECT_EQ(d.addressW, RenderTextureAddressMode::CLAMP);
            EXPECT_EQ(d.mipLODBias, -0.25f);
            EXPECT_EQ(d.maxAnisotropy, 16u);
            // Anisotropic filtering is switched on for the linear set alone, although both sets
            // carry the same maximum of 16. The flag, not the maximum, tells them apart.
            EXPECT_EQ(d.anisotropyEnabled, linear);
            EXPECT_EQ(d.comparisonFunc, RenderComparisonFunction::NEVER);
            EXPECT_FALSE(d.comparisonEnabled);
            EXPECT_EQ(d.borderColor, RenderBorderColor::OPAQUE_BLACK);
            EXPECT_EQ(d.minLOD, 0.0f);
            EXPECT_EQ(d.maxLOD, FLT_MAX);
            EXPECT_EQ(d.stageHint, 1u);
        }
    }
}

// One expected range: type, binding, count, and the immutable sampler if any.
struct R {
    RenderDescriptorRangeType type;
    uint32_t binding;
    // One descriptor per range is the usual case, so most rows give only type and binding. A row
    // that names a sampler has to spell the count out, because the fields are filled in order.
    uint32_t count = 1;
    // Null is an expectation of its own: expectSet then requires the range to have no immutable
    // samplers at all.
    const RenderSampler *sampler = nullptr;
};

using T = RenderDescriptorRangeType;

// Both ends are included, and each binding gets its own range of count 1 rather than one range
// covering them all. For example, run(T::TEXTURE, 1, 7) yields seven ranges, bindings 1 to 7, and
// equal ends yield a single one.
std::vector<R> run(T type, uint32_t first, uint32_t last) {
    std::vector<R> ranges;
    for (uint32_t b = first; b <= last; b++) {
        ranges.push_back({type, b});
    }
    return ranges;
}

// Concatenates the parts in the order given. That order is significant, as expectSet compares
// ranges by position and does not sort them by binding.
std::vector<R> join(std::initializer_list<std::vector<R>> parts) {
    std::vector<R> all;
    for (const auto &part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// The size is asserted before the loop because both lists are indexed together. A failed ASSERT
// returns from this helper only; the calling test goes on with its next set, so one run can report
// several broken layouts.
void expectSet(const recording::SetDesc &set, const std::vector<R> &expected) {
    ASSERT_EQ(set.ranges.size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++) {
        SCOPED_TRACE(testing::Message() << "range " << i);
        EXPECT_EQ(set.ranges[i].type, expected[i].type);
        EXPECT_EQ(set.ranges[i].binding, expected[i].binding);
        EXPECT_EQ(set.ranges[i].count, expected[i].count);
        if (expected[i].sampler != nullptr) {
            ASSERT_EQ(set.ranges[i].immutableSamplers.size(), 1u);
            // Compares the pointer, not the sampler's settings. A layout that embeds an equal
            // sampler other than the library's own one fails.
            EXPECT_EQ(set.ranges[i].immutableSamplers[0], expected[i].sampler);
        } else {
            EXPECT_TRUE(set.ranges[i].immutableSamplers.empty());
        }
    }
}

struct LayoutRow {
    const char *record;
    // Expected size of the single push-constant range. Zero means the layout must have none, and
    // the stages field of the row is then not looked at.
    uint32_t pushConstants;
    uint32_t stages;
    // The outer vector is indexed by set number, the inner one by range position within that set.
    // An empty outer vector, as for idle, demands a layout without descriptor sets.
    std::vector<std::vector<R>> sets;
};

void expectLayout(const ShaderLibrary &library, const LayoutRow &row) {
    SCOPED_TRACE(row.record);
    const ShaderRecord *record = nullptr;
    for (const auto &r : kRecords) {
        // The string_view makes this a comparison of characters; two const char pointers would be
        // compared by address. A misspelt row leaves the record null and stops at the assertion
        // after the loop.
        if (std::string_view(r.name) == row.record) {
            record = &(library.*r.member);
        }
    }
    ASSERT_NE(record, nullptr);
    const recording::PipelineLayout *layout = layoutOf(*record);
    ASSERT_NE(layout, nullptr);
    EXPECT_FALSE(layout->localHint);
    EXPECT_FALSE(layout->inputLayoutHint);
    if (row.pushConstants == 0) {
        EXPECT_TRUE(layout->pushConstants.empty());
    } else {
        // Accepts exactly one push-constant range, at set 0, binding 0 and offset 0; only its size
        // and stages vary between rows.
        ASSERT_EQ(layout->pushConstants.size(), 1u);
        EXPECT_EQ(layout->pushConstants[0].binding, 0u);
        EXPECT_EQ(layout->pushConstants[0].set, 0u);
        EXPECT_EQ(layout->pushConstants[0].offset, 0u);
        EXPECT_EQ(layout->pushConstants[0].size, row.pushConstants);
        EXPECT_EQ(layout->pushConstants[0].stageFlags, row.stages);
    }
    ASSERT_EQ(layout->sets.size(), row.sets.size());
    for (size_t s = 0; s < row.sets.size(); s++) {
        SCOPED_TRACE(testing::Message() << "set " << s);
        // Applies to every layout in the tables. The debug layout has boundless sets and is
        // therefore checked by hand instead of going through this helper.
        EXPECT_FALSE(layout->sets[s].lastRangeIsBoundless);
        expectSet(layout->sets[s], row.sets[s]);
    }
}

TEST(ShaderLibraryTest, CommonLayoutsFollowTheTable) {
    Fixture f;
    f.common();
    const Prism::SamplerLibrary &s = f.library->samplerLibrary;
    const uint32_t CS = RenderShaderStageFlag::COMPUTE;
    const uint32_t PS = RenderShaderStageFlag::PIXEL;
    // Shared by the two fbReadAny rows, whose sets are the same: this one as set 0 and the three
    // read-write textures as set 1. That the two records still own separate layouts is checked in
    // a later test.
    const std::vector<R> fbRead = {{T::FORMATTED_BUFFER, 1}, {T::FORMATTED_BUFFER, 2}, {T::READ_WRITE_STRUCTURED_BUFFER, 3}};
    const std::vector<R> change = run(T::READ_WRITE_TEXTURE, 0, 2);
    const std::vector<LayoutRow> rows = {
        {"bicubicScaling", 16, CS, {{{T::TEXTURE, 1}, {T::READ_WRITE_TEXTURE, 2}, {T::SAMPLER, 3, 1, s.nearest.clampClamp.get()}}}},
        {"boxFilter", 24, CS, {{{T::TEXTURE, 1}, {T::READ_WRITE_TEXTURE, 2}}}},
        {"compose", 0, 0, {join({{{T::SAMPLER, 0, 1, s.linear.clampClamp.get()}}, run(T::TEXTURE, 1, 7)})}},
        {"idle", 0, 0, {}},
        {"fbChangesClear", 0, 0, {{{T::READ_WRITE_STRUCTURED_BUFFER, 0}}}},
        {"fbReadAnyChanges", 36, CS, {fbRead, change}},
        {"fbReadAnyFull", 36, CS, {fbRead, change}},
        {"fbReinterpret", 52, CS, {{{T::TEXTURE, 1}, {T::TEXTURE, 2}, {T::READ_WRITE_TEXTURE, 3}}}},
        {"fbWriteColor", 36, CS, {{{T::READ_WRITE_FORMATTED_BUFFER, 1}}, {{T::TEXTURE, 0}}}},
        {"fbWriteDepth", 36, CS, {{{T::READ_WRITE_FORMATTED_BUFFER, 1}}, {{T::TEXTURE, 0}}}},
        {"fbWriteDepthMS", 36, CS, {{{T::READ_WRITE_FORMATTED_BUFFER, 1}}, {{T::TEXTURE, 0}}}},
        {"gaussianFilterRGB3x3", 16, CS, {{{T::TEXTURE, 1}, {T::READ_WRITE_TEXTURE, 2}, {T::SAMPLER, 3, 1, s.nearest.clampClamp.get()}}}},
        {"histogramAverage", 20, CS, {{{T::BYTE_ADDRESS_BUFFER, 1}, {T::READ_WRITE_TEXTURE, 2}}}},
        {"histogramClear", 0, 0, {{{T::READ_WRITE_BYTE_ADDRESS_BUFFER, 0}}}},
        {"histogramSet", 4, CS, {{{T::READ_WRITE_TEXTURE, 1}}}},
        {"luminanceHistogram", 16, CS, {{{T::TEXTURE, 1}, {T::READ_WRITE_BYTE_ADDRESS_BUFFER, 2}}}},
        {"rspModify", 4, CS, {{{T::FORMATTED_BUFFER, 1}, {T::READ_WRITE_STRUCTURED_BUFFER, 2}}}},
        {"rspProcess", 16, CS, {join({run(T::FORMATTED_BUFFER, 1, 12), run(T::STRUCTURED_BUFFER, 13, 18), run(T::READ_WRITE_STRUCTURED_BUFFER, 19, 21)})}},
        {"rspSmoothNormal", 8, CS, {join({run(T::STRUCTURED_BUFFER, 1, 3), run(T::READ_WRITE_STRUCTURED_BUFFER, 4, 4)})}},
        {"rspWorld", 16, CS, {join({run(T::FORMATTED_BUFFER, 1, 4), run(T::STRUCTURED_BUFFER, 5, 7), run(T::READ_WRITE_STRUCTURED_BUFFER, 8, 10)})}},
        {"textureCopy", 16, PS, {{{T::TEXTURE, 1}}}},
        {"textureDecode", 32, CS, {{{T::TEXTURE, 1}, {T::READ_WRITE_TEXTURE, 2}}}},
        {"videoInterfaceNearest", 20, PS, {{{T::TEXTURE, 1}, {T::SAMPLER, 2, 1, s.nearest.borderBorder.get()}}}},
        {"videoInterfaceLinear", 20, PS, {{{T::TEXTURE, 1}, {T::SAMPLER, 2, 1, s.linear.borderBorder.get()}}}},
        {"videoInterfacePixel", 20, PS, {{{T::TEXTURE, 1}, {T::SAMPLER, 2, 1, s.linear.borderBorder.get()}}}},
    };
    // One row for each record that the common set-up builds. Without the count, deleting a row
    // would quietly drop its check; a record added to that set-up needs both a row and a new
    // number.
    EXPECT_EQ(rows.size(), 25u);
    for (const LayoutRow &row : rows) {
        expectLayout(*f.library, row);
    }
}

TEST(ShaderLibraryTest, MultisamplingLayoutsFollowTheTable) {
    for (bool rayTracing : {false, true}) {
        SCOPED_TRACE(rayTracing ? "ray tracing" : "no ray tracing");
        Fixture f;
        // Set before either set-up call, because the common descriptor set used by debug gains an
        // extra range when the device supports ray tracing. The other rows must come out the same
        // in both passes.
        f.device.capabilities.raytracing = rayTracing;
        f.common();
        // The count has to be one with its own resolve module. With a count such as 1,
        // textureResolve would have no layout and its row would fail.
        f.multisampling(4);
        const Prism::SamplerLibrary &s = f.library->samplerLibrary;
        const uint32_t CS = RenderShaderStageFlag::COMPUTE;
        const uint32_t PS = RenderShaderStageFlag::PIXEL;
        // Used twice under different numbers: it is set 1 of the two vertex-test layouts and set 3
        // of the debug layout.
        const std::vector<R> framebufferSet = {{T::CONSTANT_BUFFER, 0}, {T::TEXTURE, 1}, {T::TEXTURE, 2}};
        const std::vector<LayoutRow> rows = {
            {"fbChangesDrawColor", 8, PS, {run(T::TEXTURE, 1, 3)}},
            {"fbChangesDrawDepth", 8, PS, {run(T::TEXTURE, 1, 3)}},
            {"rtCopyDepthToColor", 4, PS, {{{T::TEXTURE, 1}}}},
            {"rtCopyDepthToColorMS", 4, PS, {{{T::TEXTURE, 1}}}},
            {"rtCopyColorToDepth", 4, PS, {{{T::TEXTURE, 1}}}},
            {"rtCopyColorToDepthMS", 4, PS, {{{T::TEXTURE, 1}}}},
            {"postProcess", 0, 0, {join({{{T::CONSTANT_BUFFER, 0}}, run(T::TEXTURE, 1, 3), {{T::SAMPLER, 4, 1, s.linear.clampClamp.get()}}})}},
            {"rspVertexTestZ", 24, CS, {{{T::STRUCTURED_BUFFER, 1}, {T::STRUCTURED_BUFFER, 2}, {T::READ_WRITE_STRUCTURED_BUFFER, 3}}, framebufferSet}},
            {"rspVertexTestZMS", 24, CS, {{{T::STRUCTURED_BUFFER, 1}, {T::STRUCTURED_BUFFER, 2}, {T::READ_WRITE_STRUCTURED_BUFFER, 3}}, framebufferSet}},
            {"textureResolve", 16, PS, {{{T::TEXTURE, 1}}}},
        };
        for (const LayoutRow &row : rows) {
            expectLayout(*f.library, row);
        }

        // debug: the raster shaders' four-set shape, set 0 the common set.
        const recording::PipelineLayout *debug = layoutOf(f.library->debug);
        ASSERT_NE(debug, nullptr);
        EXPECT_TRUE(debug->pushConstants.empty());
        ASSERT_EQ(debug->sets.size(), 4u);
        // Passing a null device fills in the description without creating a set. The debug layout
        // is compared with this description instead of a literal list; the contents of the list
        // are pinned separately in the common descriptor set test, so a change there needs editing
        // in one place.
        const Prism::FramebufferRendererDescriptorCommonSet common(s, rayTracing, nullptr);
        const recording::SetDesc commonDesc = recording::copySet(common.descriptorSetDesc);
        ASSERT_EQ(debug->sets[0].ranges.size(), commonDesc.ranges.size());
        for (size_t i = 0; i < commonDesc.ranges.size(); i++) {
            EXPECT_EQ(debug->sets[0].ranges[i].type, commonDesc.ranges[i].type);
            EXPECT_EQ(debug->sets[0].ranges[i].binding, commonDesc.ranges[i].binding);
            EXPECT_EQ(debug->sets[0].ranges[i].immutableSamplers, commonDesc.ranges[i].immutableSamplers);
        }
        // Sets 1 and 2 each hold one texture range at binding 0 with an upper bound of 8192. The
        // boundless flag marks that range as variable in length, while boundlessRangeSize stays 0
        // in the layout.
        for (size_t set : {1, 2}) {
            expectSet(debug->sets[set], {{T::TEXTURE, 0, 8192}});
            EXPECT_TRUE(debug->sets[set].lastRangeIsBoundless);
            EXPECT_EQ(debug->sets[set].boundlessRangeSize, 0u);
        }
        expectSet(debug->sets[3], framebufferSet);
        // The library asked for the description only: no set was created.
        EXPECT_EQ(f.device.descriptorSetsCreated, 0u);
    }
}

// Checks three things that must agree: the bindings, the descriptor indices the class hands out,
// and the set really created on a device. The indices are what shifts with ray tracing; the
// bindings after the optional range keep their numbers.
TEST(ShaderLibraryTest, CommonDescriptorSetFollowsTheBindingTable) {
    for (bool rayTracing : {false, true}) {
        SCOPED_TRACE(rayTracing ? "ray tracing" : "no ray tracing");
        Fixture f;
        f.common();
        const Prism::SamplerLibrary &s = f.library->samplerLibrary;
        std::vector<R> expected = join({{{T::CONSTANT_BUFFER, 1}}, run(T::STRUCTURED_BUFFER, 2, 6)});
        const Prism::SamplerSet *sets[] = {&s.linear, &s.nearest};
        for (int k = 0; k < 2; k++) {
            // Only the nine grid samplers of each filter enter the set. The border sampler is left
            // out; the video-interface layouts are where it is used.
            const RenderSampler *nine[] = {sets[k]->wrapWrap.get(),   sets[k]->wrapMirror.get(),   sets[k]->wrapClamp.get(),
                                           sets[k]->mirrorWrap.get(), sets[k]->mirrorMirror.get(), sets[k]->mirrorClamp.get(),
                                           sets[k]->clampWrap.get(),  sets[k]->clampMirror.get(),  sets[k]->clampClamp.get()};
            for (uint32_t i = 0; i < 9; i++) {
                // Linear samplers take bindings 7 to 15 and nearest ones 16 to 24: with k = 1 and
                // i = 0 the sum is 7 + 9 + 0 = 16. Each is a range of its own with one immutable
                // sampler, so each also takes one descriptor index.
                expected.push_back({T::SAMPLER, 7 + 9 * k + i, 1, nine[i]});
            }
        }
        expected.push_back({T::CONSTANT_BUFFER, 25});
        if (rayTracing) {
            expected.push_back({T::ACCELERATION_STRUCTURE, 26});
        }
        // Forty buffer ranges at bindings 27 to 66, then the texture at 67. These bindings stay
        // put when 26 is absent, leaving a gap rather than moving down.
        expected = join({expected, run(T::BYTE_ADDRESS_BUFFER, 27, 66), {{T::TEXTURE, 67}}});

        // Taken after set-up, so the two comparisons below measure just what each constructor
        // does: nothing with a null device, exactly one set with a real one.
        const uint32_t before = f.device.descriptorSetsCreated;
        Prism::FramebufferRendererDescriptorCommonSet description(s, rayTracing, nullptr);
        EXPECT_EQ(f.device.descriptorSetsCreated, before);
        EXPECT_EQ(description.descriptorSet, nullptr);
        expectSet(recording::copySet(description.descriptorSetDesc), expected);
        EXPECT_FALSE(description.descriptorSetDesc.lastRangeIsBoundless);
        // Descriptor indices follow the ranges: 26 takes one only when declared.
        EXPECT_EQ(description.frParams, 0u);
        // Indices count ranges from zero, not bindings. Binding 1 is index 0 and bindings 2 to 6
        // are indices 1 to 5, so DynamicRenderParams sits at the last of those, the linear
        // samplers start at 6 and the nearest ones at 6 + 9 = 15.
        EXPECT_EQ(description.DynamicRenderParams, 5u);
        EXPECT_EQ(description.linearSamplers, 6u);
        EXPECT_EQ(description.nearestSamplers, 15u);
        EXPECT_EQ(description.RtParams, 24u);
        // Without ray tracing the index stays 0, which is also the index of frParams. Code that
        // uses it has to know whether the range was declared, since the value alone does not tell.
        EXPECT_EQ(description.accelerationStructure, rayTracing ? 25u : 0u);
        EXPECT_EQ(description.raytracingBuffers[0], rayTracing ? 26u : 25u);
        // With ray tracing the forty buffers take indices 26 to 65 and the texture 66. Without it,
        // everything after RtParams moves down by one.
        EXPECT_EQ(description.raytracingTexture, rayTracing ? 66u : 65u);

        Prism::FramebufferRendererDescriptorCommonSet created(s, rayTracing, &f.device);
        EXPECT_EQ(f.device.descriptorSetsCreated, before + 1);
        ASSERT_NE(created.descriptorSet, nullptr);
        expectSet(static_cast<recording::DescriptorSet *>(created.descriptorSet.get())->desc, expected);
    }
}

TEST(ShaderLibraryTest, RenderTargetFormats) {
    EXPECT_EQ(Prism::colorBufferFormat(true), RenderFormat::R16G16B16A16_UNORM);
    EXPECT_EQ(Prism::colorBufferFormat(false), RenderFormat::R8G8B8A8_UNORM);
    EXPECT_EQ(Prism::depthBufferFormat(), RenderFormat::D32_FLOAT);
}

// The fields every full-screen pass shares, then its own target and blend.
void expectFullScreen(const recording::Pipeline &p, const char *pixelModule, RenderFormat target, bool alphaBlending) {
    SCOPED_TRACE(pixelModule);
    // Stops here for a compute pipeline, because the remaining checks read the graphics
    // description. Depth and sample state are left to expectNoDepth, expectDepthCopy and
    // expectSamples, as they differ between passes.
    ASSERT_FALSE(p.compute);
    const RenderGraphicsPipelineDesc &d = p.graphicsDesc;
    EXPECT_EQ(p.vertexModule, "FullScreenVS");
    EXPECT_EQ(p.pixelModule, pixelModule);
    EXPECT_EQ(d.geometryShader, nullptr);
    EXPECT_FALSE(d.depthClipEnabled);
    EXPECT_FALSE(d.dynamicDepthBiasEnabled);
    EXPECT_EQ(d.depthBias, 0);
    EXPECT_EQ(d.depthBiasClamp, 0.0f);
    EXPECT_EQ(d.slopeScaledDepthBias, 0.0f);
    EXPECT_FALSE(d.stencilEnabled);
    EXPECT_EQ(d.stencilReadMask, 0xFFFFFFFFu);
    EXPECT_EQ(d.stencilWriteMask, 0xFFFFFFFFu);
    EXPECT_EQ(d.stencilReference, 0u);
    for (const RenderStencilFace *face : {&d.stencilFrontFace, &d.stencilBackFace}) {
        EXPECT_EQ(face->passOp, RenderStencilOp::KEEP);
        EXPECT_EQ(face->failOp, RenderStencilOp::KEEP);
        EXPECT_EQ(face->depthFailOp, RenderStencilOp::KEEP);
        EXPECT_EQ(face->compareFunction, RenderComparisonFunction::ALWAYS);
    }
    EXPECT_FALSE(d.alphaToCoverageEnabled);
    EXPECT_EQ(d.primitiveTopology, RenderPrimitiveTopology::TRIANGLE_LIST);
    EXPECT_EQ(d.cullMode, RenderCullMode::NONE);
    EXPECT_EQ(d.frontFace, RenderFrontFace::CLOCKWISE);
    EXPECT_EQ(d.renderTargetCount, 1u);
    EXPECT_EQ(d.renderTargetFormat[0], target);
    const RenderBlendDesc &b = d.renderTargetBlend[0];
    EXPECT_EQ(b.blendEnabled, alphaBlending);
    // The two blend states in use are a plain copy (ONE, ZERO) and alpha blending. Blending a
    // source of 0.8 with alpha 0.25 over 0.4 gives 0.8 * 0.25 + 0.4 * 0.75 = 0.5.
    EXPECT_EQ(b.srcBlend, alphaBlending ? RenderBlend::SRC_ALPHA : RenderBlend::ONE);
    EXPECT_EQ(b.dstBlend, alphaBlending ? RenderBlend::INV_SRC_ALPHA : RenderBlend::ZERO);
    EXPECT_EQ(b.blendOp, RenderBlendOperation::ADD);
    // The alpha channel uses ONE even when blending, so that source alpha is not multiplied by
    // itself. Alpha 0.25 over an opaque target gives 0.25 + 1 * 0.75 = 1, and the target stays
    // opaque; SRC_ALPHA here would give 0.8125.
    EXPECT_EQ(b.srcBlendAlpha, RenderBlend::ONE);
    EXPECT_EQ(b.dstBlendAlpha, alphaBlending ? RenderBlend::INV_SRC_ALPHA : RenderBlend::ZERO);
    EXPECT_EQ(b.blendOpAlpha, RenderBlendOperation::ADD);
    EXPECT_EQ(b.renderTargetWriteMask, RenderColorWriteEnable::ALL);
    // Slot 0 is the only target in use, so the rest must be untouched defaults. Their factors are
    // UNKNOWN, unlike the explicit ONE and ZERO of slot 0, but the write mask is ALL there as
    // well.
    for (uint32_t i = 1; i < RenderGraphicsPipelineDesc::MaxRenderTargets; i++) {
        const RenderBlendDesc &off = d.renderTargetBlend[i];
        EXPECT_FALSE(off.blendEnabled);
        EXPECT_EQ(off.srcBlend, RenderBlend::UNKNOWN);
        EXPECT_EQ(off.dstBlend, RenderBlend::UNKNOWN);
        EXPECT_EQ(off.blendOp, RenderBlendOperation::UNKNOWN);
        EXPECT_EQ(off.srcBlendAlpha, RenderBlend::UNKNOWN);
        EXPECT_EQ(off.dstBlendAlpha, RenderBlend::UNKNOWN);
        EXPECT_EQ(off.blendOpAlpha, RenderBlendOperation::UNKNOWN);
        EXPECT_EQ(off.renderTargetWriteMask, RenderColorWriteEnable::ALL);
        EXPECT_EQ(d.renderTargetFormat[i], RenderFormat::UNKNOWN);
    }
    EXPECT_FALSE(d.logicOpEnabled);
    EXPECT_EQ(d.logicOp, RenderLogicOperation::NOOP);
    // No input slots or elements means the draw reads no vertex buffers, so the vertex shader has
    // to produce its vertices by itself.
    EXPECT_EQ(d.inputSlotsCount, 0u);
    EXPECT_EQ(d.inputElementsCount, 0u);
    EXPECT_EQ(d.specConstantsCount, 0u);
}

// The NEVER comparison has no effect while the depth test is off. The UNKNOWN format matters more:
// the pipeline declares no depth target.
void expectNoDepth(const recording::Pipeline &p) {
    EXPECT_FALSE(p.graphicsDesc.depthEnabled);
    EXPECT_FALSE(p.graphicsDesc.depthWriteEnabled);
    EXPECT_EQ(p.graphicsDesc.depthFunction, RenderComparisonFunction::NEVER);
    EXPECT_EQ(p.graphicsDesc.depthTargetFormat, RenderFormat::UNKNOWN);
}

// The depth test has to be enabled although it lets everything through, because graphics APIs skip
// depth writes when the test is off. ALWAYS then makes the pass overwrite whatever depth was
// there.
void expectDepthCopy(const recording::Pipeline &p) {
    EXPECT_TRUE(p.graphicsDesc.depthEnabled);
    EXPECT_TRUE(p.graphicsDesc.depthWriteEnabled);
    EXPECT_EQ(p.graphicsDesc.depthFunction, RenderComparisonFunction::ALWAYS);
    EXPECT_EQ(p.graphicsDesc.depthTargetFormat, RenderFormat::D32_FLOAT);
}

// Compares all sixteen locations whatever the sample count is, so entries past the count must hold
// their default values on both sides. This catches locations that leak from one description into
// another.
void expectSamples(const recording::Pipeline &p, const RenderMultisampling &ms) {
    const RenderMultisampling &got = p.graphicsDesc.multisampling;
    EXPECT_EQ(got.sampleCount, ms.sampleCount);
    EXPECT_EQ(got.sampleLocationsEnabled, ms.sampleLocationsEnabled);
    for (int i = 0; i < 16; i++) {
        EXPECT_EQ(got.sampleLocations[i].x, ms.sampleLocations[i].x);
        EXPECT_EQ(got.sampleLocations[i].y, ms.sampleLocations[i].y);
    }
}

// Default-constructed, standing for a pipeline that ignores the requested multisampling: one
// sample and no custom locations.
const RenderMultisampling kOneSample;

// The parameter is the library's usesHDR flag. It decides the expected colour format and nothing
// else in the test below.
class ShaderLibraryFormatTest : public testing::TestWithParam<bool> {};

TEST_P(ShaderLibraryFormatTest, GraphicsPipelinesTakeTheirTargetsAndBlendStates) {
    const bool hdr = GetParam();
    const RenderFormat color = hdr ? RenderFormat::R16G16B16A16_UNORM : RenderFormat::R8G8B8A8_UNORM;
    Fixture f(hdr);
    f.common();
    f.multisampling(4, true);
    RenderMultisampling ms;
    ms.sampleCount = 4;
    ms.sampleLocationsEnabled = true;
    // Must repeat the formula in Fixture::multisampling, because this is the expected copy of what
    // the fixture passed in. Changing one without the other makes every multisampled check fail.
    for (uint32_t i = 0; i < 4; i++) {
        ms.sampleLocations[i] = {int8_t(i - 4), int8_t(3 - i)};
    }
    const ShaderLibrary &l = *f.library;

    // The compose target is 32-bit float in both runs, and the video-interface targets are
    // B8G8R8A8 in both. Of the passes from the common set-up, only textureCopy follows the HDR
    // flag.
    expectFullScreen(*pipelineOf(l.compose), "ComposePS", RenderFormat::R32G32B32A32_FLOAT, true);
    expectFullScreen(*pipelineOf(l.textureCopy), "TextureCopyPS", color, false);
    expectFullScreen(*pipelineOf(l.videoInterfaceNearest), "VideoInterfacePSRegular", RenderFormat::B8G8R8A8_UNORM, false);
    expectFullScreen(*pipelineOf(l.videoInterfaceLinear), "VideoInterfacePSRegular", RenderFormat::B8G8R8A8_UNORM, false);
    expectFullScreen(*pipelineOf(l.videoInterfacePixel), "VideoInterfacePSPixel", RenderFormat::B8G8R8A8_UNORM, false);
    // Passes from the common set-up must stay at one sample even after a multisampling call with
    // four.
    for (const ShaderRecord *r : {&l.compose, &l.textureCopy, &l.videoInterfaceNearest, &l.videoInterfaceLinear, &l.videoInterfacePixel}) {
        expectNoDepth(*pipelineOf(*r));
        expectSamples(*pipelineOf(*r), kOneSample);
        // The pipeline has to point at the layout owned by its own record. A sibling's layout
        // would have the same shape, but that record is free to replace it on its own.
        EXPECT_EQ(pipelineOf(*r)->graphicsDesc.pipelineLayout, r->pipelineLayout.get());
    }

    expectFullScreen(*pipelineOf(l.fbChangesDrawColor), "FbChangesDrawColorPS", color, false);
    expectNoDepth(*pipelineOf(l.fbChangesDrawColor));
    expectSamples(*pipelineOf(l.fbChangesDrawColor), ms);
    expectFullScreen(*pipelineOf(l.fbChangesDrawDepth), "FbChangesDrawDepthPS", color, false);
    // This pass writes both outputs: a colour target in the usual format and a depth value for
    // every pixel it covers.
    expectDepthCopy(*pipelineOf(l.fbChangesDrawDepth));
    expectSamples(*pipelineOf(l.fbChangesDrawDepth), ms);

    expectFullScreen(*pipelineOf(l.rtCopyDepthToColor), "RtCopyDepthToColorPS", color, false);
    expectNoDepth(*pipelineOf(l.rtCopyDepthToColor));
    expectSamples(*pipelineOf(l.rtCopyDepthToColor), kOneSample);
    // The record with the MS suffix pairs the four-sample module with a four-sample pipeline,
    // whereas the plain record just above stays at one sample whatever count was requested.
    expectFullScreen(*pipelineOf(l.rtCopyDepthToColorMS), "RtCopyDepthToColor4XPS", color, false);
    expectNoDepth(*pipelineOf(l.rtCopyDepthToColorMS));
    expectSamples(*pipelineOf(l.rtCopyDepthToColorMS), ms);
    expectFullScreen(*pipelineOf(l.rtCopyColorToDepth), "RtCopyColorToDepthPS", color, false);
    expectDepthCopy(*pipelineOf(l.rtCopyColorToDepth));
    expectSamples(*pipelineOf(l.rtCopyColorToDepth), kOneSample);
    expectFullScreen(*pipelineOf(l.rtCopyColorToDepthMS), "RtCopyColorToDepth4XPS", color, false);
    expectDepthCopy(*pipelineOf(l.rtCopyColorToDepthMS));
    expectSamples(*pipelineOf(l.rtCopyColorToDepthMS), ms);

    expectFullScreen(*pipelineOf(l.postProcess), "PostProcessPS", color, true);
    expectSamples(*pipelineOf(l.postProcess), ms);
    expectFullScreen(*pipelineOf(l.debug), "DebugPS", color, true);
    expectSamples(*pipelineOf(l.debug), ms);
    expectFullScreen(*pipelineOf(l.textureResolve), "TextureResolveSamples4XPS", color, false);
    expectNoDepth(*pipelineOf(l.textureResolve));
    // The sample count picks the module, yet the pipeline itself runs at one sample: the samples
    // are read from a texture and the target is single-sampled.
    expectSamples(*pipelineOf(l.textureResolve), kOneSample);
    for (const ShaderRecord *r : {&l.fbChangesDrawColor, &l.fbChangesDrawDepth, &l.rtCopyDepthToColor, &l.rtCopyDepthToColorMS,
                                  &l.rtCopyColorToDepth, &l.rtCopyColorToDepthMS, &l.postProcess, &l.debug, &l.textureResolve}) {
        EXPECT_EQ(pipelineOf(*r)->graphicsDesc.pipelineLayout, r->pipelineLayout.get());
    }
}

INSTANTIATE_TEST_SUITE_P(HDR, ShaderLibraryFormatTest, testing::Bool());

TEST(ShaderLibraryTest, ComputePipelinesTakeTheirModulesAndGroupSizes) {
    Fixture f;
    f.common();
    // One sample is enough here, because both vertex-test pipelines are built for any count. The
    // records that stay empty in this case are all graphics passes.
    f.multisampling(1);
    struct Row {
        const char *record;
        const char *module;
        uint32_t x, y;
    };
    // Covers the twenty compute records of the common set-up and the two vertex tests. A name must
    // match its kRecords entry exactly, because the lookup below dereferences what it finds. The
    // last two numbers are thread group sizes X and Y; Z is 1 for all.
    const Row rows[] = {
        {"bicubicScaling", "BicubicScalingCS", 8, 8},     {"boxFilter", "BoxFilterCS", 8, 8},
        {"idle", "IdleCS", 1, 1},                         {"fbChangesClear", "FbChangesClearCS", 1, 1},
        {"fbReadAnyChanges", "FbReadAnyChangesCS", 8, 8}, {"fbReadAnyFull", "FbReadAnyFullCS", 8, 8},
        {"fbReinterpret", "FbReinterpretCS", 8, 8},       {"fbWriteColor", "FbWriteColorCS", 8, 8},
        {"fbWriteDepth", "FbWriteDepthCS", 8, 8},         {"fbWriteDepthMS", "FbWriteDepthCSMS", 8, 8},
        {"gaussianFilterRGB3x3", "GaussianFilterRGB3x3CS", 8, 8}, {"histogramAverage", "HistogramAverageCS", 8, 8},
        {"histogramClear", "HistogramClearCS", 8, 8},     {"histogramSet", "HistogramSetCS", 1, 1},
        {"luminanceHistogram", "LuminanceHistogramCS", 8, 8}, {"rspModify", "RSPModifyCS", 64, 1},
        {"rspProcess", "RSPProcessCS", 64, 1},            {"rspSmoothNormal", "RSPSmoothNormalCS", 64, 1},
        {"rspWorld", "RSPWorldCS", 64, 1},                {"textureDecode", "TextureDecodeCS", 8, 8},
        {"rspVertexTestZ", "RSPVertexTestZCS", 1, 1},     {"rspVertexTestZMS", "RSPVertexTestZCSMS", 1, 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.record);
        const ShaderRecord *record = nullptr;
        for (const auto &r : kRecords) {
            if (std::string_view(r.name) == row.record) {
                record = &((*f.library).*r.member);
            }
        }
        const recording::Pipeline *p = pipelineOf(*record);
        ASSERT_NE(p, nullptr);
        ASSERT_TRUE(p->compute);
        EXPECT_EQ(p->computeModule, row.module);
        // Same ownership rule as for graphics pipelines: the layout pointer must be that of the
        // record itself, not of another record built from the same description.
        EXPECT_EQ(p->computeDesc.pipelineLayout, record->pipelineLayout.get());
        EXPECT_EQ(p->computeDesc.threadGroupSizeX, row.x);
        EXPECT_EQ(p->computeDesc.threadGroupSizeY, row.y);
        EXPECT_EQ(p->computeDesc.threadGroupSizeZ, 1u);
        EXPECT_EQ(p->computeDesc.specConstantsCount, 0u);
        EXPECT_EQ(p->computeDesc.specConstants, nullptr);
    }
}

// The entry point of a module, by the stage the build registered for it.
std::string entryOf(const std::string &module) {
    for (const kesvara_shaders::EmbeddedModule &m : kesvara_shaders::prism_shadersModules) {
        if (module == m.module) {
            const std::string_view stage = m.stage;
            // Any stage other than "vert" and "frag" counts as compute. If the module is not in
            // the table, the function returns a text that matches no entry point, so the
            // comparison fails with a readable message.
            return stage == "vert" ? "VSMain" : stage == "frag" ? "PSMain" : "CSMain";
        }
    }
    return "no such module";
}

// Returns 0 for a module that is not in the table, which differs from the size of any module that
// has code.
size_t sizeOf(const std::string &module) {
    for (const kesvara_shaders::EmbeddedModule &m : kesvara_shaders::prism_shadersModules) {
        if (module == m.module) {
            return m.size;
        }
    }
    return 0;
}

// Shaders made by the common set-up (the full-screen vertex shader, one per
// pass and the two video-interface shaders for three passes) and by a
// multisampling set-up with modules for its sample count.
constexpr size_t kCommonShaders = 1 + 22 + 2;
// In order: the full-screen vertex shader, two change-drawing shaders, four depth and colour
// copies, postProcess, debug, two vertex tests and the resolve, 12 in all. The last of the copies
// and the resolve depend on the sample count, so this total does not hold for a count such as 1.
constexpr size_t kMultisamplingShaders = 1 + 2 + 4 + 1 + 1 + 2 + 1;

TEST(ShaderLibraryTest, ShadersGetTheirModulesEntryPointsAndTheInterfaceFormat) {
    Fixture f;
    f.common();
    f.multisampling(4);
    // Expects 25 + 12 = 37 calls. Both set-ups create their own full-screen vertex shader, so that
    // module is counted twice.
    ASSERT_EQ(f.device.shaderCalls.size(), kCommonShaders + kMultisamplingShaders);
    for (const recording::ShaderCall &call : f.device.shaderCalls) {
        SCOPED_TRACE(call.module);
        EXPECT_NE(call.module, "unknown");
        EXPECT_NE(call.module, "null");
        EXPECT_EQ(call.entry, entryOf(call.module));
        // Checking the size along with the module catches a blob passed with the length of another
        // one.
        EXPECT_EQ(call.size, sizeOf(call.module));
        EXPECT_EQ(call.format, RenderShaderFormat::SPIRV);
    }
}

TEST(ShaderLibraryTest, AnotherShaderFormatGetsNoCode) {
    Fixture f(false, RenderShaderFormat::UNKNOWN);
    f.common();
    f.multisampling(4);
    // Three shaders fewer than usual, 37 - 3 = 34: the two multisampled copies and the resolve are
    // not requested. The others are still created, with a null module of size 0, and their
    // pipelines are still built on the recording device.
    ASSERT_EQ(f.device.shaderCalls.size(), kCommonShaders + kMultisamplingShaders - 3);
    for (const recording::ShaderCall &call : f.device.shaderCalls) {
        EXPECT_EQ(call.module, "null");
        EXPECT_EQ(call.size, 0u);
        EXPECT_EQ(call.format, RenderShaderFormat::UNKNOWN);
    }
    // Without SPIR-V no multisampled module is chosen, whatever the count.
    for (const auto &record : kRecords) {
        const std::string_view name = record.name;
        const bool built = name != "rtCopyDepthToColorMS" && name != "rtCopyColorToDepthMS" && name != "textureResolve";
        EXPECT_EQ(((*f.library).*record.member).pipeline != nullptr, built) << name;
    }
}

TEST(ShaderLibraryTest, FirstMultisamplingCallWithOneSampleLeavesTheMultisampledRecordsNull) {
    // Counts 1, 3 and 16 all end up without a multisampled module, so an unsupported count behaves
    // like a single sample for the three records concerned. No error is raised for 3 or 16.
    for (uint32_t n : {1u, 3u, 16u}) {
        SCOPED_TRACE(n);
        Fixture f;
        f.common();
        f.multisampling(n);
        const ShaderLibrary &l = *f.library;
        for (const auto &record : kRecords) {
            const ShaderRecord &r = l.*record.member;
            const std::string_view name = record.name;
            const bool null = name == "rtCopyDepthToColorMS" || name == "rtCopyColorToDepthMS" || name == "textureResolve";
            EXPECT_EQ(r.pipeline == nullptr, null) << name;
            // The copy records' layouts are built whatever the sample count.
            EXPECT_EQ(r.pipelineLayout == nullptr, name == "textureResolve") << name;
        }
        // The record is still copied into the passes that take it.
        EXPECT_EQ(pipelineOf(l.fbChangesDrawDepth)->graphicsDesc.multisampling.sampleCount, n);
        EXPECT_EQ(pipelineOf(l.postProcess)->graphicsDesc.multisampling.sampleCount, n);
        // The single-sample copy does not take over the requested count, not even 16, in contrast
        // to the two passes checked just above.
        EXPECT_EQ(pipelineOf(l.rtCopyColorToDepth)->graphicsDesc.multisampling.sampleCount, 1u);
    }
}

TEST(ShaderLibraryTest, MultisamplingSetUpCreatesEverythingInItsOrder) {
    Fixture f;
    f.common();
    // Marks the end of the common set-up, so the comparison covers only what the second call adds
    // to the log.
    const size_t start = f.device.log->events.size();
    f.multisampling(4);
    // The full-screen vertex shader is created again, since the common set-up released its own.
    // Within a group, shaders stay alive until the group is finished and then go in reverse order
    // of creation, unlike the common set-up, where each goes before the next is made.
    const std::vector<std::string> expected = {
        "shader FullScreenVS",
        "layout fbChangesDrawColor", "layout fbChangesDrawDepth",
        "shader FbChangesDrawColorPS", "pipeline fbChangesDrawColor", "shader FbChangesDrawDepthPS", "pipeline fbChangesDrawDepth",
        "~shader FbChangesDrawDepthPS", "~shader FbChangesDrawColorPS",
        "layout rtCopyDepthToColor", "layout rtCopyDepthToColorMS", "layout rtCopyColorToDepth", "layout rtCopyColorToDepthMS",
        "shader RtCopyDepthToColorPS", "pipeline rtCopyDepthToColor", "shader RtCopyDepthToColor4XPS", "pipeline rtCopyDepthToColorMS",
        "shader RtCopyColorToDepthPS", "pipeline rtCopyColorToDepth", "shader RtCopyColorToDepth4XPS", "pipeline rtCopyColorToDepthMS",
        "~shader RtCopyColorToDepth4XPS", "~shader RtCopyColorToDepthPS", "~shader RtCopyDepthToColor4XPS", "~shader RtCopyDepthToColorPS",
        "layout postProcess", "shader PostProcessPS", "pipeline postProcess", "~shader PostProcessPS",
        "layout debug", "shader DebugPS", "pipeline debug", "~shader DebugPS",
        "layout rspVertexTestZ", "layout rspVertexTestZMS", "shader RSPVertexTestZCS", "pipeline rspVertexTestZ",
        "shader RSPVertexTestZCSMS", "pipeline rspVertexTestZMS", "~shader RSPVertexTestZCSMS", "~shader RSPVertexTestZCS",
        "layout textureResolve", "shader TextureResolveSamples4XPS", "pipeline textureResolve", "~shader TextureResolveSamples4XPS",
        "~shader FullScreenVS",
    };
    EXPECT_EQ(f.events(start), expected);
}

// Identity of every record's objects, to see what a call replaced.
struct Snapshot {
    // First is the pipeline, second the layout. The addresses serve only for comparison and must
    // not be dereferenced, as a later call may have released the objects. Comparing them is
    // reliable because a replacement is created while the old object still exists, so the two
    // cannot share an address.
    std::map<std::string, std::pair<const void *, const void *>> objects;
    // Log ids of the live pipelines and layouts to their record names.
    std::map<std::string, std::string> ids;
    // Has to be taken before the call under test, since the ids of replaced objects can no longer
    // be read from the records afterwards.
    explicit Snapshot(const ShaderLibrary &library) {
        for (const auto &record : kRecords) {
            const ShaderRecord &r = library.*record.member;
            objects[record.name] = {r.pipeline.get(), r.pipelineLayout.get()};
            if (r.pipeline) {
                ids["#" + std::to_string(pipelineOf(r)->id)] = record.name;
            }
            if (r.pipelineLayout) {
                ids["#" + std::to_string(layoutOf(r)->id)] = record.name;
            }
        }
    }
};

// Goes from eight samples to one, the case where some records have no module for the new count.
// Records then fall into four groups: untouched common ones, textureResolve kept whole, two copies
// that keep their pipeline but get a new layout, and the rest fully rebuilt.
TEST(ShaderLibraryTest, LaterCallsRebuildTheirRecordsAndKeepTheMultisampledOnesWithoutModules) {
    Fixture f;
    f.common();
    f.multisampling(8);
    const RenderSampler *nearestBorder = f.library->samplerLibrary.nearest.borderBorder.get();
    const Snapshot eight(*f.library);
    const size_t start = f.device.log->events.size();
    f.multisampling(1);
    const Snapshot one(*f.library);
    // Samplers must survive the call, because the common layouts, which are not rebuilt, hold
    // pointers to them.
    EXPECT_EQ(f.library->samplerLibrary.nearest.borderBorder.get(), nearestBorder);
    for (const auto &record : kRecords) {
        const std::string name = record.name;
        const auto &before = eight.objects.at(name);
        const auto &after = one.objects.at(name);
        SCOPED_TRACE(name);
        if (!library_records::isMultisamplingRecord(name.c_str())) {
            EXPECT_EQ(after, before);
        } else if (name == "textureResolve") {
            // With no module for one sample, neither half is replaced. The record keeps its
            // eight-sample pipeline, so its being non-null does not mean that it matches the
            // current count.
            EXPECT_EQ(after, before);
            EXPECT_EQ(pipelineOf(f.library->textureResolve)->pixelModule, "TextureResolveSamples8XPS");
        } else if (name == "rtCopyDepthToColorMS" || name == "rtCopyColorToDepthMS") {
            EXPECT_EQ(after.first, before.first);  // the 8-sample pipeline stays
            EXPECT_NE(after.second, before.second); // the layout is new
        } else {
            EXPECT_NE(after.first, before.first);
            EXPECT_NE(after.second, before.second);
        }
    }
    EXPECT_EQ(pipelineOf(f.library->rtCopyDepthToColorMS)->pixelModule, "RtCopyDepthToColor8XPS");
    EXPECT_EQ(pipelineOf(f.library->rtCopyColorToDepthMS)->graphicsDesc.multisampling.sampleCount, 8u);
    // Every replaced object was released as it was replaced: the new one is
    // created, then the old one goes.
    const std::vector<std::string> events = Fixture::translate(f.device.log->events, eight.ids, start);
    // Only ids from the eight-sample snapshot were translated, so released objects appear by
    // record name while new ones still show their raw id.
    size_t released = 0;
    for (size_t i = 0; i < events.size(); i++) {
        // A call to rfind with position 0 tests for a prefix only. Shader releases are left out on
        // purpose, as they do not replace anything held by a record.
        if (events[i].rfind("~layout ", 0) == 0 || events[i].rfind("~pipeline ", 0) == 0) {
            released++;
            // Guards the access to the previous event, where an index of 0 would wrap around.
            ASSERT_GT(i, 0u);
            // Cuts the kind out of the event: in "~layout debug" the space is at 7, so six
            // characters from position 1 give "layout".
            const std::string kind = events[i].substr(1, events[i].find(' ') - 1);
            // The hash is part of the test. It shows that the event just before is the creation of
            // an object unknown to the snapshot, and thus the replacement of the same kind, not
            // the release or creation of something else.
            EXPECT_EQ(events[i - 1].rfind(kind + " #", 0), 0u) << events[i] << " follows " << events[i - 1];
        }
    }
    // Eight rebuilt pipelines with their layouts, and the two kept
    // pipelines' layouts.
    EXPECT_EQ(released, 8u * 2u + 2u);
}

// Each record releases its own layout, and a multisampling call replaces layouts record by record,
// so sharing one object inside a group would tie the lifetimes of the records together.
TEST(ShaderLibraryTest, RecordsFromOneDescriptionOwnDistinctLayouts) {
    Fixture f;
    f.common();
    f.multisampling(4);
    const ShaderLibrary &l = *f.library;
    const std::vector<std::vector<const ShaderRecord *>> groups = {
        {&l.fbReadAnyChanges, &l.fbReadAnyFull},
        {&l.fbWriteColor, &l.fbWriteDepth, &l.fbWriteDepthMS},
        {&l.fbChangesDrawColor, &l.fbChangesDrawDepth},
        {&l.rtCopyDepthToColor, &l.rtCopyDepthToColorMS, &l.rtCopyColorToDepth, &l.rtCopyColorToDepthMS},
        {&l.rspVertexTestZ, &l.rspVertexTestZMS},
        {&l.videoInterfaceLinear, &l.videoInterfacePixel},
    };
    for (const auto &group : groups) {
        for (size_t i = 0; i < group.size(); i++) {
            // Starting at i + 1 visits each pair once: the group of four gives six pairs. Equal
            // shape is judged here by the number of sets and push-constant ranges only; the layout
            // tables compare the contents.
            for (size_t j = i + 1; j < group.size(); j++) {
                EXPECT_NE(group[i]->pipelineLayout.get(), group[j]->pipelineLayout.get());
                EXPECT_EQ(layoutOf(*group[i])->sets.size(), layoutOf(*group[j])->sets.size());
                EXPECT_EQ(layoutOf(*group[i])->pushConstants.size(), layoutOf(*group[j])->pushConstants.size());
            }
        }
    }
}

TEST(ShaderLibraryTest, DestructionReleasesInReverseDeclarationOrder) {
    // The two counts cover different states at destruction. With 1, two records own a layout but
    // no pipeline and textureResolve owns nothing; with 4, every record is full.
    for (uint32_t n : {1u, 4u}) {
        SCOPED_TRACE(n);
        Fixture f;
        f.common();
        f.multisampling(n);
        // Collected while the library is alive, because names() reads the records, which are gone
        // once the library has been reset.
        const std::map<std::string, std::string> names = f.names();
        std::vector<std::string> expected;
        // Walking kRecords backwards gives the release order only as long as that table lists
        // records in the order the library declares them. Moving a member means moving its entry
        // too.
        for (auto it = kRecords.rbegin(); it != kRecords.rend(); ++it) {
            const ShaderRecord &r = (*f.library).*it->member;
            // The layout goes before the pipeline inside each record, again the reverse of the
            // member order. Adding the expected events in the other order would fail for every
            // full record.
            if (r.pipelineLayout) {
                expected.push_back(std::string("~layout ") + it->name);
            }
            if (r.pipeline) {
                expected.push_back(std::string("~pipeline ") + it->name);
            }
        }
        // Samplers go after all the records, so the layouts that embed them are already released.
        // Within each filter the list is reversed too: the border sampler first and the WRAP WRAP
        // one last.
        for (const char *filter : {"NEAREST", "LINEAR"}) {
            std::vector<std::string> set = samplerEvents(filter, "~sampler ");
            expected.insert(expected.end(), set.rbegin(), set.rend());
        }
        const size_t start = f.device.log->events.size();
        // Destroys only the library. The device and its log stay alive in the fixture, so the
        // releases can still be read afterwards.
        f.library.reset();
        EXPECT_EQ(Fixture::translate(f.device.log->events, names, start), expected);
    }
}

} // namespace
