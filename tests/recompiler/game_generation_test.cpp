// The game-generation step over small linked programs: the layout it reads,
// what it refuses and why, the profile, the names, and the shape of what it
// writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "game_elf_writer.hpp"
#include "game_generation.hpp"

namespace {

using recompiler::gamegen::read_game;
using recompiler::gamegen::read_profile;
using test_support::ElfProgram;

// Encodes instructions and data in the byte order of the ELF file, highest byte first, so
// 0x03E00008 becomes 03 E0 00 08.
std::vector<std::uint8_t> words(std::initializer_list<std::uint32_t> list) {
    std::vector<std::uint8_t> out;
    for (std::uint32_t w : list)
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(w >> (24 - 8 * i)));
    return out;
}

constexpr std::uint32_t jr_ra = 0x03E00008u;
constexpr std::uint32_t nop_word = 0;
// A jal keeps bits 2 to 27 of its target: 0x80000408 >> 2 is 0x20000102, masked to 0x102, which
// makes the word 0x0C000102.
constexpr std::uint32_t jal_80000408 = 0x0C000000u | ((0x80000408u >> 2) & 0x3FFFFFFu);

// A resident section at 0x80000400 from image offset 0x1000 (16 bytes of
// code: two functions, the first calling the second; 8 bytes of data) and an
// overlay at 0x80100000 from 0x20000 (one function, 8 bytes).
ElfProgram base_program() {
    // The tests below bend this program by position, so the order of segments, sections and
    // symbols matters: symbols[1] is helper, symbols[2] its alias, symbols[4] the overlay's
    // function. Append new entries at the end.
    ElfProgram p;
    p.entry = 0x80000400u;
    // _start is the jal and its delay slot at 0x80000400, helper the jr and its delay slot at
    // 0x80000408, and the two data words follow from 0x80000410.
    std::vector<std::uint8_t> resident = words({jal_80000408, nop_word, jr_ra, nop_word, 0x11111111u, 0x22222222u});
    p.segments.push_back({0x80000400u, 0x1000u, resident});
    p.segments.push_back({0x80100000u, 0x20000u, words({jr_ra, nop_word})});
    p.sections.push_back({".text", 6, 0, 0, 16});
    // Flags 3 are write and alloc without execute, so these 8 bytes belong to the segment but not
    // to its code.
    p.sections.push_back({".data", 3, 0, 16, 8});
    p.sections.push_back({".ovl", 6, 1, 0, 8});
    p.symbols.push_back({"_start", 0x80000400u, 8, 1});
    p.symbols.push_back({"helper", 0x80000408u, 8, 1});
    p.symbols.push_back({"helper_alias", 0x80000408u, 8, 1});
    p.symbols.push_back({"table", 0x80000410u, 8, 2, 1});  // an object, not code
    p.symbols.push_back({"overlay_entry", 0x80100000u, 8, 3});
    return p;
}

TEST(GameGeneration, ReadsEachSegmentAsASectionOfTheImage) {
    const auto elf = base_program().write();
    const auto read = read_game(elf);
    ASSERT_TRUE(read.game) << read.error;
    const auto& game = *read.game;
    ASSERT_EQ(game.sections.size(), 2u);
    const auto& resident = game.sections[0];
    EXPECT_EQ(resident.name, "resident");
    EXPECT_TRUE(resident.resident);
    EXPECT_EQ(resident.rom, 0x1000u);
    EXPECT_EQ(resident.vram, 0x80000400u);
    // The whole segment, 16 bytes of code and 8 of data, while text_size below counts the code
    // alone.
    EXPECT_EQ(resident.size, 24u);
    EXPECT_EQ(resident.text_size, 16u);
    ASSERT_EQ(resident.functions.size(), 2u);  // the alias counts once, the object not at all
    EXPECT_EQ(resident.functions[1].vram, 0x80000408u);
    // Of two names at one address, the one listed first in the symbol table is the one kept here.
    EXPECT_EQ(resident.functions[1].symbol, "helper");
    const auto& overlay = game.sections[1];
    EXPECT_EQ(overlay.name, "overlay_20000_80100000");
    EXPECT_FALSE(overlay.resident);
    EXPECT_EQ(overlay.text_size, 8u);
    // The image holds every segment at its offset.
    ASSERT_EQ(game.image.size(), 0x20008u);
    // First byte of the jal word 0x0C000102.
    EXPECT_EQ(game.image[0x1000], 0x0Cu);
    // 0x1000 + 20 is the last data word, 0x22222222, so data is copied along with code.
    EXPECT_EQ(game.image[0x1014], 0x22u);
    EXPECT_EQ(game.image[0x20000], 0x03u);
    // First byte after the 24 resident bytes. The gap up to the overlay at 0x20000 reads as zero.
    EXPECT_EQ(game.image[0x1018], 0u);

    // The name joins the address and the section name, so routines of two overlays that load at
    // the same address still get different names.
    EXPECT_EQ(recompiler::gamegen::function_name(resident, 0x80000408u), "func_80000408_resident");
    EXPECT_EQ(recompiler::gamegen::function_name(overlay, 0x80100000u), "func_80100000_overlay_20000_80100000");
}

