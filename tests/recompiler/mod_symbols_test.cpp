// Mod symbol files: the reader's statuses and messages for malformed input,
// and a round trip through the writer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "recompiler/context.hpp"

namespace {

using recompiler::Context;
using recompiler::SymbolFileStatus;

// A symbol file built word by word: header counts, string data, then body.
struct FileBuilder {
    // The order is part of the file format: bytes() writes the counts in array order, so moving an
    // enumerator would set the count of another kind of record.
    enum Count { Sections, Dependencies, Imports, DependencyEvents, Replacements, Exports, Callbacks, Events, Hooks };
    std::uint32_t version = 1;
    // Nothing ties a count to the records in the body. The malformed cases use this to announce
    // more than they supply.
    std::uint32_t counts[9] = {};
    std::string strings;
    // Records follow one another as the reader takes them: a section's seven words, then its
    // functions, then its relocations, then the next section, and after the sections the other
    // kinds.
    std::vector<std::uint32_t> body;
    // When negative, the real padded length is written. Otherwise this value replaces the size
    // field only, while the string bytes stay as they are.
    std::int64_t string_size_override = -1;

    // Replaces an earlier count, which lets a copied builder be altered, and returns the builder
    // so that calls can be chained.
    FileBuilder& set(Count c, std::uint32_t n) {
        counts[c] = n;
        return *this;
    }
    // Appends to the body. Cases that need different records assign to body instead.
    FileBuilder& words(std::initializer_list<std::uint32_t> w) {
        body.insert(body.end(), w);
        return *this;
    }
    std::vector<std::uint8_t> bytes() const {
        // The literal also holds a terminating zero; taking eight characters leaves it out.
        std::vector<std::uint8_t> out(std::begin("MODSYMTB"), std::begin("MODSYMTB") + 8);
        auto put = [&out](std::uint32_t v) {
            // Lowest byte first, so the file is little-endian on any host.
            for (int i = 0; i < 4; i++) out.push_back(std::uint8_t(v >> (8 * i)));
        };
        std::string padded = strings;
        // Rounds the length up to a multiple of four: 5 becomes (5 + 3) & ~3 = 8, while 0 and 4
        // stay. The caller's string is left unpadded, so bytes() can be called again.
        padded.resize((padded.size() + 3) & ~std::size_t(3), '\0');
        put(version);
        for (auto c : counts) put(c);
        // The string size ends the header: 8 bytes of magic, 4 of version, 9 * 4 of counts and
        // these 4 make 52 bytes, the length of a file with no records.
        put(string_size_override >= 0 ? std::uint32_t(string_size_override) : std::uint32_t(padded.size()));
        out.insert(out.end(), padded.begin(), padded.end());
        for (auto w : body) put(w);
        return out;
    }
};

struct ParseResult {
    SymbolFileStatus status;
    std::string output;
};

// Returns the status together with the text the reader reported, and fails the running test if
// anything was printed. The last argument maps the ROM address of a base-image section to its
// index; left out, no base section is known.
ParseResult parse(const std::vector<std::uint8_t>& file, const std::vector<std::uint8_t>& binary, Context& out,
                  const std::unordered_map<std::uint32_t, std::uint16_t>& by_vrom = {}) {
    // The messages reach the sink; the reader prints nothing.
    recompiler::DiagnosticsCollector messages;
    // GoogleTest allows one open capture for each stream, so both must be closed below before this
    // helper can run again.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const SymbolFileStatus status = recompiler::parse_mod_symbols(file, binary, by_vrom, out, messages.sink());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    return {status, messages.text()};
}

// The state required after a refusal and also after a file without records. The second case needs
// an empty binary as well, since the binary is kept as rom.
void expect_empty(const Context& c) {
    EXPECT_TRUE(c.rom.empty());
    EXPECT_TRUE(c.sections.empty());
    EXPECT_TRUE(c.functions.empty());
    EXPECT_TRUE(c.functions_by_vram.empty());
    EXPECT_TRUE(c.dependencies.empty());
    EXPECT_TRUE(c.import_symbols.empty());
    EXPECT_TRUE(c.dependency_events.empty());
    EXPECT_TRUE(c.replacements.empty());
    EXPECT_TRUE(c.exported_funcs.empty());
    EXPECT_TRUE(c.callbacks.empty());
    EXPECT_TRUE(c.event_symbols.empty());
    EXPECT_TRUE(c.reference_symbols_by_name.empty());
    EXPECT_TRUE(c.hooks.empty());
    // Expected to be true even for a refused file, unlike the lists, which must be empty.
    EXPECT_TRUE(c.skip_jal_addend_check);
}

// One section at RAM 0x80000000, ROM 0, size 16, with the given flags, funcs and relocs.
FileBuilder one_section(std::uint32_t flags, std::uint32_t funcs = 0, std::uint32_t relocs = 0) {
    FileBuilder b;
    // The words are flags, ROM address, RAM address, size, bss size, function count and relocation
    // count. A caller that passes counts appends the records itself: offset and size for a
    // function; offset, type, target offset and target section for a relocation.
    b.set(FileBuilder::Sections, 1).words({flags, 0, 0x80000000u, 16, 0, funcs, relocs});
    return b;
}

// As long as the section of one_section, so a function that fits that section also fits the
// binary.
const std::vector<std::uint8_t> binary16(16, 0xAB);

// The message is compared in full with what the sink collected. An empty one requires that the
// reader reports nothing beyond the status.
struct BadFile {
    const char* name;
    std::vector<std::uint8_t> file;
    SymbolFileStatus status;
    std::string message;  // exact standard output
};

// The cases go through the file from front to back: header, strings, sections with their functions
// and relocations, then the records that refer to them. Later builders are often copies of earlier
// ones with the body or a count replaced, so a change to a copied builder reaches the cases after
// it.
std::vector<BadFile> bad_files() {
    std::vector<BadFile> cases;
    auto add = [&cases](const char* name, std::vector<std::uint8_t> file, SymbolFileStatus status,
                        std::string message = "") { cases.push_back({name, std::move(file), status, message}); };
    using S = SymbolFileStatus;
    using F = FileBuilder;

    const auto empty = F{}.bytes();
    add("empty buffer", {}, S::NotASymbolFile);
    // Magic and version take 12 bytes. One byte fewer is not recognised as a symbol file at all,
    // whereas the 12-byte file below is recognised and then found corrupt.
    add("eleven bytes", {empty.begin(), empty.begin() + 11}, S::NotASymbolFile);
    auto wrong_magic = empty;
    // Changes the last of the eight letters, so a comparison of only the first seven would let
    // this file through.
    wrong_magic[7] = 'C';
    add("wrong magic", wrong_magic, S::NotASymbolFile);
    add("magic and version only", {empty.begin(), empty.begin() + 12}, S::CorruptSymbolFile);
    F v2;
    // With only 12 bytes present the file is also truncated. The expected status shows that the
    // version is judged before the rest of the header is needed.
    v2.version = 2;
    auto v2_bytes = v2.bytes();
    add("version 2, 12 bytes", {v2_bytes.begin(), v2_bytes.begin() + 12}, S::UnsupportedSymbolFileVersion);
    auto trailing = empty;
    trailing.push_back(0);
    add("one trailing byte", trailing, S::CorruptSymbolFile);
    F odd_strings;
    // The file holds no string bytes at all, yet the message concerns the multiple of 4, so
    // alignment is checked before the size is held against the file.
    odd_strings.string_size_override = 6;
    add("string size not a multiple of 4", odd_strings.bytes(), S::CorruptSymbolFile,
        "String data size of 6 is not a multiple of 4\n");
    F long_strings;
    // Eight passes the alignment check, which leaves the missing bytes as the reason for refusal.
    long_strings.string_size_override = 8;
    add("string data beyond the file", long_strings.bytes(), S::CorruptSymbolFile);
    F huge;
    // The largest count for each kind at once. Sizes worked out from these must not overflow into
    // something that seems to fit.
    for (auto& c : huge.counts) c = 0xFFFFFFFFu;
    add("huge counts in a header-only file", huge.bytes(), S::CorruptSymbolFile);
    F huge_hooks;
    // 0x40000000 records of any whole number of words come to a multiple of 2^32 bytes. In 32 bits
    // that size would wrap to 0 and appear to fit in the empty body.
    huge_hooks.set(F::Hooks, 0x40000000u);
    add("huge hook count", huge_hooks.bytes(), S::CorruptSymbolFile, "Failed to read hooks (count: 1073741824)\n");
    F truncated_section;
    // Four of a section's seven words.
    truncated_section.set(F::Sections, 1).words({0, 0, 0, 0});
    add("truncated section", truncated_section.bytes(), S::CorruptSymbolFile);
    // Bit 0 means a fixed address and bit 1 globally loaded. Each alone is refused, here and in
    // the next case; both or neither are accepted, as later tests show.
    add("flags 1", one_section(1).bytes(), S::CorruptSymbolFile,
        "Fixed address sections that aren't globally loaded aren't currently supported\n");
    add("flags 2", one_section(2).bytes(), S::CorruptSymbolFile,
        "A globally loaded section must have a fixed address\n");
    // Two functions are announced but the body holds one record of two words.
    add("functions do not fit", one_section(0, 2).words({0, 4}).bytes(), S::CorruptSymbolFile,
        "Failed to read funcs (count: 2)\n");
    // The function's two words are complete, which leaves two of the relocation's four.
    add("relocs do not fit", one_section(0, 1, 1).words({0, 4, 0, 4}).bytes(), S::CorruptSymbolFile,
        "Failed to read relocs (count: 1)\n");
    // At 8 bytes a function, 0x20000000 of them take exactly 2^32 bytes, again 0 if computed in 32
    // bits.
    add("huge function count", one_section(0, 0x20000000u).bytes(), S::CorruptSymbolFile,
        "Failed to read funcs (count: 536870912)\n");
    add("function offset not aligned", one_section(0, 1).words({2, 4}).bytes(), S::CorruptSymbolFile,
        "Function 0 in section 0 file offset is not a multiple of 4\n");
    add("function size not aligned", one_section(0, 1).words({0, 6}).bytes(), S::CorruptSymbolFile,
        "Function 0 in section 0 size is not a multiple of 4\n");
    // A set top bit marks the target as a section of the module itself, with the index in the low
    // 16 bits: 0xFFFFFFFF is read as section 65535. The neighbouring values 0xFFFFFFFE and
    // 0xFFFFFFFD mean an import and an event instead.
    add("reloc to section 0xFFFF", one_section(0, 0, 1).words({0, 4, 0, 0xFFFFFFFFu}).bytes(), S::CorruptSymbolFile,
        "Reloc 0 in section 0 references local section 65535, but only 1 exist\n");
    // With the top bit clear the word is the ROM address of a base-image section. The map used
    // with these cases knows only 0x2000.
    add("reloc to unknown base section", one_section(0, 0, 1).words({0, 4, 0, 0x1000}).bytes(),
        S::CorruptSymbolFile,
        "Reloc 0 in section 0 has a target section vrom (00001000) that doesn't match any original section\n");
    // A data word is rewritten where it lies when the mod is placed: all four of
    // its bytes lie in the section.
    add("data word reaching past its section", one_section(0, 0, 1).words({14, 2, 0, 0x80000000u}).bytes(),
        S::CorruptSymbolFile,
        "Reloc 0 in section 0 is a data word at offset 0x0000000E, outside the section's size of 0x00000010\n");
    // The last offset that fits a data word is 12, since 12 + 4 = 16. Offset 16 starts right after
    // the section, where a word would need four more bytes.
    add("data word at its section's end", one_section(0, 0, 1).words({16, 2, 0, 0x80000000u}).bytes(),
        S::CorruptSymbolFile,
        "Reloc 0 in section 0 is a data word at offset 0x00000010, outside the section's size of 0x00000010\n");

    F dep_name;
    dep_name.strings = "abcd";
    // The second and third words are the name's start and size: 2 + 3 = 5, one past the four bytes
    // of string data.
    dep_name.set(F::Dependencies, 1).words({0, 2, 3});
    add("dependency name beyond strings", dep_name.bytes(), S::CorruptSymbolFile,
        "Dependency 0 has a name start of 2 and size of 3, which extend beyond the string data's total size of 4\n");
    F dep_wrap = dep_name;
    // In 32 bits 0xFFFFFFFE + 4 wraps to 2, which would pass a plain comparison with 4. The name
    // must be refused all the same.
    dep_wrap.body = {0, 0xFFFFFFFEu, 4};
    add("dependency name start wraps", dep_wrap.bytes(), S::CorruptSymbolFile,
        "Dependency 0 has a name start of 4294967294 and size of 4, which extend beyond the string data's total "
        "size of 4\n");
    F dep_short = dep_name;
    // The body gets one valid record while the count says two, so reading the records fails before
    // a name is looked at.
    dep_short.set(F::Dependencies, 2).body = {0, 0, 4};
    add("dependencies do not fit", dep_short.bytes(), S::CorruptSymbolFile,
        "Failed to read dependencies (count: 2)\n");

    F import_dep = dep_name;
    import_dep.body = {0, 0, 4};
    // An import is a name's start, its size and a dependency index. With a single dependency only
    // index 0 exists.
    import_dep.set(F::Imports, 1).words({0, 1, 1});
    add("import of a missing dependency", import_dep.bytes(), S::CorruptSymbolFile,
        "Import 0 belongs to dependency 1, but only 1 dependencies were specified\n");
    F import_name = import_dep;
    // The valid dependency is repeated in front because assigning to body drops it; the counts
    // come along with the copy. The import's name would end at 3 + 2 = 5.
    import_name.body = {0, 0, 4, 3, 2, 0};
    add("import name beyond strings", import_name.bytes(), S::CorruptSymbolFile,
        "Import 0 has a name start of 3 and size of 2, which extend beyond the string data's total size of 4\n");

    F event_name = dep_name;
    event_name.body = {0, 0, 4};
    // The same three words as an import. The dependency index 0 is valid, so the name, ending at
    // 5, is the only thing wrong.
    event_name.set(F::DependencyEvents, 1).words({2, 3, 0});
    add("dependency event name beyond strings", event_name.bytes(), S::CorruptSymbolFile,
        "Dependency event 0 has a name start of 2 and size of 3, which extend beyond the string data's total size "
        "of 4\n");

    F export_index = one_section(0, 1).words({0, 4});
    export_index.strings = "fn__";
    // An export is a function index, a name's start and its size. Index 1 is one past the only
    // function.
    export_index.set(F::Exports, 1).words({1, 0, 2});
    add("export of a missing function", export_index.bytes(), S::CorruptSymbolFile,
        "Export 0 has a function index of 1, but the symbol file only has 1 functions\n");
    F export_twice = one_section(0, 1).words({0, 4});
    export_twice.strings = "fngh";
    // Both records name function 0, first as "fn", at 0 with size 2, then as "gh", at 2 with size
    // 2.
    export_twice.set(F::Exports, 2).words({0, 0, 2, 0, 2, 2});
    add("function exported twice", export_twice.bytes(), S::CorruptSymbolFile,
        "Function 0 is exported twice (fn and gh)\n");
    // An empty first name must not hide the second export.
    F export_twice_unnamed = export_twice;
    // The exports are the last six words, 0, 0, 2, 0, 2, 2, so the fourth from the end is the
    // first name's size. A reader that took a non-empty name as the sign of an earlier export
    // would miss the repeat.
    export_twice_unnamed.body[export_twice_unnamed.body.size() - 4] = 0;  // the first name's size
    add("function exported twice, first without a name", export_twice_unnamed.bytes(), S::CorruptSymbolFile,
        "Function 0 is exported twice ( and gh)\n");
    F export_name = one_section(0, 1).words({0, 4});
    // No strings are set, so even a one-byte name at 0 goes too far.
    export_name.set(F::Exports, 1).words({0, 0, 1});
    add("export name beyond strings", export_name.bytes(), S::CorruptSymbolFile,
        "Export 0 has a name start of 0 and size of 1, which extend beyond the string data's total size of 0\n");

    F callback_event = one_section(0, 1).words({0, 4});
    // A callback is a dependency event index followed by a function index. Function 0 exists here,
    // which leaves the event as the fault.
    callback_event.set(F::Callbacks, 1).words({0, 0});
    add("callback of a missing dependency event", callback_event.bytes(), S::CorruptSymbolFile,
        "Callback 0 is connected to dependency event 0, but only 0 dependency events were specified\n");
    F callback_func = dep_name;
    callback_func.body = {0, 0, 4};
    // The opposite case: the event, named "a" and belonging to dependency 0, is valid, and there
    // is no function.
    callback_func.set(F::DependencyEvents, 1).words({0, 1, 0});
    callback_func.set(F::Callbacks, 1).words({0, 0});
    add("callback of a missing function", callback_func.bytes(), S::CorruptSymbolFile,
        "Callback 0 uses function 0, but only 0 functions were specified\n");

    F own_event_name;
    own_event_name.set(F::Events, 1).words({0, 4});
    add("event name beyond strings", own_event_name.bytes(), S::CorruptSymbolFile,
        "Event 0 has a name start of 0 and size of 4, which extend beyond the string data's total size of 0\n");

    // The function would cover bytes 12 to 20 of a 16-byte binary. It has a status of its own,
    // because the symbol file is consistent in itself.
    add("function beyond the binary", one_section(0, 1).words({12, 8}).bytes(), S::FunctionOutsideBinary);
    // Only a function's words are held against the binary, not its section's size.
    FileBuilder wide_section;
    // The function starts at ROM 8 + 4 = 12 and ends at 20. The section also runs past the binary,
    // to 24, but that alone is accepted, as a later test shows.
    wide_section.set(F::Sections, 1).words({0, 8, 0x80000000u, 16, 0, 1, 0, 4, 8});
    add("function of a wide section beyond the binary", wide_section.bytes(), S::FunctionOutsideBinary);
    // ROM 0xFFFFFFFC + offset 8 would wrap to 4, which lies inside a 32-bit view of the binary.
    FileBuilder wrapping;
    wrapping.set(F::Sections, 1).words({0, 0xFFFFFFFCu, 0x80000000u, 0, 0, 1, 0, 8, 4});
    add("function start wraps past 4 GiB", wrapping.bytes(), S::FunctionOutsideBinary);
    return cases;
}

TEST(ModSymbols, MalformedFilesAreRefusedWithTheirStatusAndMessage) {
    // Gives the reader one known base section, so the relocation to 0x1000 fails for its address
    // and not because the map is empty.
    const std::unordered_map<std::uint32_t, std::uint16_t> by_vrom{{0x2000, 0}};
    for (const auto& c : bad_files()) {
        SCOPED_TRACE(c.name);
        Context out;
        out.sections.resize(3);  // stale content must not survive
        const auto r = parse(c.file, binary16, out, by_vrom);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.output, c.message);
        expect_empty(out);
    }
}

