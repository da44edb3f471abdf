// The ubershader's pipeline creation on a device that builds nothing: which
// thread creates which pipeline and in what order, what each pipeline asks
// for, that a device failing pipeline 0 keeps no thread waiting, and that a
// failed pipeline leaves its slot empty and is reported once.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "prism_raster_shader_uber.hpp"
#include "prism_shader_library.hpp"
#include "recording_device.hpp"
#include "watchdog.hpp"

namespace {

using Prism::RasterShaderUber;

// Stands in for a created pipeline. It keeps a copy of the description it was asked for, so a test
// can check what a slot really holds, and isValid() answers whatever the device decided at
// creation. The tests downcast to it with static_cast, which holds because ThreadedDevice creates
// every graphics pipeline they look at.
struct FakePipeline : rhi::RenderPipeline {
    rhi::RenderGraphicsPipelineDesc desc;
    bool valid = true;
    void setName(const std::string &) const override {}
    rhi::RenderPipelineProgram getProgram(const std::string &) const override { return 0; }
    bool isValid() const override { return valid; }
};

// The ubershader pipeline a description is for: its depth test, depth write
// and alpha accumulation as the index; -1 for the dither pipelines, which do
// not blend by the second output's alpha.
int uberIndex(const rhi::RenderGraphicsPipelineDesc &desc) {
    if (desc.renderTargetBlend[0].srcBlend != rhi::RenderBlend::SRC1_ALPHA) {
        return -1;
    }
    // Both conditions are needed: a description with depth enabled but another comparison function
    // counts as having no depth test.
    const bool zCmp = desc.depthEnabled && desc.depthFunction == rhi::RenderComparisonFunction::LESS;
    const bool zUpd = desc.depthWriteEnabled;
    const bool cvgAdd = desc.renderTargetBlend[0].dstBlendAlpha == rhi::RenderBlend::ONE;
    // Depth test on, depth write off and alpha accumulation on give 1 + 0 + 4 = 5, the value
    // pipelineStateIndex(true, false, true) must also answer.
    return int(zCmp) + 2 * int(zUpd) + 4 * int(cvgAdd);
}

// Graphics pipelines are created on several threads at once: each creation is
// logged under a lock with its thread and the moment it began and ended.
class ThreadedDevice : public recording::Device {
public:
    struct Creation {
        int index = 0;
        std::thread::id thread;
        // Ticks of the device's counter, not times. Each tick is handed out once, so two creations
        // never share one and strict comparisons between them are meaningful.
        uint32_t begin = 0;
        uint32_t end = 0;
        // Copied as text because the shaders are destroyed with the ubershader, while these
        // records stay with the device. The pointers inside desc have no such protection and may
        // be followed only while the ubershader lives.
        std::string vertexModule;
        std::string pixelModule;
        rhi::RenderGraphicsPipelineDesc desc;
    };

    // Ubershader pipelines whose creation fails: as a real device does, the
    // object comes back without a pipeline inside. The dither pipelines are
    // chosen by their pixel module.
    std::set<int> failedIndices;
    std::set<std::string> failedPixelModules;

    // The lock is taken twice, for the begin tick and for the end tick with the log entry, and is
    // free in between. Creations on different threads can therefore overlap and show it in their
    // ticks; holding it throughout would serialise them and hide a pipeline that started too
    // early.
    std::unique_ptr<rhi::RenderPipeline> createGraphicsPipeline(const rhi::RenderGraphicsPipelineDesc &desc) override {
        Creation creation;
        creation.index = uberIndex(desc);
        creation.thread = std::this_thread::get_id();
        creation.desc = desc;
        // Needs both shaders to be set and to come from the recording device, since the module
        // name is read straight through the cast.
        creation.vertexModule = static_cast<const recording::Shader *>(desc.vertexShader)->module;
        creation.pixelModule = static_cast<const recording::Shader *>(desc.pixelShader)->module;
        {
            std::lock_guard<std::mutex> lock(mutex);
            creation.begin = clock++;
        }
        auto fake = std::make_unique<FakePipeline>();
        fake->desc = desc;
        // Either set can fail a pipeline. The ubershader pipelines of one set-up share a pixel
        // module, so only the index tells them apart.
        fake->valid = failedIndices.count(creation.index) == 0 && failedPixelModules.count(creation.pixelModule) == 0;
        std::unique_ptr<rhi::RenderPipeline> pipeline = std::move(fake);
        std::lock_guard<std::mutex> lock(mutex);
        creation.end = clock++;
        // Entries are appended when a creation ends, so the log is ordered by end tick; across
        // threads that can differ from the order of the begin ticks.
        creations.push_back(creation);
        return pipeline;
    }

