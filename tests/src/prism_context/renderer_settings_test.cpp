// The mapping of the player's graphics settings and the runtime's graphics
// configuration onto the renderer's configuration, and when the context hands
// a new one to the renderer.
#include "kesvara/platform/renderer_settings.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "kesvara/platform/event_pump.hpp"

namespace {

using kesvara::GraphicsSettings;
using kesvara::platform::ConfigUpdate;
using oslayer::renderer::GraphicsConfig;
using Prism::EnhancementConfiguration;
using Prism::UserConfiguration;
using Presentation = EnhancementConfiguration::PresentationMode;

// The tables below pass these as bare numbers. Aspect 0 is 4:3 and 1 is 16:9; resolution 0 keeps
// the game's own, while 1, 3 and 6 ask for 720, 1080 and 2160 lines; refresh 0 keeps the game's
// own rate, 1 is 60 Hz and 2 is 120 Hz.
GraphicsSettings settings_of(std::uint32_t aspect, std::uint32_t resolution, std::uint32_t refresh,
                             bool fullscreen = false, std::uint32_t filter = 0) {
    GraphicsSettings settings;
    settings.aspect_ratio = aspect;
    settings.resolution = resolution;
    settings.refresh_rate = refresh;
    settings.fullscreen = fullscreen;
    settings.filter_2d = filter;
    return settings;
}

// The launcher's graphics configuration.
GraphicsConfig launcher_config() {
    GraphicsConfig config;
    // Several tests lean on these values. Precision 2 is what makes the mapping test expect the
    // Standard colour format, and antialiasing is left at its default, which that test expects to
    // give None. The config-update cases edit fields away from these values, so a value changed
    // here to match an edit would turn that case into "equal".
    config.setting_4 = 2;
    config.refresh_rate_mode = 0;
    config.high_precision_framebuffer = 2;
    config.manual_refresh_rate = 60;
    config.setting_10 = 1;
    return config;
}

// Restores the process-wide active settings after a test that changes them.
class ActiveSettings : public ::testing::Test {
protected:
    // The destructor runs after the test body even when an assertion ended it early, so one test's
    // settings can't leak into the next.
    ~ActiveSettings() override { kesvara::platform::set_render_settings(GraphicsSettings{}); }
};

// The table fills this by position, so the field order must match the rows. The first three fields
// after the name are inputs or labels for them; from aspect onwards they are the expected results.
struct MappingCase {
    std::string name;
    GraphicsSettings settings;
    // The requested line count is divided by this height to give the multiplier, so the same
    // resolution setting gives a different multiplier on a taller VI.
    std::uint32_t vi_height;
    UserConfiguration::AspectRatio aspect;
    double aspect_target;
    UserConfiguration::Resolution resolution;
    double multiplier;
    UserConfiguration::RefreshRate refresh;
    std::int32_t refresh_target;
    Presentation presentation;
    bool bridges;
};

TEST(RendererSettingsMapping, SettingsBecomeTheRenderersConfiguration) {
    // The multiplier is lines over VI height: 1080 / 240 = 4.5, 720 / 288 = 2.5, 2160 / 480 = 4.5.
    // With resolution 0 it stays 1.0 whatever the height. The two rows with refresh 0 expect a 60
    // Hz target, Console presentation and no bridges; a chosen rate, even 60 Hz, expects
    // SkipBuffering and bridges.
    const std::vector<MappingCase> cases = {
        {"16:9, 1080 lines, 120 Hz over a 240-line VI", settings_of(1, 3, 2), 240,
         UserConfiguration::AspectRatio::Manual, 16.0 / 9.0, UserConfiguration::Resolution::Manual, 4.5,
         UserConfiguration::RefreshRate::Manual, 120, Presentation::SkipBuffering, true},
        {"the game's own rate", settings_of(1, 3, 0), 240, UserConfiguration::AspectRatio::Manual, 16.0 / 9.0,
         UserConfiguration::Resolution::Manual, 4.5, UserConfiguration::RefreshRate::Original, 60,
         Presentation::Console, false},
        {"4:3, the game's own resolution and rate", settings_of(0, 0, 0), 240,
         UserConfiguration::AspectRatio::Original, 4.0 / 3.0, UserConfiguration::Resolution::Original, 1.0,
         UserConfiguration::RefreshRate::Original, 60, Presentation::Console, false},
        {"720 lines at 60 Hz over a 288-line VI", settings_of(0, 1, 1), 288,
         UserConfiguration::AspectRatio::Original, 4.0 / 3.0, UserConfiguration::Resolution::Manual, 2.5,
         UserConfiguration::RefreshRate::Manual, 60, Presentation::SkipBuffering, true},
        {"2160 lines over a 480-line VI", settings_of(1, 6, 1), 480, UserConfiguration::AspectRatio::Manual,
         16.0 / 9.0, UserConfiguration::Resolution::Manual, 4.5, UserConfiguration::RefreshRate::Manual, 60,
         Presentation::SkipBuffering, true},
    };
    for (const MappingCase& c : cases) {
        SCOPED_TRACE(c.name);
        UserConfiguration user;
        // These three are set before the call so that the checks at the end of the loop can show
        // the mapping leaves them alone.
        user.graphicsAPI = UserConfiguration::GraphicsAPI::Vulkan;
        user.developerMode = true;
        user.hardwareResolve = UserConfiguration::HardwareResolve::Disabled;
        EnhancementConfiguration enhancement;
        // No row expects PresentEarly, so a mapping that forgot to write the presentation mode
        // would fail in each case instead of passing on a leftover value.
        enhancement.presentationMode = Presentation::PresentEarly;
        kesvara::platform::map_graphics_settings(user, enhancement, launcher_config(), c.settings, c.vi_height);

        EXPECT_EQ(user.aspectRatio, c.aspect);
        EXPECT_DOUBLE_EQ(user.aspectTarget, c.aspect_target);
        EXPECT_EQ(user.resolution, c.resolution);
        // The comparison allows a few units in the last place, since ratios such as 16 / 9 have no
        // exact double.
        EXPECT_DOUBLE_EQ(user.resolutionMultiplier, c.multiplier);
        EXPECT_EQ(user.refreshRate, c.refresh);
        EXPECT_EQ(user.refreshRateTarget, c.refresh_target);
        EXPECT_EQ(enhancement.presentationMode, c.presentation);
        // This takes only the settings, neither the runtime's configuration nor the VI height, and
        // in the table it follows the refresh setting alone.
        EXPECT_EQ(kesvara::platform::tracking_bridges_enabled(c.settings), c.bridges);

        // The same in every case.
        EXPECT_EQ(user.extAspectRatio, UserConfiguration::AspectRatio::Expand);
        EXPECT_EQ(user.downsampleMultiplier, 1);
        EXPECT_EQ(user.upscale2D, UserConfiguration::Upscale2D::All);
        EXPECT_EQ(user.displayBuffering, 1);
        EXPECT_EQ(user.antialiasing, UserConfiguration::Antialiasing::None);
        EXPECT_EQ(user.internalColorFormat, UserConfiguration::InternalColorFormat::Standard);
        // Left to the caller.
        EXPECT_EQ(user.graphicsAPI, UserConfiguration::GraphicsAPI::Vulkan);
        EXPECT_TRUE(user.developerMode);
        EXPECT_EQ(user.hardwareResolve, UserConfiguration::HardwareResolve::Disabled);
    }
}

TEST(RendererSettingsMapping, RuntimeConfigurationGivesAntialiasingAndColourPrecision) {
    struct Case {
        std::uint32_t antialiasing;
        std::uint32_t precision;
        UserConfiguration::Antialiasing expected_antialiasing;
        UserConfiguration::InternalColorFormat expected_format;
    };
    // Antialiasing counts up in powers of two: 0 is off, then 1, 2 and 3 give 2, 4 and 8 samples.
    // Precision 1 is High and 2 is Standard; 0 and 3 both end as Automatic, so 3 shows what a
    // value beyond the two explicit ones gives.
    const Case cases[] = {
        {0, 1, UserConfiguration::Antialiasing::None, UserConfiguration::InternalColorFormat::High},
        {1, 2, UserConfiguration::Antialiasing::MSAA2X, UserConfiguration::InternalColorFormat::Standard},
        {2, 0, UserConfiguration::Antialiasing::MSAA4X, UserConfiguration::InternalColorFormat::Automatic},
        {3, 3, UserConfiguration::Antialiasing::MSAA8X, UserConfiguration::InternalColorFormat::Automatic},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "antialiasing " << c.antialiasing << ", precision " << c.precision);
        GraphicsConfig config = launcher_config();
        config.antialiasing = c.antialiasing;
        config.high_precision_framebuffer = c.precision;
        UserConfiguration user;
        EnhancementConfiguration enhancement;
        // The player's settings and the VI height stay fixed here, so a difference between the
        // cases can only come from the runtime's configuration.
        kesvara::platform::map_graphics_settings(user, enhancement, config, settings_of(1, 1, 1), 240);
        EXPECT_EQ(user.antialiasing, c.expected_antialiasing);
        EXPECT_EQ(user.internalColorFormat, c.expected_format);
    }
}

