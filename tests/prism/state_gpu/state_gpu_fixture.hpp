// A real State on lavapipe with validation: the frame libraries a host sets
// up (framebuffer worker, texture cache, three uploaders, shader library,
// raster shader cache, workload and present rings), the State's GPU side, and
// raw RDP lists from the test encoder run through the interpreter's command
// table into guest memory. Included by one source file per test program.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "guest/guest_memory.hpp"
#include "prism/prism_buffer_uploader.hpp"
#include "prism/prism_gbi.hpp"
#include "prism/prism_gbi_rdp.hpp"
#include "prism/prism_interpreter.hpp"
#include "prism/prism_present_queue.hpp"
#include "prism/prism_render_worker.hpp"
#include "prism/prism_state.hpp"
#include "prism/prism_state_graphics.hpp"
#include "prism/prism_texture_cache.hpp"
#include "prism/prism_workload_queue.hpp"
#include "prism_raster_shader_cache.hpp"
#include "raster_environment.hpp"
#include "rhi_test_device.hpp"
#include "support/display_list_writer.hpp"
#include "support/framebuffer_reference.hpp"
#include "support/guest_memory.hpp"

namespace state_gpu_test {

namespace dl = test_support::dl;

constexpr std::uint32_t listAddress = 0x10000;
constexpr std::uint32_t colorAddress = 0x100000;
constexpr std::uint32_t width = 64;
constexpr std::uint32_t scissorHeight = 48;

// A 16-bit PAL video interface showing the colour framebuffer's scissored
// rows, as the screen-update tests program it.
inline Prism::VI shownColorVI() {
    Prism::VI vi;
    vi.status = 2;
    vi.width = width;
    vi.origin = colorAddress + width * 2;
    vi.hStart = (0x6Cu << 16) | 0x2ECu;
    vi.xScale = 0x200;
    vi.vStart = (0x25u << 16) | (0x25u + 2 * scissorHeight);
    vi.yScale = 0x400;
    return vi;
}

// Other modes: one cycle or fill, RGB and alpha dither off.
constexpr std::uint32_t ditherOff = (3u << 6) | (3u << 4);
constexpr std::uint32_t oneCycle = ditherOff;
constexpr std::uint32_t fillMode = (3u << 20) | ditherOff;

// The combiner (0 − 0) × 0 + d for colour and alpha, both cycles, as the
// command's 64-bit mode: the first word's fields (a, c) above the second's
// (b, d). The input d = 1 is texel 0, 3 the primitive colour.
constexpr std::uint64_t combinerOf(std::uint64_t d) {
    const std::uint64_t a = 15, b = 15, c = 31, aa = 7, ab = 7, ac = 7;
    const std::uint64_t first = (a << 20) | (c << 15) | (aa << 12) | (ac << 9) | (a << 5) | c;
    const std::uint64_t second =
        (b << 28) | (b << 24) | (aa << 21) | (ac << 18) | (d << 15) | (ab << 12) | (d << 9) | (d << 6) | (ab << 3) | d;
    return (first << 32) | second;
}

constexpr std::uint64_t primitiveCombiner() { return combinerOf(3); }
constexpr std::uint64_t texelCombiner() { return combinerOf(1); }

// An 8-bit channel that a 5-bit channel expands to, so that the console's
// 16-bit pixel holds it exactly.
constexpr std::uint8_t exact5(std::uint32_t c5) { return std::uint8_t((c5 << 3) | (c5 >> 2)); }

class StateGPUTest : public rhi_test::GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        ASSERT_NE(device, nullptr);
        // The shader library and the ubershader take most of a test's time
        // on lavapipe: the tests of a suite share them.
        std::unique_ptr<fbr_test::RasterEnvironment>& shared = sharedEnvironment();
        if (shared == nullptr) {
            shared =
                std::make_unique<fbr_test::RasterEnvironment>(rhi_test::testDevice().renderInterface.get(), device);
        }
        environment = shared.get();
        worker = std::make_unique<Prism::RenderWorker>(device, "Framebuffer Graphics", rhi::RenderCommandListType::DIRECT);
        textureWorker = std::make_unique<Prism::RenderWorker>(device, "Texture Direct", rhi::RenderCommandListType::DIRECT);
        copyWorker = std::make_unique<Prism::RenderWorker>(device, "Texture Copy", rhi::RenderCommandListType::COPY);
        textureCache =
            std::make_unique<Prism::TextureCache>(textureWorker.get(), copyWorker.get(), 1, environment->library());
        for (auto& uploader : uploaders) {
            uploader = std::make_unique<Prism::BufferUploader>(device);
        }
        state = std::make_unique<Prism::State>(memory.rdram(), &mi, [] {});
        Prism::State::External ext;
        ext.interpreter = &interpreter;
        ext.device = device;
        ext.framebufferGraphicsWorker = worker.get();
        ext.shaderLibrary = environment->library();
        ext.drawDataUploader = uploaders[0].get();
        ext.workloadUploader = uploaders[1].get();
        ext.tilesUploader = uploaders[2].get();
        ext.workloadQueue = &workloads;
        ext.presentQueue = &presents;
        ext.rasterShaderCache = environment->cache();
        ext.textureCache = textureCache.get();
        ext.emulatorConfig = &emulator;
        ext.enhancementConfig = &enhancement;
        ext.userConfig = &user;
        state->setup(ext);
        interpreter.setup(state.get());
        Prism::GBI_RDP::setup(&raw, false);
        graphics = std::make_unique<Prism::StateGraphics>(*state, state->ext);
        workloads.writeSlot().begin(0);
    }

    void TearDown() override {
        graphics.reset();
        state.reset();
        for (auto& uploader : uploaders) {
            uploader.reset();
        }
        textureCache.reset();
        copyWorker.reset();
        textureWorker.reset();
        worker.reset();
        // What this test's frames queued for compiling is done with here, so
        // that its messages are this test's.
        if (environment != nullptr) {
            environment->cache()->waitForAll();
        }
        const std::string messages = fbr_test::validationMessagesBesideUnreadInterpolants();
        EXPECT_TRUE(messages.empty()) << messages;
        GpuTest::TearDown();
    }

    static void TearDownTestSuite() {
        sharedEnvironment().reset();
        const std::string messages = fbr_test::validationMessagesBesideUnreadInterpolants();
        EXPECT_TRUE(messages.empty()) << messages;
    }

    static std::unique_ptr<fbr_test::RasterEnvironment>& sharedEnvironment() {
        static std::unique_ptr<fbr_test::RasterEnvironment> environment;
        return environment;
    }

    // Runs a raw RDP list written into guest memory, one handler per
    // command, as the RDP's own list walker does.
    void runRaw(std::span<const dl::Command> commands) {
        dl::Writer(memory.rdram(), runtime::guest_base + listAddress).put(commands);
        walkRaw(commands.size());
    }

    // Walks the list already in guest memory.
    void walkRaw(std::size_t commandCount) {
        auto* p = reinterpret_cast<Prism::DisplayList*>(memory.rdram() + listAddress);
        auto* end = p + commandCount;
        while (p < end) {
            const std::uint8_t op = std::uint8_t((p->w0 >> 24) & 0x3F);
            const auto handler = raw.handlers[op];
            ASSERT_NE(handler, nullptr) << "opcode " << int(op);
            Prism::DisplayList* copy = p;
            handler(state.get(), &copy);
            p += state->rdp->commandWordLengths[op];
        }
    }

    // A 16-bit framebuffer filled with a pattern of every bit.
    void fillPattern(std::uint32_t address, std::uint32_t pixels, std::uint32_t salt) {
        for (std::uint32_t i = 0; i < pixels; i++) {
            runtime::write_u16(memory.rdram(), runtime::guest_base + address + 2 * i,
                               std::uint16_t((i * 2654435761u + salt) >> 7));
        }
    }

    std::uint16_t pixel(std::uint32_t address, std::uint32_t x, std::uint32_t y) const {
        return runtime::read_u16(memory.rdram(), runtime::guest_base + address + 2 * (y * width + x));
    }

    std::vector<std::uint16_t> pixels(std::uint32_t address, std::uint32_t count) const {
        std::vector<std::uint16_t> out(count);
        for (std::uint32_t i = 0; i < count; i++) {
            out[i] = runtime::read_u16(memory.rdram(), runtime::guest_base + address + 2 * i);
        }
        return out;
    }

    // Bytes of a device-local buffer, copied into a read-back buffer.
    std::vector<std::uint8_t> readDeviceBuffer(rhi::RenderBuffer* buffer, std::uint64_t size) {
        auto readback = device->createBuffer(rhi::RenderBufferDesc::ReadbackBuffer(size));
        list->begin();
        const rhi::RenderBufferBarrier barrier = {buffer, rhi::RenderBufferAccess::READ};
        list->barriers(rhi::RenderBarrierStage::COPY, &barrier, 1, nullptr, 0);
        list->copyBufferRegion(readback.get(), buffer, size);
        submitAndWait();
        return readBuffer(readback.get(), size);
    }

    test_support::GuestMemory memory;
    std::uint32_t mi = 0;
    fbr_test::RasterEnvironment* environment = nullptr;
    std::unique_ptr<Prism::RenderWorker> worker;
    std::unique_ptr<Prism::RenderWorker> textureWorker;
    std::unique_ptr<Prism::RenderWorker> copyWorker;
    std::unique_ptr<Prism::TextureCache> textureCache;
    std::unique_ptr<Prism::BufferUploader> uploaders[3];
    Prism::WorkloadQueue workloads;
    Prism::PresentQueue presents;
    Prism::EmulatorConfiguration emulator;
    Prism::EnhancementConfiguration enhancement;
    Prism::UserConfiguration user;
    Prism::Interpreter interpreter;
    Prism::GBI raw;
    std::unique_ptr<Prism::State> state;
    std::unique_ptr<Prism::StateGraphics> graphics;
};

}  // namespace state_gpu_test
