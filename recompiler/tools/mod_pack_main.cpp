// kesvara_mod_pack [--relocatable] <program.elf> <mod_binary.bin> <mod_syms.bin>
// Writes the code image and the version-1 symbol file of a linked guest
// program; --relocatable keeps its code relocations (link with --emit-relocs).
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "mod_pack.hpp"

namespace {

// Replaces whatever the path held. If it cannot be opened, the stream is already failed, the write
// does nothing and the result is false.
bool write_file(const char* path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

}  // namespace

int main(int argc, char** argv) {
    // The option counts only as the first of exactly four arguments; with three, the first is
    // taken as the program's path.
    const bool relocatable = argc == 5 && std::string(argv[1]) == "--relocatable";
    if (argc != 4 && !relocatable) {
        std::fprintf(stderr, "usage: %s [--relocatable] <program.elf> <mod_binary.bin> <mod_syms.bin>\n", argv[0]);
        return 2;
    }
    // After the shift, argv[1] to argv[3] are the three paths in both forms.
    if (relocatable) argv++;
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::vector<std::uint8_t> elf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string error;
    auto mod = recompiler::elf::pack_mod(elf, relocatable, error);
    if (!mod) {
        std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
        return 1;
    }
    const auto symbols = recompiler::symbols_to_bin_v1(mod->context, [](std::string_view message) {
        std::fwrite(message.data(), 1, message.size(), stderr);
    });
    // An empty symbol file counts as failure, and stopping here leaves both output files
    // untouched.
    if (symbols.empty()) return 1;
    // The symbol file is written only after the binary has succeeded.
    if (!write_file(argv[2], mod->binary) || !write_file(argv[3], symbols)) {
        std::fprintf(stderr, "cannot write the output files\n");
        return 1;
    }
    return 0;
}
