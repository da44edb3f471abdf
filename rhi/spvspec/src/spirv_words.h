// Reading SPIR-V instructions, shared by the parser and the optimiser: the
// header layout, an instruction's first word, and walks over the id operands
// and block targets of one instruction.
#pragma once

#include <cstdint>

#include <spirv/unified1/spirv.hpp>

#include "spirv_opcodes.h"

namespace spvspec {

inline constexpr uint32_t SpirvMagicNumber = 0x07230203;
inline constexpr uint32_t SpirvMaxVersion = 0x10600;
inline constexpr uint32_t HeaderWordCount = 5;
inline constexpr uint32_t DeletedWord = UINT32_MAX;

inline spv::Op opOf(uint32_t firstWord) {
    return static_cast<spv::Op>(firstWord & spv::OpCodeMask);
}

inline uint32_t countOf(uint32_t firstWord) {
    return firstWord >> spv::WordCountShift;
}

inline uint32_t makeFirstWord(spv::Op opCode, uint32_t wordCount) {
    return (wordCount << spv::WordCountShift) | static_cast<uint32_t>(opCode);
}

// Number of words a literal string starting at words[0] spans within
// wordsLeft words, or 0 when its terminating nul is missing.
inline uint32_t stringWordCount(const uint32_t* words, uint32_t wordsLeft) {
    for (uint32_t i = 0; i < wordsLeft; i++) {
        const uint32_t w = words[i];
        for (uint32_t b = 0; b < 4; b++) {
            if (((w >> (b * 8)) & 0xFFu) == 0) {
                return i + 1;
            }
        }
    }
    return 0;
}

// Calls visit(wordIndexWithinInstruction) for every id operand of the
// instruction, as the operand layout table locates them, never reading at or
// past wordCount. visit returns false to stop. Returns false when the walk was
// stopped or a skipped string has no terminator.
template <typename Visit>
bool forEachIdOperand(const uint32_t* words, uint32_t wordCount, spv::Op opCode, Visit&& visit) {
    uint32_t first, count, stride, skip;
    bool skipString;
    if (!SpvHasOperands(opCode, first, count, stride, skip, skipString)) {
        return true;
    }

    uint32_t w = first;
    for (uint32_t position = 0; position < count && w < wordCount; position++) {
        if (position == skip) {
            if (skipString) {
                const uint32_t span = stringWordCount(words + w, wordCount - w);
                if (span == 0) {
                    return false;
                }
                w += span;
            } else {
                w += 1;
            }
            continue;
        }

        if (!visit(w)) {
            return false;
        }
        w += stride;
    }
    return true;
}

// Calls visit(wordIndexWithinInstruction) for every block label a structured
// merge or branch names.
template <typename Visit>
bool forEachLabelTarget(spv::Op opCode, uint32_t wordCount, Visit&& visit) {
    auto one = [&](uint32_t w) { return w >= wordCount || visit(w); };
    switch (opCode) {
    case spv::OpLoopMerge:
        return one(1) && one(2);
    case spv::OpSelectionMerge:
    case spv::OpBranch:
        return one(1);
    case spv::OpBranchConditional:
        return one(2) && one(3);
    case spv::OpSwitch:
        for (uint32_t w = 2; w < wordCount; w += 2) {
            if (!visit(w)) {
                return false;
            }
        }
        return true;
    default:
        return true;
    }
}

inline bool isBlockTerminator(spv::Op opCode) {
    switch (opCode) {
    case spv::OpBranch:
    case spv::OpBranchConditional:
    case spv::OpSwitch:
    case spv::OpKill:
    case spv::OpReturn:
    case spv::OpReturnValue:
    case spv::OpUnreachable:
        return true;
    default:
        return false;
    }
}

inline bool hasResultId(spv::Op opCode, uint32_t& resultWord) {
    bool hasResult, hasType;
    SpvHasResultAndType(opCode, &hasResult, &hasType);
    resultWord = hasType ? 2 : 1;
    return hasResult;
}

}  // namespace spvspec
