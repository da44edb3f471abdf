/*
 * Checks how a guest address becomes a host function: hook rows first, then pak and bound
 * services, then the registry of code sections believed loaded from copies into RAM. The fixture
 * tests feed the same copies and clears to a registry and to a plain reference model, and compare
 * small numbers that stand for the handlers. Later tests use the process-wide registry, lookup and
 * runtime tables, so they run in child processes where state left behind or a deliberate stop
 * cannot disturb the rest. Sections must be registered before copies can make their functions
 * answer.
 */
#include "kesvara/guest_dispatch.hpp"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "dispatch_internal.hpp"
#include "reference_dispatch.hpp"
#include "runtime/overlays.hpp"
#include "support/process.hpp"

namespace {

using namespace dispatch_test;
using Dispatch = kesvara::GuestDispatch<SyntheticProfile>;

// googletest builds a new fixture for each test, so each one starts with its sections known but
// nothing loaded.
class SyntheticGame : public testing::Test {
protected:
    void SetUp() override {
        for (const auto& s : synthetic_sections()) {
            registry.add(s);
            reference.add(s);
        }
    }
    // Keeps the two models in step. A test that changes the registry directly, as with invalidate,
    // has to repeat the change on the reference, or a later comparison would fail for the wrong
    // reason.
    void both_copy(std::uint32_t rom, std::uint32_t ram, std::uint32_t size) {
        copy(registry, rom, ram, size);
        reference.apply_dma(rom, ram, size);
    }
    // Turns the answer into a number that EXPECT_EQ can print; -1 stands for a null answer.
    int resolve(std::uint32_t address) const { return number_of(dispatch.resolve(address)); }

