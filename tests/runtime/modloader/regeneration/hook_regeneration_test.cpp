// Hook regeneration over a synthetic game: MIPS C functions translated ahead
// of time into this test, listed in the runtime's section table, and present
// as MIPS words at their ROM offsets in a synthetic image. Hooked functions
// are recompiled with hook calls and the translated functions patched to
// jump to them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "hook_regeneration.hpp"
#include "mod_hook_tables.hpp"
#include "recompiler/context.hpp"
#include "recompiler/live_generator.hpp"
#include "runtime/mods/mod_code.hpp"
#include "runtime/mods/mod_context.hpp"
#include "runtime/overlays.hpp"
#include "support/guest_memory.hpp"

extern "C" {
// The translated forms of the functions in hook_game.c. They take the guest's memory and
// registers: the first argument goes in through r4 and the result comes back in r2.
void hook_game_add_one(std::uint8_t* rdram, guest_context* ctx);
void hook_game_get_value(std::uint8_t* rdram, guest_context* ctx);
void hook_game_caller(std::uint8_t* rdram, guest_context* ctx);
void hook_game__start(std::uint8_t* rdram, guest_context* ctx);
}

using namespace runtime::mods;

namespace {

// An address v in this section lies in the image at game_rom + (v - game_ram); 0x80000410, for
// example, is at 0x1010.
constexpr std::uint32_t game_rom = 0x1000;        // where the game's code lies in the image
constexpr std::uint32_t game_ram = 0x80000400u;   // its link address
// No code is copied there, so the image holds zeros at this place.
constexpr std::uint32_t other_rom = 0x3000;       // a section of table entries only
constexpr std::uint32_t other_ram = 0x80100000u;

// A file that cannot be opened gives an empty vector and no error here.
std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Never called: the functions of the second section are only listed.
void unreachable(std::uint8_t*, guest_context*) { std::abort(); }
// Its body differs from that of unreachable so that the two cannot be merged into one address;
// ListAndContext tells them apart by their pointers.
void unreachable_two(std::uint8_t*, guest_context*) { std::terminate(); }

// The synthetic game: its image, its section table and what the runtime
// derived from it, registered once for the whole program.
struct Game {
    // The section table below holds raw pointers into these vectors, so they must not grow once it
    // is filled, and they must live as long as the runtime uses the table.
    std::vector<std::uint8_t> binary;
    std::vector<std::uint8_t> image;
    std::vector<FuncEntry> funcs;
    std::vector<FuncEntry> other_funcs;
    std::vector<SectionReloc> other_relocs;
    std::vector<SectionTableEntry> sections;
    std::uint32_t overlay_ids[1] = {0};
    // Guest addresses taken from the symbol file, since the guest compiler decides where each
    // function lies.
    std::uint32_t add_one = 0, get_value = 0, caller = 0;

