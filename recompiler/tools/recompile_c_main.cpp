// kesvara_recompile_c <mod_binary.bin> <mod_syms.bin> <out.c> [name prefix]
// Translates every function of a mod's code to C in the shape of the
// translated game code, with declarations of all of them first.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "recompiler/context.hpp"
#include "recompiler/recompilation.hpp"

namespace {

std::vector<std::uint8_t> read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The recompiler's messages, printed as they come.
void print_message(std::string_view message) { std::fwrite(message.data(), 1, message.size(), stderr); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: %s <mod_binary.bin> <mod_syms.bin> <out.c> [name prefix]\n", argv[0]);
        return 2;
    }
    const auto binary = read_file(argv[1]);
    const auto symbols = read_file(argv[2]);
    recompiler::Context context;
    const auto status = recompiler::parse_mod_symbols(symbols, binary, {}, context, print_message);
    if (status != recompiler::SymbolFileStatus::Good) {
        std::fprintf(stderr, "%s: symbol file refused (status %d)\n", argv[2], int(status));
        return 1;
    }
    // A prefix keeps the functions of several modules apart in one program.
    if (argc == 5) {
        for (std::size_t i = 0; i < context.functions.size(); i++) {
            context.functions[i].name = argv[4] + recompiler::function_name(context, i);
        }
    }

    std::ostringstream code;
    code << "#include \"recompiler/translated_code.h\"\n\n";
    for (std::size_t i = 0; i < context.functions.size(); i++) {
        code << fmt::format("GUEST_FUNC void {}(uint8_t* rdram, guest_context* ctx);\n",
                            recompiler::function_name(context, i));
    }
    code << "\n";
    std::vector<std::vector<std::uint32_t>> statics(context.sections.size());
    for (std::size_t i = 0; i < context.functions.size(); i++) {
        if (!recompiler::recompile_function(context, i, code, statics, false, print_message)) return 1;
        code << "\n";
    }
    for (const auto& list : statics) {
        for (std::uint32_t address : list) {
            std::fprintf(stderr, "call to 0x%08X where no function is declared\n", address);
            return 1;
        }
    }
    std::ofstream out(argv[3], std::ios::trunc);
    out << code.str();
    return out ? 0 : 1;
}
