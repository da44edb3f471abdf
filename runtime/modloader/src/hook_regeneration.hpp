// Hook regeneration's internals: the list of hooked functions to recompile,
// the recompilation context built from it and the code handle applied from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "runtime/mods/mod_code.hpp"
#include "runtime/mods/mod_context.hpp"
#include "runtime/overlays.hpp"

namespace recompiler {
class Context;
}

namespace runtime::mods {

struct RegenSection {
    std::uint32_t rom_addr = 0;
    std::uint32_t ram_addr = 0;
    std::uint16_t section_index = 0;
    std::size_t first_func_index = 0;
    std::size_t first_reloc_index = 0;
    bool relocatable = false;
};

struct RegenFunction {
    std::uint32_t section_offset = 0;
    std::uint32_t size = 0;
};

struct RegenReloc {
    std::uint32_t section_offset = 0;
    std::uint32_t target_section = 0;
    std::uint32_t target_section_offset = 0;
    std::uint32_t type = 0;
};

struct RegenPatchedHook {
    overlays::BasePatchedFunction patched_function;
    HookDefinition definition;
    std::size_t slot = 0;
};

struct RegeneratedList {
    std::vector<RegenSection> sections;
    std::vector<RegenFunction> functions;
    std::vector<RegenReloc> relocations;
    std::vector<guest_function*> native_functions;  // parallel to functions: what gets patched
    std::unordered_map<std::size_t, std::size_t> entry_hooks;   // function index -> hook slot
    std::unordered_map<std::size_t, std::size_t> return_hooks;  // function index -> hook slot
    std::vector<RegenPatchedHook> patched_hooks;
};

using SortedHooks = std::vector<std::pair<HookDefinition, std::size_t>>;
using BasePatchedFunctions = std::unordered_map<guest_function*, overlays::BasePatchedFunction>;

// Builds the list over hooks sorted by section ROM address, then vram. Mode
// false reads the game's section tables and sends hooks on base-patched
// functions to the list's patched hooks; mode true reads the patch sections'.
// A function whose code does not lie wholly inside `code` is not hookable.
template <bool patch_mode>
std::vector<ModLoadErrorDetails> build_regen_list(const SortedHooks& sorted_hooks,
                                                  const overlays::SectionIndexMap& section_vrom_map,
                                                  const BasePatchedFunctions& base_patched_funcs,
                                                  std::span<const std::uint8_t> code, RegeneratedList& out);

// The recompilation context of the list, reading code words from `code`.
recompiler::Context context_from_regenerated_list(const RegeneratedList& list, std::span<const std::uint8_t> code);

// Game functions patched to jump into regenerated code, with their saved bytes.
using RegeneratedPatches = std::vector<std::pair<guest_function*, PatchData>>;

// Recompiles the list and patches each listed native function to jump to its
// regenerated code, appending a record of each patch. Null when recompiling,
// binding or patching fails; nothing stays patched then.
std::unique_ptr<LiveRecompilerCodeHandle> apply_regenlist(RegeneratedList& list, std::span<const std::uint8_t> code,
                                                          RegeneratedPatches& patches);

}  // namespace runtime::mods
