/*
 * Checks how guest addresses are mapped to native functions while sections are loaded, moved and
 * unloaded, together with the patch, export, event and mod range lookups around that map. Numbered
 * native functions stand in for game code, so calling whatever a lookup returns tells which
 * function was found. The fixtures register small tables, then initialise, and the tests load
 * sections and compare both load addresses and functions. This state is global, so an empty table
 * is put back after each test that registers one, and manual patch symbols and base events are
 * registered in child processes. Lookups that may end the process also run in a child, whose exit
 * status and output are compared.
 */
#include "runtime/overlays.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/exports.hpp"
#include "guest/guest_memory.hpp"
#include "support/guest_memory.hpp"
#include "support/process.hpp"

namespace ovl = runtime::overlays;

namespace {

// Distinct native functions; each leaves its number in v0.
template <int N>
void native(uint8_t*, guest_context* ctx) {
    ctx->r2 = N;
}

// The number a native function leaves in v0, or -1 for null.
int id_of(guest_function* func) {
    // Kept apart from 0, which is a real answer: native<0> leaves that number.
    if (func == nullptr) return -1;
    guest_context ctx{};
    // The null memory pointer is acceptable only because native ignores its first argument; a
    // function that touches guest memory cannot be identified this way.
    func(nullptr, &ctx);
    return static_cast<int>(ctx.r2);
}

constexpr uint32_t resident_rom = 0x1000, resident_ram = 0x80000400, resident_size = 0xAD920;
// Title and menu share a link address on purpose, so that one can be loaded over the other. In ROM
// they are apart: the menu ends at 0x25AAF0 + 0x2D000 = 0x287AF0, before the title begins.
constexpr uint32_t title_rom = 0x2C99E0, title_ram = 0x801AD820, title_size = 0x9FA0;
constexpr uint32_t menu_rom = 0x25AAF0, menu_ram = 0x801AD820, menu_size = 0x2D000;
constexpr uint32_t high_rom = 0x515890, high_ram = 0x807AA000, high_size = 0x1450;
// Section numbers in the generated table; positions after sorting by ROM
// address are resident 0, menu 1, title 2, high 3.
constexpr size_t resident_index = 0, title_index = 1, menu_index = 2, high_index = 3;
constexpr size_t total_sections = 5;  // one more number than code sections

// A small generated table, in the generated (not ROM) order, registered and
// initialised for every test. Everything is put back to an empty table after.
class OverlayTable : public testing::Test {
protected:
    void SetUp() override {
        // Each entry is a function, its offset in the section and its size. The last one ends
        // exactly with the section: 0xAD900 + 0x20 = 0xAD920.
        resident_funcs = {{native<0>, 0x0, 0x20}, {native<1>, 0x20, 0x40}, {native<2>, 0xAD900, 0x20}};
        title_funcs = {{native<10>, 0x0, 0x10}, {native<11>, 0x10, 0x10}};
        menu_funcs = {{native<20>, 0x0, 0x100}, {native<21>, 0x2CF00, 0x100}};
        // The last entry starts at the section's end and must never be found.
        high_funcs = {{native<30>, 0x0, 0x1450}, {native<31>, high_size, 0x4}};
        relocs = {{0x10, 0x40, 0, 4}, {0x18, 0x48, 0, 5}};
        // The rows stand as resident, title, menu, high; sorting by ROM address swaps the middle
        // two, while the section number in each row moves along with it. The rows hold raw
        // pointers into the vectors above, which must not be resized once this is filled.
        sections = {
            {resident_rom, resident_ram, resident_size, resident_funcs.data(), resident_funcs.size(), nullptr, 0,
             resident_index},
            {title_rom, title_ram, title_size, title_funcs.data(), title_funcs.size(), relocs.data(), relocs.size(),
             title_index},
            {menu_rom, menu_ram, menu_size, menu_funcs.data(), menu_funcs.size(), nullptr, 0, menu_index},
            {high_rom, high_ram, high_size, high_funcs.data(), high_funcs.size(), nullptr, 0, high_index},
        };
        // Patch functions enter the map at initialisation, so patch tables are cleared before
        // init_overlays runs.
        ovl::register_patches(nullptr, 0, nullptr, 0);
        register_table();
        ovl::init_overlays();
    }

    // Runs while the fixture's vectors still exist, so the global tables let go of their pointers
    // before that storage is released.
    void TearDown() override {
        ovl::register_patches(nullptr, 0, nullptr, 0);
        ovl::register_overlays({nullptr, 0, 0}, {nullptr, 0});
        ovl::init_overlays();
    }

    // Only registers. A caller that passes new ids has to call init_overlays itself afterwards,
    // and by then the rows are already in sorted order from SetUp.
    void register_table(uint32_t* ids = nullptr, size_t id_count = 0) {
        ovl::register_overlays({sections.data(), sections.size(), total_sections}, {ids, id_count});
    }

    // Load addresses of the four code sections, by section number.
    std::vector<uint32_t> load_addresses() const {
        std::vector<uint32_t> out;
        // The entries are signed, so they are cast to compare with constants from 0x80000000 up.
        // Number 4 is left out because no section carries it.
        for (size_t i = 0; i < 4; ++i) out.push_back(static_cast<uint32_t>(section_addresses[i]));
        return out;
    }