    Game() {
        binary = read_file(GUEST_DIR "/hook_game_binary.bin");
        const std::vector<std::uint8_t> symbols = read_file(GUEST_DIR "/hook_game_syms.bin");
        recompiler::Context parsed;
        // Throwing from here leaves the static in game() uninitialized, so each later test tries
        // again and fails with the same message.
        if (recompiler::parse_mod_symbols(symbols, binary, {}, parsed) != recompiler::SymbolFileStatus::Good) {
            throw std::runtime_error("hook_game symbols unreadable");
        }
        // Large enough for the second section too, which ends at 0x3100.
        image.assign(0x4000, 0);
        std::memcpy(image.data() + game_rom, binary.data(), binary.size());
        const std::pair<const char*, guest_function*> natives[] = {
            {"add_one", hook_game_add_one},
            {"get_value", hook_game_get_value},
            {"caller", hook_game_caller},
            {"_start", hook_game__start},
        };
        for (const recompiler::Function& f : parsed.functions) {
            // The name alone ties a guest function to its translated one; a function without a
            // match gets no table entry.
            for (const auto& [name, native] : natives) {
                if (f.name != name) continue;
                // Entries hold the offset from the section's start and the size in bytes, hence
                // four per word.
                funcs.push_back(FuncEntry{native, f.vram - game_ram, static_cast<std::uint32_t>(f.words.size() * 4)});
                if (f.name == "add_one") add_one = f.vram;
                if (f.name == "get_value") get_value = f.vram;
                if (f.name == "caller") caller = f.vram;
            }
        }
        // Puts the lowest address first whatever the order in the symbol file. ListAndContext
        // relies on funcs[0] being add_one.
        std::sort(funcs.begin(), funcs.end(), [](const FuncEntry& a, const FuncEntry& b) { return a.offset < b.offset; });
        // Second section: two listed functions, a third of size 0, and
        // relocations before, inside and between them.
        other_funcs = {{unreachable, 0x0, 0x20}, {unreachable_two, 0x40, 0x10}, {unreachable, 0x60, 0}};
        // Each entry is the offset of the relocated word, the target's offset, the target section
        // and the type. The functions cover 0x0 to 0x1F and 0x40 to 0x4F, so 0x30 belongs to
        // neither.
        other_relocs = {{0x0, 0x10, 0, 4}, {0x1C, 0x24, 0xFFFC, 5}, {0x30, 0x0, 1, 6}, {0x44, 0x8, 0, 4}};
        sections = {
            {game_rom, game_ram, static_cast<std::uint32_t>(binary.size()), funcs.data(), funcs.size(), nullptr, 0, 0},
            {other_rom, other_ram, 0x100, other_funcs.data(), other_funcs.size(), other_relocs.data(),
             other_relocs.size(), 1},
        };
        runtime::overlays::register_overlays({sections.data(), sections.size(), 2}, {overlay_ids, 1});
        runtime::overlays::init_overlays();
        // Only the game's section is loaded; the second stays a table entry.
        load_overlays(game_rom, static_cast<std::int32_t>(game_ram), static_cast<std::uint32_t>(binary.size()));
        recompiler::live_recompiler_init();
    }
};

// Built on first use and kept until the program ends, because the runtime's tables are shared by
// the whole process and point into it.
Game& game() {
    static Game instance;
    return instance;
}

// What hook callbacks saw, in call order.
std::vector<std::string> calls_seen;

// Guest registers are wider than the guest's int, so the low 32 bits are read as a signed number.
std::string value_text(gpr v) { return std::to_string(static_cast<std::int32_t>(v)); }

// If the overwritten r4 leaked, add_one(5) would give 1001 instead of 6 and b_entry would record
// 1000.
void a_entry(std::uint8_t*, guest_context* ctx) {
    calls_seen.push_back("a-entry " + value_text(ctx->r4));
    ctx->r4 = 1000;  // thrown away: hooks cannot change arguments
}
void b_entry(std::uint8_t*, guest_context* ctx) { calls_seen.push_back("b-entry " + value_text(ctx->r4)); }
void a_return(std::uint8_t* rdram, guest_context* ctx) {
    // Fetches the hooked function's result into r2; a return hook has to ask for it before reading
    // r2.
    modhook_get_return_s32(rdram, ctx);
    calls_seen.push_back("a-return " + value_text(ctx->r2));
}
void b_return(std::uint8_t* rdram, guest_context* ctx) {
    modhook_get_return_s32(rdram, ctx);
    calls_seen.push_back("b-return " + value_text(ctx->r2));
    // Return hooks run b before a, so a leak would show at once as "a-return 5000".
    ctx->r2 = 5000;  // thrown away: hooks cannot change the return value
}
void value_entry(std::uint8_t*, guest_context*) { calls_seen.push_back("get_value"); }

using Strings = std::vector<std::string>;

struct Regeneration : ::testing::Test {
    ModContext context;
    test_support::GuestMemory memory;
    guest_context ctx{};
    // The mods' indexes in the context, given by the order in which SetUp adds them.
    static constexpr std::size_t a = 0, b = 1;