TEST(GameGeneration, TheResidentSectionComesFirstWhereverItsSegmentStands) {
    ElfProgram p = base_program();
    std::swap(p.segments[0], p.segments[1]);
    // The sections must follow their segments to the swapped places. Symbols need no change, since
    // they refer to sections, whose order stays the same.
    for (auto& s : p.sections) s.segment = 1 - s.segment;
    const auto elf = p.write();
    const auto read = read_game(elf);
    ASSERT_TRUE(read.game) << read.error;
    // The entry point decides which section is resident, not the segment order: 0x80000400 lies in
    // what is now the second segment.
    EXPECT_EQ(read.game->sections[0].name, "resident");
    EXPECT_EQ(read.game->sections[1].name, "overlay_20000_80100000");
}

// One way to spoil the base program. The message is a fragment that the error must contain, not
// the whole text.
struct Refusal {
    const char* what;
    std::function<void(ElfProgram&)> bend;
    const char* message;
};

TEST(GameGeneration, RefusesProgramsItCannotPlace) {
    // Each case breaks one rule, most by a narrow margin. Image offset 0xFFFFFC plus 8 bytes ends
    // 4 bytes past 16 MiB; 0x1010 falls inside the resident bytes 0x1000 to 0x1018; an overlay at
    // 0x807FFFFC runs 4 bytes past the RAM end 0x80800000. helper with 12 bytes ends at
    // 0x80000414, past .text's end at 0x80000410, and _start with 12 ends at 0x8000040C, inside
    // helper. The entry 0x80000410 is the start of .data, which is not code.
    const std::vector<Refusal> cases = {
        {"no segments", [](ElfProgram& p) { p.segments.clear(); p.sections.clear(); p.symbols.clear(); },
         "the program has no segments"},
        {"past the image", [](ElfProgram& p) { p.segments[1].paddr = 0xFFFFFCu; }, "passes the 16 MiB image"},
        {"shared image bytes", [](ElfProgram& p) { p.segments[1].paddr = 0x1010u; }, "overlap"},
        {"code outside RAM", [](ElfProgram& p) { p.segments[1].vaddr = 0x80800000u - 4; p.symbols[4].value = 0x807FFFFCu; },
         "lies outside the console's RAM"},
        {"entry in no code", [](ElfProgram& p) { p.entry = 0x80000410u; }, "lies in 0 code sections"},
        {"entry in two sections", [](ElfProgram& p) { p.segments[1].vaddr = 0x80000400u; p.symbols[4].value = 0x80000400u; },
         "lies in 2 code sections"},
        {"function without size", [](ElfProgram& p) { p.symbols[1].size = 0; }, "function helper has no size"},
        {"half an instruction", [](ElfProgram& p) { p.symbols[1].size = 6; }, "is not made of whole instructions"},
        {"function past its section", [](ElfProgram& p) { p.symbols[1].size = 12; },
         "function helper lies outside its section .text"},
        {"overlapping functions", [](ElfProgram& p) { p.symbols[0].size = 12; }, "functions _start and helper overlap"},
        {"aliases of different sizes", [](ElfProgram& p) { p.symbols[2].size = 4; }, "start together with different sizes"},
        {"no function at the entry", [](ElfProgram& p) { p.symbols[0].value = 0x80000404u; p.symbols[0].size = 4; },
         "no function starts at the entry point"},
        {"overlay without functions", [](ElfProgram& p) { p.symbols.pop_back(); }, "has no functions"},
        {"section away from its segment", [](ElfProgram& p) { p.sections[2].addr = 0x80100100; },
         "section .ovl is not loaded where its segment places it"},
    };
    for (const Refusal& c : cases) {
        // Every case starts from a fresh program, so one bend cannot leak into the next.
        ElfProgram p = base_program();
        // A bend that moves a segment must also move the symbols in it, because symbol values are
        // absolute. The sections follow by themselves as long as their addr is -1.
        c.bend(p);
        const auto elf = p.write();
        const auto read = read_game(elf);
        EXPECT_FALSE(read.game) << c.what;
        // Checking the text as well as the failure makes sure the program was refused for the
        // intended reason and not for a side effect of the bend.
        EXPECT_NE(read.error.find(c.message), std::string::npos) << c.what << ": " << read.error;
    }
}

