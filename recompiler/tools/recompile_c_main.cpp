// kesvara_recompile_c [--offline] [--game <listing>] <mod_binary.bin> <mod_syms.bin> <out.c> [name prefix]
// Translates every function of a mod's code to C in the shape of the
// translated game code, with declarations of all of them first.
//
// --offline writes the form of a mod library built ahead of time: besides its
// functions it defines the variables the mod loader binds ("runtime_api_version"
// 1, "imported_funcs", "reference_symbol_funcs", "base_event_index",
// "runtime_trigger_event", "get_function", "cop0_status_write",
// "cop0_status_read", "switch_error", "do_break", "reference_section_addresses"
// and its own "section_addresses"); imports are called through
// imported_funcs and game functions through reference_symbol_funcs. Link it
// with -Wl,-Bsymbolic, so that the library's variables named like the
// program's functions are the ones its code uses. The game's listing (as
// kesvara_mod_pack reads it) gives the game sections the mod refers to.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "mod_pack.hpp"
#include "recompiler/context.hpp"
#include "recompiler/recompilation.hpp"

namespace {

std::vector<std::uint8_t> read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The recompiler's messages, printed as they come.
void print_message(std::string_view message) { std::fwrite(message.data(), 1, message.size(), stderr); }

// The loader's variables, each under its exported name; the C names differ
// where the program's own header declares a function of that name.
std::string library_preamble(std::size_t imports, std::size_t reference_calls, std::size_t sections) {
    // An array holds at least one entry, so that the symbol has a size.
    const auto at_least_one = [](std::size_t n) { return std::max<std::size_t>(n, 1); };
    return fmt::format(
        "uint32_t runtime_api_version = 1;\n"
        "guest_function* imported_funcs[{}];\n"
        "guest_function* reference_symbol_funcs[{}];\n"
        "uint32_t base_event_index;\n"
        "int32_t* reference_section_addresses;\n"
        "int32_t kmod_section_addresses[{}] __asm__(\"section_addresses\");\n"
        "void (*kmod_runtime_trigger_event)(uint8_t*, guest_context*, uint32_t) __asm__(\"runtime_trigger_event\");\n"
        "guest_function* (*kmod_get_function)(uint32_t) __asm__(\"get_function\");\n"
        "void (*kmod_cop0_status_write)(guest_context*, gpr) __asm__(\"cop0_status_write\");\n"
        "gpr (*kmod_cop0_status_read)(guest_context*) __asm__(\"cop0_status_read\");\n"
        "void (*kmod_switch_error)(const char*, uint32_t, uint32_t) __asm__(\"switch_error\");\n"
        "void (*kmod_do_break)(uint32_t) __asm__(\"do_break\");\n"
        "#define section_addresses kmod_section_addresses\n"
        "#define runtime_trigger_event kmod_runtime_trigger_event\n"
        "#define get_function kmod_get_function\n"
        "#define cop0_status_write kmod_cop0_status_write\n"
        "#define cop0_status_read kmod_cop0_status_read\n"
        "#define switch_error kmod_switch_error\n"
        "#define do_break kmod_do_break\n\n",
        at_least_one(imports), at_least_one(reference_calls), at_least_one(sections));
}

// Imports and game functions become entries of the two tables: each call of
// a game function takes the next entry, in relocation order over the sections.
std::size_t route_calls_through_tables(recompiler::Context& context) {
    for (std::size_t i = 0; i < context.import_symbols.size(); i++) {
        context.import_symbols[i].name = fmt::format("imported_funcs[{}]", i);
    }
    std::size_t k = 0;
    context.reference_symbols.clear();
    for (auto& section : context.sections) {
        for (auto& reloc : section.relocs) {
            if (reloc.type != 4 || !reloc.reference_symbol || reloc.target_section == recompiler::SectionEvent ||
                reloc.target_section == recompiler::SectionImport)
                continue;
            recompiler::ReferenceSymbol symbol;
            symbol.name = fmt::format("reference_symbol_funcs[{}]", k);
            symbol.section_index = reloc.target_section;
            symbol.section_offset = reloc.target_section_offset;
            symbol.is_function = true;
            context.reference_symbols.push_back(std::move(symbol));
            reloc.symbol_index = std::uint32_t(k++);
        }
    }
    return k;
}

}  // namespace

int main(int argc, char** argv) {
    bool offline = false;
    const char* listing_path = nullptr;
    std::vector<const char*> args;
    for (int i = 1; i < argc; i++) {
        const std::string_view arg = argv[i];
        if (arg == "--offline") {
            offline = true;
        } else if (arg == "--game" && i + 1 < argc) {
            listing_path = argv[++i];
        } else {
            args.push_back(argv[i]);
        }
    }
    if (args.size() != 3 && args.size() != 4) {
        std::fprintf(stderr,
                     "usage: %s [--offline] [--game <listing>] <mod_binary.bin> <mod_syms.bin> <out.c> [name prefix]\n",
                     argv[0]);
        return 2;
    }
    std::unordered_map<std::uint32_t, std::uint16_t> game_sections;
    if (listing_path != nullptr) {
        std::ifstream in(listing_path);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string error;
        const auto listing = recompiler::elf::parse_game_listing(text, error);
        if (!in || !listing) {
            std::fprintf(stderr, "%s: %s\n", listing_path, in ? error.c_str() : "cannot open");
            return 1;
        }
        for (const auto& [name, func] : *listing) game_sections.emplace(func.section_rom, func.section_index);
    }
    const auto binary = read_file(args[0]);
    const auto symbols = read_file(args[1]);
    recompiler::Context context;
    const auto status = recompiler::parse_mod_symbols(symbols, binary, game_sections, context, print_message);
    if (status != recompiler::SymbolFileStatus::Good) {
        std::fprintf(stderr, "%s: symbol file refused (status %d)\n", args[1], int(status));
        return 1;
    }
    // A prefix keeps the functions of several modules apart in one program.
    if (args.size() == 4) {
        for (std::size_t i = 0; i < context.functions.size(); i++) {
            context.functions[i].name = args[3] + recompiler::function_name(context, i);
        }
    }

    std::ostringstream code;
    code << "#include \"recompiler/translated_code.h\"\n\n";
    if (offline) {
        context.all_reference_sections_relocatable = true;
        const std::size_t reference_calls = route_calls_through_tables(context);
        code << library_preamble(context.import_symbols.size(), reference_calls, context.sections.size());
    }
    for (std::size_t i = 0; i < context.functions.size(); i++) {
        code << fmt::format("GUEST_FUNC void {}(uint8_t* rdram, guest_context* ctx);\n",
                            recompiler::function_name(context, i));
    }
    code << "\n";
    std::vector<std::vector<std::uint32_t>> statics(context.sections.size());
    for (std::size_t i = 0; i < context.functions.size(); i++) {
        // The C generator throws for an input it cannot write (a relocation of a
        // kind no immediate takes, for one): the symbol file is refused like any
        // other function that does not translate.
        try {
            if (!recompiler::recompile_function(context, i, code, statics, offline, print_message)) return 1;
        } catch (const std::exception& error) {
            std::string text = error.what();
            if (text.empty() || text.back() != '\n') text += '\n';
            std::fprintf(stderr, "%s: %s: %s", args[1], recompiler::function_name(context, i).c_str(), text.c_str());
            return 1;
        }
        code << "\n";
    }
    for (const auto& list : statics) {
        for (std::uint32_t address : list) {
            std::fprintf(stderr, "call to 0x%08X where no function is declared\n", address);
            return 1;
        }
    }
    std::ofstream out(args[2], std::ios::trunc);
    out << code.str();
    return out ? 0 : 1;
}