    void SetUp() override {
        // Forces the registration before the tests use the section table.
        game();
        // The record is a global that outlives a single test.
        calls_seen.clear();
        context.register_game("kesvara");
        for (const char* id : {"a", "b"}) {
            ModDetails details;
            details.mod_id = id;
            details.display_name = id;
            context.add_opened_mod("kesvara", details);
        }
        // Needed once the mods are added: callbacks are sorted by load order, which is looked up
        // here.
        context.rebuild_mod_order_lookup();
        // Every test gets fresh guest memory with the game's code and data, so value is 7 again
        // whatever an earlier test did.
        test_support::load_big_endian_image(memory.rdram(), game_ram, game().binary);
        test_support::reset_call_context(ctx);
    }
    void TearDown() override {
        // Patches sit in the test program's own code and would carry over into the next test. They
        // go before the hook tables, as a patched function still looks its slot up there.
        context.restore_regenerated_patches();
        reset_hooks();
        reset_events();
    }
    std::int32_t call(guest_function* f, std::int32_t arg) {
        // Sign-extended to the full register, the way a MIPS register holds a 32-bit value.
        ctx.r4 = static_cast<gpr>(static_cast<std::int64_t>(arg));
        f(memory.rdram(), &ctx);
        return static_cast<std::int32_t>(ctx.r2);
    }
    std::vector<ModLoadErrorDetails> regenerate(const SortedHooks& hooks,
                                                std::span<const std::uint8_t> image = game().image) {
        // The empty argument is the map of base-patched functions, so every hook goes to the first
        // stage.
        return context.regenerate_with_hooks(hooks, runtime::overlays::get_vrom_to_section_map(), {}, image);
    }
};

TEST_F(Regeneration, EntryHooksInLoadOrderAndReturnHooksTheOtherWay) {
    const Game& g = game();
    // Slots: 0 entry of add_one, 1 return of add_one, 2 entry of get_value.
    setup_hooks(3);
    // b is registered before a on purpose: the callbacks must still run by load order, not by
    // registration.
    register_hook(0, b, b_entry);
    register_hook(0, a, a_entry);
    register_hook(1, a, a_return);
    register_hook(1, b, b_return);
    register_hook(2, a, value_entry);
    // Marks slot 1 as a return slot, which reverses its callbacks: b, then a.
    set_hook_type(1, true);
    // Each pair ties a place in the game to a slot number. The two pairs for add_one lead to a
    // single regenerated function that calls both slots.
    const SortedHooks hooks = {
        {{game_rom, g.add_one, true}, 1},
        {{game_rom, g.add_one, false}, 0},
        {{game_rom, g.get_value, false}, 2},
    };
    ASSERT_TRUE(regenerate(hooks).empty());
    // Puts the callbacks of each slot into running order. Tests with a single callback per slot
    // have nothing to sort and leave it out.
    finish_hook_setup(context);

    EXPECT_EQ(call(hook_game_add_one, 5), 6);
    EXPECT_EQ(calls_seen, (Strings{"a-entry 5", "b-entry 5", "b-return 6", "a-return 6"}));
    calls_seen.clear();
    // The translated caller reaches the patched functions as well.
    EXPECT_EQ(call(hook_game_caller, 41), 4207);
    EXPECT_EQ(calls_seen, (Strings{"a-entry 41", "b-entry 41", "b-return 42", "a-return 42", "get_value"}));
}

TEST_F(Regeneration, RestoringThePatchesGivesBackTheTranslatedCode) {
    const Game& g = game();
    // The first bytes of the translated function's machine code, which is where the jump to the
    // regenerated function is written.
    std::uint8_t before[16];
    std::memcpy(before, reinterpret_cast<const void*>(hook_game_add_one), sizeof before);
    setup_hooks(1);
    register_hook(0, a, a_entry);
    ASSERT_TRUE(regenerate({{{game_rom, g.add_one, false}, 0}}).empty());
    EXPECT_NE(std::memcmp(before, reinterpret_cast<const void*>(hook_game_add_one), sizeof before), 0);

    // Unloading restores before it empties the hook table: the function no
    // longer reaches run_hook, whose empty table would end the program.
    EXPECT_TRUE(context.restore_regenerated_patches());
    reset_hooks();
    EXPECT_EQ(std::memcmp(before, reinterpret_cast<const void*>(hook_game_add_one), sizeof before), 0);
    EXPECT_EQ(call(hook_game_add_one, 5), 6);
    EXPECT_TRUE(calls_seen.empty());

    // And a later load regenerates again from the restored code.
    setup_hooks(1);
    // The slot now belongs to b, so the record below can only come from the new table, not from
    // the first load's callback.
    register_hook(0, b, b_entry);
    ASSERT_TRUE(regenerate({{{game_rom, g.add_one, false}, 0}}).empty());
    EXPECT_EQ(call(hook_game_add_one, 9), 10);
    EXPECT_EQ(calls_seen, (Strings{"b-entry 9"}));
}

TEST_F(Regeneration, ASecondRegenerationRestoresTheFirstOnesFunctions) {
    const Game& g = game();
    setup_hooks(2);
    register_hook(0, a, a_entry);
    register_hook(1, a, value_entry);
    ASSERT_TRUE(regenerate({{{game_rom, g.add_one, false}, 0}}).empty());
    // The second regeneration hooks only get_value; add_one, whose code the
    // first handle held, is its translated self again.
    ASSERT_TRUE(regenerate({{{game_rom, g.get_value, false}, 1}}).empty());
    // (1 + 1) * 100 + 7. The missing "a-entry 1" shows that add_one is no longer hooked, although
    // slot 0 still has its callback.
    EXPECT_EQ(call(hook_game_caller, 1), 207);
    EXPECT_EQ(calls_seen, (Strings{"get_value"}));
}

TEST_F(Regeneration, AnEmptyListChangesNothing) {
    std::uint8_t before[16];
    std::memcpy(before, reinterpret_cast<const void*>(hook_game_add_one), sizeof before);
    EXPECT_TRUE(regenerate({}).empty());
    EXPECT_EQ(std::memcmp(before, reinterpret_cast<const void*>(hook_game_add_one), sizeof before), 0);
}

TEST_F(Regeneration, Failures) {
    const Game& g = game();
    // Ends four bytes, one instruction, into add_one, so its table entry is found but its code is
    // cut off.
    const std::vector<std::uint8_t> short_image(g.image.begin(), g.image.begin() + game_rom + (g.add_one - game_ram) + 4);
    struct Case {
        const char* name;
        HookDefinition hook;
        std::span<const std::uint8_t> image;
        const char* detail;
    };
    // The two messages stand for two stages: the place is not the start of a listed function, or
    // it is one but has no complete code to recompile.
    const Case cases[] = {
        {"unknown section", {0x2000, g.add_one, false}, g.image,
         "Function to be hooked does not exist:section: 0x2000 func: 0x"},
        {"not a function start", {game_rom, g.add_one + 4, true}, g.image,
         "Function to be hooked does not exist:section: 0x1000 func: 0x"},
        {"function of size 0", {other_rom, other_ram + 0x60, false}, g.image,
         "Function is not hookable:section: 0x3000 func: 0x80100060"},
        {"code beyond the image", {game_rom, g.add_one, false}, short_image,
         "Function is not hookable:section: 0x1000 func: 0x"},
    };
    setup_hooks(1);
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Each case hooks one place and must give exactly one error, which names the section and
        // function instead of a mod.
        const std::vector<ModLoadErrorDetails> errors = regenerate({{test.hook, 0}}, test.image);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].mod_id, "");
        EXPECT_EQ(errors[0].error, ModLoadError::CodeLoadFailed);
        // Eight hex digits and the terminating zero.
        char vram[9];
        std::snprintf(vram, sizeof vram, "%08x", test.hook.function_vram);
        std::string want = test.detail;
        // add_one's address is known only at run time, so details that end in "0x" get it
        // appended; the size 0 case has a fixed address and spells it out.
        if (want.ends_with("0x")) want += vram;
        EXPECT_EQ(errors[0].error_param, want);
    }
    // After four failures add_one still runs as translated.
    EXPECT_EQ(call(hook_game_add_one, 1), 2);
}

