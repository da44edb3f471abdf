/*
 * Finds the jump tables a function reaches through a jr on a register other than ra, and reads
 * their entries from the image. One linear pass, which does not follow branches, tracks how the
 * value in each register and in each word spilled to the stack was built; a jr on a value loaded
 * from a recognized table address records a JumpTable. After the pass, analyze_function completes
 * addresses that came through the global offset table, sorts the new tables by address and walks
 * each one until a word no longer points into the function. A false result comes with a report
 * through the diagnostics.
 */
#include "recompiler/analysis.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "report.hpp"

namespace recompiler {

namespace {

using I = mips::InstrId;

// How a register's (or a stack word's) value was built.
struct RegState {
    // Kept already shifted: an lui immediate of 0x800A is stored as 0x800A0000.
    std::uint32_t prev_lui = 0;
    std::int32_t prev_addiu_offset = 0;
    std::uint32_t prev_addu_vram = 0;
    std::uint8_t prev_addend_reg = 0;
    std::uint32_t prev_got_offset = 0;
    // A state with no flag set is an unknown value, so assigning a default RegState forgets a
    // register.
    bool valid_lui = false;
    bool valid_addiu = false;
    bool valid_addend = false;
    bool valid_got_offset = false;
    // The loaded fields describe a word read out of a table; the prev fields describe the address
    // it is read from.
    std::uint32_t loaded_lw_vram = 0;
    std::uint32_t loaded_addu_vram = 0;
    std::uint32_t loaded_address = 0;
    std::uint8_t loaded_addend_reg = 0;
    bool valid_loaded = false;
    // Set instead of valid_loaded when the base came from the global offset table. loaded_address
    // is then just the immediate of the lw, which analyze_function completes later.
    bool valid_got_loaded = false;
};

constexpr int reg_gp = 28;
constexpr int reg_sp = 29;
constexpr int reg_ra = 31;

// The big-endian word of the context's image at an offset, if the image holds it.
std::optional<std::uint32_t> image_word(const Context& context, std::uint64_t offset) {
    // Comparing before subtracting keeps the unsigned difference from wrapping. In an image of 10
    // bytes, offset 8 leaves 2 bytes and yields nullopt.
    if (offset > context.rom.size() || context.rom.size() - offset < 4) return std::nullopt;
    const std::uint8_t* p = context.rom.data() + offset;
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// Maps an sp-relative offset to a slot of stack_states, one slot per word: offset 0x18 is slot 6.
// An unaligned or negative offset is reported and ends the analysis of the whole function.
bool stack_index(const mips::Instruction& instr, bool load, std::size_t& index, const Diagnostics& diagnostics) {
    const std::int32_t offset = instr.simm16();
    if (offset % 4 != 0) {
        if (load) report(diagnostics, "Invalid alignment on offset for lw from stack: {}\n", offset);
        else report(diagnostics, "Invalid alignment on offset for sw to stack: {}\n", offset);
        return false;
    }
    if (offset < 0) {
        if (load) report(diagnostics, "Negative offset for lw from stack: {}\n", offset);
        else report(diagnostics, "Negative offset for sw to stack: {}\n", offset);
        return false;
    }
    index = std::size_t(offset / 4);
    return true;
}

// Applies one instruction to the tracked states. It returns false just for a stack access that
// stack_index rejects; a pattern it doesn't recognize only makes the output register unknown.
bool analyze_instruction(const mips::Instruction& instr, FunctionStats& stats,
                         std::array<RegState, 32>& reg_states, std::vector<RegState>& stack_states, bool has_got,
                         const Diagnostics& diagnostics) {
    const int rd = instr.rd(), rs = instr.rs(), rt = instr.rt();
    const std::uint32_t imm = instr.imm16();
    const std::uint32_t vram = instr.vram();
    // With the zero register as one operand the operation is a move, so the other operand's state
    // survives. A real combination of two values is unknown.
    auto copy_or_clear = [&](int out) {
        if (rs == 0) reg_states[out] = reg_states[rt];
        else if (rt == 0) reg_states[out] = reg_states[rs];
        else reg_states[out] = RegState{};
    };

    switch (instr.id()) {
        case I::addiu: {
            RegState state = reg_states[rs];
            // One addiu can supply the low half of an address. A second one on the same value
            // breaks the pattern, so the state is dropped.
            if (state.valid_addiu) {
                state = RegState{};
            } else {
                state.valid_addiu = true;
                state.prev_addiu_offset = instr.simm16();
            }
            reg_states[rt] = state;
            break;
        }
        case I::lui:
            reg_states[rt] = RegState{};
            reg_states[rt].prev_lui = imm << 16;
            reg_states[rt].valid_lui = true;
            break;
        case I::lw:
            if (rs == reg_sp) {
                std::size_t index;
                if (!stack_index(instr, true, index, diagnostics)) return false;
                if (stack_states.size() <= index) stack_states.resize(index + 1);
                // A reload brings back whatever was known when the word was spilled; a slot that
                // was never stored to is unknown.
                reg_states[rt] = stack_states[index];
            } else {
                const RegState base = reg_states[rs];
                if (base.valid_lui && base.valid_addend) {
                    std::int32_t offset;
                    // The low half sits either in an earlier addiu or in this lw, not in both.
                    // With a base of 0x800A0000 and an immediate of 0x9000, the signed offset is
                    // -0x7000 and the table is at 0x80099000.
                    if (imm == 0) {
                        offset = base.prev_addiu_offset;
                    } else if (base.valid_addiu) {
                        reg_states[rt] = RegState{};
                        break;
                    } else {
                        offset = instr.simm16();
                    }
                    RegState state;
                    state.loaded_lw_vram = vram;
                    state.loaded_addu_vram = base.prev_addu_vram;
                    state.loaded_address = base.prev_lui + std::uint32_t(offset);
                    state.loaded_addend_reg = base.prev_addend_reg;
                    state.valid_loaded = true;
                    reg_states[rt] = state;
                } else if (base.valid_got_offset && base.valid_addend) {
                    // The table's page is not known yet, so the offset of its table entry travels
                    // along with the low part.
                    RegState state;
                    state.prev_got_offset = base.prev_got_offset;
                    state.loaded_lw_vram = vram;
                    state.loaded_addu_vram = base.prev_addu_vram;
                    state.loaded_address = imm;
                    state.loaded_addend_reg = base.prev_addend_reg;
                    state.valid_got_loaded = true;
                    reg_states[rt] = state;
                } else if (rs == reg_gp && has_got) {
                    RegState state;
                    state.prev_got_offset = imm;
                    state.valid_got_offset = true;
                    reg_states[rt] = state;
                } else {
                    reg_states[rt] = RegState{};
                }
            }
            break;
        case I::sw:
            if (rs == reg_sp) {
                std::size_t index;
                if (!stack_index(instr, false, index, diagnostics)) return false;
                if (stack_states.size() <= index) stack_states.resize(index + 1);
                stack_states[index] = reg_states[rt];
            }
            break;
        case I::addu: {
            const RegState& a = reg_states[rs];
            const RegState& b = reg_states[rt];
            // Works on a copy because rd may be the same register as rs or rt, which a and b refer
            // to.
            auto with_addend = [&](const RegState& source, int other) {
                RegState state = source;
                state.prev_addu_vram = vram;
                state.prev_addend_reg = std::uint8_t(other);
                state.valid_addend = true;
                reg_states[rd] = state;
            };
            // Exactly one side must be the known base; the other is then the index. If both or
            // neither qualify, the base can't be told from the index.
            if (a.valid_got_offset != b.valid_got_offset) {
                a.valid_got_offset ? with_addend(a, rt) : with_addend(b, rs);
            } else if ((rs == reg_gp || rt == reg_gp) && a.valid_got_loaded != b.valid_got_loaded) {
                // Adding gp to a loaded entry forms the jump target. The state passes through
                // unchanged so that the jr still recognizes it.
                reg_states[rd] = a.valid_got_loaded ? a : b;
            } else if (a.valid_lui != b.valid_lui) {
                a.valid_lui ? with_addend(a, rt) : with_addend(b, rs);
            } else {
                copy_or_clear(rd);
            }
            break;
        }
        case I::or_:
        case I::daddu:
            copy_or_clear(rd);
            break;
        case I::jr: {
            // A jump through ra is a return, not a table dispatch.
            if (rs == reg_ra) break;
            const RegState& state = reg_states[rs];
            if (state.valid_loaded || state.valid_got_loaded) {
                JumpTable table;
                table.vram = state.loaded_address;
                table.addend_reg = state.loaded_addend_reg;
                table.lw_vram = state.loaded_lw_vram;
                table.addu_vram = state.loaded_addu_vram;
                table.jr_vram = vram;
                // The presence of got_offset tells analyze_function that vram is still incomplete.
                if (!state.valid_loaded) table.got_offset = state.prev_got_offset;
                stats.jump_tables.push_back(std::move(table));
            }
            break;
        }
        default:
            // Any other instruction that writes a register makes its value unknown; a stale state
            // here could invent a table.
            if (instr.writes_rd()) reg_states[rd] = RegState{};
            if (instr.writes_rt()) reg_states[rt] = RegState{};
            break;
    }
    return true;
}

}  // namespace

// Appends the function's jump tables to stats and fills in their entries. Tables already in stats
// are left alone, and on failure those added so far stay there.
bool analyze_function(const Context& context, const Function& function,
                      const std::vector<mips::Instruction>& instructions, FunctionStats& stats,
                      const Diagnostics& diagnostics) {
    if (function.section_index >= context.sections.size()) {
        report(diagnostics, "Function at 0x{:08X} names section {}, but only {} exist\n", function.vram,
               function.section_index, context.sections.size());
        return false;
    }
    const Section& section = context.sections[function.section_index];
    const bool has_got = section.has_got;
    std::array<RegState, 32> reg_states{};
    std::vector<RegState> stack_states;
    // An index, not an iterator, since the push_back calls during the pass may reallocate the
    // vector.
    const std::size_t first_table = stats.jump_tables.size();

    for (const auto& instr : instructions) {
        if (!analyze_instruction(instr, stats, reg_states, stack_states, has_got, diagnostics)) return false;
    }

    // Image offsets of guest addresses of this function, without wrapping.
    auto image_offset = [&function](std::uint32_t vram) {
        // Signed 64-bit arithmetic lets an address below the function give a smaller or even
        // negative offset: with rom 0x1000 and vram 0x80000400, address 0x80000100 maps to 0xD00.
        return std::int64_t(function.rom) + (std::int64_t(vram) - std::int64_t(function.vram));
    };
    auto tables_begin = stats.jump_tables.begin() + std::ptrdiff_t(first_table);
    if (has_got) {
        for (auto it = tables_begin; it != stats.jump_tables.end(); ++it) {
            if (!it->got_offset) continue;
            const std::int64_t offset = image_offset(section.got_ram_addr + *it->got_offset);
            const auto word = offset < 0 ? std::nullopt : image_word(context, std::uint64_t(offset));
            if (!word) {
                report(diagnostics,
                       "Failed to read the global offset table entry of the jump table for instruction at "
                       "0x{:08X}\n",
                       it->jr_vram);
                return false;
            }
            // Must precede the sort, which needs final addresses. The entry is relative to the
            // section's address, and vram so far holds the low part from the lw.
            it->vram += section.ram_addr + *word;
        }
    }

    std::stable_sort(tables_begin, stats.jump_tables.end(),
              [](const JumpTable& a, const JumpTable& b) { return a.vram < b.vram; });

    // Held in 64 bits so that a function ending at the top of the address space does not wrap to
    // zero.
    const std::uint64_t function_end = std::uint64_t(function.vram) + 4 * std::uint64_t(function.words.size());
    for (auto it = tables_begin; it != stats.jump_tables.end(); ++it) {
        // A table can't run into the next one, so the sorted neighbour's start bounds the walk;
        // the last table is bounded by the address space.
        const std::uint64_t limit = (it + 1 != stats.jump_tables.end()) ? (it + 1)->vram : 0xFFFFFFFFull;
        it->rom = std::uint32_t(image_offset(it->vram));
        it->section_index = function.section_index;
        for (std::uint64_t address = it->vram; address < limit; address += 4) {
            const std::int64_t offset = image_offset(std::uint32_t(address));
            // The walk never leaves the image.
            const auto word = offset < 0 ? std::nullopt : image_word(context, std::uint64_t(offset));
            if (!word) break;
            std::uint32_t target = *word;
            // These entries are offsets from got_ram_addr and the sum wraps at 32 bits: 0x80010000
            // plus 0xFFFFF100 gives 0x8000F100.
            if (has_got && it->got_offset) target += section.got_ram_addr;
            // The table's length is not stored anywhere the walk can read, so the first word
            // outside the function marks its end.
            if (target < function.vram || target >= function_end) break;
            it->entries.push_back(target);
        }
        if (it->entries.empty()) {
            report(diagnostics, "Failed to determine size of jump table at 0x{:08X} for instruction at 0x{:08X}\n",
                   it->vram, it->jr_vram);
            return false;
        }
    }
    return true;
}

}  // namespace recompiler
