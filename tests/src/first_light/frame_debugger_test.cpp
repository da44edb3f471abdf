// The frame debugger end to end: the renderer context in developer mode on
// lavapipe with the validation layer, in a window on the virtual display,
// driven the way a developer drives it, with real X keys and pointer events
// that reach Dear ImGui through the host's event filter. The test is the
// game: each game frame it writes a list of a black background, a
// perspective triangle, a fill rectangle and a quad that moves 40 pixels per
// frame, and hands it to the context. F1 opens the inspector; F4 on the
// debugger tab pauses, and while the game's frames go on the window keeps
// the paused one. Still paused, each change is drawn on the held frame:
// "View Draw Call" 0, 1 and -1 limit it to the background, then the
// triangle over it, then show it whole; hovering the fill call's header
// paints its rectangle the highlight colour; "Interpolation Weight" 0.5
// puts the quad halfway between its two last places; a right-click on the
// triangle lists it first; the free camera, panned by a middle-button drag
// across the window, moves the triangle where the test's projection puts
// it. F4 resumes and the window shows the frames the game has reached, the
// free camera's pan still on. Last, "Create draw call mod" on the fill call
// opens the name prompt in "Draw call library"; the new preset, given the
// material the State's library holds from the start, puts that material into
// the next frame's parameters of the fill call and of no other. Every picture is compared with the one the
// test computes from the list's meaning (coverage by the top-left rule), on
// the framebuffer columns left of the inspector's window. Items are found
// through Dear ImGui's own records between frames: the tab bar's layout, and
// the hovered item's identifier as the pointer moves down the debugger's
// column.
#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "guest/guest_memory.hpp"
#include "kesvara/graphics_settings.hpp"
#include "kesvara/platform/event_pump.hpp"
#include "kesvara/platform/prism_context.hpp"
#include "oslayer/events.hpp"
#include "oslayer/os_task.hpp"
#include "prism/prism_application.hpp"
#include "prism/prism_debugger.hpp"
#include "prism/prism_port_hooks.hpp"
#include "prism/prism_present_queue.hpp"
#include "prism/prism_present_thread.hpp"
#include "prism/prism_state.hpp"
#include "prism/prism_workload.hpp"
#include "prism/prism_workload_queue.hpp"
#include "rhi_test_device.hpp"
#include "support/screen_reader.hpp"
#include "src/first_light/first_light_scene.hpp"
#include "support/coverage_reference.hpp"
#include "support/display_list_writer.hpp"
#include "support/process.hpp"
#include "support/published_vi.hpp"
#include "support/temp_dir.hpp"
#include "support/virtual_display.hpp"

namespace {

namespace dl = test_support::dl;
namespace ext = test_support::dl::extended;
namespace f3d = test_support::dl::f3dex2;
namespace rdp = test_support::dl::rdp;
using first_light::guest;

// The framebuffer shown four times over in a window that fills the virtual
// display; the inspector's window stands to the right of x = 800, where the
// list draws nothing.
constexpr int fbWidth = FL_FB_WIDTH, fbHeight = FL_FB_HEIGHT, scale = 4;
constexpr int windowWidth = fbWidth * scale, windowHeight = fbHeight * scale;
constexpr int screenWidth = windowWidth + 64, screenHeight = windowHeight;
constexpr int seenWidth = 200;  // framebuffer columns left of the inspector
constexpr float inspectorX = float(seenWidth * scale), inspectorWidth = float(windowWidth) - inspectorX;

// The four matrices, after the vertices.
constexpr std::uint32_t perspectiveAt = FL_VERTICES + 0x300u, orthographicAt = perspectiveAt + 0x40u,
                        scaledViewAt = perspectiveAt + 0x80u, identityViewAt = perspectiveAt + 0xC0u;

using Rgb = std::array<int, 3>;
constexpr Rgb black{0, 0, 0}, red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255}, magenta{255, 0, 255};

// The perspective triangle: model corners at depth -128 seen through a
// scale of 1/64 and a 90 degree projection (near 1, far 3): eye depth -2,
// so a corner lands at 160 + 160 x / 128, 120 - 120 y / 128.
constexpr double nearPlane = 1, farPlane = 3, eyeDepth = 2;
constexpr std::array<std::array<int, 2>, 3> triangleModel{{{-96, 64}, {32, 80}, {-64, -64}}};
constexpr std::array<std::array<double, 2>, 3> triangleScreen{{{40, 60}, {200, 45}, {80, 180}}};
// The fill rectangle, inclusive corners.
constexpr int fillLeft = 130, fillTop = 150, fillRight = 179, fillBottom = 189;
// The quad through the orthographic projection (160 + 1.25 x, 120 - 0.9375 y):
// 40 pixels wide from x = 20 + 40 (frame mod 4), rows 195 to 209.
constexpr int quadTop = 195, quadBottom = 210, quadWidth = 40;
int quadLeft(std::uint32_t frame) { return 20 + 40 * int(frame % 4); }
// Its vertices are in a transform group of their own that interpolates
// them: drawn at weight w between the frame before and this one, the quad
// stands that share of the way from its place then to its place now.
// Halfway is a whole pixel: the model's step is 32 units, 40 pixels.
int quadLeftHalfway(std::uint32_t frame) { return (quadLeft(frame - 1) + quadLeft(frame)) / 2; }
// The list's third call, the fill rectangle, among the four.
constexpr std::uint32_t fillCallIndex = 2;
// The specular exponent of the test's material.
constexpr float shinyExponent = 42.0f;
constexpr std::uint8_t extendedOpcode = 0x64;
constexpr std::uint32_t quadGroup = 0x51;

