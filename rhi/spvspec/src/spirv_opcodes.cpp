// Opcode tables of the SPIR-V respecialiser: names, result layout, where the id
// operands lie, and which opcodes the specialiser handles.

// The result layout comes from the SPIR-V headers' own opcode switch.
#define SPV_ENABLE_UTILITY_CODE
#include "spirv_opcodes.h"

#include "spvspec/spirv_specializer.hpp"

#include <algorithm>
#include <iterator>

namespace spvspec {
namespace {

// Answers what a SPIR-V reader must know about an opcode: its name, whether it has a result id and
// type, which of its words hold operand ids, and whether it is on the accepted list. Names come
// from a sorted table by binary search, the result layout from the SPIR-V headers, and the other
// two answers from switches. Nothing here keeps mutable state, so calls need no order. The operand
// layout and the accepted list are separate, so an opcode can be accepted and still have no
// layout, as OpLabel does.
struct OpcodeInfo {
    uint32_t opCode;
    const char* name;
};

// Entries must be in ascending opcode order because findOpcode searches by bisection.
constexpr OpcodeInfo opcodeTable[] = {
#include "opcode_table.inc"
};

// Breaks the build when an entry is out of order, which would otherwise make some lookups miss.
// Equal neighbours pass this check, and the search then finds the first of them.
static_assert(std::is_sorted(std::begin(opcodeTable), std::end(opcodeTable),
                             [](const OpcodeInfo& a, const OpcodeInfo& b) { return a.opCode < b.opCode; }),
              "the opcode table must be sorted by opcode");

// Returns a pointer into the static table, so it stays valid for the whole run, or null when the
// opcode has no entry.
const OpcodeInfo* findOpcode(spv::Op opCode) {
    const uint32_t code = static_cast<uint32_t>(opCode);
    auto it = std::lower_bound(std::begin(opcodeTable), std::end(opcodeTable), code,
                               [](const OpcodeInfo& info, uint32_t c) { return info.opCode < c; });
    // lower_bound gives the first entry not below the code, which may be the end or a higher
    // opcode, so both are ruled out. The end test comes first because the end must not be
    // dereferenced.
    if (it == std::end(opcodeTable) || it->opCode != code) {
        return nullptr;
    }
    return it;
}

}  // namespace

const char* SpvOpToString(spv::Op opCode) {
    const OpcodeInfo* info = findOpcode(opCode);
    return info != nullptr ? info->name : "Unknown";
}

// Tells where operands can start: a result type and result id fill words 1 and 2, a result id
// alone fills word 1, and with neither, operands start at word 1.
void SpvHasResultAndType(spv::Op opCode, bool* hasResult, bool* hasResultType) {
    spv::HasResultAndType(opCode, hasResult, hasResultType);
}

// Describes operand ids by word position, counting the opcode word as 0. A count of None means up
// to the end of the instruction. The skip is a zero-based position counted from the first operand,
// for a word that is not an id; None means there is none. The result type in word 1 is not
// reported. On false the outputs are left untouched.
bool SpvHasOperands(spv::Op opCode, uint32_t& operandWordIndex, uint32_t& operandWordCount,
                    uint32_t& operandWordStride, uint32_t& operandWordSkip, bool& operandWordSkipString) {
    auto set = [&](uint32_t index, uint32_t count, uint32_t stride, uint32_t skip, bool skipString) {
        operandWordIndex = index;
        operandWordCount = count;
        operandWordStride = stride;
        operandWordSkip = skip;
        operandWordSkipString = skipString;
        return true;
    };

    const uint32_t code = static_cast<uint32_t>(opCode);
    // These three ranges rely on the numbering of the SPIR-V opcodes: each opcode inside them
    // takes exactly two ids after its type and result. OpFMul, for example, has its factors in
    // words 3 and 4.
    if ((code >= spv::OpIAdd && code <= spv::OpSMulExtended) ||
        (code >= spv::OpIEqual && code <= spv::OpFUnordGreaterThanEqual) ||
        (code >= spv::OpShiftRightLogical && code <= spv::OpBitwiseAnd)) {
        return set(3, 2, 1, None, false);
    }

    switch (opCode) {
    // Word 3 is the instruction set id and word 4 the literal instruction number, hence skip 1;
    // the arguments follow from word 5.
    case spv::OpExtInst:
        return set(3, None, 1, 1, false);
    // The entry point's name lies between the function id and the interface ids and has a variable
    // length, so a whole string is skipped. "main" with its terminator takes words 3 and 4, and
    // the interface ids then start at word 5.
    case spv::OpEntryPoint:
        return set(2, None, 1, 1, true);
    case spv::OpExecutionMode:
    case spv::OpDecorate:
    case spv::OpMemberDecorate:
    // Only the condition or selector is reported; the target labels and the case literals after it
    // are not.
    case spv::OpBranchConditional:
    case spv::OpSwitch:
    case spv::OpReturnValue:
        return set(1, 1, 1, None, false);
    case spv::OpTypeVector:
    case spv::OpTypeImage:
    case spv::OpTypeSampledImage:
    case spv::OpTypeRuntimeArray:
        return set(2, 1, 1, None, false);
    // Both the element type and the length are ids, since an array's length is a constant
    // instruction.
    case spv::OpTypeArray:
        return set(2, 2, 1, None, false);
    case spv::OpTypeStruct:
    case spv::OpTypeFunction:
        return set(2, None, 1, None, false);
    // Word 2 is the storage class, so the pointee type is in word 3 although this opcode has no
    // result type.
    case spv::OpTypePointer:
    case spv::OpLoad:
    // The literal indices after the composite are left out by the count of 1.
    case spv::OpCompositeExtract:
    case spv::OpCopyObject:
    case spv::OpTranspose:
    case spv::OpImage:
    case spv::OpImageQueryLevels:
    case spv::OpConvertFToU:
    case spv::OpConvertFToS:
    case spv::OpConvertSToF:
    case spv::OpConvertUToF:
    case spv::OpBitcast:
    case spv::OpSNegate:
    case spv::OpFNegate:
    case spv::OpAny:
    case spv::OpAll:
    case spv::OpLogicalNot:
    case spv::OpNot:
    case spv::OpBitReverse:
    case spv::OpBitCount:
    case spv::OpDPdx:
    case spv::OpDPdy:
    case spv::OpFwidth:
    case spv::OpCopyLogical:
        return set(3, 1, 1, None, false);
    case spv::OpConstantComposite:
    case spv::OpFunctionCall:
    case spv::OpAccessChain:
    case spv::OpCompositeConstruct:
        return set(3, None, 1, None, false);
    // Word 3 holds the function control or the storage class, not an id. For OpVariable, word 4 is
    // the optional initialiser, so a four-word variable ends before it and a reader must check the
    // instruction's length.
    case spv::OpFunction:
    case spv::OpVariable:
        return set(4, 1, 1, None, false);
    case spv::OpStore:
        return set(1, 2, 1, None, false);
    // Only the two leading ids count here; the component or index literals after them would
    // otherwise be taken for ids.
    case spv::OpVectorShuffle:
    case spv::OpCompositeInsert:
    case spv::OpSampledImage:
    case spv::OpImageQuerySizeLod:
    case spv::OpLogicalEqual:
    case spv::OpLogicalNotEqual:
    case spv::OpLogicalOr:
    case spv::OpLogicalAnd:
        return set(3, 2, 1, None, false);
    // Image and coordinate come first, then the optional image operands mask at word 3 + 2 = 5,
    // which is a bit mask and not an id. The ids it announces, such as a bias, follow from word 6.
    case spv::OpImageSampleImplicitLod:
    case spv::OpImageSampleExplicitLod:
    case spv::OpImageSampleProjImplicitLod:
    case spv::OpImageSampleProjExplicitLod:
    case spv::OpImageFetch:
    case spv::OpImageRead:
        return set(3, None, 1, 2, false);
    // A depth reference or gather component in word 5 moves the mask one place on, to word 6.
    case spv::OpImageSampleDrefImplicitLod:
    case spv::OpImageSampleDrefExplicitLod:
    case spv::OpImageSampleProjDrefImplicitLod:
    case spv::OpImageSampleProjDrefExplicitLod:
    case spv::OpImageGather:
    case spv::OpImageDrefGather:
        return set(3, None, 1, 3, false);
    // With no result, the image, coordinate and texel are words 1 to 3 and the mask is word 4.
    case spv::OpImageWrite:
        return set(1, None, 1, 3, false);
    case spv::OpSelect:
    case spv::OpBitFieldSExtract:
    case spv::OpBitFieldUExtract:
        return set(3, 3, 1, None, false);
    case spv::OpBitFieldInsert:
        return set(3, 4, 1, None, false);
    // Operands are pairs of value and parent label; a stride of 2 visits words 3, 5, 7 and so on,
    // so only the values are reported.
    case spv::OpPhi:
        return set(3, None, 2, None, false);
    default:
        return false;
    }
}

// An explicit list, so an opcode nobody has considered is refused. Adding one whose operand ids
// must be seen also takes a case in SpvHasOperands, unless one of its ranges covers it.
bool SpvIsSupported(spv::Op opCode) {
    switch (opCode) {
    case spv::OpUndef:
    case spv::OpSource:
    case spv::OpName:
    case spv::OpMemberName:
    case spv::OpExtension:
    case spv::OpExtInstImport:
    case spv::OpExtInst:
    case spv::OpMemoryModel:
    case spv::OpEntryPoint:
    case spv::OpExecutionMode:
    case spv::OpCapability:
    case spv::OpTypeVoid:
    case spv::OpTypeBool:
    case spv::OpTypeInt:
    case spv::OpTypeFloat:
    case spv::OpTypeVector:
    case spv::OpTypeMatrix:
    case spv::OpTypeImage:
    case spv::OpTypeSampler:
    case spv::OpTypeSampledImage:
    case spv::OpTypeArray:
    case spv::OpTypeRuntimeArray:
    case spv::OpTypeStruct:
    case spv::OpTypePointer:
    case spv::OpTypeFunction:
    case spv::OpConstantTrue:
    case spv::OpConstantFalse:
    case spv::OpConstant:
    case spv::OpConstantComposite:
    case spv::OpConstantNull:
    case spv::OpSpecConstant:
    case spv::OpFunction:
    case spv::OpFunctionParameter:
    case spv::OpFunctionEnd:
    case spv::OpFunctionCall:
    case spv::OpVariable:
    case spv::OpLoad:
    case spv::OpStore:
    case spv::OpAccessChain:
    case spv::OpDecorate:
    case spv::OpMemberDecorate:
    case spv::OpVectorShuffle:
    case spv::OpCompositeConstruct:
    case spv::OpCompositeExtract:
    case spv::OpCompositeInsert:
    case spv::OpCopyObject:
    case spv::OpTranspose:
    case spv::OpSampledImage:
    case spv::OpImageSampleImplicitLod:
    case spv::OpImageSampleExplicitLod:
    case spv::OpImageSampleDrefImplicitLod:
    case spv::OpImageSampleDrefExplicitLod:
    case spv::OpImageSampleProjImplicitLod:
    case spv::OpImageSampleProjExplicitLod:
    case spv::OpImageSampleProjDrefImplicitLod:
    case spv::OpImageSampleProjDrefExplicitLod:
    case spv::OpImageFetch:
    case spv::OpImageGather:
    case spv::OpImageDrefGather:
    case spv::OpImageRead:
    case spv::OpImageWrite:
    case spv::OpImage:
    case spv::OpImageQuerySizeLod:
    case spv::OpImageQueryLevels:
    case spv::OpConvertFToU:
    case spv::OpConvertFToS:
    case spv::OpConvertSToF:
    case spv::OpConvertUToF:
    case spv::OpBitcast:
    case spv::OpSNegate:
    case spv::OpFNegate:
    case spv::OpIAdd:
    case spv::OpFAdd:
    case spv::OpISub:
    case spv::OpFSub:
    case spv::OpIMul:
    case spv::OpFMul:
    case spv::OpUDiv:
    case spv::OpSDiv:
    case spv::OpFDiv:
    case spv::OpUMod:
    case spv::OpSRem:
    case spv::OpSMod:
    case spv::OpFRem:
    case spv::OpFMod:
    case spv::OpVectorTimesScalar:
    case spv::OpMatrixTimesScalar:
    case spv::OpVectorTimesMatrix:
    case spv::OpMatrixTimesVector:
    case spv::OpMatrixTimesMatrix:
    case spv::OpOuterProduct:
    case spv::OpDot:
    case spv::OpIAddCarry:
    case spv::OpISubBorrow:
    case spv::OpUMulExtended:
    case spv::OpSMulExtended:
    case spv::OpAny:
    case spv::OpAll:
    case spv::OpLogicalEqual:
    case spv::OpLogicalNotEqual:
    case spv::OpLogicalOr:
    case spv::OpLogicalAnd:
    case spv::OpLogicalNot:
    case spv::OpSelect:
    case spv::OpIEqual:
    case spv::OpINotEqual:
    case spv::OpUGreaterThan:
    case spv::OpSGreaterThan:
    case spv::OpUGreaterThanEqual:
    case spv::OpSGreaterThanEqual:
    case spv::OpULessThan:
    case spv::OpSLessThan:
    case spv::OpULessThanEqual:
    case spv::OpSLessThanEqual:
    case spv::OpFOrdEqual:
    case spv::OpFUnordEqual:
    case spv::OpFOrdNotEqual:
    case spv::OpFUnordNotEqual:
    case spv::OpFOrdLessThan:
    case spv::OpFUnordLessThan:
    case spv::OpFOrdGreaterThan:
    case spv::OpFUnordGreaterThan:
    case spv::OpFOrdLessThanEqual:
    case spv::OpFUnordLessThanEqual:
    case spv::OpFOrdGreaterThanEqual:
    case spv::OpFUnordGreaterThanEqual:
    case spv::OpShiftRightLogical:
    case spv::OpShiftRightArithmetic:
    case spv::OpShiftLeftLogical:
    case spv::OpBitwiseOr:
    case spv::OpBitwiseXor:
    case spv::OpBitwiseAnd:
    case spv::OpNot:
    case spv::OpBitFieldInsert:
    case spv::OpBitFieldSExtract:
    case spv::OpBitFieldUExtract:
    case spv::OpBitReverse:
    case spv::OpBitCount:
    case spv::OpDPdx:
    case spv::OpDPdy:
    case spv::OpFwidth:
    case spv::OpPhi:
    case spv::OpLoopMerge:
    case spv::OpSelectionMerge:
    case spv::OpLabel:
    case spv::OpBranch:
    case spv::OpBranchConditional:
    case spv::OpSwitch:
    case spv::OpKill:
    case spv::OpReturn:
    case spv::OpReturnValue:
    case spv::OpUnreachable:
    case spv::OpCopyLogical:
        return true;
    default:
        return false;
    }
}

}  // namespace spvspec
