// The program end to end: the launcher's test build over the end-to-end game
// (end_to_end_program.cpp, game/) on the virtual display, a virtual pad
// playing a script that waits on the program's state and on the test's own
// looks at the screen. On the Options screen, A on the PC Settings row opens
// the PC Settings menu; Graphics, Right on Aspect and X save 4:3 to
// graphics.json, after which the game's frames are shown pillarboxed in the
// 16:9 window, the menu drawn over them through the game's own sprite routine
// in the Options screen's look: the selected row's bar in the overlay's
// colour, which moves to the next row after Down. On the controller screen, a step of the type choice and two
// confirmations store port 1's second scheme. On the main-select screen, Y,
// Right and A open the exit dialog, show it with Yes highlighted and end the
// program with status 0. A second start is 4:3 from its first frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e_artwork.hpp"
#include "e2e_layout.h"
#include "support/exit_dialog_picture.hpp"
#include "support/framebuffer_reference.hpp"
#include "support/process.hpp"
#include "support/raster_reference.hpp"
#include "support/screen_reader.hpp"
#include "support/temp_dir.hpp"
#include "support/virtual_display.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Generous: the program runs under the sanitizers on a loaded machine.
constexpr auto patience = 120s;

constexpr int screen_width = 1920, screen_height = 1080;
// The game window's size; where it stands the first picture tells.
constexpr int window_width = 1280, window_height = 720;
// The game's background as the screen shows it: 0x2109's five-bit channels of
// 4, widened to eight bits.
constexpr std::uint8_t background = (4 << 3) | (4 >> 2);

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The program in the background over the test's data folder, playing the
// script; its output in files of the test's folder.
class Program {
public:
    Program(const fs::path& folder, const fs::path& data, const fs::path& script)
        : program_({KESVARA_END_TO_END_PROGRAM, "--rom", KESVARA_END_TO_END_IMAGE, "--data-dir", data.string()}, folder,
                   {{"SDL_VIDEODRIVER", "x11"},
                    {"SDL_AUDIODRIVER", "dummy"},
                    {"KESVARA_TEST_SCRIPT", script.string()},
                    {"KESVARA_TEST_CHECKS", (folder / "checks").string()}}) {}
    int wait() { return program_.wait(patience); }
    std::string err() const { return program_.err(); }
    // Waits until the program's log holds the line.
    bool await_line(const std::string& line) { return program_.await_error_text(line + "\n", 1, patience); }

private:
    test_support::BackgroundProgram program_;
};

// What the window shows, as a picture of the screen's window area.
struct Picture {
    std::vector<std::uint8_t> rgb;
    bool is(int x, int y, std::uint8_t value) const {
        const std::size_t at = (std::size_t(y) * window_width + std::size_t(x)) * 3;
        return rgb[at] == value && rgb[at + 1] == value && rgb[at + 2] == value;
    }
    // Empty when every pixel of columns [left, right) is `value`, skipping
    // `margin` columns at each side of the band's edges inside the window and
    // the window's first and last rows, where the picture may blend with
    // what is beside it; else the first pixel that is not.
    std::string band(int left, int right, std::uint8_t value, int margin = 0) const {
        for (int y = 1; y + 1 < window_height; ++y)
            for (int x = left + (left > 0 ? margin : 0); x < right - (right < window_width ? margin : 0); ++x)
                if (!is(x, y, value)) {
                    const std::size_t at = (std::size_t(y) * window_width + std::size_t(x)) * 3;
                    return "(" + std::to_string(x) + ", " + std::to_string(y) + ") is " + std::to_string(rgb[at]) +
                           "," + std::to_string(rgb[at + 1]) + "," + std::to_string(rgb[at + 2]);
                }
        return {};
    }
};

// The window's top-left corner on the screen.
struct Place {
    int x = 0, y = 0;
};

Picture look(const ScreenReader& reader, Place at) { return {reader.capture(at.x, at.y, window_width, window_height)}; }

// The bounding box of the game's background colour on the screen, edges included.
struct Box {
    int left = screen_width, top = screen_height, right = -1, bottom = -1;
};
std::optional<Box> background_box(const ScreenReader& reader) {
    const std::vector<std::uint8_t> screen = reader.capture(0, 0, screen_width, screen_height);
    if (screen.size() != std::size_t(screen_width) * screen_height * 3) return std::nullopt;
    Box b;
    for (int y = 0; y < screen_height; ++y)
        for (int x = 0; x < screen_width; ++x) {
            const std::uint8_t* p = &screen[(std::size_t(y) * screen_width + std::size_t(x)) * 3];
            if (p[0] != background || p[1] != background || p[2] != background) continue;
            b.left = std::min(b.left, x), b.top = std::min(b.top, y);
            b.right = std::max(b.right, x), b.bottom = std::max(b.bottom, y);
        }
    return b;
}

