// Loading mods into the synthetic game: mods written in MIPS C run live and
// as offline libraries, from folders and archives; placing and relocating
// sections; the ROM patch; every error of loading and of the code steps
// with its detail text; unloading puts the game's code back.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "recompiler/context.hpp"
#include "runtime/cartridge.hpp"
#include "runtime/mods/mod_context.hpp"
#include "runtime/mods/mod_hooks.hpp"
#include "runtime/overlays.hpp"
#include "runtime/version.hpp"
#include "support/bps_writer.hpp"
#include "support/guest_memory.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "loading_fixture.hpp"
#include "synthetic_game.hpp"

namespace {

using namespace runtime::mods;
using modloader_code::call_guest;
using modloader_test::Manifest;
using test_support::ZipEntry;

// With the nop in its delay slot this makes the shortest complete guest function, two words or 8
// bytes long. That is why the sections that hold just this pair are given size 8.
constexpr std::uint32_t jr_ra = 0x03E00008;
constexpr std::uint32_t nop = 0;

// Reads a word the way guest code would see it: 0x80000000 is the start of rdram, so 0x81001650 is
// read at host offset 0x1001650. The copy takes the word in host byte order, the order in which
// the loader is expected to leave it, although the package binary stores words with the high byte
// first. The address must not be below 0x80000000, or the subtraction wraps.
std::uint32_t guest_word(std::uint8_t* rdram, std::uint32_t address) {
    std::uint32_t word = 0;
    std::memcpy(&word, rdram + (address - 0x80000000u), 4);
    return word;
}

// The helpers write a package under mods, open it in context, and then load() enables and loads
// whatever has been opened. They read mods at the time of the call, so a test that points it at
// another directory redirects the packages and libraries that follow.
class Loading : public modloader_code::LoadingFixture<> {
protected:
    // Opens a package now, so that opened-mod indices follow the calls.
    void open(const std::filesystem::path& package) {
        std::string detail;
        // A failed ASSERT here returns from this helper and not from the test, so the calling test
        // still runs on, with one mod fewer than it expects.
        ASSERT_EQ(context.open_mod_from_path(package, detail, {}, true), ModOpenError::Good) << package << detail;
    }
    void folder_mod(const Manifest& m, const std::vector<ZipEntry>& files) {
        modloader_test::write_folder_mod(mods / m.id, m, files);
        open(mods / m.id);
    }
    void kmp_mod(const std::string& file_name, const Manifest& m, const std::vector<ZipEntry>& files) {
        modloader_test::write_kmp_mod(mods / file_name, m, files);
        open(mods / file_name);
    }
    // The target name is free, so one built library can stand in for another: an offline package
    // syn.offline.kmp is paired with syn.offline.so beside it. The copy must be in place before
    // load(), which is when the library is looked for.
    void copy_library(const std::string& from, const std::string& to) {
        std::filesystem::copy_file(modloader_code::library(from), mods / to,
                                   std::filesystem::copy_options::overwrite_existing);
    }

    // Enables the opened mods in the order they were opened, rebuilds the order lookup from that,
    // and loads them all in one call. An empty result means success. The address is handed over as
    // a signed 32-bit value, so 0x81000000 becomes negative with the same bits; that is why the
    // tests cast placed addresses back to unsigned before comparing.
    std::vector<ModLoadErrorDetails> load(std::uint32_t load_address = modloader_code::mods_start) {
        for (std::size_t i = 0; i < context.num_opened_mods(); ++i) context.enable_mod(context.get_mod_id(i), true, false);
        context.rebuild_mod_order_lookup();
        return context.load_mods(entry, "", rdram(), static_cast<std::int32_t>(load_address), ram_used);
    }

    // The first code step for the mod opened last, with hooks available.
    CodeModLoadError init_code(std::uint32_t load_address, std::uint32_t& ram_added, std::string& detail) {
        return context.init_mod_code(rdram(), runtime::overlays::get_vrom_to_section_map(),
                                     context.get_opened_mod(context.num_opened_mods() - 1),
                                     static_cast<std::int32_t>(load_address), true, ram_added, detail);
    }