    // The creations of the eight ubershader pipelines, by index.
    std::map<int, Creation> uberCreations() {
        // Returns a copy made under the lock, so callers can walk it freely. It is complete only
        // once the creation threads have been joined.
        std::lock_guard<std::mutex> lock(mutex);
        std::map<int, Creation> byIndex;
        for (const Creation &creation : creations) {
            if (creation.index >= 0) {
                // A duplicate fails the test without stopping it, and the later creation then
                // replaces the earlier one in the map. This also means one device can serve only
                // one ubershader per call of this method.
                EXPECT_EQ(byIndex.count(creation.index), 0u) << "pipeline " << creation.index << " created twice";
                byIndex[creation.index] = creation;
            }
        }
        return byIndex;
    }

    // Keeps log order. The dither pipelines are expected to be created one after another on the
    // constructing thread, so for them this is also the order of the calls.
    std::vector<Creation> ditherCreations() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<Creation> dither;
        for (const Creation &creation : creations) {
            if (creation.index < 0) {
                dither.push_back(creation);
            }
        }
        return dither;
    }

private:
    // Guards the counter and the log, which several creation threads write at once.
    std::mutex mutex;
    uint32_t clock = 0;
    std::vector<Creation> creations;
};

rhi::RenderMultisampling samples(uint32_t count) {
    rhi::RenderMultisampling multisampling;
    multisampling.sampleCount = count;
    return multisampling;
}

// The device and library are fixture members, so they outlive any ubershader held by a test body.
// That order matters: the ubershader's shaders log their destruction through the device.
struct UberFixture : ::testing::Test {
    ThreadedDevice device;
    Prism::ShaderLibrary library{false, false};

    std::unique_ptr<RasterShaderUber> makeUber(uint32_t threads, uint32_t sampleCount = 1) {
        // SPIRV is the format for which the tests expect pipelines; with UNKNOWN the ubershader
        // creates nothing at all.
        return std::make_unique<RasterShaderUber>(&device, rhi::RenderShaderFormat::SPIRV, samples(sampleCount), library, threads);
    }
};

// Which pipelines each creation thread builds, in build order.
struct SplitCase {
    uint32_t threads;
    // Write the inner lists in ascending order of their first index, since the test sorts the
    // observed lists that way before comparing.
    std::vector<std::vector<int>> split;
};

// WithParamInterface adds only the parameter; TestWithParam would bring in a second
// ::testing::Test base beside the fixture's.
class UberThreadSplit : public UberFixture, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(UberThreadSplit, EachThreadBuildsItsShareInIndexOrderAfterPipelineZero) {
    const SplitCase &expected = GetParam();
    std::unique_ptr<RasterShaderUber> uber = makeUber(expected.threads);
    // Joining first makes the log complete; without it the map below could miss pipelines still
    // being built.
    uber->waitForPipelineCreation();

    std::map<int, ThreadedDevice::Creation> creations = device.uberCreations();
    // uberIndex gives only 0 to 7 for these pipelines, so eight distinct keys mean that each index
    // is present. The lookup of creations[0] further down relies on it, as operator[] would insert
    // an empty entry for a missing key.
    ASSERT_EQ(creations.size(), 8u);

