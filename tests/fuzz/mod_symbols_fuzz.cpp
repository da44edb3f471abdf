// Feeds arbitrary bytes to the mod symbol file reader. The input is split in
// two: its first 64 bytes (when present) act as the mod binary, the rest as
// the symbol file, so that function bounds are exercised too. A file that
// reads back Good holds the binary as its image, its functions analyse
// without reading outside that image, and it survives a write and read again.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "recompiler/analysis.hpp"
#include "recompiler/context.hpp"
#include "recompiler/mips.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::size_t binary_size = size > 64 ? 64 : 0;
    const std::span<const std::uint8_t> binary(data, binary_size);
    const std::span<const std::uint8_t> file(data + binary_size, size - binary_size);
    const std::unordered_map<std::uint32_t, std::uint16_t> by_vrom{{0x1000, 0}, {0x2000, 1}};

    recompiler::Context context;
    if (recompiler::parse_mod_symbols(file, binary, by_vrom, context) != recompiler::SymbolFileStatus::Good) {
        if (!context.rom.empty()) std::abort();
        return 0;
    }
    if (!std::equal(context.rom.begin(), context.rom.end(), binary.begin(), binary.end())) std::abort();
    for (const auto& function : context.functions) {
        std::vector<recompiler::mips::Instruction> instructions;
        for (std::size_t i = 0; i < function.words.size(); i++) {
            instructions.emplace_back(__builtin_bswap32(function.words[i]), function.vram + 4 * std::uint32_t(i));
        }
        recompiler::FunctionStats stats;
        recompiler::analyze_function(context, function, instructions, stats);
    }
    context.section_functions.resize(context.sections.size());
    for (std::size_t i = 0; i < context.functions.size(); i++) {
        context.section_functions[context.functions[i].section_index].push_back(i);
    }
    context.reference_sections = {{.rom_addr = 0x1000}, {.rom_addr = 0x2000}};
    const auto written = recompiler::symbols_to_bin_v1(context);
    recompiler::Context again;
    if (recompiler::parse_mod_symbols(written, binary, by_vrom, again) != recompiler::SymbolFileStatus::Good) {
        std::abort();
    }
    return 0;
}
