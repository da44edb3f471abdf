#include "support/drawing_routines.hpp"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "kesvara/section_registry.hpp"
#include "support/fake_game_routines.hpp"
#include "support/guest_memory.hpp"

extern "C" {
void drawing_routines_sound_routine(std::uint8_t* rdram, guest_context* ctx);
void drawing_routines_sound_append(std::uint8_t* rdram, guest_context* ctx);
void drawing_routines_initialize_sprite(std::uint8_t* rdram, guest_context* ctx);
void drawing_routines_attach_texture(std::uint8_t* rdram, guest_context* ctx);
void drawing_routines_draw_sprite(std::uint8_t* rdram, guest_context* ctx);
void drawing_routines_text_routine(std::uint8_t* rdram, guest_context* ctx);
void drawing_routines_attach_texture_drawn(std::uint8_t* rdram, guest_context* ctx);
void drawing_routines_draw_sprite_drawn(std::uint8_t* rdram, guest_context* ctx);
}

namespace test_support {

struct DrawingRoutines::Registry {
    kesvara::SectionRegistry<guest_function> sections;
};

// Each row gives guest address, host function and code size in bytes. The section must span them
// all: 0x80000400 + 0x4D000 ends at 0x8004D400, past the last routine, which runs from 0x8004C608
// for 288 bytes to 0x8004C728.
DrawingRoutines::DrawingRoutines() : registry_(std::make_unique<Registry>()) {
    // The game's resident code, from 0x80000400 past the program's end.
    const FakeSection resident = fake_resident_section(
        0x4D000u, {
                      {attach_texture, drawing_routines_attach_texture, 100},
                      {initialize_sprite, drawing_routines_initialize_sprite, 96},
                      {draw_sprite, drawing_routines_draw_sprite, 2220},
                      {text, drawing_routines_text_routine, 764},
                      {sound, drawing_routines_sound_routine, 36},
                      {sound_append, drawing_routines_sound_append, 288},
                  });
    // Registration comes first, because the copy that follows makes active a section the registry
    // already holds.
    register_fake_section(registry_->sections, resident);
    load_fake_section(registry_->sections, resident);
}

// Defaulted here, where Registry is complete, since the unique_ptr in the header has just a
// forward declaration to go by.
DrawingRoutines::~DrawingRoutines() = default;

const DrawingRoutines& DrawingRoutines::shared() {
    static const DrawingRoutines routines;
    return routines;
}

guest_function* DrawingRoutines::find(std::uint32_t address) const { return registry_->sections.find(address); }

guest_function* drawing_attach_texture() { return drawing_routines_attach_texture_drawn; }
guest_function* drawing_draw_sprite() { return drawing_routines_draw_sprite_drawn; }

// The file is read once, at the first call, and kept for later ones. If it cannot be opened or is
// shorter than 0x198 bytes the initialiser throws, the static stays uninitialised and the next
// call tries again.
void DrawingRoutines::load(std::uint8_t* rdram) {
    static const std::vector<std::uint8_t> program = [] {
        std::ifstream in(DRAWING_ROUTINES_BINARY, std::ios::binary);
        std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (!in.is_open() || bytes.size() < 0x198) throw std::runtime_error("cannot read " DRAWING_ROUTINES_BINARY);
        return bytes;
    }();
    load_big_endian_image(rdram, DRAWING_ROUTINES_BASE, program);
}

}  // namespace test_support