    // Group by thread, each group in the order its thread created them.
    std::map<std::thread::id, std::vector<std::pair<uint32_t, int>>> byThread;
    for (const auto &[index, creation] : creations) {
        EXPECT_NE(creation.thread, std::this_thread::get_id()) << "pipeline " << index << " built on the constructing thread";
        // The begin tick comes first in the pair, so sorting the pairs puts each thread's
        // pipelines in build order, whatever their indices.
        byThread[creation.thread].push_back({creation.begin, index});
    }
    std::vector<std::vector<int>> split;
    for (auto &[thread, list] : byThread) {
        std::sort(list.begin(), list.end());
        std::vector<int> indices;
        for (const auto &entry : list) indices.push_back(entry.second);
        split.push_back(indices);
    }
    // Thread ids compare in no useful order, so the groups arrive shuffled. Sorting them by
    // content makes the result repeatable: with three threads it becomes {0, 3, 6}, {1, 4, 7}, {2,
    // 5}, where each index goes to the thread numbered index modulo 3.
    std::sort(split.begin(), split.end());
    EXPECT_EQ(split, expected.split);

    // Pipeline 0 is created alone, before any other begins.
    for (const auto &[index, creation] : creations) {
        if (index != 0) {
            // Compared with the end of pipeline 0, not its beginning: a pipeline started while 0
            // was still being created would have a begin tick below that end. The dither pipelines
            // draw ticks from the same counter, so only the order counts, not the values.
            EXPECT_GT(creation.begin, creations[0].end) << "pipeline " << index;
        }
    }
}

// Twelve threads must give the same split as eight, as there are only eight pipelines to share
// out. The last argument names the cases, for example 3Threads; gtest needs these names to be
// unique, so no thread count may appear twice.
INSTANTIATE_TEST_SUITE_P(Threads, UberThreadSplit,
                         ::testing::Values(SplitCase{1, {{0, 1, 2, 3, 4, 5, 6, 7}}},
                                           SplitCase{3, {{0, 3, 6}, {1, 4, 7}, {2, 5}}},
                                           SplitCase{8, {{0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}}},
                                           SplitCase{12, {{0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}}}),
                         [](const auto &info) { return std::to_string(info.param.threads) + "Threads"; });

TEST_F(UberFixture, GetPipelineAnswersTheSlotOfItsThreeStates) {
    std::unique_ptr<RasterShaderUber> uber = makeUber(3);
    uber->waitForPipelineCreation();
    EXPECT_EQ(uber->pipelineStateIndex(false, false, false), 0u);
    EXPECT_EQ(uber->pipelineStateIndex(true, true, true), 7u);
    EXPECT_EQ(uber->pipelineStateIndex(true, false, true), 5u);
    for (int index = 0; index < 8; index++) {
        // Unpacks the index by the same weights as uberIndex: 6 becomes no depth test, depth write
        // on and coverage add on.
        const bool zCmp = index & 1, zUpd = index & 2, cvgAdd = index & 4;
        EXPECT_EQ(uber->pipelineStateIndex(zCmp, zUpd, cvgAdd), uint32_t(index));
        const auto *pipeline = static_cast<const FakePipeline *>(uber->getPipeline(zCmp, zUpd, cvgAdd));
        ASSERT_NE(pipeline, nullptr);
        // The pointer check shows that the lookup reads the right slot, and the next one that the
        // slot holds the right pipeline. Two pipelines stored in each other's slots would pass the
        // first and fail the second.
        EXPECT_EQ(pipeline, uber->pipelines[index].get());
        EXPECT_EQ(uberIndex(pipeline->desc), index);
    }
}

TEST_F(UberFixture, EveryPipelineBlendsByTheSecondOutputAndNeverCullsOrClips) {
    // Has to be set before makeUber, because construction already starts creating pipelines. The
    // 16-bit render target format expected below depends on it.
    library.usesHDR = true;
    std::unique_ptr<RasterShaderUber> uber = makeUber(8);
    uber->waitForPipelineCreation();
    for (const auto &[index, creation] : device.uberCreations()) {
        const rhi::RenderGraphicsPipelineDesc &desc = creation.desc;
        SCOPED_TRACE(index);
        // Compares addresses, so the ubershader must still be alive here; all eight pipelines
        // share its one layout.
        EXPECT_EQ(desc.pipelineLayout, uber->pipelineLayout.get());
        EXPECT_EQ(creation.vertexModule, "RasterVSDynamic");
        EXPECT_EQ(creation.pixelModule, "RasterPSDynamic");
        EXPECT_TRUE(desc.renderTargetBlend[0].blendEnabled);
        EXPECT_EQ(desc.renderTargetBlend[0].dstBlend, rhi::RenderBlend::INV_SRC1_ALPHA);
        EXPECT_EQ(desc.cullMode, rhi::RenderCullMode::NONE);
        EXPECT_FALSE(desc.depthClipEnabled);
        EXPECT_EQ(desc.renderTargetFormat[0], rhi::RenderFormat::R16G16B16A16_UNORM);
        // With no specialization constants, the eight pipelines differ in fixed state only and not
        // in shader code.
        EXPECT_EQ(desc.specConstantsCount, 0u);
    }
}