// The frame's list, one call each: the black background, the triangle, the
// rectangle, the quad.
void writeFrame(std::uint8_t* rdram, std::uint32_t frame) {
    dl::Vertex v;
    dl::Writer vertices(rdram, guest(FL_VERTICES));
    for (const auto& corner : triangleModel) {
        v.x = std::int16_t(corner[0]);
        v.y = std::int16_t(corner[1]);
        v.z = -128;
        v.r = 255, v.g = 0, v.b = 0, v.a = 255;
        vertices.vertex(v);
    }
    const int left = (quadLeft(frame) - 160) * 4 / 5, right = left + 32;
    for (const auto& corner : std::array<std::array<int, 2>, 4>{{{left, -80}, {right, -80}, {right, -96}, {left, -96}}}) {
        v.x = std::int16_t(corner[0]);
        v.y = std::int16_t(corner[1]);
        v.z = 0;
        v.r = 0, v.g = 0, v.b = 255, v.a = 255;
        vertices.vertex(v);
    }

    constexpr std::uint32_t ditherOff = (3u << 6) | (3u << 4);
    constexpr std::uint32_t fillMode = (3u << 20) | ditherOff, oneCycle = ditherOff;
    // Texture perspective, which a fill ignores: the rectangle's call has a
    // key of its own, where the background's would otherwise be the same.
    constexpr std::uint32_t texturePerspective = 1u << 19;
    // (0 - 0) * 0 + shade for colour and alpha in both cycles.
    constexpr std::uint64_t shadeCombine = 0x00FFFFFFFFFE793Cull;
    constexpr std::uint16_t green16 = 31u << 6 | 1u;
    dl::Writer w(rdram, guest(FL_LIST));
    // The list gives its rate as the display's: running, each frame is drawn
    // once, as the list has it; only the paused frame is drawn in between.
    w.put({f3d::enableExtended(extendedOpcode), ext::setRefreshRate(extendedOpcode, 60)});
    w.put({rdp::setColorImage(0, 2, fbWidth, FL_FRAMEBUFFER), rdp::setScissor(0, 0, 0, fbWidth * 4, fbHeight * 4),
           rdp::setOtherModes(fillMode, 0), rdp::setFillColor(0),
           rdp::fillRect(0, 0, (fbWidth - 1) * 4, (fbHeight - 1) * 4), rdp::pipeSync(),
           rdp::setOtherModes(oneCycle, 0), rdp::setCombine(shadeCombine),
           f3d::matrix(perspectiveAt, f3d::MTX_PROJECTION | f3d::MTX_LOAD),
           f3d::matrix(scaledViewAt, f3d::MTX_MODELVIEW | f3d::MTX_LOAD), f3d::viewport(FL_VIEWPORT),
           f3d::geometryMode(0xFFFFFFFFu, 0x4),  // shaded, flat, no culling
           f3d::vertex(3, 0, FL_VERTICES), f3d::tri1(0, 1, 2), rdp::pipeSync(),
           rdp::setOtherModes(fillMode | texturePerspective, 0),
           rdp::setFillColor(std::uint32_t(green16) << 16 | green16),
           rdp::fillRect(fillLeft * 4, fillTop * 4, fillRight * 4, fillBottom * 4), rdp::pipeSync(),
           rdp::setOtherModes(oneCycle, 0), f3d::matrix(orthographicAt, f3d::MTX_PROJECTION | f3d::MTX_LOAD),
           f3d::matrix(identityViewAt, f3d::MTX_MODELVIEW | f3d::MTX_LOAD)});
    w.put(ext::matrixGroup(extendedOpcode, quadGroup, {.push = true, .vertex = 1}));
    w.put({f3d::vertex(4, 0, FL_VERTICES + 3 * 16), f3d::tri1(0, 1, 2), f3d::tri1(0, 2, 3),
           ext::popMatrixGroup(extendedOpcode, 1, false), rdp::fullSync(), f3d::endList()});
}

void writeRecords(std::uint8_t* rdram) {
    const double a = -(farPlane + nearPlane) / (farPlane - nearPlane),
                 b = -2 * farPlane * nearPlane / (farPlane - nearPlane);
    dl::Writer(rdram, guest(perspectiveAt)).matrix({{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, a, -1}, {0, 0, b, 0}}});
    dl::Writer(rdram, guest(orthographicAt))
        .matrix({{{1.0 / 128, 0, 0, 0}, {0, 1.0 / 128, 0, 0}, {0, 0, 1.0 / 128, 0}, {0, 0, 0, 1}}});
    dl::Writer(rdram, guest(scaledViewAt))
        .matrix({{{1.0 / 64, 0, 0, 0}, {0, 1.0 / 64, 0, 0}, {0, 0, 1.0 / 64, 0}, {0, 0, 0, 1}}});
    dl::Writer(rdram, guest(identityViewAt)).matrix(dl::identity());
    dl::Viewport viewport;
    viewport.scale = {160 * 4, 120 * 4, 511, 0};
    viewport.translate = {160 * 4, 120 * 4, 511, 0};
    dl::Writer(rdram, guest(FL_VIEWPORT)).viewport(viewport);
}

// What a frame shows besides the list's own meaning.
struct View {
    int calls = -1;           // the first `calls` of the four drawn, -1 for all
    Rgb fill = green;         // the fill rectangle's colour
    bool halfway = false;     // the quad drawn at interpolation weight 0.5
    double eyeShift = 0;      // the triangle moved along the eye's x axis
};

