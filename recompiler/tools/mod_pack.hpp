// Turns a linked guest program (big-endian MIPS ELF) into a mod code image and
// the Context that describes it, ready for the symbol-file writer.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "recompiler/context.hpp"

namespace recompiler::elf {

// The largest mod binary the mod loader reads from a package, in bytes (the
// package readers' limit on any one file).
inline constexpr std::uint64_t max_binary_size = std::uint64_t{256} << 20;

struct PackedMod {
    // The loadable bytes from the lowest loadable address on, in guest byte order.
    std::vector<std::uint8_t> binary;
    Context context;
};

// One function of the game that mods may call, as the game's listing gives it.
struct GameFunction {
    std::uint32_t section_rom = 0;
    std::uint16_t section_index = 0;
    std::uint32_t offset = 0;  // from the section start
};
// Function name -> where it lies.
using GameListing = std::map<std::string, GameFunction>;

// Reads a listing of lines "<name> <section ROM, hex> <section index> <offset, hex>".
std::optional<GameListing> parse_game_listing(const std::string& text, std::string& error);

// One section covering the program's loadable sections; one function per sized
// function symbol of its code; every global function is exported under its
// name. A fixed section is loaded where it was linked. A relocatable one
// (`relocatable`, linked with --emit-relocs) carries the program's 26-bit,
// HI16 and LO16 relocations of code against its own bytes and its 32-bit data
// words that point into its own bytes.
//
// What the mod declares through the SDK header (kesvara_mod.h) comes from the
// records of its ".kmod" section, which stays out of the image: dependencies,
// imports, events, callbacks, replacements and hooks. A call to an undefined
// function becomes a call of an import, a trigger of an event, or, through
// the game's listing, a call of a game function.
//
// The image runs from the lowest loadable address to the end of the highest
// loadable bytes, zero-filled between sections: a program whose image would be
// larger than the loader reads (two sections far apart, for one) is refused,
// naming the sections.
std::optional<PackedMod> pack_mod(std::span<const std::uint8_t> elf_bytes, bool relocatable, std::string& error,
                                  const GameListing& game = {});

}  // namespace recompiler::elf