    std::vector<FuncEntry> resident_funcs, title_funcs, menu_funcs, high_funcs;
    std::vector<SectionReloc> relocs;
    std::vector<SectionTableEntry> sections;
};

// What a forked child prints when the function map has no entry at the address.
std::string missing_function_line(uint32_t address) {
    char text[64];
    std::snprintf(text, sizeof text, "Failed to find function at 0x%08X\n", address);
    return text;
}

// Runs the lookup in a child because a miss exits with status 1. The empty standard output matters
// too: had the lookup returned, even with null, a number would have been printed.
void expect_missing(uint32_t address) {
    auto child = test_support::run_in_child([address] {
        std::printf("%d\n", id_of(kesvara_runtime_get_function(static_cast<int32_t>(address))));
    });
    EXPECT_EQ(child.exit_status, 1);
    EXPECT_EQ(child.stdout_text, "");
    EXPECT_EQ(child.stderr_text, missing_function_line(address));
}

// The numbers of the functions loaded at the addresses. The lookups run in a
// child process, so a missing function ends the child, not the test run: the
// list then stops before that address.
std::vector<int> functions_at(std::initializer_list<uint32_t> addresses) {
    std::vector<uint32_t> list(addresses);
    // The child starts with a copy of the current tables, so it sees the loads made before this
    // call, and nothing it does reaches the parent.
    auto child = test_support::run_in_child([&list] {
        for (uint32_t address : list)
            std::printf("%d\n", id_of(kesvara_runtime_get_function(static_cast<int32_t>(address))));
    });
    std::vector<int> ids;
    std::istringstream in(child.stdout_text);
    for (int id; in >> id;) ids.push_back(id);
    return ids;
}

TEST_F(OverlayTable, InitSortsByRomAndIndexesPositions) {
    // Sorted in place by ROM address.
    std::vector<uint32_t> roms;
    // The table was registered by pointer, so the fixture's own vector shows the new order.
    for (const auto& s : sections) roms.push_back(s.rom_addr);
    EXPECT_EQ(roms, (std::vector<uint32_t>{resident_rom, menu_rom, title_rom, high_rom}));

    const auto& by_rom = ovl::get_vrom_to_section_map();
    EXPECT_EQ(by_rom.size(), 4u);
    EXPECT_EQ(by_rom.at(resident_rom), 0);
    EXPECT_EQ(by_rom.at(menu_rom), 1);
    EXPECT_EQ(by_rom.at(title_rom), 2);
    EXPECT_EQ(by_rom.at(high_rom), 3);

    // Load addresses by section number: every section at its link address, the
    // number without a code section stays zero.
    ASSERT_NE(section_addresses, nullptr);
    // Listed by section number, so the title comes before the menu here although their positions
    // are the other way round.
    EXPECT_EQ(load_addresses(), (std::vector<uint32_t>{resident_ram, title_ram, menu_ram, high_ram}));
    EXPECT_EQ(section_addresses[4], 0);

    EXPECT_EQ(ovl::get_section_ram_addr(0), resident_ram);
    EXPECT_EQ(ovl::get_section_ram_addr(3), high_ram);
    // This lookup takes a position, not a section number: position 2 is the title, whose number is
    // 1. The first and last sections have the same value for both, so only the middle ones can
    // reveal a mix-up.
    EXPECT_EQ(ovl::get_section_ram_addr(2), title_ram);
}

TEST_F(OverlayTable, BootRangeLoadsOnlyTheResidentSection) {
    // The range runs from 0x1000 to 0x101000. The resident section ends at 0xAE920 and fits, while
    // the menu starts at 0x25AAF0, past the end.
    load_overlays(0x1000, static_cast<int32_t>(resident_ram), 0x100000);
    EXPECT_EQ(functions_at({0x80000400, 0x80000420, 0x80000400 + 0xAD900}), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(section_addresses[resident_index], static_cast<int32_t>(resident_ram));
    // The menu overlay's link address holds nothing.
    expect_missing(menu_ram);
    // This address lies inside the first function, which is 0x20 bytes long. Only the start of a
    // function is mapped.
    expect_missing(0x80000404);
}

TEST_F(OverlayTable, LoadOverlaysTakesOnlyWholeSections) {
    constexpr uint32_t ram = 0x80400000;
    struct Case {
        const char* name;
        uint32_t rom, size;
        std::vector<uint32_t> expected;  // load addresses by section number
    };
    // A section that fits keeps its distance from the start of the range. For two overlays, the
    // title begins 0x2C99E0 - 0x25AAF0 = 0x6EEF0 bytes after the menu and lands at 0x8046EEF0. In
    // the last case the high section is 0x15890 bytes in and lands at 0x80415890. A section cut at
    // either edge keeps its link address.
    const Case cases[] = {
        {"exactly one overlay", title_rom, title_size, {resident_ram, ram, menu_ram, high_ram}},
        {"one byte short", title_rom, title_size - 1, {resident_ram, title_ram, menu_ram, high_ram}},
        {"inside one section", title_rom + 4, 0x10, {resident_ram, title_ram, menu_ram, high_ram}},
        {"starts one byte late", title_rom + 1, title_size, {resident_ram, title_ram, menu_ram, high_ram}},
        {"two overlays", menu_rom, title_rom + title_size - menu_rom,
         {resident_ram, ram + (title_rom - menu_rom), ram, high_ram}},
        {"before every section", 0, 0x1000, {resident_ram, title_ram, menu_ram, high_ram}},
        {"empty range", title_rom, 0, {resident_ram, title_ram, menu_ram, high_ram}},
        // The end of this range lies beyond 32 bits; it still covers the last
        // section rather than wrapping round to nothing.
        {"range past 4 GiB", 0x500000, 0xFFFFFFFF, {resident_ram, title_ram, menu_ram, ram + (high_rom - 0x500000)}},
    };
    for (const Case& c : cases) {
        // Puts the link addresses back, so that a load from one case cannot show up in the next.
        ovl::init_overlays();
        load_overlays(c.rom, static_cast<int32_t>(ram), c.size);
        EXPECT_EQ(load_addresses(), c.expected) << c.name;
    }

    ovl::init_overlays();
    load_overlays(menu_rom, static_cast<int32_t>(ram), title_rom + title_size - menu_rom);
    // The functions have to move with the addresses: the third one is the title's function at
    // offset 0x10, found behind the menu in the same loaded block.
    EXPECT_EQ(functions_at({ram, ram + 0x2CF00, ram + (title_rom - menu_rom) + 0x10}), (std::vector<int>{20, 21, 11}));
}

TEST_F(OverlayTable, LaterLoadReplacesFunctionsAtTheSameAddress) {
    // The title and menu overlays share a load address.
    load_overlays(menu_rom, static_cast<int32_t>(menu_ram), menu_size);
    load_overlays(title_rom, static_cast<int32_t>(title_ram), title_size);
    // The title is only 0x9FA0 bytes long, so the menu's function at 0x2CF00 lies beyond it and
    // remains.
    EXPECT_EQ(functions_at({title_ram, title_ram + 0x10, menu_ram + 0x2CF00}), (std::vector<int>{10, 11, 21}));
    load_overlays(menu_rom, static_cast<int32_t>(menu_ram), menu_size);
    // The menu has no function at offset 0x10, so the title's 11 is still there. A load replaces
    // entries at equal addresses but does not clear the rest of its range.
    EXPECT_EQ(functions_at({title_ram, title_ram + 0x10}), (std::vector<int>{20, 11}));
}

TEST_F(OverlayTable, RepeatedBootResetsAddressesAndFunctions) {
    // One section moved from its link address and, next, one function outside the sections: a
    // reset has to undo both.
    load_overlays(title_rom, static_cast<int32_t>(0x80300000), title_size);
    EXPECT_TRUE(ovl::add_loaded_function(static_cast<int32_t>(0x81000000), native<70>));
    EXPECT_EQ(section_addresses[title_index], static_cast<int32_t>(0x80300000));

    ovl::init_overlays();
    EXPECT_EQ(load_addresses(), (std::vector<uint32_t>{resident_ram, title_ram, menu_ram, high_ram}));
    EXPECT_EQ(ovl::get_vrom_to_section_map().at(title_rom), 2);
    expect_missing(0x80300000);
    expect_missing(0x81000000);
}

TEST_F(OverlayTable, AddLoadedFunctionInsertsOrReplaces) {
    load_overlays(0x1000, static_cast<int32_t>(resident_ram), 0x100000);
    EXPECT_TRUE(ovl::add_loaded_function(static_cast<int32_t>(0x81000000), native<70>));
    EXPECT_EQ(functions_at({0x81000000}), (std::vector<int>{70}));
    // Replacing an existing entry reports success just as inserting a new one does.
    EXPECT_TRUE(ovl::add_loaded_function(static_cast<int32_t>(0x81000000), native<71>));
    EXPECT_EQ(functions_at({0x81000000}), (std::vector<int>{71}));
}

TEST_F(OverlayTable, FindFunctionAnswersWithoutStopping) {
    // This can run in the test process itself, because a miss returns null here, where
    // kesvara_runtime_get_function would exit.
    EXPECT_EQ(kesvara_runtime_find_function(static_cast<int32_t>(0x81000008)), nullptr);
    EXPECT_TRUE(ovl::add_loaded_function(static_cast<int32_t>(0x81000008), native<75>));
    EXPECT_EQ(id_of(kesvara_runtime_find_function(static_cast<int32_t>(0x81000008))), 75);
    // Only the loaded function map answers, not the section table.
    EXPECT_EQ(kesvara_runtime_find_function(static_cast<int32_t>(resident_ram)), nullptr);
    load_overlays(0x1000, static_cast<int32_t>(resident_ram), 0x100000);
    EXPECT_EQ(id_of(kesvara_runtime_find_function(static_cast<int32_t>(resident_ram))), 0);
}

TEST_F(OverlayTable, MissingFunctionIsFatal) {
    // Nothing has been loaded at this address. The same result is expected again after a null
    // function has been added there.
    expect_missing(0x81000004);
    // A null function stands for no function.
    ovl::add_loaded_function(static_cast<int32_t>(0x81000004), nullptr);
    expect_missing(0x81000004);
}

// Mod code and data belong in guest memory above the console's RAM.
TEST(ModRanges, AcceptedOnlyInsideGuestMemoryAndAboveTheConsolesRam) {
    const std::string outside = "lies outside guest memory (0x80000000-0x9FFFFFFF)";
    const std::string in_ram = "overlaps the console's RAM (0x80000000-0x807FFFFF)";
    struct Case {
        uint32_t address;
        // Wider than an address so that 0x100000000 can be passed; cut to 32 bits it would become
        // 0 and look like an accepted empty range.
        uint64_t size;
        std::string fault;
    };
    // The end of a range is exclusive: 0x9FFFFFF0 + 0x10 ends exactly at 0xA0000000 and passes,
    // and one more byte does not. An empty range is still judged by its start, so 0x81000000
    // passes with size 0 while 0xA0000000 and 0x80000000 fail. A partial overlap is enough to be
    // refused, as at 0x807FFFF0, where only the first 0x10 bytes lie in the RAM.
    const Case cases[] = {
        {0x81000000u, 0, ""},
        {0x80800000u, 0x1F800000u, ""},  // all of guest memory above the RAM
        {0x9FFFFFF0u, 0x10, ""},
        {0x9FFFFFF0u, 0x11, outside},
        {0x81000000u, 0xFF000400u, outside},  // would wrap round to 0x80000400
        {0x81000000u, 0x1'0000'0000u, outside},
        {0xA0000000u, 0, outside},
        {0x7FFFFFF0u, 0x100, outside},
        {0x00001000u, 4, outside},
        {0x80000400u, 4, in_ram},
        {0x807FFFF0u, 0x20, in_ram},
        {0x80000000u, 0, in_ram},
    };
    for (const Case& c : cases) {
        // An empty text means that the range is accepted.
        EXPECT_EQ(ovl::check_mod_range(c.address, c.size), c.fault) << std::hex << c.address << " + " << c.size;
    }
}

TEST_F(OverlayTable, ModFunctionsThatWouldShadowTheGameOrLeaveGuestMemoryAreRefused) {
    // Loads the game's functions first, so that there is something a mod function could replace.
    load_overlays(0x1000, static_cast<int32_t>(resident_ram), 0x100000);
    struct Case {
        uint32_t address;
        const char* warning;
    };
    // 0x807FFFFC is the last word of the RAM. From 0x9FFFFFFD only three bytes of guest memory
    // remain, too few for a word, whereas 0x9FFFFFFC has exactly four and is accepted further
    // down.
    const Case refused[] = {
        {resident_ram, "it overlaps the console's RAM"},
        {0x807FFFFCu, "it overlaps the console's RAM"},
        {0x9FFFFFFDu, "it lies outside guest memory"},
        {0xA0000000u, "it lies outside guest memory"},
        {0x00000400u, "it lies outside guest memory"},
    };
    for (const Case& c : refused) {
        // Captured separately for each case, so that a warning is compared with its own address
        // and not with one left by an earlier case.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(ovl::add_loaded_function(static_cast<int32_t>(c.address), native<72>));
        const std::string warning = testing::internal::GetCapturedStderr();
        char head[64];
        std::snprintf(head, sizeof head, "[WARN] Refusing the mod function at 0x%08X: ", c.address);
        // Searching backwards from position 0 can match only at the very start, so this checks the
        // prefix.
        EXPECT_EQ(warning.rfind(head, 0), 0u) << warning;
        EXPECT_NE(warning.find(c.warning), std::string::npos) << warning;
    }
    // The game's own function is still the one found at its address.
    EXPECT_EQ(functions_at({resident_ram, resident_ram + 0x20}), (std::vector<int>{0, 1}));
    // The first and last words above the RAM are mod territory.
    EXPECT_TRUE(ovl::add_loaded_function(static_cast<int32_t>(0x80800000u), native<73>));
    EXPECT_TRUE(ovl::add_loaded_function(static_cast<int32_t>(0x9FFFFFFCu), native<74>));
    EXPECT_EQ(functions_at({0x80800000u, 0x9FFFFFFCu}), (std::vector<int>{73, 74}));
}

TEST_F(OverlayTable, UnloadRemovesWholeSectionsOnly) {
    constexpr uint32_t at = 0x80300000;
    // Loaded away from its link address 0x801AD820, so that going back to it after the unload can
    // be seen.
    load_overlays(title_rom, static_cast<int32_t>(at), title_size);
    load_overlays(high_rom, static_cast<int32_t>(high_ram), high_size);

    // Ranges that end where the section begins or begin where it ends: in a
    // child, since a wrong answer here is a fatal exit.
    auto child = test_support::run_in_child([] {
        unload_overlays(static_cast<int32_t>(at - 0x100), 0x100);
        unload_overlays(static_cast<int32_t>(at + title_size), 0x100);
        unload_overlays(static_cast<int32_t>(at), 0);
        std::printf("%08X %d\n", static_cast<uint32_t>(section_addresses[title_index]),
                    id_of(kesvara_runtime_get_function(static_cast<int32_t>(at + 0x10))));
    });
    EXPECT_EQ(child.exit_status, 0);
    // The load address is unchanged and the title's second function still answers, so none of the
    // three calls touched the section.
    EXPECT_EQ(child.stdout_text, "80300000 11\n");
    EXPECT_EQ(child.stderr_text, "");

    // The range reaches four bytes past the section on both sides. Covering more than the section
    // is allowed; covering less is fatal, as PartialUnloadIsFatal shows.
    unload_overlays(static_cast<int32_t>(at - 4), title_size + 8);
    // Unloading puts the link address back instead of zero.
    EXPECT_EQ(section_addresses[title_index], static_cast<int32_t>(title_ram));
    expect_missing(at);
    expect_missing(at + 0x10);
    // The other loaded section stays.
    EXPECT_EQ(functions_at({high_ram}), (std::vector<int>{30}));

    // Unloaded once means gone: unloading the same range again is quiet.
    unload_overlays(static_cast<int32_t>(at), title_size);
    EXPECT_EQ(functions_at({high_ram}), (std::vector<int>{30}));
}

TEST_F(OverlayTable, UnloadCoversSectionsLoadedTwiceAndTheResident) {
    load_overlays(0x1000, static_cast<int32_t>(resident_ram), 0x100000);
    // The resident section is loaded again without having been unloaded, so the single unload
    // below must leave no trace of either load.
    ovl::init_overlays();
    load_overlays(0x1000, static_cast<int32_t>(resident_ram), 0x100000);  // a second boot
    // Both sections lie inside the range unloaded below, 0x80000000 to 0x80400000: the resident
    // section ends at 0x800ADD20 and the menu at 0x8022D000.
    load_overlays(menu_rom, static_cast<int32_t>(0x80200000), menu_size);
    // KSEG0 addresses are negative as signed words; the range still contains them.
    unload_overlays(static_cast<int32_t>(0x80000000), 0x400000);
    expect_missing(resident_ram);
    expect_missing(0x80200000);
    EXPECT_EQ(section_addresses[menu_index], static_cast<int32_t>(menu_ram));
    EXPECT_EQ(section_addresses[resident_index], static_cast<int32_t>(resident_ram));
}

TEST_F(OverlayTable, PartialUnloadIsFatal) {
    constexpr uint32_t at = 0x80300000;
    load_overlays(title_rom, static_cast<int32_t>(at), title_size);
    struct Case {
        uint32_t ram, size;
    };
    // The three ranges cut the section in different ways: the first starts four bytes in and runs
    // past the end, the second covers only the first four bytes, and the third lies wholly inside.
    for (Case c : {Case{at + 4, title_size}, Case{at - 4, 8}, Case{at + 0x100, 0x10}}) {
        // The exit happens in the child, so the parent's section stays loaded and the next case
        // starts from the same state.
        auto child = test_support::run_in_child([c] { unload_overlays(static_cast<int32_t>(c.ram), c.size); });
        char expected[256];
        std::snprintf(expected, sizeof expected,
                      "Cannot partially unload section\n  rom: 0x%08X size: 0x%08X loaded_addr: 0x%08X\n"
                      "  unloaded_ram: 0x%08X unloaded_size : 0x%08X\n",
                      title_rom, title_size, at, c.ram, c.size);
        EXPECT_EQ(child.exit_status, 1);
        EXPECT_EQ(child.stderr_text, expected);
    }
}

TEST_F(OverlayTable, FunctionBySectionPositionAndOffset) {
    struct Case {
        uint16_t position;
        uint32_t offset;
        int expected;
    };
    // Nothing is loaded in this test, so the answers come from the registered table alone. In the
    // high section an entry does exist at offset high_size, yet it must stay hidden. Position
    // 0xFFFE takes a whole address as its offset and finds nothing here, because no manual symbols
    // are registered in this process.
    const Case cases[] = {
        {0, 0x0, 0},          // the entry point
        {0, 0x2, -1},         // no function starts there
        {0, 0x20, 1},
        {0, 0xAD900, 2},
        {1, 0x0, 20},         // positions follow the sorted table
        {1, 0x2CF00, 21},
        {2, 0x10, 11},
        {3, 0x0, 30},
        {3, high_size, -1},   // an entry at or past the section's end is not found
        {4, 0x0, -1},         // position out of range
        {0xFFFE, 0x8F000000, -1},
        {0xFFFE, 0x90000000, -1},
        {0xFFFF, 0x0, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(id_of(ovl::get_func_by_section_index_function_offset(c.position, c.offset)), c.expected)
            << c.position << " " << c.offset;
        // Filled with values that match no case, so a lookup that reports success without writing
        // the entry is noticed.
        FuncEntry entry{native<99>, 0xDEAD, 0xBEEF};
        bool found = ovl::get_func_entry_by_section_index_function_offset(c.position, c.offset, entry);
        EXPECT_EQ(found, c.expected >= 0) << c.position << " " << c.offset;
        if (found) {
            EXPECT_EQ(id_of(entry.func), c.expected);
            EXPECT_EQ(entry.offset, c.offset);
        }
    }
    FuncEntry entry{};
    ASSERT_TRUE(ovl::get_func_entry_by_section_index_function_offset(0, 0x20, entry));
    // The offset of this function is 0x20 and its size 0x40, so a mix-up of the two fields would
    // show.
    EXPECT_EQ(entry.size, 0x40u);
}

TEST_F(OverlayTable, FunctionBySectionRomAndGuestAddress) {
    struct Case {
        uint32_t rom, vram;
        int expected;
    };
    // The address is a link address, so the title's 0x801AD830 means offset 0x10 and function 11.
    // The ROM address decides between the two sections that share a link address. Below the
    // section, the unsigned difference would wrap to 0xFFFFFFF0, which must find nothing either.
    const Case cases[] = {
        {title_rom, title_ram + 0x10, 11},
        {menu_rom, menu_ram, 20},          // same link address, other section
        {resident_rom, 0x80000400, 0},
        {resident_rom, 0x80000402, -1},
        {title_rom, title_ram - 0x10, -1},  // below the section
        {title_rom + 4, title_ram, -1},     // no section starts at that ROM address
        {high_rom, high_ram + high_size, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(id_of(ovl::get_func_by_section_rom_function_vram(c.rom, c.vram)), c.expected)
            << std::hex << c.rom << " " << c.vram;
}

TEST_F(OverlayTable, SectionRelocsAndAddressesByPosition) {
    auto title = ovl::get_section_relocs(2);
    ASSERT_EQ(title.size(), 2u);
    // The same pointer, not a copy: the result is valid only as long as the registered relocations
    // are.
    EXPECT_EQ(title.data(), relocs.data());
    EXPECT_EQ(title[1].offset, 0x18u);
    EXPECT_TRUE(ovl::get_section_relocs(0).empty());
    // Position 4 is the first one past the four sections.
    EXPECT_TRUE(ovl::get_section_relocs(4).empty());
    EXPECT_TRUE(ovl::get_section_relocs(0xFFFF).empty());
    // Out of range gives an address that no section has, never a stray read.
    EXPECT_EQ(ovl::get_section_ram_addr(4), ovl::invalid_section_address);
    EXPECT_EQ(ovl::get_section_ram_addr(0xFFFE), ovl::invalid_section_address);
}

TEST_F(OverlayTable, OverlayIdsLoadAndUnloadTheirSection) {
    uint32_t ids[] = {2, 99};  // id 0 -> title (position 2); id 1 names no section
    // The ids hold positions in the sorted table, which is why the title is named by 2 and not by
    // its section number 1.
    register_table(ids, 2);
    ovl::init_overlays();

    load_overlay_by_id(0, 0x80600000);
    EXPECT_EQ(section_addresses[title_index], static_cast<int32_t>(0x80600000));
    EXPECT_EQ(functions_at({0x80600010}), (std::vector<int>{11}));

    // Id 1 leads to position 99, which has no section, and id 2 lies past the end of the list.
    // Both calls must do nothing, so no section may show up at 0x80700000.
    load_overlay_by_id(1, 0x80700000);
    load_overlay_by_id(2, 0x80700000);
    EXPECT_EQ(load_addresses(), (std::vector<uint32_t>{resident_ram, 0x80600000, menu_ram, high_ram}));

    // Unloading an id without a section is ignored in the same way, and the title's own id still
    // works after it.
    unload_overlay_by_id(1);
    unload_overlay_by_id(0);
    EXPECT_EQ(section_addresses[title_index], static_cast<int32_t>(title_ram));
    expect_missing(0x80600010);
}

TEST_F(OverlayTable, ReRegisteringForgetsSectionsOfTheOldTable) {
    // Two sections of the old table are left loaded when it is replaced, so stale records would be
    // there to be found.
    load_overlays(high_rom, static_cast<int32_t>(high_ram), high_size);
    load_overlays(0x1000, static_cast<int32_t>(resident_ram), 0x100000);

    // A one-section table: the old positions 1 to 3 no longer exist.
    std::vector<SectionTableEntry> small = {
        {title_rom, title_ram, title_size, title_funcs.data(), title_funcs.size(), nullptr, 0, 0}};
    // The count of section numbers is 1 as well, so section_addresses has a slot only for number
    // 0, which now belongs to the title.
    ovl::register_overlays({small.data(), small.size(), 1}, {nullptr, 0});
    ovl::init_overlays();
    EXPECT_EQ(ovl::get_vrom_to_section_map().size(), 1u);
    EXPECT_EQ(ovl::get_vrom_to_section_map().at(title_rom), 0);
    EXPECT_EQ(id_of(ovl::get_func_by_section_rom_function_vram(high_rom, high_ram)), -1);

    load_overlays(title_rom, static_cast<int32_t>(0x80300000), title_size);
    // This range covers 0x80000000 to 0x807FFFFF, including the old load address of the high
    // section at 0x807AA000. A record left from the old table would be met here, though its
    // position no longer exists.
    unload_overlays(static_cast<int32_t>(0x80000000), 0x800000);
    EXPECT_EQ(section_addresses[0], static_cast<int32_t>(title_ram));
    expect_missing(0x80300000);
}

// Puts an empty table back when a test that registers its own ends.
struct EmptyTableAfter {
    // Doing this in a destructor covers early exits from a test as well as its normal end.
    ~EmptyTableAfter() {
        ovl::register_overlays({nullptr, 0, 0}, {nullptr, 0});
        ovl::init_overlays();
    }
};

TEST(OverlayTableLimits, SectionNumbersBeyondTheAddressTableAreNotWritten) {
    EmptyTableAfter restore;
    std::vector<FuncEntry> funcs = {{native<40>, 0, 4}};
    // The count passed below is 2, so only the numbers 0 and 1 have a slot. The rows are also out
    // of ROM order, which makes the sort move them.
    std::vector<SectionTableEntry> table = {
        {0x3000, 0x80100000, 0x10, funcs.data(), 1, nullptr, 0, 7},  // no room for number 7
        {0x2000, 0x80200000, 0x10, funcs.data(), 1, nullptr, 0, 1},
    };
    ovl::register_overlays({table.data(), table.size(), 2}, {nullptr, 0});
    ovl::init_overlays();
    // No section has number 0, so its slot stays zero.
    EXPECT_EQ(section_addresses[0], 0);
    EXPECT_EQ(section_addresses[1], static_cast<int32_t>(0x80200000));
    // A section without an address slot can still be loaded, found and unloaded; only its load
    // address is not recorded.
    load_overlays(0x3000, static_cast<int32_t>(0x80300000), 0x10);
    EXPECT_EQ(functions_at({0x80300000}), (std::vector<int>{40}));
    unload_overlays(static_cast<int32_t>(0x80300000), 0x10);
    expect_missing(0x80300000);
}

TEST(OverlayTableLimits, OnlyPositionsThatFitBelowTheManualSectionAreIndexed) {
    EmptyTableAfter restore;
    // Positions are handed out as 16-bit numbers and 0xFFFE names the manual
    // patch section: a position past that must not alias a smaller one.
    constexpr size_t count = 0x10000;
    std::vector<SectionTableEntry> table(count);
    // ROM addresses rise with i, so sorting changes nothing and both the position and the section
    // number equal i.
    for (size_t i = 0; i < count; ++i)
        table[i] = {static_cast<uint32_t>(0x1000 + i * 0x10), 0x80100000, 0x10, nullptr, 0, nullptr, 0, i};
    ovl::register_overlays({table.data(), table.size(), count}, {nullptr, 0});
    ovl::init_overlays();
    const auto& by_rom = ovl::get_vrom_to_section_map();
    // These are the positions 0 to 0xFFFD. The last one indexed has the ROM address 0x1000 +
    // 0xFFFD0 = 0x100FD0.
    EXPECT_EQ(by_rom.size(), 0xFFFEu);
    EXPECT_EQ(by_rom.at(0x1000 + 0xFFFD * 0x10), 0xFFFD);
    EXPECT_EQ(by_rom.count(0x1000 + 0xFFFE * 0x10), 0u);
    EXPECT_EQ(by_rom.count(0x1000 + 0xFFFF * 0x10), 0u);
    // Every section still has its load address.
    EXPECT_EQ(section_addresses[0xFFFF], static_cast<int32_t>(0x80100000));
}

TEST(OverlayManualPatch, AddressRange) {
    struct Case {
        uint32_t vram;
        bool expected;
    };
    // Both ends of the range 0x8F000000 to 0x8FFFFFFF are tested together with the addresses just
    // outside them.
    for (Case c : {Case{0x8EFFFFFF, false}, Case{0x8F000000, true}, Case{0x8FFFFFFF, true},
                   Case{0x90000000, false}, Case{0x0, false}, Case{0xFFFFFFFF, false}})
        EXPECT_EQ(is_manual_patch_symbol(c.vram), c.expected) << std::hex << c.vram;
}

TEST(OverlayManualPatch, SymbolsAnswerTheManualSection) {
    // Registration cannot be undone, so it happens in a child process.
    auto child = test_support::run_in_child([] {
        // The entry at 0x90000000 lies outside the manual range, so it gets no answer although it
        // is listed. The last row, with a null function, ends the list.
        const ManualPatchSymbol symbols[] = {
            {0x8F000000, native<50>}, {0x8F000010, native<51>}, {0x90000000, native<52>}, {0, nullptr}};
        ovl::register_manual_patch_symbols(symbols);
        // For position 0xFFFE the offset is the symbol's full address and has to match exactly.
        // The neighbouring position 0xFFFD is an ordinary one and finds nothing at the same
        // address.
        std::printf("%d %d %d %d %d\n", id_of(ovl::get_func_by_section_index_function_offset(0xFFFE, 0x8F000000)),
                    id_of(ovl::get_func_by_section_index_function_offset(0xFFFE, 0x8F000010)),
                    id_of(ovl::get_func_by_section_index_function_offset(0xFFFE, 0x8F000004)),
                    id_of(ovl::get_func_by_section_index_function_offset(0xFFFE, 0x90000000)),
                    id_of(ovl::get_func_by_section_index_function_offset(0xFFFD, 0x8F000000)));
    });
    EXPECT_EQ(child.exit_status, 0);
    EXPECT_EQ(child.stdout_text, "50 51 -1 -1 -1\n");
}

TEST(OverlayManualPatch, DuplicateAddressIsFatal) {
    auto child = test_support::run_in_child([] {
        const ManualPatchSymbol first[] = {{0x8F000010, native<51>}, {0, nullptr}};
        // The repeated address comes from the earlier call, so duplicates have to be noticed
        // across registrations and not just within one list.
        const ManualPatchSymbol second[] = {{0x8F000020, native<52>}, {0x8F000010, native<53>}, {0, nullptr}};
        ovl::register_manual_patch_symbols(first);
        std::printf("first\n");
        ovl::register_manual_patch_symbols(second);
        std::printf("not reached\n");
    });
    EXPECT_EQ(child.exit_status, 1);
    // "first" shows that the first list was accepted, and the absence of "not reached" shows that
    // the second call did not return.
    EXPECT_EQ(child.stdout_text, "first\nDuplicate manual patch symbol address: 8F000010\n");
    const std::string head = "Duplicate manual patch symbol address!\nExiting with exit status '1'. "
                             "Function register_manual_patch_symbols, at file ";
    // Only the fixed beginning is compared, because a file name follows it.
    EXPECT_EQ(child.stderr_text.substr(0, head.size()), head) << child.stderr_text;
}

TEST(OverlayBaseEvents, NoneRegistered) {
    // This holds in whatever order the tests run, because the other base event test registers its
    // names in child processes only.
    EXPECT_EQ(ovl::num_base_events(), 0u);
    EXPECT_EQ(ovl::get_base_event_index("match_start"), std::numeric_limits<size_t>::max());
    EXPECT_EQ(ovl::get_base_event_index(""), std::numeric_limits<size_t>::max());
}

// Name i gets index i, a repeated name keeps its first index, and the count
// is one more than the largest index kept: the event table sized from it
// reaches every name's index, also past a repeated name.
TEST(OverlayBaseEvents, IndexesFollowTheListAndFirstWins) {
    struct Case {
        std::vector<const char*> names;
        const char* expected;  // indexes of kickoff, goal, whistle, then the count
    };
    // The largest size_t is the answer for an unknown name. It is written as a dash in the table
    // below to keep the rows short.
    const std::string absent = std::to_string(std::numeric_limits<size_t>::max());
    // In the second row the repeated kickoff at index 2 is dropped, but whistle keeps index 3, so
    // the count is 4 and not the 3 distinct names. In the third row only index 0 is kept, so the
    // count is 1.
    const Case cases[] = {
        {{"kickoff", "goal", "whistle"}, "0 1 2 3"},
        {{"kickoff", "goal", "kickoff", "whistle"}, "0 1 3 4"},
        {{"goal", "goal", "goal"}, "- 0 - 1"},
        {{"whistle", "kickoff", "whistle", "kickoff", "goal"}, "1 4 0 5"},
        {{"kickoff", "goal", "whistle", "goal"}, "0 1 2 3"},  // a repeat at the end adds no slot
        {{}, "- - - 0"},
    };
    for (const Case& c : cases) {
        // One child for each case, so that every list is registered into an empty state.
        auto child = test_support::run_in_child([&] {
            std::vector<const char*> names = c.names;
            // The registration takes no length, so a null pointer has to end the list.
            names.push_back(nullptr);
            ovl::register_base_events(names.data());
            // Names compare whole: a prefix of a registered name is absent.
            CHILD_CHECK(ovl::get_base_event_index("goa") == std::numeric_limits<size_t>::max());
            std::printf("%zu %zu %zu %zu", ovl::get_base_event_index("kickoff"), ovl::get_base_event_index("goal"),
                        ovl::get_base_event_index("whistle"), ovl::num_base_events());
        });
        EXPECT_EQ(child.exit_status, 0);
        std::string expected = c.expected;
        // The replacement consists of digits only, so each pass removes one dash and the loop
        // ends.
        for (std::size_t at; (at = expected.find('-')) != std::string::npos;) expected.replace(at, 1, absent);
        EXPECT_EQ(child.stdout_text, expected) << c.expected;
    }
}

// Patch sections: one with a function that is also a game function.
class OverlayPatches : public OverlayTable {
protected:
    void SetUp() override {
        // The base fixture clears the patch tables and initialises, so the patches are registered
        // after it and init_overlays runs a second time to enter their functions in the map. The
        // inherited TearDown clears them again.
        OverlayTable::SetUp();
        // native<1> is also the resident section's function at offset 0x20. That shared pointer is
        // what makes it a patched game function.
        patch_funcs = {{native<60>, 0x0, 0x8}, {native<61>, 0x8, 0x8}, {native<1>, 0x10, 0x40}};
        other_funcs = {{native<62>, 0x0, 0x4}};
        patch_relocs = {{0x4, 0x0, 1, 4}};
        patch_sections = {
            {0x100, 0x80801000, 0x50, patch_funcs.data(), patch_funcs.size(), patch_relocs.data(), 1, 0},
            {0x200, 0x80802000, 0x4, other_funcs.data(), other_funcs.size(), nullptr, 0, 1},
            {0x100, 0x80803000, 0x4, nullptr, 0, nullptr, 0, 2},  // repeats the first ROM address
        };
        // Seven bytes, so that the length is not a whole number of words.
        bytes = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
        ovl::register_patches(bytes.data(), bytes.size(), patch_sections.data(), patch_sections.size());
        ovl::init_overlays();
    }

    std::vector<FuncEntry> patch_funcs, other_funcs;
    std::vector<SectionReloc> patch_relocs;
    std::vector<SectionTableEntry> patch_sections;
    std::vector<uint8_t> bytes;
};

TEST_F(OverlayPatches, TablesAndLookups) {
    const auto& by_rom = ovl::get_patch_vrom_to_section_map();
    // Three sections but two entries: the third repeats ROM address 0x100, and the first one keeps
    // it.
    EXPECT_EQ(by_rom.size(), 2u);
    EXPECT_EQ(by_rom.at(0x100), 0);
    EXPECT_EQ(by_rom.at(0x200), 1);

    EXPECT_EQ(ovl::get_patch_section_ram_addr(1), 0x80802000u);
    EXPECT_EQ(ovl::get_patch_section_rom_addr(1), 0x200u);
    // Position 3 is the first past the table, and all bits set means that there is no such
    // section.
    EXPECT_EQ(ovl::get_patch_section_ram_addr(3), 0xFFFFFFFFu);
    EXPECT_EQ(ovl::get_patch_section_rom_addr(3), 0xFFFFFFFFu);

    ASSERT_NE(ovl::get_patch_function_entry(0, 1), nullptr);
    // The result points into the registered table and is not a copy.
    EXPECT_EQ(ovl::get_patch_function_entry(0, 1), &patch_funcs[1]);
    EXPECT_EQ(ovl::get_patch_function_entry(0, 3), nullptr);
    // Section 2 exists but has no functions, so even index 0 is out of range.
    EXPECT_EQ(ovl::get_patch_function_entry(2, 0), nullptr);
    EXPECT_EQ(ovl::get_patch_function_entry(3, 0), nullptr);

    FuncEntry entry{};
    EXPECT_TRUE(ovl::get_patch_func_entry_by_section_index_function_offset(0, 0x8, entry));
    EXPECT_EQ(id_of(entry.func), 61);
    // Offset 0x4 is inside the first function, and only an exact start counts.
    EXPECT_FALSE(ovl::get_patch_func_entry_by_section_index_function_offset(0, 0x4, entry));
    EXPECT_FALSE(ovl::get_patch_func_entry_by_section_index_function_offset(1, 0x4, entry));  // at the end
    EXPECT_FALSE(ovl::get_patch_func_entry_by_section_index_function_offset(3, 0x0, entry));

    EXPECT_EQ(ovl::get_patch_section_relocs(0).size(), 1u);
    EXPECT_EQ(ovl::get_patch_section_relocs(0).data(), patch_relocs.data());
    EXPECT_TRUE(ovl::get_patch_section_relocs(1).empty());
    EXPECT_TRUE(ovl::get_patch_section_relocs(3).empty());

    auto binary = ovl::get_patch_binary();
    EXPECT_EQ(std::vector<uint8_t>(binary.begin(), binary.end()), bytes);

    // Patch functions are in the function map from initialisation on.
    EXPECT_EQ(functions_at({0x80801008, 0x80802000}), (std::vector<int>{61, 62}));
}

TEST_F(OverlayPatches, BasePatchedFunctionsAreThoseInBothTables) {
    auto patched = ovl::get_base_patched_funcs();
    // The other patch functions, 60 to 62, do not occur in the game's table and are left out.
    ASSERT_EQ(patched.size(), 1u);
    auto it = patched.find(native<1>);
    ASSERT_NE(it, patched.end());
    EXPECT_EQ(it->second.patch_section_index, 0u);
    // The map is keyed by the shared native function, and its value says where the patch table
    // lists it: section 0, third entry.
    EXPECT_EQ(it->second.function_index, 2u);
}

TEST_F(OverlayPatches, PatchDataIsCopiedByteBySwizzledByte) {
    test_support::GuestMemory memory;
    uint8_t* rdram = memory.rdram();
    // The filler covers more than the copy will write, so the bytes just before and just after it
    // reveal an overrun.
    runtime::fill_guest(rdram, 0x80801000, 0xAA, 16);
    // The odd start address rules out copying whole words. The seven bytes fill 0x80801001 to
    // 0x80801007.
    ovl::read_patch_data(rdram, runtime::sign_extend(0x80801001));
    EXPECT_EQ(runtime::read_u8(rdram, 0x80801000), 0xAA);
    for (size_t i = 0; i < bytes.size(); ++i)
        EXPECT_EQ(runtime::read_u8(rdram, 0x80801001 + static_cast<uint32_t>(i)), bytes[i]) << i;
    EXPECT_EQ(runtime::read_u8(rdram, 0x80801008), 0xAA);
    // Host layout: the word at 0x80801000 holds guest bytes AA 11 22 33.
    EXPECT_EQ(runtime::read_u32(rdram, 0x80801000), 0xAA112233u);
}

TEST_F(OverlayPatches, ExportsNamePatchFunctions) {
    // The first address is 0x80801000 + 0x8, where native<61> starts. The second lies inside a
    // function, so its name resolves to null. An entry with a null name ends the list.
    const FunctionExport exports[] = {{"overlay_test_patch_export", 0x80801008},
                                      {"overlay_test_no_function", 0x80801004},
                                      {nullptr, 0}};
    ovl::register_base_exports(exports);
    EXPECT_EQ(id_of(ovl::get_base_export("overlay_test_patch_export")), 61);
    EXPECT_EQ(ovl::get_base_export("overlay_test_no_function"), nullptr);

    // The same name now points at native<60>, but the first registration must win. Nothing in this
    // test removes the exports, so their names should not be reused by other tests in this
    // process.
    const FunctionExport again[] = {{"overlay_test_patch_export", 0x80801000}, {nullptr, 0}};
    ovl::register_base_exports(again);
    EXPECT_EQ(id_of(ovl::get_base_export("overlay_test_patch_export")), 61);
}

TEST_F(OverlayPatches, ReRegisteringReplacesThePatchTables) {
    // No init_overlays follows, so registering alone has to replace these lookups.
    ovl::register_patches(nullptr, 0, nullptr, 0);
    EXPECT_TRUE(ovl::get_patch_vrom_to_section_map().empty());
    EXPECT_TRUE(ovl::get_patch_binary().empty());
    EXPECT_TRUE(ovl::get_base_patched_funcs().empty());
}

TEST_F(OverlayTable, NoPatchSectionsMeansEmptyAnswers) {
    EXPECT_EQ(ovl::get_patch_section_ram_addr(0), 0xFFFFFFFFu);
    EXPECT_EQ(ovl::get_patch_section_rom_addr(0), 0xFFFFFFFFu);
    EXPECT_EQ(ovl::get_patch_function_entry(0, 0), nullptr);
    EXPECT_TRUE(ovl::get_patch_section_relocs(0).empty());
    EXPECT_TRUE(ovl::get_base_patched_funcs().empty());
    EXPECT_TRUE(ovl::get_patch_binary().empty());
    FuncEntry entry{};
    EXPECT_FALSE(ovl::get_patch_func_entry_by_section_index_function_offset(0, 0, entry));

    test_support::GuestMemory memory;
    runtime::fill_guest(memory.rdram(), 0x80801000, 0x5A, 8);
    // There are no patch bytes to copy, so both words must keep the filler they were given.
    ovl::read_patch_data(memory.rdram(), runtime::sign_extend(0x80801000));
    EXPECT_EQ(runtime::read_u32(memory.rdram(), 0x80801000), 0x5A5A5A5Au);
    EXPECT_EQ(runtime::read_u32(memory.rdram(), 0x80801004), 0x5A5A5A5Au);
}

}  // namespace