    // Finds the mod by id rather than by index, since the order of opening differs between tests.
    // The variant must hold a guest_function pointer, otherwise std::get throws. When the id or
    // the name is not found, the test is marked as failed and null is returned, so the result is
    // fit for a call only when no failure was added.
    guest_function* mod_export(const std::string& mod_id, const std::string& name) {
        for (std::size_t i = 0; i < context.num_opened_mods(); ++i) {
            if (context.get_mod_id(i) != mod_id) continue;
            ModFunction func{static_cast<guest_function*>(nullptr)};
            if (context.get_opened_mod(i).get_export_function(name, func)) return std::get<guest_function*>(func);
        }
        ADD_FAILURE() << mod_id << " exports no " << name;
        return nullptr;
    }
    // Reads the log that mod_a keeps in guest memory by calling its exports, first for the length
    // and then for one entry at a time. It works while mod_a is loaded, and it does not clear the
    // log, so later expectations contain the earlier entries too.
    std::vector<int> a_log() {
        std::vector<int> log;
        const int length = call_guest(rdram(), mod_export("mod_a", "a_log_length"));
        for (int i = 0; i < length; ++i) log.push_back(call_guest(rdram(), mod_export("mod_a", "a_log_at"), i));
        return log;
    }

};

Manifest mod_a_manifest() {
    Manifest m{"mod_a"};
    // The extra text is spliced into the manifest as JSON and declares a native library with one
    // export. Tests that load mod_a with success therefore copy extras.so into the mods directory
    // first.
    m.extra = R"(, "native_libraries": {"extras": ["extras_add_ten"]})";
    return m;
}

Manifest mod_b_manifest() {
    Manifest m{"mod_b"};
    // The part after the colon is the version required. mod_a's manifest leaves its version at the
    // default, which is 1.0.0, so this is just met; a requirement of 2.0.0 is refused in
    // LoadErrorsOneToSeven.
    m.dependencies = {"mod_a:1.0.0"};
    return m;
}

// The same built mod is packed in three ways: as a folder, as a .kmp archive, and as an
// .offline.kmp archive with a native library of the same stem beside it. The parameterised tests
// expect the same results from all three.
enum class Form { Folder, Archive, Offline };

class LoadingForms : public Loading, public ::testing::WithParamInterface<Form> {
protected:
    void add_mod(const Manifest& m) {
        const auto files = modloader_code::built_mod_files(m.id);
        switch (GetParam()) {
            case Form::Folder: folder_mod(m, files); break;
            case Form::Archive: kmp_mod(m.id + ".kmp", m, files); break;
            case Form::Offline:
                // The library goes in first and shares the package's stem: mod_a.offline.kmp goes
                // with mod_a.offline.so. The archive still holds the mod's ordinary files, as the
                // symbols are needed for linking in this form as well.
                copy_library(m.id + ".offline.so", m.id + ".offline.so");
                kmp_mod(m.id + ".offline.kmp", m, files);
                break;
        }
    }
};

TEST_P(LoadingForms, ModsReplaceHookCallEachOtherAndTheGame) {
    // mod_a's manifest names this library, and it is a native library in all three forms, so it is
    // copied here and not by add_mod.
    copy_library("extras.so", "extras.so");
    add_mod(mod_a_manifest());
    // Opened after mod_a so that it also loads second, which the hook order and the captured
    // output below depend on.
    add_mod(mod_b_manifest());

    testing::internal::CaptureStdout();
    const auto errors = load();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Loading mod mod_a\nLoading mod mod_b\n");
    ASSERT_TRUE(errors.empty()) << errors[0].mod_id << ": " << errors[0].error_param;
    EXPECT_GT(ram_used, 0u);

    // A replaces get_value; add_one carries A's and B's hooks.
    EXPECT_EQ(call_guest(rdram(), game->get_value), 42);
    // add_one is hooked and not replaced, so its result is still 5 + 1. The call has to come
    // before the first look at the log, because it produces the entries 1, 2, 4, 3.
    EXPECT_EQ(call_guest(rdram(), game->add_one, 5), 6);
    // Entry hooks in load order (A 1, B 2), then the return hooks in the
    // reverse order (B 4, A 3); A's read add_one's result.
    EXPECT_EQ(a_log(), (std::vector<int>{1, 2, 4, 3}));
    EXPECT_EQ(call_guest(rdram(), mod_export("mod_a", "a_last_hook_return")), 6);

    // B calls A's function, which fires A's event: A's own callback, then B's.
    EXPECT_EQ(call_guest(rdram(), mod_export("mod_b", "b_nine")), 9);
    EXPECT_EQ(a_log(), (std::vector<int>{1, 2, 4, 3, 9, 10}));
    // B imports from A's native library and calls the game's own caller.
    EXPECT_EQ(call_guest(rdram(), mod_export("mod_b", "b_plus_ten"), 5), 15);
    // The game's caller gives add_one's result times 100 plus get_value's. For 5 that is 6 * 100 +
    // 42 = 642 and for 2 below it is 3 * 100 + 42 = 342, so the 42 shows that the game's own calls
    // reach the replacement too. These calls run add_one's hooks again, which is why the log is
    // compared before them.
    EXPECT_EQ(call_guest(rdram(), mod_export("mod_b", "b_calls_game"), 5), 642);
    EXPECT_EQ(call_guest(rdram(), game->caller, 2), 342);

    // Unloading puts the game's own code back; a second load is not refused.
    context.unload_mods();
    EXPECT_EQ(call_guest(rdram(), game->get_value), 7);
    // With get_value back at 7 the same sum gives 3 * 100 + 7 = 307. This checks the path through
    // the game's own calls, where the line before checks a direct one.
    EXPECT_EQ(call_guest(rdram(), game->caller, 2), 307);
    EXPECT_TRUE(context.get_patched_funcs().empty());
    testing::internal::CaptureStdout();
    // Loads the same opened mods again without opening the packages a second time: unloading takes
    // out the code but leaves the mods open in the context.
    const auto again = load();
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(again.empty()) << again[0].error_param;
    EXPECT_EQ(call_guest(rdram(), game->get_value), 42);
}

// Mod F, packed with the packer's default options, keeps its link address
// inside the console's RAM, where every call goes to the game's code: it is
// refused at load, in every form, with the reason, rather than loaded with
// functions nothing can call.
TEST_P(LoadingForms, AModWhoseCodeKeepsItsAddressInTheConsolesRamIsRefused) {
    add_mod(Manifest{"mod_f"});
    testing::internal::CaptureStdout();
    const auto errors = load();
    // The mod is announced before its code is examined, so the line is printed even though the
    // load is refused.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Loading mod mod_f\n");
    modloader_code::expect_refused_for_code_in_ram(errors, "mod_f");
    // Nothing of it stays: the game's add_one runs unhooked and unpatched.
    EXPECT_TRUE(context.get_patched_funcs().empty());
    EXPECT_EQ(call_guest(rdram(), game->add_one, 5), 6);
}

INSTANTIATE_TEST_SUITE_P(Forms, LoadingForms, ::testing::Values(Form::Folder, Form::Archive, Form::Offline),
                         [](const auto& info) {
                             // The name becomes part of the test's name, where Google Test takes
                             // just letters, digits and underscores.
                             return std::string(info.param == Form::Folder    ? "Folder"
                                                : info.param == Form::Archive ? "Archive"
                                                                              : "Offline");
                         });

// A code mod from a context: one section at 0x80000400 holding a function
// "syn_func" that returns at once, changed by the caller before writing.
struct SyntheticMod {
    // The context describes sections, functions and links, and binary holds the bytes they refer
    // to; the two have to agree. files() turns both into package files at the moment it is called,
    // so a test that changes the mod afterwards must call it again.
    recompiler::Context context;
    std::vector<std::uint8_t> binary;
    SyntheticMod() {
        // The section has to be there before the function, which is added to it by index. Its
        // size, 8, covers the two instructions exactly.
        modloader_code::add_section(context, 0, 0x80000400, 8);
        modloader_code::add_function(context, binary, 0, 0x80000400, {jr_ra, nop}, "syn_func");
    }
    // Adds a dependency to the symbol data alone, not to the manifest, and returns its index for
    // use in imports and events. The index is the list's size before the push, so the name must be
    // entered in the map first. The two per-dependency tables are resized to match, as they are
    // indexed by the same number.
    std::size_t dependency(const std::string& id) {
        context.dependencies_by_name.emplace(id, context.dependencies.size());
        context.dependencies.push_back(id);
        context.dependency_events_by_name.resize(context.dependencies.size());
        context.dependency_imports_by_name.resize(context.dependencies.size());
        return context.dependencies.size() - 1;
    }
    // The binary comes first and the symbol file second. CodeStepErrorsWithTheirDetailTexts relies
    // on this when it erases the first entry or overwrites files[1].
    std::vector<ZipEntry> files() const { return modloader_code::synthetic_mod_files(context, binary); }
};

TEST_F(Loading, ThePlacementExampleAndARelocatedDataWord) {
    SyntheticMod mod;
    mod.context = {};
    // 0x1334 is the two sections' contents put together, 0x1234 + 0x100. The further 0x10 bytes
    // given to section 0 below take room in guest memory but have no bytes in the binary.
    mod.binary.assign(0x1334, 0);
    modloader_code::add_section(mod.context, 0, 0x80000400, 0x1234, 0x10);
    modloader_code::add_section(mod.context, 0x1234, 0x80002000, 0x100);
    // Section 1's first word points 0x20 into section 0.
    const std::uint32_t pointer = 0x80000420;
    // Package words are stored high byte first, so the shifts run 24, 16, 8, 0 and the bytes come
    // out as 80 00 04 20.
    for (int b = 0; b < 4; ++b) mod.binary[0x1234 + b] = std::uint8_t(pointer >> (24 - 8 * b));
    recompiler::Reloc reloc;
    reloc.address = 0x80002000;
    reloc.target_section = 0;
    reloc.target_section_offset = 0x20;
    // Type 2 marks a whole 32-bit word as the place to relocate. Its address is the link address
    // in section 1, not an offset into the binary.
    reloc.type = 2;
    mod.context.sections[1].relocs.push_back(reloc);
    folder_mod(Manifest{"placed"}, mod.files());

    std::uint32_t ram_added = 0;
    std::string detail;
    ASSERT_EQ(init_code(0x81000000, ram_added, detail), CodeModLoadError::Good) << detail;
    const auto& addresses = context.get_opened_mod(0).section_load_addresses;
    ASSERT_EQ(addresses.size(), 2u);
    EXPECT_EQ(static_cast<std::uint32_t>(addresses[0]), 0x81000000u);
    // Section 0 takes 0x1234 + 0x10 = 0x1244 bytes, which rounds up to 0x1250, and a gap of 0x400
    // follows: 0x1250 + 0x400 = 0x1650.
    EXPECT_EQ(static_cast<std::uint32_t>(addresses[1]), 0x81001650u);
    // The last section is followed by a gap as well: 0x1650 + 0x100 + 0x400 = 0x1B50. A mod loaded
    // next would start there.
    EXPECT_EQ(ram_added, 0x1B50u);
    // The word pointed 0x20 into section 0, which moved from 0x80000400 to 0x81000000, so it must
    // now read 0x81000020.
    EXPECT_EQ(guest_word(rdram(), 0x81001650), 0x81000020u);
}

TEST_F(Loading, ASectionThatLeavesGuestMemoryIsRefusedWithNothingWritten) {
    struct Case {
        const char* name;
        std::uint32_t load_address;
        bool fixed;
        std::uint32_t fixed_ram;
        const char* detail;
    };
    // In the first case section 0 still fits. It starts at 0x9FFFF000 and, with 0x100 bytes and
    // the 0x400 gap, puts section 1 at 0x9FFFF500, whose 0x1000 bytes would end at 0xA0000500. In
    // the second case the placed section is fine and the fixed one starts at the first address
    // past the range.
    const Case cases[] = {
        {"second section runs past guest memory", 0x9FFFF000, false, 0,
         "section 1 lies outside guest memory (0x80000000-0x9FFFFFFF)"},
        {"fixed section outside guest memory", 0x81000000, true, 0xA0000000,
         "section 1 lies outside guest memory (0x80000000-0x9FFFFFFF)"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SyntheticMod mod;
        mod.context = {};
        // The fill makes a stray copy visible: section 0 would leave 0x5A5A5A5A at the load
        // address, which is cleared to zero before the step runs.
        mod.binary.assign(0x1100, 0x5A);
        modloader_code::add_section(mod.context, 0, 0x80000400, 0x100);
        recompiler::Section& second = modloader_code::add_section(mod.context, 0x100, 0x80000800, 0x1000);
        if (c.fixed) {
            second.fixed_address = true;
            second.globally_loaded = true;
            second.ram_addr = c.fixed_ram;
        }
        // The cases share one context and stay open in it, so each needs an id of its own.
        // init_code takes the mod opened last, which is the one just added.
        const std::string id = "far_" + std::to_string(n++);
        folder_mod(Manifest{id}, mod.files());
        std::uint32_t ram_added = 0;
        std::string detail;
        std::memset(rdram() + (c.load_address - 0x80000000u), 0, 0x100);
        EXPECT_EQ(init_code(c.load_address, ram_added, detail), CodeModLoadError::SymbolFileParseFailed) << c.name;
        EXPECT_EQ(detail, c.detail) << c.name;
        // The refusal concerns section 1, so a zero here shows that the bounds of all sections are
        // checked before the first one is copied. Checking and copying section by section would
        // already have written this word.
        EXPECT_EQ(guest_word(rdram(), c.load_address), 0u) << c.name << ": the first section was written";
    }
}

// A section that keeps its own address, here inside the console's RAM, is
// not copied, does not move the current address and loads at its RAM
// address; a word pointing into it stays, a word of it pointing into a
// placed section grows by that section's move.
TEST_F(Loading, AFixedSectionInTheConsolesRamStaysWhereItIsLinked) {
    SyntheticMod mod;
    mod.context = {};
    // The fill also covers the fixed section's 0x80 bytes. If they were copied, 0x5A5A5A5A would
    // replace the words that are put into guest memory below.
    mod.binary.assign(0x200, 0x5A);
    modloader_code::add_section(mod.context, 0, 0x80000400, 0x100);
    recompiler::Section& fixed = modloader_code::add_section(mod.context, 0x100, 0x80100000, 0x80, 0x80);
    // The flags are set before the next section is added, since adding one can move the elements
    // of the section list and leave this reference dangling.
    fixed.fixed_address = true;
    fixed.globally_loaded = true;
    fixed.relocatable = false;
    modloader_code::add_section(mod.context, 0x180, 0x80002000, 0x80);
    const auto pointer_at = [&](std::size_t offset, std::uint32_t value) {
        for (int b = 0; b < 4; ++b) mod.binary[offset + b] = std::uint8_t(value >> (24 - 8 * b));
    };
    // The address is a link address inside the given section, and the target is named by section
    // index and offset. The word itself has to hold the matching link address already, because
    // relocation adds the target section's move to it.
    const auto data_reloc = [&](std::size_t section, std::uint32_t address, std::uint16_t target,
                                std::uint32_t target_offset) {
        recompiler::Reloc reloc;
        reloc.address = address;
        reloc.target_section = target;
        reloc.target_section_offset = target_offset;
        reloc.type = 2;
        mod.context.sections[section].relocs.push_back(reloc);
    };
    // Section 0's first word points into the fixed section, the fixed
    // section's word at +8 into section 2.
    pointer_at(0, 0x80100010);
    data_reloc(0, 0x80000400, 1, 0x10);
    // No pointer_at goes with this one. The fixed section is not copied, so the word to change is
    // the one already in guest memory, 0x80002020 in in_ram below.
    data_reloc(1, 0x80100008, 2, 0x20);
    folder_mod(Manifest{"fixed"}, mod.files());

    const std::uint32_t in_ram[] = {0x11111111, 0x22222222, 0x80002020, 0x44444444};
    // Host offset 0x100000 is guest address 0x80100000, the fixed section. The words go in before
    // the code step in host byte order, as if the section's contents were already in place.
    for (std::uint32_t i = 0; i < 4; ++i) std::memcpy(rdram() + 0x100000 + 4 * i, &in_ram[i], 4);
    std::uint32_t ram_added = 0;
    std::string detail;
    ASSERT_EQ(init_code(0x81000000, ram_added, detail), CodeModLoadError::Good) << detail;
    const auto& addresses = context.get_opened_mod(0).section_load_addresses;
    ASSERT_EQ(addresses.size(), 3u);
    EXPECT_EQ(static_cast<std::uint32_t>(addresses[0]), 0x81000000u);
    EXPECT_EQ(static_cast<std::uint32_t>(addresses[1]), 0x80100000u);
    // 0x100 bytes, rounded, then the gap: the fixed section took no room.
    EXPECT_EQ(static_cast<std::uint32_t>(addresses[2]), 0x81000500u);
    // Section 2 starts at 0x500, holds 0x80 bytes and is followed by the 0x400 gap: 0x980. The
    // fixed section adds nothing to the sum.
    EXPECT_EQ(ram_added, 0x980u);
    // The target section did not move, so this word keeps its link value even though section 0,
    // which holds it, was moved.
    EXPECT_EQ(guest_word(rdram(), 0x81000000), 0x80100010u);
    // Nothing copied over the fixed section; its pointer moved with section 2.
    EXPECT_EQ(guest_word(rdram(), 0x80100000), 0x11111111u);
    EXPECT_EQ(guest_word(rdram(), 0x80100004), 0x22222222u);
    // Section 2 moved by 0xFFE500, so 0x80002020 becomes 0x81000520, still 0x20 into that section.
    // The untouched words on both sides show that just this one was written.
    EXPECT_EQ(guest_word(rdram(), 0x80100008), 0x80002020u + (0x81000500u - 0x80002000u));
    EXPECT_EQ(guest_word(rdram(), 0x8010000C), 0x44444444u);
}

TEST_F(Loading, CodeStepErrorsWithTheirDetailTexts) {
    struct Case {
        const char* name;
        std::function<void(SyntheticMod&, Manifest&, std::vector<ZipEntry>&)> make;
        const char* text;
    };
    // make receives the plain mod, its manifest and files already built from it. A case that
    // changes the mod therefore has to assign files again, while one that changes just the
    // manifest or the files need not. text is the complete error detail, except for the missing
    // offline library, where the path is appended later.
    const Case cases[] = {
        {"symbols without binary",
         [](SyntheticMod&, Manifest&, std::vector<ZipEntry>& files) { files.erase(files.begin()); },
         "Mod has a symbol file but no binary file"},
        {"unreadable symbol file",
         [](SyntheticMod&, Manifest&, std::vector<ZipEntry>& files) { files[1].data = "garbage"; },
         "Failed to parse mod symbol file"},
        {"undeclared dependency",
         [](SyntheticMod& mod, Manifest&, std::vector<ZipEntry>& files) {
             // Only the symbol data learns of this dependency. The manifest m is left without it,
             // and that mismatch is the error wanted.
             mod.dependency("mod_elsewhere");
             files = mod.files();
         },
         "Dependency is present in mod symbols but not in the manifest"},
        {"function that does not recompile",
         [](SyntheticMod& mod, Manifest&, std::vector<ZipEntry>& files) {
             // Resetting the context and the bytes together starts the mod over, so the function
             // added next is function 0 at the start of section 0.
             mod.context = {};
             mod.binary.clear();
             modloader_code::add_section(mod.context, 0, 0x80000400, 8);
             // j 0x80100000: a jump out of the function to no function.
             modloader_code::add_function(mod.context, mod.binary, 0, 0x80000400, {0x08040000, nop}, "bad");
             files = mod.files();
         },
         "Failed to recompile mod"},
        {"address halves of an import",
         [](SyntheticMod& mod, Manifest&, std::vector<ZipEntry>& files) {
             mod.context = {};
             mod.binary.clear();
             modloader_code::add_section(mod.context, 0, 0x80000400, 12);
             // lui a0, 0 relocated as the high half of an import's address: an
             // import has no section address to read.
             modloader_code::add_function(mod.context, mod.binary, 0, 0x80000400, {0x3C040000, jr_ra, nop},
                                          "halves");
             recompiler::Reloc reloc;
             reloc.address = 0x80000400;
             reloc.type = 5;
             reloc.reference_symbol = true;
             reloc.target_section = recompiler::SectionImport;
             mod.context.sections[0].relocs.push_back(reloc);
             files = mod.files();
         },
         "Failed to recompile mod"},
        {"call of a game function that does not exist",
         [](SyntheticMod& mod, Manifest&, std::vector<ZipEntry>& files) {
             // The game section is entered as reference section 0, and the call is bound to offset
             // 4 inside it, where the game has no function. The mod recompiles, and the failure
             // comes when the call is linked.
             mod.context = {};
             mod.binary.clear();
             modloader_code::add_section(mod.context, 0, 0x80000400, 16);
             modloader_code::add_function(mod.context, mod.binary, 0, 0x80000400,
                                          {0x27BDFFE8, 0x0C000000, nop, jr_ra, nop}, "calls_game");
             // The five instructions take 20 bytes, and the section has to cover the whole
             // function.
             mod.context.sections[0].size = 20;
             recompiler::ReferenceSection game_section;
             game_section.rom_addr = modloader_code::game_rom;
             mod.context.reference_sections.push_back(game_section);
             recompiler::Reloc reloc;
             // The second word, the jal at +4, is what gets relocated. Its own target field is
             // zero, so the destination comes entirely from the relocation.
             reloc.address = 0x80000404;
             reloc.type = 4;
             reloc.reference_symbol = true;
             reloc.target_section = 0;
             reloc.target_section_offset = 4;
             mod.context.sections[0].relocs.push_back(reloc);
             files = mod.files();
         },
         "Reference symbol does not exist:section: 0 func offset: 0x4"},
        {"import of a function the dependency does not export",
         [](SyntheticMod& mod, Manifest& m, std::vector<ZipEntry>& files) {
             // The import needs mod_a in two places, the symbol data through dependency() and the
             // manifest. Without the manifest entry the case would stop at the undeclared
             // dependency error and not reach the lookup of the name.
             recompiler::ImportSymbol import;
             import.name = "nope";
             import.dependency_index = mod.dependency("mod_a");
             mod.context.import_symbols.push_back(import);
             m.dependencies = {"mod_a"};
             files = mod.files();
         },
         "Imported function not found:mod_a:nope"},
        {"callback on an event the dependency does not declare",
         [](SyntheticMod& mod, Manifest& m, std::vector<ZipEntry>& files) {
             const std::size_t dep = mod.dependency("mod_a");
             mod.context.dependency_events.push_back({dep, "no_event"});
             // Joins the mod's function 0 to entry 0 of the dependency events pushed just before.
             // Both exist in the mod itself, so what fails is the search for the event in mod_a.
             mod.context.callbacks.push_back({0, 0});
             m.dependencies = {"mod_a"};
             files = mod.files();
         },
         "Event for callback not found:mod_a:no_event"},
        {"replacement of a function the game does not have",
         [](SyntheticMod& mod, Manifest&, std::vector<ZipEntry>& files) {
             // The section is the game's and the function index is valid, so the lookup fails on
             // the address alone: no function starts at 0x80001234.
             mod.context.replacements.push_back({0, 0x1000, 0x80001234, 0});
             files = mod.files();
         },
         "Function to be replaced does not exist:section: 0x1000 func: 0x80001234"},
        {"replacement of a function another mod replaced",
         [](SyntheticMod& mod, Manifest&, std::vector<ZipEntry>& files) {
             // This is get_value, which mod_a already replaces. mod_a is enabled first and keeps
             // it, and the later mod gets the error with the other one's id.
             mod.context.replacements.push_back({0, modloader_code::game_rom, 0x80000400, 0});
             files = mod.files();
         },
         "Conflicts with other mod:mod_a"},
        // The symbol file takes these records unchecked; the mod has one function.
        {"replacement by a function the mod does not have",
         [](SyntheticMod& mod, Manifest&, std::vector<ZipEntry>& files) {
             // The mod has one function, index 0, so index 1 is the first invalid value and
             // catches a bound that is off by one.
             mod.context.replacements.push_back({1, modloader_code::game_rom, 0x80000408, 0});
             files = mod.files();
         },
         "Failed to parse mod symbol file:replacement 0 names function 1, but the mod has 1"},
        {"hook by a function the mod does not have",
         [](SyntheticMod& mod, Manifest&, std::vector<ZipEntry>& files) {
             mod.context.hooks.push_back({0, modloader_code::game_rom, 0x80000408, 0});
             // The hook before this one is valid, so the message has to say hook 1. The largest
             // 32-bit index must be printed as 4294967295; taken as a signed number it would be -1
             // and pass a plain comparison with the count.
             mod.context.hooks.push_back({0xFFFFFFFF, modloader_code::game_rom, 0x80000400, 0});
             files = mod.files();
         },
         "Failed to parse mod symbol file:hook 1 names function 4294967295, but the mod has 1"},
        {"offline library missing",
         [](SyntheticMod&, Manifest&, std::vector<ZipEntry>&) {}, "Failed to load offline mod library:"},
        {"manifest library missing",
         [](SyntheticMod&, Manifest& m, std::vector<ZipEntry>&) {
             m.extra = R"(, "native_libraries": {"absent": ["f"]})";
         },
         "Failed to load mod library:absent.so"},
        {"manifest library without a listed export",
         [](SyntheticMod&, Manifest& m, std::vector<ZipEntry>&) {
             // The first export exists and the second does not, so the list has to be searched to
             // its end and the message has to name the one that is missing.
             m.extra = R"(, "native_libraries": {"extras": ["extras_add_ten", "extras_absent"]})";
         },
         "Failed to find native export:extras:extras_absent"},
    };
    for (const Case& c : cases) {
        test_support::TempDir case_dir;
        mods = case_dir / "mods";
        std::filesystem::create_directories(mods);
        // Declared after the directory and before the unload guard, so on leaving the loop body
        // the guard unloads first, then the context goes, and the directory is deleted last. That
        // order also holds when an ASSERT returns early.
        ModContext case_context;
        // Whatever happens below, the game's code is put back.
        const std::unique_ptr<ModContext, void (*)(ModContext*)> unload(&case_context,
                                                                        [](ModContext* c) { c->unload_mods(); });
        case_context.register_game("kesvara");
        // mod_a, live, for the cases that link against it.
        copy_library("extras.so", "extras.so");
        std::string open_detail;
        modloader_test::write_folder_mod(mods / "mod_a", mod_a_manifest(), modloader_code::built_mod_files("mod_a"));
        ASSERT_EQ(case_context.open_mod_from_path(mods / "mod_a", open_detail, {}, true), ModOpenError::Good);

        SyntheticMod mod;
        Manifest m{"syn"};
        std::vector<ZipEntry> files = mod.files();
        c.make(mod, m, files);
        // The case is recognised by its name, so the text here and the one in the table must stay
        // the same. It picks the .offline.kmp package, for which no library is copied.
        const bool offline = std::string(c.name) == "offline library missing";
        const std::filesystem::path package = mods / (offline ? "syn.offline.kmp" : "syn");
        if (offline) {
            modloader_test::write_kmp_mod(package, m, files);
        } else {
            modloader_test::write_folder_mod(package, m, files);
        }
        ASSERT_EQ(case_context.open_mod_from_path(package, open_detail, {}, true), ModOpenError::Good) << c.name;
        // mod_a is enabled before the faulty mod, so it is loaded by the time its exports, its
        // events and its replacement of get_value are compared with the other mod's.
        case_context.enable_mod("mod_a", true, false);
        case_context.enable_mod("syn", true, false);
        case_context.rebuild_mod_order_lookup();
        testing::internal::CaptureStdout();
        const auto errors = case_context.load_mods(entry, "", rdram(), 0x81000000, ram_used);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(errors.size(), 1u) << c.name << ": "
                                     << (errors.empty() ? "" : errors[0].mod_id + " " + errors[0].error_param);
        EXPECT_EQ(errors[0].mod_id, "syn") << c.name;
        EXPECT_EQ(errors[0].error, ModLoadError::CodeLoadFailed) << c.name;
        std::string expected = c.text;
        // The message ends with the full path of the library that was looked for. It lies in a
        // temporary directory, so it can't be part of the table.
        if (offline) expected += (mods / "syn.offline.so").string();
        EXPECT_EQ(errors[0].error_param, expected) << c.name;
        // A failed load leaves nothing patched: the game runs its own code.
        EXPECT_TRUE(case_context.get_patched_funcs().empty()) << c.name;
        // mod_a had no error of its own, yet its 42 must be gone as well: one mod that fails takes
        // back the whole load.
        EXPECT_EQ(call_guest(rdram(), game->get_value), 7) << c.name;
    }
}

// A base-event list that repeats a name leaves that name's second index
// unnamed; the event table still reaches the index of every later name, so a
// callback on the last one is registered and runs when the event fires.
TEST_F(Loading, ACallbackOnABaseEventAfterARepeatedNameRunsWhenItFires) {
    const auto child = test_support::run_in_child([&] {
        // Base events are process-wide and never unregistered: this child's alone.
        static const char* const names[] = {"kickoff", "goal", "kickoff", "whistle", nullptr};
        runtime::overlays::register_base_events(names);
        SyntheticMod mod;
        mod.context = {};
        mod.binary.clear();
        modloader_code::add_section(mod.context, 0, 0x80000400, 20);
        // lui t0, 0x8070; ori t1, zero, 0x77; sw t1, 0(t0): the word at 0x80700000 becomes 0x77.
        modloader_code::add_function(mod.context, mod.binary, 0, 0x80000400,
                                     {0x3C088070, 0x34090077, 0xAD090000, jr_ra, nop}, "on_whistle");
        // The name "*" stands for the runtime's own events rather than for another mod. The
        // manifest does not declare it, and the load is still expected to succeed.
        const std::size_t base = mod.dependency("*");
        mod.context.dependency_events.push_back({base, "whistle"});
        mod.context.callbacks.push_back({0, 0});
        folder_mod(Manifest{"listener"}, mod.files());
        const auto errors = load();
        CHILD_CHECK(errors.empty());
        guest_context ctx{};
        // Fires the event by its position in the registered list, as the game would. The word at
        // 0x80700000 is the callback's visible effect.
        runtime_trigger_event(rdram(), &ctx, 3);
        CHILD_CHECK(guest_word(rdram(), 0x80700000) == 0x77u);
    });
    // The checks inside the child can't fail this test directly, so its exit status carries the
    // result and its output is shown when it is not zero.
    EXPECT_EQ(child.exit_status, 0) << child.stdout_text << child.stderr_text;
}

// A package file over the readers' limit is refused for its size, not taken
// for a missing file. The file is sparse: nothing of it is written or read.
TEST_F(Loading, ACodeFileTooLargeToReadIsNamedWithItsSize) {
    for (const char* name : {"mod_binary.bin", "mod_syms.bin"}) {
        SCOPED_TRACE(name);
        test_support::TempDir case_dir;
        mods = case_dir / "mods";
        ModContext case_context;
        case_context.register_game("kesvara");
        SyntheticMod mod;
        modloader_test::write_folder_mod(mods / "big", Manifest{"big"}, mod.files());
        // The valid package is written first and then one file is stretched to one byte over the
        // limit, 268435456 + 1 = 268435457. The sum is made in uintmax_t, so it can't wrap in a
        // narrower type.
        std::filesystem::resize_file(mods / "big" / name, std::uintmax_t{max_package_file_size} + 1);
        std::string detail;
        // Opening still succeeds, because the size of the code files matters when they are read,
        // and that happens in load_mods.
        ASSERT_EQ(case_context.open_mod_from_path(mods / "big", detail, {}, true), ModOpenError::Good) << detail;
        case_context.enable_mod("big", true, false);
        case_context.rebuild_mod_order_lookup();
        const auto errors = case_context.load_mods(entry, "", rdram(), 0x81000000, ram_used);
        case_context.unload_mods();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].mod_id, "big");
        EXPECT_EQ(errors[0].error, ModLoadError::CodeLoadFailed);
        EXPECT_EQ(errors[0].error_param, "Mod file is too large to read:" + std::string(name) +
                                             " is 268435457 bytes, over the limit of 268435456 bytes");
    }
}

