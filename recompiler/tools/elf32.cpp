/*
 * Reads a big-endian 32-bit MIPS ELF file from memory into sections, symbols and relocations.
 * parse works in passes that build on each other: headers first, then section names, then symbols
 * with their string tables, then relocations. The first malformed item ends it with an error text
 * and no file. Later passes fetch their data through section_bytes, which checks the range again.
 */
#include "elf32.hpp"

#include <cstring>

namespace recompiler::elf {

namespace {

std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
std::uint16_t be16(const std::uint8_t* p) { return std::uint16_t(p[0] << 8 | p[1]); }

bool in_file(std::span<const std::uint8_t> bytes, std::uint64_t offset, std::uint64_t size) {
    // Comparing the size with what remains after the offset avoids a sum that could wrap.
    return offset <= bytes.size() && size <= bytes.size() - offset;
}

// A NUL-terminated name inside a string table section.
bool read_name(std::span<const std::uint8_t> table, std::uint32_t offset, std::string& out) {
    // The terminator must lie inside the table as well, so an unterminated last name fails instead
    // of running into the bytes that follow.
    if (offset >= table.size()) return false;
    const auto* start = reinterpret_cast<const char*>(table.data() + offset);
    const void* end = std::memchr(start, 0, table.size() - offset);
    if (end == nullptr) return false;
    out.assign(start, static_cast<const char*>(end));
    return true;
}

}  // namespace

std::span<const std::uint8_t> section_bytes(std::span<const std::uint8_t> bytes, const SectionHeader& section) {
    if (section.type == SHT_NOBITS || !in_file(bytes, section.offset, section.size)) return {};
    return bytes.subspan(section.offset, section.size);
}

std::optional<File> parse(std::span<const std::uint8_t> bytes, std::string& error) {
    // The ELF header is 52 bytes long, so this check covers all the fixed offsets read below.
    if (bytes.size() < 52 || std::memcmp(bytes.data(), "\x7F" "ELF", 4) != 0) {
        error = "not an ELF file";
        return std::nullopt;
    }
    if (bytes[4] != 1 || bytes[5] != 2) {
        error = "not a big-endian 32-bit ELF file";
        return std::nullopt;
    }
    if (be16(bytes.data() + 18) != 8) {
        error = "not a MIPS ELF file";
        return std::nullopt;
    }
    File file;
    file.entry = be32(bytes.data() + 24);
    const std::uint32_t shoff = be32(bytes.data() + 32);
    const std::uint16_t shentsize = be16(bytes.data() + 46);
    const std::uint16_t shnum = be16(bytes.data() + 48);
    const std::uint16_t shstrndx = be16(bytes.data() + 50);
    // Entries may be larger than the 40 bytes read here, so the stride is shentsize and not 40.
    // The product is taken in 64 bits.
    if (shnum != 0 && (shentsize < 40 || !in_file(bytes, shoff, std::uint64_t(shnum) * shentsize))) {
        error = "section headers lie outside the file";
        return std::nullopt;
    }
    for (std::uint32_t i = 0; i < shnum; i++) {
        const std::uint8_t* h = bytes.data() + shoff + std::size_t(i) * shentsize;
        SectionHeader s;
        s.type = be32(h + 4);
        s.flags = be32(h + 8);
        s.addr = be32(h + 12);
        s.offset = be32(h + 16);
        s.size = be32(h + 20);
        s.link = be32(h + 24);
        s.info = be32(h + 28);
        s.entsize = be32(h + 36);
        // NOBITS and null sections have no bytes in the file, so their offsets are not held to it.
        if (s.type != SHT_NOBITS && s.type != 0 && !in_file(bytes, s.offset, s.size)) {
            error = "section " + std::to_string(i) + " lies outside the file";
            return std::nullopt;
        }
        file.sections.push_back(s);
    }
    // Names need every header read first, since the name table is itself a section. If the index
    // names no section, all names stay empty.
    if (shstrndx < file.sections.size()) {
        const auto names = section_bytes(bytes, file.sections[shstrndx]);
        for (std::size_t i = 0; i < file.sections.size(); i++) {
            const std::uint32_t name_offset = be32(bytes.data() + shoff + i * shentsize);
            if (!read_name(names, name_offset, file.sections[i].name)) {
                error = "section " + std::to_string(i) + " has an invalid name";
                return std::nullopt;
            }
        }
    }
    for (const SectionHeader& s : file.sections) {
        if (s.type != SHT_SYMTAB) continue;
        if (s.link >= file.sections.size()) {
            error = "symbol table names no string table";
            return std::nullopt;
        }
        const auto table = section_bytes(bytes, s);
        const auto strings = section_bytes(bytes, file.sections[s.link]);
        // Symbol entries are 16 bytes; a shorter remainder at the end is ignored.
        for (std::size_t off = 0; off + 16 <= table.size(); off += 16) {
            const std::uint8_t* e = table.data() + off;
            Symbol sym;
            if (!read_name(strings, be32(e), sym.name)) {
                error = "symbol at " + std::to_string(off / 16) + " has an invalid name";
                return std::nullopt;
            }
            sym.value = be32(e + 4);
            sym.size = be32(e + 8);
            sym.type = e[12] & 15;
            sym.binding = e[12] >> 4;
            sym.section = be16(e + 14);
            file.symbols.push_back(std::move(sym));
        }
    }
    for (const SectionHeader& s : file.sections) {
        if (s.type != SHT_REL) continue;
        // The linked symbol table, the 8-byte entry size and the target section are all checked
        // before an entry is read.
        if (s.link >= file.sections.size() || file.sections[s.link].type != SHT_SYMTAB || s.entsize != 8 ||
            s.info >= file.sections.size()) {
            error = "relocation section " + s.name + " is malformed";
            return std::nullopt;
        }
        const auto table = section_bytes(bytes, s);
        for (std::size_t off = 0; off + 8 <= table.size(); off += 8) {
            const std::uint8_t* e = table.data() + off;
            // The low byte is the type and the rest the symbol index: 0x00000502 gives symbol 5,
            // type 2.
            const std::uint32_t info = be32(e + 4);
            file.relocations.push_back(
                Relocation{be32(e), info >> 8, std::uint8_t(info & 0xFF), std::uint16_t(s.info)});
        }
    }
    return file;
}

}  // namespace recompiler::elf
