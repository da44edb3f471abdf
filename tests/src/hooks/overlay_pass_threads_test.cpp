// The overlay pass on the guest thread while the main thread's menu routing
// opens, moves and closes the PC menus through the process's menu record:
// every answer the pass takes is whole, and no sound is played twice or out
// of order.
#include "overlay_pass_internal.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "kesvara/platform/menu_routing.hpp"
#include "support/guest_memory.hpp"

namespace {

void sound_routine(std::uint8_t*, guest_context*) {}

// Only the pass's thread touches these.
std::vector<kesvara::PalMenuSound> played;
std::vector<std::string> titles;

struct NoScope {
    explicit NoScope(std::uint64_t) {}
};

const kesvara::overlay_pass::Steps steps{
    [](std::span<const std::uint8_t>) {},
    [](std::uint8_t*, guest_context*) {},
    [](std::uint8_t*, guest_context*) {},
    [](std::uint8_t*, guest_context*) {},
    [](std::uint8_t*, guest_context*) {},
    [](std::span<const std::uint8_t>) { return true; },
    [](std::uint8_t*, bool) { return false; },
    [](std::uint8_t*, guest_context*) {},
    [] {},
    []() -> guest_function* { return sound_routine; },
    [](std::span<std::uint8_t>, const guest_context&, kesvara::PalMenuSound sound, guest_function*) {
        played.push_back(sound);
        return 0;
    },
    [](std::uint32_t) {
        return kesvara::platform::ControlsHelp{{"Cross", "X", 2}, {"Circle", "O", 2}, {"Start", "S", 2}, 0};
    },
    [](std::uint32_t) { return kesvara::platform::Family::playstation; },
    [] { return true; },
    [](std::span<std::uint8_t>, const guest_context&, const kesvara::PalOptionsSkinView& view,
       kesvara::PalOptionsSkinOwner, bool, const kesvara::PalOptionsSkinFunctions&) {
        titles.push_back(view.title);
        return true;
    },
    [] { return kesvara::PalOptionsSkinFunctions{}; },
};

TEST(OverlayPassThreads, TheMenusChangeBetweenFrames) {
    kesvara::GameSettingsMenu& settings = kesvara::game_settings_menu();
    kesvara::GameControlsMenu& controls = kesvara::game_controls_menu();
    const kesvara::platform::ControlsMenus routing = kesvara::platform::pc_menus();
    ASSERT_NE(routing.settings_command, nullptr);
    std::atomic<bool> done{false};
    std::atomic<std::uint64_t> queued{0};

    std::thread guest([&] {
        test_support::GuestMemory memory;
        guest_context ctx;
        test_support::reset_call_context(ctx);
        while (!done.load()) kesvara::overlay_pass::run<NoScope>(steps, controls, settings, memory.rdram(), &ctx);
        // The last sounds, after the routing stopped.
        for (int i = 0; i < 16; ++i)
            kesvara::overlay_pass::run<NoScope>(steps, controls, settings, memory.rdram(), &ctx);
    });
    using C = kesvara::ControlsMenuCommand;
    for (int round = 0; round < 200; ++round) {
        if (!settings.open(round % 4, kesvara::GameSettingsDraft{})) continue;
        std::uint64_t sounds = 1;
        for (const C c : {C::down, C::down, C::up, C::select, C::back, C::back}) {
            routing.settings_command(static_cast<std::uint32_t>(c), {}, {});
            ++sounds;
        }
        if (round % 10 == 0 && routing.remap_open != nullptr) {
            (void)routing.remap_open(round % 4, kesvara::builtin_port_preferences());
            if (routing.remap_update != nullptr) routing.remap_update(static_cast<std::uint32_t>(C::back), 0, 2, {});
        }
        queued += sounds;
        std::this_thread::yield();
    }
    done = true;
    guest.join();

    // Sounds of a menu opened again replace those not yet played; none is
    // played twice, so never more than were queued.
    EXPECT_LE(played.size(), queued.load());
    EXPECT_FALSE(played.empty());
    for (const std::string& title : titles)
        EXPECT_TRUE(title == "PC Settings" || title == "Graphics" || title == "Controls" || title.empty() ||
                    title.starts_with("Player ") || title == "Button mapping")
            << title;
}

}  // namespace
