// Turns a linked guest program (big-endian MIPS ELF) into a mod code image and
// the Context that describes it, ready for the symbol-file writer.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "recompiler/context.hpp"

namespace recompiler::elf {

struct PackedMod {
    // The loadable bytes from the lowest loadable address on, in guest byte order.
    std::vector<std::uint8_t> binary;
    Context context;
};

// One section covering the program's loadable sections; one function per sized
// function symbol of its code; every global function is exported under its
// name. A fixed section is loaded where it was linked. A relocatable one
// (`relocatable`, linked with --emit-relocs) carries the program's 26-bit,
// HI16 and LO16 relocations of code against its own bytes.
std::optional<PackedMod> pack_mod(std::span<const std::uint8_t> elf_bytes, bool relocatable, std::string& error);

}  // namespace recompiler::elf