TEST_F(Regeneration, ListAndContext) {
    const Game& g = game();
    // Sorted as loading sorts them; the entry and return hooks of one
    // function share one regenerated function.
    const SortedHooks hooks = {
        {{game_rom, g.add_one, true}, 3},
        {{game_rom, g.add_one, false}, 0},
        {{other_rom, other_ram + 0x0, false}, 1},
        {{other_rom, other_ram + 0x40, true}, 2},
    };
    // Four hooks must come down to three functions: 0 is add_one, 1 and 2 are the two listed ones
    // at 0x0 and 0x40.
    RegeneratedList list;
    ASSERT_TRUE(build_regen_list<false>(hooks, runtime::overlays::get_vrom_to_section_map(), {}, g.image, list).empty());
    ASSERT_EQ(list.sections.size(), 2u);
    EXPECT_EQ(list.sections[0].rom_addr, game_rom);
    EXPECT_EQ(list.sections[0].ram_addr, game_ram);
    EXPECT_FALSE(list.sections[0].relocatable);
    // Sections point into the flat lists by their first index: one function comes before this
    // section's, and no relocations do, as the game's section has none.
    EXPECT_EQ(list.sections[1].first_func_index, 1u);
    EXPECT_EQ(list.sections[1].first_reloc_index, 0u);
    EXPECT_TRUE(list.sections[1].relocatable);
    ASSERT_EQ(list.functions.size(), 3u);
    EXPECT_EQ(list.native_functions, (std::vector<guest_function*>{hook_game_add_one, unreachable, unreachable_two}));
    // Both maps lead from a function's index in the list to its hook slot. Function 0 is in both,
    // with slot 0 on entry and slot 3 on return.
    EXPECT_EQ(list.entry_hooks, (std::unordered_map<std::size_t, std::size_t>{{0, 0}, {1, 1}}));
    EXPECT_EQ(list.return_hooks, (std::unordered_map<std::size_t, std::size_t>{{0, 3}, {2, 2}}));
    // Only the relocations inside each function's bytes: 0x0 and 0x1C of the
    // first (0x30 lies between the two), 0x44 of the second.
    ASSERT_EQ(list.relocations.size(), 3u);
    EXPECT_EQ(list.relocations[0].section_offset, 0x0u);
    EXPECT_EQ(list.relocations[1].section_offset, 0x1Cu);
    EXPECT_EQ(list.relocations[2].section_offset, 0x44u);

    const recompiler::Context context = context_from_regenerated_list(list, g.image);
    EXPECT_EQ(context.rom, g.image);
    ASSERT_EQ(context.sections.size(), 2u);
    EXPECT_EQ(context.sections[1].name, "patch_section_1");
    EXPECT_EQ(context.sections[1].size, 0u);
    // Indexes into the context's flat function list, not positions within the section.
    EXPECT_EQ(context.section_functions[1], (std::vector<std::size_t>{1, 2}));
    ASSERT_EQ(context.functions.size(), 3u);
    const recompiler::Function& first = context.functions[0];
    EXPECT_EQ(first.name, "patch_function_0");
    EXPECT_EQ(first.vram, g.add_one);
    EXPECT_EQ(first.rom, game_rom + (g.add_one - game_ram));
    ASSERT_EQ(first.words.size() * 4, g.funcs[0].size);
    // The words equal the image byte for byte, so they stay in the image's byte order and are not
    // swapped for the host.
    EXPECT_EQ(std::memcmp(first.words.data(), g.image.data() + first.rom, g.funcs[0].size), 0);
    EXPECT_EQ(context.functions_by_vram.at(other_ram + 0x40), (std::vector<std::size_t>{2}));
    ASSERT_EQ(context.sections[1].relocs.size(), 3u);
    const recompiler::Reloc& event_reloc = context.sections[1].relocs[1];
    // The list keeps offsets within the section, while the context holds full addresses:
    // 0x80100000 + 0x1C.
    EXPECT_EQ(event_reloc.address, other_ram + 0x1C);
    EXPECT_EQ(event_reloc.target_section, 0xFFFC);
    EXPECT_EQ(event_reloc.symbol_index, 0x24u);  // event relocations name the event by their offset
    EXPECT_EQ(event_reloc.type, 5);
    EXPECT_TRUE(event_reloc.reference_symbol);
    // A relocation against an ordinary section names no symbol: the index is 0 although its target
    // offset is 0x10.
    EXPECT_EQ(context.sections[1].relocs[0].symbol_index, 0u);
}