// The window filled with the game's background: the bounding box of that
// colour on the screen, when it is the window's size.
std::optional<Place> find_window(const ScreenReader& reader) {
    const std::optional<Box> b = background_box(reader);
    if (!b) return std::nullopt;
    // The picture's first and last rows may blend with what is above and
    // below it.
    const int height = b->bottom - b->top + 1;
    if (b->right - b->left + 1 != window_width || height < window_height - 2 || height > window_height)
        return std::nullopt;
    return Place{b->left, b->top - (window_height - height) / 2};
}

// Looks at the screen until `find` places the window.
std::optional<Place> await_window(const ScreenReader& reader, std::optional<Place> (*find)(const ScreenReader&)) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    std::optional<Place> found;
    while (!found && std::chrono::steady_clock::now() < deadline) {
        found = find(reader);
        if (!found) std::this_thread::sleep_for(20ms);
    }
    return found;
}

// The whole window the game's background.
std::string filled(const Picture& p) { return p.band(0, window_width, background); }

// The 4:3 picture in the middle of the window, three times its 320 x 240,
// black bars beside it; the columns at the picture's edges are left out.
// The black bars beside the 4:3 picture; the columns at its edges are left out.
std::string black_bars(const Picture& p) {
    std::string why = p.band(0, 160, 0, 1);
    if (why.empty()) why = p.band(1120, window_width, 0, 1);
    return why;
}

std::string pillarboxed(const Picture& p) {
    std::string why = black_bars(p);
    if (why.empty()) why = p.band(160, 1120, background, 1);
    return why;
}

using Rgb = std::array<int, 3>;

Rgb decoded(std::uint16_t colour) {
    const auto c = test_support::framebuffer::decodeColor(0, 2, colour);
    return {c.r, c.g, c.b};
}

// What one pass of the game's sprite routine leaves over `memory` where it
// draws a texel of `colour` at `alpha`: its combiner and blender words
// (e2e_layout.h) through the CPU reference, in the renderer's eight-bit
// target. Nothing when the alpha compare would drop the texel.
std::optional<Rgb> sprite_pass(std::uint16_t colour, std::uint8_t alpha, const Rgb& memory) {
    namespace rr = raster_reference;
    const rr::Words words{E2E_SPRITE_COMBINE_HIGH, E2E_SPRITE_COMBINE_LOW, E2E_SPRITE_MODE_LOW, E2E_SPRITE_MODE_HIGH};
    const auto texel = test_support::framebuffer::decodeColor(0, 2, colour);
    rr::Inputs in;
    in.texel0 = {texel.r / 255.0, texel.g / 255.0, texel.b / 255.0, texel.a / 255.0};
    in.prim = {1, 1, 1, alpha / 255.0};
    in.blendColor = {0, 0, 0, 1 / 255.0};
    const rr::Color combined = rr::combine(words, in);
    if (!rr::alphaCompare(words, combined.a, in)) return std::nullopt;
    const rr::Color out = rr::resolve(rr::blend(words, combined, in), combined.a,
                                      {memory[0] / 255.0, memory[1] / 255.0, memory[2] / 255.0, 1}, false);
    return Rgb{int(rr::quantize(out.r, 8)), int(rr::quantize(out.g, 8)), int(rr::quantize(out.b, 8))};
}

