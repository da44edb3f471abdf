// SPIR-V specialisation: patches specialisation constants, folds constant
// arithmetic and branches, and removes the code they make dead.
#include "spvspec/spirv_specializer.hpp"

#include <algorithm>
#include <cstring>

#include "spirv_diagnostics.h"
#include "spirv_opcodes.h"
#include "spirv_words.h"

namespace spvspec {

namespace {

// Working storage of the runs on one thread, kept and reused so that a warm
// thread specialises without allocating.
struct ThreadStorage {
    // Indexed by result id. An entry starts as Unsolved and evaluateResult turns it into Constant,
    // with its 32-bit value, or Variable.
    std::vector<Resolution> resolutions;
    // Working copy of the label reference counts, indexed by instruction. An entry says how many
    // merges and branches still name that label.
    std::vector<uint32_t> instructionInDegrees;
    // Working copy of the use counts, indexed by instruction. At zero the value may be deleted,
    // see reduceResultDegrees.
    std::vector<uint32_t> instructionOutDegrees;
    // Ids that are about to lose one use. An id that loses two uses has to be on the stack twice.
    std::vector<uint32_t> resultStack;
    // Holds label ids while reduceLabelDegree runs, but instruction indices of labels while
    // removeUnreachableCycles runs, so the two must not overlap.
    std::vector<uint32_t> labelStack;
    // One byte per instruction, nonzero at an OpLabel that the current marking pass has reached.
    std::vector<uint8_t> blockMarks;
};

// One set per thread keeps concurrent runs apart. A run holds references into it until it returns,
// so a second run must not start on the same thread in the meantime.
thread_local ThreadStorage threadStorage;

// One specialisation of one module. Words are edited in place in the output copy, and removed ones
// are overwritten with DeletedWord, so the instruction indices and word offsets of the parsed
// shader stay valid until compact closes the gaps. The order is patchSpecConstants, evaluate,
// removeUnreachableCycles, deleteDeadDecorations, compactPhi for the remaining phis, then compact.
struct Run {
    OptimizerContext& c;
    std::vector<uint8_t>& blockMarks;
    const DiagnosticSink& diagnostics;
    const uint32_t instructionCount;
    const uint32_t resultCount;

    Run(OptimizerContext& context, std::vector<uint8_t>& marks, const DiagnosticSink& sink)
        : c(context),
          blockMarks(marks),
          diagnostics(sink),
          instructionCount(static_cast<uint32_t>(context.shader.instructions.size())),
          resultCount(static_cast<uint32_t>(context.shader.results.size())) {}

    // Offsets count from the start of the module, header included, and are those of the unmodified
    // shader, so this must not be called once compact has moved the words.
    uint32_t* wordsOf(uint32_t instructionIndex) const {
        return c.optimizedWords + c.shader.instructions[instructionIndex].wordIndex;
    }

    // Words the instruction occupies in the module, whatever it was rewritten to.
    uint32_t spanOf(uint32_t instructionIndex) const {
        // Taken from the next instruction's offset because the count in the first word shrinks on
        // a rewrite. A conditional branch at word 20 followed by an instruction at word 24 spans 4
        // words even after it became a 2-word OpBranch.
        const uint32_t start = c.shader.instructions[instructionIndex].wordIndex;
        const uint64_t end = instructionIndex + 1 < instructionCount
                                 ? c.shader.instructions[instructionIndex + 1].wordIndex
                                 : c.shader.extSpirvWordCount;
        return static_cast<uint32_t>(end - start);
    }

    // Testing the first word is enough, because deletion overwrites an instruction from its first
    // word on.
    bool isDeleted(uint32_t instructionIndex) const {
        return wordsOf(instructionIndex)[0] == DeletedWord;
    }

    // None for an id outside the table, so callers have to test the result before using it as an
    // index.
    uint32_t instructionOf(uint32_t id) const {
        return id < resultCount ? c.shader.results[id].instructionIndex : None;
    }

    // An id outside the table reads as Unsolved. The reference stays valid during a run because
    // resolutions is sized once, before the run starts.
    const Resolution& resolutionOf(uint32_t id) const {
        static const Resolution unsolved{};
        return id < c.resolutions.size() ? c.resolutions[id] : unsolved;
    }

    // The range is half open: the word at "to" is kept.
    void deleteWords(uint32_t* from, uint32_t* to) const {
        std::fill(from, to, DeletedWord);
    }

    // Clears the whole span and not just the current word count, so nothing of a longer, rewritten
    // instruction is left behind.
    void deleteInstruction(uint32_t instructionIndex) const {
        uint32_t* words = wordsOf(instructionIndex);
        deleteWords(words, words + spanOf(instructionIndex));
    }