TEST_F(Regeneration, BasePatchedFunctionsAreLeftToTheSecondStage) {
    const Game& g = game();
    // Keyed by the translated function that the patch replaces; the value tells where the
    // replacement is found among the patches, here function 3.
    const BasePatchedFunctions patched = {{hook_game_add_one, runtime::overlays::BasePatchedFunction{0, 3}}};
    RegeneratedList list;
    const SortedHooks hooks = {{{game_rom, g.add_one, false}, 0}, {{game_rom, g.add_one, true}, 1}};
    ASSERT_TRUE(
        build_regen_list<false>(hooks, runtime::overlays::get_vrom_to_section_map(), patched, g.image, list).empty());
    // Nothing may be regenerated from the game's own code, since calls go to the patch instead.
    EXPECT_TRUE(list.functions.empty());
    EXPECT_TRUE(list.entry_hooks.empty());
    // Both hooks are handed on one by one with their definition and slot, because the second stage
    // has to build its own list from them.
    ASSERT_EQ(list.patched_hooks.size(), 2u);
    EXPECT_EQ(list.patched_hooks[1].patched_function.function_index, 3u);
    EXPECT_EQ(list.patched_hooks[1].definition, (HookDefinition{game_rom, g.add_one, true}));
    EXPECT_EQ(list.patched_hooks[1].slot, 1u);
}

}  // namespace

