/*
 * Tests a registry that resolves guest addresses to native functions for code sections copied from
 * ROM into RAM at run time. A section is added first and resolves nothing until copies have
 * brought in its bytes; later copies and invalidations then take away or restore single functions.
 * The hand-written cases cover refusals, overlays that overlap in RAM and ranges that pass 32
 * bits. The last test applies the same random operations to the registry and to a reference, and
 * compares the two after each step.
 */
#include "kesvara/section_registry.hpp"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "reference_registry.hpp"

namespace {

using namespace dispatch_test;

// The tests compare the whole text of the exception, so rewording a message in the registry fails
// here.
constexpr const char* bad_section = "Executable section exceeds verified guest/ROM memory";
constexpr const char* bad_target = "Executable target is outside section text";
constexpr const char* bad_dependency = "Native dependency is outside loaded section";
constexpr const char* duplicate = "Duplicate section identity";

// Takes the section by value, so a caller can change its own copy and offer it again. An empty
// result means the section was accepted; an exception of another type is not caught and fails the
// test.
std::string refusal(Registry& registry, Registry::Section s) {
    try {
        registry.add(std::move(s));
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "";
}

// A section that passes every check; the cases below each break one thing.
Registry::Section valid() {
    // The two entries fill the text [0, 0x80) exactly, and the dependency [0x80, 0x90) lies in the
    // data behind it. The cases rely on these numbers, so changing one here moves their
    // boundaries.
    Registry::Section s = section("overlay_2000_80100000", 0x2000, 0x80100000, 0x100, 0x80, {{0, 0x40, 1}, {0x40, 0x40, 2}});
    s.entries[1].dependencies = {{0x80, 0x90}};
    return s;
}

TEST(SectionRegistryAdd, RefusesWithTheFirstFailingCheck) {
    struct Case {
        const char* what;
        void (*change)(Registry::Section&);
        const char* message;
    };
    // The limits follow from the size 0x100. At 0x807FFF00 the section ends at 0x80800000 and
    // fits, while 0x807FFF04 ends 4 bytes beyond. Sums must be wider than 32 bits: 0xFFFFFF80 +
    // 0x100 would wrap to 0x80, and the entry at 0xFFFFFFC0 with size 0x40 would wrap to an end of
    // 0.
    const Case cases[] = {
        {"size 0", [](Registry::Section& s) { s.size = 0; }, bad_section},
        {"text size 0", [](Registry::Section& s) { s.text_size = 0; }, bad_section},
        {"text beyond size", [](Registry::Section& s) { s.text_size = 0x104; }, bad_section},
        {"below KSEG0", [](Registry::Section& s) { s.vram = 0x7FFFFF00; }, bad_section},
        {"ends past the RAM", [](Registry::Section& s) { s.vram = 0x807FFF04; }, bad_section},
        {"ends exactly at the RAM end", [](Registry::Section& s) { s.vram = 0x807FFF00; }, ""},
        {"wraps in 32 bits", [](Registry::Section& s) { s.vram = 0xFFFFFF80; }, bad_section},
        {"ends past the image", [](Registry::Section& s) { s.rom = 0xFFFF04; }, bad_section},
        {"image wrap in 32 bits", [](Registry::Section& s) { s.rom = 0xFFFFFF80; }, bad_section},
        {"entry size 0", [](Registry::Section& s) { s.entries[0].size = 0; }, bad_target},
        {"entry offset unaligned", [](Registry::Section& s) { s.entries[0].offset = 2; }, bad_target},
        {"entry size unaligned", [](Registry::Section& s) { s.entries[0].size = 6; }, bad_target},
        {"entry passes the text", [](Registry::Section& s) { s.entries[1].size = 0x44; }, bad_target},
        {"entry offset near 2^32", [](Registry::Section& s) { s.entries[1].offset = 0xFFFFFFC0; }, bad_target},
        {"null function", [](Registry::Section& s) { s.entries[0].function = nullptr; }, bad_target},
        {"dependency start unaligned", [](Registry::Section& s) { s.entries[1].dependencies = {{0x82, 0x90}}; }, bad_dependency},
        {"dependency empty", [](Registry::Section& s) { s.entries[1].dependencies = {{0x90, 0x90}}; }, bad_dependency},
        {"dependency past the size", [](Registry::Section& s) { s.entries[1].dependencies = {{0x80, 0x104}}; }, bad_dependency},
        {"dependency end unaligned", [](Registry::Section& s) { s.entries[1].dependencies = {{0x80, 0x8A}}; }, bad_dependency},
        {"dependency at the very end", [](Registry::Section& s) { s.entries[1].dependencies = {{0xFC, 0x100}}; }, ""},
        // Entries are checked one by one, each with its dependencies.
        {"bad dependency before a bad entry",
         [](Registry::Section& s) {
             // The dependency ends at 0x200 in a section of 0x100 bytes. Checking all entry ranges
             // before any dependency would report the second entry's size instead.
             s.entries[0].dependencies = {{0x80, 0x200}};
             s.entries[1].size = 0;
         },
         bad_dependency},
        {"bad section before a bad entry",
         [](Registry::Section& s) {
             // With both faults present, the expected message shows that the section's own bounds
             // are checked before its entries.
             s.size = 0;
             s.entries[0].size = 0;
         },
         bad_section},
    };
    for (const Case& c : cases) {
        // A new registry for each case, since all sections from valid() share one name and a
        // second accepted one would be refused as a duplicate.
        Registry registry;
        Registry::Section s = valid();
        c.change(s);
        EXPECT_EQ(refusal(registry, s), c.message) << c.what;
    }
}

TEST(SectionRegistryAdd, RefusedSectionLeavesTheRegistryUnchanged) {
    Registry registry;
    Registry::Section broken = valid();
    // The second entry is broken, not the first, so entry 0 has already passed its checks when the
    // refusal comes. A registry that indexed entries while checking them would keep it.
    broken.entries[1].size = 0;
    EXPECT_EQ(refusal(registry, broken), bad_target);
    EXPECT_EQ(registry.generation(), 0u);
    // The name was not taken, and the refused entries are not indexed.
    EXPECT_EQ(refusal(registry, valid()), "");
    EXPECT_EQ(registry.generation(), 1u);
    // The whole 0x100 bytes are copied, as the section must be complete in RAM before find()
    // returns its function.
    copy(registry, 0x2000, 0x80100000, 0x100);
    EXPECT_EQ(number_of(registry.find(0x80100000)), 1);
}

TEST(SectionRegistryAdd, SameNameIsADuplicateWhateverElseDiffers) {
    Registry registry;
    registry.add(valid());
    // ROM address, load address, sizes and entries all differ from the first section; only the
    // name is equal. Changing the name alone makes the same section acceptable.
    Registry::Section other = section("overlay_2000_80100000", 0x9000, 0x80200000, 0x40, 0x40, {{0, 4, 3}});
    EXPECT_EQ(refusal(registry, other), duplicate);
    other.name = "overlay_9000_80200000";
    EXPECT_EQ(refusal(registry, other), "");
}

// The registry of the edge cases: two overlays sharing a load address, and a
// third right after them.
class Overlays : public testing::Test {
protected:
    // Runs before each test on a new fixture object, so no loaded state carries over. The tens
    // digit of a function number tells its section: 1x for the first, 2x for the second, 30 for
    // the third.
    void SetUp() override {
        // a: ROM 0x10000, 0x200 bytes, text 0x100; its switch at 0x40 reads the table at 0x180.
        Registry::Section a = section("overlay_10000_80200000", 0x10000, 0x80200000, 0x200, 0x100,
                                      {{0x0, 0x40, 10}, {0x40, 0x40, 11}, {0x80, 0x80, 12}});
        // Only function 11 depends on bytes outside its own range, which lets a test damage the
        // table and leave the code whole.
        a.entries[1].dependencies = {{0x180, 0x190}};
        registry.add(a);
        // This overlay has no entry at 0x80, where the first one has function 12, so a stale
        // result from the first overlay would show there.
        registry.add(section("overlay_20000_80200000", 0x20000, 0x80200000, 0x300, 0x200,
                             {{0x0, 0x20, 20}, {0x40, 0x20, 21}}));
        registry.add(section("overlay_30000_80200200", 0x30000, 0x80200200, 0x100, 0x100, {{0x0, 0x100, 30}}));
    }
    Registry registry;
};

TEST_F(Overlays, TwoCopiesThatMeetActivateAfterTheSecond) {
    copy(registry, 0x10000, 0x80200000, 0x100);
    // All of the text [0, 0x100) is in RAM by now, but the section is 0x200 bytes long, so nothing
    // resolves until the data part has arrived too.
    EXPECT_EQ(registry.find(0x80200000), nullptr);
    EXPECT_TRUE(registry.active_names().empty());
    copy(registry, 0x10100, 0x80200100, 0x100);
    EXPECT_EQ(number_of(registry.find(0x80200000)), 10);
    EXPECT_EQ(number_of(registry.find(0x80200040)), 11);
    EXPECT_EQ(registry.active_names(), std::vector<std::string>{"overlay_10000_80200000"});
}

TEST_F(Overlays, OnlyTheOverlayLoadedLastResolves) {
    copy(registry, 0x10000, 0x80200000, 0x200);
    copy(registry, 0x20000, 0x80200000, 0x300);
    EXPECT_EQ(number_of(registry.find(0x80200000)), 20);
    EXPECT_EQ(number_of(registry.find(0x80200040)), 21);
    // The first overlay registered function 12 at this address, but its bytes are overwritten and
    // the second overlay has no entry here.
    EXPECT_EQ(registry.find(0x80200080), nullptr);
    // The first stays active but has nothing callable, so it is not named.
    EXPECT_EQ(registry.active_names(), std::vector<std::string>{"overlay_20000_80200000"});
    copy(registry, 0x10000, 0x80200000, 0x200);
    EXPECT_EQ(number_of(registry.find(0x80200000)), 10);
    // The reload overwrites [0, 0x200) of the second overlay, which holds both of its functions,
    // so its name drops out.
    EXPECT_EQ(registry.active_names(), std::vector<std::string>{"overlay_10000_80200000"});
}

// Every update moves the count and leaves it even; lookups leave it alone,
// so an answer kept with the count stands until it moves.
TEST_F(Overlays, EveryUpdateMovesTheUpdateCount) {
    std::uint64_t count = registry.update_count();
    // Compares with the count seen at the previous call and then stores the new one, so each call
    // judges only what happened in between. An odd count is reported as not moved.
    const auto moved = [&] {
        const std::uint64_t now = registry.update_count();
        const bool changed = now != count && now % 2 == 0;
        count = now;
        return changed;
    };
    EXPECT_EQ(count % 2, 0u);
    copy(registry, 0x10000, 0x80200000, 0x200);
    EXPECT_TRUE(moved());
    EXPECT_EQ(number_of(registry.find(0x80200000)), 10);
    EXPECT_EQ(registry.registered_function("overlay_10000_80200000", 0x80200000), registry.find(0x80200000));
    // Covers both kinds of lookup above, find() and registered_function().
    EXPECT_FALSE(moved());
    registry.invalidate(0x80200000, 4);
    EXPECT_TRUE(moved());
    registry.add(section("overlay_40000_80300000", 0x40000, 0x80300000, 0x100, 0x100, {{0x0, 0x100, 40}}));
    EXPECT_TRUE(moved());
    // The new section was added but never copied in, so the add moves the count without making
    // anything resolvable.
    EXPECT_EQ(registry.find(0x80300000), nullptr);
    EXPECT_FALSE(moved());
}

TEST_F(Overlays, ForeignCopyRemovesExactlyTheOverwrittenPart) {
    copy(registry, 0x10000, 0x80200000, 0x200);
    // The first overlay's own mapping would put ROM 0x10084 here. Bytes from 0x50000 do not match
    // it, so [0x84, 0x8C) is lost, which lies inside function 12's range [0x80, 0x100).
    copy(registry, 0x50000, 0x80200084, 0x8);  // into the third function only
    EXPECT_EQ(number_of(registry.find(0x80200000)), 10);
    EXPECT_EQ(number_of(registry.find(0x80200040)), 11);
    EXPECT_EQ(registry.find(0x80200080), nullptr);
    // Copied in again, it returns.
    copy(registry, 0x10080, 0x80200080, 0x80);
    // Restoring [0x80, 0x100) is enough, because the rest of the section was never lost.
    EXPECT_EQ(number_of(registry.find(0x80200080)), 12);
}

TEST_F(Overlays, OverwrittenJumpTableHidesItsFunction) {
    copy(registry, 0x10000, 0x80200000, 0x200);
    // This is offset 0x18C, the last word of the dependency [0x180, 0x190). One lost word hides
    // function 11 although its code at [0x40, 0x80) is intact.
    registry.invalidate(0x8020018C, 4);
    EXPECT_EQ(number_of(registry.find(0x80200000)), 10);
    EXPECT_EQ(registry.find(0x80200040), nullptr);
    EXPECT_EQ(number_of(registry.find(0x80200080)), 12);
}

TEST_F(Overlays, DataPartIsNeverFound) {
    copy(registry, 0x10000, 0x80200000, 0x200);
    EXPECT_EQ(registry.find(0x80200100), nullptr);
    EXPECT_EQ(registry.find(0x80200180), nullptr);
    // The address lies inside function 10, but no entry starts there.
    EXPECT_EQ(registry.find(0x80200002), nullptr);
}

TEST_F(Overlays, CopyAcrossTwoSectionsUpdatesEachWithItsOwnPart) {
    // The second overlay's span holds the third's last 0x100 bytes.
    copy(registry, 0x30000, 0x80200200, 0x100);
    EXPECT_EQ(number_of(registry.find(0x80200200)), 30);
    copy(registry, 0x20000, 0x80200000, 0x300);
    EXPECT_EQ(number_of(registry.find(0x80200000)), 20);
    // ROM 0x20200 now lies where the third overlay's bytes were, and the second has no entry at
    // this offset.
    EXPECT_EQ(registry.find(0x80200200), nullptr);
    // A copy that follows the third's mapping from 0x100 bytes below it: the
    // third is verified again, the second loses exactly [0x100, 0x300).
    copy(registry, 0x2FF00, 0x80200100, 0x200);
    // ROM 0x2FF00 goes to 0x80200100, so 0x30000 lands on 0x80200200, exactly the third overlay's
    // place. Function 21 at [0x40, 0x60) lies below the copied range and survives.
    EXPECT_EQ(number_of(registry.find(0x80200200)), 30);
    EXPECT_EQ(number_of(registry.find(0x80200040)), 21);
    registry.invalidate(0x80200000, 0x20);
    EXPECT_EQ(registry.find(0x80200000), nullptr);
    EXPECT_EQ(number_of(registry.find(0x80200040)), 21);
}

TEST_F(Overlays, RangesEndingBeyond32BitsDoNotWrap) {
    copy(registry, 0x10000, 0x80200000, 0x200);
    // Ends past 2^32: reaches every byte from 0x80 up.
    registry.invalidate(0x80200080, 0xFFFFFFF0);
    EXPECT_EQ(number_of(registry.find(0x80200000)), 10);
    // The range ends at 0x180200070. Cut to 32 bits that is 0x80200070, below the start, and the
    // range would seem empty and leave this function in place.
    EXPECT_EQ(registry.find(0x80200080), nullptr);
    // Source and destination both run past 32 bits here, yet the copy still follows the section's
    // mapping and restores the function.
    copy(registry, 0x10080, 0x80200080, 0xFFFFFFF0);
    EXPECT_EQ(number_of(registry.find(0x80200080)), 12);
}

TEST(SectionRegistryEntries, RepeatedAddressTakesTheFirstCallableInWalkOrder) {
    Registry registry;
    // Both entries start at offset 0. Only the first gets a dependency, so it can be disabled
    // without touching the second.
    Registry::Section s = section("resident", 0x1000, 0x80000400, 0x100, 0x80, {{0, 0x20, 1}, {0, 0x10, 2}});
    s.entries[0].dependencies = {{0x80, 0x84}};
    registry.add(s);
    copy(registry, 0x1000, 0x80000400, 0x100);
    EXPECT_EQ(number_of(registry.find(0x80000400)), 1);
    // Address 0x80000480 is offset 0x80, the first entry's dependency. That entry stops being
    // callable and the lookup falls to the second.
    registry.invalidate(0x80000480, 4);
    EXPECT_EQ(number_of(registry.find(0x80000400)), 2);
    // The lookup by name ignores what is loaded: it still gives the first entry, which find() now
    // passes over. It needs the exact entry address and a known name, and otherwise returns null.
    EXPECT_EQ(number_of(registry.registered_function("resident", 0x80000400)), 1);
    EXPECT_EQ(registry.registered_function("resident", 0x80000404), nullptr);
    EXPECT_EQ(registry.registered_function("overlay", 0x80000400), nullptr);
}

// Random registrations, copies and clears: the indexed registry answers every
// lookup as the reference walk does.
TEST(SectionRegistryReference, RandomCopiesAndClearsAgreeWithTheWalk) {
    // The seeds are fixed, and the failure message names seed and step, so a failing run can be
    // repeated.
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::mt19937 random(seed);
        auto pick = [&](std::uint32_t lo, std::uint32_t hi) {
            return std::uniform_int_distribution<std::uint32_t>(lo, hi)(random);
        };
        Registry registry;
        ReferenceRegistry reference;
        std::vector<std::uint32_t> probes;
        int next_function = 0;
        // Three sections share one load address and the fifth starts 0x400 above it, so they
        // overlap in RAM. The last one has a fixed size of 0x1000 and ends exactly at 0x80800000.
        const std::uint32_t bases[] = {0x80000400, 0x80100000, 0x80100000, 0x80100000, 0x80100400, 0x807FF000};
        for (std::size_t i = 0; i < std::size(bases); ++i) {
            Registry::Section s;
            // ROM starts lie about 0x10000 apart and sizes stay at or below 0x1000, so no two
            // sections share image bytes.
            s.rom = 0x10000 * static_cast<std::uint32_t>(i + 1) + pick(0, 3) * 4;
            s.vram = bases[i];
            s.size = bases[i] == 0x807FF000 ? 0x1000 : pick(0x40, 0x400) * 4;
            s.text_size = pick(1, s.size / 4) * 4;
            s.name = "section_" + std::to_string(i);
            const std::uint32_t count = pick(1, 12);
            // Function numbers run on across the sections, so a number identifies one entry. Once
            // they are used up, a section may get fewer entries than drawn, or none.
            for (std::uint32_t e = 0; e < count && next_function < function_count; ++e) {
                Registry::Entry entry;
                // A few entries repeat an address.
                entry.offset = pick(0, s.text_size / 4 - 1) * 4;
                // Keeps the entry inside the text: with a text size of 0x100 and an offset of
                // 0xF0, at most 4 words are left, so the size is 4 to 0x10.
                entry.size = pick(1, (s.text_size - entry.offset) / 4) * 4;
                entry.function = fn(next_function++);
                if (pick(0, 3) == 0) {
                    const std::uint32_t start = pick(0, s.size / 4 - 1) * 4;
                    entry.dependencies.emplace_back(start, start + pick(1, (s.size - start) / 4) * 4);
                }
                probes.push_back(s.vram + entry.offset);
                s.entries.push_back(entry);
            }
            reference.add(s);
            registry.add(s);
        }
        // Adds word addresses from 0x80000000 to 0x80800000 inclusive, most likely to hit places
        // where no entry starts.
        for (int n = 0; n < 20; ++n) probes.push_back(0x80000000 + pick(0, 0x200000) * 4);

        for (int step = 0; step < 300; ++step) {
            const auto& sections = reference.sections();
            const auto& target = sections[pick(0, static_cast<std::uint32_t>(sections.size() - 1))].section;
            // Draws 0 for a whole copy, 1 to 4 for a partial one, 5 to 7 for foreign bytes, and 8
            // or 9 for a clear.
            const std::uint32_t op = pick(0, 9);
            if (op <= 4) {
                // A copy of the section's own bytes: all of it or a part.
                std::uint32_t start = op == 0 ? 0 : pick(0, target.size - 1);
                // A partial copy can start at an odd byte and run up to 0x40 bytes past the
                // section, so it cuts through words and into neighbours.
                std::uint32_t length = op == 0 ? target.size : pick(1, target.size - start + 0x40);
                copy(registry, target.rom + start, target.vram + start, length);
                reference.apply_dma(target.rom + start, target.vram + start, length);
            } else if (op <= 7) {
                // Bytes from elsewhere in the image.
                const std::uint32_t ram = target.vram + pick(0, target.size) - 0x20;
                const std::uint32_t rom = pick(0, 0xFFFFF);
                const std::uint32_t length = pick(1, 0x200);
                copy(registry, rom, ram, length);
                reference.apply_dma(rom, ram, length);
            } else {
                const std::uint32_t ram = target.vram + pick(0, target.size);
                // A length of 0 can be drawn, so empty clears are compared too.
                const std::uint32_t length = pick(0, 0x100);
                registry.invalidate(ram, length);
                reference.invalidate(ram, length);
            }
            for (std::uint32_t address : probes) {
                // Stops at the first difference, because later steps would build on states that
                // already disagree.
                ASSERT_EQ(number_of(registry.find(address)), number_of(reference.find(address)))
                    << "seed " << seed << " step " << step << " address " << std::hex << address;
            }
            ASSERT_EQ(registry.active_names(), reference.active_names()) << "seed " << seed << " step " << step;
        }
    }
}

}  // namespace
