// Forward analysis of one function: finds its jump tables.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "recompiler/context.hpp"
#include "recompiler/mips.hpp"

namespace recompiler {

struct JumpTable {
    std::uint32_t vram = 0;
    std::uint32_t addend_reg = 0;
    std::uint32_t rom = 0;
    std::uint32_t lw_vram = 0;
    std::uint32_t addu_vram = 0;
    std::uint32_t jr_vram = 0;
    std::uint16_t section_index = 0;
    std::optional<std::uint32_t> got_offset;
    std::vector<std::uint32_t> entries;
};

struct FunctionStats {
    std::vector<JumpTable> jump_tables;
};

// Appends the function's jump tables, sorted by address and with their
// entries read from the context's image, to `stats`. False after a message
// to `diagnostics`.
bool analyze_function(const Context& context, const Function& function,
                      const std::vector<mips::Instruction>& instructions, FunctionStats& stats,
                      const Diagnostics& diagnostics = {});

}  // namespace recompiler
