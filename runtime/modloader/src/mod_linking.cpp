// The three steps that turn one code mod into linked native code: placing
// its sections in guest memory, building its code handle, and linking it to
// the game, the runtime and other mods.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "mod_hook_tables.hpp"
#include "oslayer/error_handling.hpp"
#include "recompiler/context.hpp"
#include "recompiler/live_generator.hpp"
#include "runtime/mods/mod_context.hpp"
#include "runtime/overlays.hpp"

namespace runtime::mods {

namespace {

// Turns a mod's symbol file and binary into running code in three steps that must follow one
// another. init_mod_code parses the files, checks them, places the sections in guest memory and
// claims hook slots. load_mod_code builds the code handle, live or from an offline library, and
// registers the functions at their placed addresses. resolve_code_dependencies binds imports,
// events and hooks and patches the replaced game functions. The steps share the ModHandle with its
// recompiler context and section addresses; a failure comes back as an error code, with details in
// error_param for many cases.
constexpr std::uint32_t guest_base = 0x80000000u;

// Guest memory holds words in host order: the byte at guest address A lives
// at offset (A - 0x80000000) XOR 3.
std::uint8_t* guest_byte(std::uint8_t* rdram, std::uint32_t address) {
    return rdram + ((address - guest_base) ^ 3u);
}

// Joins the bytes with the most significant first, so 12 34 56 78 reads as 0x12345678. Going
// through guest_byte for each byte makes it work at unaligned addresses too.
std::uint32_t read_guest_word(std::uint8_t* rdram, std::uint32_t address) {
    std::uint32_t value = 0;
    for (std::uint32_t i = 0; i < 4; ++i) value = value << 8 | *guest_byte(rdram, address + i);
    return value;
}

// The counterpart of read_guest_word: the shifts are 24, 16, 8 and 0, so the highest byte goes to
// the lowest guest address.
void write_guest_word(std::uint8_t* rdram, std::uint32_t address, std::uint32_t value) {
    for (std::uint32_t i = 0; i < 4; ++i) *guest_byte(rdram, address + i) = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// The longest result has 36 characters, well inside the buffer.
std::string section_function_detail(std::uint32_t section_rom, std::uint32_t vram) {
    char text[64];
    std::snprintf(text, sizeof text, "section: 0x%" PRIx32 " func: 0x%08" PRIx32, section_rom, vram);
    return text;
}

// The MIPS ELF relocation type for a whole 32-bit word that holds an address. It is the one type
// applied to guest memory here.
constexpr std::uint8_t reloc_mips_32 = 2;

// The filename alone decides; the package is not opened for this.
bool is_offline_package(const std::filesystem::path& package) {
    const std::string name = package.filename().string();
    static constexpr std::string_view suffix = ".offline.kmp";
    return name.size() >= suffix.size() && name.ends_with(suffix);
}

}  // namespace

// First step: fills the mod's recompiler context and puts its sections into guest memory from
// load_address upwards. Everything that can fail comes before the first write, so an error leaves
// guest memory, the event count and the hook slots untouched, though the context and the name maps
// may already be filled. ram_added is set on success only.
CodeModLoadError ModContext::init_mod_code(std::uint8_t* rdram,
                                           const overlays::SectionIndexMap& section_vrom_map,
                                           ModHandle& mod, std::int32_t load_address, bool hooks_available,
                                           std::uint32_t& ram_added, std::string& error_param) {
    // A code file too large to read is reported as such, not as missing.
    for (const char* name : {"mod_syms.bin", "mod_binary.bin"}) {
        error_param = oversized_file_detail(*mod.manifest.file_handle, name);
        if (!error_param.empty()) return CodeModLoadError::FileTooLarge;
    }
    bool symbols_exist = false;
    bool binary_exists = false;
    const std::vector<char> symbols = mod.manifest.file_handle->read_file("mod_syms.bin", symbols_exist);
    const std::vector<char> binary = mod.manifest.file_handle->read_file("mod_binary.bin", binary_exists);
    // One file without the other has an error of its own. If both are missing, neither test
    // applies and the parser is given empty data.
    if (symbols_exist && !binary_exists) return CodeModLoadError::SymbolsWithoutBinary;
    if (binary_exists && !symbols_exist) return CodeModLoadError::BinaryWithoutSymbols;

    recompiler::Context& context = *mod.recompiler_context;
    const std::span<const std::uint8_t> symbol_bytes(reinterpret_cast<const std::uint8_t*>(symbols.data()),
                                                     symbols.size());
    const std::span<const std::uint8_t> binary_bytes(reinterpret_cast<const std::uint8_t*>(binary.data()),
                                                     binary.size());
    if (recompiler::parse_mod_symbols(symbol_bytes, binary_bytes, section_vrom_map, context) !=
        recompiler::SymbolFileStatus::Good)
        return CodeModLoadError::SymbolFileParseFailed;

    // Whether the mod has hooks is known only after parsing, so the check cannot come earlier.
    if (!hooks_available && !context.hooks.empty()) return CodeModLoadError::HooksUnavailable;

    // A call the mod relocates against one of its own functions is bound to
    // that function when the code is generated, as the offline generator
    // binds it: the instruction still names the callee's link address, which
    // the guest-address lookup knows nothing of once the mod is placed
    // elsewhere. Calls by register go through the lookup, and reach the mod's
    // functions at their placed addresses.
    context.all_reference_sections_relocatable = true;

    // Filling uses emplace, which does not overwrite, so names from an earlier load of this mod
    // would otherwise keep their old indices.
    mod.exports_by_name.clear();
    mod.events_by_name.clear();
    mod.populate_exports();
    mod.populate_events();

    for (const std::string& dependency : context.dependencies) {
        // "*" stands for what the game and runtime export and "." for the mod itself, so neither
        // appears in the manifest.
        if (dependency == "*" || dependency == ".") continue;
        if (!mod.manifest.dependencies_by_id.contains(dependency)) return CodeModLoadError::DependencyNotInManifest;
    }

    // The symbol file takes replacement and hook records as they are; each
    // must name a function of the mod before its code is asked for it.
    const auto check_function_indices = [&](const auto& records, const char* kind) {
        for (std::size_t i = 0; i < records.size(); ++i) {
            // Valid indices run from 0 to one below the function count: a mod with 4 functions may
            // name 0 to 3.
            if (records[i].func_index < context.functions.size()) continue;
            error_param = std::string(kind) + " " + std::to_string(i) + " names function " +
                          std::to_string(records[i].func_index) + ", but the mod has " +
                          std::to_string(context.functions.size());
            return false;
        }
        return true;
    };
    if (!check_function_indices(context.replacements, "replacement") || !check_function_indices(context.hooks, "hook"))
        return CodeModLoadError::SymbolFileParseFailed;

    // Where each section goes, all checked before anything is written: a
    // placed section must lie inside the binary, and its bytes and BSS inside
    // guest memory above the console's RAM. A section that keeps its own
    // address is not copied and may lie in the console's RAM; it must still
    // lie inside guest memory, where its relocated words are written.
    const std::size_t num_sections = context.sections.size();
    std::vector<std::int32_t> load_addresses(num_sections);
    // Converting through uint32_t first prevents sign extension, since guest addresses from
    // 0x80000000 up are negative as int32_t. The 64-bit type keeps the sums below from wrapping.
    std::uint64_t current = static_cast<std::uint32_t>(load_address);
    for (std::size_t i = 0; i < num_sections; ++i) {
        const recompiler::Section& section = context.sections[i];
        std::string fault;
        if (section.fixed_address) {
            load_addresses[i] = static_cast<std::int32_t>(section.ram_addr);
            fault = overlays::check_guest_range(section.ram_addr, std::uint64_t{section.size} + section.bss_size);
        } else {
            // rom_addr is an offset into the binary. The sum is taken in 64 bits so that large
            // values from the file cannot wrap and pass the test.
            if (std::uint64_t{section.rom_addr} + section.size > binary.size()) {
                error_param = "section " + std::to_string(i) + " lies outside the mod binary";
                return CodeModLoadError::SymbolFileParseFailed;
            }
            const std::uint64_t end = current + section.size + section.bss_size;
            // Tested before the cast below, which would fold an address beyond 32 bits back to a
            // low one and check the wrong range.
            fault = current > UINT32_MAX ? "lies outside guest memory (0x80000000-0x9FFFFFFF)"
                                         : overlays::check_mod_range(static_cast<std::uint32_t>(current),
                                                                     end - current);
            load_addresses[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(current));
            // Rounds up to 16 bytes and leaves a gap of 0x400: a section at 0x80800000 with 0x1234
            // bytes in total ends at 0x80801234, is rounded to 0x80801240, and the next one starts
            // at 0x80801640.
            current = ((end + 15) & ~std::uint64_t{15}) + 0x400;
        }
        if (!fault.empty()) {
            error_param = "section " + std::to_string(i) + " " + fault;
            return CodeModLoadError::SymbolFileParseFailed;
        }
    }
    // Calls reach a mod's functions only above the console's RAM: every
    // address inside it belongs to the game's code. A function of a section
    // that keeps its link address there could be loaded but never called.
    for (const recompiler::Function& func : context.functions) {
        // A function with a section index out of range is passed over here; load_mod_code refuses
        // it later.
        if (func.section_index >= num_sections || !context.sections[func.section_index].fixed_address) continue;
        // The range check answers with an empty text when the address is acceptable. Four bytes,
        // one instruction, are enough to test the entry point.
        if (overlays::check_mod_range(func.vram, 4).empty()) continue;
        char text[200];
        std::snprintf(text, sizeof text,
                      "section %u keeps its link address, and its function at 0x%08" PRIX32
                      " lies in the console's RAM (0x80000000-0x807FFFFF), where mod code cannot be called: "
                      "pack the mod relocatable",
                      static_cast<unsigned>(func.section_index), func.vram);
        error_param = text;
        return CodeModLoadError::SymbolFileParseFailed;
    }
    for (const recompiler::Section& section : context.sections) {
        for (const recompiler::Reloc& reloc : section.relocs) {
            // Checked ahead of placement because the relocation loop below uses target_section as
            // an index with no further test.
            if (reloc.type == reloc_mips_32 && !reloc.reference_symbol && reloc.target_section >= num_sections)
                return CodeModLoadError::SymbolFileParseFailed;
        }
    }

    // Place the sections.
    mod.section_load_addresses = load_addresses;
    for (std::size_t i = 0; i < num_sections; ++i) {
        const recompiler::Section& section = context.sections[i];
        if (section.fixed_address) continue;
        const auto address = static_cast<std::uint32_t>(load_addresses[i]);
        for (std::uint32_t b = 0; b < section.size; ++b) {
            *guest_byte(rdram, address + b) = static_cast<std::uint8_t>(binary[section.rom_addr + b]);
        }
        // BSS has no bytes in the binary, and the memory may hold old data, so it is cleared
        // explicitly. It starts right after the section's own bytes.
        for (std::uint32_t b = 0; b < section.bss_size; ++b) *guest_byte(rdram, address + section.size + b) = 0;
    }

    // 32-bit data words that point into the mod's own sections.
    for (std::size_t i = 0; i < num_sections; ++i) {
        const recompiler::Section& section = context.sections[i];
        for (const recompiler::Reloc& reloc : section.relocs) {
            // Words that refer to a reference symbol do not point into the mod's own sections, so
            // the shift computed below does not apply to them.
            if (reloc.type != reloc_mips_32 || reloc.reference_symbol) continue;
            const recompiler::Section& target = context.sections[reloc.target_section];
            // The distance the target section has moved. For a section linked at 0x80100000 and
            // placed at 0x80800000 it is 0x700000, and a stored pointer 0x80100020 becomes
            // 0x80800020. Unsigned arithmetic makes a move downwards come out right as well, and a
            // fixed target gives 0.
            const std::uint32_t delta =
                static_cast<std::uint32_t>(load_addresses[reloc.target_section]) - target.ram_addr;
            // reloc.address is a link address, so its offset within the section is carried over to
            // where the section was placed.
            const std::uint32_t word_address =
                static_cast<std::uint32_t>(load_addresses[i]) + (reloc.address - section.ram_addr);
            write_guest_word(rdram, word_address, read_guest_word(rdram, word_address) + delta);
        }
    }

    // Includes the rounding and the gap after the last placed section, so load_address + ram_added
    // is a valid start for the next mod. Sections that keep their address add nothing.
    ram_added = static_cast<std::uint32_t>(current - static_cast<std::uint32_t>(load_address));
    num_events += context.event_symbols.size();

    for (const recompiler::FunctionHook& hook : context.hooks) {
        // Bit 0 of the flags distinguishes a return hook from an entry hook, so one function can
        // own two slots.
        const HookDefinition definition{hook.base_section_vrom, hook.base_vram, (hook.flags & 1) != 0};
        // Mods that hook the same place share a slot, since try_emplace leaves an existing entry
        // alone. A new one gets the current size as its number, which gives 0, 1, 2 and so on
        // without gaps.
        hook_slots.try_emplace(definition, hook_slots.size());
    }
    // The symbol file reader keeps the binary as the module's image.
    return CodeModLoadError::Good;
}

// Second step, after init_mod_code: sorts out which replacements carry hooks, creates the code
// handle, loads the native libraries and registers the mod's functions for guest lookup. Hook
// slots of the mods being loaded must be known by now, because a hook on a replaced function is
// compiled into the replacement.
CodeModLoadError ModContext::load_mod_code(std::uint8_t* /*rdram*/, ModHandle& mod, std::uint32_t base_event_index,
                                           std::string& error_param) {
    recompiler::Context& context = *mod.recompiler_context;

    // Hooks that the mod's own replacements carry, per replaced game
    // function: a call of a replaced function runs that function's hooks and
    // no other's. The first replacement made by a mod function has the
    // function's own code; a later replacement by the same function that needs
    // other hooks (a game function may be hooked where another is not) gets a
    // copy of the function of its own, recompiled with its hooks. Copies come
    // after the mod's functions and are not registered as mod functions.
    const std::size_t mod_functions = context.functions.size();
    // Both maps lead from a function index, possibly that of a copy, to a hook slot.
    std::unordered_map<std::size_t, std::size_t> entry_hooks;
    std::unordered_map<std::size_t, std::size_t> return_hooks;
    std::vector<bool> replacing(mod_functions, false);
    // Suppose a mod has 10 functions and function 2 replaces A, which has no hooks, and then B,
    // which has an entry hook. A uses function 2 itself. For B a copy is appended as function 10,
    // the replacement record is changed to 10, and entry_hooks[10] receives B's slot.
    for (recompiler::FunctionReplacement& replacement : context.replacements) {
        // Finds the slot for the replaced function, if some mod hooks it, and marks the slot as
        // processed because this replacement takes care of it.
        const auto served_slot = [&](bool at_return) -> std::optional<std::size_t> {
            const auto slot =
                hook_slots.find(HookDefinition{replacement.base_section_vrom, replacement.base_vram, at_return});
            if (slot == hook_slots.end()) return std::nullopt;
            processed_hook_slots[slot->second] = true;
            return slot->second;
        };
        const std::optional<std::size_t> entry = served_slot(false);
        const std::optional<std::size_t> at_return = served_slot(true);
        std::size_t func = replacement.func_index;
        if (replacing[func]) {
            // Sharing is possible only if neither the earlier use nor this one has hooks.
            // Different game functions have different slots, so a hook on either side means
            // different code.
            const bool hooks_alike = !entry && !at_return && !entry_hooks.contains(func) && !return_hooks.contains(func);
            if (!hooks_alike) {
                recompiler::Function copy = context.functions[func];
                func = context.functions.size();
                context.functions.push_back(std::move(copy));
                replacement.func_index = static_cast<std::uint32_t>(func);
            }
        } else {
            replacing[func] = true;
        }
        if (entry) entry_hooks[func] = *entry;
        if (at_return) return_hooks[func] = *at_return;
    }

    const ModCodeHandleInputs inputs = runtime_code_handle_inputs(base_event_index);

    const std::filesystem::path& package = mod.manifest.mod_root_path;
    if (is_offline_package(package)) {
        // The code in an offline library is already compiled, so hooks cannot be added to it. This
        // also rules out function copies, which exist only where hooks are involved and which the
        // library would not contain.
        if (!entry_hooks.empty() || !return_hooks.empty()) return CodeModLoadError::OfflineFunctionHooked;
        std::filesystem::path library_path = package;
        // Only the last extension is replaced: "foo.offline.kmp" looks for "foo.offline.so" beside
        // it.
        library_path.replace_extension(".so");
        // An old handle is destroyed before its successor is built; assignment alone would keep
        // both alive during construction.
        mod.code_handle.reset();
        mod.code_handle = std::make_unique<DynamicLibraryCodeHandle>(library_path, context, inputs);
        if (!mod.code_handle->good()) {
            mod.code_handle.reset();
            error_param = library_path.string();
            return CodeModLoadError::OfflineLibraryLoadFailed;
        }
        std::string version_text;
        // A library is built separately from the runtime, so its API version has to match before
        // its functions are used. The error names the library and, where there is one, the version
        // text.
        const CodeModLoadError version = validate_api_version(mod.code_handle->get_api_version(), version_text);
        if (version != CodeModLoadError::Good) {
            error_param = library_path.filename().string();
            if (!version_text.empty()) error_param += ":" + version_text;
            return version;
        }
    } else {
        mod.code_handle.reset();
        mod.code_handle = std::make_unique<LiveRecompilerCodeHandle>(context, inputs, std::move(entry_hooks),
                                                                     std::move(return_hooks),
                                                                     std::vector<std::size_t>{}, false);
        if (!mod.code_handle->good()) {
            mod.code_handle.reset();
            error_param.clear();
            return CodeModLoadError::RecompileFailed;
        }
    }

    mod.native_library_exports.clear();
    // Loaded in manifest order, stopping at the first failure. Their exports have to be in place
    // before resolve_code_dependencies, where get_export_function falls back on them.
    for (const NativeLibraryManifest& library : mod.manifest.native_libraries) {
        std::string library_error;
        const CodeModLoadError error = mod.load_native_library(library, library_error);
        if (error != CodeModLoadError::Good) {
            error_param = std::move(library_error);
            return error;
        }
    }

    // Stops at the original function count, because a copy has the same link address as its
    // original and would claim the same guest address.
    for (std::size_t i = 0; i < mod_functions; ++i) {
        const recompiler::Function& func = context.functions[i];
        if (func.section_index >= context.sections.size()) return CodeModLoadError::SymbolFileParseFailed;
        // Moves the link address along with its section: a function at 0x80100040 in a section
        // linked at 0x80100000 and placed at 0x80800000 is registered at 0x80800040.
        const std::uint32_t address = func.vram +
                                      static_cast<std::uint32_t>(mod.section_load_addresses[func.section_index]) -
                                      context.sections[func.section_index].ram_addr;
        // A function the lookup would not answer could be loaded but never
        // called: the mod is refused instead.
        if (!overlays::add_loaded_function(static_cast<std::int32_t>(address),
                                           std::get<guest_function*>(mod.code_handle->get_function_handle(i)))) {
            char text[32];
            std::snprintf(text, sizeof text, "function at 0x%08" PRIX32 " ", address);
            error_param = text + overlays::check_mod_range(address, 4);
            return CodeModLoadError::SymbolFileParseFailed;
        }
    }
    return CodeModLoadError::Good;
}

// Third step: connects the mod's code handle to what lies outside it. Mods it depends on that are
// listed in loaded_mods_by_id must have their code handles already, and the event and hook tables
// must be sized, since entries are added by index. An error returns at once and leaves callbacks,
// hooks and patches made up to then for the caller to undo.
CodeModLoadError ModContext::resolve_code_dependencies(
    ModHandle& mod, std::size_t mod_index,
    const std::unordered_map<guest_function*, overlays::BasePatchedFunction>& base_patched_funcs,
    std::string& error_param) {
    recompiler::Context& context = *mod.recompiler_context;
    ModCodeHandle& code = *mod.code_handle;

    {
        std::string reference_error;
        const CodeModLoadError error = code.populate_reference_symbols(context, reference_error);
        if (error != CodeModLoadError::Good) {
            error_param = std::move(reference_error);
            return error;
        }
    }

    // Imports.
    for (std::size_t i = 0; i < context.import_symbols.size(); ++i) {
        const recompiler::ImportSymbol& import = context.import_symbols[i];
        const std::string& dependency = context.dependencies[import.dependency_index];
        // A null placeholder; found, not this value, tells whether the lookup succeeded.
        ModFunction func{static_cast<guest_function*>(nullptr)};
        bool found = false;
        if (dependency == "*") {
            if (guest_function* base = overlays::get_base_export(import.name)) {
                func = base;
                found = true;
            } else if (guest_ext_function* ext = overlays::get_ext_base_export(import.name)) {
                // An extended export takes an extra argument, which generated code does not pass,
                // so a shim supplies the mod's index. loaded_shims owns the shim, which must
                // outlive the code that calls its entry.
                auto& shim = loaded_shims.emplace_back(std::make_unique<recompiler::ShimFunction>(
                    reinterpret_cast<recompiler::ShimFunction::Target>(ext), mod_index));
                func = shim->entry;
                found = true;
            }
        } else if (dependency == ".") {
            found = mod.get_export_function(import.name, func);
        } else if (const auto loaded = loaded_mods_by_id.find(dependency); loaded != loaded_mods_by_id.end()) {
            found = opened_mods[loaded->second].get_export_function(import.name, func);
        } else if (mod.manifest.dependencies_by_id.contains(dependency)) {
            // A declared dependency that is not loaded is no error until the function is called.
            // The shim carries both indices in one 64-bit value: import 3 of mod 5 is packed as
            // 0x0000000300000005, which unmet_dependency_handler splits again.
            const std::uintptr_t arg = (std::uintptr_t{i} << 32) | static_cast<std::uint32_t>(mod_index);
            auto& shim = loaded_shims.emplace_back(std::make_unique<recompiler::ShimFunction>(unmet_dependency_handler, arg));
            func = shim->entry;
            found = true;
        } else {
            // init_mod_code has already refused dependencies missing from the manifest, so
            // arriving here is an internal error.
            error_param = "Failed to find import dependency while loading code: " + dependency;
            return CodeModLoadError::InternalError;
        }
        if (!found) {
            error_param = dependency + ":" + import.name;
            return CodeModLoadError::ImportNotFound;
        }
        code.set_imported_function(i, func);
    }

    // Event callbacks.
    for (const recompiler::Callback& callback : context.callbacks) {
        // A callback reaches its event in two hops: to the dependency event, and from there to the
        // dependency that declares it.
        const recompiler::DependencyEvent& event = context.dependency_events[callback.dependency_event_index];
        const std::string& dependency = context.dependencies[event.dependency_index];
        const ModFunction func = code.get_function_handle(callback.function_index);
        std::size_t event_index = 0;
        bool found = false;
        if (dependency == "*") {
            event_index = overlays::get_base_event_index(event.event_name);
            // SIZE_MAX is the answer for a name the game or runtime does not declare as an event.
            found = event_index != SIZE_MAX;
        } else if (dependency == ".") {
            found = mod.get_global_event_index(event.event_name, event_index);
        } else if (const auto loaded = loaded_mods_by_id.find(dependency); loaded != loaded_mods_by_id.end()) {
            found = opened_mods[loaded->second].get_global_event_index(event.event_name, event_index);
        } else {
            // Without an optional dependency its event cannot be triggered, so the callback is
            // dropped and loading goes on. A dependency that is not optional stops the load.
            const auto declared = mod.manifest.dependencies_by_id.find(dependency);
            if (declared != mod.manifest.dependencies_by_id.end() &&
                mod.manifest.dependencies[declared->second].optional)
                continue;
            error_param = "Failed to find callback dependency while loading code: " + dependency;
            return CodeModLoadError::InternalError;
        }
        if (!found) {
            error_param = dependency + ":" + event.event_name;
            return CodeModLoadError::CallbackEventNotFound;
        }
        register_event_callback(event_index, mod_index, func);
    }

    // Hooks.
    for (const recompiler::FunctionHook& hook : context.hooks) {
        // Uses the same key as init_mod_code, which created a slot for each hook of this mod; a
        // missing slot therefore points to an internal error.
        const auto slot = hook_slots.find(HookDefinition{hook.base_section_vrom, hook.base_vram, (hook.flags & 1) != 0});
        if (slot == hook_slots.end()) {
            error_param = "Failed to register hook";
            return CodeModLoadError::InternalError;
        }
        register_hook(slot->second, mod_index, code.get_function_handle(hook.func_index));
    }

    for (std::size_t i = 0; i < context.sections.size(); ++i) {
        // Tells the generated code where each section ended up, so that addresses it forms match
        // the placed data.
        code.set_local_section_address(i, mod.section_load_addresses[i]);
    }

    // Replacements.
    for (const recompiler::FunctionReplacement& replacement : context.replacements) {
        // The section's ROM address and the function's link address together identify a game
        // function, as one link address can be shared by several sections.
        guest_function* target =
            overlays::get_func_by_section_rom_function_vram(replacement.base_section_vrom, replacement.base_vram);
        if (target == nullptr) {
            error_param = section_function_detail(replacement.base_section_vrom, replacement.base_vram);
            return CodeModLoadError::ReplacedFunctionMissing;
        }
        // Bit 0 of the flags allows a replacement to go over a function the base has patched;
        // without it the mod is refused.
        if ((replacement.flags & 1) == 0 && base_patched_funcs.contains(target)) {
            error_param = section_function_detail(replacement.base_section_vrom, replacement.base_vram);
            return CodeModLoadError::PatchedByBaseConflict;
        }
        // A function can be replaced once. The error carries the id of the mod that got there
        // first, which may be this same mod if it lists the target twice.
        if (const auto patched = patched_funcs.find(target); patched != patched_funcs.end()) {
            error_param = patched->second.mod_id;
            return CodeModLoadError::ModConflict;
        }
        // The original bytes have to be saved before patch_func overwrites them, or unloading
        // could not restore the game's function.
        patched_funcs.emplace(target, save_patch_bytes(target, mod.manifest.mod_id));
        // func_index may be that of a copy, as load_mod_code redirected the record when the
        // replacement needed hooks of its own.
        if (!patch_func(target, code.get_function_handle(replacement.func_index))) {
            // The record stays: unloading puts back whatever was written.
            error_param = "Failed to change the protection of the replaced function: " +
                          section_function_detail(replacement.base_section_vrom, replacement.base_vram);
            return CodeModLoadError::InternalError;
        }
    }
    return CodeModLoadError::Good;
}

// Runs when mod code calls an import whose dependency is absent, and ends the program after naming
// the mod, the function and the dependency. The lower 32 bits of arg are the mod index and the
// upper 32 the import index. The names are looked up through the facade, so the calling thread
// must not hold mod_context_mutex.
void unmet_dependency_handler(std::uint8_t* /*rdram*/, guest_context* /*ctx*/, std::uintptr_t arg) {
    const auto mod_index = static_cast<std::size_t>(arg & 0xFFFFFFFFu);
    const auto import_index = static_cast<std::size_t>(arg >> 32);
    const std::string display_name = get_mod_display_name(mod_index);
    const auto [dependency_id, function_name] = get_mod_import_info(mod_index, import_index);
    const std::string message = "Fatal error in mod \"" + display_name + "\": Called function \"" + function_name +
                                "\" in unmet optional dependency \"" + dependency_id + "\".\n";
    oslayer::error_handling::message_box(message.c_str());
    oslayer::error_handling::quick_exit(__FILE__, __LINE__, "unmet_dependency_handler", 1);
}

}  // namespace runtime::mods
