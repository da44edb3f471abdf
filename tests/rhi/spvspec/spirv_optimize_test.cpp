// Specialisation runs: constant patching, folding, branch and switch folding,
// removal of unreachable blocks and dead values, phi compaction, compaction.
#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

#include "spirv_test_support.hpp"

namespace {

using namespace spvspec_test;
using spvspec::None;
using spvspec::Shader;
using spvspec::SpecConstant;

// A module from a named fixture, parsed and ready to specialise. The member order matters: names
// is filled from words, so words has to be declared, and thereby initialised, before it.
struct Fixture {
    Words words;
    Shader shader;
    std::map<std::string, uint32_t> names;

    explicit Fixture(const std::string& name) : words(loadFixture(name)), names(namesOf(words)) {
        const ParseOutcome outcome = parseCapturing(shader, words);
        // An EXPECT rather than an ASSERT, since ASSERT macros return from the enclosing function
        // with a value expression, which a constructor can't do. A test therefore goes on after a
        // failed parse, and its next checks fail as well.
        EXPECT_TRUE(outcome.ok) << outcome.errors;
    }

    // The ids come from the input module, yet the tests look them up in specialised output too,
    // where the debug names may be gone. That works because specialisation keeps the ids as they
    // were. A name the fixture lacks makes at() throw, which fails the test.
    uint32_t id(const std::string& name) const { return names.at(name); }
};

bool hasLabel(const Words& words, uint32_t id) {
    // False both when nothing defines the id and when something other than a label does, so a
    // removed block and a wrong id look alike. Tests that expect false should take the id from the
    // fixture's names.
    const std::optional<Decoded> d = definitionIn(words, id);
    return d && d->opCode == spv::OpLabel;
}

// Values stored to the output buffer (the literal of each OpStore's constant).
std::vector<uint32_t> storedConstants(const Words& words) {
    const auto decoded = decode(words);
    std::vector<uint32_t> values;
    for (const Decoded& d : decoded) {
        if (d.opCode == spv::OpStore) {
            // OpStore holds its pointer in word 1 and the stored object in word 2; OpConstant
            // holds its type, its result id and then the literal from word 3. Stores of computed
            // values and of unpatched specialisation constants are skipped, so a short list
            // doesn't prove that few stores are left.
            const Decoded* value = definitionOf(decoded, d.words[2]);
            if (value != nullptr && value->opCode == spv::OpConstant) values.push_back(value->words[3]);
        }
    }
    // Sorted so that the expected lists don't depend on the order of the blocks in the module.
    std::sort(values.begin(), values.end());
    return values;
}

size_t specIdDecorations(const Words& words) {
    size_t n = 0;
    for (const Decoded& d : decode(words)) {
        // Adds 1 for a match and 0 otherwise. Word 1 of OpDecorate is the target and word 2 the
        // decoration; the opcode is tested first because shorter instructions have no word 2.
        n += d.opCode == spv::OpDecorate && d.words[2] == spv::DecorationSpecId;
    }
    return n;
}

TEST(Optimizer, WithoutConstantsOrDeadCodeRemovalTheModuleIsUnchanged) {
    for (const char* name : {"branch", "switch", "phi", "nested", "loop_variable", "merge_lookalike"}) {
        SCOPED_TRACE(name);
        Fixture f(name);
        // False as the last argument limits the run to patching. With no constants given there is
        // nothing to patch either, so the output must equal the input word for word, debug names
        // included.
        const Specialised out = specialise(f.shader, {}, false);
        ASSERT_TRUE(out.ok) << out.errors;
        EXPECT_EQ(out.words, f.words);
    }
}

TEST(Optimizer, PatchesAConstantAndRemovesItsSpecId) {
    Fixture f("branch");
    const Specialised out = specialise(f.shader, {{3, {7}}}, false);
    ASSERT_TRUE(out.ok) << out.errors;
    const std::optional<Decoded> constant = definitionIn(out.words, f.id("mode"));
    ASSERT_TRUE(constant.has_value());
    // Patching turns OpSpecConstant into OpConstant in place. Both take four words for a 32-bit
    // value (opcode and length, type, result id, literal), so the constant itself doesn't change
    // the module's size.
    EXPECT_EQ(constant->opCode, spv::OpConstant);
    EXPECT_EQ(constant->words.size(), 4u);
    EXPECT_EQ(constant->words[3], 7u);
    EXPECT_EQ(specIdDecorations(f.words), 1u);
    EXPECT_EQ(specIdDecorations(out.words), 0u);
    // Only the four words of the decoration are gone; branches stay.
    EXPECT_EQ(out.words.size(), f.words.size() - 4);
    EXPECT_EQ(countOpcode(out.words, spv::OpBranchConditional), 1u);
    EXPECT_EQ(validate(out.words), "");
}

TEST(Optimizer, RefusesAValueCountThatDiffers) {
    Fixture f("branch");
    // SpecId 3 belongs to a 32-bit constant, which takes one word, so two values can't fit. The
    // run must fail rather than drop the second one.
    const Specialised out = specialise(f.shader, {{3, {7, 8}}});
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.errors,
              "Optimization error. Value count for specialization constant 3 differs from the expected size.\n");
}

TEST(Optimizer, RefusesTheSameSpecIdTwice) {
    Fixture f("branch");
    // The first entry turns the constant into OpConstant, which is opcode 43. The second entry
    // then finds an instruction that is no longer a specialisation constant and is refused, so
    // neither the first nor the last value silently wins.
    const Specialised out = specialise(f.shader, {{3, {7}}, {3, {1}}});
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.errors, "Optimization error. Can't patch opCode 43.\n");
}

TEST(Optimizer, IgnoresSpecIdsNoConstantCarries) {
    Fixture f("branch");
    // The module has a single SpecId, 3, yet the table has four entries, so ids 0 to 2 are gaps in
    // it. Below, 1 hits such a gap, 99 lies past the end, and 0xFFFFFFFF is the largest id, where
    // adding one would wrap to 0.
    ASSERT_EQ(f.shader.specializations.size(), 4u);
    // The last entry has no values at all. With no constant to compare against, its count isn't an
    // error either.
    const Specialised out = specialise(f.shader, {{1, {5}}, {99, {5}}, {0xFFFFFFFF, {}}}, false);
    ASSERT_TRUE(out.ok) << out.errors;
    EXPECT_EQ(out.errors, "");
    EXPECT_EQ(out.words, f.words);
}

