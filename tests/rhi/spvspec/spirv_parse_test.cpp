// Parsing and analysis of SPIR-V modules: header checks, refusals, the
// instruction, result and SpecId tables, the use graph and the order by depth.
#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "spirv_test_support.hpp"

namespace {

using namespace spvspec_test;
using spvspec::None;
using spvspec::Shader;

// Edges u -> v of a parsed shader, in list order.
std::vector<uint32_t> edgesFrom(const Shader& shader, uint32_t u) {
    std::vector<uint32_t> out;
    // The list head sits in the instruction and None ends the chain, so an instruction that
    // nothing depends on gives an empty vector. Nodes come out as linked, which
    // UseGraphFollowsTypesOperandsAndBranches relies on when it checks for newest first.
    for (uint32_t n = shader.instructions[u].adjacentListIndex; n != None; n = shader.listNodes[n].nextListIndex) {
        out.push_back(shader.listNodes[n].instructionIndex);
    }
    return out;
}

// Turns a result id into an index into the instruction table; the two numberings are unrelated.
// The checked at() throws for an id at or above the header's bound, so a bad id fails the test
// instead of reading past the table.
uint32_t instructionOfId(const Shader& shader, uint32_t id) {
    return shader.results.at(id).instructionIndex;
}

// The first word of an instruction holds its word count in the high 16 bits and its opcode in the
// low 16, so the mask keeps the opcode. The words are read through the shader's pointer, so the
// buffer it was parsed from must still be alive.
spv::Op opAt(const Shader& shader, uint32_t instruction) {
    return static_cast<spv::Op>(shader.extSpirvWords[shader.instructions[instruction].wordIndex] & 0xFFFF);
}

// One way to damage the "branch" fixture and what the parser must answer.
struct MalformedCase {
    const char* name;
    std::function<void(Words&)> mutate;
    bool parses;
    // A null pointer differs from an empty string: it means the text depends on ids in the
    // fixture, so the test only asks for a single non-empty line.
    const char* message;  // expected on standard error (empty: nothing)
};

class MalformedModule : public testing::TestWithParam<MalformedCase> {};

// Each case damages its own freshly loaded copy, so no mutation can leak into another case.
TEST_P(MalformedModule, RefusesWithItsMessage) {
    Words words = loadFixture("branch");
    GetParam().mutate(words);
    Shader shader;
    const ParseOutcome outcome = parseCapturing(shader, words);
    EXPECT_EQ(outcome.ok, GetParam().parses);
    if (GetParam().message != nullptr) {
        EXPECT_EQ(outcome.errors, GetParam().message);
    } else {
        // One line naming the problem.
        EXPECT_FALSE(outcome.errors.empty());
        // A second newline would mean that parsing went on after the first problem, or that one
        // problem was reported twice.
        EXPECT_EQ(std::count(outcome.errors.begin(), outcome.errors.end(), '\n'), 1);
    }
}

// Largest result id the module defines.
uint32_t maxResultId(const Words& words) {
    // Stays 0 when nothing defines a result, which no valid id can equal because SPIR-V ids start
    // at 1.
    uint32_t maxId = 0;
    for (const Decoded& d : decode(words)) {
        bool hasResult, hasType;
        spvspec::SpvHasResultAndType(d.opCode, &hasResult, &hasType);
        // A result type comes before the result id, so OpIAdd has its id in word 2 while OpLabel,
        // which has no type, has it in word 1.
        if (hasResult) maxId = std::max(maxId, d.words[hasType ? 2 : 1]);
    }
    return maxId;
}

// Index of the first instruction with this opcode.
size_t firstWordOf(const Words& words, spv::Op opCode) {
    // Skips the five header words. The value returned is a word index, not an index into the
    // instruction table.
    size_t i = 5;
    // If the opcode is absent the result is at or past words.size(), and callers index with it
    // unchecked, so the fixture must contain the opcode. A word count of 0 would keep the loop in
    // place for ever, so search before damaging counts.
    while (i < words.size() && (words[i] & 0xFFFF) != opCode) {
        i += words[i] >> 16;
    }
    return i;
}

// The names become test name suffixes, so they must be unique and hold only letters and digits.
// Several cases sit right at a limit: 4 words against a header of 5, version 0x10600 accepted
// against 0x10700 refused, and bound 0x400000 = 4194304, one above the largest allowed.
INSTANTIATE_TEST_SUITE_P(
    Header, MalformedModule,
    testing::Values(
        MalformedCase{"SixteenBytes", [](Words& w) { w.resize(4); }, false, "Not enough words in SPIR-V.\n"},
        MalformedCase{"WrongMagic", [](Words& w) { w[0] = 0x03022307; }, false,
                      "Invalid SPIR-V Magic Number on header.\n"},
        MalformedCase{"Version16", [](Words& w) { w[1] = 0x10600; }, true, ""},
        MalformedCase{"Version17", [](Words& w) { w[1] = 0x10700; }, false,
                      "SPIR-V Version is too new for the library. Max version for the library is 0x10600.\n"},
        MalformedCase{"ResultIdEqualToBound",
                      [](Words& w) { w[3] = maxResultId(w); },
                      false, nullptr},
        MalformedCase{"ZeroWordCount", [](Words& w) { w[firstWordOf(w, spv::OpMemoryModel)] &= 0xFFFF; }, false,
                      "SPIR-V Parsing error. Invalid word count 0 for the instruction at word 7.\n"},
        MalformedCase{"CountRunsPastTheEnd", [](Words& w) { w[w.size() - 1] = (9u << 16) | spv::OpFunctionEnd; },
                      false, nullptr},
        MalformedCase{"ResultWordMissing",
                      [](Words& w) {
                          // An OpTypeVoid of one word has no room for its result.
                          const size_t at = firstWordOf(w, spv::OpTypeVoid);
                          w[at] = (1u << 16) | spv::OpTypeVoid;
                          w[at + 1] = (1u << 16) | spv::OpNop;  // keeps the stream aligned
                      },
                      false, nullptr},
        MalformedCase{"UnterminatedEntryPointName",
                      [](Words& w) {
                          // Word 1 of OpEntryPoint is the execution model and word 2 the function
                          // id, so the name starts at word 3.
                          const size_t at = firstWordOf(w, spv::OpEntryPoint);
                          w[at + 3] = 0x6E69616D;  // "main" without its nul word
                          w[at + 4] = 0x6E69616D;
                          // A count of 5 ends the instruction right after the two name words, so a
                          // search for the nul must stop at that end and not run on into the next
                          // instruction. The expected word 10 is 5 header words, 2 for the
                          // capability and 3 for OpMemoryModel.
                          w[at] = (5u << 16) | spv::OpEntryPoint;
                      },
                      false, "SPIR-V Parsing error. Unterminated string in the instruction at word 10.\n"},
        MalformedCase{"IdBoundBeyondLimit", [](Words& w) { w[3] = 0x400000; }, false,
                      "SPIR-V Parsing error. Id bound 4194304 is above the limit of 4194303.\n"},
        MalformedCase{"HugeSpecId",
                      [](Words& w) {
                          size_t i = 5;
                          while (i < w.size()) {
                              // OpDecorate holds its target in word 1, the decoration in word 2
                              // and the decoration's literal in word 3. Testing the opcode first
                              // keeps the read of word 2 away from shorter instructions.
                              if ((w[i] & 0xFFFF) == spv::OpDecorate && w[i + 2] == spv::DecorationSpecId) {
                                  // The specialization table has one entry for each SpecId up to
                                  // the highest, so without a limit this value would ask for about
                                  // four billion entries.
                                  w[i + 3] = 0xFFFFFFFF;
                              }
                              i += w[i] >> 16;
                          }
                      },
                      false, "SPIR-V Parsing error. SpecId 4294967295 is above the limit of 65535.\n"},
        MalformedCase{"BranchToANonLabel",
                      [](Words& w) {
                          const size_t at = firstWordOf(w, spv::OpBranch);
                          // The id of the bool type is defined and within the bound, so the
                          // refusal must come from checking that a branch target is a label, not
                          // from a failed lookup.
                          w[at + 1] = w[firstWordOf(w, spv::OpTypeBool) + 1];
                      },
                      false, nullptr}),
    [](const testing::TestParamInfo<MalformedCase>& info) { return std::string(info.param.name); });

// Cases whose message names an id computed from the fixture.
TEST(ShaderParse, ResultIdAtTheBoundNamesIt) {
    Words words = loadFixture("branch");
    const uint32_t maxId = maxResultId(words);
    // The bound is exclusive: ids must be strictly below it. Lowering it to the largest id makes
    // just that id invalid. With a largest id of 20, a bound of 21 is valid, while 20 leaves ids 1
    // to 19 acceptable and the message must name 20.
    words[3] = maxId;
    Shader shader;
    const ParseOutcome outcome = parseCapturing(shader, words);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.errors, "SPIR-V Parsing error. Invalid Result ID: " + std::to_string(maxId) + ".\n");
}

