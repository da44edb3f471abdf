#include "src/prism_context/match_screen.hpp"

#include <SDL.h>
#include <xxhash.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "guest/guest_memory.hpp"
#include "kesvara/graphics_settings.hpp"
#include "kesvara/platform/event_pump.hpp"
#include "kesvara/platform/prism_context.hpp"
#include "kesvara/service_call.hpp"
#include "oslayer/events.hpp"
#include "oslayer/os_task.hpp"
#include "prism/prism_application.hpp"
#include "prism/prism_gbi.hpp"
#include "prism/prism_port_hooks.hpp"
#include "prism/prism_present_queue.hpp"
#include "prism/prism_render_target.hpp"
#include "prism/prism_render_thread.hpp"
#include "prism/prism_shared_queue_resources.hpp"
#include "prism/prism_state.hpp"
#include "prism/prism_workload_queue.hpp"
#include "rhi_test_device.hpp"
#include "support/published_vi.hpp"
#include "support/virtual_display.hpp"

namespace match_screen {
namespace {

namespace dl = test_support::dl;
namespace rdp = test_support::dl::rdp;

constexpr std::uint32_t task_start = 0x8005E03Cu;
constexpr std::uint32_t task_record = 0x80282000u;
// The match's microcode, where the game keeps its text and data.
constexpr std::uint32_t ucode_text = 0x80069AD0u, ucode_data = 0x80099EF0u, ucode_size = 0x400;
constexpr std::uint32_t physical(std::uint32_t address) { return address & 0x1FFFFFFFu; }
// The depth buffer follows the framebuffer; the renderer owns both.
constexpr std::uint32_t depth_buffer = physical(framebuffer) + width * height * 2;
constexpr std::uint32_t framebuffer_end = depth_buffer + width * height * 2;

// The synthetic microcode's bytes, and rows of the interpreter's built-in
// database that name them F3DEX2 (whose own rows hash real microcode that
// tests do not have). Added once, before the first renderer sorts the rows.
void write_microcode(std::uint8_t* memory) {
    dl::writeMicrocode(memory, ucode_text, ucode_size, 41);
    dl::writeMicrocode(memory, ucode_data, ucode_size, 42);
}
void name_microcode() {
    static bool named = false;
    if (named) return;
    named = true;
    std::vector<std::uint8_t> memory(test_support::SyntheticGuestRam::size);
    write_microcode(memory.data());
    const Prism::GBIInstance* row = Prism::findGBIInstance("F3DEX2_FIFO_2_08");
    Prism::GBIDatabase& database = Prism::builtInGBIDatabase();
    database.textSegments.push_back(
        {ucode_size, XXH3_64bits(memory.data() + physical(ucode_text), ucode_size), {row}});
    database.dataSegments.push_back(
        {ucode_size, XXH3_64bits(memory.data() + physical(ucode_data), ucode_size), {row}});
    database.textAndDataSegmentsSorted = false;
}

// The task the game's task start handed on, as the runtime's routing copies
// it for the graphics thread.
OSTask started_task;
bool task_started = false;
void route_task(std::uint8_t* rdram, guest_context* ctx) {
    std::memcpy(&started_task, runtime::guest_pointer(rdram, static_cast<std::uint32_t>(ctx->r4)),
                sizeof started_task);
    task_started = true;
    ctx->r2 = 0;
}

// The PAL VI of the 320 x 240 16-bit screen, as the game's mode and swap set
// it, at VI line `line`.
void program_vi(std::uint32_t line) {
    test_support::publish_vi({.origin = physical(framebuffer) + width * 2, .line = line});
}

// A render target's colour as drawn or not: its red against the clear colour's.
Picture read_picture(rhi::RenderDevice* device, Prism::RenderTarget* target, std::uint8_t clear_red,
                     std::string& why) {
    Picture picture;
    if (target == nullptr || target->isEmpty() || target->width != width || target->height != height) {
        why = "no " + std::to_string(width) + " x " + std::to_string(height) + " target";
        return picture;
    }
    rhi::RenderTexture* texture = target->getResolvedTexture();
    const std::size_t bytes = rhi::RenderFormatSize(target->format);
    if (bytes != 4 && bytes != 8) {
        why = "target format of " + std::to_string(bytes) + " bytes";
        return picture;
    }
    const std::size_t size = std::size_t(width) * height * bytes;
    auto queue = device->createCommandQueue(rhi::RenderCommandListType::DIRECT);
    auto list = queue->createCommandList();
    auto fence = device->createCommandFence();
    auto readback = device->createBuffer(rhi::RenderBufferDesc::ReadbackBuffer(size));
    list->begin();
    rhi::RenderTextureBarrier barrier = {texture, rhi::RenderTextureLayout::COPY_SOURCE};
    list->barriers(rhi::RenderBarrierStage::COPY, nullptr, 0, &barrier, 1);
    list->copyTextureRegion(
        rhi::RenderTextureCopyLocation::PlacedFootprint(readback.get(), target->format, width, height, 1, width),
        rhi::RenderTextureCopyLocation::Subresource(texture));
    rhi::RenderBufferBarrier bufferBarrier = {readback.get(), rhi::RenderBufferAccess::READ};
    list->barriers(rhi::RenderBarrierStage::COPY, &bufferBarrier, 1, nullptr, 0);
    list->end();
    const rhi::RenderCommandList* lists[] = {list.get()};
    queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
    queue->waitForCommandFence(fence.get());
    std::vector<std::uint8_t> pixels(size);
    if (void* mapped = readback->map(0, nullptr)) {
        std::memcpy(pixels.data(), mapped, size);
        readback->unmap(0, nullptr);
    }
    picture.drawn.resize(std::size_t(width) * height);
    for (std::size_t i = 0; i < picture.drawn.size(); ++i) {
        // The red channel's most significant byte (little-endian channels).
        const std::uint8_t red = pixels[i * bytes + (bytes == 8 ? 1 : 0)];
        picture.drawn[i] = std::abs(int(red) - int(clear_red)) > 32;
    }
    return picture;
}

// The console's picture at 1x and 4:3; the interpolation setting on (the
// tracking bridges with it) or off.
kesvara::GraphicsSettings settings_of(bool bridges) {
    kesvara::GraphicsSettings settings;
    settings.aspect_ratio = 0;
    settings.resolution = 0;
    settings.refresh_rate = bridges ? 1 : 0;
    return settings;
}

}  // namespace

std::string compare(const Picture& picture, const ScreenPolygon& expected, double tolerance) {
    if (picture.drawn.size() != std::size_t(width) * height) return "no picture";
    if (expected.size() < 3) return "no polygon";
    // The polygon's orientation, so that each edge's distance is positive
    // on the inside.
    double area = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const ScreenPoint& a = expected[i];
        const ScreenPoint& b = expected[(i + 1) % expected.size()];
        area += a.x * b.y - b.x * a.y;
    }
    const double sign = area > 0 ? 1 : -1;
    const auto nearest_edge = [&](double px, double py) {
        double least = 1e9;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const ScreenPoint& a = expected[i];
            const ScreenPoint& b = expected[(i + 1) % expected.size()];
            const double length = std::hypot(b.x - a.x, b.y - a.y);
            if (length == 0) continue;
            least = std::min(least, sign * ((b.x - a.x) * (py - a.y) - (b.y - a.y) * (px - a.x)) / length);
        }
        return least;
    };
    int wrong = 0;
    std::string first;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const double distance = nearest_edge(x, y);
            const bool inside = distance > tolerance;
            const bool outside = distance < -tolerance;
            const bool drawn = picture.at(x, y);
            if ((inside && !drawn) || (outside && drawn)) {
                if (wrong++ == 0) {
                    char text[96];
                    std::snprintf(text, sizeof text, "(%u, %u) is %s", x, y, drawn ? "drawn" : "not drawn");
                    first = text;
                }
            }
        }
    }
    if (wrong == 0) return {};
    double left = 1e9, right = -1e9, top = 1e9, bottom = -1e9;
    for (const ScreenPoint& p : expected) {
        left = std::min(left, p.x);
        right = std::max(right, p.x);
        top = std::min(top, p.y);
        bottom = std::max(bottom, p.y);
    }
    char bounds[96];
    std::snprintf(bounds, sizeof bounds, " (expected within %.2f..%.2f x %.2f..%.2f)", left, right, top, bottom);
    return std::to_string(wrong) + " pixels wrong, first " + first + bounds;
}

