// The C translator run as the build runs it, over symbol files it must
// refuse: it names the cause and exits with status 1, whatever part of the
// translation found it.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "recompiler/context.hpp"
#include "support/temp_dir.hpp"

// Named, so that its helpers stay apart from the other tests' when the test
// program's files compile together.
namespace recompile_c_tool {

using recompiler::Context;
using recompiler::Reloc;

constexpr std::uint32_t base = 0x80000400u;
constexpr std::uint32_t lui_a0 = 0x3C040000;     // lui a0, 0
constexpr std::uint32_t addiu_a0 = 0x24840000;   // addiu a0, a0, 0
constexpr std::uint32_t jr_ra = 0x03E00008;
constexpr std::uint32_t nop = 0;

// One relocatable section holding one function of these words, with one relocation.
struct Module {
    Context context;
    std::vector<std::uint8_t> binary;
    Module(const std::vector<std::uint32_t>& words, const Reloc& reloc) {
        recompiler::Section& section = context.sections.emplace_back();
        section.ram_addr = base;
        section.size = std::uint32_t(4 * words.size());
        section.relocs = {reloc};
        recompiler::Function func;
        func.vram = base;  // not exported: the translator names it by its index
        for (std::uint32_t w : words) {
            for (int b = 3; b >= 0; --b) binary.push_back(std::uint8_t(w >> (8 * b)));
            func.words.push_back(__builtin_bswap32(w));
        }
        context.functions.push_back(func);
        context.section_functions = {{0}};
    }
};

struct ToolRun {
    int status = -1;  // the exit status, or -1 when the tool did not exit
    std::string errors;
};

ToolRun translate(const Module& module, bool offline) {
    test_support::TempDir dir;
    const auto symbols = recompiler::symbols_to_bin_v1(module.context);
    EXPECT_FALSE(symbols.empty());
    test_support::write_text(dir / "mod_syms.bin", std::string(symbols.begin(), symbols.end()));
    test_support::write_text(dir / "mod_binary.bin", std::string(module.binary.begin(), module.binary.end()));
    const std::string command = std::string("'") + RECOMPILE_C_TOOL + "'" + (offline ? " --offline" : "") + " '" +
                                (dir / "mod_binary.bin").string() + "' '" + (dir / "mod_syms.bin").string() + "' '" +
                                (dir / "out.c").string() + "' 2> '" + (dir / "errors").string() + "'";
    const int raw = std::system(command.c_str());
    ToolRun run;
    if (WIFEXITED(raw)) run.status = WEXITSTATUS(raw);
    run.errors = test_support::read_text(dir / "errors");
    return run;
}

TEST(RecompileCTool, SymbolFilesThatCannotBeTranslatedEndWithStatusOne) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> words;
        Reloc reloc;
        int status;
        std::string message;  // on standard error
    };
    const Case cases[] = {
        {"a plain relocation", {lui_a0, jr_ra, nop}, {.address = base, .target_section = 0, .type = 5}, 0, ""},
        // The C generator writes no immediate for a 26-bit relocation.
        {"a 26-bit relocation on an addiu",
         {addiu_a0, jr_ra, nop},
         {.address = base, .target_section_offset = 8, .target_section = 0, .type = 4},
         1,
         "mod_func_0: Unexpected reloc type 4\n"},
        // An import has no section address whose halves the lui could load.
        {"address halves of an import",
         {lui_a0, jr_ra, nop},
         {.address = base, .symbol_index = 0, .target_section = recompiler::SectionImport, .type = 5,
          .reference_symbol = true},
         1,
         "Reloc type 5 at 0x80000400 in mod_func_0 targets an import or event, which has no address\n"},
    };
    for (const Case& c : cases) {
        for (const bool offline : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (offline ? ", offline" : ""));
            const ToolRun run = translate(Module(c.words, c.reloc), offline);
            EXPECT_EQ(run.status, c.status) << run.errors;
            if (c.message.empty()) {
                EXPECT_EQ(run.errors, "");
            } else {
                EXPECT_NE(run.errors.find(c.message), std::string::npos) << run.errors;
            }
        }
    }
}

}  // namespace recompile_c_tool