TEST(Optimizer, RefusesAShaderThatDidNotParse) {
    Words words = loadFixture("loop_phi");
    Shader shader;
    // This fixture is one the parser turns down. The test needs that failure, since it checks that
    // specialise looks at the outcome of the parse before it touches the words.
    ASSERT_FALSE(parseCapturing(shader, words).ok);
    const Specialised out = specialise(shader, {});
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.errors, "Optimization error. The shader was not parsed successfully.\n");
}

// One way through the branch fixture: the value for SpecId 3, the block that must stay, the block
// that must go, and the literal of the one store left. Mode 7 takes the then side, which stores 1;
// mode 1 takes the else side, which stores 2.
struct BranchCase {
    uint32_t mode;
    const char* kept;
    const char* removed;
    uint32_t stored;
};

TEST(Optimizer, FoldsASelectionOnAConstant) {
    for (const BranchCase& c : {BranchCase{7, "then", "else", 1}, BranchCase{1, "else", "then", 2}}) {
        SCOPED_TRACE(c.mode);
        Fixture f("branch");
        // Leaving out the last argument runs the whole optimiser: patching, folding and removal of
        // dead code.
        const Specialised out = specialise(f.shader, {{3, {c.mode}}});
        ASSERT_TRUE(out.ok) << out.errors;
        EXPECT_EQ(validate(out.words), "");
        EXPECT_EQ(countOpcode(out.words, spv::OpBranchConditional), 0u);
        // The merge instruction has to go with the conditional branch, since SPIR-V allows
        // OpSelectionMerge only right before a conditional branch or a switch.
        EXPECT_EQ(countOpcode(out.words, spv::OpSelectionMerge), 0u);
        EXPECT_TRUE(hasLabel(out.words, f.id(c.kept)));
        EXPECT_FALSE(hasLabel(out.words, f.id(c.removed)));
        // The merge block survives: the kept side still branches to it.
        EXPECT_TRUE(hasLabel(out.words, f.id("merge")));
        // The comparison served the conditional branch alone. Once that is a plain branch, nothing
        // uses the value and it is removed as well.
        EXPECT_FALSE(defines(out.words, f.id("is_seven")));
        EXPECT_EQ(storedConstants(out.words), std::vector<uint32_t>{c.stored});
        EXPECT_LT(out.words.size(), f.words.size());

        // The entry block now ends in a branch to the kept side.
        const auto decoded = decode(out.words);
        // Blocks keep their order and the entry block comes first in its function, so the first
        // OpBranch found is the one that replaced the conditional branch. It has two words: opcode
        // with length, and the target.
        const auto branch = std::find_if(decoded.begin(), decoded.end(),
                                         [](const Decoded& d) { return d.opCode == spv::OpBranch; });
        ASSERT_NE(branch, decoded.end());
        EXPECT_EQ(branch->words.size(), 2u);
        EXPECT_EQ(branch->words[1], f.id(c.kept));
    }
}

TEST(Optimizer, DropsDebugNamesAndSourceAndKeepsTheHeader) {
    Fixture f("branch");
    // These assertions make sure the input has debug instructions at all; without them the zero
    // counts further down would prove nothing.
    ASSERT_GT(countOpcode(f.words, spv::OpName), 0u);
    ASSERT_GT(countOpcode(f.words, spv::OpMemberName), 0u);
    ASSERT_GT(countOpcode(f.words, spv::OpSource), 0u);
    const Specialised out = specialise(f.shader, {});
    ASSERT_TRUE(out.ok) << out.errors;
    EXPECT_EQ(countOpcode(out.words, spv::OpName), 0u);
    EXPECT_EQ(countOpcode(out.words, spv::OpMemberName), 0u);
    EXPECT_EQ(countOpcode(out.words, spv::OpSource), 0u);
    ASSERT_GE(out.words.size(), 5u);
    // The five header words are magic number, version, generator, id bound and schema. The bound
    // may stay as it is after removals because it is only an upper limit: gaps between ids are
    // valid, a lower bound than the largest id isn't.
    EXPECT_TRUE(std::equal(out.words.begin(), out.words.begin() + 5, f.words.begin()));
    // The unspecialised constant keeps its SpecId and the branch stays.
    EXPECT_EQ(specIdDecorations(out.words), 1u);
    EXPECT_EQ(countOpcode(out.words, spv::OpBranchConditional), 1u);
    EXPECT_EQ(validate(out.words), "");
}

// One selector value for the switch fixture, with the block it must lead to, the blocks that must
// vanish and the literal of the store left. Selector 9 matches no case and so tests the default.
struct SwitchCase {
    uint32_t selector;
    const char* chosen;
    std::vector<const char*> removed;
    uint32_t stored;
};

TEST(Optimizer, FoldsASwitchOnAConstant) {
    const SwitchCase cases[] = {
        {2, "case_two", {"case_one", "default"}, 2},
        {1, "case_one", {"case_two", "default"}, 1},
        {9, "default", {"case_one", "case_two"}, 3},
    };
    for (const SwitchCase& c : cases) {
        SCOPED_TRACE(c.selector);
        Fixture f("switch");
        const Specialised out = specialise(f.shader, {{0, {c.selector}}});
        ASSERT_TRUE(out.ok) << out.errors;
        EXPECT_EQ(validate(out.words), "");

        const auto decoded = decode(out.words);
        const auto sw = std::find_if(decoded.begin(), decoded.end(),
                                     [](const Decoded& d) { return d.opCode == spv::OpSwitch; });
        ASSERT_NE(sw, decoded.end());
        // A folded switch isn't turned into a branch. It stays an OpSwitch without cases, whose
        // three words are opcode with length, selector and default target, and the chosen block
        // becomes that default. For selector 2 the default target is thus case_two.
        ASSERT_EQ(sw->words.size(), 3u);
        // With no cases left the selector's value no longer matters, so the switch is pointed at
        // an integer constant the parser picked out. The original selector can then be removed if
        // nothing else uses it.
        EXPECT_EQ(sw->words[1], f.shader.defaultSwitchOpConstantInt);
        EXPECT_EQ(sw->words[2], f.id(c.chosen));
        // The selection merge stays here, unlike for a folded conditional branch, because the
        // instruction after it is still a switch.
        EXPECT_EQ(countOpcode(out.words, spv::OpSelectionMerge), 1u);
        EXPECT_TRUE(hasLabel(out.words, f.id(c.chosen)));
        EXPECT_TRUE(hasLabel(out.words, f.id("merge")));
        for (const char* removed : c.removed) {
            EXPECT_FALSE(hasLabel(out.words, f.id(removed))) << removed;
        }
        EXPECT_EQ(storedConstants(out.words), std::vector<uint32_t>{c.stored});
    }
}