// What the framebuffer must hold, per pixel, for the game's frame `frame`.
std::vector<Rgb> expectedFrame(std::uint32_t frame, const View& view = {}) {
    const int calls = view.calls;
    const int left = view.halfway ? quadLeftHalfway(frame) : quadLeft(frame);
    std::vector<Rgb> picture(std::size_t(fbWidth * fbHeight), black);
    coverage_reference::Point p[3];
    for (int i = 0; i < 3; ++i) {
        p[i] = {triangleScreen[std::size_t(i)][0] + 160 * view.eyeShift / eyeDepth, triangleScreen[std::size_t(i)][1]};
    }
    for (int y = 0; y < fbHeight; ++y) {
        for (int x = 0; x < fbWidth; ++x) {
            Rgb& out = picture[std::size_t(y * fbWidth + x)];
            // The renderer samples each pixel at its top-left corner.
            if (calls >= 0 && calls < 2) continue;
            if (coverage_reference::covers(p[0], p[1], p[2], {double(x), double(y)})) out = red;
            if (calls >= 0 && calls < 3) continue;
            if (x >= fillLeft && x <= fillRight && y >= fillTop && y <= fillBottom) out = view.fill;
            if (calls >= 0 && calls < 4) continue;
            if (x >= left && x < left + quadWidth && y >= quadTop && y < quadBottom) out = blue;
        }
    }
    return picture;
}

// The PAL VI of the 320 x 240 16-bit framebuffer.
void programVI(std::uint32_t line) {
    test_support::publish_vi({.origin = FL_FRAMEBUFFER + fbWidth * 2, .line = line});
}

void xdotool(const std::string& arguments) {
    const int status = std::system(("xdotool " + arguments + " >/dev/null 2>&1").c_str());
    if (status != 0) std::printf("xdotool %s failed\n", arguments.c_str());
    CHILD_CHECK(status == 0);
}

class Session {
public:
    Session(SDL_Window* window, std::uint8_t* rdram) : window(window), rdram(rdram) {
        CHILD_CHECK(screen.valid());
        context = std::make_unique<kesvara::platform::PrismContext>(rdram, window, true);
        CHILD_CHECK(context->valid());
        host = context->host();
    }
    ~Session() {
        context->shutdown();
        context.reset();
    }

    // One game frame: the list of the game's frame counter, the task, the
    // retrace's screen update, the present waited for, the events pumped.
    void frame() {
        writeFrame(rdram, gameFrame);
        OSTask task{};
        task.type = 1;
        task.ucode = guest(FL_UCODE_TEXT);
        task.ucode_data = guest(FL_UCODE_DATA);
        task.data_ptr = guest(FL_LIST);
        task.data_size = FL_LIST_SIZE;
        context->send_dl(&task);
        ++gameFrame;
        programVI((gameFrame * 2) & 0x3FF);
        context->update_screen();
        host->presentQueue->waitForPresentId(host->state->presentCounter);
        SDL_PumpEvents();
    }

    // Frames until `done` holds; false after `limit` frames.
    bool framesUntil(const std::function<bool()>& done, int limit = 10) {
        for (int i = 0; i < limit; ++i) {
            frame();
            if (done()) return true;
        }
        return false;
    }

    // A key held for the developer frames until `done`, then let go.
    bool press(const std::string& key, const std::function<bool()>& done) {
        xdotool("keydown " + key);
        const bool reached = framesUntil(done);
        xdotool("keyup " + key);
        settle();
        return reached;
    }

    // A mouse button pressed at a window point until `done`, then let go.
    bool click(float x, float y, int button, const std::function<bool()>& done) {
        move(x, y);
        xdotool("mousedown " + std::to_string(button));
        const bool reached = framesUntil(done);
        xdotool("mouseup " + std::to_string(button));
        settle();
        return reached;
    }

    void move(float x, float y) {
        // The pointer is warped through SDL, which then knows where it is:
        // its global pointer state is only refreshed on its own moves.
        SDL_WarpMouseInWindow(window, int(x), int(y));
        // Once the inspector is open, its pointer follows before the frame.
        if (host->openInspector() != nullptr) {
            pumpUntil([&] { return GImGui->IO.MousePos.x == std::floor(x) && GImGui->IO.MousePos.y == std::floor(y); });
        }
        frame();
    }