// Records the reader passes over rather than refuses, and bounds it does not
// hold a section to.
TEST(ModSymbols, RepeatedAndDanglingRecordsArePassedOver) {
    using F = FileBuilder;
    F b = one_section(0, 1).words({0, 4});
    // Four-byte names at fixed places: depa at 0, depb at 4, ev1_ at 8 and ev2_ at 12. The records
    // below refer to them by these offsets.
    b.strings = "depadepbev1_ev2_";
    // depa, depb, depa again: held once, so depb stays dependency 1.
    b.set(F::Dependencies, 3).words({0, 0, 4, 0, 4, 4, 0, 0, 4});
    // The name is that of an event on purpose; imports and events are kept in separate maps, so
    // the two do not clash.
    b.set(F::Imports, 1).words({8, 4, 1});
    // ev1_ of a dependency that is not held, ev1_ of depb, the same again, ev2_ of depa.
    b.set(F::DependencyEvents, 4).words({8, 4, 7, 8, 4, 1, 8, 4, 1, 12, 4, 0});
    // The index counts the events that are held, not the records in the file: ev2_ of depa is the
    // fourth record but held event 1.
    b.set(F::Callbacks, 1).words({1, 0});
    Context out;
    const auto r = parse(b.bytes(), binary16, out);
    ASSERT_EQ(r.status, SymbolFileStatus::Good) << r.output;
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(out.dependencies, (std::vector<std::string>{"depa", "depb"}));
    EXPECT_EQ(out.dependencies_by_name.at("depa"), 0u);
    EXPECT_EQ(out.dependencies_by_name.at("depb"), 1u);
    // One map for each held dependency, so the repeated depa adds none.
    ASSERT_EQ(out.dependency_imports_by_name.size(), 2u);
    EXPECT_EQ(out.dependency_imports_by_name[1].at("ev1_"), 0u);
    // Four records leave two: the one for dependency 7 and the repeat are dropped, and the rest
    // keep their order.
    ASSERT_EQ(out.dependency_events.size(), 2u);
    EXPECT_EQ(out.dependency_events[0].dependency_index, 1u);
    EXPECT_EQ(out.dependency_events[0].event_name, "ev1_");
    EXPECT_EQ(out.dependency_events[1].dependency_index, 0u);
    EXPECT_EQ(out.dependency_events[1].event_name, "ev2_");
    EXPECT_EQ(out.dependency_events_by_name[1].at("ev1_"), 0u);
    EXPECT_EQ(out.dependency_events_by_name[0].at("ev2_"), 1u);
    ASSERT_EQ(out.callbacks.size(), 1u);
    EXPECT_EQ(out.callbacks[0].dependency_event_index, 1u);  // ev2_ of depa, numbered as held
}