TEST(RendererSettingsMapping, ChangeCheckSeesEveryFieldAndTheMultiplier) {
    const GraphicsSettings applied = settings_of(1, 3, 2, false, 0);
    // This must agree with the applied settings, or the "nothing moved" case would report a
    // change.
    const double multiplier = 4.5;  // 1080 lines over 240
    struct Case {
        std::string name;
        GraphicsSettings active;
        double configured;
        std::uint32_t vi_height;
        bool changed;
    };
    // The middle rows alter one setting each and keep the multiplier at 4.5, so the field
    // comparison alone has to notice them. The last three keep the settings equal and move only
    // the multiplier: 1080 / 480 = 2.25 no longer matches 4.5, nor does 2.0. NaN must count as a
    // change too, although a test such as "difference greater than a tolerance" is false for it.
    const std::vector<Case> cases = {
        {"nothing moved", applied, multiplier, 240, false},
        {"aspect", settings_of(0, 3, 2, false, 0), multiplier, 240, true},
        {"resolution", settings_of(1, 4, 2, false, 0), multiplier, 240, true},
        {"refresh", settings_of(1, 3, 1, false, 0), multiplier, 240, true},
        {"fullscreen", settings_of(1, 3, 2, true, 0), multiplier, 240, true},
        {"2D filter", settings_of(1, 3, 2, false, 1), multiplier, 240, true},
        {"a taller VI", applied, multiplier, 480, true},
        {"a configured multiplier from elsewhere", applied, 2.0, 240, true},
        {"a NaN multiplier", applied, std::numeric_limits<double>::quiet_NaN(), 240, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kesvara::platform::settings_changed(c.active, applied, c.configured, c.vi_height), c.changed);
    }
}

