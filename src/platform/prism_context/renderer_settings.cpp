/*
 * Translates the game's graphics settings and the runtime's renderer config into the renderer's
 * user and enhancement configurations. SettingsFollower holds the state between calls: the
 * settings last mapped and the last usable framebuffer height. A full mapping through apply sets
 * the baseline, observe_vi feeds in new heights, and follow remaps when the settings or the
 * multiplier derived from the height have moved. The remaining functions are pure calculations on
 * their arguments.
 */
#include "kesvara/platform/renderer_settings.hpp"

#include <algorithm>

#include "kesvara/platform/event_pump.hpp"

namespace kesvara::platform {

using Prism::EnhancementConfiguration;
using Prism::UserConfiguration;

void map_graphics_settings(UserConfiguration& user, EnhancementConfiguration& enhancement,
                           const oslayer::renderer::GraphicsConfig& config, const GraphicsSettings& settings,
                           std::uint32_t vi_height) {
    user.extAspectRatio = UserConfiguration::AspectRatio::Expand;
    // A plain cast, so both antialiasing enumerations must keep the same numbering.
    user.antialiasing = static_cast<UserConfiguration::Antialiasing>(config.antialiasing);
    switch (config.high_precision_framebuffer) {
        case 1: user.internalColorFormat = UserConfiguration::InternalColorFormat::High; break;
        case 2: user.internalColorFormat = UserConfiguration::InternalColorFormat::Standard; break;
        default: user.internalColorFormat = UserConfiguration::InternalColorFormat::Automatic; break;
    }

    // Setting 0 selects the original resolution, but the multiplier below is stored in either case
    // because settings_changed compares against it later.
    user.resolution = settings.resolution != 0 ? UserConfiguration::Resolution::Manual
                                               : UserConfiguration::Resolution::Original;
    user.resolutionMultiplier = resolution_multiplier(settings, vi_height);
    user.downsampleMultiplier = 1;
    user.upscale2D = UserConfiguration::Upscale2D::All;

    if (settings.aspect_ratio == 1) {
        user.aspectRatio = UserConfiguration::AspectRatio::Manual;
        user.aspectTarget = 16.0 / 9.0;
    } else {
        user.aspectRatio = UserConfiguration::AspectRatio::Original;
        user.aspectTarget = 4.0 / 3.0;
    }

    // Setting 0 keeps the original rate, 2 asks for 120 and every other value for 60.
    if (settings.refresh_rate == 0) {
        user.refreshRate = UserConfiguration::RefreshRate::Original;
        user.refreshRateTarget = 60;
    } else {
        user.refreshRate = UserConfiguration::RefreshRate::Manual;
        user.refreshRateTarget = settings.refresh_rate == 2 ? 120 : 60;
    }
    user.displayBuffering = 1;

    // Tests for 1 and 2 explicitly, so 0 and unknown values both keep console presentation.
    enhancement.presentationMode = settings.refresh_rate == 1 || settings.refresh_rate == 2
                                       ? EnhancementConfiguration::PresentationMode::SkipBuffering
                                       : EnhancementConfiguration::PresentationMode::Console;
}

// The settings can be equal while the multiplier differs, since it also depends on the framebuffer
// height; both have to match for "unchanged".
bool settings_changed(const GraphicsSettings& active, const GraphicsSettings& applied, double configured_multiplier,
                      std::uint32_t vi_height) {
    if (!(active == applied)) return true;
    // Written as "not equal" so that a NaN on either side counts as a change.
    return !(resolution_multiplier(active, vi_height) == configured_multiplier);
}

// Takes the applied settings, not the requested ones, so the answer agrees with the refresh mode
// the renderer is running with.
bool tracking_bridges_enabled(const GraphicsSettings& applied) { return applied.refresh_rate != 0; }

// Decides without touching the renderer. Multisampling is rebuilt just when antialiasing differs,
// and equal configs return the default plan.
ConfigUpdate plan_config_update(const oslayer::renderer::GraphicsConfig& old_config,
                                const oslayer::renderer::GraphicsConfig& new_config) {
    ConfigUpdate update;
    if (old_config == new_config) return update;
    update.apply = true;
    update.rebuild_multisampling = old_config.antialiasing != new_config.antialiasing;
    return update;
}

float resolution_scale(const UserConfiguration& user, std::uint32_t swap_chain_height) {
    if (user.resolution == UserConfiguration::Resolution::WindowIntegerScale) {
        // Rounds up to whole multiples of 240 lines: 480 gives 2, 481 gives 3, and a height of 0
        // is raised to 1.
        return static_cast<float>(std::max<std::uint32_t>(1, (swap_chain_height + 239) / 240));
    }
    return static_cast<float>(user.resolutionMultiplier);
}

void SettingsFollower::apply(UserConfiguration& user, EnhancementConfiguration& enhancement,
                             const oslayer::renderer::GraphicsConfig& config) {
    // One copy serves both the mapping and applied_; reading twice could record settings that were
    // never mapped.
    const GraphicsSettings settings = render_settings();
    map_graphics_settings(user, enhancement, config, settings, last_vi_height_);
    applied_ = settings;
}

// Hidden or zero-height frames keep the previous height, so a blanked screen does not disturb the
// multiplier.
void SettingsFollower::observe_vi(bool visible, std::uint32_t framebuffer_height) {
    if (visible && framebuffer_height != 0) last_vi_height_ = framebuffer_height;
}

bool SettingsFollower::follow(UserConfiguration& user, EnhancementConfiguration& enhancement,
                              const oslayer::renderer::GraphicsConfig& config) {
    const GraphicsSettings settings = render_settings();
    // The multiplier stored in the user configuration doubles as the record of the height last
    // mapped, so user must be the object that the previous mapping filled.
    if (!settings_changed(settings, applied_, user.resolutionMultiplier, last_vi_height_)) return false;
    map_graphics_settings(user, enhancement, config, settings, last_vi_height_);
    applied_ = settings;
    return true;
}

}  // namespace kesvara::platform