// The counterpart of the refused files. A high-half relocation at offset 16 is accepted where a
// data word there is not, and a data word at 12 just fits. The second section spans ROM 8 to 24 of
// a 16-byte binary, which matters only once a function needs those bytes. In the third, the
// function ends at 8 + 8 = 16, exactly at the binary's end.
TEST(ModSymbols, RelocationsAndSectionsAreNotHeldToTheirBytes) {
    struct Case {
        const char* name;
        FileBuilder file;
    };
    const Case cases[] = {
        // A HI16 at the section's end and a data word that is its last word.
        {"relocations at the section's end", one_section(0, 0, 2).words({16, 5, 0, 0x80000000u, 12, 2, 0, 0x80000000u})},
        // A section whose bytes run past the binary but that holds no function.
        {"section past the binary", FileBuilder{}.set(FileBuilder::Sections, 1).words({0, 8, 0x80000000u, 16, 0, 0, 0})},
        // Its function's words end at the binary's end.
        {"function inside a wide section",
         FileBuilder{}.set(FileBuilder::Sections, 1).words({0, 8, 0x80000000u, 0x100, 0, 1, 0, 0, 8})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Context out;
        const auto r = parse(c.file.bytes(), binary16, out);
        EXPECT_EQ(r.status, SymbolFileStatus::Good) << r.output;
        EXPECT_EQ(out.sections.size(), 1u);
    }
}

TEST(ModSymbols, HeaderOnlyFileIsAnEmptyModule) {
    Context out;
    const auto r = parse(FileBuilder{}.bytes(), {}, out);
    EXPECT_EQ(r.status, SymbolFileStatus::Good);
    EXPECT_EQ(r.output, "");
    expect_empty(out);
}

TEST(ModSymbols, SectionFlagsNamesAndFunctionBounds) {
    FileBuilder b;
    // Eleven sections take the index into two digits, so the generated name is checked for 10 as
    // well as for 0.
    b.set(FileBuilder::Sections, 11);
    for (std::uint32_t i = 0; i < 11; i++) {
        // Only the low two bits count: 3 sets both flags, and 0xFFFFFFF0 has both clear and so
        // describes a relocatable section.
        const std::uint32_t flags = i == 0 ? 3u : (i == 1 ? 0xFFFFFFF0u : 0u);  // high bits are ignored
        b.words({flags, 0, 0x80000000u + 0x100 * i, 16, 4, i == 0 ? 3u : 0u, 0});
        // Offset and size in pairs: (0, 0), (4, 12) and (12, 4). The last two overlap in bytes 12
        // to 15, which the reader accepts. They must follow section 0 directly, before the next
        // section's words.
        if (i == 0) b.words({0, 0, 4, 12, 12, 4});  // empty function, middle, last word of the binary
    }
    Context out;
    const auto r = parse(b.bytes(), binary16, out);
    ASSERT_EQ(r.status, SymbolFileStatus::Good) << r.output;
    ASSERT_EQ(out.sections.size(), 11u);
    EXPECT_EQ(out.sections[0].name, "mod_section_0");
    EXPECT_EQ(out.sections[10].name, "mod_section_10");
    EXPECT_TRUE(out.sections[0].fixed_address && out.sections[0].globally_loaded);
    EXPECT_FALSE(out.sections[1].fixed_address || out.sections[1].globally_loaded);
    EXPECT_TRUE(out.sections[1].relocatable);
    EXPECT_EQ(out.sections[1].bss_section_index, 0xFFFF);
    EXPECT_EQ(out.sections[3].bss_size, 4u);
    ASSERT_EQ(out.functions.size(), 3u);
    EXPECT_TRUE(out.functions[0].words.empty());
    // Address and ROM position are the section's start plus the function's offset, here 0x80000000
    // + 4.
    EXPECT_EQ(out.functions[1].vram, 0x80000004u);
    EXPECT_EQ(out.functions[1].words.size(), 3u);
    EXPECT_EQ(out.functions[2].rom, 12u);
    // Words are the binary's bytes unchanged.
    std::uint32_t expected;
    // Filling the word byte by byte gives the expected value without assuming a byte order.
    std::memset(&expected, 0xAB, 4);
    EXPECT_EQ(out.functions[2].words[0], expected);
    // An address maps to a list of function indices, not to one function, so entries that share an
    // address can be kept together.
    EXPECT_EQ(out.functions_by_vram.at(0x80000000u), (std::vector<std::size_t>{0}));
    // The binary is the module's image, which analysis reads jump tables from.
    EXPECT_EQ(out.rom, binary16);
}

TEST(ModSymbols, EventsWithOneNameKeepBothEntries) {
    FileBuilder b;
    b.strings = "tick";
    // Both records point at the same four bytes.
    b.set(FileBuilder::Events, 2).words({0, 4, 0, 4});
    Context out;
    ASSERT_EQ(parse(b.bytes(), {}, out).status, SymbolFileStatus::Good);
    ASSERT_EQ(out.event_symbols.size(), 2u);
    EXPECT_EQ(out.event_symbols[1].name, "tick");
    EXPECT_EQ(out.event_symbols[1].section_index, recompiler::SectionEvent);
    const auto& ref = out.reference_symbols_by_name.at("tick");
    EXPECT_EQ(ref.section_index, recompiler::SectionEvent);
    // Lookup by name finds the later event, index 1. The earlier one can still be reached by index
    // in event_symbols.
    EXPECT_EQ(ref.symbol_index, 1u);
}

TEST(ModSymbols, RelocationsAreReadAndSortedByAddress) {
    FileBuilder b = one_section(0, 0, 4);
    // A second section is announced so that a relocation can refer to local section 1. Its words
    // must come after the four relocations of section 0, hence the separate call further down.
    b.set(FileBuilder::Sections, 2);
    // The offsets come as 12, 8, 0 and 4, out of order on purpose. For an import or an event the
    // third word is the symbol's index; for a section it is the offset inside it.
    b.words({12, 0x104, 7, 0xFFFFFFFEu,     // import 7
             8, 0x105, 3, 0xFFFFFFFDu,      // event 3
             0, 6, 0x40, 0x2000,            // base-image section at ROM 0x2000
             4, 5, 0x10, 0x80000001u});     // local section 1
    // An empty section without functions or relocations is enough to make index 1 valid.
    b.words({0, 0, 0x80001000u, 0, 0, 0, 0});
    Context out;
    const auto r = parse(b.bytes(), binary16, out, {{0x2000, 9}});
    ASSERT_EQ(r.status, SymbolFileStatus::Good) << r.output;
    const auto& relocs = out.sections[0].relocs;
    ASSERT_EQ(relocs.size(), 4u);
    EXPECT_EQ(relocs[0].address, 0x80000000u);
    // The index 9 comes from the map given to parse, which pairs it with ROM address 0x2000.
    EXPECT_EQ(relocs[0].target_section, 9);
    EXPECT_TRUE(relocs[0].reference_symbol);
    EXPECT_EQ(relocs[0].target_section_offset, 0x40u);
    EXPECT_EQ(relocs[0].type, 6);
    EXPECT_EQ(relocs[1].target_section, 1);
    EXPECT_FALSE(relocs[1].reference_symbol);
    EXPECT_EQ(relocs[2].target_section, recompiler::SectionEvent);
    EXPECT_EQ(relocs[2].symbol_index, 3u);
    EXPECT_EQ(relocs[2].type, 5);  // low byte of the type word
    EXPECT_EQ(relocs[3].target_section, recompiler::SectionImport);
    EXPECT_EQ(relocs[3].symbol_index, 7u);
    // The 7 was taken as the symbol index, so it must not show up as an offset too.
    EXPECT_EQ(relocs[3].target_section_offset, 0u);
    EXPECT_EQ(relocs[3].address, 0x8000000Cu);
}

// A module with every kind of record, written and read back.
Context full_module() {
    Context c;
    c.sections.resize(2);
    c.sections[0].ram_addr = 0x80100000u;
    c.sections[0].size = 16;
    c.sections[0].bss_size = 8;
    // Section 1 follows the 16 bytes of section 0 in ROM, so the image is 16 + 8 = 24 bytes long.
    c.sections[1].rom_addr = 16;
    c.sections[1].ram_addr = 0x80200000u;
    c.sections[1].size = 8;
    c.sections[1].fixed_address = true;
    c.sections[1].globally_loaded = true;
    auto add_func = [&c](std::uint32_t vram, std::uint32_t rom, std::size_t words, std::uint16_t section) {
        recompiler::Function f;
        f.vram = vram;
        f.rom = rom;
        // Only the number of words matters to the round trip: the reader takes the contents from
        // the binary.
        f.words.assign(words, 0);
        f.section_index = section;
        c.functions.push_back(f);
    };
    add_func(0x80100000u, 0, 2, 0);
    add_func(0x80100008u, 8, 2, 0);
    add_func(0x80200000u, 16, 2, 1);
    // One list of function indices for each section. The writer goes by these lists, and it
    // refuses a module where one is missing or names a function that does not exist.
    c.section_functions = {{0, 1}, {2}};
    // A relocation to a base section is stored with that section's ROM address, so index 1 is
    // written as 0x3000 and needs the reader's map to become 1 again.
    c.reference_sections.push_back({.rom_addr = 0x1000});
    c.reference_sections.push_back({.rom_addr = 0x3000});
    // Listed by rising address, because the reader sorts and the round trip compares entry by
    // entry.
    c.sections[0].relocs = {
        {.address = 0x80100000u, .target_section_offset = 0x20, .target_section = 1, .type = 5},
        {.address = 0x80100004u, .target_section_offset = 0x24, .target_section = 1, .type = 6,
         .reference_symbol = true},
        {.address = 0x80100008u, .symbol_index = 1, .target_section = recompiler::SectionImport, .type = 4,
         .reference_symbol = true},
        {.address = 0x8010000Cu, .symbol_index = 0, .target_section = recompiler::SectionEvent, .type = 4,
         .reference_symbol = true},
    };
    c.dependencies = {"dep.one", "dep.two"};
    // The numbers must agree with the positions in the list above; the writer refuses a module
    // whose ids do not run from 0.
    c.dependencies_by_name = {{"dep.one", 0}, {"dep.two", 1}};
    c.import_symbols = {{.name = "imp_a", .dependency_index = 1}, {.name = "imp_b", .dependency_index = 0}};
    c.dependency_events = {{1, "on_frame"}, {0, "on_load"}};
    // The flags have all bits set, to show which of them survive being stored.
    c.replacements = {{1, 0x1000, 0x80001234u, 0xFFFFFFFFu}};
    // Not in numerical order, so a writer or reader that sorted the exports would be noticed. Only
    // exported functions get a name, since names reach the file through the export records;
    // function 1 stays unnamed on both sides.
    c.exported_funcs = {2, 0};
    c.functions[2].name = "exported_two";
    c.functions[0].name = "exported_zero";
    c.callbacks = {{1, 1}, {0, 0}};
    c.add_event_symbol("my_event");
    c.hooks = {{0, 0x3000, 0x80005678u, 3}};
    return c;
}

TEST(ModSymbols, RoundTripThroughTheWriter) {
    const Context original = full_module();
    const auto file = recompiler::symbols_to_bin_v1(original);
    // An empty result is how the writer reports a refusal.
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(file.size() % 4, 0u);
    // As long as the two sections together, each byte holding its own position, so words read from
    // a wrong offset cannot match.
    std::vector<std::uint8_t> binary(24);
    for (std::size_t i = 0; i < binary.size(); i++) binary[i] = std::uint8_t(i);

    Context read;
    // The ROM addresses map to the same indices that the base sections have in the original
    // module.
    const auto r = parse(file, binary, read, {{0x1000, 0}, {0x3000, 1}});
    ASSERT_EQ(r.status, SymbolFileStatus::Good) << r.output;
    ASSERT_EQ(read.sections.size(), 2u);
    for (std::size_t i = 0; i < 2; i++) {
        EXPECT_EQ(read.sections[i].rom_addr, original.sections[i].rom_addr);
        EXPECT_EQ(read.sections[i].ram_addr, original.sections[i].ram_addr);
        EXPECT_EQ(read.sections[i].size, original.sections[i].size);
        EXPECT_EQ(read.sections[i].bss_size, original.sections[i].bss_size);
        EXPECT_EQ(read.sections[i].fixed_address, original.sections[i].fixed_address);
        EXPECT_EQ(read.sections[i].globally_loaded, original.sections[i].globally_loaded);
    }
    ASSERT_EQ(read.functions.size(), 3u);
    for (std::size_t i = 0; i < 3; i++) {
        EXPECT_EQ(read.functions[i].vram, original.functions[i].vram);
        EXPECT_EQ(read.functions[i].rom, original.functions[i].rom);
        EXPECT_EQ(read.functions[i].section_index, original.functions[i].section_index);
        EXPECT_EQ(read.functions[i].name, original.functions[i].name);
        ASSERT_EQ(read.functions[i].words.size(), 2u);
        // The bytes are compared in memory, not as numbers, so this holds whatever the host's byte
        // order: two words, 8 bytes, from the function's ROM position.
        EXPECT_EQ(0, std::memcmp(read.functions[i].words.data(), binary.data() + read.functions[i].rom, 8));
    }
    const auto& relocs = read.sections[0].relocs;
    ASSERT_EQ(relocs.size(), 4u);
    for (std::size_t k = 0; k < 4; k++) {
        const auto& a = relocs[k];
        const auto& b = original.sections[0].relocs[k];
        EXPECT_EQ(a.address, b.address);
        EXPECT_EQ(a.type, b.type);
        EXPECT_EQ(a.target_section, b.target_section);
        EXPECT_EQ(a.target_section_offset, b.target_section_offset);
        EXPECT_EQ(a.symbol_index, b.symbol_index);
        EXPECT_EQ(a.reference_symbol, b.reference_symbol);
    }
    EXPECT_EQ(read.dependencies, original.dependencies);
    EXPECT_EQ(read.dependencies_by_name, original.dependencies_by_name);
    ASSERT_EQ(read.import_symbols.size(), 2u);
    EXPECT_EQ(read.import_symbols[0].name, "imp_a");
    EXPECT_EQ(read.import_symbols[0].dependency_index, 1u);
    // Import 1, imp_b, belongs to dependency 0, the reverse of the list order, so mixing up the
    // two indices would show.
    EXPECT_EQ(read.dependency_imports_by_name.at(0).at("imp_b"), 1u);
    ASSERT_EQ(read.dependency_events.size(), 2u);
    EXPECT_EQ(read.dependency_events[1].event_name, "on_load");
    EXPECT_EQ(read.dependency_events_by_name.at(1).at("on_frame"), 0u);
    ASSERT_EQ(read.replacements.size(), 1u);
    EXPECT_EQ(read.replacements[0].flags, 1u);  // only the force bit is stored
    EXPECT_EQ(read.replacements[0].base_vram, 0x80001234u);
    EXPECT_EQ(read.exported_funcs, original.exported_funcs);
    ASSERT_EQ(read.callbacks.size(), 2u);
    EXPECT_EQ(read.callbacks[0].function_index, 1u);
    EXPECT_EQ(read.callbacks[0].dependency_event_index, 1u);
    ASSERT_EQ(read.event_symbols.size(), 1u);
    EXPECT_EQ(read.event_symbols[0].name, "my_event");
    ASSERT_EQ(read.hooks.size(), 1u);
    // The original hook had flags of 3; only the lowest bit comes back.
    EXPECT_EQ(read.hooks[0].flags, 1u);
    EXPECT_EQ(read.hooks[0].base_section_vrom, 0x3000u);

    // Once the lists the reader leaves empty are filled, writing again gives the same bytes.
    read.section_functions = original.section_functions;
    read.reference_sections.push_back({.rom_addr = 0x1000});
    read.reference_sections.push_back({.rom_addr = 0x3000});
    // The files agree even though the flags in memory differ: 0xFFFFFFFF and the 1 read back are
    // both stored as 1.
    EXPECT_EQ(recompiler::symbols_to_bin_v1(read), file);
}

TEST(ModSymbols, WriterRefusesInconsistentModules) {
    struct Case {
        const char* name;
        // A plain function pointer suffices, because the lambdas below capture nothing and work
        // only on the module they are given.
        void (*spoil)(Context&);
        std::string message;
    };
    // Each change breaks one rule of full_module. Removing the last base section, for instance,
    // leaves index 0 only, while relocation 1 still refers to index 1. The message names the
    // record and the limit it broke.
    const Case cases[] = {
        {"absolute relocation",
         [](Context& c) { c.sections[0].relocs[1].target_section = recompiler::SectionAbsolute; },
         "Internal error: reloc 1 in section 0 references an absolute symbol and should have been relocated "
         "already. Please report this issue.\n"},
        {"local section out of range", [](Context& c) { c.sections[0].relocs[0].target_section = 2; },
         "Internal error: reloc 0 in section 0 references section 2, but only 2 exist. Please report this issue.\n"},
        {"base section out of range", [](Context& c) { c.reference_sections.pop_back(); },
         "Internal error: reloc 1 in section 0 references base section 1, but only 1 exist. Please report this "
         "issue.\n"},
        {"missing function list", [](Context& c) { c.section_functions.pop_back(); },
         "Internal error: section 1 has no function list. Please report this issue.\n"},
        {"function list out of range", [](Context& c) { c.section_functions[1].push_back(3); },
         "Internal error: section 1 lists function 3, but only 3 exist. Please report this issue.\n"},
        {"dependency numbering", [](Context& c) { c.dependencies_by_name["dep.two"] = 0; },
         "Internal error: dependency ids are not numbered 0 to 2. Please report this issue.\n"},
        {"export out of range", [](Context& c) { c.exported_funcs.push_back(5); },
         "Internal error: export 2 names function 5, but only 3 exist. Please report this issue.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new module for each case, so one case's damage does not carry over into the next.
        Context module = full_module();
        c.spoil(module);
        recompiler::DiagnosticsCollector messages;
        testing::internal::CaptureStdout();
        const auto file = recompiler::symbols_to_bin_v1(module, messages.sink());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(messages.text(), c.message);
        // A refused module must give no bytes at all, not the part written before the fault was
        // found.
        EXPECT_TRUE(file.empty());
    }
}

}  // namespace