// The pixel shader follows the sample count: one sample reads the one-sample
// module, 2, 4 and 8 the multisampled one.
TEST_F(UberFixture, MultisampledSetUpsUseTheMultisampledPixelShader) {
    for (uint32_t count : {1u, 2u, 4u, 8u}) {
        // Each sample count gets a fresh device, because uberCreations() reports a second creation
        // of the same index as an error. The device is declared before the ubershader so that it
        // is destroyed after it.
        ThreadedDevice countDevice;
        RasterShaderUber uber(&countDevice, rhi::RenderShaderFormat::SPIRV, samples(count), library, 2);
        uber.waitForPipelineCreation();
        for (const auto &[index, creation] : countDevice.uberCreations()) {
            EXPECT_EQ(creation.pixelModule, count == 1 ? "RasterPSDynamic" : "RasterPSDynamicMS") << count << " samples";
            EXPECT_EQ(creation.desc.multisampling.sampleCount, count);
        }
    }
}

TEST_F(UberFixture, TheLayoutHasFourSetsAndThirtyTwoBytesOfPushConstants) {
    std::unique_ptr<RasterShaderUber> uber = makeUber(1);
    uber->waitForPipelineCreation();
    const auto *layout = static_cast<const recording::PipelineLayout *>(uber->pipelineLayout.get());
    ASSERT_NE(layout, nullptr);
    // The sizes are asserted, not just expected, before each indexing: a shorter list ends the
    // test instead of being read past its end.
    ASSERT_EQ(layout->pushConstants.size(), 1u);
    EXPECT_EQ(layout->pushConstants[0].offset, 0u);
    EXPECT_EQ(layout->pushConstants[0].size, 32u);
    EXPECT_EQ(layout->pushConstants[0].stageFlags, rhi::RenderShaderStageFlag::VERTEX | rhi::RenderShaderStageFlag::PIXEL);
    ASSERT_EQ(layout->sets.size(), 4u);
    // Sets 1 and 2 must be alike: a single texture range, counted as 8192 and boundless. Set 0 is
    // covered only by the count of sets above.
    for (int set : {1, 2}) {
        ASSERT_EQ(layout->sets[set].ranges.size(), 1u);
        EXPECT_EQ(layout->sets[set].ranges[0].type, rhi::RenderDescriptorRangeType::TEXTURE);
        EXPECT_EQ(layout->sets[set].ranges[0].count, 8192u);
        EXPECT_TRUE(layout->sets[set].lastRangeIsBoundless);
    }
    const std::vector<recording::Range> &framebuffer = layout->sets[3].ranges;
    ASSERT_EQ(framebuffer.size(), 3u);
    EXPECT_EQ(framebuffer[0].type, rhi::RenderDescriptorRangeType::CONSTANT_BUFFER);
    EXPECT_EQ(framebuffer[1].type, rhi::RenderDescriptorRangeType::TEXTURE);
    EXPECT_EQ(framebuffer[2].type, rhi::RenderDescriptorRangeType::TEXTURE);
    EXPECT_EQ(framebuffer[2].binding, 2u);
}

