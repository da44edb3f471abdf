// Hook regeneration: game functions that mods hook are recompiled from their
// MIPS code with run_hook calls at entry and before each return, and the
// precompiled native function is patched to jump to the new code.
#include "hook_regeneration.hpp"

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>

#include "fmt/format.h"
#include "recompiler/context.hpp"

namespace runtime::mods {

namespace {

// The game's section tables, or the patch sections' (patch mode).
template <bool patch_mode>
struct SectionTables {
    // The patch_mode parameter picks the table at compile time, so build_regen_list is written
    // once and never mixes patch section indices with game section indices.
    static std::uint32_t ram_addr(std::uint16_t index) {
        if constexpr (patch_mode) return overlays::get_patch_section_ram_addr(index);
        else return overlays::get_section_ram_addr(index);
    }
    static std::span<const SectionReloc> relocs(std::uint16_t index) {
        if constexpr (patch_mode) return overlays::get_patch_section_relocs(index);
        else return overlays::get_section_relocs(index);
    }
    static bool func_entry(std::uint16_t index, std::uint32_t offset, FuncEntry& out) {
        if constexpr (patch_mode) return overlays::get_patch_func_entry_by_section_index_function_offset(index, offset, out);
        else return overlays::get_func_entry_by_section_index_function_offset(index, offset, out);
    }
};

// Returns a list of one error. The mod id stays empty because the failure belongs to a hooked
// place, so the section and function addresses go into the error parameter instead.
std::vector<ModLoadErrorDetails> hook_error(CodeModLoadError error, const HookDefinition& def) {
    std::vector<ModLoadErrorDetails> errors;
    errors.emplace_back(std::string{}, ModLoadError::CodeLoadFailed,
                        fmt::format("{}:section: 0x{:x} func: 0x{:08x}", error_to_string(error), def.section_rom,
                                    def.function_vram));
    return errors;
}

// Names no hook, since the failures reported this way concern a whole batch: building its code,
// linking it, or changing the pages of the functions to patch.
std::vector<ModLoadErrorDetails> internal_error() {
    std::vector<ModLoadErrorDetails> errors;
    errors.emplace_back(std::string{}, ModLoadError::CodeLoadFailed, error_to_string(CodeModLoadError::InternalError));
    return errors;
}

// Puts back the saved bytes of every recorded patch, newest first. A patch
// whose pages refused the change stays recorded; false then.
bool restore_patches(RegeneratedPatches& patches) {
    // Newest first matters if one function was patched twice: the later record then holds the
    // earlier jump, and only the older record holds the original bytes, so that one has to be
    // written last.
    RegeneratedPatches kept;
    while (!patches.empty()) {
        auto& patch = patches.back();
        if (!unpatch_func(reinterpret_cast<void*>(patch.first), patch.second)) kept.push_back(std::move(patch));
        patches.pop_back();
    }
    // The refused patches were gathered newest first, so they are turned round to keep the list
    // oldest first. With A, B, C recorded and A and C refusing, kept is C, A and becomes A, C.
    std::reverse(kept.begin(), kept.end());
    patches = std::move(kept);
    return patches.empty();
}

}  // namespace

// Makes one pass over the hooks and fills flat lists of sections, functions and relocations, in
// which each section notes where its share begins. The pass remembers only the current section and
// function, so the hooks must come sorted by section, then by function address; otherwise a
// section or function would be listed twice and relocations would be skipped. It only reads the
// tables and fills the list, so a failure leaves the game functions as they were.
template <bool patch_mode>
std::vector<ModLoadErrorDetails> build_regen_list(const SortedHooks& sorted_hooks,
                                                  const overlays::SectionIndexMap& section_vrom_map,
                                                  const BasePatchedFunctions& base_patched_funcs,
                                                  std::span<const std::uint8_t> code, RegeneratedList& out) {
    using Tables = SectionTables<patch_mode>;
    const RegenSection* section = nullptr;
    std::span<const SectionReloc> section_relocs;
    std::size_t reloc_cursor = 0;
    // A separate flag marks that no function is current yet, so no address value has to be
    // reserved for that meaning.
    bool have_function = false;
    std::uint32_t function_vram = 0;
    // Kept across loop turns, so that an entry hook and a return hook of the same function take
    // the same branch below without a second lookup.
    const overlays::BasePatchedFunction* patched = nullptr;

    for (const auto& [def, slot] : sorted_hooks) {
        // The null test covers the first hook; after that, a new section begins whenever the ROM
        // address changes.
        if (section == nullptr || def.section_rom != section->rom_addr) {
            const auto found = section_vrom_map.find(def.section_rom);
            if (found == section_vrom_map.end()) return hook_error(CodeModLoadError::HookedFunctionMissing, def);
            section_relocs = Tables::relocs(found->second);
            // The current list sizes become the start of this section's functions and relocations;
            // the end is implied by the next section's start. Patch sections are never marked
            // relocatable, and game sections only when they have relocations.
            out.sections.push_back(RegenSection{def.section_rom, Tables::ram_addr(found->second), found->second,
                                                out.functions.size(), out.relocations.size(),
                                                !patch_mode && !section_relocs.empty()});
            // Taken again after each push_back, because growing the vector may move its elements
            // and leave the old pointer dangling.
            section = &out.sections.back();
            // Two sections can share a RAM address, so an equal function_vram in a new section is
            // still a different function and must be looked up again.
            have_function = false;
            reloc_cursor = 0;
        }
        if (!have_function || def.function_vram != function_vram) {
            // The tables are searched by offset within the section: with the section at
            // 0x80100000, a function at 0x80100040 has offset 0x40.
            const std::uint32_t offset = def.function_vram - section->ram_addr;
            FuncEntry entry{};
            if (!Tables::func_entry(section->section_index, offset, entry)) {
                return hook_error(CodeModLoadError::HookedFunctionMissing, def);
            }
            if (entry.size == 0) return hook_error(CodeModLoadError::FunctionNotHookable, def);
            have_function = true;
            function_vram = def.function_vram;
            patched = nullptr;
            // Game functions that a base patch replaced are set aside for the second stage. In
            // patch mode the lookup is left out, so patched stays null and each hook goes into the
            // function list.
            if constexpr (!patch_mode) {
                const auto base = base_patched_funcs.find(entry.func);
                if (base != base_patched_funcs.end()) patched = &base->second;
            }
            if (patched == nullptr) {
                // The code is read from `code` later: it must lie wholly inside.
                const std::uint64_t start = std::uint64_t{section->rom_addr} + entry.offset;
                // The sum is done in 64 bits so that it cannot wrap. With the section at ROM
                // 0x1000, offset 0x40 and size 0x20, the code ends at 0x1060, which fits an image
                // of exactly 0x1060 bytes. context_from_regenerated_list relies on this check when
                // it copies the words.
                if (start + entry.size > code.size()) return hook_error(CodeModLoadError::FunctionNotHookable, def);
                out.functions.push_back(RegenFunction{entry.offset, entry.size});
                // Pushed together with the function above, so index k means the same function in
                // both lists; apply_regenlist patches by that index.
                out.native_functions.push_back(entry.func);
                // The cursor only moves forward within a section, which relies on relocations and
                // functions both coming in rising offset order. With relocations at 0x10, 0x44 and
                // 0x80, a function at 0x40 of size 0x20 skips the first, takes the second and
                // leaves the third for a later function.
                while (reloc_cursor < section_relocs.size() && section_relocs[reloc_cursor].offset < entry.offset) {
                    ++reloc_cursor;
                }
                while (reloc_cursor < section_relocs.size() &&
                       section_relocs[reloc_cursor].offset < std::uint64_t{entry.offset} + entry.size) {
                    const SectionReloc& reloc = section_relocs[reloc_cursor++];
                    out.relocations.push_back(
                        RegenReloc{reloc.offset, reloc.target_section, reloc.target_section_offset, reloc.type});
                }
            }
        }
        if (patched != nullptr) {
            out.patched_hooks.push_back(RegenPatchedHook{*patched, def, slot});
        } else {
            // The last function in the list is the current one: it was added either in this turn
            // or for the previous hook at the same address. Entry and return hooks therefore share
            // one function index.
            const std::size_t function_index = out.functions.size() - 1;
            (def.at_return ? out.return_hooks : out.entry_hooks)[function_index] = slot;
        }
    }
    return {};
}

// The template's body is in this source file, so both modes are instantiated here for callers that
// see only a declaration.
template std::vector<ModLoadErrorDetails> build_regen_list<false>(const SortedHooks&, const overlays::SectionIndexMap&,
                                                                  const BasePatchedFunctions&,
                                                                  std::span<const std::uint8_t>, RegeneratedList&);
template std::vector<ModLoadErrorDetails> build_regen_list<true>(const SortedHooks&, const overlays::SectionIndexMap&,
                                                                 const BasePatchedFunctions&,
                                                                 std::span<const std::uint8_t>, RegeneratedList&);

// Expands the flat lists into a recompiler context. Function k of the list becomes function k of
// the context; the hook tables and the patching loop in apply_regenlist depend on that numbering
// staying the same.
recompiler::Context context_from_regenerated_list(const RegeneratedList& list, std::span<const std::uint8_t> code) {
    recompiler::Context context;
    context.rom.assign(code.begin(), code.end());
    context.sections.resize(list.sections.size());
    context.functions.resize(list.functions.size());
    context.section_functions.resize(list.sections.size());

    for (std::size_t i = 0; i < list.sections.size(); ++i) {
        const RegenSection& regen_section = list.sections[i];
        const bool last = i + 1 == list.sections.size();
        // Each section's range ends where the next one starts, and the last ends with the list.
        // With starts 0 and 3 and five functions, the ranges are 0 to 2 and 3 to 4. A section
        // whose hooks all fell on base-patched functions gets an empty range.
        const std::size_t funcs_end = last ? list.functions.size() : list.sections[i + 1].first_func_index;
        const std::size_t relocs_end = last ? list.relocations.size() : list.sections[i + 1].first_reloc_index;

        recompiler::Section& section = context.sections[i];
        section.rom_addr = regen_section.rom_addr;
        section.ram_addr = regen_section.ram_addr;
        section.size = 0;
        section.bss_size = 0;
        section.name = "patch_section_" + std::to_string(i);
        section.relocatable = regen_section.relocatable;

        for (std::size_t k = regen_section.first_func_index; k < funcs_end; ++k) {
            const RegenFunction& regen_function = list.functions[k];
            recompiler::Function& function = context.functions[k];
            function.vram = regen_section.ram_addr + regen_function.section_offset;
            function.rom = regen_section.rom_addr + regen_function.section_offset;
            // Whole instructions only: the division drops any bytes beyond a multiple of four. The
            // copy is raw, so the words keep the byte order of the image.
            const std::size_t num_words = regen_function.size / 4;
            function.words.resize(num_words);
            std::memcpy(function.words.data(), code.data() + function.rom, num_words * 4);
            function.name = "patch_function_" + std::to_string(k);
            function.section_index = static_cast<std::uint16_t>(i);
            context.section_functions[i].push_back(k);
            // Each address holds a list of indices, since functions of different sections may lie
            // at the same address.
            context.functions_by_vram[function.vram].push_back(k);
        }

        section.relocs.reserve(relocs_end - regen_section.first_reloc_index);
        for (std::size_t r = regen_section.first_reloc_index; r < relocs_end; ++r) {
            const RegenReloc& regen_reloc = list.relocations[r];
            recompiler::Reloc reloc;
            reloc.address = regen_section.ram_addr + regen_reloc.section_offset;
            reloc.target_section_offset = regen_reloc.target_section_offset;
            // For a relocation against an event, the offset field carries the event's index, so it
            // is passed on as the symbol index as well.
            reloc.symbol_index =
                regen_reloc.target_section == recompiler::SectionEvent ? regen_reloc.target_section_offset : 0;
            reloc.target_section = static_cast<std::uint16_t>(regen_reloc.target_section);
            reloc.type = static_cast<std::uint8_t>(regen_reloc.type);
            // The target keeps the section number from the relocation table, while this context
            // numbers just the hooked sections from zero. The relocation must therefore be
            // resolved as a reference symbol, not against the context's own sections.
            reloc.reference_symbol = true;
            section.relocs.push_back(reloc);
        }
    }
    return context;
}

// Builds the code, links it, and only then redirects the native functions. A null result means no
// function was left jumping into code that has been freed. The list's hook tables are moved out,
// so the list cannot be applied twice.
std::unique_ptr<LiveRecompilerCodeHandle> apply_regenlist(RegeneratedList& list, std::span<const std::uint8_t> code,
                                                          RegeneratedPatches& patches) {
    recompiler::Context context = context_from_regenerated_list(list, code);
    context.all_reference_sections_relocatable = true;
    context.use_lookup_for_all_function_calls = true;

    const ModCodeHandleInputs inputs = runtime_code_handle_inputs(0);
    std::vector<std::size_t> section_indices;
    section_indices.reserve(list.sections.size());
    // Translates a section's position in the context back to its index in the section tables; the
    // two differ because only hooked sections are in the context.
    for (const RegenSection& section : list.sections) section_indices.push_back(section.section_index);

    auto handle = std::make_unique<LiveRecompilerCodeHandle>(context, inputs, std::move(list.entry_hooks),
                                                             std::move(list.return_hooks),
                                                             std::move(section_indices), true);
    if (!handle->good()) return nullptr;
    std::string error_param;
    if (handle->populate_reference_symbols(context, error_param) != CodeModLoadError::Good) return nullptr;

    // Patched only once everything above succeeded; a page that refuses the
    // change undoes the patches made so far, so nothing jumps into code about
    // to be released.
    const std::size_t first_patch = patches.size();
    // The patches list may already hold records from the game functions when the patch functions
    // are handled, so first_patch marks where this call's own records begin and an undo leaves the
    // older ones alone.
    for (std::size_t k = 0; k < list.native_functions.size(); ++k) {
        guest_function* target = list.native_functions[k];
        // The bytes must be saved before patch_func overwrites them with the jump.
        PatchData saved = save_patch_bytes(target, std::string{});
        if (!patch_func(target, handle->get_function_handle(k))) {
            RegeneratedPatches made(std::make_move_iterator(patches.begin() + first_patch),
                                               std::make_move_iterator(patches.end()));
            patches.erase(patches.begin() + first_patch, patches.end());
            if (!restore_patches(made)) {
                // Some function still jumps into the new code: keep the code.
                patches.insert(patches.end(), std::make_move_iterator(made.begin()),
                               std::make_move_iterator(made.end()));
                static_cast<void>(handle.release());
            }
            return nullptr;
        }
        // Recorded only after the patch took hold, so the list names just the functions that
        // really jump to regenerated code.
        patches.emplace_back(target, std::move(saved));
    }
    return handle;
}

// Works in two stages. The first regenerates hooked game functions from the ROM and sets aside
// hooks on functions that a base patch replaced; the second regenerates those replacements from
// the patch binary, since the replacement is the code that has to call the hook.
std::vector<ModLoadErrorDetails> ModContext::regenerate_with_hooks(const SortedHooks& sorted_unprocessed_hooks,
                                                                   const overlays::SectionIndexMap& section_vrom_map,
                                                                   const BasePatchedFunctions& base_patched_funcs,
                                                                   std::span<const std::uint8_t> rom) {
    RegeneratedList list;
    std::vector<ModLoadErrorDetails> errors =
        build_regen_list<false>(sorted_unprocessed_hooks, section_vrom_map, base_patched_funcs, rom, list);
    if (!errors.empty()) return errors;

    if (!list.functions.empty()) {
        // The functions an earlier regeneration patched jump into the code
        // about to be replaced: give them their own code back first.
        if (!restore_regenerated_patches()) return internal_error();
        // A failure stores null here and so releases the earlier code, which is possible because
        // the functions that jumped into it were restored just above.
        regenerated_code_handle = apply_regenlist(list, rom, regenerated_patches);
        if (regenerated_code_handle == nullptr) return internal_error();
    }

    if (!list.patched_hooks.empty()) {
        SortedHooks patch_hooks;
        patch_hooks.reserve(list.patched_hooks.size());
        for (const RegenPatchedHook& hook : list.patched_hooks) {
            const auto patch_section = static_cast<std::uint16_t>(hook.patched_function.patch_section_index);
            const FuncEntry* entry = overlays::get_patch_function_entry(patch_section, hook.patched_function.function_index);
            // The hook is restated as a place in the patch sections. Its slot number is carried
            // over unchanged, so the regenerated replacement runs the callbacks registered for the
            // game function.
            HookDefinition def;
            def.section_rom = overlays::get_patch_section_rom_addr(patch_section);
            def.function_vram = overlays::get_patch_section_ram_addr(patch_section) + (entry ? entry->offset : 0);
            def.at_return = hook.definition.at_return;
            patch_hooks.emplace_back(def, hook.slot);
        }
        // The order of the game functions says nothing about where their replacements lie:
        // functions at 0x80001000 and 0x80002000 may be replaced by ones at 0x80400200 and
        // 0x80400100. build_regen_list needs the new order. Entry and return hooks of one function
        // may come either way round, as they go to separate tables.
        std::sort(patch_hooks.begin(), patch_hooks.end(), [](const auto& a, const auto& b) {
            if (a.first.section_rom != b.first.section_rom) return a.first.section_rom < b.first.section_rom;
            return a.first.function_vram < b.first.function_vram;
        });
        const std::span<const std::uint8_t> patch_binary = overlays::get_patch_binary();
        RegeneratedList patch_list;
        errors = build_regen_list<true>(patch_hooks, overlays::get_patch_vrom_to_section_map(), base_patched_funcs,
                                        patch_binary, patch_list);
        if (!errors.empty()) return errors;
        // The patch functions' records join the game functions', so that one
        // restore puts both back.
        regenerated_patch_code_handle = apply_regenlist(patch_list, patch_binary, regenerated_patches);
        if (regenerated_patch_code_handle == nullptr) {
            // Stage 1's functions jump into the code released here: restore
            // them first, and keep the code of any that refuses.
            if (restore_regenerated_patches()) regenerated_code_handle.reset();
            else static_cast<void>(regenerated_code_handle.release());
            return internal_error();
        }
    }
    return {};
}

// True as well when nothing was recorded. After a refusal, another call tries again with just the
// patches that stayed.
bool ModContext::restore_regenerated_patches() { return restore_patches(regenerated_patches); }

}  // namespace runtime::mods
