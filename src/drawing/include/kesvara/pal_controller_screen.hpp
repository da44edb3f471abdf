// The controller screen drawn over the game's own: the port's scheme labels,
// action rows and help line in place of the game's controller pictures. It is
// enabled once at start-up, for the supported image only.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "guest/guest.h"
#include "kesvara/controller_schemes.hpp"
#include "kesvara/port_preferences.hpp"
#include "kesvara/profile_entry.hpp"

namespace kesvara {

// True when the image is exactly 16 MiB and its SHA-256 is the supported
// release's; enables the controller screen. False leaves it as it was.
bool configure_pal_controller_screen(std::span<const std::uint8_t> image);

// The name of a physical control on a pad of `family`, as the artwork's glyph
// table names its picture ("Cross", "B", "LB" ...). Controls 0 to 7 only.
std::string football_control_label(platform::Family family, PhysicalControl control);

struct PalControllerScreenRow {
    std::uint8_t glyph_family = 0;  // the glyph's pad family, 4 for the keyboard
    std::string glyph;              // the glyph's name
    std::string text;               // the action's label
};

struct PalControllerScreenView {
    std::array<std::string, 4> labels;  // per port column: "Type 1" to "Type 5" or "Free"
    std::uint32_t port = 0;             // the selected port
    std::array<PalControllerScreenRow, 8> rows;  // one per football action, in action order
    std::string message;                // the help line
    bool free_mode = false;             // the free-binding editor is open
    std::uint32_t action = 0;           // the action being assigned
};

// The game's routines the screen is drawn through; all four must be present.
struct PalControllerScreenFunctions {
    guest_function* initialize_sprite = nullptr;    // initialises a sprite record
    guest_function* attach_sprite_image = nullptr;  // the game's function at 0x80007C2C
    guest_function* draw_sprite = nullptr;          // the game's sprite routine
    guest_function* draw_text = nullptr;            // the game's text routine, for the engine-text drawer
};

// Changes the display list the game has just built for its controller screen:
// removes its port-type pictures (and, when the whole panel is recognised, its
// controller diagram) and draws the view in their place through the game's
// routines, from inside a hooked game call whose context is `context`. True
// when the frame was changed; false leaves guest memory untouched.
bool draw_pal_controller_screen(std::span<std::uint8_t> rdram, const guest_context& context,
                                const PalControllerScreenView& view, const PalControllerScreenFunctions& functions);

// What the view is gathered from besides the football controller editor and
// the game's memory: the screen's hooks and the platform's ports.
struct PalControllerScreenSources {
    void (*ensure_editor)() = nullptr;        // opens an editing pass when none is open
    bool (*save_failed)() = nullptr;          // the last save of a port's scheme failed
    std::uint32_t (*active_port)() = nullptr;  // the port whose device was used last
    std::uint32_t (*start_family)(std::uint32_t port) = nullptr;  // family of the port's Start prompt, 4 keyboard
    std::string (*start_label)(std::uint32_t port) = nullptr;     // the pad's name of its Start button
    std::string (*a_label)(std::uint32_t port) = nullptr;         // the label of the port's A prompt
    // The keyboard key that sends one console button, as play reads the
    // keyboard; empty when no key sends it.
    std::string (*keyboard_key)(std::uint16_t console_button) = nullptr;
};

// Builds the frame's view from the football controller editor (selecting the
// last used port unless the free-binding editor is open) and the sources.
// False, with nothing drawn, when the selected port's game controller type
// is above 2.
bool build_pal_controller_screen_view(std::span<const std::uint8_t> rdram, const PalControllerScreenSources& sources,
                                      PalControllerScreenView& view);

// Builds the view and draws it; false when either step left the frame alone.
bool draw_pal_football_controller(std::span<std::uint8_t> rdram, const guest_context& context,
                                  const PalControllerScreenSources& sources,
                                  const PalControllerScreenFunctions& functions);

// The guest ranges the drawing proves before it changes anything.
struct PalControllerScreenProfile {
    ProfileDigest update_code;         // 196 bytes at 0x802C48F4
    ProfileDigest confirm_code;        // 188 bytes at 0x802C49B8
    ProfileDigest type_texture;        // 8,576 bytes at 0x80270140
    ProfileDigest overlay_data;        // 6,704 bytes at 0x802CD8D0
    ProfileDigest font_sheet;          // 12,288 bytes at 0x80352800
    ProfileDigest font_palette;        // 32 bytes at 0x80087460
    ProfileDigest sprite_initializer;  // 96 bytes at 0x80008A54
    ProfileDigest image_routine;       // 100 bytes at 0x80007C2C
    ProfileDigest sprite_routine;      // 2,220 bytes at 0x80041B50
    ProfileDigest text_routine;        // 764 bytes at 0x80048660
};

const PalControllerScreenProfile& pal_controller_screen_profile();

namespace profile_detail {
// Tests prove against a synthetic profile; null puts the build's own back.
void use_pal_controller_screen_profile(const PalControllerScreenProfile* profile);
}  // namespace profile_detail

namespace controller_screen_detail {
// The controller-screen test of the screen's hooks: true while the game's
// controller screen shows (the lead-in handler counting when asked). Until
// one is installed the screen is never recognised and nothing is drawn.
using ScreenTest = bool (*)(std::uint8_t* rdram, bool include_lead_in);
void use_controller_screen_test(ScreenTest test);
// Only for tests: the start-up check's flag set or cleared directly.
void set_configured(bool configured);
}  // namespace controller_screen_detail

}  // namespace kesvara