TEST_F(UberFixture, DitherPipelinesAddOrSubtractColourAndKeepAlpha) {
    std::unique_ptr<RasterShaderUber> uber = makeUber(2);
    uber->waitForPipelineCreation();
    std::vector<ThreadedDevice::Creation> dither = device.ditherCreations();
    ASSERT_EQ(dither.size(), 3u);
    // The rows stand in creation order, since the loop pairs row i with the i-th logged dither
    // creation. Changing the order in which the ubershader creates them means changing this table
    // too.
    struct Expected {
        const char *module;
        rhi::RenderBlendOperation op;
        const rhi::RenderPipeline *pipeline;
    };
    const Expected expected[] = {
        {"PostBlendDitherNoiseAddPS", rhi::RenderBlendOperation::ADD, uber->postBlendDitherNoiseAddPipeline.get()},
        {"PostBlendDitherNoiseSubPS", rhi::RenderBlendOperation::REV_SUBTRACT, uber->postBlendDitherNoiseSubPipeline.get()},
        {"PostBlendDitherNoiseSubNegativePS", rhi::RenderBlendOperation::REV_SUBTRACT,
         uber->postBlendDitherNoiseSubNegativePipeline.get()},
    };
    for (size_t i = 0; i < 3; i++) {
        SCOPED_TRACE(expected[i].module);
        const ThreadedDevice::Creation &creation = dither[i];
        // Unlike the eight ubershader pipelines, these are built on the constructing thread, which
        // is what makes their log order fixed.
        EXPECT_EQ(creation.thread, std::this_thread::get_id());
        EXPECT_EQ(creation.pixelModule, expected[i].module);
        EXPECT_EQ(creation.vertexModule, "RasterVSDynamic");
        ASSERT_NE(expected[i].pipeline, nullptr);
        // Ties the slot to the logged creation through the shader address. Each dither pipeline
        // has its own pixel module, so swapped slots would show here.
        EXPECT_EQ(static_cast<const FakePipeline *>(expected[i].pipeline)->desc.pixelShader, creation.desc.pixelShader);
        const rhi::RenderBlendDesc &blend = creation.desc.renderTargetBlend[0];
        EXPECT_TRUE(blend.blendEnabled);
        EXPECT_EQ(blend.srcBlend, rhi::RenderBlend::ONE);
        EXPECT_EQ(blend.dstBlend, rhi::RenderBlend::ONE);
        // With both factors ONE, REV_SUBTRACT yields destination minus source: 0.5 in the target
        // and 0.1 from the shader leave 0.4. ADD would give 0.6.
        EXPECT_EQ(blend.blendOp, expected[i].op);
        // Zero times the source plus one times the destination leaves the target's alpha as it
        // was.
        EXPECT_EQ(blend.srcBlendAlpha, rhi::RenderBlend::ZERO);
        EXPECT_EQ(blend.dstBlendAlpha, rhi::RenderBlend::ONE);
        EXPECT_EQ(blend.blendOpAlpha, rhi::RenderBlendOperation::ADD);
        EXPECT_FALSE(creation.desc.depthEnabled);
        EXPECT_FALSE(creation.desc.depthClipEnabled);
        EXPECT_EQ(creation.desc.depthTargetFormat, rhi::RenderFormat::D32_FLOAT);
        EXPECT_EQ(creation.desc.inputSlotsCount, 3u);
        EXPECT_EQ(creation.desc.inputElementsCount, 3u);
    }
}

// A second wait finds the threads joined and leaves the pipelines as they
// were; the destructor after it joins nothing again.
TEST_F(UberFixture, WaitingTwiceChangesNothing) {
    std::unique_ptr<RasterShaderUber> uber = makeUber(3);
    uber->waitForPipelineCreation();
    // Plain addresses kept for comparison; the ubershader still owns the pipelines.
    std::vector<const rhi::RenderPipeline *> first;
    for (const auto &pipeline : uber->pipelines) first.push_back(pipeline.get());
    uber->waitForPipelineCreation();
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(uber->pipelines[i].get(), first[size_t(i)]);
    }
    // uberCreations() also fails on an index created twice, so a second wait that built pipelines
    // again would be caught here even though the map would still hold eight entries.
    EXPECT_EQ(device.uberCreations().size(), 8u);
    // Runs the destructor inside the test body, after both waits, while the device is certainly
    // still there.
    uber.reset();
}

