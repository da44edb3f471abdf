// The recompiler's model of one code module and the mod symbol file that
// describes a mod's module ("mod_syms.bin", version 1).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "recompiler/diagnostics.hpp"

namespace recompiler {

// Section indices that name something other than a real section.
inline constexpr std::uint16_t SectionAbsolute = 0xFFFE;
inline constexpr std::uint16_t SectionImport = 0xFFFD;
inline constexpr std::uint16_t SectionEvent = 0xFFFC;

struct Reloc {
    std::uint32_t address = 0;
    std::uint32_t target_section_offset = 0;
    std::uint32_t symbol_index = 0;
    std::uint16_t target_section = 0;
    std::uint8_t type = 0;
    bool reference_symbol = false;
};

struct Section {
    std::uint32_t rom_addr = 0;
    std::uint32_t ram_addr = 0;
    std::uint32_t size = 0;
    std::uint32_t bss_size = 0;
    std::vector<Reloc> relocs;
    std::string name;
    std::uint16_t bss_section_index = 0xFFFF;
    bool relocatable = false;
    bool fixed_address = false;
    bool globally_loaded = false;
    std::uint32_t got_ram_addr = 0;
    bool has_got = false;
};

struct Function {
    std::uint32_t vram = 0;
    std::uint32_t rom = 0;
    // The code bytes as stored, four per element: read as a little-endian
    // value each element is the instruction with its bytes reversed.
    std::vector<std::uint32_t> words;
    std::string name;
    std::uint16_t section_index = 0;
    bool stubbed = false;
    std::unordered_map<std::int32_t, std::string> function_hooks;
    // Calls (jal or jalr, by instruction index) made through a native
    // wrapper instead: wrapper(rdram, ctx, site address, callee address).
    std::unordered_map<std::int32_t, std::string> call_wrappers;
};

struct ReferenceSection {
    std::uint32_t rom_addr = 0;
    std::uint32_t ram_addr = 0;
    std::uint32_t size = 0;
    bool relocatable = false;
};

struct ReferenceSymbol {
    std::string name;
    std::uint16_t section_index = 0;
    std::uint32_t section_offset = 0;
    bool is_function = false;
};

struct SymbolReference {
    std::uint16_t section_index = 0;
    std::size_t symbol_index = 0;
};

struct ImportSymbol {
    std::string name;
    std::uint16_t section_index = SectionImport;
    std::uint32_t section_offset = 0;
    bool is_function = true;
    std::size_t dependency_index = 0;
};

struct DependencyEvent {
    std::size_t dependency_index = 0;
    std::string event_name;
};

struct EventSymbol {
    std::string name;
    std::uint16_t section_index = SectionEvent;
    std::uint32_t section_offset = 0;
    bool is_function = true;
};

// Same layout in memory and in the symbol file. Flag bit 0: force.
struct FunctionReplacement {
    std::uint32_t func_index = 0;
    std::uint32_t base_section_vrom = 0;
    std::uint32_t base_vram = 0;
    std::uint32_t flags = 0;
};

struct Callback {
    std::size_t function_index = 0;
    std::size_t dependency_event_index = 0;
};

// Same layout in memory and in the symbol file. Flag bit 0: at return.
struct FunctionHook {
    std::uint32_t func_index = 0;
    std::uint32_t base_section_vrom = 0;
    std::uint32_t base_vram = 0;
    std::uint32_t flags = 0;
};

class Context {
public:
    Context() = default;
    Context(Context&&) = default;
    Context& operator=(Context&&) = default;
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    void add_event_symbol(const std::string& name);

    std::vector<ReferenceSection> reference_sections;
    std::vector<ReferenceSymbol> reference_symbols;
    std::unordered_map<std::string, SymbolReference> reference_symbols_by_name;
    bool all_reference_sections_relocatable = false;
    std::vector<Section> sections;
    std::vector<Function> functions;
    std::vector<std::vector<std::size_t>> section_functions;
    std::unordered_map<std::uint32_t, std::vector<std::size_t>> functions_by_vram;
    std::unordered_map<std::uint16_t, std::uint16_t> section_remap;
    std::vector<std::uint8_t> rom;
    bool skip_jal_addend_check = true;
    bool use_lookup_for_all_function_calls = false;
    std::vector<std::string> dependencies;
    std::unordered_map<std::string, std::size_t> dependencies_by_name;
    std::vector<ImportSymbol> import_symbols;
    std::vector<DependencyEvent> dependency_events;
    std::vector<std::unordered_map<std::string, std::size_t>> dependency_events_by_name;
    std::vector<std::unordered_map<std::string, std::size_t>> dependency_imports_by_name;
    std::vector<FunctionReplacement> replacements;
    std::vector<std::size_t> exported_funcs;
    std::vector<Callback> callbacks;
    std::vector<EventSymbol> event_symbols;
    std::vector<FunctionHook> hooks;
    bool trace_mode = false;
};

enum class SymbolFileStatus : std::uint8_t {
    Good = 0,
    NotASymbolFile = 1,
    UnsupportedSymbolFileVersion = 2,
    CorruptSymbolFile = 3,
    FunctionOutsideBinary = 4,
};

// Reads a mod symbol file. `out` is replaced in every case and left empty
// unless the result is Good; what made a file corrupt goes to `diagnostics`.
// A Good `out` holds the mod binary as its image (`rom`), which its
// functions' and sections' ROM addresses index.
SymbolFileStatus parse_mod_symbols(std::span<const std::uint8_t> symbol_file,
                                   std::span<const std::uint8_t> binary,
                                   const std::unordered_map<std::uint32_t, std::uint16_t>& sections_by_vrom,
                                   Context& out, const Diagnostics& diagnostics = {});

// Writes a Context as a version-1 mod symbol file; empty after an internal
// error, which goes to `diagnostics`.
std::vector<std::uint8_t> symbols_to_bin_v1(const Context& context, const Diagnostics& diagnostics = {});

}  // namespace recompiler