    // Removes one use from each id; a value left without users is deleted and
    // its own operands lose a use in turn.
    void reduceResultDegrees(std::vector<uint32_t>& stack) {
        // A worklist replaces recursion, so a long chain of dead values cannot exhaust the call
        // stack. With a constant used by two additions that both die, the first pop lowers its
        // count from 2 to 1 and the second to 0, which deletes it.
        while (!stack.empty()) {
            const uint32_t id = stack.back();
            stack.pop_back();
            const uint32_t instructionIndex = instructionOf(id);
            if (instructionIndex == None || isDeleted(instructionIndex)) {
                continue;
            }

            uint32_t& outDegree = c.instructionOutDegrees[instructionIndex];
            // The count is unsigned; without this test a value that has no counted use would wrap
            // to a huge number and stay forever.
            if (outDegree > 0) {
                outDegree--;
            }
            if (outDegree > 0) {
                continue;
            }

            // Functions, their parameters and calls stay even without users:
            // removing one alone would break the function or drop the call's
            // side effects.
            uint32_t* words = wordsOf(instructionIndex);
            const spv::Op opCode = opOf(words[0]);
            // Labels are exempt as well: their references are counted in instructionInDegrees, and
            // deleteBlock removes them together with their block.
            if (opCode == spv::OpFunction || opCode == spv::OpFunctionParameter || opCode == spv::OpFunctionCall ||
                opCode == spv::OpLabel) {
                continue;
            }

            // The operands must be read before deleteInstruction overwrites the words that hold
            // them.
            forEachIdOperand(words, countOf(words[0]), opCode, [&](uint32_t w) {
                stack.push_back(words[w]);
                return true;
            });
            deleteInstruction(instructionIndex);
        }
    }

    // Removes one merge or branch naming the label; a block left unnamed is
    // unreachable and is deleted, and the blocks it named lose a reference.
    void reduceLabelDegree(uint32_t labelId) {
        // The result stack is cleared next, so a caller must not have ids waiting on it when it
        // calls this method.
        c.labelStack.push_back(labelId);
        c.resultStack.clear();
        while (!c.labelStack.empty()) {
            const uint32_t id = c.labelStack.back();
            c.labelStack.pop_back();
            const uint32_t labelInstruction = instructionOf(id);
            if (labelInstruction == None) {
                continue;
            }

            uint32_t& inDegree = c.instructionInDegrees[labelInstruction];
            // The block has already lost its last reference. Going on would wrap the count and
            // process the block a second time.
            if (inDegree == 0) {
                continue;
            }
            // A selection's merge block that is named by the merge and by both arms starts at 3
            // and survives until all three references are gone.
            if (--inDegree > 0) {
                continue;
            }

            // deleteBlock pushes the labels this block named onto the stack being drained here, so
            // a whole chain of blocks falls in one loop.
            deleteBlock(labelInstruction, &c.labelStack);
        }
        // Uses are dropped once all the blocks are gone. Values defined inside them are deleted by
        // then and are skipped, so just values from surviving code are still counted down.
        reduceResultDegrees(c.resultStack);
    }

    // Deletes the block starting at a label, up to and including its
    // terminator. The id operands of its instructions go on resultStack and,
    // when a stack is given, the labels they name go on it.
    void deleteBlock(uint32_t labelInstruction, std::vector<uint32_t>* namedLabels) {
        for (uint32_t i = labelInstruction; i < instructionCount; i++) {
            if (isDeleted(i)) {
                continue;
            }

            uint32_t* words = wordsOf(i);
            const spv::Op opCode = opOf(words[0]);
            // The smaller of the two lengths keeps reads inside the instruction, whether its word
            // count was lowered by a rewrite or is larger than its span.
            const uint32_t count = std::min(countOf(words[0]), spanOf(i));

            // A block always ends in a terminator; stopping at the next block
            // or at the end of the function keeps a malformed one contained.
            if (i != labelInstruction && (opCode == spv::OpLabel || opCode == spv::OpFunctionEnd)) {
                break;
            }

            // removeUnreachableCycles passes null: it finds dead blocks by their marks, so the
            // counts of the labels they name no longer matter.
            if (namedLabels != nullptr) {
                forEachLabelTarget(opCode, count, [&](uint32_t w) {
                    namedLabels->push_back(words[w]);
                    return true;
                });
            }
            forEachIdOperand(words, count, opCode, [&](uint32_t w) {
                c.resultStack.push_back(words[w]);
                return true;
            });
            // This comes after both operand walks, which read the words it overwrites. The
            // terminator test below uses the opcode saved earlier for the same reason.
            deleteInstruction(i);
            if (isBlockTerminator(opCode)) {
                break;
            }
        }
    }

