// A small reader of big-endian 32-bit MIPS ELF files (objects and linked
// images): section headers and the symbol table, every offset bounds-checked.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace recompiler::elf {

inline constexpr std::uint32_t SHT_PROGBITS = 1;
inline constexpr std::uint32_t SHT_SYMTAB = 2;
inline constexpr std::uint32_t SHT_NOBITS = 8;
inline constexpr std::uint32_t SHT_REL = 9;
inline constexpr std::uint32_t SHF_ALLOC = 2;
inline constexpr std::uint32_t SHF_EXECINSTR = 4;
inline constexpr std::uint8_t STT_FUNC = 2;
inline constexpr std::uint8_t STB_GLOBAL = 1;

struct SectionHeader {
    std::string name;
    std::uint32_t type = 0;
    std::uint32_t flags = 0;
    std::uint32_t addr = 0;
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    std::uint32_t link = 0;
    std::uint32_t info = 0;  // for a relocation section: the section it applies to
    std::uint32_t entsize = 0;
};

struct Symbol {
    std::string name;
    std::uint32_t value = 0;
    std::uint32_t size = 0;
    std::uint8_t type = 0;     // low nibble of st_info
    std::uint8_t binding = 0;  // high nibble of st_info
    std::uint16_t section = 0;
};

// A REL relocation; in a linked file kept with --emit-relocs, `offset` is the
// guest address of the relocated word and the value is already applied.
struct Relocation {
    std::uint32_t offset = 0;
    std::uint32_t symbol = 0;
    std::uint8_t type = 0;
    std::uint16_t section = 0;  // the section the relocation applies to
};

struct File {
    std::vector<SectionHeader> sections;
    std::vector<Symbol> symbols;
    std::vector<Relocation> relocations;
    std::uint32_t entry = 0;
};

// Parses the file; on failure returns nothing and sets `error`.
std::optional<File> parse(std::span<const std::uint8_t> bytes, std::string& error);

// The bytes of a section inside the file (empty for NOBITS sections).
std::span<const std::uint8_t> section_bytes(std::span<const std::uint8_t> bytes, const SectionHeader& section);

}  // namespace recompiler::elf
