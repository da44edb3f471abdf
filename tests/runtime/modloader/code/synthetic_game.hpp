// The synthetic game of the mod code tests: three MIPS C functions translated
// by the C generator and compiled in, registered as one code section (ROM
// 0x1000, linked at 0x80000400) with the runtime and present as big-endian
// words at their ROM offsets in the stored image. Also the mods built from
// MIPS C at build time and helpers that write mod packages.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "guest/guest.h"
#include "mod_packages.hpp"
#include "recompiler/context.hpp"

namespace modloader_code {

inline constexpr std::uint32_t game_rom = 0x1000;
inline constexpr std::uint32_t game_ram = 0x80000400;
inline constexpr std::uint32_t mods_start = 0x81000000;

struct GameFunctions {
    guest_function* get_value;
    guest_function* add_one;
    guest_function* caller;
    std::uint32_t get_value_vram;
    std::uint32_t add_one_vram;
    std::uint32_t caller_vram;
};

// Registers the game's section with the runtime (sorted, loaded at its link
// address) and stores its image; the same every time.
const GameFunctions& install_synthetic_game();

// Calls a guest function with one argument in a0 and returns v0.
std::int32_t call_guest(std::uint8_t* rdram, guest_function* func, std::int32_t arg = 0);

// The folder of the build's mod outputs and native libraries.
std::filesystem::path code_dir();
std::filesystem::path library(const std::string& file_name);

// The files of a mod built at build time ("mod_a", "mod_b", "mod_c").
std::vector<test_support::ZipEntry> built_mod_files(const std::string& mod);

// A symbol file and binary written from a context, as package entries.
std::vector<test_support::ZipEntry> synthetic_mod_files(const recompiler::Context& context,
                                                        const std::vector<std::uint8_t>& binary);

// One relocatable section of `size` bytes (and BSS) at RAM address `ram`,
// starting at `rom` in the binary, with no functions.
recompiler::Section& add_section(recompiler::Context& context, std::uint32_t rom, std::uint32_t ram,
                                 std::uint32_t size, std::uint32_t bss = 0);
// A function of a section from big-endian instruction words; exported under
// its name when it has one.
void add_function(recompiler::Context& context, std::vector<std::uint8_t>& binary, std::size_t section,
                  std::uint32_t vram, const std::vector<std::uint32_t>& instructions, const std::string& name = {});

}  // namespace modloader_code
