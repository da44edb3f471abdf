// The menus' steady costs beside their plain references, measured in the same
// run: the guest pad word against a precomputed table, the Graphics page's view
// against building the same view directly, and the paired settings save
// against the two single-file writers.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <array>
#include <filesystem>
#include <string>

#include "kesvara/controller_schemes.hpp"
#include "kesvara/game_settings_menu.hpp"
#include "kesvara/settings_persistence.hpp"

namespace {

namespace fs = std::filesystem;

// Sets each menu operation against a plainer way to the same result. The pad benchmarks share
// these bindings, which are read once at program start, and step through the same masks. The page
// view is taken from a menu already opened and moved by a command, then compared with a view
// filled from fixed strings. The save benchmarks each write into a temporary folder of their own
// that is deleted when the function ends.
const kesvara::FootballBindings bindings = *kesvara::scheme_bindings(kesvara::ControllerScheme::type3);

void BM_FootballGuestPad(benchmark::State& state) {
    std::uint16_t mask = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(kesvara::football_guest_pad(bindings, mask, 1));
        // 37 is odd, so the steps visit all 256 masks before one repeats: 0, 37 and so on to 222,
        // then 3.
        mask = static_cast<std::uint16_t>((mask + 37) & 0xFF);
    }
}
BENCHMARK(BM_FootballGuestPad);

void BM_FootballPadTable(benchmark::State& state) {
    std::array<std::uint16_t, 256> table{};
    // The counter needs more than 8 bits, or it would wrap to 0 and never reach 256.
    for (std::uint16_t m = 0; m < 256; ++m) table[m] = *kesvara::football_guest_pad(bindings, m, 1);
    std::uint16_t mask = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(table[mask]);
        mask = static_cast<std::uint16_t>((mask + 37) & 0xFF);
    }
}
BENCHMARK(BM_FootballPadTable);

void BM_GraphicsPageView(benchmark::State& state) {
    kesvara::GameSettingsMenu menu;
    menu.open(0, {});
    // Opening and selecting stay outside the loop, so only the building of the view is timed.
    menu.command(kesvara::ControlsMenuCommand::select, {}, {});
    for (auto _ : state) benchmark::DoNotOptimize(menu.view("Cross", "Circle"));
}
BENCHMARK(BM_GraphicsPageView);

void BM_GraphicsPageViewDirect(benchmark::State& state) {
    for (auto _ : state) {
        // Built and destroyed on every pass, so its strings and vectors count in the time.
        kesvara::PalOptionsSkinView view;
        view.title = "Graphics";
        view.rows = {{"Aspect", "16 by 9"}, {"Resolution", "720p"}, {"Framerate limit", "60"},
                     {"Screen", "Windowed"}, {"Filtering", "2D Original"}, {"Back", ""}};
        view.hints = {"Left and Right change", "Cross select", "Circle back"};
        benchmark::DoNotOptimize(view);
    }
}
BENCHMARK(BM_GraphicsPageViewDirect);

struct Folder {
    fs::path path;
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "kesvara-bench-XXXXXX").string();
        // mkdtemp replaces the six X characters in the string itself, so the path is taken from
        // pattern only after it has succeeded.
        if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
    }
    ~Folder() {
        // With an error code, remove_all reports a failed deletion there instead of throwing a
        // filesystem error out of the destructor.
        std::error_code error;
        fs::remove_all(path, error);
    }
};

void BM_SaveGamePreferences(benchmark::State& state) {
    Folder folder;
    const kesvara::InputPreferences input = kesvara::default_input_preferences();
    for (auto _ : state) kesvara::save_game_preferences(folder.path, {}, input);
}
BENCHMARK(BM_SaveGamePreferences)->Unit(benchmark::kMicrosecond);

void BM_SaveBothFilesAlone(benchmark::State& state) {
    Folder folder;
    const kesvara::InputPreferences input = kesvara::default_input_preferences();
    for (auto _ : state) {
        kesvara::save_graphics_settings(folder.path, {});
        kesvara::save_input_preferences(folder.path, input);
    }
}
BENCHMARK(BM_SaveBothFilesAlone)->Unit(benchmark::kMicrosecond);

}  // namespace