// The Graphics page of the PC Settings menu in the 4:3 picture: black bars
// beside it, and each of its six rows' bar (from framebuffer row 50 + 19 i,
// columns 54 to 277, fourteen tiles) the bar colour at the bar's alpha over
// the background, the selected row's with the overlay's colour at the
// overlay's alpha over that. Looked at three times as large, at the middle of
// each framebuffer pixel, right of the row's label and within the bar's
// rows; within 2 a channel of the reference.
std::string menu_rows(const Picture& p, int selected) {
    if (std::string why = black_bars(p); !why.empty()) return why;
    const std::optional<Rgb> plain = sprite_pass(e2e_artwork::bar_colour, 0xCC, decoded(0x2109));
    if (!plain) return "the bar's texels would be dropped";
    const std::optional<Rgb> lit = sprite_pass(e2e_artwork::overlay_colour, 0x80, *plain);
    if (!lit) return "the overlay's texels would be dropped";
    for (int row = 0; row < 6; ++row) {
        const Rgb& expected = row == selected ? *lit : *plain;
        const int top = 50 + 19 * row;
        for (int y = top + 1; y < top + 15; ++y)
            for (int x = 197; x < 277; ++x) {
                const std::size_t i = (std::size_t(3 * y + 1) * window_width + std::size_t(160 + 3 * x + 1)) * 3;
                for (int k = 0; k < 3; ++k)
                    if (std::abs(int(p.rgb[i + std::size_t(k)]) - expected[std::size_t(k)]) > 2)
                        return "row " + std::to_string(row) + " at framebuffer (" + std::to_string(x) + ", " +
                               std::to_string(y) + ") shows " + std::to_string(p.rgb[i]) + "," +
                               std::to_string(p.rgb[i + 1]) + "," + std::to_string(p.rgb[i + 2]) + ", expected " +
                               std::to_string(expected[0]) + "," + std::to_string(expected[1]) + "," +
                               std::to_string(expected[2]);
            }
    }
    return {};
}

// The exit dialog over the game's background, Yes highlighted, in the 4:3
// picture: every framebuffer pixel whose neighbours share its colour shows
// that colour at the middle of its 3 x 3 pixels, and the bars stay black.
// The two 12 x 12 button icons (at (82, 146) and (178, 146), drawn by the
// game's sprite routine from the prompt artwork) are left out, with a pixel
// around them.
std::string exit_dialog(const Picture& p) {
    const auto icon = [](int x, int y) {
        return y >= 145 && y < 159 && ((x >= 81 && x < 95) || (x >= 177 && x < 191));
    };
    if (std::string why = black_bars(p); !why.empty()) return why;
    const std::vector<std::uint16_t> fb = test_support::exit_dialog_framebuffer(1, 0x2109);
    const auto at = [&](int x, int y) { return fb[std::size_t(y) * test_support::exit_dialog_width + std::size_t(x)]; };
    for (int y = 1; y + 1 < int(test_support::exit_dialog_height); ++y)
        for (int x = 1; x + 1 < int(test_support::exit_dialog_width); ++x) {
            const std::uint16_t colour = at(x, y);
            bool uniform = true;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) uniform = uniform && at(x + dx, y + dy) == colour;
            if (!uniform || icon(x, y)) continue;
            const auto expected = test_support::framebuffer::decodeColor(0, 2, colour);
            const std::size_t i = (std::size_t(3 * y + 1) * window_width + std::size_t(160 + 3 * x + 1)) * 3;
            if (p.rgb[i] != expected.r || p.rgb[i + 1] != expected.g || p.rgb[i + 2] != expected.b)
                return "framebuffer pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") shows " +
                       std::to_string(p.rgb[i]) + "," + std::to_string(p.rgb[i + 1]) + "," +
                       std::to_string(p.rgb[i + 2]);
        }
    return {};
}

// The window around a 4:3 picture of the game's background: the bounding
// box of that colour is the picture, 960 x 720 in the window's middle; its
// edge columns and rows may blend with the black beside them.
std::optional<Place> find_pillarboxed_window(const ScreenReader& reader) {
    const std::optional<Box> b = background_box(reader);
    if (!b) return std::nullopt;
    const int width = b->right - b->left + 1, height = b->bottom - b->top + 1;
    if (width < 958 || width > 960 || height < window_height - 2 || height > window_height) return std::nullopt;
    return Place{(b->left + b->right + 1) / 2 - window_width / 2, (b->top + b->bottom + 1) / 2 - window_height / 2};
}