// Pins the full text that the BranchToANonLabel case leaves open, since the id it names is only
// known once the fixture is loaded.
TEST(ShaderParse, BranchToANonLabelIsAnInvalidOperand) {
    Words words = loadFixture("branch");
    const uint32_t boolId = words[firstWordOf(words, spv::OpTypeBool) + 1];
    words[firstWordOf(words, spv::OpBranch) + 1] = boolId;
    Shader shader;
    const ParseOutcome outcome = parseCapturing(shader, words);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.errors, "SPIR-V Parsing error. Invalid Operand ID: " + std::to_string(boolId) + ".\n");
}

// A module may start at any byte: at every offset within a word it parses into
// the same tables and specialises into the same words as the aligned module,
// also through a copy of the Shader that outlives the original.
TEST(ShaderParse, UnalignedBytesParseAndSpecialiseLikeAlignedOnes) {
    struct Case {
        const char* fixture;
        std::vector<spvspec::SpecConstant> constants;
    };
    const Case cases[] = {{"branch", {{3, {7}}}}, {"switch", {{0, {2}}}}, {"phi", {{1, {0}}}}};
    for (const Case& c : cases) {
        const Words words = loadFixture(c.fixture);
        Shader aligned;
        ASSERT_TRUE(parseCapturing(aligned, words).ok) << c.fixture;
        for (size_t offset = 1; offset < 4; offset++) {
            SCOPED_TRACE(std::string(c.fixture) + " at offset " + std::to_string(offset));
            // The vector's storage is aligned for a word, so adding 1, 2 or 3 bytes gives a start
            // that is never a multiple of four. The extra offset bytes in the size keep the
            // shifted module inside the buffer.
            std::vector<uint8_t> bytes(words.size() * 4 + offset);
            // Copied as bytes, because storing a uint32_t at a misaligned address is undefined
            // behaviour.
            std::memcpy(bytes.data() + offset, words.data(), words.size() * 4);
            // The optional lets the test destroy the original at a chosen moment while the copy
            // lives on.
            std::optional<Shader> original(std::in_place);
            const ParseOutcome outcome = parseBytesCapturing(*original, bytes.data() + offset, words.size() * 4);
            ASSERT_TRUE(outcome.ok) << outcome.errors;
            const Shader unaligned = *original;
            // From here on the copy must stand by itself. If it still pointed at aligned words
            // owned by the original, the reads below would touch freed memory, which shows best
            // under an address sanitizer.
            original.reset();

            EXPECT_EQ(unaligned.extSpirvWordCount, aligned.extSpirvWordCount);
            EXPECT_TRUE(std::equal(words.begin(), words.end(), unaligned.extSpirvWords));
            EXPECT_EQ(unaligned.instructionOrder, aligned.instructionOrder);
            EXPECT_EQ(unaligned.instructionInDegrees, aligned.instructionInDegrees);
            EXPECT_EQ(unaligned.instructionOutDegrees, aligned.instructionOutDegrees);
            EXPECT_EQ(unaligned.decorations, aligned.decorations);
            EXPECT_EQ(unaligned.phis, aligned.phis);
            EXPECT_EQ(unaligned.defaultSwitchOpConstantInt, aligned.defaultSwitchOpConstantInt);
            // Stops the test on a mismatch, because the loop below indexes both tables up to the
            // aligned one's size.
            ASSERT_EQ(unaligned.specializations.size(), aligned.specializations.size());
            for (size_t i = 0; i < aligned.specializations.size(); i++) {
                EXPECT_EQ(unaligned.specializations[i].constantInstructionIndex,
                          aligned.specializations[i].constantInstructionIndex);
            }

            // Both modes are compared, so the words must match whether or not dead code is
            // removed.
            for (bool removeDeadCode : {true, false}) {
                const Specialised expected = specialise(aligned, c.constants, removeDeadCode);
                const Specialised actual = specialise(unaligned, c.constants, removeDeadCode);
                ASSERT_TRUE(expected.ok) << expected.errors;
                ASSERT_TRUE(actual.ok) << actual.errors;
                EXPECT_EQ(actual.words, expected.words);
            }
        }
    }
}

