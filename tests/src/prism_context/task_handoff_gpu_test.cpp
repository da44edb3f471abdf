// A graphics task's transform snapshot handed from the game's task start to
// the renderer context: a game thread starts tasks through the dispatcher's
// task-start handling, a stand-in for the runtime's routing passes each
// graphics task's record on to the "Gfx Thread" as the runtime does, and that
// thread renders it through the real renderer context, whose render log
// tells which snapshot each task got. A binary of its own: the transform
// runtime is configured once per process.
#include <SDL.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "guest/guest_memory.hpp"
#include "kesvara/native_game.hpp"
#include "kesvara/platform/event_pump.hpp"
#include "kesvara/platform/prism_context.hpp"
#include "kesvara/service_call.hpp"
#include "kesvara/transform_runtime.hpp"
#include "oslayer/events.hpp"
#include "oslayer/os_task.hpp"
#include "prism/prism_port_hooks.hpp"
#include "rhi_test_device.hpp"
#include "support/synthetic_transform_ram.hpp"
#include "support/temp_dir.hpp"
#include "support/virtual_display.hpp"

namespace {

using namespace test_support;

constexpr std::uint32_t task_start = 0x8005E03Cu;
constexpr std::uint32_t graphics_records = 0x80101000u;
constexpr std::uint32_t audio_record = 0x80101400u;
constexpr std::uint32_t lists[3] = {0x80100000u, 0x80100100u, 0x80100200u};

// The graphics tasks on their way to the "Gfx Thread", and the other tasks
// the routing saw.
struct Routing {
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<OSTask> graphics;
    int other_tasks = 0;
};
Routing routing;

// What the runtime does with a started task: a graphics task's record goes
// to the "Gfx Thread" as a copy, any other task elsewhere.
void route_task(std::uint8_t* rdram, guest_context* ctx) {
    OSTask task;
    std::memcpy(&task, runtime::guest_pointer(rdram, static_cast<std::uint32_t>(ctx->r4)), sizeof task);
    {
        std::lock_guard lock(routing.mutex);
        if (task.type == 1) {
            routing.graphics.push_back(task);
        } else {
            ++routing.other_tasks;
        }
    }
    routing.arrived.notify_all();
    ctx->r2 = 0;
}

// The next graphics task, or none when the game thread started none within a
// generous bound.
std::optional<OSTask> next_graphics_task() {
    std::unique_lock lock(routing.mutex);
    if (!routing.arrived.wait_for(lock, std::chrono::seconds(60), [] { return !routing.graphics.empty(); }))
        return std::nullopt;
    const OSTask task = routing.graphics.front();
    routing.graphics.pop_front();
    return task;
}

void write_task(std::uint8_t* rdram, std::uint32_t record, std::uint32_t type, std::uint32_t list) {
    for (std::uint32_t offset = 0; offset < 64; offset += 4) runtime::write_u32(rdram, record + offset, 0);
    runtime::write_u32(rdram, record + 0x00, type);
    runtime::write_u32(rdram, record + 0x10, 0x80069AD0u);
    runtime::write_u32(rdram, record + 0x18, 0x80099EF0u);
    runtime::write_u32(rdram, record + 0x30, list);
    runtime::write_u32(rdram, record + 0x34, 8);
}

// The game starting the task whose record is at `record`.
void start_task(std::uint8_t* rdram, std::uint32_t record) {
    guest_context ctx{};
    ctx.r4 = runtime::sign_extend(record);
    kesvara::call_service(task_start, "osSpTaskStartGo", &route_task, rdram, &ctx);
}

std::vector<nlohmann::json> display_list_events(const std::filesystem::path& log) {
    std::ifstream in(log);
    std::vector<nlohmann::json> events;
    for (std::string line; std::getline(in, line);) {
        nlohmann::json event = nlohmann::json::parse(line);
        if (event.at("event") == "display_list") events.push_back(std::move(event));
    }
    return events;
}

TEST(TaskHandOff, ThreeTasksStartedByTheGameReachTheRendererWithTheirSnapshotsInOrder) {
    TempDir folder;
    const std::filesystem::path log = folder.path() / "render.jsonl";
    setenv("KESVARA_RENDER_EVIDENCE", log.c_str(), 1);
    VirtualDisplay::shared(1920, 1080);
    rhi_test::validationLogPath();
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_Window* window = SDL_CreateWindow("hand-off", 0, 0, 640, 480, SDL_WINDOW_VULKAN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    std::uint8_t* rdram = runtime::reserve_guest_memory();
    ASSERT_NE(rdram, nullptr);
    kesvara::GraphicsSettings settings;
    settings.refresh_rate = 1;
    kesvara::platform::set_render_settings(settings);

    // A match frame the trackers have seen, as the hooks show it to them.
    kesvara::initialize_native_game();
    {
        SyntheticGuestRam ram;
        set_pal_scene(ram, 6, 4);
        set_pal_record_drawn(ram, pal_pool1_record(0));
        start_pal_frame(ram, 0);
        std::memcpy(rdram, ram.rdram(), SyntheticGuestRam::size);
    }
    const std::span<const std::uint8_t> console(rdram, SyntheticGuestRam::size);
    kesvara::observe_transform_allocation(pal_pool1_record(0));
    kesvara::observe_transform_frame(console);
    // Three display lists that end at once, and the records of the tasks
    // that draw them: the first names its list by KSEG0 address, the second
    // by physical address, the third by KSEG0 again.
    for (std::uint32_t list : lists) {
        runtime::write_u32(rdram, list, 0xDF000000u);
        runtime::write_u32(rdram, list + 4, 0);
    }
    write_task(rdram, graphics_records + 0x00, 1, lists[0]);
    write_task(rdram, graphics_records + 0x40, 1, lists[1] & 0x1FFFFFFFu);
    write_task(rdram, graphics_records + 0x80, 1, lists[2]);
    write_task(rdram, audio_record, 2, 0x80100300u);

    {
        kesvara::platform::PrismContext context(rdram, window, false);
        ASSERT_TRUE(context.valid()) << "no renderer on this machine";

        // The game thread starts the first task, an audio task is started
        // from a thread of its own, then the game starts the other two; this
        // thread renders each graphics task as it arrives.
        std::thread game([&] {
            start_task(rdram, graphics_records + 0x00);
            std::thread audio([&] { start_task(rdram, audio_record); });
            audio.join();
            start_task(rdram, graphics_records + 0x40);
            start_task(rdram, graphics_records + 0x80);
        });
        std::vector<std::uint32_t> rendered;
        for (int i = 0; i < 3; ++i) {
            std::optional<OSTask> started = next_graphics_task();
            if (!started) {
                ADD_FAILURE() << "graphics task " << i << " never reached the Gfx Thread";
                break;
            }
            OSTask task = *started;
            rendered.push_back(task.data_ptr);
            // The renderer is handed the first task's list by its physical
            // address and the second's by KSEG0: the same tasks either way.
            if (i == 0) task.data_ptr &= 0x1FFFFFFFu;
            if (i == 1) task.data_ptr |= 0x80000000u;
            context.send_dl(&task);
        }
        game.join();
        EXPECT_EQ(rendered, (std::vector<std::uint32_t>{lists[0], lists[1] & 0x1FFFFFFFu, lists[2]}));
        context.shutdown();
    }
    {
        std::lock_guard lock(routing.mutex);
        EXPECT_EQ(routing.other_tasks, 1) << "the audio task was started";
    }

    // Each task got a snapshot, taken in the order the tasks started: the
    // queue never stopped, so the audio task from the other thread counted
    // as no producer, and both forms of a list address named the same task.
    const std::vector<nlohmann::json> events = display_list_events(log);
    ASSERT_EQ(events.size(), 3u);
    std::uint64_t sequence = 0;
    for (const nlohmann::json& event : events) {
        EXPECT_TRUE(event.at("snapshot").get<bool>()) << event.dump();
        EXPECT_GT(event.at("sequence").get<std::uint64_t>(), sequence) << event.dump();
        sequence = event.at("sequence").get<std::uint64_t>();
    }

    Prism::portHooks() = Prism::PortHooks();
    kesvara::platform::set_render_settings(kesvara::GraphicsSettings{});
    runtime::release_guest_memory(rdram);
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    unsetenv("KESVARA_RENDER_EVIDENCE");
    EXPECT_EQ(rhi_test::takeValidationMessages(), "");
}

}  // namespace
