// SPIR-V module parsing and analysis: the instruction, result and SpecId
// tables, the use graph between instructions and their order by depth.
#include "spvspec/spirv_specializer.hpp"

#include <algorithm>
#include <cstring>

#include "spirv_diagnostics.h"
#include "spirv_opcodes.h"
#include "spirv_words.h"

namespace spvspec {

// Turns a SPIR-V word stream into tables that can be walked without decoding the module again.
// parse drives three stages in a fixed order: parseWords checks the header and indexes
// instructions and result ids, process resolves the ids into edges of a use graph, and sort orders
// the instructions by their depth in that graph. The stages share the member tables and refer to
// instructions by index, with None marking an absent link. Edges are singly linked lists threaded
// through listNodes. A stage that fails reports through the diagnostic sink and stops the ones
// after it.
Shader::Shader() = default;

// The result of parse is dropped here, so a caller that needs the outcome listens to diagnostics
// or calls parse itself. Word-aligned data is borrowed, not copied, and must then outlive this
// Shader and its copies.
Shader::Shader(const void* data, uint64_t size, const DiagnosticSink& diagnostics) {
    parse(data, size, diagnostics);
}

Shader::Shader(const Shader& other)
    : extSpirvWords(other.extSpirvWords),
      extSpirvWordCount(other.extSpirvWordCount),
      instructions(other.instructions),
      instructionInDegrees(other.instructionInDegrees),
      instructionOutDegrees(other.instructionOutDegrees),
      instructionOrder(other.instructionOrder),
      results(other.results),
      specializations(other.specializations),
      decorations(other.decorations),
      phis(other.phis),
      listNodes(other.listNodes),
      defaultSwitchOpConstantInt(other.defaultSwitchOpConstantInt),
      copiedWords(other.copiedWords) {
    // The initialiser list copied the pointer as it was. If it pointed into the other Shader's own
    // copiedWords, it must move to this object's vector, or it would dangle once the other is
    // destroyed. A pointer to the caller's words stays shared by both.
    if (!other.copiedWords.empty() && other.extSpirvWords == other.copiedWords.data()) {
        extSpirvWords = copiedWords.data();
    }
}

Shader& Shader::operator=(const Shader& other) {
    // Copying goes through the copy constructor, so the redirection of extSpirvWords is written in
    // one place. Assigning the temporary has to select a move assignment, since selecting this
    // operator again would recurse.
    if (this != &other) {
        *this = Shader(other);
    }
    return *this;
}

// Resets each table, because the stages append to instructions, listNodes, decorations and phis.
// Without this, a second parse on the same object would mix the indices of two modules.
void Shader::clear() {
    extSpirvWords = nullptr;
    extSpirvWordCount = 0;
    instructions.clear();
    instructionInDegrees.clear();
    instructionOutDegrees.clear();
    instructionOrder.clear();
    results.clear();
    specializations.clear();
    decorations.clear();
    phis.clear();
    listNodes.clear();
    defaultSwitchOpConstantInt = None;
    copiedWords.clear();
}

// Each stage relies on the one before: process looks up ids that parseWords recorded, and sort
// walks the edges that process added. On failure the tables keep what was filled so far, so they
// are meaningful only after a true result.
bool Shader::parse(const void* data, uint64_t size, const DiagnosticSink& diagnostics) {
    clear();
    if (!parseWords(data, size, diagnostics)) {
        return false;
    }
    if (!process(diagnostics)) {
        return false;
    }
    return sort(diagnostics);
}

bool Shader::empty() const {
    return false;
}

// Puts a node in front of nextListIndex and returns its index as the new head. Links are indices
// and not pointers, so they survive the reallocation of listNodes as it grows.
uint32_t Shader::addToList(uint32_t instructionIndex, uint32_t nextListIndex) {
    listNodes.push_back({instructionIndex, nextListIndex});
    return static_cast<uint32_t>(listNodes.size() - 1);
}

bool Shader::parseWords(const void* data, uint64_t size, const DiagnosticSink& diagnostics) {
    // SPIR-V is read as 32-bit words, and reading those through a misaligned pointer is undefined
    // behaviour. The pointer stays null for such data until the copy below is made.
    const bool aligned = reinterpret_cast<uintptr_t>(data) % alignof(uint32_t) == 0;
    extSpirvWords = aligned ? static_cast<const uint32_t*>(data) : nullptr;
    // Whole words only: 43 bytes give 10 words, and the last 3 bytes are ignored.
    extSpirvWordCount = size / 4;

    // This has to come before the first read of the header, which takes 5 words or 20 bytes. A
    // null pointer counts as aligned above, so it is caught here.
    if (size < HeaderWordCount * 4 || data == nullptr) {
        report(diagnostics, "Not enough words in SPIR-V.");
        return false;
    }

    // Every word index must fit the 32-bit tables.
    if (extSpirvWordCount >= UINT32_MAX) {
        report(diagnostics, "SPIR-V module is too large.");
        return false;
    }

    // Words are read in place; bytes that do not start on a word boundary are
    // copied once into words of the Shader's own.
    if (!aligned) {
        copiedWords.resize(extSpirvWordCount);
        std::memcpy(copiedWords.data(), data, extSpirvWordCount * sizeof(uint32_t));
        extSpirvWords = copiedWords.data();
    }

    const uint32_t* words = extSpirvWords;
    // The narrowing loses nothing, because larger counts were refused above.
    const uint32_t wordCount = static_cast<uint32_t>(extSpirvWordCount);
    if (words[0] != SpirvMagicNumber) {
        report(diagnostics, "Invalid SPIR-V Magic Number on header.");
        return false;
    }

    // SPIR-V stores the major version above the minor one, so a plain comparison orders versions:
    // 0x10600 passes and 0x10700 is refused.
    if (words[1] > SpirvMaxVersion) {
        report(diagnostics, "SPIR-V Version is too new for the library. Max version for the library is 0x%X.",
                SpirvMaxVersion);
        return false;
    }

    // The bound comes from the module and sets the size of results, so it is limited before
    // anything is allocated from it. Valid ids are below the bound.
    const uint32_t bound = words[3];
    if (bound > MaxIdBound) {
        report(diagnostics, "SPIR-V Parsing error. Id bound %u is above the limit of %u.", bound, MaxIdBound);
        return false;
    }

    // No module holds more instructions than words, whatever its bound says.
    const uint32_t reserveCount = std::min(bound, wordCount - HeaderWordCount);
    instructions.reserve(reserveCount);
    listNodes.reserve(reserveCount);
    // One entry per possible id, defined or not. process takes an entry whose instructionIndex is
    // still None as an id that nothing defines.
    results.assign(bound, Result{});

    uint32_t wordIndex = HeaderWordCount;
    while (wordIndex < wordCount) {
        const uint32_t firstWord = words[wordIndex];
        const spv::Op opCode = opOf(firstWord);
        const uint32_t count = countOf(firstWord);
        // A count of 0 would keep wordIndex in place forever. The remaining words are found by
        // subtraction, which cannot wrap because wordIndex is below wordCount: with 12 words and
        // an instruction at word 10, a count of 3 exceeds the 2 left and is refused.
        if (count == 0 || count > wordCount - wordIndex) {
            report(diagnostics, "SPIR-V Parsing error. Invalid word count %u for the instruction at word %u.", count,
                    wordIndex);
            return false;
        }

        const uint32_t instructionIndex = static_cast<uint32_t>(instructions.size());
        uint32_t resultWord;
        if (hasResultId(opCode, resultWord)) {
            // resultWord is 2 when a type id comes first and 1 otherwise, so the instruction needs
            // at least one word more than that before its result id may be read.
            if (count <= resultWord) {
                report(diagnostics, "SPIR-V Parsing error. Invalid word count %u for the instruction at word %u.",
                        count, wordIndex);
                return false;
            }

            const uint32_t resultId = words[wordIndex + resultWord];
            if (resultId >= bound) {
                report(diagnostics, "SPIR-V Parsing error. Invalid Result ID: %u.", resultId);
                return false;
            }

            // If an id is defined twice, the later instruction replaces the earlier one.
            results[resultId].instructionIndex = instructionIndex;
        }

        if (opCode == spv::OpDecorate || opCode == spv::OpMemberDecorate) {
            decorations.push_back(instructionIndex);
        } else if (opCode == spv::OpPhi) {
            phis.push_back(instructionIndex);
        }

        // None as the list head means no edges yet. The index stored in results, decorations and
        // phis was taken before this push, so it names this very entry.
        instructions.push_back({wordIndex, None});
        wordIndex += count;
    }

    return true;
}

// Resolves ids in a second pass because decorations, branches and phis may name ids that are
// defined further on; by now parseWords has recorded each definition. Edges run from the
// instruction that must come first to the one that depends on it.
bool Shader::process(const DiagnosticSink& diagnostics) {
    const uint32_t* words = extSpirvWords;
    const uint32_t resultCount = static_cast<uint32_t>(results.size());
    bool hasSwitch = false;

    // An id that names a defined result; reports the given message otherwise.
    auto definedResult = [&](uint32_t id, const char* invalidMessage) -> uint32_t {
        // The range test comes before the lookup, as an id read from the module may lie outside
        // results.
        if (id >= resultCount) {
            report(diagnostics, invalidMessage, id);
            return None;
        }
        if (results[id].instructionIndex == None) {
            report(diagnostics, "SPIR-V Parsing error. Result %u is not valid.", id);
            return None;
        }
        return results[id].instructionIndex;
    };

    // A block label: an id defined by an OpLabel.
    auto definedLabel = [&](uint32_t id, const char* invalidMessage) -> uint32_t {
        if (id >= resultCount || results[id].instructionIndex == None ||
            opOf(words[instructions[results[id].instructionIndex].wordIndex]) != spv::OpLabel) {
            report(diagnostics, invalidMessage, id);
            return None;
        }
        return results[id].instructionIndex;
    };

    auto addEdge = [&](uint32_t from, uint32_t to) {
        // The old head becomes the new node's next link, so a list yields its newest edge first.
        // Using one id twice adds two edges, which sort counts and removes in equal number.
        instructions[from].adjacentListIndex = addToList(to, instructions[from].adjacentListIndex);
    };

    const uint32_t instructionCount = static_cast<uint32_t>(instructions.size());
    for (uint32_t i = 0; i < instructionCount; i++) {
        const uint32_t* instructionWords = words + instructions[i].wordIndex;
        const spv::Op opCode = opOf(instructionWords[0]);
        const uint32_t count = countOf(instructionWords[0]);

        if (!SpvIsSupported(opCode)) {
            report(diagnostics, "%s is not supported yet.", SpvOpToString(opCode));
            return false;
        }

        bool hasResult, hasType;
        SpvHasResultAndType(opCode, &hasResult, &hasType);
        if (hasType) {
            // parseWords made sure the type and result words exist.
            const uint32_t typeId = instructionWords[1];
            const uint32_t typeInstruction = definedResult(typeId, "SPIR-V Parsing error. Invalid Type ID: %u.");
            if (typeInstruction == None) {
                return false;
            }

            addEdge(typeInstruction, i);

            // Keeps the result id of the first integer OpConstant in module order; later ones
            // leave it alone. It is needed only when the module holds an OpSwitch, which is
            // checked after the loop.
            if (opCode == spv::OpConstant && defaultSwitchOpConstantInt == None &&
                opOf(words[instructions[typeInstruction].wordIndex]) == spv::OpTypeInt) {
                defaultSwitchOpConstantInt = instructionWords[2];
            }
        }

        bool operandsValid = true;
        // forEachIdOperand returns false both when the visitor stops it and when a string lacks
        // its terminator. operandsValid tells the two apart, so a bad id that was already reported
        // does not also produce the string message.
        const bool walked = forEachIdOperand(instructionWords, count, opCode, [&](uint32_t w) {
            const uint32_t operandInstruction =
                definedResult(instructionWords[w], "SPIR-V Parsing error. Invalid Operand ID: %u.");
            if (operandInstruction == None) {
                operandsValid = false;
                return false;
            }
            addEdge(operandInstruction, i);
            return true;
        });
        if (!operandsValid) {
            return false;
        }
        if (!walked) {
            report(diagnostics, "SPIR-V Parsing error. Unterminated string in the instruction at word %u.",
                    instructions[i].wordIndex);
            return false;
        }

        switch (opCode) {
        case spv::OpDecorate:
            if (count >= 3 && instructionWords[2] == spv::DecorationSpecId) {
                const uint32_t targetId = instructionWords[1];
                if (targetId >= resultCount || results[targetId].instructionIndex == None) {
                    report(diagnostics, "SPIR-V Parsing error. Invalid Operand ID: %u.", targetId);
                    return false;
                }
                if (count < 4) {
                    report(diagnostics, "SPIR-V Parsing error. Invalid word count %u for the instruction at word %u.",
                            count, instructions[i].wordIndex);
                    return false;
                }

                const uint32_t specId = instructionWords[3];
                // The SpecId becomes an index into specializations, so the limit also caps how
                // large that table can grow.
                if (specId > MaxSpecId) {
                    report(diagnostics, "SPIR-V Parsing error. SpecId %u is above the limit of %u.", specId,
                            MaxSpecId);
                    return false;
                }
                // Ids may be sparse and come in any order. SpecId 7 on an empty table makes 8
                // entries, and 0 to 6 keep their default until a decoration names them.
                if (specId >= specializations.size()) {
                    specializations.resize(specId + 1);
                }
                // Pairs the decorated instruction with the decoration itself. A SpecId used again
                // overwrites the earlier pair.
                specializations[specId] = {results[targetId].instructionIndex, i};
            }
            break;
        case spv::OpPhi:
            // After the type and result words come pairs of value and parent label, so labels sit
            // at words 4, 6 and so on. With a count of 7 that is words 4 and 6.
            for (uint32_t w = 4; w < count; w += 2) {
                const uint32_t labelInstruction =
                    definedLabel(instructionWords[w], "SPIR-V Parsing error. Invalid Parent ID: %u.");
                if (labelInstruction == None) {
                    return false;
                }
                addEdge(labelInstruction, i);
            }
            break;
        case spv::OpLoopMerge:
        case spv::OpSelectionMerge:
        case spv::OpBranch:
        case spv::OpBranchConditional:
        case spv::OpSwitch: {
            const bool targetsValid = forEachLabelTarget(opCode, count, [&](uint32_t w) {
                const uint32_t labelInstruction =
                    definedLabel(instructionWords[w], "SPIR-V Parsing error. Invalid Operand ID: %u.");
                if (labelInstruction == None) {
                    return false;
                }
                // The edge leads from the branch to the label, opposite to an operand edge, so a
                // block's label is placed deeper than the branches and merges that name it.
                addEdge(i, labelInstruction);
                return true;
            });
            if (!targetsValid) {
                return false;
            }
            if (opCode == spv::OpSwitch) {
                hasSwitch = true;
            }
            break;
        }
        default:
            break;
        }
    }

    if (hasSwitch && defaultSwitchOpConstantInt == None) {
        report(diagnostics,
                "Unable to find an OpConstantInt to use as replacement for switches. Adding this instruction "
                "automatically is not supported yet.");
        return false;
    }

    return true;
}

// Removes instructions with no unresolved predecessors one at a time, then gives each a level
// equal to its longest path from a root, and finally sorts by InstructionSort's ordering. A header
// without instructions passes and leaves an empty order.
bool Shader::sort(const DiagnosticSink& diagnostics) {
    const uint32_t instructionCount = static_cast<uint32_t>(instructions.size());
    instructionInDegrees.assign(instructionCount, 0);
    instructionOutDegrees.assign(instructionCount, 0);
    for (uint32_t u = 0; u < instructionCount; u++) {
        for (uint32_t node = instructions[u].adjacentListIndex; node != None; node = listNodes[node].nextListIndex) {
            instructionInDegrees[listNodes[node].instructionIndex]++;
            instructionOutDegrees[u]++;
        }
    }

    // The walk counts these down to zero, so it works on a copy and leaves instructionInDegrees
    // intact as a member.
    std::vector<uint32_t> remainingInDegrees(instructionInDegrees);
    std::vector<uint32_t> stack;
    std::vector<uint32_t> topological;
    stack.reserve(instructionCount);
    topological.reserve(instructionCount);
    for (uint32_t i = 0; i < instructionCount; i++) {
        if (remainingInDegrees[i] == 0) {
            stack.push_back(i);
        }
    }

    while (!stack.empty()) {
        const uint32_t u = stack.back();
        stack.pop_back();
        topological.push_back(u);
        for (uint32_t node = instructions[u].adjacentListIndex; node != None; node = listNodes[node].nextListIndex) {
            const uint32_t v = listNodes[node].instructionIndex;
            if (--remainingInDegrees[v] == 0) {
                stack.push_back(v);
            }
        }
    }

    // Instructions on a cycle, or reachable only past one, never drop to an in-degree of zero and
    // are missing from the list. A phi that takes a value computed from itself in a loop makes
    // such a cycle.
    if (topological.size() < instructionCount) {
        report(diagnostics,
                "Sorting shader failed, possibly due to a cyclic dependency in the instruction graph (possibly from "
                "loop operations).");
        return false;
    }

    std::vector<InstructionSort> sorted(instructionCount);
    for (uint32_t i = 0; i < instructionCount; i++) {
        sorted[i] = {i, 0};
    }
    // Topological order makes the level of u final before it is passed on. An integer type at
    // level 0 puts its constant at 1; an addition using both is offered 1 by the type and 2 by the
    // constant, and the maximum keeps 2.
    for (uint32_t u : topological) {
        const uint32_t nextLevel = sorted[u].instructionLevel + 1;
        for (uint32_t node = instructions[u].adjacentListIndex; node != None; node = listNodes[node].nextListIndex) {
            InstructionSort& target = sorted[listNodes[node].instructionIndex];
            target.instructionLevel = std::max(target.instructionLevel, nextLevel);
        }
    }

    std::sort(sorted.begin(), sorted.end());
    instructionOrder.resize(instructionCount);
    for (uint32_t i = 0; i < instructionCount; i++) {
        instructionOrder[i] = sorted[i].instructionIndex;
    }
    return true;
}

}  // namespace spvspec