TEST(GameGeneration, RefusesDamagedFiles) {
    const auto good = base_program().write();
    // Works on the finished bytes, for damage that the writer cannot express through its fields.
    struct Damage {
        const char* what;
        std::function<void(std::vector<std::uint8_t>&)> bend;
        const char* message;
    };
    // The offsets are those of the ELF header and the first program header at 52. Byte 28 is the
    // top byte of the program header offset, which turns 52 into 0x7F000034; 52 + 4 and 52 + 16
    // are the top bytes of segment 0's file offset and file size. Cutting to 40 bytes leaves less
    // than the 52-byte header.
    const std::vector<Damage> cases = {
        {"not an ELF file", [](auto& f) { f[1] = 'X'; }, "not an ELF file"},
        {"cut short", [](auto& f) { f.resize(40); }, "not an ELF file"},
        {"program headers away", [](auto& f) { f[28] = 0x7F; }, "program headers lie outside the file"},
        {"segment bytes away", [](auto& f) { f[52 + 4] = 0x7F; }, "segment 0 lies outside the file"},
        {"segment size past the file", [](auto& f) { f[52 + 16] = 0x7F; }, "segment 0 lies outside the file"},
    };
    for (const Damage& c : cases) {
        // A copy, so that each damage is applied alone to the good file.
        std::vector<std::uint8_t> file = good;
        c.bend(file);
        const auto read = read_game(file);
        EXPECT_FALSE(read.game) << c.what;
        EXPECT_NE(read.error.find(c.message), std::string::npos) << c.what << ": " << read.error;
    }
}

TEST(GameGeneration, ReadsProfiles) {
    // One text covers the loose syntax: a comment line, an empty line, leading spaces, a trailing
    // comment, a tab as separator and a carriage return before the newline.
    const auto good = read_profile("# bound routines\n\n  stub 0x80000408   # its stub\noriginal\t_start kesvara_original_1\r\n");
    ASSERT_TRUE(good.rows) << good.error;
    ASSERT_EQ(good.rows->size(), 2u);
    EXPECT_EQ((*good.rows)[0].kind, recompiler::gamegen::ProfileRow::Kind::Stub);
    // The routine stays as written, address or symbol. It is resolved only by generate, which has
    // the program.
    EXPECT_EQ((*good.rows)[0].routine, "0x80000408");
    // Comment and empty lines count, so that the number matches what an editor shows.
    EXPECT_EQ((*good.rows)[0].line, 3u);
    EXPECT_EQ((*good.rows)[1].kind, recompiler::gamegen::ProfileRow::Kind::Original);
    EXPECT_EQ((*good.rows)[1].routine, "_start");
    EXPECT_EQ((*good.rows)[1].name, "kesvara_original_1");
    // An empty profile is valid and must give rows, not an error.
    ASSERT_TRUE(read_profile("").rows);

    const std::vector<std::pair<const char*, const char*>> refused = {
        {"stub", "profile line 1: expected"},
        {"stub a b", "profile line 1: expected"},
        {"\nfrob x", "profile line 2: expected"},
        {"original x", "profile line 1: expected"},
        {"original x 1abc", "profile line 1: \"1abc\" is not a C name"},
        {"original x a-b", "is not a C name"},
    };
    for (const auto& [text, message] : refused) {
        const auto read = read_profile(text);
        EXPECT_FALSE(read.rows) << text;
        EXPECT_NE(read.error.find(message), std::string::npos) << text << ": " << read.error;
    }
}