// Problems go to the caller's sink, one call per message without a line end,
// and never to standard error, also when the caller gives no sink.
TEST(ShaderParse, ReportsThroughTheCallersSinkOnly) {
    // Four words are one short of a header. The magic number is right, so the length alone causes
    // the refusal.
    const Words tooShort = {0x07230203, 0x10000, 0, 1};
    std::vector<std::string> messages;
    // Each message is copied into a string, since the view need not stay valid after the call
    // returns.
    const spvspec::DiagnosticSink sink = [&](std::string_view m) { messages.emplace_back(m); };

    testing::internal::CaptureStderr();
    Shader shader;
    EXPECT_FALSE(shader.parse(tooShort.data(), tooShort.size() * 4, sink));
    // A constructor cannot return a status, so the sink is how a failure shows here. This gives
    // the second of the two equal messages expected below.
    Shader constructed(tooShort.data(), tooShort.size() * 4, sink);
    Shader silent;
    EXPECT_FALSE(silent.parse(tooShort.data(), tooShort.size() * 4));
    std::vector<uint8_t> out;
    // Running on a shader whose parse failed must return false without a sink as well. Of the five
    // calls in this test three have a sink, hence three messages.
    EXPECT_FALSE(spvspec::Optimizer::run(silent, nullptr, 0, out));
    EXPECT_FALSE(spvspec::Optimizer::run(silent, nullptr, 0, out, {}, sink));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    EXPECT_EQ(messages, (std::vector<std::string>{"Not enough words in SPIR-V.", "Not enough words in SPIR-V.",
                                                  "Optimization error. The shader was not parsed successfully."}));
}

