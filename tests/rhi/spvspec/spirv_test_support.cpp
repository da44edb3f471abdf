/*
 * Gets SPIR-V as words, from a compiled fixture or from text assembled at run time, and passes it
 * through the validator, the parser and the specialiser. The queries on a module rest on one
 * decoder that splits the word stream into instructions, which the others then search by opcode,
 * name or result id. The wrappers around the parser and specialiser gather diagnostics through a
 * sink and check that standard error stayed silent.
 */
#include "spirv_test_support.hpp"

#include <cstring>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>
#include <spirv-tools/libspirv.hpp>

namespace spvspec_test {

// The sink holds a reference, so the string must outlive every call made through it.
spvspec::DiagnosticSink collectInto(std::string& lines) {
    return [&lines](std::string_view message) {
        lines.append(message);
        lines += '\n';
    };
}

Words loadFixture(const std::string& name) {
    const std::string path = std::string(SPVSPEC_FIXTURE_DIR) + "/" + name + ".spv";
    std::ifstream file(path, std::ios::binary);
    EXPECT_TRUE(file.good()) << "missing fixture " << path;
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Rounds down to whole words: a 23-byte file gives 5 words and the last 3 bytes are dropped.
    Words words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
}

Words assemble(const std::string& text) {
    spvtools::SpirvTools tools(SPV_ENV_VULKAN_1_1);
    std::string messages;
    tools.SetMessageConsumer([&](spv_message_level_t, const char*, const spv_position_t& position, const char* m) {
        messages += std::to_string(position.line) + ": " + m + "\n";
    });
    Words words;
    // Preserving numeric ids makes %7 in the text id 7 in the binary, so a test can refer to ids
    // by number.
    EXPECT_TRUE(tools.Assemble(text, &words, SPV_TEXT_TO_BINARY_OPTION_PRESERVE_NUMERIC_IDS)) << messages << text;
    return words;
}

std::string validate(const Words& words) {
    spvtools::SpirvTools tools(SPV_ENV_VULKAN_1_1);
    std::string messages;
    tools.SetMessageConsumer([&](spv_message_level_t, const char*, const spv_position_t&, const char* m) {
        messages += m;
        messages += "\n";
    });
    if (tools.Validate(words)) {
        return {};
    }
    std::string text;
    tools.Disassemble(words, &text, SPV_BINARY_TO_TEXT_OPTION_FRIENDLY_NAMES);
    // The "invalid" line covers a failure that gave no message; the disassembly is added to help
    // find the fault.
    return messages.empty() ? "invalid\n" + text : messages + text;
}

std::vector<Decoded> decode(const Words& words) {
    std::vector<Decoded> out;
    // A SPIR-V header is five words long.
    size_t i = 5;
    while (i < words.size()) {
        // The high half of the first word is the instruction's length, the low half its opcode:
        // 0x00040015 is four words of opcode 21. A zero length would never advance the loop, and
        // one past the end would read outside the vector.
        const uint32_t count = words[i] >> 16;
        if (count == 0 || i + count > words.size()) {
            ADD_FAILURE() << "malformed instruction at word " << i;
            break;
        }
        out.push_back({static_cast<spv::Op>(words[i] & 0xFFFF), Words(words.begin() + i, words.begin() + i + count)});
        i += count;
    }
    return out;
}

std::map<std::string, uint32_t> namesOf(const Words& words) {
    std::map<std::string, uint32_t> names;
    for (const Decoded& d : decode(words)) {
        if (d.opCode == spv::OpName && d.words.size() >= 3) {
            // Word 1 is the named id and the nul-terminated text starts at word 2. If two ids
            // share a name, the later one wins.
            names[reinterpret_cast<const char*>(d.words.data() + 2)] = d.words[1];
        }
    }
    return names;
}

size_t countOpcode(const Words& words, spv::Op opCode) {
    size_t n = 0;
    for (const Decoded& d : decode(words)) {
        n += d.opCode == opCode;
    }
    return n;
}

const Decoded* definitionOf(const std::vector<Decoded>& instructions, uint32_t id) {
    for (const Decoded& d : instructions) {
        bool hasResult, hasType;
        spvspec::SpvHasResultAndType(d.opCode, &hasResult, &hasType);
        // The result id follows the result type when there is one: word 2 with a type, word 1
        // without.
        const size_t w = hasType ? 2 : 1;
        if (hasResult && d.words.size() > w && d.words[w] == id) {
            // Points into the caller's vector, so it is valid only while that vector lives
            // unchanged.
            return &d;
        }
    }
    return nullptr;
}

std::optional<Decoded> definitionIn(const Words& words, uint32_t id) {
    const auto decoded = decode(words);
    const Decoded* d = definitionOf(decoded, id);
    // Copied because the decoded vector ends with this function.
    return d != nullptr ? std::optional<Decoded>(*d) : std::nullopt;
}

bool defines(const Words& words, uint32_t id) {
    return definitionOf(decode(words), id) != nullptr;
}

Specialised specialise(const spvspec::Shader& shader, const std::vector<spvspec::SpecConstant>& constants,
                       bool removeDeadCode) {
    Specialised s;
    std::vector<uint8_t> bytes;
    spvspec::Options options;
    options.removeDeadCode = removeDeadCode;
    // Each capture must be ended by GetCapturedStderr before another begins.
    testing::internal::CaptureStderr();
    s.ok = spvspec::Optimizer::run(shader, constants.data(), static_cast<uint32_t>(constants.size()), bytes, options,
                                   collectInto(s.errors));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the specialiser printed";
    s.words.resize(bytes.size() / 4);
    if (!s.words.empty()) std::memcpy(s.words.data(), bytes.data(), s.words.size() * 4);
    return s;
}

ParseOutcome parseBytesCapturing(spvspec::Shader& shader, const void* data, uint64_t size) {
    ParseOutcome outcome;
    testing::internal::CaptureStderr();
    outcome.ok = shader.parse(data, size, collectInto(outcome.errors));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the parser printed";
    return outcome;
}

ParseOutcome parseCapturing(spvspec::Shader& shader, const Words& words) {
    return parseBytesCapturing(shader, words.data(), words.size() * 4);
}

}  // namespace spvspec_test