TEST_F(Loading, OfflineLibraryApiVersions) {
    struct Case {
        const char* library;
        const char* text;
    };
    // The first library carries no version and the second carries version 2, which the message
    // repeats after the file name. Both are copied under the name the package expects, so the text
    // shows syn.offline.so and not the source's name.
    for (const Case& c : {Case{"handle_unversioned.so", "Mod DLL does not specify an API version:syn.offline.so"},
                          Case{"handle_v2.so", "Mod DLL has an unsupported API version:syn.offline.so:2"}}) {
        test_support::TempDir case_dir;
        mods = case_dir / "mods";
        std::filesystem::create_directories(mods);
        ModContext case_context;
        case_context.register_game("kesvara");
        // One unnamed function, found in the library as mod_func_0.
        SyntheticMod mod;
        mod.context.functions[0].name.clear();
        // Exports are looked up by name, so a function without one is taken off the export list
        // too.
        mod.context.exported_funcs.clear();
        copy_library(c.library, "syn.offline.so");
        modloader_test::write_kmp_mod(mods / "syn.offline.kmp", Manifest{"syn"}, mod.files());
        std::string detail;
        ASSERT_EQ(case_context.open_mod_from_path(mods / "syn.offline.kmp", detail, {}, true), ModOpenError::Good);
        case_context.enable_mod("syn", true, false);
        testing::internal::CaptureStdout();
        const auto errors = case_context.load_mods(entry, "", rdram(), 0x81000000, ram_used);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(errors.size(), 1u) << c.library;
        EXPECT_EQ(errors[0].error_param, c.text);
        case_context.unload_mods();
    }
}