TEST(ShaderParse, ConstructorParsesWithoutReporting) {
    const Words words = loadFixture("branch");
    Shader parsed(words.data(), words.size() * 4);
    Shader reference;
    // The reference comes from parse(), whose success can be asserted. Equal tables then show that
    // the constructor did the same work.
    ASSERT_TRUE(reference.parse(words.data(), words.size() * 4));
    EXPECT_EQ(parsed.instructionOrder, reference.instructionOrder);
    EXPECT_EQ(parsed.instructions.size(), reference.instructions.size());

    Shader empty;
    // Before any parse the word pointer is null and the switch constant is None, so neither can be
    // taken for a real value.
    EXPECT_EQ(empty.extSpirvWords, nullptr);
    EXPECT_TRUE(empty.instructions.empty());
    EXPECT_EQ(empty.defaultSwitchOpConstantInt, None);
    EXPECT_FALSE(empty.empty());
}

TEST(ShaderParse, HeaderOnlyModuleHasEmptyTables) {
    const Words words = loadFixture("header_only");
    ASSERT_EQ(words.size(), 5u);
    Shader shader;
    const ParseOutcome outcome = parseCapturing(shader, words);
    ASSERT_TRUE(outcome.ok) << outcome.errors;
    EXPECT_TRUE(shader.instructions.empty());
    EXPECT_TRUE(shader.instructionOrder.empty());
    EXPECT_TRUE(shader.specializations.empty());
    EXPECT_TRUE(shader.listNodes.empty());
    // The table has one slot for each id below the header's bound, whether or not the id is
    // defined, so it is not empty even here.
    EXPECT_EQ(shader.results.size(), words[3]);
    // Without a switch a missing integer constant is no error, unlike in
    // SwitchNeedsAnIntegerConstant.
    EXPECT_EQ(shader.defaultSwitchOpConstantInt, None);
    EXPECT_EQ(shader.extSpirvWordCount, 5u);
}

TEST(ShaderParse, RefusesUnsupportedOpcodesByName) {
    const Words words = loadFixture("spec_constant_true");
    Shader shader;
    const ParseOutcome outcome = parseCapturing(shader, words);
    EXPECT_FALSE(outcome.ok);
    // The refusal names the opcode, so the name table must also cover opcodes that the parser does
    // not support.
    EXPECT_EQ(outcome.errors, "OpSpecConstantTrue is not supported yet.\n");
}

TEST(ShaderParse, AcceptsForwardReferences) {
    const Words words = loadFixture("forward_reference");
    Shader shader;
    const ParseOutcome outcome = parseCapturing(shader, words);
    ASSERT_TRUE(outcome.ok) << outcome.errors;

    // The call comes before the function it calls, and depends on it.
    const auto decoded = decode(words);
    const auto call = std::find_if(decoded.begin(), decoded.end(),
                                   [](const Decoded& d) { return d.opCode == spv::OpFunctionCall; });
    ASSERT_NE(call, decoded.end());
    // decode() and the shader both list instructions in stream order after the header, so a
    // position in one is an index into the other.
    const uint32_t callInstruction = static_cast<uint32_t>(call - decoded.begin());
    // Words 1 and 2 of OpFunctionCall are the result type and result id; word 3 is the function
    // called.
    const uint32_t calleeInstruction = instructionOfId(shader, call->words[3]);
    // Confirms that the fixture really holds a forward reference; otherwise the test would prove
    // nothing.
    EXPECT_GT(calleeInstruction, callInstruction);
    // Edges run from a definition to its users, so the call must appear in the callee's list even
    // though it was read first.
    const auto edges = edgesFrom(shader, calleeInstruction);
    EXPECT_NE(std::find(edges.begin(), edges.end(), callInstruction), edges.end());
}

