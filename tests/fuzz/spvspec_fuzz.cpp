// Parses arbitrary bytes as a SPIR-V module and, when that succeeds,
// specialises it: every SpecId gets a value taken from the input, and both the
// folding and the patching-only runs must stay within the module.
#include <cstdint>
#include <cstring>
#include <vector>

#include "spvspec/spirv_specializer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The bytes as words, for the values of the specialisation constants.
    std::vector<uint32_t> words((size + 3) / 4);
    if (size > 0) {
        std::memcpy(words.data(), data, size);
    }

    // A module may start at any byte: an input of odd length (whose last byte
    // belongs to no word) is parsed from one byte past a word boundary.
    std::vector<uint8_t> shifted;
    const uint8_t* bytes = data;
    if (size % 2 == 1) {
        shifted.resize(size + 1);
        std::memcpy(shifted.data() + 1, data, size);
        bytes = shifted.data() + 1;
    }

    spvspec::Shader shader;
    if (!shader.parse(bytes, size)) {
        return 0;
    }

    std::vector<spvspec::SpecConstant> constants;
    for (uint32_t specId = 0; specId < shader.specializations.size(); specId++) {
        const spvspec::Specialization& s = shader.specializations[specId];
        if (s.constantInstructionIndex == spvspec::None) {
            continue;
        }
        const uint32_t* constant = shader.extSpirvWords + shader.instructions[s.constantInstructionIndex].wordIndex;
        const uint32_t wordCount = constant[0] >> 16;
        const uint32_t valueCount = wordCount > 3 ? wordCount - 3 : 1;
        std::vector<uint32_t> values(valueCount);
        for (uint32_t v = 0; v < valueCount; v++) {
            values[v] = words[(specId + v) % words.size()];
        }
        constants.push_back({specId, std::move(values)});
    }

    std::vector<uint8_t> output;
    for (bool removeDeadCode : {true, false}) {
        spvspec::Options options;
        options.removeDeadCode = removeDeadCode;
        if (spvspec::Optimizer::run(shader, constants.data(), static_cast<uint32_t>(constants.size()), output,
                                    options)) {
            // The header always stays and nothing grows.
            if (output.size() < 20 || output.size() > shader.extSpirvWordCount * 4) {
                __builtin_trap();
            }
        }
    }
    return 0;
}
