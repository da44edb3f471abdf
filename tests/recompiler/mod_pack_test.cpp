// The guest-code toolchain: the ELF reader's refusals, and a guest program
// packed at build time that reads back through the symbol-file reader with
// its functions at their linked addresses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "elf32.hpp"
#include "game_elf_writer.hpp"
#include "mod_pack.hpp"
#include "recompiler/context.hpp"
#include "recompiler/mips.hpp"
#include "support/temp_dir.hpp"

namespace {

using test_support::read_bytes;

// Checks the way from an ELF file to a module and back. Damaged copies of a good ELF must be
// refused with a fixed message; two packed guest programs are read through parse_mod_symbols and
// held against the symbols and relocations of their own ELF, which serves as the reference; and a
// program built in memory is packed or refused by the gap between its sections. The function here
// turns stored words into the values the instruction decoder takes: the bytes 03 E0 00 08 give
// 0x03E00008 whatever the host's byte order.
std::uint32_t guest_word(std::uint32_t stored) {
    // Words hold the guest's bytes as stored; the guest value is big-endian.
    std::uint8_t b[4];
    std::memcpy(b, &stored, 4);
    return std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 | b[3];
}

TEST(Elf32, RefusesMalformedFiles) {
    const auto good = read_bytes(GUEST_DIR "/basic.elf");
    // A 32-bit ELF header takes 52 bytes, so bytes 5, 19 and 32, edited below, exist, and the
    // 40-byte cut ends inside the header.
    ASSERT_GT(good.size(), 52u);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* error;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}, "not an ELF file"});
    cases.push_back({"header cut", {good.begin(), good.begin() + 40}, "not an ELF file"});
    auto little = good;
    // Byte 5 of an ELF file states its byte order, 1 for little-endian. The rest stays big-endian;
    // the refusal rests on this mark alone.
    little[5] = 1;
    cases.push_back({"little endian", little, "not a big-endian 32-bit ELF file"});
    auto machine = good;
    // Bytes 18 and 19 hold the machine number, high byte first. Changing the low byte from 8,
    // MIPS, to 3 leaves an otherwise well-formed header.
    machine[19] = 3;
    cases.push_back({"other machine", machine, "not a MIPS ELF file"});
    auto headers = good;
    headers[32] = 0x7F;  // section header offset far beyond the file
    cases.push_back({"section headers outside", headers, "section headers lie outside the file"});
    // The header survives this cut, so the identity and machine checks pass and the section header
    // offset is what gets refused.
    cases.push_back({"file cut before the section headers", {good.begin(), good.begin() + 200},
                     "section headers lie outside the file"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_FALSE(recompiler::elf::parse(c.bytes, error).has_value());
        // The exact text is compared, so a file refused for a different reason than the case
        // intends fails the test.
        EXPECT_EQ(error, c.error);
    }
}

