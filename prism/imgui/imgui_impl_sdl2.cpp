// Dear ImGui's SDL2 platform side. The installed Dear ImGui takes input
// through io.KeysDown/KeyMap/MousePos/MouseDown/MouseWheel, so each SDL event
// is written there: a key's state at its scan code, and the keys Dear ImGui
// names pointed at the scan code of the key whose key code they are.

#include "prism/imgui_impl_sdl2.hpp"

#include <SDL.h>
#include <imgui.h>

#include <cfloat>
#include <cstring>
#include <initializer_list>
#include <new>

namespace {

// Feeds SDL input, window size and timing into Dear ImGui's io, and carries cursor shape, mouse
// position and clipboard text back to SDL. An init function allocates this state and hangs it on
// io.BackendPlatformUserData, so it belongs to the current Dear ImGui context and backendData()
// finds it again. Between frames, ImGui_ImplSDL2_ProcessEvent writes events into io and into the
// button mask and leave marker here. ImGui_ImplSDL2_NewFrame, called before ImGui::NewFrame, then
// turns those into the frame's size, time step, mouse position and cursor. Shutdown must run while
// the same context is current.
struct BackendData {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    Uint64 time = 0;
    char* clipboardText = nullptr;
    Uint32 mouseWindowId = 0;
    int mouseButtonsDown = 0;
    SDL_Cursor* mouseCursors[ImGuiMouseCursor_COUNT] = {};
    SDL_Cursor* lastMouseCursor = nullptr;
    int pendingMouseLeaveFrame = 0;
    bool mouseCanUseGlobalState = false;
};

// Shared by the whole process, not kept per context. The default lambda captures nothing, so it
// converts to a plain function pointer.
std::uint64_t (*performanceCounter)() = [] { return std::uint64_t(SDL_GetPerformanceCounter()); };

// Gives null without a context, before init and after shutdown. The context test comes first
// because ImGui::GetIO() needs a current context.
BackendData* backendData() {
    return ImGui::GetCurrentContext() != nullptr ? static_cast<BackendData*>(ImGui::GetIO().BackendPlatformUserData)
                                                 : nullptr;
}

const char* getClipboardText(void*) {
    BackendData* bd = backendData();
    // SDL hands over a string that the caller must free, while Dear ImGui only borrows the
    // pointer. The last string is therefore kept until the next read or shutdown, and text
    // returned earlier dangles after a new call.
    if (bd->clipboardText != nullptr) {
        SDL_free(bd->clipboardText);
    }
    bd->clipboardText = SDL_GetClipboardText();
    return bd->clipboardText;
}

void setClipboardText(void*, const char* text) { SDL_SetClipboardText(text); }

// The installed Dear ImGui reports only where text input happens; the line is
// as tall as the current font.
void setImeInputPosition(int x, int y) {
    SDL_Rect r;
    r.x = x;
    r.y = y;
    r.w = 1;
    // The cast drops any fraction, so a font size of 17.5 gives a height of 17.
    r.h = int(ImGui::GetFontSize());
    SDL_SetTextInputRect(&r);
}

// The keys the installed Dear ImGui itself names, and ours for them.
struct LegacyKey {
    ImGuiKey imguiKey;
    ImGuiSDL2::Key key;
    // Used by init as the starting place for the key; the first key event with a matching key code
    // replaces it in io.KeyMap.
    SDL_Scancode defaultScancode;
};
constexpr LegacyKey LegacyKeys[] = {
    {ImGuiKey_Tab, ImGuiSDL2::Key::Tab, SDL_SCANCODE_TAB},
    {ImGuiKey_LeftArrow, ImGuiSDL2::Key::LeftArrow, SDL_SCANCODE_LEFT},
    {ImGuiKey_RightArrow, ImGuiSDL2::Key::RightArrow, SDL_SCANCODE_RIGHT},
    {ImGuiKey_UpArrow, ImGuiSDL2::Key::UpArrow, SDL_SCANCODE_UP},
    {ImGuiKey_DownArrow, ImGuiSDL2::Key::DownArrow, SDL_SCANCODE_DOWN},
    {ImGuiKey_PageUp, ImGuiSDL2::Key::PageUp, SDL_SCANCODE_PAGEUP},
    {ImGuiKey_PageDown, ImGuiSDL2::Key::PageDown, SDL_SCANCODE_PAGEDOWN},
    {ImGuiKey_Home, ImGuiSDL2::Key::Home, SDL_SCANCODE_HOME},
    {ImGuiKey_End, ImGuiSDL2::Key::End, SDL_SCANCODE_END},
    {ImGuiKey_Insert, ImGuiSDL2::Key::Insert, SDL_SCANCODE_INSERT},
    {ImGuiKey_Delete, ImGuiSDL2::Key::Delete, SDL_SCANCODE_DELETE},
    {ImGuiKey_Backspace, ImGuiSDL2::Key::Backspace, SDL_SCANCODE_BACKSPACE},
    {ImGuiKey_Space, ImGuiSDL2::Key::Space, SDL_SCANCODE_SPACE},
    {ImGuiKey_Enter, ImGuiSDL2::Key::Enter, SDL_SCANCODE_RETURN},
    {ImGuiKey_Escape, ImGuiSDL2::Key::Escape, SDL_SCANCODE_ESCAPE},
    {ImGuiKey_KeyPadEnter, ImGuiSDL2::Key::KeypadEnter, SDL_SCANCODE_KP_ENTER},
    {ImGuiKey_A, ImGuiSDL2::Key::A, SDL_SCANCODE_A},
    {ImGuiKey_C, ImGuiSDL2::Key::C, SDL_SCANCODE_C},
    {ImGuiKey_V, ImGuiSDL2::Key::V, SDL_SCANCODE_V},
    {ImGuiKey_X, ImGuiSDL2::Key::X, SDL_SCANCODE_X},
    {ImGuiKey_Y, ImGuiSDL2::Key::Y, SDL_SCANCODE_Y},
    {ImGuiKey_Z, ImGuiSDL2::Key::Z, SDL_SCANCODE_Z},
};

bool init(SDL_Window* window, SDL_Renderer* renderer) {
    ImGuiIO& io = ImGui::GetIO();
    // A second init on the same context would overwrite the pointer and leak the first state with
    // its cursors.
    IM_ASSERT(io.BackendPlatformUserData == nullptr && "Already initialized a platform backend!");

    // Stays false for a driver outside the list, or when SDL reports none. With "wayland", for
    // example, the mouse position comes from motion events alone, and updateMouseData never asks
    // for desktop coordinates.
    bool canUseGlobalState = false;
    if (const char* driver = SDL_GetCurrentVideoDriver()) {
        for (const char* prefix : {"windows", "cocoa", "x11", "DIVE", "VMAN"}) {
            // Compares only the prefix's length, so a driver name that continues after the prefix
            // still matches.
            if (std::strncmp(driver, prefix, std::strlen(prefix)) == 0) {
                canUseGlobalState = true;
            }
        }
    }

    // Memory comes from Dear ImGui's allocator with the object built in place, so shutdown has to
    // run the destructor by hand and release it with IM_FREE; a plain delete would not match.
    auto* bd = new (IM_ALLOC(sizeof(BackendData))) BackendData();
    io.BackendPlatformUserData = bd;
    io.BackendPlatformName = "imgui_impl_sdl2";
    io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors;
    io.BackendFlags |= ImGuiBackendFlags_HasSetMousePos;
    bd->mouseCanUseGlobalState = canUseGlobalState;
    bd->window = window;
    bd->renderer = renderer;

    io.GetClipboardTextFn = getClipboardText;
    io.SetClipboardTextFn = setClipboardText;
    io.ClipboardUserData = nullptr;
    io.ImeSetInputScreenPosFn = setImeInputPosition;

    // Gives the named keys a usable position before any key has been pressed. ProcessEvent later
    // moves entries to suit the keyboard layout.
    for (const LegacyKey& k : LegacyKeys) {
        io.KeyMap[k.imguiKey] = k.defaultScancode;
    }

    // Creation can fail and leave null in a slot. updateMouseCursor then falls back to the arrow,
    // and shutdown skips the slot.
    bd->mouseCursors[ImGuiMouseCursor_Arrow] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
    bd->mouseCursors[ImGuiMouseCursor_TextInput] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_IBEAM);
    bd->mouseCursors[ImGuiMouseCursor_ResizeAll] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_SIZEALL);
    bd->mouseCursors[ImGuiMouseCursor_ResizeNS] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_SIZENS);
    bd->mouseCursors[ImGuiMouseCursor_ResizeEW] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_SIZEWE);
    bd->mouseCursors[ImGuiMouseCursor_ResizeNESW] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_SIZENESW);
    bd->mouseCursors[ImGuiMouseCursor_ResizeNWSE] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_SIZENWSE);
    bd->mouseCursors[ImGuiMouseCursor_Hand] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_HAND);
    bd->mouseCursors[ImGuiMouseCursor_NotAllowed] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_NO);

    // Lets the click that focuses the window also arrive as a button event, instead of being
    // swallowed by the focus change.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    SDL_SetHint("SDL_IME_SHOW_UI", "1");
    // Turns off SDL's own capture on button press, because updateMouseData captures and releases
    // the mouse itself.
    SDL_SetHint("SDL_MOUSE_AUTO_CAPTURE", "0");
    return true;
}

