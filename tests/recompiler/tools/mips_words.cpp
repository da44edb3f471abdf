// Writes an assembler file of instruction words for the decoder's comparison
// with the disassembler: for every instruction identity a few words with
// random operand fields, plus words the decoder refuses.
#include <cstdio>
#include <map>
#include <random>

#include "recompiler/mips.hpp"

int main() {
    using recompiler::mips::InstrId;
    using recompiler::mips::Instruction;
    std::mt19937 rng(20261216);
    std::map<InstrId, int> seen;
    std::puts(".set noreorder\n.set mips3\n.text");
    int invalid = 0;
    for (int i = 0; i < 4000000; i++) {
        std::uint32_t w = rng();
        const std::uint32_t zero = rng();
        // Clear fields at random so that encodings with required zero fields turn up.
        if (zero & 1) w &= ~0x000007C0u;           // sa / fd
        if (zero & 2) w &= ~0x03E00000u;           // rs / fmt
        if (zero & 4) w &= ~0x001F0000u;           // rt / ft
        if (zero & 8) w &= ~0x0000F800u;           // rd / fs
        if (zero & 16) w &= ~0x0000003Fu;          // funct
        if ((zero & 0x60) == 0x60) w &= 0xFC00003Fu;  // opcode and funct only
        if ((zero & 0x180) == 0x180) w = (w & 0xFC00003Fu) | 0x02000000u;  // coprocessor operation
        if ((zero & 0x600) == 0x600) {
            // A floating-point operation of a random format.
            static constexpr std::uint32_t fmts[] = {0, 1, 2, 4, 5, 6, 8, 16, 17, 20, 21};
            w = (17u << 26) | (fmts[(zero >> 12) % 11] << 21) | (w & 0x001FFFFFu);
        }
        if (w == 0) continue;
        const Instruction instr(w, 0, false);
        int& count = seen[instr.id()];
        const int limit = instr.id() == InstrId::invalid ? 400 : 6;
        if (count >= limit) continue;
        count++;
        invalid += instr.id() == InstrId::invalid;
        std::printf(".word 0x%08x\n", w);
    }
    std::puts(".word 0x00000000\n.word 0x27bdffe8");
    for (int id = 0; id < int(InstrId::count); id++) {
        const auto iid = InstrId(id);
        if (iid == InstrId::nop || iid == InstrId::b || iid == InstrId::negu) continue;  // pseudo forms
        if (!seen.contains(iid)) std::fprintf(stderr, "no word for %s\n", recompiler::mips::mnemonic(iid));
    }
    return 0;
}
