// The active graphics settings and the renderer context factory behind the
// runtime's renderer record.
#include <atomic>
#include <mutex>

#include "kesvara/platform/event_pump.hpp"
#include "oslayer/renderer_context.hpp"

namespace kesvara::platform {
namespace {

// Guards active_settings, so that a reader never sees half of one update and half of another.
std::mutex settings_mutex;
GraphicsSettings active_settings;
// active_settings.aspect_ratio, written with it under the mutex.
std::atomic<std::uint32_t> active_aspect_ratio{GraphicsSettings{}.aspect_ratio};

// Takes every task and draws nothing: the game runs in a black window until
// the renderer is installed behind the factory.
class BlankContext final : public oslayer::renderer::RendererContext {
public:
    BlankContext() { chosen_api = oslayer::renderer::GraphicsApi::Vulkan; }
    bool valid() override { return true; }
    bool update_config(const oslayer::renderer::GraphicsConfig& old_config,
                       const oslayer::renderer::GraphicsConfig& new_config) override {
        // Reports a change whenever the configs differ, although there is nothing to apply it to.
        return !(old_config == new_config);
    }
    void enable_instant_present() override {}
    void send_dl(const OSTask*) override {}
    void send_dummy_workload(std::uint32_t) override {}
    void update_screen() override {}
    void shutdown() override {}
    std::uint32_t get_display_framerate() const override { return 0; }
    float get_resolution_scale() const override { return 1.0f; }
};

// Null means that no renderer is installed and create falls back to the blank context.
std::atomic<RenderContextFactory*> installed_factory{nullptr};

}  // namespace

void set_render_settings(const GraphicsSettings& settings) {
    std::lock_guard lock(settings_mutex);
    active_settings = settings;
    // Relaxed order is enough because the value stands alone and publishes no other data.
    active_aspect_ratio.store(settings.aspect_ratio, std::memory_order_relaxed);
}

// Returns a copy, so the caller can use it after the lock is released; it does not follow later
// updates.
GraphicsSettings render_settings() {
    std::lock_guard lock(settings_mutex);
    return active_settings;
}

// Reads without the lock, so it may briefly differ from a render_settings call made alongside an
// update.
std::uint32_t render_aspect_ratio() { return active_aspect_ratio.load(std::memory_order_relaxed); }

// Affects contexts created afterwards; existing ones stay. Passing null brings back the blank
// context.
void set_render_context_factory(RenderContextFactory* factory) { installed_factory.store(factory); }

std::unique_ptr<oslayer::renderer::RendererContext> create(std::uint8_t* rdram, SDL_Window* window,
                                                           bool developer_mode) {
    // Loaded once into a local, so a concurrent replacement cannot turn the tested pointer into
    // null before the call. The factory's result is returned as it is, even if null.
    if (RenderContextFactory* factory = installed_factory.load()) return factory(rdram, window, developer_mode);
    return std::make_unique<BlankContext>();
}

oslayer::renderer::callbacks_t renderer_callbacks() {
    oslayer::renderer::callbacks_t callbacks;
    callbacks.create_render_context = &create;
    return callbacks;
}

}  // namespace kesvara::platform

// Takes the settings lock and copies the whole record on each call; any value other than 1 counts
// as off.
extern "C" bool kesvara_filter_2d_enabled() { return kesvara::platform::render_settings().filter_2d == 1; }