TEST(Optimizer, PhiLosesRemovedParentsAndFoldsFurther) {
    // Two foldings in a chain. Flag 1 removes the first else block, so the phi keeps the value
    // from the then side, the second selection folds to second_then and the store of 1 is left.
    // Flag 0 goes the other way at both selections and leaves the store of 4.
    struct PhiCase {
        uint32_t flag;
        const char* removedParent;
        const char* keptSecond;
        const char* removedSecond;
        uint32_t stored;
    };
    for (const PhiCase& c : {PhiCase{1, "else", "second_then", "second_else", 1},
                             PhiCase{0, "then", "second_else", "second_then", 4}}) {
        SCOPED_TRACE(c.flag);
        Fixture f("phi");
        const Specialised out = specialise(f.shader, {{1, {c.flag}}});
        ASSERT_TRUE(out.ok) << out.errors;
        EXPECT_EQ(validate(out.words), "");
        const std::optional<Decoded> phi = definitionIn(out.words, f.id("joined"));
        ASSERT_TRUE(phi.has_value());
        // Opcode with length, type and result id, then one pair of value and parent block: 3 + 2 =
        // 5 words. A pair naming a removed parent would make the module invalid.
        EXPECT_EQ(phi->words.size(), 5u);
        EXPECT_FALSE(hasLabel(out.words, f.id(c.removedParent)));
        // The phi's single value decided the second selection.
        EXPECT_FALSE(defines(out.words, f.id("joined_is_two")));
        EXPECT_EQ(countOpcode(out.words, spv::OpBranchConditional), 0u);
        EXPECT_TRUE(hasLabel(out.words, f.id(c.keptSecond)));
        EXPECT_FALSE(hasLabel(out.words, f.id(c.removedSecond)));
        EXPECT_EQ(storedConstants(out.words), std::vector<uint32_t>{c.stored});
    }
}

TEST(Optimizer, PhiKeepsPairsWhoseParentsStillBranchToIt) {
    Fixture f("phi");
    // Only patching: no folding, so both parents stay and so do both pairs.
    const Specialised out = specialise(f.shader, {{1, {1}}}, false);
    ASSERT_TRUE(out.ok) << out.errors;
    const std::optional<Decoded> phi = definitionIn(out.words, f.id("joined"));
    ASSERT_TRUE(phi.has_value());
    // Three leading words and two pairs of two: 3 + 2 * 2 = 7.
    EXPECT_EQ(phi->words.size(), 7u);
    EXPECT_EQ(validate(out.words), "");
}

TEST(Optimizer, ValuesComputedFromRuntimeDataStayVariable) {
    Fixture f("variable");
    // The constant is known after patching, but the sum built from it also needs data read at run
    // time. One unknown operand is enough to keep the result, and the selection that depends on
    // it, unfolded.
    const Specialised out = specialise(f.shader, {{2, {5}}});
    ASSERT_TRUE(out.ok) << out.errors;
    EXPECT_EQ(validate(out.words), "");
    EXPECT_EQ(countOpcode(out.words, spv::OpBranchConditional), 1u);
    EXPECT_TRUE(hasLabel(out.words, f.id("then")));
    EXPECT_TRUE(hasLabel(out.words, f.id("else")));
    EXPECT_TRUE(defines(out.words, f.id("sum")));
    const std::optional<Decoded> constant = definitionIn(out.words, f.id("bias"));
    ASSERT_TRUE(constant.has_value());
    // Patching doesn't depend on folding: the constant becomes a plain one even where its users
    // have to stay.
    EXPECT_EQ(constant->opCode, spv::OpConstant);
}

TEST(Optimizer, FloatConstantsAreNeverFolded) {
    Fixture f("float");
    // The bit patterns of 0.0 and 1.0. Both must leave the selection alone, so the test doesn't
    // pass merely because one of the values happens to favour a side.
    for (uint32_t bits : {0u, 0x3F800000u}) {
        const Specialised out = specialise(f.shader, {{4, {bits}}});
        ASSERT_TRUE(out.ok) << out.errors;
        EXPECT_EQ(validate(out.words), "");
        EXPECT_EQ(countOpcode(out.words, spv::OpBranchConditional), 1u);
        EXPECT_TRUE(defines(out.words, f.id("scale_bits")));
        EXPECT_TRUE(hasLabel(out.words, f.id("then")));
        EXPECT_TRUE(hasLabel(out.words, f.id("else")));
    }
}

TEST(Optimizer, MergeIsFoundByInstructionNotByWordPattern) {
    Fixture f("merge_lookalike");
    // The word three before the conditional branch looks like an OpSelectionMerge.
    const auto decoded = decode(f.words);
    // Finds the word offset of the first conditional branch: starts after the five header words
    // and adds up the lengths of the instructions before it.
    size_t word = 5;
    for (const Decoded& d : decoded) {
        if (d.opCode == spv::OpBranchConditional) break;
        word += d.words.size();
    }
    // The first word of an instruction holds its length in the upper 16 bits and its opcode in the
    // lower 16. A real OpSelectionMerge is three words long and would start exactly here, so code
    // that looks three words back, instead of stepping by instruction, would take this word for
    // one.
    ASSERT_EQ(f.words[word - 3], (3u << 16) | spv::OpSelectionMerge);

    for (uint32_t stop : {1u, 0u}) {
        SCOPED_TRACE(stop);
        const Specialised out = specialise(f.shader, {{5, {stop}}});
        ASSERT_TRUE(out.ok) << out.errors;
        EXPECT_EQ(validate(out.words), "");
        EXPECT_EQ(countOpcode(out.words, spv::OpBranchConditional), 0u);
        EXPECT_EQ(countOpcode(out.words, spv::OpStore), 1u);
        EXPECT_TRUE(hasLabel(out.words, f.id("body")));
        EXPECT_TRUE(hasLabel(out.words, f.id("merge")));
        // Breaking at once, the body runs once and nothing reaches the
        // continue block: the loop is gone. Otherwise it still loops.
        EXPECT_EQ(countOpcode(out.words, spv::OpLoopMerge), stop ? 0u : 1u);
        EXPECT_EQ(hasLabel(out.words, f.id("continue")), stop == 0);
    }
}