TEST_F(ActiveSettings, ChangeBetweenTwoTasksIsAppliedOnceAtTheFirst) {
    kesvara::platform::set_render_settings(settings_of(1, 1, 1));
    kesvara::platform::SettingsFollower follower;
    UserConfiguration user;
    EnhancementConfiguration enhancement;
    const GraphicsConfig config = launcher_config();
    // apply() takes the active settings unconditionally and gives follow() its baseline, so it has
    // to come before the first follow().
    follower.apply(user, enhancement, config);
    EXPECT_FALSE(follower.follow(user, enhancement, config)) << "an unchanged state applies nothing";

    // The follower isn't told of the change here; it finds it at its next follow(), which compares
    // the active settings with those it last applied.
    kesvara::platform::set_render_settings(settings_of(1, 3, 2));
    EXPECT_TRUE(follower.follow(user, enhancement, config)) << "first task after the change";
    EXPECT_EQ(follower.applied(), settings_of(1, 3, 2));
    // 1080 lines over the follower's starting height of 240; no VI has been observed in this test.
    EXPECT_DOUBLE_EQ(user.resolutionMultiplier, 4.5);
    EXPECT_EQ(user.refreshRateTarget, 120);
    EXPECT_FALSE(follower.follow(user, enhancement, config)) << "second task";
    EXPECT_FALSE(follower.follow(user, enhancement, config)) << "screen update after it";
}

TEST_F(ActiveSettings, VisibleViHeightReDerivesTheMultiplierOnce) {
    kesvara::platform::set_render_settings(settings_of(1, 3, 2));
    kesvara::platform::SettingsFollower follower;
    UserConfiguration user;
    EnhancementConfiguration enhancement;
    const GraphicsConfig config = launcher_config();
    follower.apply(user, enhancement, config);
    // 240 is the height used until a visible VI has been observed.
    EXPECT_EQ(follower.last_vi_height(), 240u);
    EXPECT_DOUBLE_EQ(user.resolutionMultiplier, 4.5);

    // Both observations must be dropped: a blanked VI's height says nothing about the picture, and
    // a height of 0 can't serve as a divisor.
    follower.observe_vi(false, 480);  // not visible
    follower.observe_vi(true, 0);     // no framebuffer height
    EXPECT_FALSE(follower.follow(user, enhancement, config));
    EXPECT_EQ(follower.last_vi_height(), 240u);

    follower.observe_vi(true, 480);
    // The settings are the same as before, so the new height alone triggers this: 1080 / 480 =
    // 2.25. Observing only records the height; the configuration changes in follow().
    EXPECT_TRUE(follower.follow(user, enhancement, config));
    EXPECT_DOUBLE_EQ(user.resolutionMultiplier, 2.25);
    // Seeing the same height again must not hand the renderer another configuration, as the VI is
    // observed repeatedly during play.
    follower.observe_vi(true, 480);
    EXPECT_FALSE(follower.follow(user, enhancement, config));
}