TEST_F(Loading, HooksUnavailableRefuseOnlyModsThatHook) {
    entry.code_is_compressed = true;  // and no decompression routine: no image to regenerate from
    copy_library("extras.so", "extras.so");
    folder_mod(mod_a_manifest(), modloader_code::built_mod_files("mod_a"));
    // The fifth manifest field lists optional dependencies: mod_missing is not there, and the mod
    // must load all the same. With no hooks in it, mod_c shows that the refusal is limited to mods
    // that use them.
    folder_mod(Manifest{"mod_c", "kesvara", "1.0.0", {}, {"mod_missing"}}, modloader_code::built_mod_files("mod_c"));
    testing::internal::CaptureStdout();
    const auto errors = load();
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].mod_id, "mod_a");
    EXPECT_EQ(errors[0].error_param, "Function hooks are currently unavailable in this project");
}

TEST_F(Loading, AnOfflineReplacementOfAHookedFunctionIsRefused) {
    // mod_a (live) hooks add_one; the offline mod replaces it.
    copy_library("extras.so", "extras.so");
    folder_mod(mod_a_manifest(), modloader_code::built_mod_files("mod_a"));
    SyntheticMod mod;
    // The target is add_one, which mod_a hooks but does not replace. So this does not end in the
    // conflict error for two replacements of one function.
    mod.context.replacements.push_back({0, modloader_code::game_rom, game->add_one_vram, 0});
    copy_library("handle_named.so", "syn.offline.so");
    kmp_mod("syn.offline.kmp", Manifest{"syn"}, mod.files());
    testing::internal::CaptureStdout();
    const auto errors = load();
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].mod_id, "syn");
    EXPECT_EQ(errors[0].error_param, "Offline recompiled mod has a function hooked by another mod");
}

