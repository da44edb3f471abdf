// Dear ImGui's SDL2 platform side: SDL events in, Dear ImGui's input state out.

#include <gtest/gtest.h>

#include <SDL.h>
#include <imgui.h>

#include <cfloat>
#include <cstring>
#include <string>

#include "prism/imgui_impl_sdl2.hpp"
#include "support/virtual_display.hpp"

namespace {

using ImGuiSDL2::Key;

// Gives each test its own window and Dear ImGui context with the SDL2 backend attached, while
// SDL's subsystems and the virtual display last for the suite. The tests build SDL events by hand
// and pass them straight to ImGui_ImplSDL2_ProcessEvent, not through SDL's queue, then read
// ImGuiIO. What the backend does once per frame is reached through frame().
class ImGuiSDL2Test : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The display has to exist before SDL's video subsystem starts, because SDL connects to
        // one at that point.
        test_support::VirtualDisplay::shared(1920, 1080);
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    }
    static void TearDownTestSuite() { SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER); }

    void SetUp() override {
        window = SDL_CreateWindow("imgui", 0, 0, 320, 240, SDL_WINDOW_VULKAN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        ImGui::CreateContext();
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        // ImGui::NewFrame needs a built font atlas, which a renderer backend would normally have
        // asked for. There is none here, so this call builds it and the pixels are ignored.
        ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        // Without a file name Dear ImGui neither loads nor saves its settings, so DestroyContext
        // writes nothing to the working directory.
        ImGui::GetIO().IniFilename = nullptr;
        // This flag belongs to the renderer side. It is set before the platform backend starts so
        // that the shutdown test can check that it survives.
        ImGui::GetIO().BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
        ASSERT_TRUE(ImGui_ImplSDL2_InitForOther(window));
    }
    void TearDown() override {
        // The initialisation test shuts the backend down itself, and the cleared user data keeps
        // it from being shut down twice. Shutdown works on ImGuiIO, so it has to come before
        // DestroyContext.
        if (ImGui::GetIO().BackendPlatformUserData != nullptr) {
            ImGui_ImplSDL2_Shutdown();
        }
        ImGui::DestroyContext();
        SDL_DestroyWindow(window);
        // Takes back the counter that FrameSizeAndTimeStep installs, so that later tests do not
        // run on standingCounter.
        ImGuiSDL2::setPerformanceCounter(nullptr);
    }

    // The backend goes first because it fills in the display size, time step and mouse state that
    // ImGui::NewFrame consumes. EndFrame closes the frame without producing draw data, which no
    // test here looks at.
    static void frame() {
        ImGui_ImplSDL2_NewFrame();
        ImGui::NewFrame();
        ImGui::EndFrame();
    }

    // Zeroes the whole union first, so fields not set here read as 0. Key code and scan code are
    // separate arguments so that a test can pair them as a foreign keyboard layout would.
    SDL_Event keyEvent(Uint32 type, SDL_Keycode sym, SDL_Scancode scancode, Uint16 mod = 0) {
        SDL_Event e;
        std::memset(&e, 0, sizeof(e));
        e.type = type;
        e.key.keysym.sym = sym;
        e.key.keysym.scancode = scancode;
        e.key.keysym.mod = mod;
        return e;
    }
    // Carries the real window's ID, so the event names the window the backend was started with.
    SDL_Event windowEvent(Uint8 what) {
        SDL_Event e;
        std::memset(&e, 0, sizeof(e));
        e.type = SDL_WINDOWEVENT;
        e.window.event = what;
        e.window.windowID = SDL_GetWindowID(window);
        return e;
    }

    SDL_Window* window = nullptr;
};