TEST(ShaderParse, RefusesUndefinedOperands) {
    const Words words = loadFixture("undefined_id");
    uint32_t missing = 0;
    for (const Decoded& d : decode(words)) {
        // OpIAdd holds its type, its result and two operands in words 1 to 4, so this takes the
        // second operand.
        if (d.opCode == spv::OpIAdd) missing = d.words[4];
    }
    // The id must lie within the bound, so that the refusal is for an id nobody defines and not
    // for one out of range.
    ASSERT_LT(missing, words[3]);
    Shader shader;
    const ParseOutcome outcome = parseCapturing(shader, words);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.errors, "SPIR-V Parsing error. Result " + std::to_string(missing) + " is not valid.\n");
}

TEST(ShaderParse, SwitchNeedsAnIntegerConstant) {
    const Words words = loadFixture("switch_without_int_constant");
    Shader shader;
    const ParseOutcome outcome = parseCapturing(shader, words);
    // The lack is found while parsing, before any specialisation is asked for.
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.errors,
              "Unable to find an OpConstantInt to use as replacement for switches. Adding this instruction "
              "automatically is not supported yet.\n");
}

TEST(ShaderParse, DefaultSwitchConstantIsTheFirstIntegerConstant) {
    const Words words = loadFixture("switch");
    Shader shader;
    ASSERT_TRUE(shader.parse(words.data(), words.size() * 4));
    uint32_t firstIntConstant = None;
    const auto decoded = decode(words);
    for (const Decoded& d : decoded) {
        // OpConstant also carries floating point values, so the type named in word 1 has to be
        // looked up to tell an integer.
        if (d.opCode == spv::OpConstant && definitionOf(decoded, d.words[1])->opCode == spv::OpTypeInt) {
            firstIntConstant = d.words[2];
            break;
        }
    }
    // Without this guard the next check would pass if both sides were None. The field holds a
    // result id, not an instruction index.
    EXPECT_NE(firstIntConstant, None);
    EXPECT_EQ(shader.defaultSwitchOpConstantInt, firstIntConstant);
}

// The phi takes a value that the loop body computes from the phi itself. Each would have to come
// before the other, so no order by depth exists.
TEST(ShaderParse, LoopCarriedPhiIsCyclic) {
    const Words words = loadFixture("loop_phi");
    Shader shader;
    const ParseOutcome outcome = parseCapturing(shader, words);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.errors,
              "Sorting shader failed, possibly due to a cyclic dependency in the instruction graph (possibly from "
              "loop operations).\n");
}

// Here the value travels between iterations through loads and stores. A store has no result id, so
// a load does not depend on it in the graph and no cycle arises.
TEST(ShaderParse, LoopWithVariablesSorts) {
    const Words words = loadFixture("loop_variable");
    Shader shader;
    const ParseOutcome outcome = parseCapturing(shader, words);
    EXPECT_TRUE(outcome.ok) << outcome.errors;
    // Instructions caught in a cycle could never be placed, so equal sizes show that the sort
    // reached the whole module.
    EXPECT_EQ(shader.instructionOrder.size(), shader.instructions.size());
}

TEST(ShaderParse, SpecIdTableIsIndexedBySpecId) {
    const Words words = loadFixture("spec_id_seven");
    Shader shader;
    ASSERT_TRUE(shader.parse(words.data(), words.size() * 4));
    // The size is the highest SpecId plus one: 7 + 1 = 8.
    ASSERT_EQ(shader.specializations.size(), 8u);
    // Ids 0 to 6 are gaps. Both fields hold None there, since 0 would be a valid instruction
    // index.
    for (uint32_t i = 0; i < 7; i++) {
        EXPECT_EQ(shader.specializations[i].constantInstructionIndex, None);
        EXPECT_EQ(shader.specializations[i].decorationInstructionIndex, None);
    }
    const spvspec::Specialization& s = shader.specializations[7];
    EXPECT_EQ(opAt(shader, s.constantInstructionIndex), spv::OpSpecConstant);
    EXPECT_EQ(opAt(shader, s.decorationInstructionIndex), spv::OpDecorate);
    // The decoration comes first in the module and names the constant.
    EXPECT_LT(s.decorationInstructionIndex, s.constantInstructionIndex);
    // Word 1 of the decoration is the id it targets, which must lead back to the constant in the
    // same table entry.
    const uint32_t* decoration = shader.extSpirvWords + shader.instructions[s.decorationInstructionIndex].wordIndex;
    EXPECT_EQ(instructionOfId(shader, decoration[1]), s.constantInstructionIndex);
}