    // Counting references cannot see a loop that became unreachable: its back
    // edge keeps naming its header. Mark every block reachable from a function's
    // entry through the merges and branches of reachable blocks, and delete the
    // rest, so that no surviving block uses a value of a deleted one.
    //
    // A loop's continue target counts only once a reachable block branches to
    // it. When nothing does and the header goes straight on with an
    // unconditional branch (its condition folded), the loop no longer loops:
    // the header loses its loop merge and the continue block goes with the
    // other unreachable blocks, whose values it may use.
    void removeUnreachableCycles() {
        // Borrows the label stack's storage. The entries here are instruction indices of labels,
        // not label ids.
        std::vector<uint32_t>& pending = c.labelStack;
        for (;;) {
            // Marks start from zero on each pass, since a block marked earlier may have been
            // reachable solely through a loop merge that is now gone.
            blockMarks.assign(instructionCount, 0);
            pending.clear();
            markFunctionEntries(pending);
            bool unlooped = false;
            do {
                propagateMarks(pending);
                // The call stands on the left of the || so that it runs on each round. With the
                // operands swapped, one removed loop merge would skip the later calls and leave
                // continue targets unsettled.
                unlooped = settleLoopsWithoutBackEdge(pending) || unlooped;
            } while (!pending.empty());
            // A removed loop merge may have been all that named its merge
            // block: mark again from the entries.
            if (!unlooped) {
                break;
            }
        }

        c.resultStack.clear();
        for (uint32_t i = 0; i < instructionCount; i++) {
            // Blocks are deleted after marking has settled, so the marks describe the final
            // control flow. A label still at 0 has no path from any function entry.
            if (blockMarks[i] == 0 && !isDeleted(i) && opOf(wordsOf(i)[0]) == spv::OpLabel) {
                c.instructionInDegrees[i] = 0;
                deleteBlock(i, nullptr);
            }
        }
        // Runs after the last unreachable block is deleted, so that values used within those
        // blocks are released together.
        reduceResultDegrees(c.resultStack);
    }

    void markBlock(uint32_t labelInstruction, std::vector<uint32_t>& pending) {
        // Testing and setting the mark together puts a block on the stack at most once per pass,
        // which is what ends the walk on cyclic control flow.
        if (labelInstruction != None && blockMarks[labelInstruction] == 0 && !isDeleted(labelInstruction)) {
            blockMarks[labelInstruction] = 1;
            pending.push_back(labelInstruction);
        }
    }

    void markFunctionEntries(std::vector<uint32_t>& pending) {
        for (uint32_t i = 0; i < instructionCount; i++) {
            if (isDeleted(i) || opOf(wordsOf(i)[0]) != spv::OpFunction) {
                continue;
            }
            // The first label after OpFunction is the entry block. A function declared without a
            // body reaches OpFunctionEnd first and marks nothing.
            for (uint32_t j = i + 1; j < instructionCount; j++) {
                if (isDeleted(j)) {
                    continue;
                }
                const spv::Op opCode = opOf(wordsOf(j)[0]);
                if (opCode == spv::OpLabel) {
                    markBlock(j, pending);
                }
                if (opCode == spv::OpLabel || opCode == spv::OpFunctionEnd) {
                    break;
                }
            }
        }
    }

    // Marks what the pending blocks name, except loop continue targets.
    void propagateMarks(std::vector<uint32_t>& pending) {
        while (!pending.empty()) {
            const uint32_t label = pending.back();
            pending.pop_back();
            // Walks the block from behind its label to its terminator, so merge instructions are
            // followed as well as branches. A merge block must survive while a live merge names
            // it, even if no branch reaches it.
            for (uint32_t i = label + 1; i < instructionCount; i++) {
                if (isDeleted(i)) {
                    continue;
                }
                const uint32_t* words = wordsOf(i);
                const spv::Op opCode = opOf(words[0]);
                if (opCode == spv::OpLabel || opCode == spv::OpFunctionEnd) {
                    break;
                }
                forEachLabelTarget(opCode, std::min(countOf(words[0]), spanOf(i)), [&](uint32_t w) {
                    // In OpLoopMerge word 1 is the merge block and word 2 the continue target.
                    // Skipping word 2 leaves the continue target unmarked unless a branch reaches
                    // it, and settleLoopsWithoutBackEdge relies on that difference.
                    if (opCode != spv::OpLoopMerge || w != 2) {
                        markBlock(instructionOf(words[w]), pending);
                    }
                    return true;
                });
                if (isBlockTerminator(opCode)) {
                    break;
                }
            }
        }
    }

    // For each marked loop header whose continue target is unmarked: removes
    // the loop merge when the header ends in an unconditional branch, and
    // otherwise keeps the continue target (marked, and pending). True when a
    // loop merge was removed.
    bool settleLoopsWithoutBackEdge(std::vector<uint32_t>& pending) {
        bool unlooped = false;
        for (uint32_t label = 0; label < instructionCount; label++) {
            if (blockMarks[label] == 0 || isDeleted(label) || opOf(wordsOf(label)[0]) != spv::OpLabel) {
                continue;
            }
            uint32_t loopMerge = None;
            // OpNop stands for a block in which no terminator was found; it is not OpBranch, so
            // such a header keeps its loop merge.
            spv::Op terminator = spv::OpNop;
            for (uint32_t i = label + 1; i < instructionCount; i++) {
                if (isDeleted(i)) {
                    continue;
                }
                const spv::Op opCode = opOf(wordsOf(i)[0]);
                if (opCode == spv::OpLabel || opCode == spv::OpFunctionEnd) {
                    break;
                }
                if (opCode == spv::OpLoopMerge) {
                    loopMerge = i;
                }
                if (isBlockTerminator(opCode)) {
                    terminator = opCode;
                    break;
                }
            }
            // With fewer than 3 words there is no continue target to read.
            if (loopMerge == None || std::min(countOf(wordsOf(loopMerge)[0]), spanOf(loopMerge)) < 3) {
                continue;
            }
            const uint32_t continueTarget = instructionOf(wordsOf(loopMerge)[2]);
            // A marked continue target means that a reachable block still branches to it, so the
            // loop is left as it is. That includes a loop whose header is its own continue target.
            if (continueTarget == None || isDeleted(continueTarget) || blockMarks[continueTarget] != 0) {
                continue;
            }
            if (terminator == spv::OpBranch) {
                // The reference counts of the two labels it named are not lowered here. The caller
                // marks again from the function entries instead, which decides afresh what is
                // still reachable.
                deleteInstruction(loopMerge);
                unlooped = true;
            } else {
                // The loop merge stays and keeps naming this block, so the block must exist.
                // Making it pending lets the caller follow what the block names in turn.
                markBlock(continueTarget, pending);
            }
        }
        return unlooped;
    }