TEST_F(ImGuiSDL2Test, InitialisationAndShutdownTouchOnlyTheirOwnState) {
    ImGuiIO& io = ImGui::GetIO();
    EXPECT_STREQ(io.BackendPlatformName, "imgui_impl_sdl2");
    EXPECT_NE(io.BackendPlatformUserData, nullptr);
    EXPECT_NE(io.BackendFlags & ImGuiBackendFlags_HasMouseCursors, 0);
    EXPECT_NE(io.BackendFlags & ImGuiBackendFlags_HasSetMousePos, 0);
    EXPECT_EQ(io.BackendFlags & ImGuiBackendFlags_HasGamepad, 0);
    EXPECT_STREQ(SDL_GetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH), "1");
    EXPECT_STREQ(SDL_GetHint("SDL_IME_SHOW_UI"), "1");
    EXPECT_STREQ(SDL_GetHint("SDL_MOUSE_AUTO_CAPTURE"), "0");
    EXPECT_NE(io.GetClipboardTextFn, nullptr);
    EXPECT_NE(io.ImeSetInputScreenPosFn, nullptr);

    ImGui_ImplSDL2_Shutdown();
    EXPECT_EQ(io.BackendPlatformName, nullptr);
    EXPECT_EQ(io.BackendPlatformUserData, nullptr);
    // Compares the whole flag word, not single bits: the backend's cursor and mouse position flags
    // must be gone and the fixture's renderer flag must remain.
    EXPECT_EQ(io.BackendFlags, ImGuiBackendFlags_RendererHasVtxOffset);
}

TEST_F(ImGuiSDL2Test, MouseEvents) {
    ImGuiIO& io = ImGui::GetIO();
    SDL_Event e;
    std::memset(&e, 0, sizeof(e));
    e.type = SDL_MOUSEMOTION;
    e.motion.x = 37;
    e.motion.y = 91;
    EXPECT_TRUE(ImGui_ImplSDL2_ProcessEvent(&e));
    // No frame runs in this test, so the values must reach ImGuiIO while the event is being
    // processed.
    EXPECT_EQ(io.MousePos.x, 37.0f);
    EXPECT_EQ(io.MousePos.y, 91.0f);

    std::memset(&e, 0, sizeof(e));
    e.type = SDL_MOUSEWHEEL;
    e.wheel.preciseX = 0.5f;
    e.wheel.preciseY = -1.5f;
    EXPECT_TRUE(ImGui_ImplSDL2_ProcessEvent(&e));
    // The horizontal direction is reversed, 0.5 becoming -0.5, while the vertical one keeps its
    // sign. The integer wheel fields stay 0, so both values can only come from the precise ones.
    EXPECT_EQ(io.MouseWheelH, -0.5f);
    EXPECT_EQ(io.MouseWheel, -1.5f);

    // SDL numbers the middle button 2 and the right one 3, but Dear ImGui has right as 1 and
    // middle as 2, so subtracting one from SDL's number would swap them.
    const struct {
        Uint8 sdl;
        int imgui;
    } buttons[] = {{SDL_BUTTON_LEFT, 0}, {SDL_BUTTON_RIGHT, 1}, {SDL_BUTTON_MIDDLE, 2}, {SDL_BUTTON_X1, 3},
                   {SDL_BUTTON_X2, 4}};
    for (const auto& b : buttons) {
        std::memset(&e, 0, sizeof(e));
        e.type = SDL_MOUSEBUTTONDOWN;
        e.button.button = b.sdl;
        EXPECT_TRUE(ImGui_ImplSDL2_ProcessEvent(&e));
        EXPECT_TRUE(io.MouseDown[b.imgui]) << int(b.sdl);
        e.type = SDL_MOUSEBUTTONUP;
        EXPECT_TRUE(ImGui_ImplSDL2_ProcessEvent(&e));
        EXPECT_FALSE(io.MouseDown[b.imgui]) << int(b.sdl);
    }
    // A sixth button is not Dear ImGui's and changes nothing.
    std::memset(&e, 0, sizeof(e));
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.button = 6;
    EXPECT_FALSE(ImGui_ImplSDL2_ProcessEvent(&e));
    // The loop above released all five buttons, so one that is down here could only come from the
    // sixth button's event.
    for (bool down : io.MouseDown) {
        EXPECT_FALSE(down);
    }
}