// Destroyed straight after construction: the destructor waits for every
// creation thread before the shaders and pipelines go.
TEST_F(UberFixture, DestroyingBeforeWaitingWaitsForTheThreads) {
    for (uint32_t threads : {1u, 3u, 8u}) {
        ThreadedDevice loopDevice;
        {
            // Lives only for this scope, so its destructor runs at the closing brace with no wait
            // before it. The device outside the scope stays to be examined.
            RasterShaderUber uber(&loopDevice, rhi::RenderShaderFormat::SPIRV, samples(1), library, threads);
        }
        // All eight being logged by now shows that the destructor let the threads finish their
        // shares and did not abandon them.
        EXPECT_EQ(loopDevice.uberCreations().size(), 8u) << threads << " threads";
        // The dynamic shaders go after the pipelines that use them.
        const std::vector<std::string> &events = loopDevice.log->events;
        // The recording device logs a destroyed shader as ~shader followed by its module name.
        EXPECT_NE(std::find(events.begin(), events.end(), "~shader RasterPSDynamic"), events.end());
    }
}

// The device cannot create some pipelines (pipeline 0, which the other
// threads wait for, or another): the threads waiting for it still build theirs
// and the wait returns; a failed slot is empty, so its draws get no pipeline
// to bind, and every other slot holds its pipeline.
TEST_F(UberFixture, AFailedPipelineLeavesItsSlotEmptyAndKeepsNoThreadWaiting) {
    // Three situations: the pipeline everyone waits for, one that nobody waits for, and both kinds
    // together.
    for (const std::set<int> &failed : {std::set<int>{0}, std::set<int>{5}, std::set<int>{0, 7}}) {
        for (uint32_t threads : {1u, 3u, 8u}) {
            SCOPED_TRACE(testing::Message() << threads << " threads, first failed " << *failed.begin());
            ThreadedDevice failingDevice;
            failingDevice.failedIndices = failed;
            RasterShaderUber uber(&failingDevice, rhi::RenderShaderFormat::SPIRV, samples(1), library, threads);
            // A thread left waiting for pipeline 0 would make this call block forever, so it runs
            // under the watchdog helper and not bare.
            raster_test::finishOrAbort("waitForPipelineCreation after a failed pipeline",
                                       [&] { uber.waitForPipelineCreation(); });
            for (int index = 0; index < 8; index++) {
                const rhi::RenderPipeline *pipeline = uber.getPipeline(index & 1, index & 2, index & 4);
                if (failed.count(index) != 0) {
                    // The device hands back an object even for a failure, with isValid() false. A
                    // null here therefore means that the ubershader dropped that object instead of
                    // storing it.
                    EXPECT_EQ(pipeline, nullptr) << "pipeline " << index;
                } else {
                    ASSERT_NE(pipeline, nullptr) << "pipeline " << index;
                    EXPECT_TRUE(pipeline->isValid());
                }
            }
            // Failed attempts are logged too, so eight entries mean that a failure neither stopped
            // the remaining pipelines nor led to a retry.
            EXPECT_EQ(failingDevice.uberCreations().size(), 8u);
        }
    }
}

