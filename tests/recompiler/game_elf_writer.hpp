// A writer of small linked big-endian MIPS ELF32 programs for the tests of the
// game-generation step: loadable segments with their bytes, sections placed
// inside them, function symbols, and the entry point. Fields can be bent
// after the fact to build refused files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

// Loaded size is the same as file size: write() stores bytes.size() in both size fields, so a
// segment never has a zero-filled tail beyond its bytes.
struct ElfSegment {
    std::uint32_t vaddr = 0;
    std::uint32_t paddr = 0;  // the image offset
    std::vector<std::uint8_t> bytes;
};

struct ElfSection {
    std::string name;
    std::uint32_t flags = 0;  // 2 alloc, 4 execute
    // Index into ElfProgram::segments, counted from 0, unlike ElfSymbol::section. write() uses it
    // unchecked, so clearing the segments means clearing the sections too.
    std::size_t segment = 0;
    std::uint32_t offset = 0;  // inside the segment
    std::uint32_t size = 0;
    // Signed and 64 bits wide so that -1 stays distinct from every 32-bit address. Setting it
    // moves only the address in the section header; the bytes stay where the segment has them.
    std::int64_t addr = -1;  // -1: where the segment loads it
};

struct ElfSymbol {
    std::string name;
    std::uint32_t value = 0;
    std::uint32_t size = 0;
    // Counting starts at 1 because write() puts a null section header at index 0.
    std::uint16_t section = 0;  // index among the sections above, from 1
    std::uint8_t type = 2;      // function
};

struct ElfProgram {
    std::uint32_t entry = 0;
    std::vector<ElfSegment> segments;
    std::vector<ElfSection> sections;
    std::vector<ElfSymbol> symbols;

