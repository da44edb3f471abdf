// The one interface through which this layer drives whatever renders the
// game's graphics, and the runtime's graphics settings handed to it. Every
// context operation runs on the "Gfx Thread".
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "oslayer/callbacks.hpp"

struct OSTask;
struct SDL_Window;

namespace oslayer::renderer {

// Outcome of bringing the renderer up.
enum class SetupResult : std::uint32_t {
    Success = 0,
    DynamicLibrariesNotFound = 1,
    InvalidGraphicsAPI = 2,
    GraphicsAPIFailure = 3,
    GraphicsDeviceNotFound = 4,
};

class GraphicsConfig {
public:
    virtual ~GraphicsConfig() = default;

    bool developer_mode = false;
    std::uint32_t setting_1 = 0;
    std::uint32_t setting_2 = 0;
    std::uint32_t setting_3 = 0;
    std::uint32_t setting_4 = 0;
    std::uint32_t setting_5 = 0;
    std::uint32_t antialiasing = 0;                // 0 none, 1 two samples, 2 four, 3 eight
    std::uint32_t refresh_rate_mode = 0;           // 0 the game's own, 1 display rate, 2 manual rate
    std::uint32_t high_precision_framebuffer = 0;  // 1 high precision, 2 standard, else automatic
    std::uint32_t manual_refresh_rate = 0;         // Hz, for refresh-rate mode 2
    std::uint32_t setting_10 = 0;

    bool operator==(const GraphicsConfig& other) const = default;
};

class RendererContext {
public:
    virtual ~RendererContext() = default;

    // True when the renderer came up; asked once, right after creation.
    virtual bool valid() = 0;
    virtual SetupResult get_setup_result() const { return setup_result; }
    virtual GraphicsApi get_chosen_api() const { return chosen_api; }
    // Applies a changed configuration; false when nothing in it differs.
    virtual bool update_config(const GraphicsConfig& old_config, const GraphicsConfig& new_config) = 0;
    virtual void enable_instant_present() = 0;
    // Renders one graphics task; the record is valid only during the call.
    virtual void send_dl(const OSTask* task) = 0;
    // Draws a placeholder frame into the guest framebuffer at that address.
    virtual void send_dummy_workload(std::uint32_t framebuffer) = 0;
    // Presents the video-interface registers just published.
    virtual void update_screen() = 0;
    virtual void shutdown() = 0;
    virtual std::uint32_t get_display_framerate() const = 0;
    virtual float get_resolution_scale() const = 0;

protected:
    SetupResult setup_result = SetupResult::Success;
    GraphicsApi chosen_api = GraphicsApi::Auto;
};

// The installed factory's context. Without a factory the process ends with
// status 1 after an error message.
std::unique_ptr<RendererContext> create_render_context(std::uint8_t* rdram, SDL_Window* window,
                                                       bool developer_mode);

// The installed name callback's answer, else the API's own name.
std::string get_graphics_api_name(GraphicsApi api);

// The start-up message for a failed renderer set-up, without the leading
// "An error has been encountered on startup: "; empty for success and for
// codes this layer does not know.
std::string setup_result_detail(SetupResult result, GraphicsApi api);

// Stores the settings and asks the graphics thread to apply them.
void set_graphics_config(const GraphicsConfig& config);
GraphicsConfig get_graphics_config();

}  // namespace oslayer::renderer