// Mod S points get_value, add_one and caller at one function; mod H hooks
// get_value at entry and add_one at entry and return, live or offline. Each
// replaced function runs its own hooks and no other's.
TEST_F(Loading, OneFunctionReplacingSeveralHookedFunctionsRunsEachOnesOwnHooks) {
    for (const bool h_offline : {false, true}) {
        SCOPED_TRACE(h_offline ? "mod_h offline" : "mod_h live");
        // Unloading comes before closing, so the game's code is restored while the mods are still
        // open. In the second round this frees the ids mod_s and mod_h for opening again in the
        // other form.
        context.unload_mods();
        context.close_mods();
        folder_mod(Manifest{"mod_s"}, modloader_code::built_mod_files("mod_s"));
        if (h_offline) {
            copy_library("mod_h.offline.so", "mod_h.offline.so");
            kmp_mod("mod_h.offline.kmp", Manifest{"mod_h"}, modloader_code::built_mod_files("mod_h"));
        } else {
            folder_mod(Manifest{"mod_h"}, modloader_code::built_mod_files("mod_h"));
        }
        testing::internal::CaptureStdout();
        const auto errors = load();
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(errors.empty()) << errors[0].mod_id << ": " << errors[0].error_param;

        const auto log_after = [&](guest_function* game_function, std::int32_t arg, std::int32_t result) {
            // Clearing first limits the log to the one game call that follows. The result is
            // checked inside the lambda, and the log is returned for the caller to compare.
            call_guest(rdram(), mod_export("mod_h", "h_clear"));
            EXPECT_EQ(call_guest(rdram(), game_function, arg), result);
            std::vector<int> log;
            const int length = call_guest(rdram(), mod_export("mod_h", "h_log_length"));
            for (int i = 0; i < length; ++i) log.push_back(call_guest(rdram(), mod_export("mod_h", "h_log_at"), i));
            return log;
        };
        // S's function gives 2x + 1000 for every one of them.
        EXPECT_EQ(log_after(game->get_value, 3, 1006), std::vector<int>{1});
        EXPECT_EQ(log_after(game->add_one, 5, 1010), (std::vector<int>{2, 3}));
        // caller is replaced as well, so it no longer reaches get_value or add_one. An empty log
        // shows that their hooks belong to the replaced functions and not to the shared function
        // of mod_s.
        EXPECT_EQ(log_after(game->caller, 2, 1004), std::vector<int>{});
        // Asks for get_value again after the others have run, so that hooks picked up from a
        // previous call would show.
        EXPECT_EQ(log_after(game->get_value, 0, 1000), std::vector<int>{1});
    }
}