TEST(Optimizer, RemovesNestedBlocksAndValuesOnlyTheyUsed) {
    Fixture f("nested");
    // Mode 1 takes the then side. The whole else side goes with its inner selection, even though
    // the inner condition itself could not be folded: the blocks are removed because nothing
    // reaches them.
    const Specialised out = specialise(f.shader, {{3, {1}}});
    ASSERT_TRUE(out.ok) << out.errors;
    EXPECT_EQ(validate(out.words), "");
    for (const char* removed : {"else", "inner_then", "inner_else", "inner_merge"}) {
        EXPECT_FALSE(hasLabel(out.words, f.id(removed))) << removed;
    }
    EXPECT_TRUE(hasLabel(out.words, f.id("then")));
    EXPECT_TRUE(hasLabel(out.words, f.id("merge")));
    // The multiply and the load feeding it are gone, and so is the decoration
    // of a value in a removed block.
    EXPECT_FALSE(defines(out.words, f.id("only_in_else")));
    EXPECT_FALSE(defines(out.words, f.id("inner_value")));
    EXPECT_EQ(countOpcode(out.words, spv::OpIMul), 0u);
    EXPECT_EQ(countOpcode(out.words, spv::OpLoad), 0u);
    for (const Decoded& d : decode(out.words)) {
        // A decoration left behind would target an id that nothing defines any more. Word 2 is
        // read only for OpDecorate, as the && stops at other opcodes.
        EXPECT_FALSE(d.opCode == spv::OpDecorate && d.words[2] == spv::DecorationRelaxedPrecision);
    }
    EXPECT_EQ(countOpcode(out.words, spv::OpBranchConditional), 0u);
    EXPECT_EQ(storedConstants(out.words), std::vector<uint32_t>{1});

    // The other way the inner selection stays, since it depends on loaded data.
    const Specialised other = specialise(f.shader, {{3, {9}}});
    ASSERT_TRUE(other.ok) << other.errors;
    EXPECT_EQ(validate(other.words), "");
    EXPECT_FALSE(hasLabel(other.words, f.id("then")));
    EXPECT_EQ(countOpcode(other.words, spv::OpBranchConditional), 1u);
    EXPECT_TRUE(defines(other.words, f.id("only_in_else")));
    EXPECT_TRUE(hasLabel(other.words, f.id("inner_merge")));
}

TEST(Optimizer, FoldsAroundLoopsThatKeepStateInVariables) {
    Fixture f("loop_variable");
    // SpecId 6 decides whether the loop runs: 0 goes to the skip block and 1 enters the loop.
    const Specialised skipped = specialise(f.shader, {{6, {0}}});
    ASSERT_TRUE(skipped.ok) << skipped.errors;
    EXPECT_EQ(validate(skipped.words), "");
    EXPECT_TRUE(hasLabel(skipped.words, f.id("skip")));
    // The loop is gone although its back edge still named its header.
    EXPECT_FALSE(hasLabel(skipped.words, f.id("header")));
    EXPECT_EQ(countOpcode(skipped.words, spv::OpLoopMerge), 0u);
    EXPECT_EQ(countOpcode(skipped.words, spv::OpBranchConditional), 0u);
    EXPECT_LT(skipped.words.size(), f.words.size());

    const Specialised looped = specialise(f.shader, {{6, {1}}});
    ASSERT_TRUE(looped.ok) << looped.errors;
    EXPECT_EQ(validate(looped.words), "");
    EXPECT_FALSE(hasLabel(looped.words, f.id("skip")));
    EXPECT_TRUE(hasLabel(looped.words, f.id("header")));
    EXPECT_EQ(countOpcode(looped.words, spv::OpLoopMerge), 1u);
    // The loop's own condition depends on a load and stays.
    EXPECT_EQ(countOpcode(looped.words, spv::OpBranchConditional), 1u);
}

// A disabled loop that uses values of the block before it: whichever order
// the evaluation reaches those values in, the loop goes with the block and the
// output uses no deleted value.
TEST(Optimizer, RemovesADisabledLoopWithTheValuesItUsed) {
    Fixture f("dead_loop");
    // The loop's header, continue and merge blocks all go, and with them the additions. The values
    // early and late lose their users in that process, and deleting one while a remaining
    // instruction still names it would fail validation.
    const Specialised skipped = specialise(f.shader, {{6, {0}}});
    ASSERT_TRUE(skipped.ok) << skipped.errors;
    EXPECT_EQ(validate(skipped.words), "");
    for (const char* removed : {"header", "continue", "merge"}) {
        EXPECT_FALSE(hasLabel(skipped.words, f.id(removed))) << removed;
    }
    EXPECT_FALSE(defines(skipped.words, f.id("early")));
    EXPECT_FALSE(defines(skipped.words, f.id("late")));
    EXPECT_EQ(countOpcode(skipped.words, spv::OpIAdd), 0u);
    // The counter's initial store and the store of the skipping side remain.
    EXPECT_EQ(storedConstants(skipped.words), (std::vector<uint32_t>{0, 7}));

    // The counterpart with the loop enabled shows that early and late are removed because of the
    // folding and not in every run.
    const Specialised looped = specialise(f.shader, {{6, {1}}});
    ASSERT_TRUE(looped.ok) << looped.errors;
    EXPECT_EQ(validate(looped.words), "");
    EXPECT_TRUE(defines(looped.words, f.id("early")));
    EXPECT_TRUE(defines(looped.words, f.id("late")));
    EXPECT_TRUE(hasLabel(looped.words, f.id("continue")));
    EXPECT_FALSE(hasLabel(looped.words, f.id("skip")));
}

// A loop that no longer loops has no continue block left: it would add a
// value of the removed body. Enabled, the loop stays whole.
TEST(Optimizer, ALoopDisabledByItsConditionLosesItsContinueBlock) {
    Fixture f("folded_loop_continue");
    // Validates the input first, so that a later validation error can be put down to the
    // specialisation and not to the fixture.
    ASSERT_EQ(validate(f.words), "");
    const Specialised disabled = specialise(f.shader, {{3, {0}}});
    ASSERT_TRUE(disabled.ok) << disabled.errors;
    EXPECT_EQ(validate(disabled.words), "");
    for (const char* removed : {"body", "continue"}) {
        EXPECT_FALSE(hasLabel(disabled.words, f.id(removed))) << removed;
    }
    EXPECT_FALSE(defines(disabled.words, f.id("loaded")));
    EXPECT_FALSE(defines(disabled.words, f.id("sum")));
    // The header may still run once and go straight to the merge block, but it heads no loop now.
    // Keeping OpLoopMerge would leave a reference to the deleted continue block.
    EXPECT_EQ(countOpcode(disabled.words, spv::OpLoopMerge), 0u);
    EXPECT_TRUE(hasLabel(disabled.words, f.id("merge")));

    const Specialised enabled = specialise(f.shader, {{3, {1}}});
    ASSERT_TRUE(enabled.ok) << enabled.errors;
    EXPECT_EQ(validate(enabled.words), "");
    EXPECT_EQ(countOpcode(enabled.words, spv::OpLoopMerge), 1u);
    EXPECT_TRUE(hasLabel(enabled.words, f.id("continue")));
    EXPECT_TRUE(defines(enabled.words, f.id("sum")));
}