// ---- Base-patched functions: the second stage over the patch binary ----

// A patch section holding a copy of get_value's code (or words that cannot be
// recompiled), whose native function stands in for the game's get_value.
// Out of line, so that calls reach its (patched) entry.
__attribute__((noinline)) void patch_get_value(std::uint8_t* rdram, guest_context* ctx) {
    hook_game_get_value(rdram, ctx);
    // Work left after the call keeps it from becoming a bare jump to the game's function.
    asm volatile("");
}

struct PatchSection {
    std::vector<std::uint8_t> bytes;
    // The section entry points at this member and the runtime at bytes and section, so an object
    // must stay where it was built and must not be copied.
    FuncEntry entry{};
    SectionTableEntry section{};

    explicit PatchSection(bool recompilable) {
        const Game& g = game();
        const FuncEntry& get_value = *std::find_if(g.funcs.begin(), g.funcs.end(), [](const FuncEntry& e) {
            return e.func == hook_game_get_value;
        });
        bytes.assign(0x100, 0);
        // The code goes to 0x40, which is the ROM offset the section entry below gives for it.
        std::memcpy(bytes.data() + 0x40, g.image.data() + game_rom + get_value.offset, get_value.size);
        // A first instruction the recompiler refuses: mfc0 $t0, Count.
        if (!recompilable) {
            const std::uint8_t mfc0_count[4] = {0x40, 0x08, 0x48, 0x00};
            // Replaces just the first word; the size and the table entries stay valid, so the
            // failure comes from recompiling and not from looking up the function.
            std::memcpy(bytes.data() + 0x40, mfc0_count, sizeof mfc0_count);
        }
        entry = FuncEntry{patch_get_value, 0x0, get_value.size};
        section = SectionTableEntry{0x40, 0x8F000000u, get_value.size, &entry, 1, nullptr, 0, 0};
        runtime::overlays::register_patches(bytes.data(), bytes.size(), &section, 1);
    }
    // Takes the registration back, as the runtime would otherwise keep pointers into a destroyed
    // object.
    ~PatchSection() { runtime::overlays::register_patches(nullptr, 0, nullptr, 0); }
};