    // Pumps the window's events until `done`, for at most a second.
    bool pumpUntil(const std::function<bool()>& done) {
        for (int i = 0; i < 200; ++i) {
            SDL_PumpEvents();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // The events of a let-go key or button reach the developer frame.
    void settle() {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        frame();
        frame();
    }

    void focus() { xdotool("search --name '^frame debugger$' windowfocus --sync"); }

    Prism::DebuggerInspector& debugger() { return host->state->debuggerInspector; }
    Prism::Workload& shownWorkload() {
        Prism::WorkloadQueue& queue = *host->state->ext.workloadQueue;
        return queue.workloads[queue.previousWriteCursor()];
    }

    // Dear ImGui's records between developer frames, under the inspector's lock.
    ImGuiWindow* findWindow(const std::string& prefix) {
        std::lock_guard lock(host->presentThread->inspectorMutex);
        for (ImGuiWindow* w : GImGui->Windows) {
            if (std::string(w->Name).rfind(prefix, 0) == 0) return w;
        }
        return nullptr;
    }
    ImGuiID hovered() {
        std::lock_guard lock(host->presentThread->inspectorMutex);
        return GImGui->HoveredId;
    }
    void placeEditor() {
        std::lock_guard lock(host->presentThread->inspectorMutex);
        // No layout file is written into the working directory.
        ImGui::GetIO().IniFilename = nullptr;
        // A key is held down across developer frames until they have seen
        // it (a press and a release between two frames would be lost); on a
        // loaded machine that may outlast the repeat delay, and a repeated
        // F4 would pause again right after resuming.
        ImGui::GetIO().KeyRepeatDelay = 1.0e9f;
        ImGui::SetWindowFocus("Game editor");
        ImGui::SetWindowPos("Game editor", ImVec2(inspectorX, 0.0f));
        ImGui::SetWindowSize("Game editor", ImVec2(inspectorWidth, float(windowHeight)));
    }

    // The window point of the item `id` of `window`, found by moving the
    // pointer down a column of it from `top` until Dear ImGui reports it
    // hovered; the steps are shorter than a framed item's height.
    std::optional<ImVec2> findItem(ImGuiWindow* w, ImGuiID id, float x, float top = 0.0f) {
        for (float y = std::max(top, w->Pos.y + 3.0f); y < w->Pos.y + w->Size.y; y += 12.0f) {
            move(x, y);
            if (hovered() == id) return ImVec2(x, y);
        }
        return std::nullopt;
    }

    // Where the window shows something else than `expected` on the
    // framebuffer columns left of the inspector; empty when nowhere.
    std::string differences(const std::vector<Rgb>& expected, int tolerance = 0) {
        return differences(capture(), expected, tolerance);
    }
    // The window's part left of the inspector, as the screen shows it.
    std::vector<std::uint8_t> capture() {
        int wx = 0, wy = 0;
        SDL_GetWindowPosition(window, &wx, &wy);
        return screen.capture(wx, wy, seenWidth * scale, windowHeight);
    }
    std::string differences(const std::vector<std::uint8_t>& shown, const std::vector<Rgb>& expected, int tolerance) {
        if (shown.size() != std::size_t(seenWidth * scale) * windowHeight * 3) return "no screenshot";
        int wrong = 0;
        std::string first;
        for (int y = 0; y < fbHeight; ++y) {
            for (int x = 0; x < seenWidth; ++x) {
                const int sx = x * scale + scale / 2, sy = y * scale + scale / 2;
                const std::uint8_t* p = &shown[(std::size_t(sy) * seenWidth * scale + std::size_t(sx)) * 3];
                const Rgb& e = expected[std::size_t(y * fbWidth + x)];
                bool same = true;
                for (int k = 0; k < 3; ++k) same = same && std::abs(p[k] - e[std::size_t(k)]) <= tolerance;
                if (!same && wrong++ == 0) {
                    char text[120];
                    std::snprintf(text, sizeof text, "(%d, %d) is %d,%d,%d, expected %d,%d,%d", x, y, p[0], p[1], p[2],
                                  e[0], e[1], e[2]);
                    first = text;
                }
            }
        }
        return wrong == 0 ? std::string() : std::to_string(wrong) + " pixels differ, first " + first;
    }

    // Frames until the window shows what `expected` computes for the
    // frame just sent or the one before; the last difference if never.
    // `behind`: how many game frames the screen may lag behind the last sent.
    std::string frameShows(const std::function<std::vector<Rgb>(std::uint32_t)>& expected, int tolerance = 0,
                           int limit = 10, std::uint32_t behind = 4) {
        std::string why;
        for (int i = 0; i < limit; ++i) {
            // A frame or two pass before a change is on screen; a screenshot
            // costs more than a frame.
            frame();
            frame();
            const std::vector<std::uint8_t> shown = capture();
            why = differences(shown, expected(gameFrame - 1), tolerance);
            // The screen may still show one of the frames before: a loaded
            // machine renders a few game frames behind.
            for (std::uint32_t back = 2; !why.empty() && back <= behind && gameFrame >= back; ++back) {
                if (differences(shown, expected(gameFrame - back), tolerance).empty()) {
                    why.clear();
                }
            }
            if (why.empty()) break;
        }
        return why;
    }

    // While paused: each game frame repeats the held workload, redrawn with
    // the developer's settings of the frame before, and waits for the
    // repeat before the next. A change shows within `catchUp` game frames,
    // then the window keeps it, exactly, for `kept` more while the game's
    // frames go on.
    std::string holdShows(const std::vector<Rgb>& expected, int tolerance = 0, int kept = 1) {
        constexpr int catchUp = 3;
        std::string why;
        int shown = 0;
        while (shown < catchUp) {
            frame();
            ++shown;
            why = differences(expected, tolerance);
            if (why.empty()) break;
        }
        if (!why.empty()) return "not shown after " + std::to_string(catchUp) + " game frames: " + why;
        for (int i = 0; i < kept; ++i) {
            frame();
            why = differences(expected, tolerance);
            if (!why.empty()) return "lost at game frame " + std::to_string(gameFrame) + ": " + why;
        }
        if (!debugger().paused) return "no longer paused";
        return {};
    }

    SDL_Window* window;
    std::uint8_t* rdram;
    ScreenReader screen;
    std::unique_ptr<kesvara::platform::PrismContext> context;
    Prism::Application* host = nullptr;
    std::uint32_t gameFrame = 0;
};

// A failed step says which and ends the child.
#define STEP_CHECK(condition, ...)     \
    do {                               \
        if (!(condition)) {            \
            std::printf(__VA_ARGS__);  \
            std::printf("\n");         \
            std::fflush(stdout);       \
            std::_Exit(2);             \
        }                              \
    } while (false)

void runSession() {
    SDL_Window* window = SDL_CreateWindow("frame debugger", 0, 0, windowWidth, windowHeight, SDL_WINDOW_VULKAN);
    CHILD_CHECK(window != nullptr);
    std::uint8_t* rdram = runtime::reserve_guest_memory();
    CHILD_CHECK(rdram != nullptr);
    first_light::nameMicrocodeF3DEX2();
    first_light::writeMicrocode(rdram);
    writeRecords(rdram);
    programVI(0);
    // Lavapipe under Xvfb reports no display rate: a manual 60 Hz.
    kesvara::GraphicsSettings settings;
    settings.aspect_ratio = 0;
    settings.resolution = 0;
    settings.refresh_rate = 1;
    kesvara::platform::set_render_settings(settings);
    {
        Session s(window, rdram);
        s.host->userConfig.filtering = Prism::UserConfiguration::Filtering::Nearest;
        s.host->updateUserConfig(true);
        // A material in the State's library from the start, which no draw
        // call preset names yet: its specular exponent is not the State's 5.
        {
            Prism::PresetMaterial material;
            Prism::enabledAttributes(material.description) = Prism::MaterialAttribute::specularExponent;
            material.description.specularExponent = shinyExponent;
            s.host->state->presetMaterials.presetMap.emplace("shiny", material);
        }
        s.focus();

        std::string why = s.frameShows([](std::uint32_t frame) { return expectedFrame(frame); });
        STEP_CHECK(why.empty(), "running: %s", why.c_str());

        // F1 opens the inspector.
        xdotool("key F1");
        STEP_CHECK(s.framesUntil([&] { return s.host->openInspector() != nullptr; }), "F1 opened no inspector");
        s.frame();
        s.placeEditor();
        s.frame();

        // The debugger tab, clicked where Dear ImGui laid it out.
        ImGuiWindow* editor = s.findWindow("Game editor");
        STEP_CHECK(editor != nullptr, "no editor window");
        const ImGuiID tabBarId = ImHashStr("##tabs", 0, editor->ID);
        ImVec2 tabPoint;
        {
            std::lock_guard lock(s.host->presentThread->inspectorMutex);
            ImGuiTabBar* bar = GImGui->TabBars.GetByKey(tabBarId);
            STEP_CHECK(bar != nullptr, "no tab bar");
            ImGuiTabItem* tab = ImGui::TabBarFindTabByID(bar, ImHashStr("Debugger", 0, tabBarId));
            STEP_CHECK(tab != nullptr, "no debugger tab");
            tabPoint = ImVec2(bar->BarRect.Min.x + tab->Offset + tab->Width / 2, (bar->BarRect.Min.y + bar->BarRect.Max.y) / 2);
        }
        s.move(tabPoint.x, tabPoint.y);
        // The first press on the editor may only bring it to the front.
        bool tabOpen = false;
        for (int attempt = 0; attempt < 3 && !tabOpen; ++attempt) {
            tabOpen = s.click(tabPoint.x, tabPoint.y, 1,
                              [&] { return s.findWindow("Game editor/##debugger") != nullptr; });
        }
        STEP_CHECK(tabOpen, "the debugger tab did not open");

        ImGuiWindow* debuggerChild = s.findWindow("Game editor/##debugger");
        const ImGuiID childId = debuggerChild->ID;
        const float column = debuggerChild->Pos.x + 60.0f;

        // "Pause (F4)": F4 pauses; the game's frames go on, the window keeps
        // the paused one.
        s.move(inspectorX + inspectorWidth - 10.0f, float(windowHeight) - 10.0f);
        // The frame whose list was run before the developer frame paused:
        // the developer frame runs after the list and after the screen
        // update, both on this thread.
        std::uint32_t pausedAt = 0;
        STEP_CHECK(s.press("F4", [&] { return (pausedAt = s.gameFrame - 1), s.debugger().paused; }),
                   "F4 did not pause");
        why = s.holdShows(expectedFrame(pausedAt), 0, 3);
        STEP_CHECK(why.empty(), "paused at %u: %s", pausedAt, why.c_str());

        // Still paused, "View Draw Call" typed into its slider: the first
        // call alone (the background), the first two (the triangle over it),
        // then the whole frame again.
        // The items above the pairs' headers stay where they are: found
        // once, each from the one before.
        std::optional<ImVec2> slider = s.findItem(debuggerChild, ImHashStr("View Draw Call", 0, childId), column);
        STEP_CHECK(slider.has_value(), "no \"View Draw Call\" slider");
        std::optional<ImVec2> weight =
            s.findItem(debuggerChild, ImHashStr("Interpolation Weight", 0, childId), column, slider->y);
        STEP_CHECK(weight.has_value(), "no \"Interpolation Weight\" slider");
        std::optional<ImVec2> cameraBox = s.findItem(debuggerChild, ImHashStr("Free Camera Enabled", 0, childId),
                                                     debuggerChild->Pos.x + 8.0f, weight->y);
        STEP_CHECK(cameraBox.has_value(), "no \"Free Camera Enabled\" check box");
        auto typeInto = [&](ImVec2 at, const std::string& keys, const std::function<bool()>& done) {
            xdotool("keydown ctrl");
            const bool editing = s.click(at.x, at.y, 1, [&] { return GImGui->ActiveId != 0; });
            xdotool("keyup ctrl");
            if (!editing) return false;
            xdotool("key --delay 20 " + keys);
            s.frame();
            return s.press("Return", done);
        };
        struct DrawCallLimit {
            const char* keys;
            int index, calls;
        };
        for (const DrawCallLimit& limit : {DrawCallLimit{"0", 0, 1}, {"1", 1, 2}, {"minus 1", -1, -1}}) {
            STEP_CHECK(typeInto(*slider, limit.keys,
                                [&] { return s.debugger().debuggerRenderer.globalDrawCallIndex == limit.index; }),
                       "the slider did not take %d", limit.index);
            why = s.holdShows(expectedFrame(pausedAt, {.calls = limit.calls}));
            STEP_CHECK(why.empty(), "View Draw Call %d: %s", limit.index, why.c_str());
        }

        // The fill call's header, under its pair's and projection's open
        // headers, hovered: its rectangle turns the highlight colour.
        std::uint32_t fillProjection = 0, fillCall = 0;
        ImGuiID callHeader = 0, callSeed = 0;
        {
            Prism::Workload& workload = s.shownWorkload();
            STEP_CHECK(workload.fbPairCount == 1 && workload.gameCallCount == 4, "%u pairs, %u calls",
                       workload.fbPairCount, workload.gameCallCount);
            const Prism::FramebufferPair& pair = workload.fbPairs[0];
            std::uint32_t before = 0;
            for (std::uint32_t j = 0; j < pair.projectionCount; ++j) {
                const std::uint32_t n = pair.projections[j].gameCallCount;
                if (before <= 2 && 2 < before + n) fillProjection = j, fillCall = 2 - before;
                before += n;
            }
            const int pairIndex = 0, projectionIndex = int(fillProjection), callIndex = int(fillCall);
            const ImGuiID pairSeed = ImHashData(&pairIndex, sizeof(int), childId);
            const ImGuiID projectionSeed = ImHashData(&projectionIndex, sizeof(int), pairSeed);
            const std::string pairLabel = Prism::DebuggerInspector::framebufferPairName(workload, 0);
            const std::string projectionLabel = Prism::DebuggerInspector::projectionName(workload, 0, fillProjection);
            std::lock_guard lock(s.host->presentThread->inspectorMutex);
            debuggerChild->StateStorage.SetInt(ImHashStr(pairLabel.c_str(), 0, pairSeed), 1);
            debuggerChild->StateStorage.SetInt(ImHashStr(projectionLabel.c_str(), 0, projectionSeed), 1);
            callSeed = ImHashData(&callIndex, sizeof(int), projectionSeed);
            callHeader = ImHashStr(("Call #" + std::to_string(fillCall)).c_str(), 0, callSeed);
        }
        s.frame();
        std::optional<ImVec2> header = s.findItem(debuggerChild, callHeader, column, cameraBox->y);
        STEP_CHECK(header.has_value(), "no header of call %u of projection %u", fillCall, fillProjection);
        why = s.holdShows(expectedFrame(pausedAt, {.fill = magenta}), 1);
        STEP_CHECK(why.empty(), "hovered fill call: %s", why.c_str());

        // "Interpolation Weight" 0.5: the held frame drawn halfway between
        // the frame before it and itself. Only the quad's group interpolates
        // its vertices; the rest stands still, and the pointer has left the
        // fill call's header.
        STEP_CHECK(typeInto(*weight, "0 period 5",
                            [&] { return s.debugger().debuggerRenderer.interpolationWeight == 0.5f; }),
                   "the weight slider did not take 0.5");
        why = s.holdShows(expectedFrame(pausedAt, {.halfway = true}));
        STEP_CHECK(why.empty(), "interpolation weight 0.5: %s", why.c_str());

        // A right-click on the triangle lists it first, over the background.
        const float triangleX = 90.0f * scale + 2.0f, triangleY = 100.0f * scale + 2.0f;
        STEP_CHECK(s.click(triangleX, triangleY, 3, [&] { return !s.debugger().pickedCalls.empty(); }),
                   "the right-click picked nothing");
        const std::vector<Prism::DebuggerInspector::CallIndices> picked = s.debugger().pickedCalls;
        STEP_CHECK(picked.size() == 2, "%zu calls picked", picked.size());
        STEP_CHECK(picked[0].fbPairIndex == 0 && picked[0].drawCallIndex == 0 &&
                       picked[1].projectionIndex < picked[0].projectionIndex,
                   "picked first: pair %u projection %u call %u", picked[0].fbPairIndex, picked[0].projectionIndex,
                   picked[0].drawCallIndex);
        STEP_CHECK(GImGui->OpenPopupStack.Size == 1, "no call popup open");
        // A click away closes the popup, which stood over the frame.
        STEP_CHECK(s.click(10.0f * scale, 230.0f * scale, 1, [] { return GImGui->OpenPopupStack.Size == 0; }),
                   "the popup stayed open");
        why = s.holdShows(expectedFrame(pausedAt, {.halfway = true}));
        STEP_CHECK(why.empty(), "popup closed: %s", why.c_str());

        // The free camera, enabled from the perspective projection, shows
        // the same picture; a middle-button drag across the window's width
        // moves it by (far - near) / 5 along its -x: the triangle moves
        // right by that much in eye space.
        // A check box takes the click on the button's release.
        s.click(cameraBox->x, cameraBox->y, 1, [] { return true; });
        STEP_CHECK(s.framesUntil([&] { return s.debugger().camera.enabled != 0; }), "the free camera stayed off");
        STEP_CHECK(std::abs(s.debugger().camera.nearPlane - nearPlane) < 1e-3 &&
                       std::abs(s.debugger().camera.farPlane - farPlane) < 1e-3,
                   "camera planes %f %f", s.debugger().camera.nearPlane, s.debugger().camera.farPlane);
        why = s.holdShows(expectedFrame(pausedAt, {.halfway = true}));
        STEP_CHECK(why.empty(), "free camera: %s", why.c_str());
        const float dragY = 230.0f * scale;
        const float startX = s.debugger().camera.invViewMatrix[3].x;
        s.move(0.0f, dragY);
        xdotool("mousedown 2");
        STEP_CHECK(s.pumpUntil([] { return GImGui->IO.MouseDown[2]; }), "no middle button");
        for (int step = 1; step <= 4; ++step) s.move(float(windowWidth) * float(step) / 4.0f, dragY);
        s.frame();
        xdotool("mouseup 2");
        STEP_CHECK(s.pumpUntil([] { return !GImGui->IO.MouseDown[2]; }), "the middle button stayed down");
        s.frame();
        const float movedX = s.debugger().camera.invViewMatrix[3].x - startX;
        STEP_CHECK(std::abs(movedX + float((farPlane - nearPlane) / 5)) < 1e-4f,
                   "the camera moved %f along x, want %f, capture %d owned %d", movedX, -(farPlane - nearPlane) / 5,
                   GImGui->IO.WantCaptureMouse, GImGui->IO.MouseDownOwned[2]);
        const double shift = (farPlane - nearPlane) / 5;
        why = s.holdShows(expectedFrame(pausedAt, {.halfway = true, .eyeShift = shift}));
        STEP_CHECK(why.empty(), "panned: %s", why.c_str());

        // F4 resumes: the window shows the game's frames again, each drawn
        // once as its list has it (the weight is the paused frame's), the
        // free camera still panned.
        STEP_CHECK(s.press("F4", [&] { return !s.debugger().paused; }), "F4 did not resume");
        why = s.frameShows([&](std::uint32_t frame) { return expectedFrame(frame, {.eyeShift = shift}); }, 0, 10, 2);
        STEP_CHECK(why.empty(), "resumed: %s", why.c_str());

        // A draw call mod of the fill call, made from its details: "Create
        // draw call mod" opens the name prompt in "Draw call library"; after
        // "OK", a click on the new row and "shiny" chosen as its material,
        // the next frame's parameters of that call, and of no other, carry
        // the material. The fill call's key is its own (the triangle and the
        // quad share theirs).
        auto callParams = [&](std::uint32_t index) {
            const Prism::Workload& workload = s.shownWorkload();
            return index < workload.drawData.extraParams.size() ? workload.drawData.extraParams[index].specularExponent
                                                                 : -1.0f;
        };
        std::vector<Prism::DrawCallKey> keys;
        {
            const Prism::Workload& workload = s.shownWorkload();
            const Prism::FramebufferPair& pair = workload.fbPairs[0];
            for (std::uint32_t j = 0; j < pair.projectionCount; ++j) {
                for (std::uint32_t k = 0; k < pair.projections[j].gameCallCount; ++k) {
                    keys.push_back(Prism::DrawCallKey::fromDrawCall(pair.projections[j].gameCalls[k].callDesc,
                                                                    workload.drawData));
                }
            }
            STEP_CHECK(keys.size() == 4, "%zu calls", keys.size());
            for (std::uint32_t c = 0; c < 4; ++c) {
                STEP_CHECK(c == fillCallIndex || !(keys[c] == keys[fillCallIndex]), "call %u has the fill call's key",
                           c);
                STEP_CHECK(callParams(c) == 5.0f, "call %u has specular exponent %f before the mod", c,
                           double(callParams(c)));
            }
        }
        {
            std::lock_guard lock(s.host->presentThread->inspectorMutex);
            debuggerChild->StateStorage.SetInt(callHeader, 1);
        }
        s.frame();
        // Right under the call's header, which only the free camera's rows
        // above it may have moved down.
        const ImGuiID createModId = ImHashStr("Create draw call mod", 0, callSeed);
        std::optional<ImVec2> createMod = s.findItem(debuggerChild, createModId, column, header->y);
        if (!createMod) createMod = s.findItem(debuggerChild, createModId, column, cameraBox->y);
        STEP_CHECK(createMod.has_value(), "no \"Create draw call mod\" button");
        // A button takes the click on the release.
        s.click(createMod->x, createMod->y, 1, [] { return true; });
        ImGuiWindow* prompt = nullptr;
        STEP_CHECK(s.framesUntil([&] { return (prompt = s.findWindow("New preset name")) != nullptr && prompt->Active; }),
                   "no name prompt");
        ImGuiWindow* library = s.findWindow("Draw call library");
        STEP_CHECK(library != nullptr && prompt->ParentWindow != nullptr && prompt->ParentWindow->RootWindow == library,
                   "the prompt is not in \"Draw call library\"");
        Prism::PresetDrawCallLibraryInspector& presets = s.host->state->presetDrawCallInspector;
        auto libraryHolds = [&](const char* name) {
            std::lock_guard lock(s.host->presentThread->inspectorMutex);
            return s.host->state->presetDrawCalls.presetMap.count(name) == 1;
        };
        std::optional<ImVec2> nameField =
            s.findItem(prompt, ImHashStr("##newPresetName", 0, prompt->ID), prompt->Pos.x + 20.0f);
        STEP_CHECK(nameField.has_value(), "no name field");
        STEP_CHECK(s.click(nameField->x, nameField->y, 1, [] { return GImGui->ActiveId != 0; }),
                   "the name field took no click");
        xdotool("key --delay 20 m o d");
        STEP_CHECK(s.framesUntil([&] { return std::string(presets.presetNameBuffer) == "mod"; }),
                   "the name field holds \"%s\"", presets.presetNameBuffer);
        std::optional<ImVec2> ok = s.findItem(prompt, ImHashStr("OK", 0, prompt->ID), prompt->Pos.x + 20.0f);
        STEP_CHECK(ok.has_value(), "no \"OK\" button");
        s.click(ok->x, ok->y, 1, [] { return true; });
        STEP_CHECK(s.framesUntil([&] { return libraryHolds("mod"); }), "\"OK\" made no preset");
        {
            std::lock_guard lock(s.host->presentThread->inspectorMutex);
            const Prism::PresetDrawCall& made = s.host->state->presetDrawCalls.presetMap.at("mod");
            STEP_CHECK(made.key == keys[fillCallIndex] && made.materialPresetName.empty(),
                       "the preset does not hold the call's key");
        }
        // The mod alone changes nothing.
        s.frame();
        STEP_CHECK(callParams(fillCallIndex) == 5.0f, "the mod without a material changed the call");

        // The row, in the list region of the window's left half.
        ImGuiWindow* rows = nullptr;
        {
            std::lock_guard lock(s.host->presentThread->inspectorMutex);
            for (ImGuiWindow* w : GImGui->Windows) {
                const std::string name = w->Name;
                if (name.rfind("Draw call library/", 0) == 0 && name.find("##drawCallPresets") != std::string::npos) {
                    rows = w;
                }
            }
        }
        STEP_CHECK(rows != nullptr, "no preset list");
        const ImGuiID rowSeed = ImHashStr("mod", 3, rows->ID);
        std::optional<ImVec2> row = s.findItem(rows, ImHashStr("mod", 0, rowSeed), rows->Pos.x + 60.0f);
        STEP_CHECK(row.has_value(), "no row \"mod\"");
        s.click(row->x, row->y, 1, [] { return true; });
        STEP_CHECK(s.framesUntil([&] { return presets.selectedPresetName == "mod"; }), "the row click selected \"%s\"",
                   presets.selectedPresetName.c_str());

        // "Material preset", then "shiny" in its list.
        ImGuiWindow* selection = s.findWindow("Draw call library/##selection");
        STEP_CHECK(selection != nullptr, "no selection panel");
        std::optional<ImVec2> combo = s.findItem(
            selection, ImHashStr("Material preset", 0, ImHashStr("mod", 3, selection->ID)), selection->Pos.x + 40.0f);
        STEP_CHECK(combo.has_value(), "no \"Material preset\" combo");
        // The combo and its choices, like buttons, take the release.
        s.click(combo->x, combo->y, 1, [] { return true; });
        STEP_CHECK(s.framesUntil([] { return GImGui->OpenPopupStack.Size == 1; }), "the combo did not open");
        ImGuiWindow* choices = s.findWindow("##Combo_");
        STEP_CHECK(choices != nullptr, "no combo list");
        std::optional<ImVec2> shiny =
            s.findItem(choices, ImHashStr("shiny", 0, choices->ID), choices->Pos.x + 20.0f);
        STEP_CHECK(shiny.has_value(), "no \"shiny\" in the combo");
        s.click(shiny->x, shiny->y, 1, [] { return true; });
        STEP_CHECK(s.framesUntil([&] {
                       std::lock_guard lock(s.host->presentThread->inspectorMutex);
                       return s.host->state->presetDrawCalls.presetMap.at("mod").materialPresetName == "shiny";
                   }),
                   "no material chosen");
        s.frame();
        for (std::uint32_t c = 0; c < 4; ++c) {
            const float want = c == fillCallIndex ? shinyExponent : 5.0f;
            STEP_CHECK(callParams(c) == want, "call %u has specular exponent %f, want %f", c, double(callParams(c)),
                       double(want));
        }
        {
            const Prism::FramebufferPair& pair = s.shownWorkload().fbPairs[0];
            const float own = pair.projections[fillProjection].gameCalls[fillCall].callDesc.extraParams.specularExponent;
            STEP_CHECK(own == shinyExponent, "the fill call's own record has %f", double(own));
        }
    }
    runtime::release_guest_memory(rdram);
    Prism::portHooks() = Prism::PortHooks();
    SDL_DestroyWindow(window);
    const std::string messages = rhi_test::takeValidationMessages();
    if (!messages.empty()) std::printf("validation messages:\n%s", messages.c_str());
    CHILD_CHECK(messages.empty());
}

TEST(FrameDebugger, DrivenByKeysAndMouseOnTheGamesFrames) {
    rhi_test::validationLogPath();
    test_support::VirtualDisplay::shared(screenWidth, screenHeight);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    // The developer windows keep their layout in "imgui.ini" in the working
    // directory (the renderer has no data folder here): the child works in a
    // folder of its own, so that it neither reads a layout left where the
    // tests run nor leaves one there.
    test_support::TempDir workingFolder;
    const test_support::ChildResult result = test_support::run_in_child([&] {
        CHILD_CHECK(::chdir(workingFolder.path().c_str()) == 0);
        // A hang anywhere, the threads' ends included, fails the case.
        alarm(240);
        rhi_test::takeValidationMessages();
        CHILD_CHECK(SDL_InitSubSystem(SDL_INIT_VIDEO) == 0);
        runSession();
    });
    EXPECT_EQ(result.exit_status, 0) << result.stdout_text << result.stderr_text;
    test_support::expect_no_sanitizer_report(result);
}

}  // namespace
