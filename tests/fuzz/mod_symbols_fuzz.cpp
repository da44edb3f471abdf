// Feeds arbitrary bytes to the mod symbol file reader, and every module it
// reads as good to both code generators, as the mod loader and the C
// translator would. The input is split in two: its first 64 bytes (when
// present) act as the mod binary, the rest as the symbol file, so that
// function bounds are exercised too.
//
// A file that reads back Good holds the binary as its image, its functions
// analyse without reading outside that image, and it survives a write and
// read again. Translated, each relocated immediate names an entry of the
// address table it is read from: a local section below the module's section
// count, a base-image section below the count the reader was given. The live
// generator builds the same functions into native code (never run here).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <sstream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "recompiler/analysis.hpp"
#include "recompiler/context.hpp"
#include "recompiler/live_generator.hpp"
#include "recompiler/mips.hpp"
#include "recompiler/recompilation.hpp"

namespace {

constexpr std::size_t base_sections = 2;

void discard(std::string_view) {}

// Every "RELOC_HI16(n," and "RELOC_LO16(n," of the C text names an existing
// entry: tagged ("REF_"), of the base image's sections; untagged, of the
// module's own, or, where references are not tagged (the form of code that
// has a single table), of either.
void check_relocated_immediates(const std::string& text, std::size_t local_sections, bool tag_reference_relocs) {
    const std::size_t untagged = tag_reference_relocs ? local_sections : std::max(local_sections, base_sections);
    for (const std::string_view macro : {"RELOC_HI16(", "RELOC_LO16("}) {
        for (std::size_t at = text.find(macro); at != std::string::npos; at = text.find(macro, at + 1)) {
            const bool reference = at >= 4 && text.compare(at - 4, 4, "REF_") == 0;
            const std::size_t index = std::strtoull(text.c_str() + at + macro.size(), nullptr, 10);
            if (index >= (reference ? base_sections : untagged)) std::abort();
        }
    }
}

void translate_to_c(const recompiler::Context& context, bool tag_reference_relocs) {
    std::vector<std::vector<std::uint32_t>> statics(context.sections.size());
    for (std::size_t i = 0; i < context.functions.size(); i++) {
        std::ostringstream text;
        try {
            recompiler::recompile_function(context, i, text, statics, tag_reference_relocs, discard);
        } catch (const std::exception&) {
            // The C generator throws for what it cannot write.
        }
        // Also the text of a function that failed later on.
        check_relocated_immediates(text.str(), context.sections.size(), tag_reference_relocs);
    }
}

void stub_runtime(std::uint8_t*, guest_context*, std::uint32_t) {}

void translate_live(const recompiler::Context& context) {
    std::vector<std::int32_t> local(context.sections.size(), 0);
    std::vector<std::int32_t> reference(base_sections, 0);
    recompiler::LiveGeneratorInputs inputs;
    inputs.cop0_status_write = [](guest_context*, std::uint32_t) {};
    inputs.cop0_status_read = [](guest_context*) -> std::uint64_t { return 0; };
    inputs.switch_error = [](const char*, std::uint32_t, std::uint32_t) {};
    inputs.do_break = [](std::uint32_t) {};
    inputs.get_function = [](std::uint32_t) -> guest_function* { return nullptr; };
    inputs.syscall_handler = stub_runtime;
    inputs.pause_self = [](std::uint8_t*) {};
    inputs.trigger_event = stub_runtime;
    inputs.reference_section_addresses = reference.data();
    inputs.local_section_addresses = local.data();
    inputs.run_hook = [](std::uint8_t*, guest_context*, std::size_t) {};
    inputs.diagnostics = discard;
    recompiler::LiveGenerator generator(context.functions.size(), inputs);
    std::vector<std::vector<std::uint32_t>> statics(context.sections.size());
    std::ostringstream text;
    for (std::size_t i = 0; i < context.functions.size(); i++) {
        if (!recompiler::recompile_function_live(generator, context, i, text, statics, true)) break;
    }
    const recompiler::LiveGeneratorOutput output = generator.finish();
    if (output.good && output.functions.size() != context.functions.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    recompiler::live_recompiler_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::size_t binary_size = size > 64 ? 64 : 0;
    const std::span<const std::uint8_t> binary(data, binary_size);
    const std::span<const std::uint8_t> file(data + binary_size, size - binary_size);
    const std::unordered_map<std::uint32_t, std::uint16_t> by_vrom{{0x1000, 0}, {0x2000, 1}};

    recompiler::Context context;
    if (recompiler::parse_mod_symbols(file, binary, by_vrom, context, discard) != recompiler::SymbolFileStatus::Good) {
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
        recompiler::analyze_function(context, function, instructions, stats, discard);
    }

    // As the mod loader and the translator set the module up: reference
    // sections stay relocations, calls go through the guest-address lookup.
    recompiler::Context translated;
    if (recompiler::parse_mod_symbols(file, binary, by_vrom, translated, discard) != recompiler::SymbolFileStatus::Good) {
        std::abort();
    }
    translated.all_reference_sections_relocatable = true;
    // Names come from the file and end up in the text: plain ones keep the
    // relocation check to what the generator wrote.
    for (auto& function : translated.functions) function.name.clear();
    for (std::size_t i = 0; i < translated.import_symbols.size(); i++) {
        translated.import_symbols[i].name = "import_" + std::to_string(i);
    }
    translate_to_c(translated, false);
    translate_to_c(translated, true);
    translated.use_lookup_for_all_function_calls = true;
    translate_live(translated);

    context.section_functions.resize(context.sections.size());
    for (std::size_t i = 0; i < context.functions.size(); i++) {
        context.section_functions[context.functions[i].section_index].push_back(i);
    }
    context.reference_sections = {{.rom_addr = 0x1000}, {.rom_addr = 0x2000}};
    const auto written = recompiler::symbols_to_bin_v1(context, discard);
    recompiler::Context again;
    if (recompiler::parse_mod_symbols(written, binary, by_vrom, again, discard) != recompiler::SymbolFileStatus::Good) {
        std::abort();
    }
    return 0;
}