TEST(ModPack, PackedGuestProgramReadsBackAtItsLinkedAddresses) {
    const auto elf_bytes = read_bytes(GUEST_DIR "/basic.elf");
    const auto binary = read_bytes(GUEST_DIR "/basic_binary.bin");
    const auto symbols = read_bytes(GUEST_DIR "/basic_syms.bin");
    std::string error;
    const auto elf = recompiler::elf::parse(elf_bytes, error);
    ASSERT_TRUE(elf) << error;

    recompiler::Context context;
    ASSERT_EQ(recompiler::parse_mod_symbols(symbols, binary, {}, context), recompiler::SymbolFileStatus::Good);
    ASSERT_EQ(context.sections.size(), 1u);
    EXPECT_EQ(context.sections[0].ram_addr, 0x80000400u);
    EXPECT_EQ(context.sections[0].size, binary.size());
    EXPECT_TRUE(context.sections[0].fixed_address);
    EXPECT_GE(context.sections[0].bss_size, 64u);  // scratch[16]

    // Gives a pointer into context.functions, valid while that vector is not changed, or null when
    // no function has the name.
    auto function = [&context](const std::string& name) -> const recompiler::Function* {
        for (const auto& f : context.functions)
            if (f.name == name) return &f;
        return nullptr;
    };
    for (const char* name : {"fib", "classify", "_start"}) {
        SCOPED_TRACE(name);
        const auto* f = function(name);
        ASSERT_NE(f, nullptr);
        // The expected address and size come from the ELF's symbol table, not from the packed
        // symbol file, so a mistake in packing cannot confirm itself.
        const auto sym = std::find_if(elf->symbols.begin(), elf->symbols.end(),
                                      [&](const auto& s) { return s.name == name; });
        ASSERT_NE(sym, elf->symbols.end());
        EXPECT_EQ(f->vram, sym->value);
        EXPECT_EQ(f->words.size() * 4, sym->size);
        for (std::size_t i = 0; i < f->words.size(); i++) {
            // Words are four bytes, so word i lies at vram + 4 * i. The decoder needs that address
            // to work out jump targets.
            const recompiler::mips::Instruction instr(guest_word(f->words[i]), f->vram + 4 * std::uint32_t(i));
            EXPECT_TRUE(instr.valid()) << std::hex << instr.vram();
        }
    }

    // fib calls itself; classify jumps through a table; _start calls both.
    auto calls = [](const recompiler::Function& f) {
        std::vector<std::uint32_t> targets;
        bool table_jump = false;
        for (std::size_t i = 0; i < f.words.size(); i++) {
            const recompiler::mips::Instruction instr(guest_word(f.words[i]), f.vram + 4 * std::uint32_t(i));
            // The program is linked at a fixed address, so a decoded jal target can be compared
            // directly with a function's vram.
            if (instr.id() == recompiler::mips::InstrId::jal) targets.push_back(instr.branch_target());
            // Register 31 is ra, and jr ra is an ordinary return. A jr through another register is
            // taken as the jump of a switch table.
            if (instr.id() == recompiler::mips::InstrId::jr && instr.rs() != 31) table_jump = true;
        }
        return std::pair{targets, table_jump};
    };
    const auto* fib = function("fib");
    const auto* classify = function("classify");
    const auto* start = function("_start");
    ASSERT_TRUE(fib && classify && start);
    const auto fib_calls = calls(*fib).first;
    EXPECT_NE(std::find(fib_calls.begin(), fib_calls.end(), fib->vram), fib_calls.end());
    EXPECT_TRUE(calls(*classify).second);
    const auto start_calls = calls(*start).first;
    EXPECT_NE(std::find(start_calls.begin(), start_calls.end(), fib->vram), start_calls.end());
}