    Registry registry;
    ReferenceRegistry reference;
    // Declared after the registry because members are initialised in declaration order and the
    // dispatcher is bound to that registry. It sees sections and copies that arrive later.
    Dispatch dispatch{registry};
};

TEST_F(SyntheticGame, OrderOfTheSources) {
    both_copy(0x1000, 0x80000400, 0x100000);
    // The always row beats the bound service and the resident function.
    EXPECT_EQ(resolve(0x80060DD0), always_hook);
    // The pak service beats the resident function.
    EXPECT_EQ(resolve(0x80061100), pak_status);
    // A listed pak address the pak lookup does not answer goes on.
    EXPECT_EQ(resolve(0x80061E10), 6);
    // The bound service beats the resident function.
    EXPECT_EQ(resolve(0x80000440), service_resident);
    // Then the registry.
    EXPECT_EQ(resolve(0x80000400), 1);
    // Four bytes past the start that just answered 1: an address inside a loaded function is no
    // entry point.
    EXPECT_EQ(resolve(0x80000404), -1);
}

TEST_F(SyntheticGame, ConditionalHookNeedsItsRoutineLoaded) {
    // Before the boot copy nothing is active: neither the hook nor the registry answers.
    EXPECT_EQ(resolve(0x80000420), -1);
    // Covers RAM 0x80000400 up to 0x80100400, so the whole resident section becomes active at
    // once, while the overlays at 0x80200000 stay unloaded.
    both_copy(0x1000, 0x80000400, 0x100000);
    EXPECT_EQ(resolve(0x80000420), resident_hook);
    // Overwritten by foreign bytes: the hook falls through, and nothing else answers.
    both_copy(0x70000, 0x80000428, 4);
    // The section maps 0x80000428 to ROM 0x1000 + 0x28 = 0x1028, but the four bytes came from
    // 0x70000. That one mismatch inside the routine disables it, while its neighbour at 0x80000400
    // keeps answering.
    EXPECT_EQ(resolve(0x80000420), -1);
    EXPECT_EQ(resolve(0x80000400), 1);
}

// Both overlays are linked at 0x80200000, so the address alone cannot tell whether the hook
// applies. Only the latest copy decides, and copying the first overlay back restores the hook.
TEST_F(SyntheticGame, OverlaySwapDecidesTheConditionalHook) {
    both_copy(0x10000, 0x80200000, 0x200);
    EXPECT_EQ(resolve(0x80200040), overlay_hook);
    both_copy(0x20000, 0x80200000, 0x300);
    // The other overlay's function at the same address answers, not the hook.
    EXPECT_EQ(resolve(0x80200040), 21);
    both_copy(0x10000, 0x80200000, 0x200);
    EXPECT_EQ(resolve(0x80200040), overlay_hook);
}

TEST_F(SyntheticGame, OverwrittenJumpTableFallsThroughToUnmapped) {
    both_copy(0x10000, 0x80200000, 0x200);
    registry.invalidate(0x80200180, 0x10);
    reference.invalidate(0x80200180, 0x10);
    // The cleared bytes start 0x140 past the routine's entry, so its own code is untouched. Data
    // it depends on counts as part of it, and losing that silences both the hook and the registry,
    // while function 10 has no such dependency and stays.
    EXPECT_EQ(resolve(0x80200040), -1);
    EXPECT_EQ(resolve(0x80200000), 10);
}

TEST_F(SyntheticGame, RowWhoseSectionHasNoFunctionThereIsNeverTaken) {
    both_copy(0x20000, 0x80200000, 0x300);
    EXPECT_EQ(resolve(0x80200080), -1);
    both_copy(0x10000, 0x80200000, 0x200);
    // 12 is the registry's own function from the overlay at ROM 0x10000, so the row does not get
    // in its way either.
    EXPECT_EQ(resolve(0x80200080), 12);
}

TEST_F(SyntheticGame, SectionsAddedLaterBindTheirRows) {
    Registry late;
    // Built over an empty registry on purpose: binding rows to sections just once, at
    // construction, would leave the conditional row dead for good.
    Dispatch late_dispatch{late};
    EXPECT_EQ(late_dispatch.resolve(0x80000420), nullptr);
    for (const auto& s : synthetic_sections()) late.add(s);
    copy(late, 0x1000, 0x80000400, 0x100000);
    EXPECT_EQ(number_of(late_dispatch.resolve(0x80000420)), resident_hook);
}

// Rows whose handlers a library above the dispatcher installs at start: an
// always row over the resident function at 0x80000400, a conditional row over
// the overlay function at 0x80200040, and one row with a handler of its own.
struct InstalledRowsProfile {
    // Each row holds an address, a section name and a handler. A null name makes the row
    // unconditional; a null handler leaves it waiting for install.
    static constexpr std::array<kesvara::HookRow, 3> hooks{{
        {0x80000400u, nullptr, nullptr},
        {0x80200040u, "overlay_10000_80200000", nullptr},
        {0x80060DD0u, nullptr, &numbered<always_hook>},
    }};
    static constexpr std::array<std::uint32_t, 0> pak_services{};
    static guest_function* pak_service(std::uint32_t) { return nullptr; }
    // Same address as the unconditional row, so the bound service shows through until that row has
    // a handler.
    static constexpr std::array<std::uint32_t, 1> bound_services{0x80000400u};
    static guest_function* bound_service(std::uint32_t) { return &numbered<service_resident>; }
};

TEST_F(SyntheticGame, RowsWithoutHandlersAnswerOnceInstalled) {
    kesvara::GuestDispatch<InstalledRowsProfile> installed{registry};
    both_copy(0x1000, 0x80000400, 0x100000);
    both_copy(0x10000, 0x80200000, 0x200);
    // Not installed yet: each address goes on as if it had no row.
    EXPECT_EQ(number_of(installed.resolve(0x80000400)), service_resident);
    EXPECT_EQ(number_of(installed.resolve(0x80200040)), 11);

    // A refused list installs nothing, not even its good entries.
    const std::vector<std::vector<kesvara::HookHandler>> refused = {
        {{0x80000400u, &numbered<600>}, {0x80000404u, &numbered<601>}},  // no row there
        {{0x80000400u, &numbered<600>}, {0x80060DD0u, &numbered<601>}},  // the row has its own handler
        {{0x80000400u, &numbered<600>}, {0x80200040u, nullptr}},
    };
    // Each list begins with a valid entry for 0x80000400. If entries were applied before the whole
    // list was checked, that address would answer 600 here instead of the bound service.
    for (const auto& list : refused) {
        EXPECT_THROW(installed.install(list), std::invalid_argument);
        EXPECT_EQ(number_of(installed.resolve(0x80000400)), service_resident);
    }

    const std::vector<kesvara::HookHandler> handlers = {{0x80000400u, &numbered<600>}, {0x80200040u, &numbered<601>}};
    installed.install(handlers);
    EXPECT_EQ(number_of(installed.resolve(0x80000400)), 600);
    EXPECT_EQ(number_of(installed.resolve(0x80200040)), 601);
    EXPECT_EQ(number_of(installed.resolve(0x80060DD0)), always_hook);
    // The installed conditional row still needs its routine loaded.
    both_copy(0x20000, 0x80200000, 0x300);
    // Installing supplies a handler but does not lift the loading condition: with the other
    // overlay in place, its own function 21 answers.
    EXPECT_EQ(number_of(installed.resolve(0x80200040)), 21);
    both_copy(0x10000, 0x80200000, 0x200);
    EXPECT_EQ(number_of(installed.resolve(0x80200040)), 601);
    // Installing is per dispatcher.
    EXPECT_EQ(number_of(dispatch.resolve(0x80000400)), 1);
}

TEST_F(SyntheticGame, ModFunctionsAnswerAboveTheRam) {
    EXPECT_EQ(resolve(0x81000010), -1);
    // The runtime's table is reached through free functions, not through the fixture, so the entry
    // is not tied to this test's registry. The other tests use different addresses in this range
    // for that reason.
    ASSERT_TRUE(runtime::overlays::add_loaded_function(static_cast<std::int32_t>(0x81000010), &numbered<400>));
    EXPECT_EQ(resolve(0x81000010), 400);
    // The runtime keeps mod functions out of the console's RAM, so they never
    // shadow a game address.
    EXPECT_FALSE(runtime::overlays::add_loaded_function(static_cast<std::int32_t>(0x80000408), &numbered<401>));
    EXPECT_EQ(resolve(0x80000408), -1);
}

// Random copies and clears: the dispatcher answers as the order written out
// over the reference walk.
TEST_F(SyntheticGame, RandomCopiesAgreeWithTheReferenceOrder) {
    // Mixes addresses with rows, services and plain functions, and adds one above the console's
    // RAM and one just below 0x80000000.
    const std::uint32_t probes[] = {0x80000400, 0x80000420, 0x80000440, 0x80060DD0, 0x80061100, 0x80061E10,
                                    0x80200000, 0x80200040, 0x80200080, 0x80200100, 0x81000000, 0x7FFFFFFC};
    // The fixed seed repeats the same sequence in the same build, so a reported step number can be
    // reached again.
    std::mt19937 random(7);
    auto pick = [&](std::uint32_t lo, std::uint32_t hi) {
        return std::uniform_int_distribution<std::uint32_t>(lo, hi)(random);
    };
    const auto sections = synthetic_sections();
    for (int step = 0; step < 2000; ++step) {
        const auto& s = sections[pick(0, 2)];
        // Out of six values, 0 copies a whole section, 1 and 2 copy a matching piece, 3 and 4 copy
        // from an arbitrary ROM position, and 5 clears. Whole copies keep routines coming back;
        // otherwise the state would decay until almost nothing answered.
        const std::uint32_t op = pick(0, 5);
        if (op <= 2) {
            // Rounded down to a word. For a section of 0x200 bytes the last start is 0x1FC, and a
            // length of 0x100 then runs past the section's end, which both models must treat
            // alike.
            const std::uint32_t start = op == 0 ? 0 : pick(0, s.size - 1) & ~3u;
            const std::uint32_t length = op == 0 ? s.size : pick(4, 0x100);
            both_copy(s.rom + start, s.vram + start, length);
        } else if (op <= 4) {
            // The bounds are inclusive, so the target may be the first byte after the section, and
            // neither address nor size need be aligned.
            both_copy(pick(0, 0xFFFFF), s.vram + pick(0, s.size), pick(1, 0x80));
        } else {
            // Drawn into locals so that both models get the same range; a second draw would
            // differ. A length of 0 is included.
            const std::uint32_t ram = s.vram + pick(0, s.size);
            const std::uint32_t length = pick(0, 0x40);
            registry.invalidate(ram, length);
            reference.invalidate(ram, length);
        }
        for (std::uint32_t address : probes) {
            // State carries over between steps, so the first disagreement ends the test: later
            // ones would mostly repeat it.
            ASSERT_EQ(resolve(address), number_of(reference_resolve<SyntheticProfile>(reference, address)))
                << "step " << step << " address " << std::hex << address;
        }
    }
}

TEST(UnmappedCallMessage, HexadecimalWithoutLeadingZerosAndNoFinalNewline) {
    kesvara::dispatch_detail::DmaRecord last{0x1000, 0x80000400, 0x100000};
    // Each section name is followed by a space, the last one too, which is why the expected text
    // has a space before its line break.
    EXPECT_EQ(kesvara::dispatch_detail::unmapped_call_message(0x801ADD44, {"resident", "overlay_2c99e0_801ad820"}, last),
              "Unmapped original guest call at 0x801add44.\nActive code sections: resident overlay_2c99e0_801ad820 "
              "\nLast DMA: ROM 0x1000 to RAM 0x80000400 size 0x100000");
    EXPECT_EQ(kesvara::dispatch_detail::unmapped_call_message(0, {}, {}),
              "Unmapped original guest call at 0x0.\nActive code sections: \nLast DMA: ROM 0x0 to RAM 0x0 size 0x0");
}

// The process's own dispatch, in a child each time: the synthetic game's
// sections registered through the registration seam.
std::vector<kesvara::GeneratedFunction> resident_functions{
    {0x0, 0x20, &numbered<1>, nullptr, 0},
    {0x20, 0x20, &numbered<2>, nullptr, 0},
    {0x609D0, 0x20, &numbered<4>, nullptr, 0},
    {0x60D00, 0x20, &numbered<5>, nullptr, 0},
};
// Offsets from the section start, so 0x180 means 0x80200180. Only the function at 0x40 refers to
// this range.
const kesvara::GeneratedDependency table_range[] = {{0x180, 0x190}};
std::vector<kesvara::GeneratedFunction> overlay_functions{
    {0x0, 0x40, &numbered<10>, nullptr, 0},
    {0x40, 0x40, &numbered<11>, table_range, 1},
};
// Must stay below the two vectors: data() and size() are read when this array is initialised, and
// definition order decides that. The vectors must not grow afterwards, or the pointers go stale.
// The last section reuses the overlay list with a count of 1, so it has a function at offset 0 and
// none at 0x40.
const kesvara::GeneratedSection generated[] = {
    {"resident", 0x1000, 0x80000400, 0x62000, 0x62000, resident_functions.data(), resident_functions.size()},
    {"overlay_10000_80200000", 0x10000, 0x80200000, 0x200, 0x100, overlay_functions.data(), overlay_functions.size()},
    {"overlay_20000_80200000", 0x20000, 0x80200000, 0x300, 0x200, overlay_functions.data(), 1},
};

void boot_synthetic_game() {
    auto& registry = kesvara::section_registry();
    kesvara::register_sections(registry, {generated, std::size(generated)});
    std::lock_guard trace(kesvara::dispatch_detail::trace_mutex());
    // Set by hand because copy() updates the registry alone. Both describe the same boot transfer,
    // and the trace mutex is held while they change.
    kesvara::dispatch_detail::last_dma() = {0x1000, 0x80000400, 0x100000};
    copy(registry, 0x1000, 0x80000400, 0x100000);
}

TEST(GetFunction, AnswersFromTheProcessRegistry) {
    test_support::expect_child_ok([] {
        boot_synthetic_game();
        // Function offsets are relative to 0x80000400: 0x20 gives 0x80000420, and 0x609D0 gives
        // 0x80060DD0 on the next line.
        CHILD_CHECK_EQ(number_of(get_function(0x80000420)), 2);
        CHILD_CHECK_EQ(number_of(get_function(0x80060DD0)), 4);
        // No pak lookup installed: the resident function answers.
        CHILD_CHECK_EQ(number_of(get_function(0x80061100)), 5);
        kesvara::install_pak_service_lookup(
            [](std::uint32_t address) -> guest_function* { return address == 0x80061100 ? &numbered<510> : nullptr; });
        // The lookup takes effect at once, even for an address that has already been resolved to
        // the resident function.
        CHILD_CHECK_EQ(number_of(get_function(0x80061100)), 510);
        // Mod functions above the console's RAM.
        CHILD_CHECK(runtime::overlays::add_loaded_function(static_cast<std::int32_t>(0x81000000), &numbered<400>));
        CHILD_CHECK_EQ(number_of(get_function(0x81000000)), 400);
    });
}

TEST(GetFunction, RegistrationAlsoFillsTheRuntimeTable) {
    test_support::expect_child_ok([] {
        // One registration call has to serve both tables. Nothing is copied into the registry
        // here; the runtime loads the resident section through its own load_overlays below.
        kesvara::register_sections(kesvara::section_registry(), {generated, std::size(generated)});
        runtime::overlays::init_overlays();
        const auto& by_rom = runtime::overlays::get_vrom_to_section_map();
        CHILD_CHECK_EQ(by_rom.size(), 3u);
        // The map leads from a section's ROM start to its index, which follows registration order:
        // the resident section is 0 and the overlay at ROM 0x20000 is 2.
        CHILD_CHECK_EQ(by_rom.at(0x1000), 0);
        CHILD_CHECK_EQ(runtime::overlays::get_section_ram_addr(by_rom.at(0x20000)), 0x80200000u);
        CHILD_CHECK_EQ(section_addresses[2], static_cast<std::int32_t>(0x80200000));
        load_overlays(0x1000, static_cast<std::int32_t>(0x80000400), 0x100000);
        CHILD_CHECK_EQ(number_of(kesvara_runtime_find_function(static_cast<std::int32_t>(0x80060DD0))), 4);
    });
}

TEST(GetFunction, UnmappedCallStopsNamingTheLoadedSections) {
    auto child = test_support::run_in_child([] {
        boot_synthetic_game();
        // Loaded, then its every function overwritten: active but not named.
        copy(kesvara::section_registry(), 0x20000, 0x80200000, 0x300);
        // That section's single function spans 0x40 bytes, exactly what this copy replaces. The
        // rest of the section up to 0x300 still matches its ROM bytes.
        copy(kesvara::section_registry(), 0x90000, 0x80200000, 0x40);
        get_function(0x80000404);
    });
    EXPECT_EQ(child.exit_status, 1);
    // The prefix and the final newline are added when the process stops; the message builder
    // supplies neither. The last DMA is still the boot one, since the two copies above leave the
    // record alone.
    EXPECT_EQ(child.stderr_text,
              "[Runtime] Unmapped original guest call at 0x80000404.\nActive code sections: resident \n"
              "Last DMA: ROM 0x1000 to RAM 0x80000400 size 0x100000\n");
}

TEST(GetFunction, UnmappedModAddressStops) {
    // Nothing is booted, so the section list is empty and the DMA record is all zeros. No test
    // registers a mod function at 0x81000020.
    auto child = test_support::run_in_child([] { get_function(0x81000020); });
    EXPECT_EQ(child.exit_status, 1);
    EXPECT_EQ(child.stderr_text,
              "[Runtime] Unmapped original guest call at 0x81000020.\nActive code sections: \n"
              "Last DMA: ROM 0x0 to RAM 0x0 size 0x0\n");
}

TEST(RunOriginalGuest, RunsTheVerifiedRoutineWithTheGivenState) {
    test_support::expect_child_ok([] {
        boot_synthetic_game();
        guest_context ctx{};
        kesvara::run_original_guest(0x80000420, nullptr, &ctx);
        // The context starts zeroed, so a 2 in r2 can only come from function 2 having run.
        CHILD_CHECK_EQ(ctx.r2, 2u);
    });
}

TEST(RunOriginalGuest, StopsWhenTheRoutineIsNotLoaded) {
    auto child = test_support::run_in_child([] {
        boot_synthetic_game();
        guest_context ctx{};
        // The overlay is registered, but the boot copy ends at 0x80100400 and never reaches it. A
        // known routine whose bytes are not in RAM stops the process instead of running.
        kesvara::run_original_guest(0x80200040, nullptr, &ctx);
    });
    EXPECT_EQ(child.exit_status, 1);
    EXPECT_EQ(child.stderr_text,
              "[Runtime] Verified original hook body is not active in the selected code map.\n");
}

TEST(GeneratedSections, EntryPointIsTheResidentFirstFunction) {
    const auto& table = kesvara::generated_sections();
#ifdef KESVARA_NO_GENERATED_CODE
    EXPECT_EQ(table.count, 0u);
    EXPECT_EQ(kesvara::generated_entrypoint(), nullptr);
    // A child gives a registry no other test has touched, so a generation of 0 shows that
    // registering an empty table changes nothing.
    test_support::expect_child_ok([] {
        kesvara::register_generated_sections(kesvara::section_registry());
        CHILD_CHECK(kesvara::section_registry().active_names().empty());
        CHILD_CHECK_EQ(kesvara::section_registry().generation(), 0u);
    });
#else
    ASSERT_GT(table.count, 0u);
    EXPECT_NE(kesvara::generated_entrypoint(), nullptr);
#endif
}

}  // namespace