// A call keeps its side effects and a function keeps its signature even when
// the only uses of the call's result and of the parameter were removed.
TEST(Optimizer, KeepsCallsFunctionsAndParametersWithoutUsers) {
    Fixture f("function_call");
    // The value 7 removes the else block of the caller and that of the helper in one run, so the
    // optimiser has to work across both functions of the module.
    const Specialised out = specialise(f.shader, {{3, {7}}});
    ASSERT_TRUE(out.ok) << out.errors;
    EXPECT_EQ(validate(out.words), "");
    EXPECT_FALSE(hasLabel(out.words, f.id("else")));
    EXPECT_FALSE(hasLabel(out.words, f.id("helper_else")));
    EXPECT_EQ(countOpcode(out.words, spv::OpIAdd), 0u);
    EXPECT_TRUE(defines(out.words, f.id("call")));
    EXPECT_TRUE(defines(out.words, f.id("helper")));
    // The parameter has no user left, but the function's type still lists it and the call still
    // passes it. Dropping it alone would break the match between the three.
    EXPECT_TRUE(defines(out.words, f.id("argument")));
    EXPECT_EQ(countOpcode(out.words, spv::OpFunction), 2u);
    EXPECT_EQ(countOpcode(out.words, spv::OpFunctionEnd), 2u);
}

// The first integer constant is the switch replacement; here a selection
// folded earlier removes its only user, so the folded switch must keep its own
// selector rather than name a deleted constant.
TEST(Optimizer, SwitchKeepsItsSelectorWhenTheReplacementIsGone) {
    // %uint_9 is declared ahead of the other integer constants, and its one use is the store in
    // %f. The selector goes through an addition so that it is a computed value of its own,
    // separate from the constants the switch could be pointed at.
    const std::string text = R"(
               OpCapability Shader
               OpMemoryModel Logical GLSL450
               OpEntryPoint GLCompute %main "main"
               OpExecutionMode %main LocalSize 1 1 1
               OpDecorate %a SpecId 0
               OpDecorate %b SpecId 1
               OpDecorate %rta ArrayStride 4
               OpMemberDecorate %Out 0 Offset 0
               OpDecorate %Out Block
               OpDecorate %buf DescriptorSet 0
               OpDecorate %buf Binding 0
       %void = OpTypeVoid
         %fn = OpTypeFunction %void
       %bool = OpTypeBool
       %uint = OpTypeInt 32 0
     %uint_9 = OpConstant %uint 9
        %rta = OpTypeRuntimeArray %uint
        %Out = OpTypeStruct %rta
    %ptr_Out = OpTypePointer StorageBuffer %Out
   %ptr_uint = OpTypePointer StorageBuffer %uint
        %buf = OpVariable %ptr_Out StorageBuffer
     %uint_0 = OpConstant %uint 0
     %uint_1 = OpConstant %uint 1
          %a = OpSpecConstant %uint 0
          %b = OpSpecConstant %uint 0
       %main = OpFunction %void None %fn
      %entry = OpLabel
          %p = OpAccessChain %ptr_uint %buf %uint_0 %uint_0
          %c = OpIEqual %bool %a %uint_1
        %sel = OpIAdd %uint %b %uint_0
               OpSelectionMerge %m1 None
               OpBranchConditional %c %t %f
          %t = OpLabel
               OpBranch %m1
          %f = OpLabel
               OpStore %p %uint_9
               OpBranch %m1
         %m1 = OpLabel
               OpSelectionMerge %m2 None
               OpSwitch %sel %d 1 %one
        %one = OpLabel
               OpStore %p %uint_1
               OpBranch %m2
          %d = OpLabel
               OpBranch %m2
         %m2 = OpLabel
               OpReturn
               OpFunctionEnd
)";
    const Words words = assemble(text);
    Shader shader;
    ASSERT_TRUE(parseCapturing(shader, words).ok);
    // Remembers which constant the parser chose, so the two runs below can check whether it
    // survived and whether the switch names it.
    const uint32_t replacement = shader.defaultSwitchOpConstantInt;
    ASSERT_NE(replacement, None);

    // With %a = 1 the comparison is true, so %f goes, and with it the store that used %uint_9.
    // With %b = 1 the selector is 1 + 0 = 1 and the switch folds to %one.
    const Specialised out = specialise(shader, {{0, {1}}, {1, {1}}});
    ASSERT_TRUE(out.ok) << out.errors;
    EXPECT_EQ(validate(out.words), "");
    EXPECT_FALSE(defines(out.words, replacement));
    const auto decoded = decode(out.words);
    const auto sw = std::find_if(decoded.begin(), decoded.end(),
                                 [](const Decoded& d) { return d.opCode == spv::OpSwitch; });
    ASSERT_NE(sw, decoded.end());
    EXPECT_EQ(sw->words.size(), 3u);
    // Word 1 is the selector. Whichever id is used there, something in the output must still
    // define it.
    EXPECT_TRUE(defines(out.words, sw->words[1]));

    // While the replacement constant is alive, the switch selects on it.
    const Specialised kept = specialise(shader, {{0, {0}}, {1, {1}}});
    ASSERT_TRUE(kept.ok) << kept.errors;
    EXPECT_EQ(validate(kept.words), "");
    const auto keptDecoded = decode(kept.words);
    const auto keptSwitch = std::find_if(keptDecoded.begin(), keptDecoded.end(),
                                         [](const Decoded& d) { return d.opCode == spv::OpSwitch; });
    ASSERT_NE(keptSwitch, keptDecoded.end());
    EXPECT_EQ(keptSwitch->words[1], replacement);
}