    // Whether the first terminator of the block starting at labelInstruction
    // branches to blockId.
    bool blockBranchesTo(uint32_t labelInstruction, uint32_t blockId) const {
        for (uint32_t i = labelInstruction + 1; i < instructionCount; i++) {
            const uint32_t* words = wordsOf(i);
            const spv::Op opCode = opOf(words[0]);
            // Merges are not terminators, so a block that merely names blockId in its
            // OpSelectionMerge does not count as its predecessor. A folded branch is found in the
            // slot of its former merge, since deleted words are passed over.
            if (words[0] == DeletedWord || !isBlockTerminator(opCode)) {
                continue;
            }

            const uint32_t count = std::min(countOf(words[0]), spanOf(i));
            bool found = false;
            forEachLabelTarget(opCode, count, [&](uint32_t w) {
                // Results are gathered over all targets, so any arm of a conditional branch or
                // switch that leads to the block is enough.
                found = found || words[w] == blockId;
                return true;
            });
            return found;
        }
        return false;
    }

    // Drops the incoming pairs of a phi whose parent was removed or no longer
    // branches to the phi's block.
    bool compactPhi(uint32_t phiInstruction) {
        uint32_t blockId = None;
        // Searches backwards for the nearest live label, which names the block that holds the phi.
        // Its id is needed to check that the parents still branch here.
        for (uint32_t i = phiInstruction; i-- > 1;) {
            const uint32_t* words = wordsOf(i);
            if (words[0] != DeletedWord && opOf(words[0]) == spv::OpLabel) {
                blockId = countOf(words[0]) >= 2 ? words[1] : None;
                break;
            }
        }
        if (blockId == None) {
            report(diagnostics, "Unable to find a label before OpPhi.");
            return false;
        }

        uint32_t* words = wordsOf(phiInstruction);
        const uint32_t count = std::min(countOf(words[0]), spanOf(phiInstruction));
        c.resultStack.clear();
        if (count < 4) {
            words[0] = makeFirstWord(spv::OpPhi, 3);
        } else {
            uint32_t kept = 0;
            // Pairs of value and parent label start at word 3. A trailing value without a parent
            // is dropped.
            for (uint32_t w = 3; w < count; w += 2) {
                const uint32_t value = words[w];
                const uint32_t parentInstruction = w + 1 < count ? instructionOf(words[w + 1]) : None;
                const bool stays = parentInstruction != None && !isDeleted(parentInstruction) &&
                                   blockBranchesTo(parentInstruction, blockId);
                if (stays) {
                    // Kept pairs move down over dropped ones. With 7 words and the first parent
                    // gone, the second pair moves from words 5 and 6 to 3 and 4, the count becomes
                    // 5 and the last two words are deleted. The write position cannot overtake the
                    // read position.
                    words[3 + kept * 2] = value;
                    words[4 + kept * 2] = words[w + 1];
                    kept++;
                } else {
                    // A dropped value loses the use this phi had on it. The loss is applied after
                    // the loop, once the phi's words are final.
                    c.resultStack.push_back(value);
                }
            }

            const uint32_t newCount = 3 + kept * 2;
            words[0] = makeFirstWord(spv::OpPhi, newCount);
            deleteWords(words + newCount, words + count);
        }

        reduceResultDegrees(c.resultStack);
        return true;
    }

