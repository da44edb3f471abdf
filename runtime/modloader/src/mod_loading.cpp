// Loading the enabled mods of a started game and undoing a load.
#include <algorithm>
#include <cstdio>
#include <tuple>

#include "mod_hook_tables.hpp"
#include "recompiler/live_generator.hpp"
#include "runtime/cartridge.hpp"
#include "runtime/mods/mod_context.hpp"
#include "runtime/overlays.hpp"
#include "runtime/patcher.hpp"
#include "runtime/version.hpp"

namespace runtime::mods {

namespace {

// std::tie compares field by field as numbers, so 1.9.5 is lower than 1.10.0 because 9 < 10
// settles it at the minor number. Equal versions are not lower, which lets a minimum be met
// exactly.
bool version_lower(const Version& a, const Version& b) {
    return std::tie(a.major, a.minor, a.patch) < std::tie(b.major, b.minor, b.patch);
}

// Folds a code error into the general CodeLoadFailed. The specific cause survives only in the
// text, as the error's string followed by ":" and the parameter, with no colon when the parameter
// is empty.
ModLoadErrorDetails code_error(const std::string& mod_id, CodeModLoadError error, const std::string& error_param) {
    std::string text = error_to_string(error);
    if (!error_param.empty()) text += ":" + error_param;
    return ModLoadErrorDetails(mod_id, ModLoadError::CodeLoadFailed, std::move(text));
}

}  // namespace

// Readies one mod and tells its content types. Those callbacks run only once the version check has
// passed, and they are what fills per-type lists such as loaded_code_mods, so the caller must have
// entered the mod in loaded_mods_by_id first.
ModLoadError ModContext::load_mod(ModHandle& mod, std::string& error_param) {
    // Addresses left from an earlier load of the same handle must not mix with those of this one.
    mod.section_load_addresses.clear();
    const Version& minimum = mod.manifest.minimum_runtime_version;
    if (version_lower(get_project_version(), minimum)) {
        error_param = minimum.to_string();
        return ModLoadError::NewerProjectVersionRequired;
    }
    call_on_enabled(mod);
    return ModLoadError::Good;
}

// Loads in phases: select, patch the ROM, check dependencies, place, build, link, then regenerate
// hooked functions. Within a phase that walks the mods, errors are gathered so that several
// failing mods are reported together; the next phase starts only when there are none. An empty
// result means success, and ram_used is the sum of what the placed mods added.
std::vector<ModLoadErrorDetails> ModContext::load_mods(const GameEntry& entry, const std::string& game_mode_id,
                                                       std::uint8_t* rdram, std::int32_t load_address,
                                                       std::uint32_t& ram_used) {
    std::vector<ModLoadErrorDetails> errors;
    ram_used = 0;
    num_events = overlays::num_base_events();
    // Every function patch of the load (replacements and regenerated hooked
    // functions) writes into pages made writable once and put back at the end.
    CodeWriteBatch code_writes;
    loaded_code_mods.clear();

    // The image hook regeneration reads code from.
    std::vector<std::uint8_t> decompressed_rom;
    bool rom_is_decompressed = false;
    if (entry.code_is_compressed) {
        if (entry.rom_decompressor != nullptr) {
            decompressed_rom = entry.rom_decompressor(runtime::get_rom());
            rom_is_decompressed = true;
        }
    }
    // The span is a view, not a copy: decompressed_rom has to stay alive and unchanged until
    // regenerate_with_hooks returns. It is empty when the code is compressed and the game has no
    // decompressor.
    auto regeneration_bytes = [&]() -> std::span<const std::uint8_t> {
        if (entry.code_is_compressed) {
            return rom_is_decompressed ? std::span<const std::uint8_t>(decompressed_rom) : std::span<const std::uint8_t>{};
        }
        // Read when needed: a ROM patch replaces the stored image, and hooked
        // functions are regenerated from the bytes the game runs.
        return runtime::get_rom();
    };
    // Uncompressed code can always serve hooks. Compressed code can only if the decompressor gave
    // some bytes; a missing decompressor and an empty result both turn this off, and init_mod_code
    // is told so for each mod.
    const bool hooks_available = !entry.code_is_compressed || !decompressed_rom.empty();

    const auto base_patched_funcs = overlays::get_base_patched_funcs();

    const auto game = mod_game_ids.find(entry.mod_game_id);
    if (game == mod_game_ids.end()) {
        errors.emplace_back(entry.mod_game_id, ModLoadError::GameInvalid, "");
        return errors;
    }
    const std::size_t game_index = game->second;

    if (!patched_funcs.empty()) {
        std::printf("Mods already loaded!\n");
        return {};
    }

    const auto& section_vrom_map = overlays::get_vrom_to_section_map();

    // Selection.
    std::vector<std::size_t> selected;
    // Walks the mods by opened index, not by the order the user arranged, so that order has no
    // influence on selection or on where code is placed.
    for (std::size_t mod_index = 0; mod_index < opened_mods.size(); ++mod_index) {
        ModHandle& mod = opened_mods[mod_index];
        const std::string& mod_id = mod.manifest.mod_id;
        if (std::find(mod.game_indices.begin(), mod.game_indices.end(), game_index) == mod.game_indices.end())
            continue;
        if (!enabled_mods.contains(mod_id) && !auto_enabled_mods.contains(mod_id)) continue;
        // A custom game mode takes part only when it is the mode being started; being enabled is
        // not enough.
        if (mod.manifest.custom_gamemode && game_mode_id != mod_id) continue;
        selected.push_back(mod_index);
        // Must precede load_mod: on_code_mod_enabled looks the mod up here and skips it when there
        // is no entry, which would leave its code out of the later phases.
        loaded_mods_by_id.emplace(mod_id, mod_index);
        std::printf("Loading mod %s\n", mod_id.c_str());
        std::string error_param;
        const ModLoadError error = load_mod(mod, error_param);
        if (error != ModLoadError::Good) errors.emplace_back(mod_id, error, std::move(error_param));
    }
    if (!errors.empty()) {
        unload_mods();
        return errors;
    }

    // One ROM patch at most.
    const ModHandle* rom_patch_mod = nullptr;
    // The first patching mod by opened index is kept and each later one is reported against it, so
    // three such mods give two errors, both naming the first.
    for (const std::size_t mod_index : selected) {
        const ModHandle& mod = opened_mods[mod_index];
        if (std::find(mod.content_types.begin(), mod.content_types.end(), rom_patch_content_type_id) ==
            mod.content_types.end())
            continue;
        if (rom_patch_mod == nullptr) {
            rom_patch_mod = &mod;
        } else {
            errors.emplace_back(mod.manifest.mod_id, ModLoadError::RomPatchConflict,
                                "conflicts with " + rom_patch_mod->manifest.display_name);
        }
    }
    if (!errors.empty()) {
        unload_mods();
        return errors;
    }
    if (rom_patch_mod != nullptr) {
        bool exists = false;
        const std::vector<char> patch = rom_patch_mod->manifest.file_handle->read_file("patch.bps", exists);
        if (!exists) {
            // A patch too large to read is named with its size.
            std::string detail = oversized_file_detail(*rom_patch_mod->manifest.file_handle, "patch.bps");
            errors.emplace_back(rom_patch_mod->manifest.mod_id, ModLoadError::RomPatchInvalid,
                                detail.empty() ? std::string("Internal error") : std::move(detail));
            return errors;
        }
        std::vector<std::uint8_t> patched;
        const std::span<const std::uint8_t> patch_bytes(reinterpret_cast<const std::uint8_t*>(patch.data()),
                                                        patch.size());
        // The result goes to a separate buffer and is installed only after patch_ok, so a patch
        // that fails does not replace the stored ROM.
        if (patcher::patch_rom(runtime::get_rom(), patch_bytes, patched) != patcher::patch_ok) {
            errors.emplace_back(rom_patch_mod->manifest.mod_id, ModLoadError::RomPatchInvalid, "");
            return errors;
        }
        runtime::set_rom_contents(std::move(patched));
    }

    // Dependencies.
    for (const std::size_t mod_index : selected) {
        // Checked in a pass of its own because a mod may depend on one with a higher index, and
        // loaded_mods_by_id is complete only after selection.
        ModHandle& mod = opened_mods[mod_index];
        std::vector<std::pair<ModLoadError, std::string>> dependency_errors;
        check_dependencies(mod, dependency_errors);
        for (auto& [error, text] : dependency_errors) errors.emplace_back(mod.manifest.mod_id, error, std::move(text));
    }
    if (!errors.empty()) {
        unload_mods();
        return errors;
    }

    // Place the code.
    std::vector<std::uint32_t> base_event_indices(opened_mods.size(), 0);
    std::int32_t current_address = load_address;
    for (const std::size_t mod_index : loaded_code_mods) {
        ModHandle& mod = opened_mods[mod_index];
        // Taken before init_mod_code raises num_events, so it is the mod's first event index. With
        // 10 base events, a mod adding 3 starts at 10, the next starts at 13.
        const std::size_t first_event = num_events;
        std::uint32_t ram_added = 0;
        std::string error_param;
        const CodeModLoadError error = init_mod_code(rdram, section_vrom_map, mod, current_address, hooks_available,
                                                     ram_added, error_param);
        if (error == CodeModLoadError::Good) {
            // Added as unsigned because an address such as 0x80400000 is negative as a signed
            // 32-bit value, and signed overflow would be undefined. A mod that failed does not
            // advance the address; the next is still tried there to collect its errors.
            current_address = static_cast<std::int32_t>(static_cast<std::uint32_t>(current_address) + ram_added);
            ram_used += ram_added;
            base_event_indices[mod_index] = static_cast<std::uint32_t>(first_event);
        } else {
            errors.push_back(code_error(mod.manifest.mod_id, error, error_param));
        }
    }
    if (!errors.empty()) {
        unload_mods();
        return errors;
    }

    // The tables can be sized only now: each placed mod may have added events or hook slots, and
    // the counts are final after the last one.
    setup_events(num_events);
    setup_hooks(hook_slots.size());
    // One flag per slot, indexed by slot number. Slots still false after linking go to
    // regeneration.
    processed_hook_slots.assign(hook_slots.size(), false);

    // Build the code.
    for (const std::size_t mod_index : loaded_code_mods) {
        ModHandle& mod = opened_mods[mod_index];
        std::string error_param;
        const CodeModLoadError error = load_mod_code(rdram, mod, base_event_indices[mod_index], error_param);
        if (error != CodeModLoadError::Good) errors.push_back(code_error(mod.manifest.mod_id, error, error_param));
    }
    if (!errors.empty()) {
        unload_mods();
        return errors;
    }

    // Link.
    for (const std::size_t mod_index : loaded_code_mods) {
        // Linking waits until the code of every mod is built, so the order of the mods in the list
        // does not limit which of them another can refer to.
        ModHandle& mod = opened_mods[mod_index];
        std::string error_param;
        const CodeModLoadError error = resolve_code_dependencies(mod, mod_index, base_patched_funcs, error_param);
        if (error != CodeModLoadError::Good) errors.push_back(code_error(mod.manifest.mod_id, error, error_param));
    }
    if (!errors.empty()) {
        unload_mods();
        return errors;
    }

    // Hooked game functions that no mod's code serves.
    std::vector<std::pair<HookDefinition, std::size_t>> unprocessed_hooks;
    for (const auto& [definition, slot] : hook_slots) {
        if (!processed_hook_slots[slot]) unprocessed_hooks.emplace_back(definition, slot);
        // Set for every slot, including those already served by a mod's code.
        set_hook_type(slot, definition.at_return);
    }
    if (!unprocessed_hooks.empty()) {
        // Brings the hooks of one function together. An entry hook and a return hook on the same
        // function compare equal, so they end up adjacent, in no particular order.
        std::sort(unprocessed_hooks.begin(), unprocessed_hooks.end(), [](const auto& a, const auto& b) {
            return std::tie(a.first.section_rom, a.first.function_vram) <
                   std::tie(b.first.section_rom, b.first.function_vram);
        });
        auto regeneration_errors =
            regenerate_with_hooks(unprocessed_hooks, section_vrom_map, base_patched_funcs, regeneration_bytes());
        if (!regeneration_errors.empty()) {
            unload_mods();
            return regeneration_errors;
        }
    }

    if (!code_writes.finish()) {
        // A patched page the system would not give back its read-execute
        // protection: the load fails as any refused change does.
        unload_mods();
        // The mod id is empty because the failure concerns the whole batch of writes, not one mod.
        errors.emplace_back(std::string{}, ModLoadError::CodeLoadFailed,
                            error_to_string(CodeModLoadError::InternalError));
        return errors;
    }
    finish_event_setup(*this);
    finish_hook_setup(*this);
    // Set last, so a game counts as active only when its load went through completely.
    active_game = game_index;
    return {};
}

// Undoes a load, whether finished or stopped at a failed phase; containers not yet filled are
// simply empty. Function code is restored before the tables it may call into are emptied.
void ModContext::unload_mods() {
    // Replaced functions run their own code again; an entry whose pages
    // cannot be made writable is left as it is (nothing can be written there).
    for (const auto& [func, data] : patched_funcs) {
        (void)unpatch_func(reinterpret_cast<void*>(func), data);
    }
    patched_funcs.clear();
    // Regenerated functions too, before the hook table empties: their code
    // calls the hook runner.
    restore_regenerated_patches();
    loaded_mods_by_id.clear();
    hook_slots.clear();
    processed_hook_slots.clear();
    loaded_shims.clear();
    reset_events();
    reset_hooks();
    active_game = SIZE_MAX;
    // The next count starts from the base game's events again, without those the mods added.
    num_events = overlays::num_base_events();
}

}  // namespace runtime::mods