// Overwrites the four flags from the event's modifier mask, so they follow SDL's state rather than
// counting presses. Each KMOD mask covers the left and right key together.
void setModifiers(ImGuiIO& io, Uint16 mods) {
    io.KeyCtrl = (mods & KMOD_CTRL) != 0;
    io.KeyShift = (mods & KMOD_SHIFT) != 0;
    io.KeyAlt = (mods & KMOD_ALT) != 0;
    io.KeySuper = (mods & KMOD_GUI) != 0;
}

// Translates SDL's button order, where middle comes before right, to Dear ImGui's, where right is
// 1 and middle is 2. A result of -1 means the button has no slot and must not be used as an index
// or shift.
int mouseButtonIndex(Uint8 button) {
    switch (button) {
    case SDL_BUTTON_LEFT: return 0;
    case SDL_BUTTON_RIGHT: return 1;
    case SDL_BUTTON_MIDDLE: return 2;
    case SDL_BUTTON_X1: return 3;
    case SDL_BUTTON_X2: return 4;
    default: return -1;
    }
}

void updateMouseData(BackendData* bd, ImGuiIO& io) {
    // While a button is held, capture keeps motion events coming after the pointer leaves the
    // window, so drags continue. It precedes the focus test so that capture is also released when
    // the window has lost focus.
    SDL_CaptureMouse(bd->mouseButtonsDown != 0 ? SDL_TRUE : SDL_FALSE);
    if (SDL_GetKeyboardFocus() != bd->window) {
        return;
    }
    // The warp comes before the desktop position is read below; reading first would replace the
    // position Dear ImGui asked for.
    if (io.WantSetMousePos) {
        SDL_WarpMouseInWindow(bd->window, int(io.MousePos.x), int(io.MousePos.y));
    }
    // With no button held, the pointer is polled so that it stays known outside the window, where
    // motion events stop. Desktop coordinates become window ones by subtraction: a pointer at
    // 500,300 with the window at 100,50 gives 400,250. During a drag, captured motion events
    // supply the position instead.
    if (bd->mouseCanUseGlobalState && bd->mouseButtonsDown == 0) {
        int mouseX = 0, mouseY = 0, windowX = 0, windowY = 0;
        SDL_GetGlobalMouseState(&mouseX, &mouseY);
        SDL_GetWindowPosition(bd->window, &windowX, &windowY);
        io.MousePos = ImVec2(float(mouseX - windowX), float(mouseY - windowY));
    }
}

