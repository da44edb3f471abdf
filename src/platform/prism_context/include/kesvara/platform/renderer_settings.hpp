// How the player's graphics settings and the runtime's graphics configuration
// become the renderer's user and enhancement configuration, and when the
// renderer context has to hand a new configuration to the renderer. Pure:
// nothing here touches the renderer.
#pragma once

#include <cstdint>

#include "kesvara/graphics_settings.hpp"
#include "oslayer/renderer_context.hpp"
#include "prism/prism_enhancement_configuration.hpp"
#include "prism/prism_user_configuration.hpp"

namespace kesvara::platform {

// Writes the mapping of `settings` (a copy of the active settings) and of the
// runtime's `config` into `user` and `enhancement`. `vi_height` is the height
// of the last visible VI framebuffer, which the resolution multiplier scales
// from. The fullscreen setting is not mapped: the window follows it.
void map_graphics_settings(Prism::UserConfiguration& user, Prism::EnhancementConfiguration& enhancement,
                           const oslayer::renderer::GraphicsConfig& config, const GraphicsSettings& settings,
                           std::uint32_t vi_height);

// True when the active settings differ from the ones last applied, or when the
// multiplier they give for `vi_height` differs from the configured one (a NaN
// counts as different).
bool settings_changed(const GraphicsSettings& active, const GraphicsSettings& applied,
                      double configured_multiplier, std::uint32_t vi_height);

// Whether the interpolation-tracking bridges do their work for a task: only
// when the game is not held to its own refresh rate.
bool tracking_bridges_enabled(const GraphicsSettings& applied);

// What a change of the runtime's graphics configuration asks of the renderer.
struct ConfigUpdate {
    bool apply = false;                  // re-apply the mapping and hand it over
    bool rebuild_multisampling = false;  // the antialiasing changed
};
ConfigUpdate plan_config_update(const oslayer::renderer::GraphicsConfig& old_config,
                                const oslayer::renderer::GraphicsConfig& new_config);

// The scale the runtime reports: under a window-integer scale the swap chain's
// height in whole multiples of 240 lines (at least 1), else the configured
// multiplier.
float resolution_scale(const Prism::UserConfiguration& user, std::uint32_t swap_chain_height);

// The renderer configuration that follows the active graphics settings lazily:
// it remembers what it applied last and the last visible VI height, and
// re-applies the mapping only when either moved.
class SettingsFollower {
public:
    // Applies the mapping with a fresh copy of the active settings.
    void apply(Prism::UserConfiguration& user, Prism::EnhancementConfiguration& enhancement,
               const oslayer::renderer::GraphicsConfig& config);
    // A VI the renderer saw: a visible one with a non-zero framebuffer height
    // becomes the height the multiplier scales from.
    void observe_vi(bool visible, std::uint32_t framebuffer_height);
    // The change check: applies when the active settings or the multiplier
    // moved; true when it applied, and the caller hands the configuration over.
    bool follow(Prism::UserConfiguration& user, Prism::EnhancementConfiguration& enhancement,
                const oslayer::renderer::GraphicsConfig& config);

    const GraphicsSettings& applied() const { return applied_; }
    std::uint32_t last_vi_height() const { return last_vi_height_; }

private:
    std::uint32_t last_vi_height_ = 240;
    GraphicsSettings applied_{};
};

}  // namespace kesvara::platform