TEST_F(Loading, AReplacementOfABasePatchedFunctionIsRefusedUnlessForced) {
    // A patch section that holds the game's own get_value.
    static FuncEntry patch_entry{};
    static SectionTableEntry patch_section{};
    static const std::uint8_t patch_bytes[8] = {};
    patch_entry = FuncEntry{game->get_value, 0, 8};
    patch_section = SectionTableEntry{0x2000, 0x80801000, 8, &patch_entry, 1, nullptr, 0, 0};
    runtime::overlays::register_patches(patch_bytes, sizeof patch_bytes, &patch_section, 1);
    // The same replacement is tried twice, with the last field 0 and then 1. The value 1 forces
    // the replacement over the base patch, and 0 leaves it refused.
    for (const std::uint32_t flags : {0u, 1u}) {
        context.unload_mods();
        context.close_mods();
        SyntheticMod mod;
        mod.context.replacements.push_back({0, modloader_code::game_rom, game->get_value_vram, flags});
        // The id differs between the rounds, so each one gets its own folder.
        const std::string id = "forced_" + std::to_string(flags);
        folder_mod(Manifest{id}, mod.files());
        testing::internal::CaptureStdout();
        const auto errors = load();
        testing::internal::GetCapturedStdout();
        if (flags == 0) {
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors[0].error_param,
                      "Attempted to replace a function that's been patched by the base runtime:section: 0x1000 "
                      "func: 0x80000400");
        } else {
            EXPECT_TRUE(errors.empty());
        }
    }
    // Registration is process-wide, so it is emptied again; otherwise later tests would find
    // get_value patched by the base.
    runtime::overlays::register_patches(nullptr, 0, nullptr, 0);
}