TEST(ShaderParse, ReparsingClearsEveryTable) {
    const Words first = loadFixture("phi");
    const Words second = loadFixture("header_only");
    Shader shader;
    ASSERT_TRUE(shader.parse(first.data(), first.size() * 4));
    // The first module has to fill these tables, or finding them empty after the second parse
    // would not show that they were cleared.
    ASSERT_FALSE(shader.phis.empty());
    ASSERT_FALSE(shader.decorations.empty());
    ASSERT_NE(shader.defaultSwitchOpConstantInt, None);

    ASSERT_TRUE(shader.parse(second.data(), second.size() * 4));
    // For aligned input the shader points into the caller's buffer and keeps no copy, so that
    // buffer must outlive its use.
    EXPECT_EQ(shader.extSpirvWords, second.data());
    EXPECT_TRUE(shader.instructions.empty());
    EXPECT_TRUE(shader.phis.empty());
    EXPECT_TRUE(shader.decorations.empty());
    EXPECT_TRUE(shader.specializations.empty());
    EXPECT_TRUE(shader.listNodes.empty());
    EXPECT_TRUE(shader.instructionInDegrees.empty());
    EXPECT_EQ(shader.results.size(), second[3]);
    EXPECT_EQ(shader.defaultSwitchOpConstantInt, None);

    shader.clear();
    EXPECT_EQ(shader.extSpirvWords, nullptr);
    EXPECT_EQ(shader.extSpirvWordCount, 0u);
    EXPECT_TRUE(shader.results.empty());
}

TEST(ShaderParse, UseGraphFollowsTypesOperandsAndBranches) {
    const Words words = loadFixture("phi");
    Shader shader;
    ASSERT_TRUE(shader.parse(words.data(), words.size() * 4));
    // Blocks and values are looked up by their debug names, so the test does not depend on the
    // fixture's id numbers, but the fixture must keep its OpName instructions.
    const auto names = namesOf(words);
    const uint32_t phi = instructionOfId(shader, names.at("joined"));
    const uint32_t merge = instructionOfId(shader, names.at("merge"));
    const uint32_t thenLabel = instructionOfId(shader, names.at("then"));
    const uint32_t elseLabel = instructionOfId(shader, names.at("else"));

    // The merge block is named by its OpSelectionMerge and both branches.
    EXPECT_EQ(shader.instructionInDegrees[merge], 3u);
    // For control flow the edge runs from the branch to the label it names. Only the conditional
    // branch names this block, hence 1.
    EXPECT_EQ(shader.instructionInDegrees[thenLabel], 1u);
    // The phi depends on its type, its two values and its two parent labels.
    EXPECT_EQ(shader.instructionInDegrees[phi], 5u);
    for (uint32_t parent : {thenLabel, elseLabel}) {
        const auto edges = edgesFrom(shader, parent);
        EXPECT_NE(std::find(edges.begin(), edges.end(), phi), edges.end());
    }
    // The list stores instruction indices, not result ids.
    ASSERT_EQ(shader.phis, std::vector<uint32_t>{phi});

    // Lists hold the newest edge first, and degrees match the lists.
    uint32_t edgeCount = 0;
    for (uint32_t u = 0; u < shader.instructions.size(); u++) {
        const auto edges = edgesFrom(shader, u);
        EXPECT_EQ(edges.size(), shader.instructionOutDegrees[u]);
        const spv::Op op = opAt(shader, u);
        // These opcodes can name several labels, in operand order rather than stream order, so
        // their lists need not be sorted. OpBranch and OpSelectionMerge name a single label and
        // need no exception.
        const bool branches = op == spv::OpBranchConditional || op == spv::OpSwitch || op == spv::OpLoopMerge;
        // Users are linked in as they are read, so walking the list backwards gives rising
        // indices. Repeats are allowed, as when an instruction uses the same value twice.
        EXPECT_TRUE(branches || std::is_sorted(edges.rbegin(), edges.rend()))
            << "instruction " << u;
        edgeCount += static_cast<uint32_t>(edges.size());
    }
    // Each node must belong to exactly one list: a lost node would make the sum smaller than the
    // node count, and a shared one larger.
    EXPECT_EQ(edgeCount, shader.listNodes.size());
}