// The shortcut bar under a PC Settings page in the 4:3 picture: the bar's
// 19 tiles (framebuffer columns 8 to 311, rows 206 to 221) the bar colour at
// full alpha over the background, broken only where a button's icon or an
// action's text is drawn. The icons (16 x 16 at row 206) start three rows
// above the texts (row 209): in those rows, every run of columns that are
// not the bar is one icon. Within 2 a channel of the reference.
std::function<std::string(const Picture&)> shortcut_icons(std::size_t count) {
    return [count](const Picture& p) -> std::string {
        if (std::string why = black_bars(p); !why.empty()) return why;
        const std::optional<Rgb> bar = sprite_pass(e2e_artwork::bar_colour, 0xFF, decoded(0x2109));
        if (!bar) return "the bar's texels would be dropped";
        const auto shown = [&](int x, int y) {
            const std::size_t i = (std::size_t(3 * y + 1) * window_width + std::size_t(160 + 3 * x + 1)) * 3;
            return Rgb{p.rgb[i], p.rgb[i + 1], p.rgb[i + 2]};
        };
        const auto is_bar = [&](int x, int y) {
            const Rgb c = shown(x, y);
            for (int k = 0; k < 3; ++k)
                if (std::abs(c[std::size_t(k)] - (*bar)[std::size_t(k)]) > 2) return false;
            return true;
        };
        // The bar itself, where no shortcut reaches: its first and last tiles.
        for (int y = 206; y < 222; ++y)
            for (const int x : {9, 10, 309, 310})
                if (!is_bar(x, y)) return "the bar at framebuffer (" + std::to_string(x) + ", " + std::to_string(y) + ")";
        std::vector<int> starts;
        bool inside = false;
        for (int x = 8; x < 312; ++x) {
            bool mark = false;
            for (int y = 206; y < 209; ++y) mark = mark || !is_bar(x, y);
            if (mark && !inside) starts.push_back(x);
            inside = mark;
        }
        if (starts.size() == count) return {};
        std::string list;
        for (const int x : starts) list += " " + std::to_string(x);
        return std::to_string(starts.size()) + " icons, at" + list;
    };
}

// Looks at the window until it shows what `shows` accepts; the last reason
// otherwise.
std::string await_picture(const ScreenReader& reader, Place at,
                          const std::function<std::string(const Picture&)>& shows) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    std::string why = "nothing was captured";
    while (std::chrono::steady_clock::now() < deadline) {
        const Picture p = look(reader, at);
        if (p.rgb.size() == std::size_t(window_width) * window_height * 3) {
            why = shows(p);
            if (why.empty()) return {};
        }
        std::this_thread::sleep_for(20ms);
    }
    return why;
}

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        test_support::VirtualDisplay::shared(screen_width, screen_height);
        fs::create_directories(folder_.path() / "checks");
        fs::create_directories(data());
        std::ofstream(data() / "graphics.json") << "{\n  \"schemaVersion\": 1,\n  \"aspectRatio\": \"16:9\",\n"
                                                   "  \"resolution\": \"Original\",\n  \"refreshRate\": \"Original\"\n}\n";
    }
    fs::path data() const { return folder_.path() / "data"; }
    fs::path script(const std::string& name, const std::string& text) const {
        const fs::path path = folder_.path() / name;
        std::ofstream(path) << text;
        return path;
    }
    void checked(const std::string& name) const { std::ofstream(folder_.path() / "checks" / name).flush(); }
    void reset_checks() const {
        fs::remove_all(folder_.path() / "checks");
        fs::create_directories(folder_.path() / "checks");
    }
    const fs::path& folder() const { return folder_.path(); }

private:
    test_support::TempDir folder_;
};