// The device cannot create some dither pipelines: their slots are empty, so
// no draw binds them, and every other pipeline is there.
TEST_F(UberFixture, AFailedDitherPipelineLeavesItsSlotEmpty) {
    const std::string add = "PostBlendDitherNoiseAddPS", sub = "PostBlendDitherNoiseSubPS",
                      subNegative = "PostBlendDitherNoiseSubNegativePS";
    for (const std::set<std::string> &failed :
         {std::set<std::string>{add}, std::set<std::string>{sub}, std::set<std::string>{subNegative},
          std::set<std::string>{add, sub, subNegative}}) {
        // A std::set is sorted, so the name printed is the alphabetically first one; the size
        // tells the case with all three failing apart from the single add failure.
        SCOPED_TRACE(testing::Message() << failed.size() << " failed, first " << *failed.begin());
        ThreadedDevice failingDevice;
        failingDevice.failedPixelModules = failed;
        RasterShaderUber uber(&failingDevice, rhi::RenderShaderFormat::SPIRV, samples(1), library, 3);
        uber.waitForPipelineCreation();
        const std::pair<std::string, const rhi::RenderPipeline *> slots[] = {
            {add, uber.postBlendDitherNoiseAddPipeline.get()},
            {sub, uber.postBlendDitherNoiseSubPipeline.get()},
            {subNegative, uber.postBlendDitherNoiseSubNegativePipeline.get()},
        };
        for (const auto &[module, pipeline] : slots) {
            if (failed.count(module) != 0) {
                EXPECT_EQ(pipeline, nullptr) << module;
            } else {
                ASSERT_NE(pipeline, nullptr) << module;
                EXPECT_TRUE(pipeline->isValid()) << module;
            }
        }
        // The dither failures must not spill over: all eight ubershader slots are still filled
        // with valid pipelines.
        for (int index = 0; index < 8; index++) {
            const rhi::RenderPipeline *pipeline = uber.getPipeline(index & 1, index & 2, index & 4);
            ASSERT_NE(pipeline, nullptr) << "pipeline " << index;
            EXPECT_TRUE(pipeline->isValid());
        }
        // All three are attempted even when the first one fails.
        EXPECT_EQ(failingDevice.ditherCreations().size(), 3u);
    }
}

// Skipped draws are reported once per slot: the first report of a slot
// prints one line naming it, later ones nothing; a slot past the last prints
// nothing.
TEST_F(UberFixture, EachSlotsSkippedDrawsAreReportedByOneLine) {
    std::unique_ptr<RasterShaderUber> uber = makeUber(2);
    uber->waitForPipelineCreation();
    // Capture begins after the wait, so anything printed during creation stays out of the
    // comparison.
    testing::internal::CaptureStderr();
    for (int round = 0; round < 3; round++) {
        // Slot 5 is 1 + 4, which the message must spell out as depth test 1, depth write 0,
        // coverage add 1. Its pipeline does exist here: the report goes by the slot number it is
        // given, not by whether the slot is empty.
        uber->reportMissingPipeline(5);
        uber->reportMissingPipeline(RasterShaderUber::DitherAddSlot);
        uber->reportMissingPipeline(RasterShaderUber::DitherSubNegativeSlot);
        // SlotCount is one past the last valid slot and must be ignored, so twelve calls in all
        // leave three lines, in the order of the first round.
        uber->reportMissingPipeline(RasterShaderUber::SlotCount);
    }
    const std::string captured = testing::internal::GetCapturedStderr();
    EXPECT_EQ(captured,
              "The raster ubershader has no pipeline 5 (depth test 1, depth write 0, coverage add 1): draws that need "
              "it are skipped.\n"
              "The raster ubershader has no dither-noise add pipeline: draws that need it are skipped.\n"
              "The raster ubershader has no dither-noise subtract-negative pipeline: draws that need it are skipped.\n");
    // Another ubershader reports its own slots.
    std::unique_ptr<RasterShaderUber> other = makeUber(1);
    other->waitForPipelineCreation();
    // Reading the captured text ended the first capture, so a new one has to be started for the
    // second ubershader.
    testing::internal::CaptureStderr();
    other->reportMissingPipeline(RasterShaderUber::DitherSubSlot);
    other->reportMissingPipeline(RasterShaderUber::DitherSubSlot);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "The raster ubershader has no dither-noise subtract pipeline: draws that need it are skipped.\n");
}

TEST_F(UberFixture, AnotherShaderFormatCreatesNothing) {
    RasterShaderUber uber(&device, rhi::RenderShaderFormat::UNKNOWN, samples(1), library, 4);
    // Must return at once, with no pipelines to wait for.
    uber.waitForPipelineCreation();
    EXPECT_EQ(uber.pipelineLayout, nullptr);
    for (const auto &pipeline : uber.pipelines) EXPECT_EQ(pipeline, nullptr);
    EXPECT_EQ(uber.postBlendDitherNoiseAddPipeline, nullptr);
    // An empty log means that the device was not even asked for a shader or a layout.
    EXPECT_TRUE(device.log->events.empty());
}

} // namespace