std::vector<dl::Command> clear_screen(std::uint16_t fill) {
    constexpr std::uint32_t dither_off = (3u << 6) | (3u << 4);
    // (0 - 0) * 0 + shade for colour and alpha in both cycles.
    constexpr std::uint64_t shade = 0x00FFFFFFFFFE793Cull;
    return {rdp::setDepthImage(depth_buffer),
            rdp::setColorImage(0, 2, width, depth_buffer),
            rdp::setScissor(0, 0, 0, width * 4, height * 4),
            rdp::setOtherModes((3u << 20) | dither_off, 0),
            rdp::setFillColor(0xFFFCFFFCu),
            rdp::fillRect(0, 0, (width - 1) * 4, (height - 1) * 4),
            rdp::pipeSync(),
            rdp::setColorImage(0, 2, width, physical(framebuffer)),
            rdp::setFillColor(std::uint32_t(fill) << 16 | fill),
            rdp::fillRect(0, 0, (width - 1) * 4, (height - 1) * 4),
            rdp::pipeSync(),
            rdp::setOtherModes(dither_off, 0),
            rdp::setCombine(shade)};
}

MatchScreen::MatchScreen(bool bridges, std::uint8_t clear_red) : clear_red_(clear_red) {
    test_support::VirtualDisplay::shared(1280, 720);
    rhi_test::validationLogPath();
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        failure_ = SDL_GetError();
        return;
    }
    window_ = SDL_CreateWindow("match", 0, 0, int(width), int(height), SDL_WINDOW_VULKAN);
    rdram_ = runtime::reserve_guest_memory();
    if (window_ == nullptr || rdram_ == nullptr) {
        failure_ = "no window or guest memory";
        return;
    }
    name_microcode();
    program_vi(0);

    kesvara::platform::set_render_settings(settings_of(bridges));
    context_ = std::make_unique<kesvara::platform::PrismContext>(rdram_, window_, false);
    if (!context_->valid()) {
        failure_ = "no renderer on this machine";
        return;
    }
    display_at_50_hz();
    // Frame counts follow the plan, not this machine's speed.
    context_->host()->renderThread->skipFramesForTime = false;
}