// A kernel compiled from HLSL parses, and every specialisation of it is a
// valid and smaller module.
TEST(Optimizer, SpecialisesACompiledKernel) {
    const Words words = loadFixture("combiner");
    Shader shader;
    const ParseOutcome parsed = parseCapturing(shader, words);
    ASSERT_TRUE(parsed.ok) << parsed.errors;
    ASSERT_EQ(shader.specializations.size(), 4u);
    const size_t switches = countOpcode(words, spv::OpSwitch);
    ASSERT_EQ(switches, 1u);

    // Four modes and three shifts give twelve modules from a single parse. All four SpecIds are
    // set each time, the last two derived from the loop values: mode 6 with shift 17 passes 6, 17,
    // 51 and 11.
    for (uint32_t mode : {0u, 1u, 2u, 6u}) {
        for (uint32_t shift : {0u, 1u, 17u}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " shift " << shift);
            const Specialised out = specialise(shader, {{0, {mode}}, {1, {shift}}, {2, {shift * 3}}, {3, {mode + 5}}});
            ASSERT_TRUE(out.ok) << out.errors;
            EXPECT_EQ(validate(out.words), "");
            EXPECT_LT(out.words.size(), words.size());
            // The switch on constants alone became a jump to one case.
            for (const Decoded& d : decode(out.words)) {
                // Holds for a switch that is still there but doesn't demand one, so a run that
                // removes the switch altogether passes too.
                if (d.opCode == spv::OpSwitch) {
                    EXPECT_EQ(d.words.size(), 3u);
                }
            }
        }
    }
}

TEST(Optimizer, RunsAreRepeatableOnOneShader) {
    Fixture f("switch");
    // Runs the same selector before and after a different one. If a run wrote into the parsed
    // shader or its words, the middle one would leave its patched constant or removed blocks
    // behind and the third result would differ from the first. The last check makes sure the
    // selector has an effect at all.
    const Specialised first = specialise(f.shader, {{0, {2}}});
    const Specialised other = specialise(f.shader, {{0, {1}}});
    const Specialised again = specialise(f.shader, {{0, {2}}});
    ASSERT_TRUE(first.ok && other.ok && again.ok);
    EXPECT_EQ(first.words, again.words);
    EXPECT_NE(first.words, other.words);
}

// Folding of integer and boolean operations, through a module assembled per
// case: values[0] = 1 when the folded result equals the expected SpecId 2
// constant, else 2. The condition must fold, leaving exactly one store.
std::string foldModule(const std::string& operation) {
    // The operation's text goes into the entry block and must define the bool %c, which the branch
    // tests. It may use %a, %b and %e, the signed copies %ia and %ib, and the booleans %ba and
    // %bb, true when %a or %b isn't zero. The names %r, %ru, %eb and %s are free for the
    // fragments.
    return R"(
               OpCapability Shader
               OpMemoryModel Logical GLSL450
               OpEntryPoint GLCompute %main "main"
               OpExecutionMode %main LocalSize 1 1 1
               OpDecorate %a SpecId 0
               OpDecorate %b SpecId 1
               OpDecorate %e SpecId 2
               OpDecorate %rta ArrayStride 4
               OpMemberDecorate %Out 0 Offset 0
               OpDecorate %Out Block
               OpDecorate %buf DescriptorSet 0
               OpDecorate %buf Binding 0
       %void = OpTypeVoid
         %fn = OpTypeFunction %void
       %bool = OpTypeBool
       %uint = OpTypeInt 32 0
        %int = OpTypeInt 32 1
        %rta = OpTypeRuntimeArray %uint
        %Out = OpTypeStruct %rta
    %ptr_Out = OpTypePointer StorageBuffer %Out
   %ptr_uint = OpTypePointer StorageBuffer %uint
        %buf = OpVariable %ptr_Out StorageBuffer
     %uint_0 = OpConstant %uint 0
     %uint_1 = OpConstant %uint 1
     %uint_2 = OpConstant %uint 2
          %a = OpSpecConstant %uint 0
          %b = OpSpecConstant %uint 0
          %e = OpSpecConstant %uint 0
       %main = OpFunction %void None %fn
      %entry = OpLabel
          %p = OpAccessChain %ptr_uint %buf %uint_0 %uint_0
         %ia = OpBitcast %int %a
         %ib = OpBitcast %int %b
         %ba = OpINotEqual %bool %a %uint_0
         %bb = OpINotEqual %bool %b %uint_0
)" + operation + R"(
               OpSelectionMerge %merge None
               OpBranchConditional %c %t %f
          %t = OpLabel
               OpStore %p %uint_1
               OpBranch %merge
          %f = OpLabel
               OpStore %p %uint_2
               OpBranch %merge
      %merge = OpLabel
               OpReturn
               OpFunctionEnd
)";
}

// An integer operation compared with %e, or a boolean one used directly.
std::string intOp(const char* op, bool binary = true, bool signedOperands = false) {
    // The specialisation constants are unsigned, so signed operations read the bitcast copies, and
    // their result is cast back before it is compared with %e. For example, intOp("OpISub") gives
    // "%r = OpISub %uint %a %b" and "%c = OpIEqual %bool %r %e". With binary false the second
    // operand is left out, as OpNot and OpBitcast take one.
    const char* x = signedOperands ? "%ia" : "%a";
    const char* y = signedOperands ? "%ib" : "%b";
    const char* type = signedOperands ? "%int" : "%uint";
    std::string text = std::string("%r = ") + op + " " + type + " " + x + (binary ? std::string(" ") + y : "") + "\n";
    if (signedOperands) {
        text += "%ru = OpBitcast %uint %r\n%c = OpIEqual %bool %ru %e\n";
    } else {
        text += "%c = OpIEqual %bool %r %e\n";
    }
    return text;
}

std::string boolOp(const char* op, const char* x, const char* y) {
    // The module has no boolean constant to compare with, so %e is turned into one: 0 stands for
    // false, anything else for true. %c is then true when the operation's result agrees with it. A
    // null y leaves out the second operand, for OpLogicalNot.
    return std::string("%r = ") + op + " %bool " + x + (y ? std::string(" ") + y : "") +
           "\n%eb = OpINotEqual %bool %e %uint_0\n%c = OpLogicalEqual %bool %r %eb\n";
}

// One operation with its operands and result as raw 32-bit patterns; signed cases use the two's
// complement form. The name becomes the end of the test's name, so it must be unique in the list
// and made of letters, digits and underscores.
struct FoldCase {
    const char* name;
    std::string operation;
    uint32_t a, b, expected;
};

class Folding : public testing::TestWithParam<FoldCase> {};