TEST_F(Loading, LoadErrorsOneToSeven) {
    // A copy, taken before anything loads, because the last part of the test replaces the stored
    // image. The cases compare against its size.
    const std::vector<std::uint8_t> image(runtime::get_rom().begin(), runtime::get_rom().end());
    std::vector<std::uint8_t> longer = image;
    longer.insert(longer.end(), {'K', 'E', 'S', 'V'});
    // The patch copies the whole source and then adds four literal bytes, so a successful load
    // shows as an image four bytes longer. finish gets both images, since a BPS file carries
    // checksums of source and target.
    const auto grow = test_support::bps::BpsWriter(image.size(), longer.size())
                          .source_read(image.size())
                          .target_read({'K', 'E', 'S', 'V'})
                          .finish(image, longer);
    // A well-formed patch, but made for a source of four bytes. The stored image does not match
    // that size or checksum, so it has to be refused.
    const auto wrong_source =
        test_support::bps::BpsWriter(4, 4).target_read({1, 2, 3, 4}).finish({9, 9, 9, 9}, {1, 2, 3, 4});
    const auto patch = [](const test_support::bps::Bytes& bytes) {
        return ZipEntry{"patch.bps", std::string(bytes.begin(), bytes.end())};
    };

    {  // 1: a game nobody registered for mods.
        runtime::GameEntry other;
        other.mod_game_id = "other";
        // The game is turned down before any mod is considered, so the error carries the game's id
        // in mod_id and no detail.
        const auto errors = context.load_mods(other, "", rdram(), 0x81000000, ram_used);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].mod_id, "other");
        EXPECT_EQ(errors[0].error, ModLoadError::GameInvalid);
        EXPECT_EQ(errors[0].error_param, "");
    }
    struct Case {
        const char* name;
        std::function<void()> make;
        ModLoadError error;
        const char* mod_id;
        const char* detail;
    };
    const Case cases[] = {
        {"newer project version",
         [&] { runtime::detail::set_project_version({0, 0, 9, {}}); folder_mod(Manifest{"needs_new"}, {}); },
         ModLoadError::NewerProjectVersionRequired, "needs_new", "0.1.0"},
        {"missing dependency", [&] { folder_mod(mod_b_manifest(), {}); }, ModLoadError::DependencyMissing, "mod_b",
         "mod_a"},
        {"wrong dependency version",
         [&] {
             // mod_a is present here with its default version 1.0.0, so the error has to be about
             // the version and not about a missing mod.
             folder_mod(Manifest{"mod_a"}, {});
             Manifest b = mod_b_manifest();
             b.dependencies = {"mod_a:2.0.0"};
             folder_mod(b, {});
         },
         ModLoadError::DependencyVersionWrong, "mod_b", "requires mod \"mod_a\" 2.0.0, got 1.0.0"},
        {"code that does not load",
         [&] { folder_mod(Manifest{"broken"}, {ZipEntry{"mod_syms.bin", "x"}}); }, ModLoadError::CodeLoadFailed,
         "broken", "Mod has a symbol file but no binary file"},
        {"two ROM patches",
         [&] {
             // Both patches are valid on their own. The first mod keeps its claim on the image and
             // the second gets the error, with the first one's display name and not its id in the
             // detail.
             folder_mod(Manifest{"mod_d"}, {patch(grow)});
             folder_mod(Manifest{"mod_e"}, {patch(grow)});
         },
         ModLoadError::RomPatchConflict, "mod_e", "conflicts with Name of mod_d"},
        {"a patch for another image", [&] { folder_mod(Manifest{"mod_d"}, {patch(wrong_source)}); },
         ModLoadError::RomPatchInvalid, "mod_d", ""},
        // The readers refuse a file over their limit: its size is the reason given (the file is sparse).
        {"a patch too large to read",
         [&] {
             // The folder must be written first, since the file can be stretched only once it
             // exists. The contents stay a valid patch at the start, so the size alone is the
             // reason for the refusal.
             folder_mod(Manifest{"mod_d"}, {patch(grow)});
             std::filesystem::resize_file(mods / "mod_d" / "patch.bps", std::uintmax_t{max_package_file_size} + 1);
         },
         ModLoadError::RomPatchInvalid, "mod_d", "patch.bps is 268435457 bytes, over the limit of 268435456 bytes"},
    };
    for (const Case& c : cases) {
        test_support::TempDir case_dir;
        mods = case_dir / "mods";
        std::filesystem::create_directories(mods);
        context.close_mods();
        // Set before make(), because the first case lowers the version to 0.0.9, below the 0.1.0
        // its manifest asks for. The next round raises it again.
        runtime::detail::set_project_version({1, 0, 0, {}});
        c.make();
        testing::internal::CaptureStdout();
        const auto errors = load();
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(errors.size(), 1u) << c.name;
        EXPECT_EQ(errors[0].error, c.error) << c.name;
        EXPECT_EQ(errors[0].mod_id, c.mod_id) << c.name;
        EXPECT_EQ(errors[0].error_param, c.detail) << c.name;
        EXPECT_EQ(runtime::get_rom().size(), image.size()) << c.name << ": the image was patched";
        // SIZE_MAX means that no game is active: a load that fails must not leave this one
        // selected.
        EXPECT_EQ(context.get_active_game(), SIZE_MAX) << c.name;
    }
    runtime::detail::set_project_version({1, 0, 0, {}});

    // A good patch replaces the stored image.
    test_support::TempDir case_dir;
    mods = case_dir / "mods";
    std::filesystem::create_directories(mods);
    context.close_mods();
    // This comes after the failing cases because it changes the stored image, whose size they
    // compare with the original.
    folder_mod(Manifest{"mod_d"}, {patch(grow)});
    testing::internal::CaptureStdout();
    EXPECT_TRUE(load().empty());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(runtime::get_rom().size(), longer.size());
}