// The display rate the frames are planned for; lavapipe under Xvfb reports
// none.
void MatchScreen::display_at_50_hz() {
    Prism::Application& host = *context_->host();
    host.userConfig.refreshRate = Prism::UserConfiguration::RefreshRate::Manual;
    host.userConfig.refreshRateTarget = 50;
    host.updateUserConfig(true);
}

void MatchScreen::set_bridges(bool bridges) {
    kesvara::platform::set_render_settings(settings_of(bridges));
    context_->update_screen();
    display_at_50_hz();
}

MatchScreen::~MatchScreen() {
    if (context_ != nullptr) context_->shutdown();
    context_.reset();
    Prism::portHooks() = Prism::PortHooks();
    kesvara::platform::set_render_settings(kesvara::GraphicsSettings{});
    if (rdram_ != nullptr) runtime::release_guest_memory(rdram_);
    if (window_ != nullptr) SDL_DestroyWindow(window_);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

Displays MatchScreen::play(test_support::SyntheticGuestRam& ram, std::uint32_t list_size, std::string& why) {
    Displays displays;
    Prism::Application& host = *context_->host();
    Prism::SharedQueueResources& shared = *host.sharedResources;

    for (std::uint32_t offset = 0; offset < 64; offset += 4) ram.set_word(task_record + offset, 0);
    ram.set_word(task_record + 0x00, 1);
    ram.set_word(task_record + 0x10, ucode_text);
    ram.set_word(task_record + 0x18, ucode_data);
    ram.set_word(task_record + 0x30, task_list);
    ram.set_word(task_record + 0x34, list_size);
    write_microcode(ram.rdram());
    std::memcpy(rdram_, ram.rdram(), physical(framebuffer));
    std::memcpy(rdram_ + framebuffer_end, ram.rdram() + framebuffer_end,
                test_support::SyntheticGuestRam::size - framebuffer_end);
    task_started = false;
    guest_context ctx{};
    ctx.r4 = runtime::sign_extend(task_record);
    kesvara::call_service(task_start, "osSpTaskStartGo", &route_task, rdram_, &ctx);
    if (!task_started) {
        why = "the task never started";
        return displays;
    }

    // The graphics thread renders the task; the render thread draws all its
    // display frames before the VI shows the picture, so the present that
    // follows shows this game frame's frames.
    context_->send_dl(&started_task);
    host.workloadQueue->waitForWorkloadId(host.state->workloadCounter);
    host.workloadQueue->waitForIdle();

    // The game frame lasts two VI periods: the picture changes at the first.
    ++frame_;
    program_vi(2 * frame_);
    context_->update_screen();
    context_->update_screen();
    host.presentQueue->waitForPresentId(host.state->presentCounter);

    // Every display frame presented: the next workload's frames then follow
    // the plan rather than catching up.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::uint32_t set = 0;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(shared.interpolationMutex);
            set = shared.currentSet;
            const Prism::InterpolationCounters& counters = shared.interpolationSets[set];
            displays.frame_count = counters.frameCount;
            // The interpolated frames each publish their number once shown;
            // a single frame, or frames shown without interpolation, publish
            // the frame count.
            if (counters.frameCount <= 1 || (counters.renderedCount + 1 >= counters.frameCount &&
                                             counters.presentedCount >= std::max(counters.renderedCount, 1u)))
                break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            why = "the display frames were never presented";
            return displays;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

    // The first display frame is drawn into the framebuffer's own target,
    // the others into interpolation targets (one sample per pixel).
    Prism::RenderTarget* first = shared.renderTargetManager.get(
        Prism::RenderTargetKey(physical(framebuffer), width, 2, Prism::Framebuffer::Type::Color));
    displays.interpolated = read_picture(host.device.get(), first, clear_red_, why);
    if (!why.empty()) return displays;
    if (displays.frame_count <= 1) {
        displays.current = displays.interpolated;
        return displays;
    }
    Prism::RenderTarget* last = nullptr;
    {
        std::lock_guard<std::mutex> lock(shared.interpolationMutex);
        if (displays.frame_count - 1 <= shared.interpolationTargets.size())
            last = shared.interpolationTargets[displays.frame_count - 2].get();
    }
    displays.current = read_picture(host.device.get(), last, clear_red_, why);
    return displays;
}

}  // namespace match_screen
