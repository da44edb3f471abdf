/*
 * Checks the football binding functions by running through nearly all of their small input spaces.
 * A binding is an array indexed by action whose entries are controls, and it is valid when it is a
 * permutation of 0..7. is_permutation and profile_table are the references: the first judges
 * valid_football_bindings, the presets and the results of assign_free, the second judges
 * football_action_button and football_guest_pad. Numbers are cast to the enums without a check, so
 * values outside them can be tried too.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "kesvara/controller_schemes.hpp"

namespace {

using kesvara::FootballAction;
using kesvara::FootballBindings;
using kesvara::PhysicalControl;
using P = PhysicalControl;

FootballBindings from_values(const std::array<std::uint8_t, 8>& values) {
    FootballBindings b{};
    for (std::size_t i = 0; i < 8; ++i) b[i] = static_cast<PhysicalControl>(values[i]);
    return b;
}

// The rule stated independently: sorted, the entries are exactly 0..7.
bool is_permutation(const FootballBindings& b) {
    std::array<unsigned, 8> values{};
    for (std::size_t i = 0; i < 8; ++i) values[i] = static_cast<unsigned>(b[i]);
    std::sort(values.begin(), values.end());
    for (unsigned i = 0; i < 8; ++i) {
        if (values[i] != i) return false;
    }
    return true;
}

TEST(FootballBindingValidity, AgreesWithSortingOverEveryArrayOfEightControls) {
    // Every array whose entries are 0..7: 8^8 of them.
    std::array<std::uint8_t, 8> values{};
    std::uint64_t valid = 0;
    // Three bits of n make one entry, the lowest three for slot 0, so 24 bits count through all
    // the arrays. Octal 76543210 gives 0, 1, 2 and so on up to 7, a valid one; n = 0 gives eight
    // zeros, an invalid one.
    for (std::uint32_t n = 0; n < (1u << 24); ++n) {
        for (unsigned i = 0; i < 8; ++i) values[i] = static_cast<std::uint8_t>((n >> (3 * i)) & 7);
        const FootballBindings b = from_values(values);
        const bool expected = is_permutation(b);
        ASSERT_EQ(kesvara::valid_football_bindings(b), expected) << n;
        valid += expected ? 1 : 0;
    }
    // 8! = 40320; the count guards against both sides agreeing on a wrong rule.
    EXPECT_EQ(valid, 40320u);
}

TEST(FootballBindingValidity, EntriesAboveSevenAreInvalid) {
    // The low three bits of these are 0, 1, 0 and 7. A check that masked its entries would take 8
    // in slot 0 for control 0 and accept the array, so each value is tried in every slot.
    for (const std::uint8_t bad : {8, 9, 0x80, 0xFF}) {
        for (std::size_t slot = 0; slot < 8; ++slot) {
            std::array<std::uint8_t, 8> values{0, 1, 2, 3, 4, 5, 6, 7};
            values[slot] = bad;
            EXPECT_FALSE(kesvara::valid_football_bindings(from_values(values))) << int(bad) << " at " << slot;
        }
    }
}

TEST(SchemePresets, FiveValidPresetsAndNothingForFreeOrBeyond) {
    // Pass, shoot, dash, lob, through, one two, curve, cursor.
    const FootballBindings tables[5] = {
        {P::west, P::north, P::south, P::east, P::r1, P::l1, P::l2, P::r2},
        {P::south, P::west, P::east, P::north, P::r2, P::l2, P::l1, P::r1},
        {P::south, P::north, P::west, P::east, P::r2, P::l2, P::l1, P::r1},
        {P::south, P::west, P::r1, P::east, P::north, P::r2, P::l2, P::l1},
        {P::south, P::west, P::r2, P::east, P::north, P::r1, P::l2, P::l1},
    };
    for (std::uint8_t s = 0; s < 5; ++s) {
        const auto preset = kesvara::scheme_bindings(static_cast<kesvara::ControllerScheme>(s));
        ASSERT_TRUE(preset.has_value()) << int(s);
        EXPECT_EQ(*preset, tables[s]) << "type" << s + 1;
        EXPECT_TRUE(is_permutation(*preset)) << int(s);
    }
    const auto type1 = kesvara::scheme_bindings(kesvara::ControllerScheme::type1);
    for (const std::uint8_t s : {5, 6, 255}) {
        EXPECT_FALSE(kesvara::scheme_bindings(static_cast<kesvara::ControllerScheme>(s)).has_value()) << int(s);
    }
    // The default free binding of a port is the type1 preset.
    EXPECT_EQ(kesvara::FootballPortConfig{}.free_bindings, *type1);
}

TEST(AssignFree, EveryPermutationActionAndControl) {
    std::array<std::uint8_t, 8> values{0, 1, 2, 3, 4, 5, 6, 7};
    std::size_t permutations = 0;
    // The loop reaches every order only because values starts sorted: next_permutation returns
    // false after the last one, and a later start would leave some out.
    do {
        ++permutations;
        const FootballBindings before = from_values(values);
        for (std::uint8_t action = 0; action < 8; ++action) {
            for (std::uint8_t control = 0; control < 8; ++control) {
                FootballBindings b = before;
                ASSERT_TRUE(kesvara::assign_free(b, static_cast<FootballAction>(action),
                                                 static_cast<PhysicalControl>(control)));
                ASSERT_TRUE(is_permutation(b));
                ASSERT_EQ(static_cast<unsigned>(b[action]), control);
                int changed = 0;
                for (std::size_t i = 0; i < 8; ++i) changed += b[i] != before[i] ? 1 : 0;
                // As the result is a permutation and the action holds its new control, at most two
                // changes mean a swap: the action that had the control takes the one given up.
                ASSERT_LE(changed, 2);
                if (before[action] == static_cast<PhysicalControl>(control)) {
                    ASSERT_EQ(changed, 0);
                }
            }
        }
    } while (std::next_permutation(values.begin(), values.end()));
    EXPECT_EQ(permutations, 40320u);
}

TEST(AssignFree, RefusalsLeaveTheBindingAsItWas) {
    const FootballBindings type1 = *kesvara::scheme_bindings(kesvara::ControllerScheme::type1);
    FootballBindings b = type1;
    // In type1 pass is on west and shoot on north, so giving north to pass must hand west to
    // shoot.
    ASSERT_TRUE(kesvara::assign_free(b, FootballAction::pass, P::north));
    EXPECT_EQ(b[0], P::north);
    EXPECT_EQ(b[1], P::west);

    struct Case {
        FootballBindings bindings;
        std::uint8_t action;
        std::uint8_t control;
    };
    // South appears twice. The action and control tried with it are in range, so only the binding
    // itself can be the reason for the refusal.
    const FootballBindings repeated{P::south, P::south, P::west, P::north, P::l1, P::r1, P::l2, P::r2};
    for (const Case& c : {Case{type1, 8, 0}, Case{type1, 0, 8}, Case{type1, 255, 255}, Case{repeated, 0, 1}}) {
        FootballBindings copy = c.bindings;
        EXPECT_FALSE(kesvara::assign_free(copy, static_cast<FootballAction>(c.action),
                                          static_cast<PhysicalControl>(c.control)));
        EXPECT_EQ(copy, c.bindings);
    }
}

// The game's buttons of each action under its three controller types.
constexpr std::uint16_t profile_table[3][8] = {
    {0x8000, 0x4000, 0x0004, 0x0002, 0x0008, 0x0001, 0x2000, 0x0010},
    {0x8000, 0x0002, 0x4000, 0x0004, 0x0008, 0x0001, 0x2000, 0x0010},
    {0x0004, 0x0008, 0x0002, 0x0001, 0x4000, 0x8000, 0x2000, 0x0010},
};

TEST(FootballGuestPad, EachControlGivesItsActionsButtonAndMasksCombine) {
    for (std::uint8_t s = 0; s < 5; ++s) {
        const FootballBindings b = *kesvara::scheme_bindings(static_cast<kesvara::ControllerScheme>(s));
        for (std::uint32_t profile = 0; profile < 3; ++profile) {
            std::array<std::uint16_t, 8> single{};  // by control
            for (std::size_t action = 0; action < 8; ++action) {
                // Inverts the binding: b gives the control of an action, while the mask below is
                // by control. As b is a permutation, all eight slots get filled.
                single[static_cast<unsigned>(b[action])] = profile_table[profile][action];
            }
            for (std::uint16_t mask = 0; mask < 256; ++mask) {
                std::uint16_t expected = 0;
                for (unsigned c = 0; c < 8; ++c) {
                    if ((mask & (1u << c)) != 0) expected |= single[c];
                }
                const auto word = kesvara::football_guest_pad(b, mask, profile);
                ASSERT_TRUE(word.has_value());
                ASSERT_EQ(*word, expected) << int(s) << " " << profile << " " << mask;
                ASSERT_EQ(*word & 0x1F00, 0) << "never Start or the D-pad";
            }
        }
    }
}

TEST(FootballActionButton, EachActionsButtonUnderEachControllerType) {
    for (std::uint32_t profile = 0; profile < 3; ++profile) {
        for (std::uint8_t action = 0; action < 8; ++action) {
            EXPECT_EQ(kesvara::football_action_button(profile, static_cast<FootballAction>(action)),
                      std::optional<std::uint16_t>(profile_table[profile][action]))
                << profile << " " << int{action};
        }
    }
    EXPECT_FALSE(kesvara::football_action_button(3, FootballAction::pass).has_value());
    EXPECT_FALSE(kesvara::football_action_button(0, static_cast<FootballAction>(8)).has_value());
}

TEST(FootballGuestPad, InvalidInputsGiveNothing) {
    const FootballBindings type1 = *kesvara::scheme_bindings(kesvara::ControllerScheme::type1);
    // Bits 2 and 7 are those of west and r2, which type1 gives to pass and cursor; profile 0 has
    // 0x8000 and 0x0010 for them, together 0x8010.
    EXPECT_EQ(kesvara::football_guest_pad(type1, (1u << 2) | (1u << 7), 0), std::optional<std::uint16_t>(0x8010));
    EXPECT_EQ(kesvara::football_guest_pad(type1, 0, 0), std::optional<std::uint16_t>(0));
    EXPECT_FALSE(kesvara::football_guest_pad(type1, 1, 3).has_value());
    // 256 is bit 8, the first with no control behind it; such a mask is refused whole, not trimmed
    // to its low byte.
    EXPECT_FALSE(kesvara::football_guest_pad(type1, 256, 0).has_value());
    EXPECT_FALSE(kesvara::football_guest_pad(type1, 0xFFFF, 1).has_value());
    FootballBindings repeated = type1;
    repeated[7] = P::west;
    // With an empty mask no button depends on the repeated control, so this shows that the binding
    // is checked whatever is held.
    EXPECT_FALSE(kesvara::football_guest_pad(repeated, 0, 0).has_value());
}

}  // namespace