void updateMouseCursor(BackendData* bd, ImGuiIO& io) {
    // Returns before touching shape or visibility, leaving both to the application.
    if ((io.ConfigFlags & ImGuiConfigFlags_NoMouseCursorChange) != 0) {
        return;
    }
    const ImGuiMouseCursor cursor = ImGui::GetMouseCursor();
    // Dear ImGui either draws the cursor itself or wants none, so the system cursor is hidden to
    // avoid showing two.
    if (io.MouseDrawCursor || cursor == ImGuiMouseCursor_None) {
        SDL_ShowCursor(SDL_FALSE);
        return;
    }
    SDL_Cursor* expected =
        bd->mouseCursors[cursor] != nullptr ? bd->mouseCursors[cursor] : bd->mouseCursors[ImGuiMouseCursor_Arrow];
    // SDL is called only when the shape changes, not on every frame.
    if (bd->lastMouseCursor != expected) {
        SDL_SetCursor(expected);
        bd->lastMouseCursor = expected;
    }
    SDL_ShowCursor(SDL_TRUE);
}

}  // namespace

namespace ImGuiSDL2 {

// Maps by key code, which follows the keyboard layout, not by physical position. The range
// branches add an offset, so they rely on Key listing its letters, digits, function keys and
// keypad digits consecutively: SDLK_d is 3 past SDLK_a and becomes Key::A + 3. Unknown codes give
// Key::None.
Key keyFromKeycode(std::int32_t keycode) {
    if (keycode >= SDLK_a && keycode <= SDLK_z) {
        return Key(int(Key::A) + (keycode - SDLK_a));
    }
    if (keycode >= SDLK_0 && keycode <= SDLK_9) {
        return Key(int(Key::Num0) + (keycode - SDLK_0));
    }
    if (keycode >= SDLK_F1 && keycode <= SDLK_F12) {
        return Key(int(Key::F1) + (keycode - SDLK_F1));
    }
    // Needs its own range because SDL's codes for F13 to F24 do not follow directly on F12.
    if (keycode >= SDLK_F13 && keycode <= SDLK_F24) {
        return Key(int(Key::F13) + (keycode - SDLK_F13));
    }
    if (keycode >= SDLK_KP_1 && keycode <= SDLK_KP_9) {
        return Key(int(Key::Keypad1) + (keycode - SDLK_KP_1));
    }
    switch (keycode) {
    case SDLK_TAB: return Key::Tab;
    case SDLK_LEFT: return Key::LeftArrow;
    case SDLK_RIGHT: return Key::RightArrow;
    case SDLK_UP: return Key::UpArrow;
    case SDLK_DOWN: return Key::DownArrow;
    case SDLK_PAGEUP: return Key::PageUp;
    case SDLK_PAGEDOWN: return Key::PageDown;
    case SDLK_HOME: return Key::Home;
    case SDLK_END: return Key::End;
    case SDLK_INSERT: return Key::Insert;
    case SDLK_DELETE: return Key::Delete;
    case SDLK_BACKSPACE: return Key::Backspace;
    case SDLK_SPACE: return Key::Space;
    case SDLK_RETURN: return Key::Enter;
    case SDLK_ESCAPE: return Key::Escape;
    case SDLK_QUOTE: return Key::Apostrophe;
    case SDLK_COMMA: return Key::Comma;
    case SDLK_MINUS: return Key::Minus;
    case SDLK_PERIOD: return Key::Period;
    case SDLK_SLASH: return Key::Slash;
    case SDLK_SEMICOLON: return Key::Semicolon;
    case SDLK_EQUALS: return Key::Equal;
    case SDLK_LEFTBRACKET: return Key::LeftBracket;
    case SDLK_BACKSLASH: return Key::Backslash;
    case SDLK_RIGHTBRACKET: return Key::RightBracket;
    case SDLK_BACKQUOTE: return Key::GraveAccent;
    case SDLK_CAPSLOCK: return Key::CapsLock;
    case SDLK_SCROLLLOCK: return Key::ScrollLock;
    case SDLK_NUMLOCKCLEAR: return Key::NumLock;
    case SDLK_PRINTSCREEN: return Key::PrintScreen;
    case SDLK_PAUSE: return Key::Pause;
    // SDL places keypad 0 after keypad 9, so it cannot join the range that starts at keypad 1.
    case SDLK_KP_0: return Key::Keypad0;
    case SDLK_KP_PERIOD: return Key::KeypadDecimal;
    case SDLK_KP_DIVIDE: return Key::KeypadDivide;
    case SDLK_KP_MULTIPLY: return Key::KeypadMultiply;
    case SDLK_KP_MINUS: return Key::KeypadSubtract;
    case SDLK_KP_PLUS: return Key::KeypadAdd;
    case SDLK_KP_ENTER: return Key::KeypadEnter;
    case SDLK_KP_EQUALS: return Key::KeypadEqual;
    case SDLK_LCTRL: return Key::LeftCtrl;
    case SDLK_LSHIFT: return Key::LeftShift;
    case SDLK_LALT: return Key::LeftAlt;
    case SDLK_LGUI: return Key::LeftSuper;
    case SDLK_RCTRL: return Key::RightCtrl;
    case SDLK_RSHIFT: return Key::RightShift;
    case SDLK_RALT: return Key::RightAlt;
    case SDLK_RGUI: return Key::RightSuper;
    case SDLK_APPLICATION: return Key::Menu;
    case SDLK_AC_BACK: return Key::AppBack;
    case SDLK_AC_FORWARD: return Key::AppForward;
    default: return Key::None;
    }
}

// Null restores SDL's counter. A replacement must tick at SDL_GetPerformanceFrequency() per
// second, since NewFrame divides by that rate whichever counter is in use.
void setPerformanceCounter(std::uint64_t (*counter)()) {
    performanceCounter = counter != nullptr ? counter : [] { return std::uint64_t(SDL_GetPerformanceCounter()); };
}

}  // namespace ImGuiSDL2