TEST_F(ImGuiSDL2Test, TextWindowAndOtherEvents) {
    ImGuiIO& io = ImGui::GetIO();
    SDL_Event e;
    std::memset(&e, 0, sizeof(e));
    e.type = SDL_TEXTINPUT;
    // Three bytes but two characters: C3 A9 is the UTF-8 form of U+00E9, so the queue must hold
    // decoded characters, not bytes.
    std::strcpy(e.text.text, "h\xC3\xA9");
    EXPECT_TRUE(ImGui_ImplSDL2_ProcessEvent(&e));
    ASSERT_EQ(io.InputQueueCharacters.Size, 2);
    EXPECT_EQ(io.InputQueueCharacters[0], ImWchar('h'));
    EXPECT_EQ(io.InputQueueCharacters[1], ImWchar(0xE9));

    for (Uint8 what : {Uint8(SDL_WINDOWEVENT_ENTER), Uint8(SDL_WINDOWEVENT_LEAVE), Uint8(SDL_WINDOWEVENT_FOCUS_GAINED),
                       Uint8(SDL_WINDOWEVENT_FOCUS_LOST), Uint8(SDL_WINDOWEVENT_MOVED)}) {
        SDL_Event w = windowEvent(what);
        EXPECT_TRUE(ImGui_ImplSDL2_ProcessEvent(&w)) << int(what);
    }

    // The return value tells whether the backend took the event; controller and quit events are
    // left to the caller.
    std::memset(&e, 0, sizeof(e));
    e.type = SDL_CONTROLLERBUTTONDOWN;
    EXPECT_FALSE(ImGui_ImplSDL2_ProcessEvent(&e));
    e.type = SDL_QUIT;
    EXPECT_FALSE(ImGui_ImplSDL2_ProcessEvent(&e));
}

TEST_F(ImGuiSDL2Test, KeyCodesMapToNamedKeys) {
    // Both ends of the letter, digit and function key runs are listed to catch a range that is off
    // by one. SDL places keypad 0 after keypad 9, and F13 does not follow F12, so neither can be
    // reached by counting on from its neighbour. The last entry, one past F24, must map to
    // nothing.
    const struct {
        SDL_Keycode code;
        Key key;
    } cases[] = {
        {SDLK_a, Key::A},          {SDLK_z, Key::Z},           {SDLK_0, Key::Num0},
        {SDLK_9, Key::Num9},       {SDLK_F1, Key::F1},         {SDLK_F12, Key::F12},
        {SDLK_F13, Key::F13},      {SDLK_F24, Key::F24},       {SDLK_KP_0, Key::Keypad0},
        {SDLK_KP_1, Key::Keypad1}, {SDLK_KP_9, Key::Keypad9},  {SDLK_KP_ENTER, Key::KeypadEnter},
        {SDLK_KP_EQUALS, Key::KeypadEqual}, {SDLK_BACKQUOTE, Key::GraveAccent}, {SDLK_RGUI, Key::RightSuper},
        {SDLK_APPLICATION, Key::Menu}, {SDLK_AC_BACK, Key::AppBack}, {SDLK_AC_FORWARD, Key::AppForward},
        {SDLK_RETURN, Key::Enter}, {SDLK_VOLUMEUP, Key::None},  {SDLK_F24 + 1, Key::None},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ImGuiSDL2::keyFromKeycode(c.code), c.key) << c.code;
    }
}