// Points into the given vector, so the result lives only as long as the generation that holds it.
// It is null when no file has the name; check that first for files that depend on the profile.
const recompiler::gamegen::GeneratedFile* file_named(const std::vector<recompiler::gamegen::GeneratedFile>& files,
                                                     const std::string& name) {
    for (const auto& f : files)
        if (f.name == name) return &f;
    return nullptr;
}

TEST(GameGeneration, WritesEachSectionAndTheRegistration) {
    const auto elf = base_program().write();
    const auto game = read_game(elf);
    ASSERT_TRUE(game.game);
    // The last argument is the profile, empty here, so only the files that every generation has
    // are expected.
    const auto generation = recompiler::gamegen::generate(*game.game, elf, {});
    ASSERT_TRUE(generation.files) << generation.error;
    std::vector<std::string> names;
    for (const auto& f : *generation.files) names.push_back(f.name);
    // The order is compared too: the section sources in section order, resident first, then the
    // registration and the build list. Without profile rows there is no originals.c or
    // wrapped_calls.c.
    EXPECT_EQ(names, (std::vector<std::string>{"resident.c", "overlay_20000_80100000.c", "sections.cpp", "sources.cmake"}));

    const std::string& resident = file_named(*generation.files, "resident.c")->text;
    EXPECT_NE(resident.find("void func_80000400_resident(uint8_t* rdram, guest_context* ctx)"), std::string::npos);
    // Every call goes through the lookup, even to a function of the same section.
    EXPECT_NE(resident.find("LOOKUP_FUNC(0x80000408)(rdram, ctx);"), std::string::npos) << resident;
    // The fragment matches a direct call only. A definition has the parameter type between the
    // parenthesis and rdram, so it does not disturb this check.
    EXPECT_EQ(resident.find("func_80000408_resident(rdram"), std::string::npos);

    const std::string& table = file_named(*generation.files, "sections.cpp")->text;
    // Image offset, address, size and code size, then the function table and its count: 0x18 is
    // all 24 bytes, 0x10 the 16 bytes of code, and the alias is not counted among the 2.
    EXPECT_NE(table.find("{\"resident\", 0x1000u, 0x80000400u, 0x18u, 0x10u, functions_0, 2}"), std::string::npos)
        << table;
    EXPECT_NE(table.find("{\"overlay_20000_80100000\", 0x20000u, 0x80100000u, 0x8u, 0x8u, functions_1, 1}"),
              std::string::npos);
    // The first number is the offset from the section's start: 0x80000408 - 0x80000400 is 8. The
    // second is the size.
    EXPECT_NE(table.find("{0x8u, 0x8u, func_80000408_resident, nullptr, 0}"), std::string::npos);
    EXPECT_NE(table.find("const GeneratedSections& generated_sections()"), std::string::npos);

    // The build list has to name what was generated, the overlay's source and the table alike.
    const std::string& sources = file_named(*generation.files, "sources.cmake")->text;
    EXPECT_NE(sources.find("${CMAKE_CURRENT_LIST_DIR}/overlay_20000_80100000.c"), std::string::npos);
    EXPECT_NE(sources.find("${CMAKE_CURRENT_LIST_DIR}/sections.cpp"), std::string::npos);
}