TEST_P(Folding, FoldsToTheExpectedValue) {
    const FoldCase& c = GetParam();
    const Words words = assemble(foldModule(c.operation));
    Shader shader;
    const ParseOutcome parsed = parseCapturing(shader, words);
    ASSERT_TRUE(parsed.ok) << parsed.errors;

    // Each case runs twice, because a folder that made every comparison true would pass with the
    // right value alone. The second run must take the other side and store 2.
    for (bool match : {true, false}) {
        SCOPED_TRACE(match);
        // Flipping the lowest bit always gives a different integer, such as 0xFFFFFFFE to
        // 0xFFFFFFFF, and it also turns the boolean results 0 and 1 into each other. One formula
        // therefore serves both kinds of operation.
        const uint32_t e = match ? c.expected : c.expected ^ 1;
        const Specialised out = specialise(shader, {{0, {c.a}}, {1, {c.b}}, {2, {e}}});
        ASSERT_TRUE(out.ok) << out.errors;
        EXPECT_EQ(validate(out.words), "");
        EXPECT_EQ(countOpcode(out.words, spv::OpBranchConditional), 0u);
        EXPECT_EQ(storedConstants(out.words), std::vector<uint32_t>{match ? 1u : 2u});
        EXPECT_LT(out.words.size(), words.size());
    }
}

// The operands are picked so that a wrong width or sign shows. 0xFFFFFFFF + 2 wraps to 1, and
// 0x10001 squared is 0x100020001, cut to 0x20001. 0xFFFFFFF0 / 16 is 0x0FFFFFFF unsigned but would
// be -1 signed. -17 / 5 rounds toward zero to -3. 0x80000000 shifted right by 4 gives 0x08000000,
// or 0xF8000000 when the sign is carried along. 0xFFFFFFFF is above 1 as unsigned and below it as
// signed.
INSTANTIATE_TEST_SUITE_P(
    IntegerAndBoolean, Folding,
    testing::Values(
        FoldCase{"IAddWraps", intOp("OpIAdd"), 0xFFFFFFFF, 2, 1},
        FoldCase{"ISub", intOp("OpISub"), 3, 5, 0xFFFFFFFE},
        FoldCase{"IMul", intOp("OpIMul"), 0x10001, 0x10001, 0x20001},
        FoldCase{"UDiv", intOp("OpUDiv"), 0xFFFFFFF0, 16, 0x0FFFFFFF},
        FoldCase{"SDiv", intOp("OpSDiv", true, true), static_cast<uint32_t>(-17), 5, static_cast<uint32_t>(-3)},
        FoldCase{"ShiftRightLogical", intOp("OpShiftRightLogical"), 0x80000000, 4, 0x08000000},
        FoldCase{"ShiftRightArithmetic", intOp("OpShiftRightArithmetic", true, true), 0x80000000, 4, 0xF8000000},
        FoldCase{"ShiftLeftLogical", intOp("OpShiftLeftLogical"), 3, 30, 0xC0000000},
        FoldCase{"BitwiseOr", intOp("OpBitwiseOr"), 0xF0, 0x0F, 0xFF},
        FoldCase{"BitwiseXor", intOp("OpBitwiseXor"), 0xFF, 0x0F, 0xF0},
        FoldCase{"BitwiseAnd", intOp("OpBitwiseAnd"), 0xFF, 0x1F, 0x1F},
        FoldCase{"Not", intOp("OpNot", false), 0x0F0F0F0F, 0, 0xF0F0F0F0},
        FoldCase{"Bitcast", intOp("OpBitcast", false), 1234, 0, 1234},
        FoldCase{"SelectTrue", "%s = OpULessThan %bool %a %b\n%r = OpSelect %uint %s %a %b\n%c = OpIEqual %bool %r %e\n",
                 3, 9, 3},
        FoldCase{"SelectFalse", "%s = OpULessThan %bool %a %b\n%r = OpSelect %uint %s %a %b\n%c = OpIEqual %bool %r %e\n",
                 9, 3, 3},
        FoldCase{"IEqual", boolOp("OpIEqual", "%a", "%b"), 4, 4, 1},
        FoldCase{"INotEqual", boolOp("OpINotEqual", "%a", "%b"), 4, 4, 0},
        FoldCase{"UGreaterThan", boolOp("OpUGreaterThan", "%a", "%b"), 0xFFFFFFFF, 1, 1},
        FoldCase{"UGreaterThanEqual", boolOp("OpUGreaterThanEqual", "%a", "%b"), 1, 1, 1},
        FoldCase{"ULessThan", boolOp("OpULessThan", "%a", "%b"), 0xFFFFFFFF, 1, 0},
        FoldCase{"ULessThanEqual", boolOp("OpULessThanEqual", "%a", "%b"), 2, 1, 0},
        FoldCase{"SGreaterThan", boolOp("OpSGreaterThan", "%ia", "%ib"), 0xFFFFFFFF, 1, 0},
        FoldCase{"SGreaterThanEqual", boolOp("OpSGreaterThanEqual", "%ia", "%ib"), 1, 0xFFFFFFFF, 1},
        FoldCase{"SLessThan", boolOp("OpSLessThan", "%ia", "%ib"), 0x80000000, 0, 1},
        FoldCase{"SLessThanEqual", boolOp("OpSLessThanEqual", "%ia", "%ib"), 5, 5, 1},
        // Equal operands tell strict from non-strict comparisons.
        FoldCase{"UGreaterThanOnEqual", boolOp("OpUGreaterThan", "%a", "%b"), 9, 9, 0},
        FoldCase{"ULessThanOnEqual", boolOp("OpULessThan", "%a", "%b"), 9, 9, 0},
        FoldCase{"ULessThanEqualOnEqual", boolOp("OpULessThanEqual", "%a", "%b"), 9, 9, 1},
        FoldCase{"SGreaterThanOnEqual", boolOp("OpSGreaterThan", "%ia", "%ib"), 0xFFFFFFF0, 0xFFFFFFF0, 0},
        FoldCase{"SGreaterThanEqualOnEqual", boolOp("OpSGreaterThanEqual", "%ia", "%ib"), 0xFFFFFFF0, 0xFFFFFFF0, 1},
        FoldCase{"SLessThanOnEqual", boolOp("OpSLessThan", "%ia", "%ib"), 7, 7, 0},
        FoldCase{"ULessThanSignBit", boolOp("OpULessThan", "%a", "%b"), 1, 0x80000000, 1},
        FoldCase{"LogicalEqual", boolOp("OpLogicalEqual", "%ba", "%bb"), 0, 7, 0},
        FoldCase{"LogicalNotEqual", boolOp("OpLogicalNotEqual", "%ba", "%bb"), 0, 7, 1},
        FoldCase{"LogicalOr", boolOp("OpLogicalOr", "%ba", "%bb"), 0, 7, 1},
        FoldCase{"LogicalAnd", boolOp("OpLogicalAnd", "%ba", "%bb"), 0, 7, 0},
        FoldCase{"LogicalNot", boolOp("OpLogicalNot", "%ba", nullptr), 0, 0, 1}),
    [](const testing::TestParamInfo<FoldCase>& info) { return std::string(info.param.name); });

