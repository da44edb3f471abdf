/*
 * Chooses which guest registers keep a host register throughout one function, from a weighted
 * count of their uses. A first pass over the decoded instructions turns backward branches into
 * loop depths; a second adds register uses to per-register totals and call-like instructions to
 * one shared call weight. A final selection then gives homes to the heaviest registers whose total
 * covers the call cost. General and floating registers are ranked separately but against that same
 * cost. The context is only read; the returned plan is the whole result.
 */
#include "register_homes.hpp"

#include <algorithm>
#include <vector>

#include "live_operands.hpp"
#include "recompiler/mips.hpp"
#include "recompiler/operations.hpp"

namespace recompiler::live {

RegisterHomes plan_register_homes(const Context& context, std::size_t function_index) {
    using I = mips::InstrId;
    RegisterHomes homes;
    if (function_index >= context.functions.size()) return homes;
    const Function& func = context.functions[function_index];
    const std::size_t count = func.words.size();
    std::vector<mips::Instruction> instructions;
    instructions.reserve(count);
    for (std::size_t i = 0; i < count; i++) {
        // The words are held in the guest image's byte order, so each is swapped before it is
        // decoded.
        instructions.emplace_back(__builtin_bswap32(func.words[i]), func.vram + 4 * std::uint32_t(i));
    }
    // The lower bound is tested first so that the unsigned subtraction cannot wrap; the address
    // just past the last word counts as outside.
    const auto inside = [&](std::uint32_t target) { return target >= func.vram && (target - func.vram) / 4 < count; };
    // A backward branch makes a loop from its target to its delay slot.
    std::vector<int> depth_change(count + 1, 0);
    for (std::size_t i = 0; i < count; i++) {
        const mips::Instruction& instr = instructions[i];
        if (!instr.is_branch() && instr.id() != I::j) continue;
        const std::uint32_t target = instr.branch_target();
        if (!inside(target) || target > instr.vram()) continue;
        // Depths are stored as differences: a branch at index 10 back to index 4 adds one at 4 and
        // removes it at 12, so indices 4 to 11 run one level deeper. The spare last element takes
        // the end of a loop that closes the function.
        depth_change[(target - func.vram) / 4]++;
        depth_change[std::min(i + 2, count)]--;
    }

    std::array<std::uint64_t, 32> gpr_use{}, fpr_use{};
    std::uint32_t fpr_wide = 0;  // registers used through a double or U64 view
    std::uint64_t call_weight = 0;
    bool odd_word_views = false;
    int depth = 0;
    for (std::size_t i = 0; i < count; i++) {
        const mips::Instruction& instr = instructions[i];
        depth += depth_change[i];
        // Depth 0 weighs 1, depth 2 weighs 64, and from depth 4 on the weight stays at 4096.
        const std::uint64_t weight = std::uint64_t(1) << (3 * std::min(depth, 4));
        const InstructionContext c = instruction_fields(instr);
        const auto gpr = [&](int n, bool write) {
            // Register 0 and negative numbers are left out of the totals, so register 0 never gets
            // a home.
            if (n <= 0) return;
            gpr_use[n] += weight;
            // Set before homes are chosen, so a set bit does not by itself mean that the register
            // has a home.
            if (write) homes.gpr_written |= 1u << n;
        };
        const auto operand = [&](O o, bool write) {
            if (const int n = gpr_number(o, c); n >= 0) {
                gpr(n, write);
            } else if (is_odd_word_view(o, c)) {
                odd_word_views = true;
            } else if (is_float_operand(o)) {
                const int n = float_register(o, c);
                fpr_use[n] += weight;
                if (write) homes.fpr_written |= 1u << n;
                if (!is_narrow_view(o)) fpr_wide |= 1u << n;
            }
        };
        const I id = instr.id();
        switch (id) {
            case I::j:
            case I::b:
                // A jump out of the function, or one to itself, is charged like a call; other
                // jumps inside it add no cost.
                if (instr.branch_target() == instr.vram() || !inside(instr.branch_target())) call_weight += weight;
                continue;
            case I::jal: call_weight += weight; continue;
            case I::jr: gpr(c.rs, false); continue;
            case I::jalr:
                call_weight += weight;
                gpr(c.rs, false);
                continue;
            case I::mult: case I::multu: case I::div: case I::divu:
            case I::dmult: case I::dmultu: case I::ddiv: case I::ddivu:
                gpr(c.rs, false);
                gpr(c.rt, false);
                continue;
            case I::syscall: case I::break_: call_weight += weight; continue;
            case I::mfc0: case I::cfc1:
                call_weight += weight;
                gpr(c.rt, true);
                continue;
            case I::mtc0: case I::ctc1:
                call_weight += weight;
                gpr(c.rt, false);
                continue;
            default: break;
        }
        if (const auto b = binary_ops.find(id); b != binary_ops.end()) {
            operand(b->second.output, true);
            operand(b->second.operands.operands[0], false);
            operand(b->second.operands.operands[1], false);
        } else if (const auto u = unary_ops.find(id); u != unary_ops.end()) {
            operand(u->second.output, true);
            operand(u->second.input, false);
            if (conversion_helper(u->second.operation) != nullptr) call_weight += weight;
        } else if (const auto br = conditional_branch_ops.find(id); br != conditional_branch_ops.end()) {
            operand(br->second.operands.operands[0], false);
            operand(br->second.operands.operands[1], false);
            if (br->second.link || !inside(instr.branch_target())) call_weight += weight;
        } else if (const auto s = store_ops.find(id); s != store_ops.end()) {
            operand(s->second.value_input, false);
            gpr(c.rs, false);
        }
    }

    const std::uint64_t call_cost = 2 * call_weight;
    // The heaviest registers worth a home, up to `limit`, heaviest first.
    const auto heaviest = [&](std::array<std::uint64_t, 32> use, int limit, auto&& assign) {
        for (int k = 0; k < limit; k++) {
            const auto it = std::max_element(use.begin(), use.end());
            // One call outside any loop makes the cost 2: a register used once there (weight 1)
            // gets no home, one used twice does. Since this is the largest total left, the first
            // that falls short ends the search.
            if (*it == 0 || *it < call_cost) break;
            assign(int(it - use.begin()), k);
            *it = 0;
        }
    };
    heaviest(gpr_use, home_gpr_count, [&](int n, int k) { homes.gpr[std::size_t(n)] = std::int8_t(k); });
    if (!odd_word_views) {
        heaviest(fpr_use, home_xmm_count, [&](int n, int k) {
            homes.fpr[std::size_t(n)] = std::int8_t(first_home_xmm + k);
            if (!(fpr_wide >> n & 1)) homes.fpr_narrow |= 1u << n;
            homes.any_fpr = true;
        });
    }
    return homes;
}

}  // namespace recompiler::live