TEST_F(ImGuiSDL2Test, KeyEventsSetModifiersStatesAndTheKeyMap) {
    ImGuiIO& io = ImGui::GetIO();
    // Before any key event the map holds the default position, where key code and scan code agree.
    EXPECT_EQ(io.KeyMap[ImGuiKey_A], SDL_SCANCODE_A);

    // On a layout where the key code 'a' lies at the scan code of Q, Dear
    // ImGui's A (select all) follows the key code there.
    SDL_Event e = keyEvent(SDL_KEYDOWN, SDLK_a, SDL_SCANCODE_Q, KMOD_RCTRL | KMOD_LSHIFT);
    EXPECT_TRUE(ImGui_ImplSDL2_ProcessEvent(&e));
    EXPECT_TRUE(io.KeyCtrl);
    EXPECT_TRUE(io.KeyShift);
    EXPECT_FALSE(io.KeyAlt);
    EXPECT_FALSE(io.KeySuper);
    EXPECT_TRUE(io.KeysDown[SDL_SCANCODE_Q]);
    EXPECT_EQ(io.KeyMap[ImGuiKey_A], SDL_SCANCODE_Q);

    // The modifiers are taken afresh from this event: Ctrl goes up without a key-up of its own,
    // and Alt and Super go down. Across the two events left and right variants are mixed, since
    // either side counts.
    e = keyEvent(SDL_KEYUP, SDLK_a, SDL_SCANCODE_Q, KMOD_RALT | KMOD_LGUI);
    EXPECT_TRUE(ImGui_ImplSDL2_ProcessEvent(&e));
    EXPECT_FALSE(io.KeysDown[SDL_SCANCODE_Q]);
    EXPECT_FALSE(io.KeyCtrl);
    EXPECT_TRUE(io.KeyAlt);
    EXPECT_TRUE(io.KeySuper);

    // A key code outside the map still reaches Dear ImGui at its scan code
    // and moves none of the named keys.
    int keyMap[ImGuiKey_COUNT];
    std::memcpy(keyMap, io.KeyMap, sizeof(keyMap));
    e = keyEvent(SDL_KEYDOWN, SDLK_VOLUMEUP, SDL_SCANCODE_VOLUMEUP);
    EXPECT_TRUE(ImGui_ImplSDL2_ProcessEvent(&e));
    EXPECT_TRUE(io.KeysDown[SDL_SCANCODE_VOLUMEUP]);
    EXPECT_EQ(std::memcmp(keyMap, io.KeyMap, sizeof(keyMap)), 0);
}

// Returns the same value at each call, so no time seems to pass between two frames.
std::uint64_t standingCounter() { return 1000; }

TEST_F(ImGuiSDL2Test, FrameSizeAndTimeStep) {
    ImGuiIO& io = ImGui::GetIO();
    ImGuiSDL2::setPerformanceCounter(standingCounter);
    frame();
    // The first frame has no earlier reading to subtract, so a sixtieth of a second is assumed.
    EXPECT_EQ(io.DeltaTime, 1.0f / 60.0f);
    EXPECT_EQ(io.DisplaySize.x, 320.0f);
    EXPECT_EQ(io.DisplaySize.y, 240.0f);
    EXPECT_EQ(io.DisplayFramebufferScale.x, 1.0f);
    // The counter stands still: one tick passes.
    frame();
    // Dear ImGui requires a time step above zero after its first frame, so an elapsed count of 0
    // is raised to one tick, the inverse of the counter's frequency.
    EXPECT_FLOAT_EQ(io.DeltaTime, float(1.0 / double(SDL_GetPerformanceFrequency())));
}