    // Lays the file out front to back: ELF header, program headers, segment bytes, symbol table,
    // both string tables, section headers. Fields that depend on later offsets are patched once
    // those are known. The program itself is not changed.
    std::vector<std::uint8_t> write() const {
        std::vector<std::uint8_t> out(52 + 32 * segments.size(), 0);
        // Writes through the reference to out, so it stays valid when out grows. The highest byte
        // goes first: 0x80000400 becomes 80 00 04 00.
        auto put32 = [&out](std::size_t at, std::uint32_t v) {
            for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
        };
        auto put16 = [&out](std::size_t at, std::uint16_t v) {
            out[at] = static_cast<std::uint8_t>(v >> 8);
            out[at + 1] = static_cast<std::uint8_t>(v);
        };
        auto append = [&out](const std::vector<std::uint8_t>& bytes) {
            const std::size_t at = out.size();
            out.insert(out.end(), bytes.begin(), bytes.end());
            return static_cast<std::uint32_t>(at);
        };
        // After the magic come 32-bit class, big-endian data and version 1; the rest of the 16
        // identification bytes stay zero.
        const unsigned char ident[] = {0x7F, 'E', 'L', 'F', 1, 2, 1};
        std::copy(std::begin(ident), std::end(ident), out.begin());
        put16(16, 2);   // executable
        put16(18, 8);   // MIPS
        put32(20, 1);
        put32(24, entry);
        put32(28, 52);  // program headers
        put16(40, 52);
        put16(42, 32);
        put16(44, static_cast<std::uint16_t>(segments.size()));
        std::vector<std::uint32_t> segment_offsets;
        for (std::size_t i = 0; i < segments.size(); ++i) {
            const std::uint32_t at = append(segments[i].bytes);
            segment_offsets.push_back(at);
            const std::size_t h = 52 + 32 * i;
            put32(h, 1);  // PT_LOAD
            put32(h + 4, at);
            put32(h + 8, segments[i].vaddr);
            put32(h + 12, segments[i].paddr);
            put32(h + 16, static_cast<std::uint32_t>(segments[i].bytes.size()));
            // Memory size, equal to the file size above.
            put32(h + 20, static_cast<std::uint32_t>(segments[i].bytes.size()));
            put32(h + 24, 7);
            put32(h + 28, 16);
        }
        // Names, symbols, their strings.
        std::vector<std::uint8_t> shstr{0};
        // Returns where the name starts, which is what headers and symbols store. Both tables
        // begin with a zero byte, so offset 0 reads as the empty name.
        auto name_in = [](std::vector<std::uint8_t>& table, const std::string& name) {
            const auto at = static_cast<std::uint32_t>(table.size());
            table.insert(table.end(), name.begin(), name.end());
            table.push_back(0);
            return at;
        };
        std::vector<std::uint8_t> strtab{0};
        // The first 16 zero bytes are the null symbol that ELF requires at index 0.
        std::vector<std::uint8_t> symtab(16, 0);
        for (const ElfSymbol& s : symbols) {
            std::vector<std::uint8_t> e(16, 0);
            const std::uint32_t name = name_in(strtab, s.name);
            const std::uint32_t words[] = {name, s.value, s.size};
            for (int w = 0; w < 3; ++w)
                for (int i = 0; i < 4; ++i) e[4 * w + i] = static_cast<std::uint8_t>(words[w] >> (24 - 8 * i));
            // Global binding in the high four bits, type in the low four: a function gives 0x12,
            // an object 0x11.
            e[12] = static_cast<std::uint8_t>(1 << 4 | s.type);
            e[14] = static_cast<std::uint8_t>(s.section >> 8);
            e[15] = static_cast<std::uint8_t>(s.section);
            symtab.insert(symtab.end(), e.begin(), e.end());
        }
        struct Header {
            std::uint32_t name, type, flags, addr, offset, size, link, info, align, entsize;
        };
        std::vector<Header> headers{Header{}};
        for (const ElfSection& s : sections) {
            const std::uint32_t addr = s.addr >= 0 ? static_cast<std::uint32_t>(s.addr) : segments[s.segment].vaddr + s.offset;
            headers.push_back(Header{name_in(shstr, s.name), 1, s.flags, addr, segment_offsets[s.segment] + s.offset,
                                     s.size, 0, 0, 4, 0});
        }
        // Taken before the push, so it is the index of .symtab itself, and .strtab, pushed next,
        // is one higher. The info value 1 is the index of the first global symbol, right after the
        // null one.
        const auto symtab_index = static_cast<std::uint32_t>(headers.size());
        headers.push_back(Header{name_in(shstr, ".symtab"), 2, 0, 0, append(symtab),
                                 static_cast<std::uint32_t>(symtab.size()), symtab_index + 1, 1, 4, 16});
        headers.push_back(Header{name_in(shstr, ".strtab"), 3, 0, 0, append(strtab),
                                 static_cast<std::uint32_t>(strtab.size()), 0, 0, 1, 0});
        const auto shstr_index = static_cast<std::uint16_t>(headers.size());
        // The table must hold its own name before it is appended, so offset and size are filled in
        // only afterwards.
        const std::uint32_t shstr_name = name_in(shstr, ".shstrtab");
        headers.push_back(Header{shstr_name, 3, 0, 0, 0, 0, 0, 0, 1, 0});
        headers.back().offset = append(shstr);
        headers.back().size = static_cast<std::uint32_t>(shstr.size());
        const auto shoff = static_cast<std::uint32_t>(out.size());
        out.resize(out.size() + 40 * headers.size());
        for (std::size_t i = 0; i < headers.size(); ++i) {
            const Header& h = headers[i];
            const std::uint32_t words[] = {h.name, h.type, h.flags, h.addr, h.offset, h.size, h.link, h.info, h.align, h.entsize};
            for (int w = 0; w < 10; ++w) put32(shoff + 40 * i + 4 * w, words[w]);
        }
        // The section header table comes last, so its place and count can be written only now.
        put32(32, shoff);
        put16(46, 40);
        put16(48, static_cast<std::uint16_t>(headers.size()));
        put16(50, shstr_index);
        return out;
    }
};

}  // namespace test_support