bool ImGui_ImplSDL2_InitForOther(SDL_Window* window) { return init(window, nullptr); }
// The context argument is ignored. Only the SDL renderer variant below passes something beyond the
// window, and that renderer decides how NewFrame measures the framebuffer.
bool ImGui_ImplSDL2_InitForOpenGL(SDL_Window* window, void*) { return init(window, nullptr); }
bool ImGui_ImplSDL2_InitForVulkan(SDL_Window* window) { return init(window, nullptr); }
bool ImGui_ImplSDL2_InitForD3D(SDL_Window* window) { return init(window, nullptr); }
bool ImGui_ImplSDL2_InitForMetal(SDL_Window* window) { return init(window, nullptr); }
bool ImGui_ImplSDL2_InitForSDLRenderer(SDL_Window* window, SDL_Renderer* renderer) { return init(window, renderer); }

void ImGui_ImplSDL2_Shutdown() {
    BackendData* bd = backendData();
    IM_ASSERT(bd != nullptr && "No platform backend to shutdown, or already shutdown?");
    ImGuiIO& io = ImGui::GetIO();
    if (bd->clipboardText != nullptr) {
        SDL_free(bd->clipboardText);
    }
    // Iterates by reference so that the slot itself is cleared, not a copy of the pointer.
    for (SDL_Cursor*& cursor : bd->mouseCursors) {
        if (cursor != nullptr) {
            SDL_FreeCursor(cursor);
            cursor = nullptr;
        }
    }
    io.BackendPlatformName = nullptr;
    // Cleared before the memory is released, so backendData() reports null afterwards and init's
    // assertion passes if the backend is started again.
    io.BackendPlatformUserData = nullptr;
    io.BackendFlags &= ~(ImGuiBackendFlags_HasMouseCursors | ImGuiBackendFlags_HasSetMousePos);
    bd->~BackendData();
    IM_FREE(bd);
}