    // Operands and results are raw 32-bit patterns, and booleans are 0 or 1. The unsigned forms
    // wrap modulo 2^32, which gives the right bits for signed operands too: 0xFFFFFFFF + 2 is 1,
    // just as -1 + 2 is.
    static uint32_t fold(spv::Op opCode, uint32_t a, uint32_t b) {
        const int32_t sa = static_cast<int32_t>(a);
        const int32_t sb = static_cast<int32_t>(b);
        switch (opCode) {
        case spv::OpBitcast:
            return a;
        case spv::OpIAdd:
            return a + b;
        case spv::OpISub:
            return a - b;
        case spv::OpIMul:
            return a * b;
        case spv::OpUDiv:
            // Division by zero is undefined in SPIR-V; any value will do.
            return b == 0 ? 0 : a / b;
        case spv::OpSDiv:
            if (b == 0) {
                return 0;
            }
            // The quotient 2^31 does not fit in an int32_t and the C++ division would be
            // undefined, so the wrapped result, INT32_MIN itself, is returned.
            if (sa == INT32_MIN && sb == -1) {
                return a;
            }
            return static_cast<uint32_t>(sa / sb);
        case spv::OpLogicalEqual:
            return (a != 0) == (b != 0);
        case spv::OpLogicalNotEqual:
            return (a != 0) != (b != 0);
        case spv::OpLogicalOr:
            return (a != 0) || (b != 0);
        case spv::OpLogicalAnd:
            return (a != 0) && (b != 0);
        case spv::OpLogicalNot:
            // Logical negation gives 0 or 1, while OpNot below flips all 32 bits: for 1 they
            // return 0 and 0xFFFFFFFE.
            return a == 0;
        case spv::OpIEqual:
            return a == b;
        case spv::OpINotEqual:
            return a != b;
        case spv::OpUGreaterThan:
            return a > b;
        case spv::OpUGreaterThanEqual:
            return a >= b;
        case spv::OpULessThan:
            return a < b;
        case spv::OpULessThanEqual:
            return a <= b;
        case spv::OpSGreaterThan:
            return sa > sb;
        case spv::OpSGreaterThanEqual:
            return sa >= sb;
        case spv::OpSLessThan:
            return sa < sb;
        case spv::OpSLessThanEqual:
            return sa <= sb;
        case spv::OpShiftRightLogical:
            // C++ leaves a shift by 32 or more undefined for a 32-bit value. The mask keeps the
            // amount within 0 to 31, so 33 shifts by 1.
            return a >> (b & 31);
        case spv::OpShiftRightArithmetic:
            return static_cast<uint32_t>(sa >> (b & 31));
        case spv::OpShiftLeftLogical:
            return a << (b & 31);
        case spv::OpBitwiseOr:
            return a | b;
        case spv::OpBitwiseXor:
            return a ^ b;
        case spv::OpBitwiseAnd:
            return a & b;
        case spv::OpNot:
            return ~a;
        default:
            // Reached for opcodes that isFoldable rejects, and evaluateResult asks that first.
            return 0;
        }
    }

    // Must list the same opcodes as fold. One listed here but absent there would be treated as the
    // constant 0 and could send a branch the wrong way.
    static bool isFoldable(spv::Op opCode) {
        switch (opCode) {
        case spv::OpBitcast:
        case spv::OpIAdd:
        case spv::OpISub:
        case spv::OpIMul:
        case spv::OpUDiv:
        case spv::OpSDiv:
        case spv::OpLogicalEqual:
        case spv::OpLogicalNotEqual:
        case spv::OpLogicalOr:
        case spv::OpLogicalAnd:
        case spv::OpLogicalNot:
        case spv::OpIEqual:
        case spv::OpINotEqual:
        case spv::OpUGreaterThan:
        case spv::OpUGreaterThanEqual:
        case spv::OpULessThan:
        case spv::OpULessThanEqual:
        case spv::OpSGreaterThan:
        case spv::OpSGreaterThanEqual:
        case spv::OpSLessThan:
        case spv::OpSLessThanEqual:
        case spv::OpShiftRightLogical:
        case spv::OpShiftRightArithmetic:
        case spv::OpShiftLeftLogical:
        case spv::OpBitwiseOr:
        case spv::OpBitwiseXor:
        case spv::OpBitwiseAnd:
        case spv::OpNot:
            return true;
        default:
            return false;
        }
    }

