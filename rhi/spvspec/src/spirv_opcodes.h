// Opcode tables of the SPIR-V respecialiser: names, result layout, where the id
// operands lie, and which opcodes the specialiser handles.
#pragma once

#include <cstdint>

#include <spirv/unified1/spirv.hpp>

namespace spvspec {

// Name of an opcode ("Unknown" for a number no SPIR-V grammar defines).
const char* SpvOpToString(spv::Op opCode);

// Whether an opcode defines a result id and whether it carries a result type.
// Both are false for an unknown opcode.
void SpvHasResultAndType(spv::Op opCode, bool* hasResult, bool* hasResultType);

// Where the id operands of an opcode lie: the word at which they start, how many
// operand positions there are (None = up to the end of the instruction), the
// stride in words between them, the position skipped because it is not an id
// (None = no position is skipped) and whether that skipped operand is a literal
// string. Returns false for an opcode without id operands (result type aside).
bool SpvHasOperands(spv::Op opCode, uint32_t& operandWordIndex, uint32_t& operandWordCount,
                    uint32_t& operandWordStride, uint32_t& operandWordSkip, bool& operandWordSkipString);

// Whether the specialiser handles an opcode at all.
bool SpvIsSupported(spv::Op opCode);

}  // namespace spvspec
