// SPIR-V respecialiser: parses a shader module that reads its configuration
// from specialisation constants, and rewrites it for one set of constant values
// into a module where those constants are plain constants and every branch they
// decide has been folded away.
//
// A Shader is parsed once and afterwards only read; Optimizer::run may execute
// on any number of threads at once over the same Shader.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

namespace spvspec {

// Marks an absent index or id in every table below.
inline constexpr uint32_t None = UINT32_MAX;

// Largest SpecId a module may decorate a constant with; the SpecId table is
// indexed by it, so an unbounded value would allocate without limit.
inline constexpr uint32_t MaxSpecId = 0xFFFF;

// Largest id bound accepted (the universal SPIR-V limit for result ids).
inline constexpr uint32_t MaxIdBound = 0x3FFFFF;

struct Instruction {
    uint32_t wordIndex = None;          // first word of the instruction in the module
    uint32_t adjacentListIndex = None;  // head of its outgoing edges in listNodes
};

struct Result {
    uint32_t instructionIndex = None;  // the instruction defining this id
};

struct Specialization {
    uint32_t constantInstructionIndex = None;    // the decorated specialisation constant
    uint32_t decorationInstructionIndex = None;  // the OpDecorate giving it its SpecId
};

struct ListNode {
    uint32_t instructionIndex = None;  // target of the edge
    uint32_t nextListIndex = None;     // next edge of the same source
};

struct InstructionSort {
    uint32_t instructionIndex = 0;
    uint32_t instructionLevel = 0;

    bool operator<(const InstructionSort& other) const {
        if (instructionLevel != other.instructionLevel) {
            return instructionLevel < other.instructionLevel;
        }
        return instructionIndex < other.instructionIndex;
    }
};

// Receives each problem the parser or the optimiser finds: one message per
// call, the text of one line without its line end. An empty sink drops them.
// Nothing in the specialiser prints.
using DiagnosticSink = std::function<void(std::string_view)>;

// A parsed and analysed SPIR-V module. Word-aligned words are referenced, not
// copied: they must stay valid and unchanged for as long as the Shader is used.
// Bytes that do not start on a word boundary are copied once into words the
// Shader keeps (copiedWords), and extSpirvWords then points there.
class Shader {
public:
    const uint32_t* extSpirvWords = nullptr;
    uint64_t extSpirvWordCount = 0;
    std::vector<Instruction> instructions;
    std::vector<uint32_t> instructionInDegrees;
    std::vector<uint32_t> instructionOutDegrees;
    std::vector<uint32_t> instructionOrder;
    std::vector<Result> results;
    std::vector<Specialization> specializations;
    std::vector<uint32_t> decorations;
    std::vector<uint32_t> phis;
    std::vector<ListNode> listNodes;
    uint32_t defaultSwitchOpConstantInt = None;
    std::vector<uint32_t> copiedWords;  // the module's words when the caller's bytes were unaligned

    Shader();
    // Parses at once; the outcome is not returned (use parse for that).
    Shader(const void* data, uint64_t size, const DiagnosticSink& diagnostics = {});
    // A copy reads its own copy of copied words.
    Shader(const Shader& other);
    Shader& operator=(const Shader& other);
    Shader(Shader&& other) noexcept = default;
    Shader& operator=(Shader&& other) noexcept = default;

    void clear();
    // Reads the header and the instruction and result tables.
    bool parseWords(const void* data, uint64_t size, const DiagnosticSink& diagnostics = {});
    // Checks the opcodes and builds the use graph and the SpecId table.
    bool process(const DiagnosticSink& diagnostics = {});
    // Computes the degrees and the order of the instructions by depth.
    bool sort(const DiagnosticSink& diagnostics = {});
    // clear, parseWords, process and sort; true only when all succeed. On
    // false the first problem found went to the sink.
    bool parse(const void* data, uint64_t size, const DiagnosticSink& diagnostics = {});
    bool empty() const;
    uint32_t addToList(uint32_t instructionIndex, uint32_t nextListIndex);
};

struct SpecConstant {
    uint32_t specId = 0;
    std::vector<uint32_t> values;  // the constant's new literal words; one word for a boolean

    SpecConstant() = default;
    SpecConstant(uint32_t specId, std::vector<uint32_t> values) : specId(specId), values(std::move(values)) {}
};

struct Options {
    // Fold constants and branches, remove unreachable blocks and dead values,
    // and drop debug names and source text.
    bool removeDeadCode = true;
};

struct Resolution {
    enum Type : uint32_t {
        Unsolved = 0,  // not evaluated yet
        Constant = 1,  // a known 32-bit value
        Variable = 2,  // not computable at specialisation time
    };

    Type type = Unsolved;
    uint32_t value = 0;
};

// What the reductions of one run share.
struct OptimizerContext {
    const Shader& shader;
    std::vector<uint32_t>& instructionInDegrees;
    std::vector<uint32_t>& instructionOutDegrees;
    std::vector<Resolution>& resolutions;
    std::vector<uint32_t>& resultStack;
    std::vector<uint32_t>& labelStack;
    uint32_t* optimizedWords;
};

struct Optimizer {
    // Writes the specialised module into optimizedData as bytes of host-order
    // words. On false a message went to the sink and optimizedData is not
    // valid output.
    static bool run(const Shader& shader, const SpecConstant* newSpecConstants, uint32_t newSpecConstantCount,
                    std::vector<uint8_t>& optimizedData, Options options = {},
                    const DiagnosticSink& diagnostics = {});
};

}  // namespace spvspec