    // Decides whether a result is a known constant and records that in resolutions. A folded
    // instruction keeps its words; it disappears once its last user does, for example when
    // evaluateTerminator removes the branch that tested it. False means the whole run has to stop.
    bool evaluateResult(uint32_t instructionIndex, spv::Op opCode, uint32_t resultWord) {
        // The phi is compacted first, because the number of pairs left decides below whether it
        // has a single source.
        if (opCode == spv::OpPhi && !compactPhi(instructionIndex)) {
            return false;
        }

        const uint32_t* words = wordsOf(instructionIndex);
        const uint32_t count = std::min(countOf(words[0]), spanOf(instructionIndex));
        const uint32_t resultId = words[resultWord];
        if (resultId >= c.resolutions.size()) {
            return true;
        }

        bool variable = false;
        uint32_t unsolvedOperand = None;
        forEachIdOperand(words, count, opCode, [&](uint32_t w) {
            const Resolution& r = resolutionOf(words[w]);
            if (r.type == Resolution::Variable) {
                // A phi may take a value from a loop's back edge, which is evaluated later, so an
                // unsolved operand is no error there.
                variable = true;
            } else if (r.type == Resolution::Unsolved && opCode != spv::OpPhi) {
                // A value deleted before it was reached belonged to a removed
                // block; only unreachable code can still use it, and that code
                // is removed once the evaluation ends.
                const uint32_t operandInstruction = instructionOf(words[w]);
                if (operandInstruction != None && isDeleted(operandInstruction)) {
                    variable = true;
                } else if (unsolvedOperand == None) {
                    unsolvedOperand = words[w];
                }
            }
            return true;
        });

        if (unsolvedOperand != None) {
            report(diagnostics, "Error in resolution of the operations. Operand %u was not solved.", unsolvedOperand);
            return false;
        }

        Resolution& result = c.resolutions[resultId];
        // One variable operand is enough to make the result variable. This holds for OpSelect too,
        // even when its condition is constant.
        if (variable) {
            result = {Resolution::Variable, 0};
            return true;
        }

        auto operand = [&](uint32_t w) -> const Resolution& {
            static const Resolution unsolved{};
            // A missing operand word reads as Unsolved, so a short instruction ends up Variable
            // instead of reading into the next one.
            return w < count ? resolutionOf(words[w]) : unsolved;
        };

        switch (opCode) {
        case spv::OpConstantTrue:
            result = {Resolution::Constant, 1};
            break;
        case spv::OpConstantFalse:
            result = {Resolution::Constant, 0};
            break;
        case spv::OpConstant: {
            const uint32_t typeInstruction = instructionOf(words[1]);
            const uint32_t* typeWords = typeInstruction != None ? wordsOf(typeInstruction) : nullptr;
            const bool int32 = typeWords != nullptr && opOf(typeWords[0]) == spv::OpTypeInt &&
                               countOf(typeWords[0]) >= 3 && typeWords[2] == 32;
            // Just 32-bit integers are tracked, since a resolution holds one word. A float or a
            // 64-bit constant becomes Variable, and what depends on it is not folded.
            if (int32 && count >= 4) {
                result = {Resolution::Constant, words[3]};
            } else {
                result = {Resolution::Variable, 0};
            }
            break;
        }
        case spv::OpSelect: {
            const Resolution& condition = operand(3);
            // Word 3 is the condition, word 4 the value for true and word 5 the value for false. A
            // condition of 0 therefore takes the resolution of word 5.
            const Resolution& chosen = operand(condition.value != 0 ? 4 : 5);
            result = chosen.type == Resolution::Constant ? chosen : Resolution{Resolution::Variable, 0};
            break;
        }
        case spv::OpPhi: {
            const Resolution& single = operand(3);
            // Five words mean that exactly one pair is left, so the phi equals that value. With
            // two or more pairs it is Variable, even if the values agree.
            if (countOf(words[0]) == 5 && single.type != Resolution::Unsolved) {
                result = single;
            } else {
                result = {Resolution::Variable, 0};
            }
            break;
        }
        default:
            if (isFoldable(opCode)) {
                const Resolution& a = operand(3);
                const Resolution& b = operand(4);
                const bool unary = opCode == spv::OpBitcast || opCode == spv::OpLogicalNot || opCode == spv::OpNot;
                // Unary opcodes have no word 4, so b is Unsolved for them and must not be tested.
                if (a.type == Resolution::Constant && (unary || b.type == Resolution::Constant)) {
                    result = {Resolution::Constant, fold(opCode, a.value, unary ? 0 : b.value)};
                } else {
                    result = {Resolution::Variable, 0};
                }
            } else {
                // Results that cannot be computed here, such as loads, calls and specialisation
                // constants that were given no value, end up as Variable.
                result = {Resolution::Variable, 0};
            }
            break;
        }
        return true;
    }

