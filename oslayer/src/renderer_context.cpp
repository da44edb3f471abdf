/*
 * Creates the render context through the installed callback, turns graphics API and setup results
 * into text for the user, and holds the current graphics config. The config is a single copy
 * behind a mutex, so readers get a whole struct and never a half-written one.
 */
#include "oslayer/renderer_context.hpp"

#include <mutex>

#include "oslayer/error_handling.hpp"
#include "oslayer/events.hpp"

namespace oslayer::renderer {
namespace {

std::mutex config_mutex;
GraphicsConfig stored_config;

const char* const update_drivers = "\nPlease make sure your GPU drivers and your OS are up to date.";

}  // namespace

std::unique_ptr<RendererContext> create_render_context(std::uint8_t* rdram, SDL_Window* window,
                                                       bool developer_mode) {
    const callbacks_t& callbacks = installed_callbacks();
    if (callbacks.create_render_context == nullptr) {
        error_handling::message_box(
            "[Error] The mandatory render callback `create_render_context` was not registered");
        error_handling::quick_exit(__FILE__, __LINE__, "create_render_context", 1);
    }
    return callbacks.create_render_context(rdram, window, developer_mode);
}

std::string get_graphics_api_name(GraphicsApi api) {
    const callbacks_t& callbacks = installed_callbacks();
    // An installed callback replaces the built-in names, also in the messages of
    // setup_result_detail.
    if (callbacks.graphics_api_name != nullptr) return callbacks.graphics_api_name(api);
    switch (api) {
        case GraphicsApi::Auto: return "Auto";
        case GraphicsApi::D3D12: return "D3D12";
        case GraphicsApi::Vulkan: return "Vulkan";
        case GraphicsApi::Metal: return "Metal";
    }
    // Reached only for a value that the switch does not list.
    return "[Unknown graphics API]";
}

std::string setup_result_detail(SetupResult result, GraphicsApi api) {
    switch (result) {
        // Success has no detail text; an unlisted result also ends in an empty string.
        case SetupResult::Success: return {};
        case SetupResult::DynamicLibrariesNotFound:
            return "Failed to load dynamic libraries. Make sure the DLLs are next to the runtime executable.";
        case SetupResult::InvalidGraphicsAPI:
            return get_graphics_api_name(api) +
                   " is not supported on this platform. Please select a different graphics API." + update_drivers;
        case SetupResult::GraphicsAPIFailure:
            return "Unable to initialize " + get_graphics_api_name(api) + "." + update_drivers;
        case SetupResult::GraphicsDeviceNotFound:
            return std::string("Unable to find compatible graphics device.") + update_drivers;
    }
    return {};
}

void set_graphics_config(const GraphicsConfig& config) {
    std::lock_guard lock(config_mutex);
    stored_config = config;
    // Runs after the store, so a reader that reacts to it gets the new config. The mutex is still
    // held, so nothing called from here on this thread may get or set the config: std::mutex is
    // not recursive.
    trigger_config_action();
}

GraphicsConfig get_graphics_config() {
    std::lock_guard lock(config_mutex);
    return stored_config;
}

}  // namespace oslayer::renderer
