// The fake game routines of drawing through the game's own routines, as the
// game has them: C for the VR4300 (support/guest/drawing_routines.c),
// translated at build time and registered in a section registry at the
// game's addresses, so that `find` resolves 0x8004C59C to the sound routine,
// 0x80008A54, 0x80007C2C, 0x80041B50 and 0x80048660 to the sprite
// initialiser, the image routine, the sprite routine and the text routine.
// The sound routine and its appender also have their code where the game has
// it: `load` writes the program into guest memory, so that their proved
// ranges hold the bytes that run. Link test_support_drawing_routines.
#pragma once

#include <cstdint>
#include <memory>

#include "guest/guest.h"
#include "support/guest/drawing_routines.h"

namespace test_support {

inline constexpr std::uint32_t failure_word = FAILURE_WORD;
inline constexpr std::uint32_t line_command = LINE_COMMAND;
inline constexpr std::uint32_t code_command = CODE_COMMAND;

struct DrawingRoutineAddresses {
    static constexpr std::uint32_t sound = 0x8004C59Cu;
    static constexpr std::uint32_t sound_append = 0x8004C608u;
    static constexpr std::uint32_t initialize_sprite = 0x80008A54u;
    static constexpr std::uint32_t attach_texture = 0x80007C2Cu;
    static constexpr std::uint32_t draw_sprite = 0x80041B50u;
    static constexpr std::uint32_t text = 0x80048660u;
};

class DrawingRoutines : public DrawingRoutineAddresses {
public:
    // Registers the translated routines in a registry of their own, their
    // section loaded.
    DrawingRoutines();
    ~DrawingRoutines();
    DrawingRoutines(const DrawingRoutines&) = delete;
    DrawingRoutines& operator=(const DrawingRoutines&) = delete;

    // The translated function the registry runs at a guest address, or null.
    guest_function* find(std::uint32_t address) const;

    // Writes the translated program's code into guest memory, at its own
    // addresses (around the sound routine's).
    static void load(std::uint8_t* rdram);

    // One set for a whole program.
    static const DrawingRoutines& shared();

private:
    struct Registry;
    std::unique_ptr<Registry> registry_;
};

// The translated routine the shared set's registry runs at a guest address.
inline guest_function* translated_routine(std::uint32_t address) { return DrawingRoutines::shared().find(address); }

// The drawing variants of the image and sprite routines, translated with the
// others but registered at no address: the image routine keeps the image the
// current-texture word's record names; the sprite routine appends, at the
// game's head, that 16 x 16 CI4 image's palette (the record's) and texel loads
// and a texture rectangle 1:1 at the record's place, so that a renderer draws
// the sprite.
guest_function* drawing_attach_texture();
guest_function* drawing_draw_sprite();

}  // namespace test_support