TEST(RendererSettingsMapping, ConfigUpdateAppliesOnAnyDifferenceAndRebuildsOnlyForAntialiasing) {
    struct Case {
        std::string name;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*edit)(GraphicsConfig&);
        bool apply;
        bool rebuild;
    };
    // Each edit but the first touches one field, so a field left out of the comparison fails under
    // its own name. Only antialiasing also asks for the multisampling rebuild.
    const std::vector<Case> cases = {
        {"equal", [](GraphicsConfig&) {}, false, false},
        {"developer flag", [](GraphicsConfig& c) { c.developer_mode = true; }, true, false},
        {"setting 1", [](GraphicsConfig& c) { c.setting_1 = 7; }, true, false},
        {"setting 2", [](GraphicsConfig& c) { c.setting_2 = 7; }, true, false},
        {"setting 3", [](GraphicsConfig& c) { c.setting_3 = 7; }, true, false},
        {"setting 4", [](GraphicsConfig& c) { c.setting_4 = 7; }, true, false},
        {"setting 5", [](GraphicsConfig& c) { c.setting_5 = 7; }, true, false},
        {"antialiasing", [](GraphicsConfig& c) { c.antialiasing = 2; }, true, true},
        {"refresh mode", [](GraphicsConfig& c) { c.refresh_rate_mode = 2; }, true, false},
        {"colour precision", [](GraphicsConfig& c) { c.high_precision_framebuffer = 1; }, true, false},
        {"manual rate", [](GraphicsConfig& c) { c.manual_refresh_rate = 120; }, true, false},
        {"setting 10 alone", [](GraphicsConfig& c) { c.setting_10 = 0; }, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both sides are built afresh for each case, so an edit can't carry over into the next.
        const GraphicsConfig old_config = launcher_config();
        GraphicsConfig new_config = launcher_config();
        c.edit(new_config);
        const ConfigUpdate update = kesvara::platform::plan_config_update(old_config, new_config);
        EXPECT_EQ(update.apply, c.apply);
        EXPECT_EQ(update.rebuild_multisampling, c.rebuild);
    }
}

TEST(RendererSettingsMapping, ResolutionScaleFollowsTheResolutionMode) {
    struct Case {
        UserConfiguration::Resolution resolution;
        double multiplier;
        std::uint32_t height;
        float scale;
    };
    // The window-integer scale is the height over 240 rounded up, and at least 1: 0 and 240 give
    // 1, 241 gives 2, 720 gives 3, and 1080 / 240 = 4.5 gives 5. The 9.0 in those rows is a decoy
    // that must not show in the result. The Manual row expects its multiplier, 4.5, with no
    // rounding.
    const Case cases[] = {
        {UserConfiguration::Resolution::WindowIntegerScale, 9.0, 0, 1.0f},
        {UserConfiguration::Resolution::WindowIntegerScale, 9.0, 240, 1.0f},
        {UserConfiguration::Resolution::WindowIntegerScale, 9.0, 241, 2.0f},
        {UserConfiguration::Resolution::WindowIntegerScale, 9.0, 720, 3.0f},
        {UserConfiguration::Resolution::WindowIntegerScale, 9.0, 1080, 5.0f},
        {UserConfiguration::Resolution::Manual, 4.5, 1080, 4.5f},
        {UserConfiguration::Resolution::Original, 1.0, 1080, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "mode " << int(c.resolution) << ", height " << c.height);
        UserConfiguration user;
        user.resolution = c.resolution;
        user.resolutionMultiplier = c.multiplier;
        // Exact comparison works here because small whole numbers and 4.5 are exact in both float
        // and double.
        EXPECT_EQ(kesvara::platform::resolution_scale(user, c.height), c.scale);
    }
}

}  // namespace