// Needs a current context and a completed init. The result tells whether the event type or button
// is one handled here, not whether Dear ImGui wants the input to itself; a window event returns
// true even when nothing is done with it.
bool ImGui_ImplSDL2_ProcessEvent(const SDL_Event* event) {
    ImGuiIO& io = ImGui::GetIO();
    BackendData* bd = backendData();
    switch (event->type) {
    case SDL_MOUSEMOTION:
        io.MousePos = ImVec2(float(event->motion.x), float(event->motion.y));
        return true;
    case SDL_MOUSEWHEEL:
        // Wheel movement is added up because several events can arrive before one frame: two of
        // 0.5 scroll by 1.0. The horizontal sign is flipped since SDL counts right as positive and
        // Dear ImGui counts left.
        io.MouseWheelH += -event->wheel.preciseX;
        io.MouseWheel += event->wheel.preciseY;
        return true;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        const int button = mouseButtonIndex(event->button.button);
        if (button < 0) {
            return false;
        }
        const bool down = event->type == SDL_MOUSEBUTTONDOWN;
        io.MouseDown[button] = down;
        // One bit per button, so releasing one leaves the others held. Left and middle down make 1
        // | 4 = 5, and releasing left leaves 4, which keeps the capture and drag handling active.
        bd->mouseButtonsDown = down ? (bd->mouseButtonsDown | (1 << button)) : (bd->mouseButtonsDown & ~(1 << button));
        return true;
    }
    case SDL_TEXTINPUT:
        io.AddInputCharactersUTF8(event->text.text);
        return true;
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        setModifiers(io, event->key.keysym.mod);
        const bool down = event->type == SDL_KEYDOWN;
        const ImGuiSDL2::Key key = ImGuiSDL2::keyFromKeycode(event->key.keysym.sym);
        const int scancode = int(event->key.keysym.scancode);
        // A key Dear ImGui names follows the key code to wherever it lies.
        for (const LegacyKey& k : LegacyKeys) {
            if (k.key == key) {
                // On a French layout the key at SDL_SCANCODE_Q produces SDLK_a, so the entry for
                // ImGuiKey_A moves there. The state below is stored under the same scan code,
                // which lets Dear ImGui's lookup through KeyMap find it.
                io.KeyMap[k.imguiKey] = scancode;
            }
        }
        // Guards the array against scan codes outside its bounds; such a key still updates the
        // modifiers.
        if (scancode >= 0 && scancode < int(IM_ARRAYSIZE(io.KeysDown))) {
            io.KeysDown[scancode] = down;
        }
        return true;
    }
    case SDL_WINDOWEVENT: {
        const Uint8 windowEvent = event->window.event;
        if (windowEvent == SDL_WINDOWEVENT_ENTER) {
            bd->mouseWindowId = event->window.windowID;
            // Cancels a leave that has not been acted on, so a quick leave and return does not
            // drop the mouse position.
            bd->pendingMouseLeaveFrame = 0;
        } else if (windowEvent == SDL_WINDOWEVENT_LEAVE) {
            // Only marks the leave; NewFrame clears the position later. Adding 1 also keeps the
            // marker from being 0, which means nothing is pending.
            bd->pendingMouseLeaveFrame = ImGui::GetFrameCount() + 1;
        } else if (windowEvent == SDL_WINDOWEVENT_FOCUS_GAINED) {
            io.AddFocusEvent(true);
        } else if (windowEvent == SDL_WINDOWEVENT_FOCUS_LOST) {
            io.AddFocusEvent(false);
        }
        return true;
    }
    default:
        return false;
    }
}

