// Helpers for the respecialiser tests: fixture loading, runtime assembly,
// validation and inspection of SPIR-V word streams.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <spirv/unified1/spirv.hpp>

#include "spirv_opcodes.h"
#include "spvspec/spirv_specializer.hpp"

namespace spvspec_test {

using Words = std::vector<uint32_t>;

// The words of an assembled fixture (fixtures/<name>.spvasm).
Words loadFixture(const std::string& name);

// Assembles SPIR-V text for Vulkan 1.1; fails the test on an assembly error.
Words assemble(const std::string& text);

// Empty when the module is valid for Vulkan 1.1, else the validator's message.
std::string validate(const Words& words);

struct Decoded {
    spv::Op opCode;
    std::vector<uint32_t> words;  // the whole instruction, first word included
};

// The instructions after the header.
std::vector<Decoded> decode(const Words& words);

// Ids named by OpName, by name.
std::map<std::string, uint32_t> namesOf(const Words& words);

size_t countOpcode(const Words& words, spv::Op opCode);

// The instruction defining an id, or null.
const Decoded* definitionOf(const std::vector<Decoded>& instructions, uint32_t id);
bool defines(const Words& words, uint32_t id);
// A copy of the instruction defining an id in a word stream.
std::optional<Decoded> definitionIn(const Words& words, uint32_t id);

struct Specialised {
    bool ok = false;
    Words words;
    std::string errors;  // what the run reported, one line per message
};

Specialised specialise(const spvspec::Shader& shader, const std::vector<spvspec::SpecConstant>& constants,
                       bool removeDeadCode = true);

// A sink that appends each message to the text as one line.
spvspec::DiagnosticSink collectInto(std::string& lines);

// Parses and gives what the parser reported, one line per message. Both
// helpers also check that nothing was printed on standard error.
struct ParseOutcome {
    bool ok = false;
    std::string errors;
};
ParseOutcome parseCapturing(spvspec::Shader& shader, const Words& words);
ParseOutcome parseBytesCapturing(spvspec::Shader& shader, const void* data, uint64_t size);

}  // namespace spvspec_test
