// Dear ImGui's SDL2 platform side for the developer windows: SDL events become
// Dear ImGui input, and each frame gets the display size, the time step, the
// mouse and the system cursor. The installed Dear ImGui takes input through
// its key and mouse state arrays: a key's state lives at its scan code, and
// the keys Dear ImGui itself names point there through its key map, following
// the key code so that a layout's letters are the letters Dear ImGui sees.
// It never opens, polls or reports a game controller: the game's controllers
// belong to the platform shell.
#pragma once

#include <cstdint>

struct SDL_Window;
struct SDL_Renderer;
union SDL_Event;

bool ImGui_ImplSDL2_InitForOther(SDL_Window* window);
bool ImGui_ImplSDL2_InitForOpenGL(SDL_Window* window, void* sdlGLContext);
bool ImGui_ImplSDL2_InitForVulkan(SDL_Window* window);
bool ImGui_ImplSDL2_InitForD3D(SDL_Window* window);
bool ImGui_ImplSDL2_InitForMetal(SDL_Window* window);
bool ImGui_ImplSDL2_InitForSDLRenderer(SDL_Window* window, SDL_Renderer* renderer);
void ImGui_ImplSDL2_Shutdown();
void ImGui_ImplSDL2_NewFrame();
// True when the backend handled the event's type.
bool ImGui_ImplSDL2_ProcessEvent(const SDL_Event* event);

namespace ImGuiSDL2 {

// The keys the backend names, from SDL key codes.
enum class Key : int {
    None = 0,
    Tab, LeftArrow, RightArrow, UpArrow, DownArrow, PageUp, PageDown, Home, End, Insert, Delete, Backspace,
    Space, Enter, Escape,
    Apostrophe, Comma, Minus, Period, Slash, Semicolon, Equal, LeftBracket, Backslash, RightBracket, GraveAccent,
    CapsLock, ScrollLock, NumLock, PrintScreen, Pause,
    Keypad0, Keypad1, Keypad2, Keypad3, Keypad4, Keypad5, Keypad6, Keypad7, Keypad8, Keypad9,
    KeypadDecimal, KeypadDivide, KeypadMultiply, KeypadSubtract, KeypadAdd, KeypadEnter, KeypadEqual,
    LeftCtrl, LeftShift, LeftAlt, LeftSuper, RightCtrl, RightShift, RightAlt, RightSuper, Menu,
    Num0, Num1, Num2, Num3, Num4, Num5, Num6, Num7, Num8, Num9,
    A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
    F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12, F13, F14, F15, F16, F17, F18, F19, F20, F21, F22, F23,
    F24, AppBack, AppForward,
};

Key keyFromKeycode(std::int32_t keycode);

// The performance counter the time step is measured with; SDL's by default.
// For tests that need a counter that stands still.
void setPerformanceCounter(std::uint64_t (*counter)());

}  // namespace ImGuiSDL2
