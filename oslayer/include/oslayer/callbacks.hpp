// The records through which the platform plugs into the console-OS layer.
// Each is copied into a slot of its own once, before any thread of this layer
// runs, and read without locks afterwards; a null field is an operation the
// platform does not provide.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "oslayer/error_handling.hpp"

struct SDL_Window;
struct OSTask;
struct OSThread_t;

namespace oslayer {

namespace rsp {
struct callbacks_t {
    using init_t = void();
    using run_task_t = bool(std::uint8_t* rdram, const OSTask* task);
    init_t* init = nullptr;
    run_task_t* run_task = nullptr;
};
void set_callbacks(const callbacks_t& callbacks);
// Calls the record's init when it is set.
void init();
// Runs one RSP task through the record; true when the task ran to its end.
bool run_task(std::uint8_t* rdram, const OSTask* task);
}  // namespace rsp

namespace renderer {
enum class GraphicsApi : std::uint32_t { Auto = 0, D3D12 = 1, Vulkan = 2, Metal = 3 };
class RendererContext;
struct callbacks_t {
    using create_render_context_t = std::unique_ptr<RendererContext>(std::uint8_t* rdram, SDL_Window* window,
                                                                      bool developer_mode);
    using graphics_api_name_t = std::string(GraphicsApi api);
    create_render_context_t* create_render_context = nullptr;
    graphics_api_name_t* graphics_api_name = nullptr;
};
void set_callbacks(const callbacks_t& callbacks);
const callbacks_t& installed_callbacks();
}  // namespace renderer

struct audio_callbacks_t {
    using submit_samples_t = void(const std::int16_t* samples, std::size_t sample_count);
    using frames_queued_t = std::uint32_t();
    using frequency_changed_t = void(std::uint32_t rate_hz);
    submit_samples_t* submit_samples = nullptr;
    frames_queued_t* frames_queued = nullptr;
    frequency_changed_t* frequency_changed = nullptr;
};
void set_audio_callbacks(const audio_callbacks_t& callbacks);
const audio_callbacks_t& installed_audio_callbacks();

namespace input {
struct callbacks_t {
    using poll_devices_t = void();
    using read_controller_t = bool(int channel, std::uint16_t* buttons, float* x, float* y);
    using set_rumble_state_t = void(int channel, bool on);
    // Device kind in the low 32 bits, pak kind in the high 32 bits.
    using device_info_t = std::uint64_t(int channel);
    poll_devices_t* poll_devices = nullptr;
    read_controller_t* read_controller = nullptr;
    set_rumble_state_t* set_rumble_state = nullptr;
    device_info_t* device_info = nullptr;
};
void set_callbacks(const callbacks_t& callbacks);
const callbacks_t& installed_callbacks();
}  // namespace input

// Used by the runtime's start only; never stored here.
struct gfx_callbacks_t {
    using gfx_data_t = void*;
    using create_gfx_data_t = gfx_data_t();
    using create_window_t = SDL_Window*(gfx_data_t data);
    using update_gfx_data_t = void(gfx_data_t data);
    create_gfx_data_t* create_gfx_data = nullptr;
    create_window_t* create_window = nullptr;
    update_gfx_data_t* update_gfx_data = nullptr;
};

namespace events {
struct callbacks_t {
    using event_t = void();
    // The VI Thread reports each framebuffer it programs: the VI origin and
    // width, the VI control word and the physical start of the framebuffer the
    // game swapped to. The program installs the port's framebuffer registry here.
    using framebuffer_shown_t = void(std::uint32_t origin, std::uint32_t width, std::uint32_t control,
                                     std::uint32_t base);
    event_t* on_vi = nullptr;
    event_t* on_gfx_init = nullptr;
    framebuffer_shown_t* on_vi_framebuffer = nullptr;
};
void set_callbacks(const callbacks_t& callbacks);
const callbacks_t& installed_callbacks();
}  // namespace events

namespace threads {
struct callbacks_t {
    using game_thread_name_t = std::string(const OSThread_t* thread);
    game_thread_name_t* game_thread_name = nullptr;
};
void set_callbacks(const callbacks_t& callbacks);
const callbacks_t& installed_callbacks();

// Runs a freshly started guest thread's entry function on the calling host
// thread: the runtime installs its bridge into translated code here before any
// guest thread starts. Without one, a started thread ends at once.
using entry_runner_t = void(std::uint8_t* rdram, std::uint64_t entry, std::uint64_t sp, std::uint64_t arg);
void set_entry_runner(entry_runner_t* runner);
entry_runner_t* installed_entry_runner();
}  // namespace threads

// Installs every record in order: RSP, renderer, audio, input, events, error
// handling, threads. The gfx record is taken and ignored.
void set_callbacks(const rsp::callbacks_t& rsp, const renderer::callbacks_t& renderer,
                   const audio_callbacks_t& audio, const input::callbacks_t& input, const gfx_callbacks_t& gfx,
                   const events::callbacks_t& events, const error_handling::callbacks_t& error_handling,
                   const threads::callbacks_t& threads);

// The console's boot-time initialisation has no counterpart here.
void osInitialize();

}  // namespace oslayer
