/*
 * Calls the functions that mods use to read their options, versions, paths and dependencies and to
 * switch save files. Arguments are placed in the registers r4 to r6 of a guest context, and
 * results come back in r2, in f0 or in guest memory. Answers about mods come from one global fake,
 * which is installed once and emptied before each ModApi test, as are the context and the guest
 * heap. The save file test runs in a child process, because it starts a real thread and ends the
 * process.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <utility>

#include "runtime/exports.hpp"
#include "guest/guest_memory.hpp"
#include "runtime/heap.hpp"
#include "runtime/mods/mod_config_api.hpp"
#include "runtime/save.hpp"
#include "runtime/game_registry.hpp"
#include "runtime/config_path.hpp"
#include "oslayer/run_state.hpp"
#include "support/guest_memory.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

using runtime::config::OptionValue;
using runtime::mods::DependencyCheckResult;

namespace {

// What the mod loader and the saving code answer in these tests.
struct FakeRuntime {
    std::map<std::string, OptionValue> values;  // options of mod 1
    // Records the ids that were asked for. An empty list proves that a call gave up before it
    // reached the lookup.
    std::vector<std::string> looked_up;
    // An id missing from this map is answered as NotDeclared.
    std::map<std::string, DependencyCheckResult> dependencies;
};
// The query functions below are free functions without state of their own, so they reach the
// answers of the current test through this object.
FakeRuntime fake;

}  // namespace

namespace fake_queries {
using namespace runtime::mods;
// The path is relative, so that the Paths test can see it being made absolute.
std::filesystem::path get_mods_directory() { return "cfg/mods"; }
std::filesystem::path get_mod_path(std::size_t mod_index) { return "/abs/mods/m" + std::to_string(mod_index) + ".kmp"; }
// Mod 1 has an id that works as a folder name. Other mods get "..", which a save file switch has
// to refuse.
std::string get_mod_id(std::size_t mod_index) { return mod_index == 1 ? "tweaks" : ".."; }
// 65535 is the largest 16-bit value and must arrive whole in a 32-bit word.
runtime::Version get_mod_version(std::size_t mod_index) { return {1, 65535, 7, "-rc"}; }
runtime::config::OptionValue get_mod_config_value(std::size_t mod_index, const std::string& option_id) {
    // The id is noted before the search, so ids without a value are recorded too.
    fake.looked_up.push_back(option_id);
    const auto it = fake.values.find(option_id);
    // Only mod 1 has options; for other indexes even a known id gives the empty value.
    return mod_index == 1 && it != fake.values.end() ? it->second : OptionValue{};
}
DependencyCheckResult is_dependency_met(std::size_t, const std::string& id) {
    const auto it = fake.dependencies.find(id);
    return it == fake.dependencies.end() ? DependencyCheckResult::NotDeclared : it->second;
}
// The comma expression makes the installation part of initialising this constant, so the queries
// are in place without a call in SetUp. The value of the constant itself does not matter.
[[maybe_unused]] const bool installed = (set_mod_queries({&get_mods_directory, &get_mod_path, &get_mod_id,
                                                          &get_mod_version, &get_mod_config_value,
                                                          &is_dependency_met}),
                                         true);
}  // namespace fake_queries

namespace {

constexpr std::uint32_t heap_start = 0x80800000u;
// This lies 0x700000 bytes below the heap start, which keeps the test strings clear of the heap
// blocks.
constexpr std::uint32_t scratch = 0x80100000u;  // where the tests put guest strings

struct ModApi : ::testing::Test {
    test_support::GuestMemory memory;
    // Members are initialised in the order they are declared, so the memory has to stand above
    // this pointer.
    std::uint8_t* rdram = memory.rdram();
    guest_context ctx{};

    void SetUp() override {
        fake = FakeRuntime{};
        runtime::reset_context(&ctx);
        // A new heap for each test keeps block addresses independent of earlier allocations.
        runtime::init_heap(rdram, heap_start);
    }
    // Puts the text into guest memory and its address into a0.
    void string_arg(const std::string& text, std::uint32_t address = scratch) {
        runtime::write_guest_string(rdram, address, text);
        // Registers are 64 bits wide and hold addresses sign-extended: 0x80100000 becomes
        // 0xFFFFFFFF80100000.
        ctx.r4 = runtime::sign_extend(address);
    }
    std::string guest_string(gpr address) {
        return runtime::read_guest_string(rdram, static_cast<std::uint32_t>(address));
    }
};

TEST_F(ModApi, U32Conversions) {
    // Doubles are cut toward zero and returned as signed 32-bit numbers, sign-extended: -2.5
    // becomes -2, which is 0xFFFFFFFFFFFFFFFE. Values outside that range and NaN give 0x80000000
    // as the low word. 2147483647.9 still fits, because the fraction is dropped first. The
    // unsigned 0xFFFFFFFF is sign-extended as well, so all 64 bits are set.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        OptionValue value;
        gpr v0;
    } cases[] = {
        {3.9, 3},
        {-2.5, 0xFFFFFFFFFFFFFFFEull},
        {5e9, 0xFFFFFFFF80000000ull},
        {-5e9, 0xFFFFFFFF80000000ull},
        {nan, 0xFFFFFFFF80000000ull},
        {2147483647.9, 0x7FFFFFFF},
        {-2147483648.9, 0xFFFFFFFF80000000ull},
        {2u, 2},
        {0xFFFFFFFFu, 0xFFFFFFFFFFFFFFFFull},
        {true, 1},
        {false, 0},
        {std::string("12"), 0},
        {OptionValue{}, 0},
    };
    for (const auto& c : cases) {
        fake.values["opt"] = c.value;
        string_arg("opt");
        // A value other than zero beforehand shows that an expected 0 was really written.
        ctx.r2 = 0x1234;
        runtime_get_config_u32(rdram, &ctx, 1);
        EXPECT_EQ(ctx.r2, c.v0) << "alternative " << c.value.index();
    }
}

TEST_F(ModApi, DoubleConversions) {
    // The unsigned 4294967295 has to stay positive here, unlike in the integer call. Text and the
    // empty value give 0.0.
    const struct {
        OptionValue value;
        double f0;
    } cases[] = {
        {4294967295u, 4294967295.0}, {-2.5, -2.5}, {true, 1.0}, {false, 0.0}, {std::string("1"), 0.0}, {{}, 0.0},
    };
    for (const auto& c : cases) {
        fake.values["opt"] = c.value;
        string_arg("opt");
        ctx.f0.d = -9.0;
        runtime_get_config_double(rdram, &ctx, 1);
        EXPECT_EQ(ctx.f0.d, c.f0) << "alternative " << c.value.index();
        // -0.0 compares equal to 0.0, so the sign bit needs its own check.
        EXPECT_FALSE(std::signbit(ctx.f0.d) && c.f0 == 0.0);
    }
    string_arg("missing");
    runtime_get_config_double(rdram, &ctx, 7);  // an index without such an option
    EXPECT_EQ(ctx.f0.d, 0.0);
}

TEST_F(ModApi, StringsInGuestByteOrder) {
    // An id at an address whose low bits are 1 is read byte by byte in guest order.
    fake.values["speed"] = 9.0;
    // The five letters take offsets 1 to 5 and the terminator offset 6, so the text crosses a
    // four-byte word boundary.
    string_arg("speed", scratch + 1);
    runtime_get_config_u32(rdram, &ctx, 1);
    EXPECT_EQ(ctx.r2, 9u);
    EXPECT_EQ(fake.looked_up.back(), "speed");
}

TEST_F(ModApi, BadStringPointersAreNotRead) {
    // The window ends just before this address, so the address itself is already outside.
    const std::uint32_t window_end = runtime::guest_base + runtime::guest_window_size;
    // Bytes up to the very end of the window without a terminator.
    runtime::fill_guest(rdram, window_end - 8, 'x', 8);
    // One character more than the limit, so this text must be refused although it is terminated.
    std::string long_text(runtime::mods::max_guest_string_length + 1, 'y');
    runtime::write_guest_string(rdram, scratch, long_text);
    const gpr cases[] = {
        0,                                       // null
        0x00001000,                              // below the window
        runtime::sign_extend(window_end),        // just past it
        runtime::sign_extend(window_end - 8),    // runs off its end
        runtime::sign_extend(scratch),           // longer than the cap
        0x00000000A0000000ull,                   // not sign-extended, outside anyway
    };
    // Were a refused pointer treated as empty text, the lookup would find this 5 and the expected
    // 0 below would fail.
    fake.values[""] = 5u;
    for (gpr a0 : cases) {
        ctx.r4 = a0;
        ctx.r2 = 77;
        runtime_get_config_u32(rdram, &ctx, 1);
        EXPECT_EQ(ctx.r2, 0u) << std::hex << a0;
        runtime_is_dependency_met(rdram, &ctx, 1);
        // A refused pointer gives 1, the same answer as for a dependency that was not declared.
        EXPECT_EQ(ctx.r2, 1u) << std::hex << a0;
    }
    // No lookup took place for any of the pointers.
    EXPECT_TRUE(fake.looked_up.empty());

    // The longest accepted id.
    long_text.pop_back();
    runtime::write_guest_string(rdram, scratch, long_text);
    ctx.r4 = runtime::sign_extend(scratch);
    runtime_get_config_u32(rdram, &ctx, 1);
    ASSERT_EQ(fake.looked_up.size(), 1u);
    EXPECT_EQ(fake.looked_up[0].size(), runtime::mods::max_guest_string_length);
}

TEST_F(ModApi, StringBlocksAndFree) {
    // The next allocation shows how large the block for the string was.
    const struct {
        // The block needs the length plus one byte for the terminator, rounded up to a multiple of
        // 16. A length of 15 needs 16 bytes and fits, while 16 needs 17 and takes 32.
        std::size_t length;
        std::uint32_t payload;
    } cases[] = {{0, 16}, {15, 16}, {16, 32}, {31, 32}, {32, 48}};
    for (const auto& c : cases) {
        // With a new heap in each round, the next allocation lands directly behind the string
        // block.
        runtime::init_heap(rdram, heap_start);
        fake.values["name"] = std::string(c.length, 'n');
        string_arg("name");
        runtime_get_config_string(rdram, &ctx, 1);
        const gpr v0 = ctx.r2;
        ASSERT_NE(v0, 0u);
        EXPECT_EQ(v0 >> 32, 0xFFFFFFFFu) << "sign-extended";
        EXPECT_EQ(guest_string(v0), std::string(c.length, 'n'));
        // The byte after the last character has to be the terminator.
        EXPECT_EQ(runtime::read_u8(rdram, static_cast<std::uint32_t>(v0) + c.length), 0);
        void* next = runtime::alloc(rdram, 1);
        // The distance between the two blocks is the payload of the first plus the heap's own
        // overhead for a block.
        EXPECT_EQ(runtime::guest_address_of(rdram, next) - static_cast<std::uint32_t>(v0),
                  c.payload + runtime::heap_block_overhead)
            << c.length;
    }

    // Freed and allocated again at the same place; a second free is refused.
    runtime::init_heap(rdram, heap_start);
    fake.values["name"] = std::string("value");
    string_arg("name");
    runtime_get_config_string(rdram, &ctx, 1);
    const gpr block = ctx.r2;
    ctx.r4 = block;
    runtime_free_config_string(rdram, &ctx);
    runtime_free_config_string(rdram, &ctx);
    ctx.r4 = block + 4;  // not a block
    runtime_free_config_string(rdram, &ctx);
    ctx.r4 = 0;
    runtime_free_config_string(rdram, &ctx);
    // "value" with its terminator takes 6 bytes, which is rounded up to 16, so a request for 16
    // fits the freed block exactly.
    void* again = runtime::alloc(rdram, 16);
    EXPECT_EQ(runtime::guest_address_of(rdram, again), static_cast<std::uint32_t>(block));
    void* other = runtime::alloc(rdram, 16);
    // Had the second free been accepted, the same block could be handed out twice, so this
    // allocation has to land elsewhere.
    EXPECT_NE(runtime::guest_address_of(rdram, other), static_cast<std::uint32_t>(block));

    // Only string options give a string.
    fake.values["num"] = 1.0;
    string_arg("num");
    // The register starts at 5, so the 0 below shows that a number option sets a null result.
    ctx.r2 = 5;
    runtime_get_config_string(rdram, &ctx, 1);
    EXPECT_EQ(ctx.r2, 0u);
}

TEST_F(ModApi, NoHeapNoString) {
    runtime::init_heap(rdram, 0xA0000000u);  // no room: the runtime has no heap
    fake.values["name"] = std::string("value");
    string_arg("name");
    ctx.r2 = 5;
    runtime_get_config_string(rdram, &ctx, 1);
    EXPECT_EQ(ctx.r2, 0u);
}

TEST_F(ModApi, ModVersionWords) {
    const std::uint32_t words = 0x80200000u;
    // The fill pattern makes words that were not written easy to tell from version numbers.
    runtime::fill_guest(rdram, words, 0xEE, 16);
    ctx.r4 = runtime::sign_extend(words);
    ctx.r5 = runtime::sign_extend(words + 4);
    ctx.r6 = runtime::sign_extend(words + 8);
    runtime_get_mod_version(rdram, &ctx, 1);
    EXPECT_EQ(runtime::read_u32(rdram, words), 1u);
    EXPECT_EQ(runtime::read_u32(rdram, words + 4), 65535u);
    EXPECT_EQ(runtime::read_u32(rdram, words + 8), 7u);

    // Unaligned or outside the window: nothing is written there.
    runtime::fill_guest(rdram, words, 0xEE, 16);
    ctx.r4 = runtime::sign_extend(words + 2);
    ctx.r5 = 0x10;
    // Each pointer is checked separately: the first is unaligned and the second below the window,
    // but the third is good and still receives its 7.
    ctx.r6 = runtime::sign_extend(words + 12);
    runtime_get_mod_version(rdram, &ctx, 1);
    EXPECT_EQ(runtime::read_u32(rdram, words), 0xEEEEEEEEu);
    // A write at the unaligned address would touch the bytes of both words, so both are compared
    // with the pattern.
    EXPECT_EQ(runtime::read_u32(rdram, words + 4), 0xEEEEEEEEu);
    EXPECT_EQ(runtime::read_u32(rdram, words + 12), 7u);
}

// The real saving thread answers save-file switches, so these run in a child
// that starts it and quits at the end.
TEST_F(ModApi, ChangeSaveFileAndItsPath) {
    test_support::TempDir root;
    auto r = test_support::run_in_child([&] {
        // The save path is built from this folder and the id of the started game, so both are set
        // before saving begins.
        runtime::register_config_path(root.path());
        runtime::GameEntry entry;
        entry.display_name = "Mod API";
        entry.game_id = "mod-api-game";
        runtime::register_game(entry);
        runtime::start_game("mod-api-game", "");
        oslayer::init_saving(rdram);
        const auto start = oslayer::get_save_file_path();
        bool ok = start == root.path() / "saves" / "mod-api-game.bin";
        // These names would climb out of the mod's folder, add a level below it, or be empty. Each
        // must leave the current path unchanged.
        for (const char* name : {"../escape", "a/b", "..", "", "c\\d"}) {
            string_arg(name);
            runtime_change_save_file(rdram, &ctx, 1);
            ok = ok && oslayer::get_save_file_path() == start;
        }
        string_arg("fine");
        runtime_change_save_file(rdram, &ctx, 2);  // this mod's id cannot be a folder name
        ok = ok && oslayer::get_save_file_path() == start;
        string_arg("slot1");
        runtime_change_save_file(rdram, &ctx, 1);
        // An accepted name puts the file in a folder named after the mod id, and the switch
        // creates that folder.
        ok = ok && oslayer::get_save_file_path() == root.path() / "saves" / "tweaks" / "slot1.bin";
        ok = ok && std::filesystem::is_directory(root.path() / "saves" / "tweaks");
        runtime_get_save_file_path(rdram, &ctx);
        ok = ok && guest_string(ctx.r2) == (root.path() / "saves" / "tweaks" / "slot1.bin").string();
        // Quitting comes first so that the thread can finish and the join can return.
        oslayer::quit();
        oslayer::join_saving_thread();
        // _Exit ends the child without running destructors, so the temporary folder stays for the
        // parent to remove and no further tests run here. Status 2 tells a failed check from
        // success.
        std::_Exit(ok ? 0 : 2);
    });
    EXPECT_EQ(r.exit_status, 0) << r.stderr_text;
    // Each refusal says so once.
    std::size_t warnings = 0;
    // The step at the end of the loop moves past the match just found, otherwise the same warning
    // would be found forever.
    for (std::size_t at = 0; (at = r.stderr_text.find("[WARN] ", at)) != std::string::npos; ++at) ++warnings;
    // Five refused names and one refused mod id make six warnings.
    EXPECT_EQ(warnings, 6u) << r.stderr_text;
}

TEST_F(ModApi, Paths) {
    runtime_get_mod_folder_path(rdram, &ctx);
    // The current folder is put in front of the relative mods folder, so the guest receives an
    // absolute path.
    EXPECT_EQ(guest_string(ctx.r2), (std::filesystem::current_path() / "cfg/mods").string());
    runtime_get_mod_file_path(rdram, &ctx, 3);
    EXPECT_EQ(guest_string(ctx.r2), "/abs/mods/m3.kmp");
    EXPECT_EQ(ctx.r2 >> 32, 0xFFFFFFFFu);
}

TEST_F(ModApi, DependencyResults) {
    fake.dependencies = {{"base", DependencyCheckResult::Met},
                         {"gone", DependencyCheckResult::NotLoaded},
                         {"old", DependencyCheckResult::VersionTooLow}};
    // The id "other" is not in the fake's map, so it stands for a dependency that was not declared
    // and gives 1.
    for (const auto& [id, result] : std::map<std::string, std::uint32_t>{{"base", 0}, {"other", 1}, {"gone", 2}, {"old", 3}}) {
        string_arg(id);
        runtime_is_dependency_met(rdram, &ctx, 1);
        EXPECT_EQ(ctx.r2, result) << id;
    }
}

TEST(ModApiExports, Registered) {
    // The exports have to be registered before the lookups below can find them.
    runtime::mods::register_config_exports();
    using runtime::overlays::get_base_export;
    using runtime::overlays::get_ext_base_export;
    // Functions that take a mod index are found in the ext table, those with only memory and
    // context in the base table.
    EXPECT_EQ(get_ext_base_export("runtime_get_config_u32"), &runtime_get_config_u32);
    EXPECT_EQ(get_ext_base_export("runtime_get_config_double"), &runtime_get_config_double);
    EXPECT_EQ(get_ext_base_export("runtime_get_config_string"), &runtime_get_config_string);
    EXPECT_EQ(get_base_export("runtime_free_config_string"), &runtime_free_config_string);
    EXPECT_EQ(get_ext_base_export("runtime_get_mod_version"), &runtime_get_mod_version);
    EXPECT_EQ(get_ext_base_export("runtime_change_save_file"), &runtime_change_save_file);
    EXPECT_EQ(get_base_export("runtime_get_save_file_path"), &runtime_get_save_file_path);
    EXPECT_EQ(get_base_export("runtime_get_mod_folder_path"), &runtime_get_mod_folder_path);
    EXPECT_EQ(get_ext_base_export("runtime_get_mod_file_path"), &runtime_get_mod_file_path);
    EXPECT_EQ(get_ext_base_export("runtime_is_dependency_met"), &runtime_is_dependency_met);
    // The two tables are separate: a name registered as an ext export is not found among the base
    // exports.
    EXPECT_EQ(get_base_export("runtime_get_config_u32"), nullptr);
}

}  // namespace