TEST(ShaderParse, OrderIsTopologicalByLevelThenIndex) {
    for (const char* name : {"branch", "switch", "phi", "nested", "loop_variable", "merge_lookalike"}) {
        SCOPED_TRACE(name);
        const Words words = loadFixture(name);
        Shader shader;
        ASSERT_TRUE(shader.parse(words.data(), words.size() * 4));
        const uint32_t n = static_cast<uint32_t>(shader.instructions.size());
        ASSERT_EQ(shader.instructionOrder.size(), n);

        // Inverts the order, giving each instruction its place. With n entries and no repeats, the
        // order is a full permutation.
        std::vector<uint32_t> position(n, None);
        for (uint32_t p = 0; p < n; p++) {
            ASSERT_EQ(position[shader.instructionOrder[p]], None) << "instruction listed twice";
            position[shader.instructionOrder[p]] = p;
        }

        // Levels recomputed as longest paths from instructions without inputs.
        std::vector<uint32_t> level(n, 0);
        for (uint32_t u : shader.instructionOrder) {
            for (uint32_t v : edgesFrom(shader, u)) {
                EXPECT_LT(position[u], position[v]);
                // Walking in order means that level[u] is final before it is passed on. If v has
                // inputs at levels 0 and 2, the maximum keeps 2 + 1 = 3, the longest path.
                level[v] = std::max(level[v], level[u] + 1);
            }
        }
        for (uint32_t p = 1; p < n; p++) {
            const uint32_t a = shader.instructionOrder[p - 1];
            const uint32_t b = shader.instructionOrder[p];
            // Comparing neighbours is enough, because order by level and then index is transitive.
            // The index breaks ties, so only one order is acceptable for a given graph.
            EXPECT_TRUE(level[a] < level[b] || (level[a] == level[b] && a < b)) << "at position " << p;
        }
        // Every instruction without inputs sits at level 0, first.
        EXPECT_EQ(shader.instructionInDegrees[shader.instructionOrder[0]], 0u);
    }
}

TEST(ShaderParse, InstructionTableMatchesTheWordStream) {
    const Words words = loadFixture("nested");
    Shader shader;
    ASSERT_TRUE(shader.parse(words.data(), words.size() * 4));
    const auto decoded = decode(words);
    ASSERT_EQ(shader.instructions.size(), decoded.size());
    uint32_t wordIndex = 5;
    size_t decorationCount = 0;
    for (size_t i = 0; i < decoded.size(); i++) {
        EXPECT_EQ(shader.instructions[i].wordIndex, wordIndex);
        wordIndex += static_cast<uint32_t>(decoded[i].words.size());
        // The comparison yields a bool, which adds 0 or 1. Member decorations count too.
        decorationCount += decoded[i].opCode == spv::OpDecorate || decoded[i].opCode == spv::OpMemberDecorate;
    }
    EXPECT_EQ(shader.decorations.size(), decorationCount);
    EXPECT_EQ(shader.results.size(), words[3]);
    for (const Decoded& d : decoded) {
        if (d.opCode == spv::OpLabel) {
            EXPECT_EQ(opAt(shader, instructionOfId(shader, d.words[1])), spv::OpLabel);
        }
    }
}

TEST(OpcodeTables, SupportedSetAndNames) {
    uint32_t supported = 0;
    // The counter is wider than the 16-bit opcode; a 16-bit one would wrap from 0xFFFF to 0 and
    // never leave the loop.
    for (uint32_t op = 0; op <= 0xFFFF; op++) {
        supported += spvspec::SpvIsSupported(static_cast<spv::Op>(op));
    }
    // The total catches an opcode added or dropped by accident, so update it together with any
    // deliberate change to the supported set.
    EXPECT_EQ(supported, 153u);
    EXPECT_FALSE(spvspec::SpvIsSupported(spv::OpNop));
    EXPECT_FALSE(spvspec::SpvIsSupported(spv::OpSpecConstantOp));
    EXPECT_TRUE(spvspec::SpvIsSupported(spv::OpCopyLogical));

    EXPECT_STREQ(spvspec::SpvOpToString(spv::OpPhi), "OpPhi");
    EXPECT_STREQ(spvspec::SpvOpToString(spv::OpSpecConstantTrue), "OpSpecConstantTrue");
    // An unlisted value still gives a printable string, so messages can use the result without a
    // null check.
    EXPECT_STREQ(spvspec::SpvOpToString(static_cast<spv::Op>(0xFFFE)), "Unknown");

    bool hasResult, hasType;
    // The three opcodes cover a result without a type, a result with a type, and neither. The
    // flags are overwritten on each call.
    spvspec::SpvHasResultAndType(spv::OpLabel, &hasResult, &hasType);
    EXPECT_TRUE(hasResult);
    EXPECT_FALSE(hasType);
    spvspec::SpvHasResultAndType(spv::OpIAdd, &hasResult, &hasType);
    EXPECT_TRUE(hasResult && hasType);
    spvspec::SpvHasResultAndType(spv::OpStore, &hasResult, &hasType);
    EXPECT_FALSE(hasResult || hasType);
}