TEST(GameGeneration, TheProfilesStubsTakeTheirPlacesAndOriginalsAreCopied) {
    const auto elf = base_program().write();
    const auto game = read_game(elf);
    ASSERT_TRUE(game.game);
    // Both rows mean the same routine, once by symbol and once by address. Together they replace
    // it and keep its translation under another name.
    const auto rows = read_profile("stub helper\noriginal 0x80000408 kesvara_original_80000408\n");
    ASSERT_TRUE(rows.rows);
    const auto generation = recompiler::gamegen::generate(*game.game, elf, *rows.rows);
    ASSERT_TRUE(generation.files) << generation.error;
    const std::string& resident = file_named(*generation.files, "resident.c")->text;
    // The opening brace restricts the search to a definition. The translated body must be gone, or
    // it would clash with the native function of the same name.
    EXPECT_EQ(resident.find("void func_80000408_resident(uint8_t* rdram, guest_context* ctx) {"), std::string::npos);
    const std::string& table = file_named(*generation.files, "sections.cpp")->text;
    // The table takes the address of the stub, so sections.cpp declares it; the entry below looks
    // the same as for a translated routine.
    EXPECT_NE(table.find("void func_80000408_resident(uint8_t* rdram, guest_context* ctx);"), std::string::npos);
    EXPECT_NE(table.find("{0x8u, 0x8u, func_80000408_resident, nullptr, 0}"), std::string::npos);
    // This file appears because the profile has an original row.
    const auto* originals = file_named(*generation.files, "originals.c");
    ASSERT_NE(originals, nullptr);
    EXPECT_NE(originals->text.find("void kesvara_original_80000408(uint8_t* rdram, guest_context* ctx) {"),
              std::string::npos);

    // All of these are well-formed rows that only fail against the program. 0x80000404 is the
    // delay slot inside _start, not a start; overlay_entry resolves to 0x80100000, but that
    // routine is in an overlay; 0x123456789 has nine digits. A repeated name is reported at its
    // second row.
    const std::vector<std::pair<const char*, const char*>> refused = {
        {"stub 0x80000404", "profile line 1: no resident function starts at 0x80000404"},
        {"stub overlay_entry", "no resident function starts at 0x80100000"},
        {"stub nothing", "profile line 1: the program has no function nothing"},
        {"stub 0x123456789", "is not a 32-bit address"},
        {"original helper a\noriginal _start a", "profile line 2: the name a is given twice"},
    };
    for (const auto& [text, message] : refused) {
        const auto profile = read_profile(text);
        // Reading must succeed here, so the refusal is known to come from generate.
        ASSERT_TRUE(profile.rows) << text;
        const auto failed = recompiler::gamegen::generate(*game.game, elf, *profile.rows);
        EXPECT_FALSE(failed.files) << text;
        EXPECT_NE(failed.error.find(message), std::string::npos) << text << ": " << failed.error;
    }
}

}  // namespace

