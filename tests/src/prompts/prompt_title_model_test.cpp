// The title model's start prompt: the plan over a synthetic title screen, the
// refusals of every proof, and the suppression of the twenty calls.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "kesvara/prompt_title_model.hpp"
#include "prompt_text_scene.hpp"

namespace {

using namespace prompt_text_test;
using kesvara::prompt_detail::suppress_pal_title_prompt;

// The plan carries the list bounds, model address and call addresses along with the text, because
// suppression is given only memory, digests and this plan.
TEST(TitlePlan, PlansTheLineAndFindsTheTwentyCallsInListOrder) {
    const TitleScene scene;
    const auto plan = scene.plan("Start");
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(plan->text, "PRESS Start");
    EXPECT_EQ(plan->x, 127);
    EXPECT_EQ(plan->y, 164);
    EXPECT_EQ(plan->size, 12);
    EXPECT_EQ(plan->style, 0);
    EXPECT_EQ(plan->label, "Start");
    EXPECT_EQ(plan->start, scene.start);
    EXPECT_EQ(plan->end, scene.end);
    EXPECT_EQ(plan->list_base, list_base);
    EXPECT_EQ(plan->model, model);
    EXPECT_EQ(plan->quads, scene.quads);

    struct Case {
        std::string_view label, text;
        std::int16_t x;
    };
    // Every x here equals 160 - 3 * n, with n the number of characters in the whole line: "PRESS
    // Cross" has 11 and starts at 127, "PRESS A" has 7 and starts at 139. The last row holds the
    // longest accepted label, 22 characters, which makes 28 in all and an x of 76.
    const Case cases[] = {
        {"\u00D7", "PRESS Cross", 127},          {"\u25CB", "PRESS Circle", 124},
        {"\u25A1", "PRESS Square", 124},         {"\u25B3", "PRESS Triangle", 118},
        {"+", "PRESS Plus", 130},                {"-", "PRESS Minus", 127},
        {"D-pad up", "PRESS D pad up", 118},     {"A", "PRESS A", 139},
        {"Abcdefghijklmnopqrstu9", "PRESS Abcdefghijklmnopqrstu9", 76},
    };
    for (const Case& c : cases) {
        const auto p = scene.plan(c.label);
        ASSERT_TRUE(p.has_value()) << c.label;
        EXPECT_EQ(p->text, c.text);
        EXPECT_EQ(p->x, c.x) << c.label;
        EXPECT_EQ(p->label, c.label);
    }
    // The second screen state with its lowest counter.
    TitleScene second;
    // 0xFFFFFFF5 is -11 as a signed word, so the counter has to be read as signed. In state 2 it
    // may run from -11 to 100; the refusals below use -12 and 101. The first state is tried at
    // 999, one below its refused 1000.
    second.memory.word(0xBE944, 2);
    second.memory.word(0xBE948, 0xFFFFFFF5u);
    EXPECT_TRUE(second.plan("Start").has_value());
    second.memory.word(0xBE948, 100);
    EXPECT_TRUE(second.plan("Start").has_value());
    TitleScene first;
    first.memory.word(0xBE948, 999);
    EXPECT_TRUE(first.plan("Start").has_value());
}

// Each mutation of the title screen, its model, tree, font or display list
// (or of the label) gives the empty plan.
TEST(TitlePlan, AnyDifferenceGivesTheEmptyPlan) {
    using Mutation = std::function<void(TitleScene&)>;
    // The inner lambda captures by copy because it runs long after the call that made it has
    // returned.
    const auto word = [](std::uint32_t at, std::uint32_t value) {
        return [=](TitleScene& s) { s.memory.word(at, value); };
    };
    // Flipping the lowest bit changes the byte whatever it held, so these cases don't depend on
    // the scene's contents.
    const auto byte_xor = [](std::uint32_t at) { return [=](TitleScene& s) { s.memory.byte(at, s.memory.byte(at) ^ 1); }; };
    // The record at index 9 of the 176-byte records that start 0x500 into the model. Cases below
    // overwrite its words at +0x44 (texture) and +0x9C (vertex back-pointer).
    const std::uint32_t list9 = model + 0x500 + 176 * 9;
    // Each entry disturbs one condition and leaves the rest of the scene as built, so a refusal
    // points to the check named beside it. Where a limit is tested, the value lies just outside
    // it, as with counter 1000.
    const std::pair<const char*, Mutation> cases[] = {
        {"screen state 0", word(0xBE944, 0)},
        {"screen state 3", word(0xBE944, 3)},
        {"title word", word(0xBE960, 0x80086FD4u)},
        {"state 1 counter 1000", word(0xBE948, 1000)},
        {"state 2 counter -12", [](TitleScene& s) { s.memory.word(0xBE944, 2); s.memory.word(0xBE948, 0xFFFFFFF4u); }},
        {"state 2 counter 101", [](TitleScene& s) { s.memory.word(0xBE944, 2); s.memory.word(0xBE948, 101); }},
        {"list buffer", word(0xA4AA4, 0x800D0328u)},
        {"start at the buffer", [](TitleScene& s) { s.start = list_base; }},
        {"start unaligned", [](TitleScene& s) { s.start += 4; }},
        {"end unaligned", [](TitleScene& s) { s.end += 4; }},
        {"start at end", [](TitleScene& s) { s.start = s.end; }},
        {"list limit below end", [](TitleScene& s) { s.memory.word(0x9E0C8, s.end - 8); }},
        {"list limit past the buffer", word(0x9E0C8, list_base + 0x10010)},
        {"screen record unaligned", word(0x9E02C, screen_record + 2)},
        {"screen record past RAM", word(0x9E02C, 0x807FFFECu)},
        {"screen record in KSEG1", word(0x9E02C, 0xA0100000u)},
        {"screen byte 18", [](TitleScene& s) { s.memory.byte((screen_record & 0x7FFFFF) + 18, 1); }},
        {"screen width", [](TitleScene& s) { s.memory.half((screen_record & 0x7FFFFF) + 20, 321); }},
        {"screen height", [](TitleScene& s) { s.memory.half((screen_record & 0x7FFFFF) + 22, 239); }},
        {"title data pointer", word(0xBEA1C, 0x80087464u)},
        {"title data byte", byte_xor(0x87460 + 31)},
        {"model unaligned", word(0x85428, model + 4)},
        {"model past RAM", word(0x85428, 0x807FE9F8u)},
        {"model below RAM", word(0x85428, 0x7FFFFFF8u)},
        {"model header word", word(0x85408, 0x1611)},
        {"model header float", word(0x85418, 0x41700001u)},
        {"model header last", word(0x8542C, 0x32323201u)},
        {"texture within one number", word(model + 0x500 + 176 * 1 + 0x44, texture_of(22) + 8)},
        {"texture zero", word(model + 0x500 + 0x44, 0)},
        {"texture unaligned", word(list9 + 0x44, texture_of(24) + 4)},
        {"texture past RAM", word(list9 + 0x44, 0x800000)},
        {"vertex back-pointer", word(list9 + 0x9C, model + 64 * 9 + 4)},
        {"record list pointer", word(model + 0x12C0 + 40 * 4, model + 0x1210 - 176 * 3)},
        {"model byte", byte_xor((model & 0x7FFFFF) + 0x100)},
        {"root display list", word(root + 0x24, list_address(0))},
        {"root parent", word(root + 0x44, objects)},
        {"root mark", word(root + 0x80, 0x800A7494u)},
        {"root not a record", word(0xBE958, root + 4)},
        {"child parent", word(child_record(6) + 0x44, objects)},
        {"child not a record", word(child_record(5) + 0x4C, child_record(6) + 152 * 300)},
        {"child list between lists", word(child_record(2) + 0x24, list_address(19) + 8)},
        {"child list past the lists", word(child_record(2) + 0x24, list_address(20))},
        {"repeated list", word(child_record(3) + 0x24, list_address(child_lists[4]))},
        {"nineteen children", word(child_record(18) + 0x4C, 0)},
        {"twenty-one children", word(child_record(19) + 0x4C, objects)},
        {"font byte", byte_xor(0x352800 + 0x2FFF)},
        {"list called twice",
         [](TitleScene& s) {
             // Appends a matrix command and a second call of list 5, 16 bytes in all, and moves
             // the end behind them. The limit word at 0x9E0C8 has to move too: a limit below the
             // end is refused by itself, and this case would then pass without the repeated call
             // being noticed.
             s.memory.word(s.end, 0xDA380003u);
             s.memory.word(s.end + 4, 0x80110000u);
             s.memory.word(s.end + 8, 0xDE000000u);
             s.memory.word(s.end + 12, list_address(5));
             s.end += 16;
             s.memory.word(0x9E0C8, s.end);
         }},
        {"a call without its matrix", [](TitleScene& s) { s.memory.word(s.quads[7] - 8, 0xDA380001u); }},
        {"a matrix past RAM", [](TitleScene& s) { s.memory.word(s.quads[3] - 4, 0x807FFFC8u); }},
        {"a matrix unaligned", [](TitleScene& s) { s.memory.word(s.quads[3] - 4, 0x80110004u); }},
        {"a call into a list", [](TitleScene& s) { s.memory.word(s.quads[3] + 4, list_address(3) + 4); }},
        {"nineteen calls", [](TitleScene& s) { s.memory.word(s.quads[19], 0); }},
        {"a call first in the scan", [](TitleScene& s) { s.start = s.quads[0]; }},
        {"list end before the last call", [](TitleScene& s) { s.end = s.quads[19]; }},
    };
    // If the untouched scene gave no plan, every refusal below would hold for the wrong reason.
    const TitleScene pristine;
    ASSERT_TRUE(pristine.plan("Start").has_value());
    for (const auto& [name, mutate] : cases) {
        // A fresh scene for each case keeps one mutation from hiding the effect of the next.
        TitleScene scene;
        mutate(scene);
        EXPECT_FALSE(scene.plan("Start").has_value()) << name;
    }
    // Of these labels only "Start " with its trailing space is accepted. The second has 23
    // characters, one more than the longest label that plans, and a doubled multiplication sign is
    // refused although a single one becomes "Cross".
    for (std::string_view label : {"", "Abcdefghijklmnopqrstuvw", ".", "A+B", "A_B", "\u00D7\u00D7", "Start "}) {
        EXPECT_EQ(pristine.plan(label).has_value(), label == "Start ") << label;
    }
    // The public plan: nothing off the title screen, nothing without the profile's digests.
    TitleScene other;
    // The public function takes no digests from the caller, unlike the one in prompt_detail that
    // is used further down.
    other.memory.word(0xBE944, 0);
    EXPECT_FALSE(kesvara::plan_pal_title_prompt(other.memory.bytes, other.start, other.end, "A"));
    if (!kesvara::prompt_detail::pal_title_prompt_digests().model.present)
        EXPECT_FALSE(kesvara::plan_pal_title_prompt(pristine.memory.bytes, pristine.start, pristine.end, "A"));
    // A screen of another size, and a profile without a digest.
    std::vector<std::uint8_t> small(pristine.memory.bytes.begin(), pristine.memory.bytes.end() - 4);
    // The memory is four bytes short while bounds, label and digests stay those of the pristine
    // scene, so the length alone has to cause the refusal.
    EXPECT_FALSE(kesvara::prompt_detail::plan_pal_title_prompt(small, pristine.start, pristine.end, "A", pristine.digests));
    for (kesvara::ProfileDigest kesvara::prompt_detail::TitlePromptDigests::*member :
         {&kesvara::prompt_detail::TitlePromptDigests::words, &kesvara::prompt_detail::TitlePromptDigests::model,
          &kesvara::prompt_detail::TitlePromptDigests::font}) {
        // Clears one digest at a time through the member pointer. An absent digest must refuse the
        // plan, not skip the check it belongs to.
        auto digests = pristine.digests;
        digests.*member = {};
        EXPECT_FALSE(kesvara::prompt_detail::plan_pal_title_prompt(pristine.memory.bytes, pristine.start, pristine.end,
                                                                   "A", digests));
    }
}

TEST(TitlePlan, SuppressionZeroesExactlyTheTwentyCalls) {
    TitleScene scene;
    const auto plan = scene.plan("A");
    ASSERT_TRUE(plan.has_value());
    std::vector<std::uint8_t> expected = scene.memory.bytes;
    // The mask turns a guest address into an offset in RAM, for example 0x80110000 into 0x110000.
    // Only the 8 bytes of each call are cleared; comparing the whole memory afterwards shows that
    // the matrix commands before the calls stay.
    for (std::uint32_t at : scene.quads) std::fill_n(expected.begin() + (at & 0x7FFFFF), 8, 0);
    EXPECT_TRUE(suppress_pal_title_prompt(scene.memory.span(), *plan, scene.digests));
    EXPECT_TRUE(scene.memory.bytes == expected);
}

// Suppression must prove the screen again and not rely on a plan that was right earlier. A refusal
// writes nothing, so no call is cleared when a later check fails.
TEST(TitlePlan, SuppressionRefusesWhenAnythingChangedSincePlanning) {
    const std::pair<const char*, std::function<void(TitleScene&)>> changes[] = {
        {"calls moved", [](TitleScene& s) { s.build_list(8); }},
        {"font byte", [](TitleScene& s) { s.memory.byte(0x352800, s.memory.byte(0x352800) ^ 0x80); }},
        {"model byte", [](TitleScene& s) { s.memory.byte((model & 0x7FFFFF) + 3, 0); }},
        {"title state", [](TitleScene& s) { s.memory.word(0xBE944, 0); }},
    };
    for (const auto& [name, change] : changes) {
        TitleScene scene;
        const auto plan = scene.plan("A");
        ASSERT_TRUE(plan.has_value());
        change(scene);
        // Taken after the change, so that the comparison sees only what suppression itself might
        // write.
        const std::vector<std::uint8_t> before = scene.memory.bytes;
        EXPECT_FALSE(suppress_pal_title_prompt(scene.memory.span(), *plan, scene.digests)) << name;
        EXPECT_TRUE(scene.memory.bytes == before) << name;
    }
    // A plan for other bounds or another model is not the one found now.
    TitleScene scene;
    auto plan = scene.plan("A");
    ASSERT_TRUE(plan.has_value());
    // Here memory still matches and only the plan is altered, by one 8-byte command. Checking the
    // screen alone would let this through; the plan has to be compared with the one found now.
    plan->quads[0] += 8;
    const std::vector<std::uint8_t> before = scene.memory.bytes;
    EXPECT_FALSE(suppress_pal_title_prompt(scene.memory.span(), *plan, scene.digests));
    EXPECT_TRUE(scene.memory.bytes == before);
}

}  // namespace