TEST_F(Regeneration, HooksOnBasePatchedFunctionsRegenerateThePatchFunction) {
    const Game& g = game();
    PatchSection patch(true);
    setup_hooks(2);
    register_hook(0, a, a_entry);
    register_hook(1, a, value_entry);
    // Function 0 of patch section 0, the only entry that PatchSection registers.
    const BasePatchedFunctions patched = {{hook_game_get_value, runtime::overlays::BasePatchedFunction{0, 0}}};
    // One hook for each stage: add_one is regenerated from the game's image, get_value from the
    // patch binary.
    const SortedHooks hooks = {{{game_rom, g.add_one, false}, 0}, {{game_rom, g.get_value, false}, 1}};
    ASSERT_TRUE(
        context.regenerate_with_hooks(hooks, runtime::overlays::get_vrom_to_section_map(), patched, g.image).empty());
    // The patch function carries the hook; the game's own get_value does not.
    EXPECT_EQ(call(patch_get_value, 0), 7);
    EXPECT_EQ(calls_seen, (Strings{"get_value"}));
    calls_seen.clear();
    // Called directly, the translated get_value still gives 7, but no hook runs.
    EXPECT_EQ(call(hook_game_get_value, 0), 7);
    EXPECT_TRUE(calls_seen.empty());
    // Both stages' patches are restored together.
    EXPECT_TRUE(context.restore_regenerated_patches());
    reset_hooks();
    // With the hook table empty, a patch left in either function would end the program here.
    EXPECT_EQ(call(patch_get_value, 0), 7);
    EXPECT_EQ(call(hook_game_add_one, 1), 2);
}

TEST_F(Regeneration, AFailingSecondStageRestoresTheFirstStagesFunctions) {
    const Game& g = game();
    // The first stage succeeds with add_one before this section makes the second one fail, so
    // there is something to roll back.
    PatchSection patch(false);
    std::uint8_t before[16];
    std::memcpy(before, reinterpret_cast<const void*>(hook_game_add_one), sizeof before);
    setup_hooks(2);
    register_hook(0, a, a_entry);
    register_hook(1, a, value_entry);
    const BasePatchedFunctions patched = {{hook_game_get_value, runtime::overlays::BasePatchedFunction{0, 0}}};
    const SortedHooks hooks = {{{game_rom, g.add_one, false}, 0}, {{game_rom, g.get_value, false}, 1}};
    const std::vector<ModLoadErrorDetails> errors =
        context.regenerate_with_hooks(hooks, runtime::overlays::get_vrom_to_section_map(), patched, g.image);
    ASSERT_EQ(errors.size(), 1u);
    // A function that cannot be recompiled gives this general message, without the section and
    // address that a bad hook target gets.
    EXPECT_EQ(errors[0].error_param, "Code mod loading internal error");
    // add_one no longer jumps into the released stage-1 code.
    EXPECT_EQ(std::memcmp(before, reinterpret_cast<const void*>(hook_game_add_one), sizeof before), 0);
    EXPECT_EQ(call(hook_game_add_one, 1), 2);
    EXPECT_TRUE(calls_seen.empty());
}