// Expected answer of SpvHasOperands for one opcode, with the fields in the order of its output
// parameters.
struct LayoutRow {
    spv::Op op;
    bool listed;
    // Here first is a word index, count is None when operands run to the end, and skip is a
    // position relative to first, or None. OpImageFetch has first 3 and skip 2, so word 5, the
    // image operands mask, is not taken for an id. OpPhi has stride 2, which visits the values in
    // words 3, 5, 7 and leaves out the parent labels between them.
    uint32_t first, count, stride, skip;
    bool skipString;
};

TEST(OpcodeTables, OperandLayout) {
    const LayoutRow rows[] = {
        {spv::OpExtInst, true, 3, None, 1, 1, false},
        {spv::OpEntryPoint, true, 2, None, 1, 1, true},
        {spv::OpSwitch, true, 1, 1, 1, None, false},
        {spv::OpTypeArray, true, 2, 2, 1, None, false},
        {spv::OpTypeStruct, true, 2, None, 1, None, false},
        {spv::OpLoad, true, 3, 1, 1, None, false},
        {spv::OpAccessChain, true, 3, None, 1, None, false},
        {spv::OpVariable, true, 4, 1, 1, None, false},
        {spv::OpStore, true, 1, 2, 1, None, false},
        {spv::OpSMulExtended, true, 3, 2, 1, None, false},
        {spv::OpFUnordGreaterThanEqual, true, 3, 2, 1, None, false},
        {spv::OpBitwiseAnd, true, 3, 2, 1, None, false},
        {spv::OpImageFetch, true, 3, None, 1, 2, false},
        {spv::OpImageGather, true, 3, None, 1, 3, false},
        {spv::OpImageWrite, true, 1, None, 1, 3, false},
        {spv::OpSelect, true, 3, 3, 1, None, false},
        {spv::OpBitFieldInsert, true, 3, 4, 1, None, false},
        {spv::OpPhi, true, 3, None, 2, None, false},
        {spv::OpBranch, false, 0, 0, 0, 0, false},
        {spv::OpConstant, false, 0, 0, 0, 0, false},
        {spv::OpName, false, 0, 0, 0, 0, false},
        {spv::OpNot, true, 3, 1, 1, None, false},
    };
    for (const LayoutRow& row : rows) {
        SCOPED_TRACE(spvspec::SpvOpToString(row.op));
        uint32_t first = 0, count = 0, stride = 0, skip = 0;
        bool skipString = false;
        const bool listed = spvspec::SpvHasOperands(row.op, first, count, stride, skip, skipString);
        ASSERT_EQ(listed, row.listed);
        // For opcodes that are not listed only the return value counts; the zeros in those rows
        // are placeholders and are not compared.
        if (listed) {
            EXPECT_EQ(first, row.first);
            EXPECT_EQ(count, row.count);
            EXPECT_EQ(stride, row.stride);
            EXPECT_EQ(skip, row.skip);
            EXPECT_EQ(skipString, row.skipString);
        }
    }
}

TEST(ShaderParse, AddToListLinksNodes) {
    Shader shader;
    // None as the next index makes this node the tail. The call returns the new node's index,
    // which serves as the list's head.
    const uint32_t a = shader.addToList(4, None);
    // Passing the old head puts the new node in front, so the list reads 9, then 4. This is what
    // makes the newest edge come first.
    const uint32_t b = shader.addToList(9, a);
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(b, 1u);
    EXPECT_EQ(shader.listNodes[b].nextListIndex, a);
    EXPECT_EQ(shader.listNodes[b].instructionIndex, 9u);
}

}  // namespace