// Division whose result SPIR-V leaves undefined folds without faulting, and
// the module stays valid whichever way it folded.
TEST(Optimizer, UndefinedDivisionsFoldWithoutFaulting) {
    // Division by zero, unsigned and signed, and the smallest signed value divided by -1, whose
    // result 2147483648 doesn't fit in 32 signed bits. Done directly in C++, these are undefined
    // too and can stop the process, so the folder has to handle them before it divides.
    const struct {
        std::string operation;
        uint32_t a, b;
    } cases[] = {
        {intOp("OpUDiv"), 5, 0},
        {intOp("OpSDiv", true, true), 5, 0},
        {intOp("OpSDiv", true, true), 0x80000000, 0xFFFFFFFF},
    };
    for (const auto& c : cases) {
        const Words words = assemble(foldModule(c.operation));
        Shader shader;
        ASSERT_TRUE(parseCapturing(shader, words).ok);
        const Specialised out = specialise(shader, {{0, {c.a}}, {1, {c.b}}, {2, {0}}});
        ASSERT_TRUE(out.ok) << out.errors;
        EXPECT_EQ(validate(out.words), "");
        // Checks that the selection folded but not to which side, since the quotient has no
        // defined value and a test on the stored constant would tie the optimiser to one choice.
        EXPECT_EQ(countOpcode(out.words, spv::OpBranchConditional), 0u);
    }
}

// Constants of other widths and unpatched constants stay variable.
TEST(Optimizer, OnlyThirtyTwoBitIntegerConstantsFold) {
    // Two selections that look foldable. %c1 compares two 16-bit constants that both hold 1, and
    // %c2 compares %a, whose default is 0, with 0. On paper both are true. Their false sides go
    // straight to the merge block, so each selection has just one block of its own.
    const std::string text = R"(
               OpCapability Shader
               OpCapability Int16
               OpMemoryModel Logical GLSL450
               OpEntryPoint GLCompute %main "main"
               OpExecutionMode %main LocalSize 1 1 1
               OpDecorate %a SpecId 0
       %void = OpTypeVoid
         %fn = OpTypeFunction %void
       %bool = OpTypeBool
      %short = OpTypeInt 16 0
    %short_1 = OpConstant %short 1
    %short_2 = OpConstant %short 1
       %uint = OpTypeInt 32 0
          %a = OpSpecConstant %uint 0
     %uint_0 = OpConstant %uint 0
       %main = OpFunction %void None %fn
      %entry = OpLabel
         %c1 = OpIEqual %bool %short_1 %short_2
               OpSelectionMerge %m1 None
               OpBranchConditional %c1 %t1 %m1
         %t1 = OpLabel
               OpBranch %m1
         %m1 = OpLabel
         %c2 = OpIEqual %bool %a %uint_0
               OpSelectionMerge %m2 None
               OpBranchConditional %c2 %t2 %m2
         %t2 = OpLabel
               OpBranch %m2
         %m2 = OpLabel
               OpReturn
               OpFunctionEnd
)";
    const Words words = assemble(text);
    Shader shader;
    ASSERT_TRUE(parseCapturing(shader, words).ok);
    // Passing no constants leaves %a a specialisation constant. Its default must not be used for
    // folding, since a value can still be supplied when the pipeline is created.
    const Specialised out = specialise(shader, {});
    ASSERT_TRUE(out.ok) << out.errors;
    // Both conditional branches are still there: the first because of the width of its operands,
    // the second because %a was not patched.
    EXPECT_EQ(countOpcode(out.words, spv::OpBranchConditional), 2u);
    EXPECT_EQ(validate(out.words), "");
}

// A 64-bit constant takes two value words; once patched it is a plain
// constant, but comparisons on it are not folded.
TEST(Optimizer, WideConstantsArePatchedButNotFolded) {
    // %w needs two literal words, so its instruction is five words long instead of four. It is
    // compared with a 64-bit constant 5, the same value the second run patches in.
    const std::string text = R"(
               OpCapability Shader
               OpCapability Int64
               OpMemoryModel Logical GLSL450
               OpEntryPoint GLCompute %main "main"
               OpExecutionMode %main LocalSize 1 1 1
               OpDecorate %w SpecId 4
       %void = OpTypeVoid
         %fn = OpTypeFunction %void
       %bool = OpTypeBool
      %ulong = OpTypeInt 64 0
          %w = OpSpecConstant %ulong 0
    %ulong_5 = OpConstant %ulong 5
       %main = OpFunction %void None %fn
      %entry = OpLabel
          %c = OpIEqual %bool %w %ulong_5
               OpSelectionMerge %m None
               OpBranchConditional %c %t %m
          %t = OpLabel
               OpBranch %m
          %m = OpLabel
               OpReturn
               OpFunctionEnd
)";
    const Words words = assemble(text);
    Shader shader;
    ASSERT_TRUE(parseCapturing(shader, words).ok);

    // One word would be enough to hold the number 5, but the count must match the width of the
    // type. The missing upper half isn't filled in with zero.
    const Specialised one = specialise(shader, {{4, {5}}});
    EXPECT_FALSE(one.ok);
    EXPECT_EQ(one.errors,
              "Optimization error. Value count for specialization constant 4 differs from the expected size.\n");

    // The low word comes first, as SPIR-V stores wide literals, so {5, 0} is the 64-bit value 5.
    const Specialised two = specialise(shader, {{4, {5, 0}}});
    ASSERT_TRUE(two.ok) << two.errors;
    EXPECT_EQ(validate(two.words), "");
    EXPECT_EQ(countOpcode(two.words, spv::OpSpecConstant), 0u);
    // The patched %w and %ulong_5. Both survive because the comparison that uses them does.
    EXPECT_EQ(countOpcode(two.words, spv::OpConstant), 2u);
    // The comparison is 5 == 5 and would be true, but its operands are 64 bits wide, so it is left
    // for run time.
    EXPECT_EQ(countOpcode(two.words, spv::OpBranchConditional), 1u);
}

}  // namespace