TEST_F(Loading, AnImportFromAMissingOptionalDependencyEndsTheProgramWhenCalled) {
    // Through the process's own context: the fatal message asks the facade.
    {
        // The block ends the lock before the guest calls further down. The same holds for the
        // second block, which just fetches the function pointers.
        std::lock_guard lock(mod_context_mutex);
        mod_context->register_game("kesvara");
        // The dependency is listed as optional, so the load succeeds without it. The import is
        // left unresolved until it is called.
        modloader_test::write_folder_mod(mods / "mod_c", Manifest{"mod_c", "kesvara", "1.0.0", {}, {"mod_missing"}},
                                         modloader_code::built_mod_files("mod_c"));
        std::string detail;
        ASSERT_EQ(mod_context->open_mod_from_path(mods / "mod_c", detail, {}, true), ModOpenError::Good);
        mod_context->enable_mod("mod_c", true, false);
        testing::internal::CaptureStdout();
        const auto errors = mod_context->load_mods(entry, "", rdram(), 0x81000000, ram_used);
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(errors.empty()) << errors[0].error_param;
    }
    guest_function* c_value = nullptr;
    guest_function* c_call_missing = nullptr;
    {
        std::lock_guard lock(mod_context_mutex);
        ModFunction func{static_cast<guest_function*>(nullptr)};
        // Index 0 is right as long as no other mod is open in the process's context, which is why
        // the test closes its mods at the end.
        ASSERT_TRUE(mod_context->get_opened_mod(0).get_export_function("c_value", func));
        c_value = std::get<guest_function*>(func);
        ASSERT_TRUE(mod_context->get_opened_mod(0).get_export_function("c_call_missing", func));
        c_call_missing = std::get<guest_function*>(func);
    }
    // The mod's other code works despite the unresolved import; the program ends at the call and
    // not at the load.
    EXPECT_EQ(call_guest(rdram(), c_value), 5);
    // The call runs in a child process, so the exit ends the child and the test goes on. The text
    // is a regular expression, hence the escaped full stop.
    EXPECT_EXIT(call_guest(rdram(), c_call_missing), ::testing::ExitedWithCode(1),
                "Fatal error in mod \"Name of mod_c\": Called function \"missing_func\" in unmet optional "
                "dependency \"mod_missing\"\\.");
    // This context outlives the test, so the mod is unloaded and closed under the lock. The two
    // function pointers must not be called after this.
    std::lock_guard lock(mod_context_mutex);
    mod_context->unload_mods();
    mod_context->close_mods();
}

}  // namespace