TEST_F(ImGuiSDL2Test, MouseLeaveAppliesAtTheNextFrameUnlessTheMouseComesBack) {
    // Another window holds the keyboard focus, so the mouse position is only
    // what the events say.
    SDL_Window* other = SDL_CreateWindow("other", 400, 0, 64, 64, 0);
    ASSERT_NE(other, nullptr);
    SDL_RaiseWindow(other);
    SDL_SetWindowInputFocus(other);
    // The window system moves the focus asynchronously, so events are pumped for up to 50 rounds
    // of 2 ms, about 100 ms, before the assertion below gives up.
    for (int i = 0; i < 50 && SDL_GetKeyboardFocus() == window; ++i) {
        SDL_PumpEvents();
        SDL_Delay(2);
    }
    ASSERT_NE(SDL_GetKeyboardFocus(), window);

    ImGuiIO& io = ImGui::GetIO();
    SDL_Event e;
    std::memset(&e, 0, sizeof(e));
    e.type = SDL_MOUSEMOTION;
    e.motion.x = 10;
    e.motion.y = 20;
    ImGui_ImplSDL2_ProcessEvent(&e);

    SDL_Event leave = windowEvent(SDL_WINDOWEVENT_LEAVE);
    SDL_Event enter = windowEvent(SDL_WINDOWEVENT_ENTER);
    ImGui_ImplSDL2_ProcessEvent(&leave);
    ImGui_ImplSDL2_ProcessEvent(&enter);
    // The enter event cancelled the pending leave before a frame could apply it, so the position
    // from the motion event stands.
    frame();
    EXPECT_EQ(io.MousePos.x, 10.0f);

    ImGui_ImplSDL2_ProcessEvent(&leave);
    frame();
    // With no enter event after it, the leave takes effect in this frame; -FLT_MAX is Dear ImGui's
    // mark for no mouse.
    EXPECT_EQ(io.MousePos.x, -FLT_MAX);
    EXPECT_EQ(io.MousePos.y, -FLT_MAX);
    SDL_DestroyWindow(other);
}

TEST_F(ImGuiSDL2Test, ClipboardRoundTripsUtf8) {
    ImGuiIO& io = ImGui::GetIO();
    // Holds a two-byte and a three-byte UTF-8 sequence beside plain ASCII.
    const char* text = "Kesv\xC3\xA1ra \xE2\x9A\xBD";
    io.SetClipboardTextFn(io.ClipboardUserData, text);
    EXPECT_STREQ(io.GetClipboardTextFn(io.ClipboardUserData), text);
    // Asking again replaces the kept text.
    EXPECT_STREQ(io.GetClipboardTextFn(io.ClipboardUserData), text);
}

TEST_F(ImGuiSDL2Test, CursorFollowsDearImGui) {
    ImGuiIO& io = ImGui::GetIO();
    frame();
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);
    io.MouseDrawCursor = true;
    frame();
    // Dear ImGui now draws the cursor itself, so the system's must be hidden or two would show.
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
    // Forbidden cursor changes leave SDL's cursor as it is.
    io.ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
    // Without the flag above this would bring the system cursor back, so its staying hidden shows
    // that the flag is obeyed.
    io.MouseDrawCursor = false;
    frame();
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
    // Cursor visibility is SDL's state, not the context's, so it is restored for the tests that
    // follow.
    SDL_ShowCursor(SDL_ENABLE);
}

TEST_F(ImGuiSDL2Test, GameControllersAreLeftAlone) {
    const int device = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 15, 0);
    ASSERT_GE(device, 0) << SDL_GetError();
    const SDL_JoystickID instance = SDL_JoystickGetDeviceInstanceID(device);
    ImGuiIO& io = ImGui::GetIO();
    // Asks for gamepad navigation, so the checks below hold even when the application wants it.
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableGamepad;
    for (int i = 0; i < 3; ++i) {
        frame();
    }
    EXPECT_EQ(io.BackendFlags & ImGuiBackendFlags_HasGamepad, 0);
    // SDL finds a device by instance ID only while it is open, so null here shows that the frames
    // did not open the controller.
    EXPECT_EQ(SDL_JoystickFromInstanceID(instance), nullptr);
    EXPECT_EQ(SDL_GameControllerFromInstanceID(instance), nullptr);
    for (float input : io.NavInputs) {
        EXPECT_EQ(input, 0.0f);
    }
    SDL_JoystickDetachVirtual(device);
}

}  // namespace