    // Rewrites a conditional branch or switch whose selector is constant. Other instructions
    // without a result, such as stores, return at once.
    void evaluateTerminator(uint32_t instructionIndex, spv::Op opCode) {
        if (opCode != spv::OpBranchConditional && opCode != spv::OpSwitch) {
            return;
        }

        uint32_t* words = wordsOf(instructionIndex);
        const uint32_t count = std::min(countOf(words[0]), spanOf(instructionIndex));
        if (count < 3 || (opCode == spv::OpBranchConditional && count < 4)) {
            return;
        }

        const uint32_t conditionId = words[1];
        const Resolution& condition = resolutionOf(conditionId);
        if (condition.type != Resolution::Constant) {
            return;
        }

        if (opCode == spv::OpBranchConditional) {
            // Word 2 is the target for true and word 3 the one for false. With a condition of 0,
            // word 3 is taken and the label in word 2 loses a reference.
            const uint32_t taken = condition.value != 0 ? words[2] : words[3];
            const uint32_t notTaken = condition.value != 0 ? words[3] : words[2];
            reduceLabelDegree(notTaken);

            // The merge that declares this selection is the instruction just
            // before the branch, never a word that happens to look like one.
            const uint32_t previous = instructionIndex - 1;
            uint32_t* mergeWords = instructionIndex > 0 ? wordsOf(previous) : nullptr;
            if (mergeWords != nullptr && mergeWords[0] != DeletedWord &&
                opOf(mergeWords[0]) == spv::OpSelectionMerge && countOf(mergeWords[0]) >= 2) {
                reduceLabelDegree(mergeWords[1]);
                // A selection merge may not stand before an unconditional branch, so the new
                // branch takes its place. A 3-word merge and a 4-word conditional branch become a
                // 2-word OpBranch and 5 deleted words.
                mergeWords[0] = makeFirstWord(spv::OpBranch, 2);
                mergeWords[1] = taken;
                deleteWords(mergeWords + 2, words + spanOf(instructionIndex));
            } else {
                // A loop merge in front of the branch is left alone, since it may precede an
                // unconditional branch. removeUnreachableCycles decides later whether the loop
                // still exists.
                words[0] = makeFirstWord(spv::OpBranch, 2);
                words[1] = taken;
                deleteWords(words + 2, words + spanOf(instructionIndex));
            }
        } else {
            uint32_t chosen = words[2];
            if (count >= 4) {
                bool matched = false;
                // Pairs of literal and label start at word 3. Literals take one word because only
                // 32-bit integers resolve to constants. For selector 7 with cases 3 to A and 7 to
                // B and default D, B is chosen while A and D lose a reference.
                for (uint32_t w = 3; w + 1 < count; w += 2) {
                    if (words[w] == condition.value) {
                        chosen = words[w + 1];
                        matched = true;
                    } else {
                        reduceLabelDegree(words[w + 1]);
                    }
                }
                if (matched) {
                    reduceLabelDegree(words[2]);
                }
            }

            // The switch now selects on the replacement constant, unless that
            // constant lost all its users and was deleted already: then it
            // keeps its own selector, which stays in use.
            const uint32_t replacement = c.shader.defaultSwitchOpConstantInt;
            const uint32_t replacementInstruction = instructionOf(replacement);
            const bool replaceable = replacementInstruction != None && !isDeleted(replacementInstruction);
            // The instruction stays an OpSwitch with just a default target, so a selection merge
            // in front of it remains valid.
            words[0] = makeFirstWord(spv::OpSwitch, 3);
            words[2] = chosen;
            deleteWords(words + 3, words + spanOf(instructionIndex));
            if (!replaceable) {
                // The old selector is still used by the switch, so its use must not be dropped
                // below.
                return;
            }
            words[1] = replacement;
            // Counted before the old selector loses its use. If both are the same constant, its
            // count goes up and down again instead of touching zero and deleting it.
            c.instructionOutDegrees[replacementInstruction]++;
        }

        // Filled after the calls to reduceLabelDegree, which clear this stack. Dropping the use
        // can also remove the comparison that produced the condition, and then its operands.
        c.resultStack.clear();
        c.resultStack.push_back(conditionId);
        reduceResultDegrees(c.resultStack);
    }

    bool evaluate() {
        // The order has to place operands before their users, except for phi operands; otherwise
        // evaluateResult reports an unsolved operand. Blocks deleted by an earlier branch are
        // skipped, so their instructions are not evaluated.
        for (uint32_t instructionIndex : c.shader.instructionOrder) {
            if (instructionIndex >= instructionCount || isDeleted(instructionIndex)) {
                continue;
            }

            const spv::Op opCode = opOf(wordsOf(instructionIndex)[0]);
            uint32_t resultWord;
            if (hasResultId(opCode, resultWord)) {
                if (!evaluateResult(instructionIndex, opCode, resultWord)) {
                    return false;
                }
            } else {
                evaluateTerminator(instructionIndex, opCode);
            }
        }
        return true;
    }

    // Runs before evaluate, which folds OpConstant but treats a remaining OpSpecConstant as
    // variable. A spec id the shader does not have is ignored.
    bool patchSpecConstants(const SpecConstant* newSpecConstants, uint32_t newSpecConstantCount) {
        for (uint32_t s = 0; s < newSpecConstantCount; s++) {
            const SpecConstant& constant = newSpecConstants[s];
            if (constant.specId >= c.shader.specializations.size()) {
                continue;
            }

            const Specialization& specialization = c.shader.specializations[constant.specId];
            if (specialization.constantInstructionIndex == None) {
                continue;
            }

            uint32_t* words = wordsOf(specialization.constantInstructionIndex);
            const spv::Op opCode = opOf(words[0]);
            const uint32_t count = countOf(words[0]);
            if (opCode == spv::OpSpecConstant) {
                if (count < 4) {
                    report(diagnostics, "Optimization error. Specialization constant has less words than expected.");
                    return false;
                }
                // Three words are taken by the opcode, the type and the result id. A 64-bit
                // constant has 5 words and thus needs 2 values.
                if (constant.values.size() != count - 3) {
                    report(diagnostics,
                            "Optimization error. Value count for specialization constant %u differs from the "
                            "expected size.",
                            constant.specId);
                    return false;
                }
                words[0] = makeFirstWord(spv::OpConstant, count);
                std::copy(constant.values.begin(), constant.values.end(), words + 3);
            } else if (opCode == spv::OpSpecConstantTrue || opCode == spv::OpSpecConstantFalse) {
                // An empty value list counts as false, and any nonzero first word as true.
                const bool value = !constant.values.empty() && constant.values[0] != 0;
                words[0] = makeFirstWord(value ? spv::OpConstantTrue : spv::OpConstantFalse, count);
            } else {
                // This also catches a spec id given twice: after the first patch the instruction
                // is an ordinary constant.
                report(diagnostics, "Optimization error. Can't patch opCode %u.", static_cast<uint32_t>(opCode));
                return false;
            }

            if (specialization.decorationInstructionIndex != None) {
                // A SpecId decoration may only target a specialisation constant, which this no
                // longer is.
                deleteInstruction(specialization.decorationInstructionIndex);
            }
        }
        return true;
    }