void ImGui_ImplSDL2_NewFrame() {
    BackendData* bd = backendData();
    IM_ASSERT(bd != nullptr && "Did you call ImGui_ImplSDL2_Init()?");
    ImGuiIO& io = ImGui::GetIO();

    int width = 0, height = 0;
    SDL_GetWindowSize(bd->window, &width, &height);
    if ((SDL_GetWindowFlags(bd->window) & SDL_WINDOW_MINIMIZED) != 0) {
        // A minimized window reports an empty display, whatever size SDL still holds for it.
        width = height = 0;
    }
    int displayWidth = 0, displayHeight = 0;
    // Output size is in pixels while the window size may be in scaled units, so both are needed
    // for the ratio below.
    if (bd->renderer != nullptr) {
        SDL_GetRendererOutputSize(bd->renderer, &displayWidth, &displayHeight);
    } else {
        SDL_GL_GetDrawableSize(bd->window, &displayWidth, &displayHeight);
    }
    io.DisplaySize = ImVec2(float(width), float(height));
    // Avoids dividing by zero; the previous scale stays in place while the window has no area. A
    // 1280x720 window with 2560x1440 pixels gives a scale of 2 on both axes.
    if (width > 0 && height > 0) {
        io.DisplayFramebufferScale = ImVec2(float(displayWidth) / float(width), float(displayHeight) / float(height));
    }

    static const Uint64 frequency = SDL_GetPerformanceFrequency();
    Uint64 current = performanceCounter();
    // Forces time forward by at least one tick when the counter stalls or runs backwards, because
    // Dear ImGui requires a positive DeltaTime after the first frame. It also keeps the stored
    // time above 0, the value that marks the first frame.
    if (current <= bd->time) {
        current = bd->time + 1;
    }
    // The first frame has nothing to subtract and assumes 1/60 second. Later, 20,000 ticks at
    // 1,000,000 per second give 0.02. The subtraction is done on integers, so large counter values
    // lose no precision.
    io.DeltaTime = bd->time > 0 ? float(double(current - bd->time) / double(frequency)) : 1.0f / 60.0f;
    bd->time = current;

    // Runs before ImGui::NewFrame raises the frame count: a leave seen at count 41 stores 42,
    // which passes the test at 41. A held button blocks the reset, so a drag out of the window
    // keeps its position.
    if (bd->pendingMouseLeaveFrame != 0 && bd->pendingMouseLeaveFrame >= ImGui::GetFrameCount() &&
        bd->mouseButtonsDown == 0) {
        bd->mouseWindowId = 0;
        bd->pendingMouseLeaveFrame = 0;
        // Dear ImGui reads -FLT_MAX as no mouse present, which ends hovering. The order matters:
        // updateMouseData comes next and may replace this with the real desktop position if the
        // window has keyboard focus.
        io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    }

    updateMouseData(bd, io);
    updateMouseCursor(bd, io);
}