namespace {

// An overlay at 0x80200000 from image offset 0x30000 whose first routine
// loads the word at 0x8009DF00 twice (into f4 and f7) from one lui, whose
// second loads it in a delay slot, and whose third loads another word.
ElfProgram aspect_program() {
    // The low half 0xDF00 is sign-extended to -0x2100, so the upper half has to be one higher than
    // in the address: 0x800A0000 - 0x2100 = 0x8009DF00.
    constexpr std::uint32_t lui_at = 0x3C01800Au;       // lui at, 0x800A
    constexpr std::uint32_t lwc1_f4 = 0xC424DF00u;      // lwc1 f4, -0x2100(at)
    constexpr std::uint32_t lwc1_f7 = 0xC427DF00u;      // lwc1 f7, -0x2100(at)
    constexpr std::uint32_t lwc1_f4_next = 0xC424DF04u; // lwc1 f4, -0x20FC(at)
    // Reads f4 and stands between the two loads, so the test can see whether the first value is
    // wrapped before it is used.
    constexpr std::uint32_t add_s = 0x46043000u;        // add.s f0, f6, f4
    ElfProgram p = base_program();
    // Segment index 2, after the two of the base program. The routines take 6, 3 and 4 words,
    // which gives the section its 52 bytes and puts their starts at 0, 0x18 and 0x24.
    p.segments.push_back({0x80200000u, 0x30000u,
                          words({lui_at, lwc1_f4, add_s, lwc1_f7, jr_ra, nop_word,  // 0x80200000
                                 lui_at, jr_ra, lwc1_f4,                            // 0x80200018
                                 lui_at, lwc1_f4_next, jr_ra, nop_word})});         // 0x80200024
    p.sections.push_back({".aspect", 6, 2, 0, 52});
    // Section 4 is .aspect, the fourth in the list counted from 1.
    p.symbols.push_back({"projection", 0x80200000u, 24, 4});
    p.symbols.push_back({"slot_load", 0x80200018u, 12, 4});
    p.symbols.push_back({"other_load", 0x80200024u, 16, 4});
    return p;
}

TEST(GameGeneration, WrappedLoadsGoThroughTheNativeFunction) {
    const auto elf = aspect_program().write();
    const auto game = read_game(elf);
    ASSERT_TRUE(game.game) << game.error;
    // The row names the section, the routine in it, the address of the loaded word and the native
    // function that receives the value.
    const auto rows = read_profile("wrap_load overlay_30000_80200000 projection 0x8009DF00 kesvara_marker_aspect\n");
    ASSERT_TRUE(rows.rows) << rows.error;
    const auto generation = recompiler::gamegen::generate(*game.game, elf, *rows.rows);
    ASSERT_TRUE(generation.files) << generation.error;
    // The file is named after the section, whose name comes from image offset 0x30000 and address
    // 0x80200000.
    const std::string& code = file_named(*generation.files, "overlay_30000_80200000.c")->text;
    const std::size_t start = code.find("void func_80200000_overlay_30000_80200000(");
    const std::size_t end = code.find("void func_80200018_overlay_30000_80200000(");
    ASSERT_NE(start, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    // Cuts out the first routine alone, from its head to the head of the next. This relies on the
    // routines being written in address order.
    const std::string routine = code.substr(start, end - start);
    // Each load is followed by the call on its register, before the next instruction.
    const std::string even = "m_.u = ctx->f4.u32l; m_.f = kesvara_marker_aspect(m_.f); ctx->f4.u32l = m_.u;";
    // Odd registers go through the f_odd pointer, even ones through their own field. In both cases
    // the raw bits pass through the union m_, which turns them into a float for the call and back.
    const std::string odd =
        "m_.u = ctx->f_odd[(7 - 1) * 2]; m_.f = kesvara_marker_aspect(m_.f); ctx->f_odd[(7 - 1) * 2] = m_.u;";
    const std::size_t first = routine.find(even);
    const std::size_t second = routine.find(odd);
    ASSERT_NE(first, std::string::npos) << routine;
    ASSERT_NE(second, std::string::npos) << routine;
    EXPECT_LT(routine.find("lwc1"), first);
    // The wrapped f4 must be ready before add.s uses it; the second wrap belongs to the f7 load,
    // which comes after add.s.
    EXPECT_LT(first, routine.find("add.s"));
    EXPECT_LT(routine.find("add.s"), second);
    // The f4 wrap appears once: the load into f7 must not wrap f4 again.
    EXPECT_EQ(routine.find(even, first + 1), std::string::npos);
    // The other routines are translated as they are.
    EXPECT_EQ(code.find("kesvara_marker_aspect", end), std::string::npos);
}

TEST(GameGeneration, WrapLoadRowsAreRefusedNamingTheCause) {
    const auto elf = aspect_program().write();
    const auto game = read_game(elf);
    ASSERT_TRUE(game.game);
    // other_load reads 0x8009DF04, one word further on, so nothing matches. slot_load's load at
    // 0x80200020 is the delay slot of the jr before it, where no call can be placed after it. In
    // the last two rows the routine exists, but not in the section named; a symbol is resolved in
    // the whole program first, so the error gives its address 0x80200000.
    const std::vector<std::pair<const char*, const char*>> refused = {
        {"wrap_load overlay_30000_80200000 other_load 0x8009DF00 f",
         "profile line 1: func_80200024_overlay_30000_80200000 has no single-precision load of 0x8009DF00"},
        {"wrap_load overlay_30000_80200000 slot_load 0x8009DF00 f",
         "the load at 0x80200020 is in a delay slot or before a branch target"},
        {"wrap_load resident projection 0x8009DF00 f", "no function of resident starts at 0x80200000"},
        {"wrap_load overlay_20000_80100000 0x80200000 0x8009DF00 f", "no function of overlay_20000_80100000 starts"},
    };
    for (const auto& [text, message] : refused) {
        const auto profile = read_profile(text);
        ASSERT_TRUE(profile.rows) << text << ": " << profile.error;
        const auto failed = recompiler::gamegen::generate(*game.game, elf, *profile.rows);
        EXPECT_FALSE(failed.files) << text;
        EXPECT_NE(failed.error.find(message), std::string::npos) << text << ": " << failed.error;
    }
    // Refused already when read: a missing function name, an address without 0x, and a name that
    // starts with a digit.
    for (const char* text : {"wrap_load s r 0x8009DF00", "wrap_load s r 8009DF00 f", "wrap_load s r 0x8009DF00 1f"}) {
        EXPECT_FALSE(read_profile(text).rows) << text;
    }
}

}  // namespace

namespace {

// A routine with two calls, one direct and one through t9, and its callee.
ElfProgram calling_program() {
    // 0x80200020 >> 2, masked to 26 bits, is 0x80008, added to the jal opcode 0x0C000000.
    constexpr std::uint32_t jal_callee = 0x0C080008u;  // jal 0x80200020
    constexpr std::uint32_t jalr_t9 = 0x0320F809u;     // jalr ra, t9
    // Placed in the delay slot of the jal, so the argument in a0 is set after the call instruction
    // but before the callee runs.
    constexpr std::uint32_t addiu_a0 = 0x24040007u;    // addiu a0, zero, 7
    ElfProgram p = base_program();
    // The calls stand at 0x80200000 and 0x80200008, each followed by its delay slot. Two spare
    // nops after the return fill radar up to 32 bytes, so callee starts at 0x80200020.
    p.segments.push_back({0x80200000u, 0x30000u,
                          words({jal_callee, addiu_a0, jalr_t9, nop_word,  // 0x80200000
                                 jr_ra, nop_word, nop_word, nop_word,      // 0x80200010
                                 jr_ra, nop_word})});                      // 0x80200020
    p.sections.push_back({".calls", 6, 2, 0, 40});
    p.symbols.push_back({"radar", 0x80200000u, 32, 4});
    p.symbols.push_back({"callee", 0x80200020u, 8, 4});
    return p;
}

}  // namespace

// Checks the wrapped copy and the untouched routine together, since both come from one generation
// and must not affect each other.
TEST(GameGeneration, WrappedCallsGoThroughTheWrapperInACopyOfTheirOwn) {
    const auto elf = calling_program().write();
    const auto game = read_game(elf);
    ASSERT_TRUE(game.game) << game.error;
    // The order is section, routine, name of the copy, name of the wrapper, then one or more call
    // sites by address.
    const auto rows =
        read_profile("wrap_calls overlay_30000_80200000 radar radar_body radar_call 0x80200000 0x80200008\n");
    ASSERT_TRUE(rows.rows) << rows.error;
    const auto generation = recompiler::gamegen::generate(*game.game, elf, *rows.rows);
    ASSERT_TRUE(generation.files) << generation.error;
    const auto* copy = file_named(*generation.files, "wrapped_calls.c");
    ASSERT_NE(copy, nullptr);
    const std::string& code = copy->text;
    const std::size_t body = code.find("void radar_body(uint8_t* rdram, guest_context* ctx)");
    ASSERT_NE(body, std::string::npos) << code;
    // The delay slot's argument is set before each wrapped call.
    const std::size_t argument = code.find("ctx->r4 = ", body);
    // The wrapper gets the address of the call and its target. For a jal the target is a constant,
    // taken from the instruction.
    const std::size_t direct = code.find("radar_call(rdram, ctx, 0x80200000u, 0x80200020u);", body);
    // For a jalr the target is known only at run time, so the value of r25, which is t9, is passed
    // instead.
    const std::size_t indirect = code.find("radar_call(rdram, ctx, 0x80200008u, (uint32_t)ctx->r25);", body);
    ASSERT_NE(argument, std::string::npos) << code;
    ASSERT_NE(direct, std::string::npos) << code;
    ASSERT_NE(indirect, std::string::npos) << code;
    EXPECT_LT(argument, direct);
    EXPECT_LT(direct, indirect);
    // Both calls were listed as sites, so no ordinary lookup may remain from the start of the copy
    // on.
    EXPECT_EQ(code.find("LOOKUP_FUNC", body), std::string::npos) << code;
    // Its one call through a register is named for the wrapper's table.
    EXPECT_NE(code.find("const uint32_t radar_body_register_sites[1] = {0x80200008u};\n"
                        "const uint32_t radar_body_register_site_count = 1;"),
              std::string::npos)
        << code;
    // The routine itself is translated as it is, and the copy is built.
    const std::string& overlay = file_named(*generation.files, "overlay_30000_80200000.c")->text;
    // The wrapper must not appear in the ordinary translation, which keeps calling through the
    // lookup.
    EXPECT_EQ(overlay.find("radar_call"), std::string::npos);
    EXPECT_NE(overlay.find("LOOKUP_FUNC(ctx->r25)"), std::string::npos) << overlay;
    EXPECT_NE(file_named(*generation.files, "sources.cmake")->text.find("wrapped_calls.c"), std::string::npos);
}

TEST(GameGeneration, ARoutineWhoseSitesAreNotCallsGetsNoCopy) {
    const auto elf = calling_program().write();
    const auto game = read_game(elf);
    ASSERT_TRUE(game.game);
    // 0x80200004 is the addiu in the delay slot, inside radar but no call. 0x80200020 is the first
    // address after radar's 32 bytes, so the range excludes its end. 0x80200002 is not on an
    // instruction boundary and is reported as outside the routine. The last case repeats a valid
    // site.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"0x80200004", "the instruction at 0x80200004 is not a call"},
        {"0x80200020", "0x80200020 is not in func_80200000_overlay_30000_80200000"},
        {"0x80200002", "0x80200002 is not in"},
        {"0x80200000 0x80200000", "0x80200000 is given twice"},
    };
    for (const auto& [sites, note] : cases) {
        // The failures below do not all print the sites, so the trace tells which case broke.
        SCOPED_TRACE(sites);
        const auto rows = read_profile(std::string("wrap_calls overlay_30000_80200000 radar radar_body radar_call ") +
                                       sites);
        ASSERT_TRUE(rows.rows) << rows.error;
        const auto generation = recompiler::gamegen::generate(*game.game, elf, *rows.rows);
        // A bad site is no error: generation succeeds, the copy is left out and a note tells why.
        ASSERT_TRUE(generation.files) << generation.error;
        EXPECT_EQ(file_named(*generation.files, "wrapped_calls.c"), nullptr);
        std::string notes;
        // The notes are joined, so the check does not depend on how many there are or in what
        // order.
        for (const std::string& n : generation.notes) notes += n;
        EXPECT_NE(notes.find(note), std::string::npos) << notes;
    }
    // These are faults of form and fail when read: no site at all, a bad name for the copy, a bad
    // name for the wrapper, and a site without 0x.
    for (const char* text : {"wrap_calls overlay_30000_80200000 radar radar_body radar_call",
                             "wrap_calls overlay_30000_80200000 radar 1body radar_call 0x80200000",
                             "wrap_calls overlay_30000_80200000 radar body radar-call 0x80200000",
                             "wrap_calls overlay_30000_80200000 radar body radar_call 80200000"}) {
        EXPECT_FALSE(read_profile(text).rows) << text;
    }
    // A routine that is not in the named section is treated more strictly than a bad site:
    // generate returns an error, not a note. radar exists, but not in resident.
    const auto missing = read_profile("wrap_calls resident radar body radar_call 0x80200000");
    ASSERT_TRUE(missing.rows);
    EXPECT_NE(recompiler::gamegen::generate(*game.game, elf, *missing.rows).error.find("no function of resident"),
              std::string::npos);
}