TEST(ModPack, RelocatableProgramCarriesItsCodeAndDataRelocations) {
    const auto elf_bytes = read_bytes(GUEST_DIR "/kernels_moved.elf");
    std::string error;
    const auto elf = recompiler::elf::parse(elf_bytes, error);
    ASSERT_TRUE(elf) << error;
    recompiler::Context context;
    ASSERT_EQ(recompiler::parse_mod_symbols(read_bytes(GUEST_DIR "/kernels_moved_syms.bin"),
                                            read_bytes(GUEST_DIR "/kernels_moved_binary.bin"), {}, context),
              recompiler::SymbolFileStatus::Good);
    const auto& section = context.sections.at(0);
    // Both flags must be clear: one alone set would also fail here.
    EXPECT_FALSE(section.fixed_address || section.globally_loaded);
    ASSERT_FALSE(section.relocs.empty());
    // The relocations of the code, and the 32-bit data words (jump tables)
    // that hold addresses inside the program.
    std::size_t code_relocs = 0, data_relocs = 0;
    for (const auto& r : elf->relocations) {
        const auto flags = elf->sections[r.section].flags;
        // Each comparison adds 0 or 1. Relocations in sections that are neither executable nor
        // allocated, such as debug data, enter neither count.
        code_relocs += (flags & recompiler::elf::SHF_EXECINSTR) != 0;
        data_relocs += (flags & recompiler::elf::SHF_ALLOC) && !(flags & recompiler::elf::SHF_EXECINSTR) && r.type == 2;
    }
    // Equal totals show that packing neither dropped a relocation that counts nor carried over one
    // that does not.
    EXPECT_EQ(section.relocs.size(), code_relocs + data_relocs);

    // Every HI16/LO16 pair names buffer's offset where the code addresses buffer.
    const auto buffer =
        std::find_if(elf->symbols.begin(), elf->symbols.end(), [](const auto& s) { return s.name == "buffer"; });
    ASSERT_NE(buffer, elf->symbols.end());
    int buffer_relocs = 0;
    for (std::size_t i = 0; i < section.relocs.size(); i++) {
        const auto& r = section.relocs[i];
        // Types 2, 5 and 6 are the MIPS relocations for a 32-bit word, a high half and a low half.
        // Type 4, the 26-bit jump, is not expected in this program.
        EXPECT_TRUE(r.type == 2 || r.type == 5 || r.type == 6);
        EXPECT_FALSE(r.reference_symbol);
        // The bound includes the bss, which has no bytes in the binary but can still be the target
        // of an address.
        EXPECT_LT(r.target_section_offset, section.size + section.bss_size);
        // The first entry has no predecessor. Equal addresses are allowed, so the order need not
        // be strict.
        if (i > 0) {
            EXPECT_LE(section.relocs[i - 1].address, r.address);
        }
        // Targets are stored as offsets from the section's start, hence the subtraction of
        // ram_addr from the symbol's linked address.
        buffer_relocs += r.target_section_offset == buffer->value - section.ram_addr;
    }
    // Addressing the buffer takes at least one high half and one low half.
    EXPECT_GE(buffer_relocs, 2);
}

// The image is zero-filled from the lowest loadable address on: sections far
// apart would make it larger than the mod loader reads. Such a program is
// refused, naming the sections, before anything is allocated for it.
TEST(ModPack, SectionsTooFarApartAreRefusedNamingThem) {
    struct Case {
        const char* name;
        std::uint32_t low_address;
        bool packs;
        std::string error;
    };
    // In the first case the low data ends at 0x1010, so the gap is 0x80000400 - 0x1010 =
    // 0x7FFFF3F0. The image would run from 0x1000 to 0x80000408, which is 0x7FFFF408 or 2147480584
    // bytes.
    const Case cases[] = {
        {"data below the code", 0x1000u, false,
         "sections .lowdata (0x00001000) and .text (0x80000400) lie 0x7FFFF3F0 bytes apart: the image would be "
         "2147480584 bytes, more than the 268435456 bytes the mod loader reads"},
        {"data just below the code", 0x80000000u, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::ElfProgram program;
        program.entry = 0x80000400u;
        program.segments.push_back({c.low_address, 0, std::vector<std::uint8_t>(16, 0x11)});
        program.segments.push_back({0x80000400u, 0x10, {0x03, 0xE0, 0x00, 0x08, 0, 0, 0, 0}});  // jr ra; nop
        // Flags of 2 mark a section as allocated, 6 as allocated and executable. The last values,
        // 16 and 8, are the lengths of the two segments' bytes.
        program.sections.push_back({".lowdata", 2, 0, 0, 16});
        program.sections.push_back({".text", 6, 1, 0, 8});
        program.symbols.push_back({"entry", 0x80000400u, 8, 2});
        std::string error;
        const auto packed = recompiler::elf::pack_mod(program.write(), false, error);
        EXPECT_EQ(packed.has_value(), c.packs) << error;
        // A successful pack must leave the error text empty, which the second case's empty string
        // checks.
        EXPECT_EQ(error, c.error);
        // From 0x80000000 to the end of the code at 0x80000408: the 16 data bytes, the zero-filled
        // gap and the 8 code bytes.
        if (packed) EXPECT_EQ(packed->binary.size(), 0x408u);
    }
}

}  // namespace
