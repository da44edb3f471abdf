// The game-generation step: from a linked MIPS program (a big-endian ELF32
// file) with a resident section and overlays, the translated C of each code
// section and the registration that the section registry and the runtime's
// overlay tables are filled from.
//
// The program's layout is read from its loadable segments: each segment with
// file bytes is one range of the game image, placed at its physical address
// (the image offset) and loaded at its virtual address. A segment that holds
// executable sections is a code section: its code (text) comes first, its data
// after. The segment holding the entry point is the resident section; every
// other code section is an overlay. Functions are the program's function
// symbols inside the code.
//
// Every input here is outside input: every offset and size is checked, and a
// refusal is a typed outcome with its reason.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace recompiler::gamegen {

// Bounds of what the port can load: the image is 16 MiB, the console's RAM
// lies at 0x80000000 to 0x80800000.
inline constexpr std::uint32_t image_size = 0x1000000;
inline constexpr std::uint32_t ram_start = 0x80000000u;
inline constexpr std::uint32_t ram_end = 0x80800000u;

struct GameFunction {
    std::uint32_t vram = 0;
    std::uint32_t size = 0;  // bytes of code
    std::string symbol;      // the program's own name for it
};

struct GameSection {
    std::string name;  // "resident" or "overlay_<rom>_<vram>", lower-case hexadecimal
    std::uint32_t rom = 0;
    std::uint32_t vram = 0;
    std::uint32_t size = 0;       // code and data
    std::uint32_t text_size = 0;  // code at the start
    bool resident = false;
    std::vector<GameFunction> functions;  // ascending addresses, disjoint
};

struct Game {
    std::vector<GameSection> sections;  // the resident section first, then the overlays in program order
    std::vector<std::uint8_t> image;    // every segment at its image offset; as long as the last one's end
};

struct GameRead {
    std::optional<Game> game;
    std::string error;  // why the program was refused when there is no game
};

// Reads the layout of a linked program.
GameRead read_game(std::span<const std::uint8_t> elf);

// What the game's profile says of its routines: the bound routines whose place
// in the resident table the port's stub takes (its name is the one the
// translated function would have had), the routines translated once more
// under a name of their own for the port's hooks to call, and the routines
// whose single-precision loads of one guest word go through a native function
// (float -> float) of the port: each lwc1 whose address resolves, from the
// lui/addiu pair before it in the same straight-line code, to that word takes
// the function's result in place of the loaded value. Generation fails when
// such a routine has no such load, or has one in a delay slot or right before
// a branch target. And the routines translated once more under a name of
// their own with the calls at given sites (each a jal or jalr of the routine)
// made through a native wrapper, wrapper(rdram, ctx, site, callee address),
// each copy followed by the addresses of its wrapped calls through a register
// in ascending order, <C name>_register_sites[], and their number,
// <C name>_register_site_count; a routine whose sites are not such calls gets
// no copy (a note says so), so that the port leaves its hook off.
struct ProfileRow {
    enum class Kind : std::uint8_t { Stub, Original, WrapLoad, WrapCalls };
    Kind kind = Kind::Stub;
    std::string routine;  // an address ("0x8005DA70") or a function symbol of the program
    std::string name;     // Original, WrapCalls: the C name of the extra copy; WrapLoad: the native function
    std::string section;  // WrapLoad, WrapCalls: the section of the routine ("resident" or "overlay_<rom>_<vram>")
    std::uint32_t data = 0;  // WrapLoad: the guest word whose loads are wrapped
    std::string wrapper;              // WrapCalls: the native wrapper
    std::vector<std::uint32_t> sites;  // WrapCalls: the calls' addresses
    std::size_t line = 0;
};

struct ProfileRead {
    std::optional<std::vector<ProfileRow>> rows;
    std::string error;
};

// Reads a profile: one row a line, "stub <routine>", "wrap_load <section>
// <routine> <address> <C name>", "original <routine> <C name>" or
// "wrap_calls <section> <routine> <C name> <wrapper> <site> ..."; '#' starts
// a comment; blank lines are skipped.
ProfileRead read_profile(std::string_view text);

// The name of a translated function: func_ + eight upper-case hexadecimal
// digits of its address + _resident, or + _<overlay section name>.
std::string function_name(const GameSection& section, std::uint32_t vram);

// One generated file: its name inside the output folder and its text.
struct GeneratedFile {
    std::string name;
    std::string text;
};

struct Generation {
    std::optional<std::vector<GeneratedFile>> files;
    std::string error;
    std::vector<std::string> notes;  // the translator's notices
};

// Translates every function through the C generator, every call through the
// lookup, and writes the registration (sections.cpp) and the folder's
// sources.cmake. `elf` is consulted for the profile's symbol names.
Generation generate(const Game& game, std::span<const std::uint8_t> elf, const std::vector<ProfileRow>& profile);

// The function dependencies the generation records: per function, the ranges
// of its jump tables relative to its section, sorted and merged.
struct FunctionDependencies {
    std::uint32_t vram = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
};
struct DependencyRead {
    std::optional<std::vector<std::vector<FunctionDependencies>>> sections;  // per section, per function
    std::string error;
};
DependencyRead function_dependencies(const Game& game);

}  // namespace recompiler::gamegen
