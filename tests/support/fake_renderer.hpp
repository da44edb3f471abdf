// A renderer context that records every call the Gfx Thread makes, for tests
// of the event threads. One recorder per process; tests that start the event
// threads run in a child, so each starts from a fresh recorder.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "oslayer/events.hpp"
#include "oslayer/renderer_context.hpp"

namespace fake_renderer {

enum class Call { Valid, SendDl, DummyWorkload, UpdateScreen, UpdateConfig, Shutdown, Destroyed };

struct Record {
    Call call;
    std::uint32_t value = 0;             // display list, framebuffer, or the new antialiasing setting
    oslayer::ViRegisterBlock regs{};      // published registers at update_screen
    std::uint32_t old_antialiasing = 0;  // update_config's old record
    bool applied = false;                // update_config's answer
};

// How the next context comes up.
struct Setup {
    bool valid = true;
    oslayer::renderer::SetupResult result = oslayer::renderer::SetupResult::Success;
    oslayer::renderer::GraphicsApi api = oslayer::renderer::GraphicsApi::Vulkan;
    std::uint32_t display_framerate = 60;
    float resolution_scale = 2.0f;
    // When set, send_dl announces itself and waits until released.
    bool gate_send_dl = false;
};

void configure(const Setup& setup);
std::unique_ptr<oslayer::renderer::RendererContext> create(std::uint8_t* rdram, SDL_Window* window,
                                                           bool developer_mode);
oslayer::renderer::callbacks_t callbacks();

std::vector<Record> records();
std::vector<Record> records_of(Call call);
// Waits until the predicate holds over the records; false after the limit.
bool wait_for(const std::function<bool(const std::vector<Record>&)>& ready,
              std::chrono::milliseconds limit = std::chrono::seconds(10));

// The gate of send_dl.
bool wait_send_dl_entered(std::chrono::milliseconds limit = std::chrono::seconds(10));
void release_send_dl();

}  // namespace fake_renderer
