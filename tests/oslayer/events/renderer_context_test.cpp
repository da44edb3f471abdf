// The renderer-context interface: API names, set-up failure texts, the stored
// graphics configuration and the missing-factory exit.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "oslayer/callbacks.hpp"
#include "oslayer/events.hpp"
#include "oslayer/renderer_context.hpp"
#include "support/process.hpp"

namespace {

using oslayer::renderer::GraphicsApi;
using oslayer::renderer::SetupResult;

// Spells the numeric value of the enum, so an expected string such as "custom-2" shows both that
// this callback answered and which value reached it.
std::string named(GraphicsApi api) { return "custom-" + std::to_string(static_cast<unsigned>(api)); }

TEST(GraphicsApiName, BuiltInNamesWithoutACallback) {
    // The callbacks are shared by the whole process, so an empty set is installed first; otherwise
    // a callback left by another test could answer here.
    oslayer::renderer::set_callbacks({});
    EXPECT_EQ(oslayer::renderer::get_graphics_api_name(GraphicsApi::Auto), "Auto");
    EXPECT_EQ(oslayer::renderer::get_graphics_api_name(GraphicsApi::D3D12), "D3D12");
    EXPECT_EQ(oslayer::renderer::get_graphics_api_name(GraphicsApi::Vulkan), "Vulkan");
    EXPECT_EQ(oslayer::renderer::get_graphics_api_name(GraphicsApi::Metal), "Metal");
    EXPECT_EQ(oslayer::renderer::get_graphics_api_name(static_cast<GraphicsApi>(7)), "[Unknown graphics API]");
}

TEST(GraphicsApiName, TheCallbackAnswersWhenInstalled) {
    oslayer::renderer::callbacks_t callbacks;
    callbacks.graphics_api_name = &named;
    oslayer::renderer::set_callbacks(callbacks);
    EXPECT_EQ(oslayer::renderer::get_graphics_api_name(GraphicsApi::Vulkan), "custom-2");
    // The callback is asked even for a value without a built-in name: 7 reaches it unchanged
    // instead of becoming "[Unknown graphics API]".
    EXPECT_EQ(oslayer::renderer::get_graphics_api_name(static_cast<GraphicsApi>(7)), "custom-7");
    // Puts the empty set back, since `named` would go on answering in later tests of the same
    // process.
    oslayer::renderer::set_callbacks({});
}

TEST(SetupResultDetail, TextsForEveryCode) {
    oslayer::renderer::set_callbacks({});
    const std::string drivers = "\nPlease make sure your GPU drivers and your OS are up to date.";
    struct Case {
        SetupResult result;
        GraphicsApi api;
        std::string text;
    };
    // The driver hint ends the three API and device failures but not the missing-library text.
    // Success and the unlisted code 9 both give an empty string.
    const Case cases[] = {
        {SetupResult::Success, GraphicsApi::Vulkan, ""},
        {SetupResult::DynamicLibrariesNotFound, GraphicsApi::Vulkan,
         "Failed to load dynamic libraries. Make sure the DLLs are next to the runtime executable."},
        {SetupResult::InvalidGraphicsAPI, GraphicsApi::Metal,
         "Metal is not supported on this platform. Please select a different graphics API." + drivers},
        {SetupResult::GraphicsAPIFailure, GraphicsApi::Vulkan, "Unable to initialize Vulkan." + drivers},
        {SetupResult::GraphicsDeviceNotFound, GraphicsApi::Vulkan,
         "Unable to find compatible graphics device." + drivers},
        {static_cast<SetupResult>(9), GraphicsApi::Vulkan, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(oslayer::renderer::setup_result_detail(c.result, c.api), c.text)
            << static_cast<unsigned>(c.result);
    }
}

// In a child: storing a configuration queues an action for a graphics thread
// that this process never starts.
TEST(GraphicsConfigRecord, StoredCopyRoundTripsAndEqualityCoversEveryField) {
    using oslayer::renderer::GraphicsConfig;
    const auto r = test_support::run_in_child([] {
        int failures = 0;
        // A failed expectation in the child would not reach the parent's test result, so a check
        // prints its text and counts instead; the exit status carries the outcome back.
        const auto check = [&](bool ok, const char* what) {
            if (!ok) {
                std::printf("failed: %s\n", what);
                ++failures;
            }
        };
        GraphicsConfig config;
        config.developer_mode = true;
        config.setting_4 = 2;
        config.high_precision_framebuffer = 2;
        config.manual_refresh_rate = 60;
        config.setting_10 = 1;
        // Must come before the first set_graphics_config, which replaces the zero configuration.
        check(oslayer::renderer::get_graphics_config() == GraphicsConfig{}, "starts zero");
        oslayer::renderer::set_graphics_config(config);
        const auto stored = oslayer::renderer::get_graphics_config();
        check(stored == config, "round trip");
        // Reads two fields directly, because the round-trip check alone would also pass with an
        // equality that compared nothing.
        check(stored.developer_mode && stored.manual_refresh_rate == 60, "fields kept");

        using Field = std::uint32_t GraphicsConfig::*;
        // The 32-bit settings as member pointers; developer_mode is not one of them and is checked
        // on its own below. A new setting is covered only once it is listed here.
        const Field fields[] = {
            &GraphicsConfig::setting_1,         &GraphicsConfig::setting_2,
            &GraphicsConfig::setting_3,         &GraphicsConfig::setting_4,
            &GraphicsConfig::setting_5,         &GraphicsConfig::antialiasing,
            &GraphicsConfig::refresh_rate_mode, &GraphicsConfig::high_precision_framebuffer,
            &GraphicsConfig::manual_refresh_rate, &GraphicsConfig::setting_10,
        };
        for (Field f : fields) {
            auto changed = stored;
            changed.*f += 1;
            check(!(changed == stored), "a changed setting compares different");
        }
        auto developer = stored;
        developer.developer_mode = false;
        check(!(developer == stored), "developer mode compares different");

        // The target rate follows the refresh-rate mode.
        config.refresh_rate_mode = 2;
        config.manual_refresh_rate = 144;
        oslayer::renderer::set_graphics_config(config);
        check(oslayer::get_target_framerate(25) == 144, "manual rate");
        // The manual rate is still 144 here, but mode 0 passes it over and returns the argument,
        // 25; mode 2 above did the opposite.
        config.refresh_rate_mode = 0;
        oslayer::renderer::set_graphics_config(config);
        check(oslayer::get_target_framerate(25) == 25, "game's own rate");
        // _Exit does not flush stdio buffers, so without this the failure texts could be lost
        // before the parent reads them.
        std::fflush(stdout);
        if (failures != 0) std::_Exit(2);
    });
    EXPECT_EQ(r.exit_status, 0) << r.stdout_text << r.stderr_text;
}

TEST(CreateRenderContext, MissingFactoryEndsTheProcessWithStatusOne) {
    // The call ends its own process, so it runs in a child; in the test process it would stop the
    // remaining tests as well.
    const auto r = test_support::run_in_child([] {
        oslayer::renderer::set_callbacks({});
        (void)oslayer::renderer::create_render_context(nullptr, nullptr, false);
    });
    EXPECT_EQ(r.exit_status, 1);
    // Position 0 means that nothing may be written to stderr before this message; the exit text
    // below only has to appear somewhere.
    EXPECT_EQ(r.stderr_text.find("[Error] The mandatory render callback `create_render_context` was not registered\n"),
              0u)
        << r.stderr_text;
    EXPECT_NE(r.stderr_text.find("Exiting with exit status '1'. Function create_render_context"), std::string::npos)
        << r.stderr_text;
}

}  // namespace