    void deleteDeadDecorations() {
        for (uint32_t decoration : c.shader.decorations) {
            if (decoration >= instructionCount || isDeleted(decoration)) {
                continue;
            }
            const uint32_t* words = wordsOf(decoration);
            if (countOf(words[0]) < 2) {
                continue;
            }
            // Word 1 is the decorated id. If no instruction defines it, the decoration is kept.
            const uint32_t target = instructionOf(words[1]);
            if (target != None && isDeleted(target)) {
                deleteInstruction(decoration);
            }
        }
    }

    uint32_t compact(bool removeDeadCode) {
        // The header stays in place with its id bound unchanged, as surviving ids are not
        // renumbered.
        uint32_t* out = c.optimizedWords + HeaderWordCount;
        for (uint32_t i = 0; i < instructionCount; i++) {
            const uint32_t* words = wordsOf(i);
            if (words[0] == DeletedWord) {
                continue;
            }
            const uint32_t count = std::min(countOf(words[0]), spanOf(i));
            const spv::Op opCode = opOf(words[0]);
            if (count == 0) {
                continue;
            }
            // Names may refer to ids that were deleted, so they are dropped whenever dead code is.
            // Without that option they are kept.
            if (removeDeadCode && (opCode == spv::OpSource || opCode == spv::OpName || opCode == spv::OpMemberName)) {
                continue;
            }
            // Instructions only shrink or vanish, so the write position is at or before the read
            // position. The two ranges can still overlap, which memcpy does not allow.
            std::memmove(out, words, count * sizeof(uint32_t));
            out += count;
        }
        return static_cast<uint32_t>(out - c.optimizedWords);
    }
};

}  // namespace

bool Optimizer::run(const Shader& shader, const SpecConstant* newSpecConstants, uint32_t newSpecConstantCount,
                    std::vector<uint8_t>& optimizedData, Options options,
                    const DiagnosticSink& diagnostics) {
    const uint32_t instructionCount = static_cast<uint32_t>(shader.instructions.size());
    // The degree tables are indexed by instruction without further checks, so they must be as long
    // as the instruction list.
    const bool complete = shader.extSpirvWords != nullptr && shader.extSpirvWordCount >= HeaderWordCount &&
                          shader.extSpirvWordCount < UINT32_MAX && shader.instructionOrder.size() == instructionCount &&
                          shader.instructionInDegrees.size() == instructionCount &&
                          shader.instructionOutDegrees.size() == instructionCount;
    if (!complete) {
        report(diagnostics, "Optimization error. The shader was not parsed successfully.");
        optimizedData.clear();
        return false;
    }

    ThreadStorage& storage = threadStorage;
    storage.resolutions.assign(shader.results.size(), Resolution{});
    // The counts are used up during a run, so they are copied. The shader itself stays unchanged
    // and can be specialised again with other constants.
    storage.instructionInDegrees.assign(shader.instructionInDegrees.begin(), shader.instructionInDegrees.end());
    storage.instructionOutDegrees.assign(shader.instructionOutDegrees.begin(), shader.instructionOutDegrees.end());
    storage.resultStack.clear();
    storage.labelStack.clear();

    const size_t byteCount = shader.extSpirvWordCount * sizeof(uint32_t);
    // Sized for the full module. Edits happen in place and can only shorten it, so the buffer does
    // not grow later.
    optimizedData.resize(byteCount);
    std::memcpy(optimizedData.data(), shader.extSpirvWords, byteCount);

    // Keeps a raw pointer into optimizedData, which must therefore not be resized until compact is
    // done.
    OptimizerContext context{shader,
                             storage.instructionInDegrees,
                             storage.instructionOutDegrees,
                             storage.resolutions,
                             storage.resultStack,
                             storage.labelStack,
                             reinterpret_cast<uint32_t*>(optimizedData.data())};
    Run run(context, storage.blockMarks, diagnostics);

    if (!run.patchSpecConstants(newSpecConstants, newSpecConstants != nullptr ? newSpecConstantCount : 0)) {
        // From here on a failure leaves the partly edited words in optimizedData, so the caller
        // has to go by the return value.
        return false;
    }

    if (options.removeDeadCode) {
        if (!run.evaluate()) {
            return false;
        }
        // Evaluation has to be finished first, because the folded branches decide which blocks are
        // reachable. Decorations follow, once it is known which of their targets are gone.
        run.removeUnreachableCycles();
        run.deleteDeadDecorations();
    }

    // Phis are compacted again even if evaluate did so, because a parent evaluated after the phi,
    // such as a loop's back edge, may have been removed since. Without dead code removal this is
    // the one pass over them.
    for (uint32_t phi : shader.phis) {
        if (phi < instructionCount && !run.isDeleted(phi) && !run.compactPhi(phi)) {
            return false;
        }
    }

    const uint32_t keptWords = run.compact(options.removeDeadCode);
    optimizedData.resize(size_t(keptWords) * sizeof(uint32_t));
    return true;
}

}  // namespace spvspec