TEST_F(EndToEnd, ThePadPlaysThroughTheOptionsControllerAndMainSelectScreensAndASecondStartKeeps4By3) {
    ScreenReader reader;
    ASSERT_TRUE(reader.valid());
    Place window;
    {
        const fs::path steps = script("journey.txt",
                                      "wait options\n"
                                      "wait checked-1\n"
                                      "tap a\n"
                                      "wait menu-open\n"
                                      "tap a\n"
                                      "wait graphics-page\n"
                                      "tap dpright\n"
                                      "wait draft-4:3\n"
                                      "tap x\n"
                                      "wait saved-4:3\n"
                                      "wait checked-2\n"
                                      "tap dpdown\n"
                                      "wait second-row\n"
                                      "wait checked-3\n"
                                      "tap b\n"
                                      "tap b\n"
                                      "wait menu-closed\n"
                                      "tap start\n"
                                      "wait controller\n"
                                      "tap dpright\n"
                                      "tap a\n"
                                      "tap a\n"
                                      "wait saved-type2\n"
                                      "tap start\n"
                                      "wait main-select\n"
                                      "tap y\n"
                                      "wait exit-asking\n"
                                      "tap dpright\n"
                                      "wait exit-yes\n"
                                      "wait checked-4\n"
                                      "tap a\n");
        Program program(folder(), data(), steps);
        ASSERT_TRUE(program.await_line("[Script] 2 wait checked-1")) << program.err();
        // 16:9: the game's frames fill the window.
        const std::optional<Place> found = await_window(reader, find_window);
        ASSERT_TRUE(found.has_value()) << "no window-sized picture of the game's background";
        window = *found;
        EXPECT_EQ(await_picture(reader, window, filled), "");
        checked("checked-1");

        ASSERT_TRUE(program.await_line("[Script] 11 wait checked-2")) << program.err();
        const std::string saved = read_text(data() / "graphics.json");
        EXPECT_NE(saved.find("\"aspectRatio\": \"4:3\""), std::string::npos) << saved;
        // The cursor on the Graphics page's first row, Aspect.
        EXPECT_EQ(await_picture(reader, window, [](const Picture& p) { return menu_rows(p, 0); }), "");
        checked("checked-2");

        ASSERT_TRUE(program.await_line("[Script] 14 wait checked-3")) << program.err();
        EXPECT_EQ(await_picture(reader, window, [](const Picture& p) { return menu_rows(p, 1); }), "");
        checked("checked-3");

        ASSERT_TRUE(program.await_line("[Script] 30 wait checked-4")) << program.err();
        EXPECT_EQ(await_picture(reader, window, exit_dialog), "");
        checked("checked-4");

        EXPECT_EQ(program.wait(), 0) << program.err();
        const std::string log = program.err();
        EXPECT_NE(log.find("[Script] 31 tap a\n"), std::string::npos) << log;
        test_support::expect_no_sanitizer_report({0, "", log});
        // Port 1's scheme is the first the file names.
        const std::string preferences = read_text(data() / "input-preferences.json");
        const std::size_t scheme = preferences.find("\"footballScheme\"");
        ASSERT_NE(scheme, std::string::npos) << preferences;
        const std::string type2 = "\"footballScheme\": \"type2\"";
        EXPECT_EQ(preferences.compare(scheme, type2.size(), type2), 0) << preferences;
    }

    // The second start: no picture it shows is anything but pillarboxed.
    reset_checks();
    const fs::path steps = script("again.txt", "wait options\nwait checked-1\nquit\n");
    Program program(folder(), data(), steps);
    std::string why = "the game's picture never showed";
    bool shown = false;
    int pictures = 0;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!shown && std::chrono::steady_clock::now() < deadline) {
        const Picture p = look(reader, window);
        ASSERT_EQ(p.rgb.size(), std::size_t(window_width) * window_height * 3);
        // Nothing in the bars, ever; once the picture is there, the picture.
        ASSERT_EQ(black_bars(p), "") << "picture " << pictures;
        ++pictures;
        if (p.is(640, 360, background)) {
            why = pillarboxed(p);
            shown = why.empty();
        }
    }
    EXPECT_TRUE(shown) << why;
    ASSERT_TRUE(program.await_line("[Script] 2 wait checked-1")) << program.err();
    checked("checked-1");
    EXPECT_EQ(program.wait(), 0) << program.err();
    test_support::expect_no_sanitizer_report({0, "", program.err()});
}

// A pad alone opens Remap Gamepad from a Player page of PC Settings, whose
// shortcut bar names the way in by the pad's Y glyph beside Select and Back.
TEST_F(EndToEnd, APadOpensRemapGamepadFromAPlayerPage) {
    ScreenReader reader;
    ASSERT_TRUE(reader.valid());
    std::ofstream(data() / "graphics.json") << "{\n  \"schemaVersion\": 1,\n  \"aspectRatio\": \"4:3\",\n"
                                               "  \"resolution\": \"Original\",\n  \"refreshRate\": \"Original\"\n}\n";
    const fs::path steps = script("remap.txt",
                                  "wait options\n"
                                  "wait checked-1\n"
                                  "tap a\n"
                                  "wait menu-open\n"
                                  "tap dpdown\n"
                                  "tap a\n"
                                  "tap a\n"
                                  "wait player-page\n"
                                  "wait checked-2\n"
                                  "tap y\n"
                                  "wait remap-open\n"
                                  "quit\n");
    Program program(folder(), data(), steps);
    ASSERT_TRUE(program.await_line("[Script] 2 wait checked-1")) << program.err();
    const std::optional<Place> found = await_window(reader, find_pillarboxed_window);
    ASSERT_TRUE(found.has_value()) << "no pillarboxed picture of the game's background";
    checked("checked-1");
    ASSERT_TRUE(program.await_line("[Script] 9 wait checked-2")) << program.err();
    EXPECT_EQ(await_picture(reader, *found, shortcut_icons(3)), "");
    checked("checked-2");
    EXPECT_EQ(program.wait(), 0) << program.err();
    const std::string log = program.err();
    EXPECT_NE(log.find("[Script] 11 wait remap-open\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[Script] 12 quit\n"), std::string::npos) << log;
    test_support::expect_no_sanitizer_report({0, "", log});
}

}  // namespace
