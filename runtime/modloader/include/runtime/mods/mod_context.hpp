// The mod context: the one object holding the mod system's state (registries,
// opened mods, load order, enabled sets, deprecations, the mod list settings
// and the configuration-saving thread), and the facade of free functions
// through which the rest of the runtime reaches it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "runtime/config/config.hpp"
#include "runtime/game_registry.hpp"
#include "runtime/overlays.hpp"
#include "runtime/mods/mod_code.hpp"
#include "runtime/mods/mod_config_api.hpp"
#include "runtime/mods/mod_errors.hpp"
#include "runtime/mods/mod_hooks.hpp"
#include "runtime/mods/mod_manifest.hpp"
#include "runtime/mods/mod_opening.hpp"
#include "runtime/version.hpp"

namespace recompiler {
class Context;
class ShimFunction;
}  // namespace recompiler


namespace runtime::mods {

class ModContext;
class ModHandle;

// One kind of content a mod package can hold, marked by a file inside it.
struct ModContentType {
    std::string content_filename;
    bool allow_runtime_toggle = false;
    void (*on_enabled)(ModContext&, const ModHandle&) = nullptr;
    void (*on_disabled)(ModContext&, const ModHandle&) = nullptr;
    void (*on_reordered)(ModContext&) = nullptr;
};

// One kind of package file, registered by extension.
struct ModContainerType {
    std::vector<ModContentTypeId> supported_content_types;  // empty: every registered type
    bool requires_manifest = true;
};

// One package that failed to open during a scan.
struct ModOpenErrorDetails {
    std::filesystem::path mod_path;
    ModOpenError error = ModOpenError::Good;
    std::string error_param;
};

// The public summary of one opened mod; it owns copies of what it holds.
struct ModDetails {
    std::string mod_id;
    std::string display_name;
    std::string description;
    std::string short_description;
    Version version;
    std::vector<std::string> authors;
    std::vector<Dependency> dependencies;
    bool runtime_toggleable = false;
    bool enabled_by_default = false;
    bool custom_gamemode = false;
};

// One mod load error.
struct ModLoadErrorDetails {
    std::string mod_id;
    ModLoadError error = ModLoadError::Good;
    std::string error_param;

    ModLoadErrorDetails(std::string mod_id, ModLoadError error, std::string error_param)
        : mod_id(std::move(mod_id)), error(error), error_param(std::move(error_param)) {}
};

enum class DeprecationStatus : std::uint32_t {
    NotDeprecated = 0,
    IntegratedIntoGame = 1,
    VersionCausesIssues = 2,
    CausesIssues = 3,
};

struct DeprecatedMod {
    DeprecationStatus status = DeprecationStatus::NotDeprecated;
    Version version;  // the newest affected version; -1.-1.-1 covers every version
};

std::string deprecation_status_to_message(DeprecationStatus status);

// Messages to the configuration-saving thread.
struct ModConfigQueueSaveMod {
    std::string mod_id;  // the mod's option values changed
};
struct ModConfigQueueSave {};          // the enabled set or the load order changed
struct ModConfigQueueEnd {};           // stop the thread
struct ModConfigSetLatestGamemode {};  // the latest game mode changed
using ModConfigQueueVariant =
    std::variant<ModConfigQueueSaveMod, ModConfigQueueSave, ModConfigQueueEnd, ModConfigSetLatestGamemode>;

// The clock of the configuration-saving thread's quiet period. The thread
// writes once no message has arrived for one second; tests drive the time.
class ModConfigClock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    virtual ~ModConfigClock() = default;
    virtual time_point now() = 0;
    // Waits until `take` hands over a message (true) or the clock reaches the
    // deadline (false); time_point::max() waits for a message without limit.
    // `take(limit)` blocks on the queue for at most `limit` of real time, or
    // without limit when given nullopt, and says whether it took a message.
    virtual bool wait_until(time_point deadline,
                            const std::function<bool(std::optional<std::chrono::microseconds>)>& take) = 0;
};
// The monotonic clock of the running program.
std::shared_ptr<ModConfigClock> steady_mod_config_clock();

// One opened mod. Movable, not copyable; holds no reference to the context.
class ModHandle {
public:
    ModHandle(const ModContext& context, ModManifest&& manifest, config::Config&& config,
              std::vector<std::uint64_t>&& game_indices, std::vector<ModContentTypeId>&& content_types,
              std::vector<char>&& thumbnail);
    ModHandle(ModHandle&&) noexcept;
    ModHandle& operator=(ModHandle&&) noexcept;
    ModHandle(const ModHandle&) = delete;
    ModHandle& operator=(const ModHandle&) = delete;
    ~ModHandle();

    // Filled once the mod's symbol file has been read into recompiler_context.
    void populate_exports();
    void populate_events();
    std::size_t num_exports() const;
    std::size_t num_events() const;
    // The mod's exported function of that name: its own code's first, then
    // its native libraries'. Need code_handle.
    bool get_export_function(const std::string& name, ModFunction& out) const;
    bool get_global_event_index(const std::string& name, std::size_t& out) const;
    // Opens one library the manifest lists, from the folder holding the
    // package, and takes its exports into native_library_exports.
    CodeModLoadError load_native_library(const NativeLibraryManifest& lib_manifest, std::string& error_param);

    ModDetails get_details() const;

    ModManifest manifest;
    config::Config config;
    std::unique_ptr<ModCodeHandle> code_handle;
    std::unique_ptr<recompiler::Context> recompiler_context;
    std::vector<std::int32_t> section_load_addresses;
    std::vector<ModContentTypeId> content_types;
    std::vector<char> thumbnail;
    std::unordered_map<std::string, std::size_t> exports_by_name;
    std::unordered_map<std::string, guest_function*> native_library_exports;
    std::unordered_map<std::string, std::size_t> events_by_name;
    std::vector<std::unique_ptr<DynamicLibrary>> native_libraries;
    std::vector<std::uint64_t> game_indices;
    bool runtime_toggleable = true;
};

class ModContext : public ModOpeningContext {
public:
    // Registers the built-in content types ("mod_syms.bin", then "patch.bps")
    // and the ".kmp" package kind. The configuration-saving thread starts
    // with the first change posted to it.
    ModContext();
    explicit ModContext(std::shared_ptr<ModConfigClock> clock);
    // Ends the configuration-saving thread (changes still waiting are not written).
    ~ModContext() override;
    ModContext(const ModContext&) = delete;
    ModContext& operator=(const ModContext&) = delete;

    // Every member function below is called with mod_context_mutex held,
    // except the constructor, the destructor, the two path setters and
    // load_mods_config (at start-up, before other threads use the mods).

    // Registries.
    ModContentTypeId register_content_type(const ModContentType& type);
    bool register_container_type(const std::string& extension, const std::vector<ModContentTypeId>& supported,
                                 bool requires_manifest);
    void register_game(const std::string& mod_game_id);
    bool is_game_registered(const std::string& mod_game_id) const;
    void register_embedded_mod(const std::string& name, std::span<const std::byte> bytes);
    bool is_content_runtime_toggleable(ModContentTypeId id) const;
    ModContentTypeId get_rom_patch_content_type_id() const { return rom_patch_content_type_id; }

    // Paths of the mod list settings and of the per-mod configuration folder.
    void set_mods_config_path(const std::filesystem::path& path);
    void set_mod_config_directory(const std::filesystem::path& path);
    const std::filesystem::path& get_mods_config_path() const { return mods_config_path; }
    const std::filesystem::path& get_mod_config_directory() const { return mod_config_directory; }

    // Opening. A scan closes every opened mod, opens each package of the
    // folder and each mod held in memory, and returns the failures in order.
    std::vector<ModOpenErrorDetails> scan_mod_folder(const std::filesystem::path& mods_folder);
    ModOpenError open_mod_from_path(const std::filesystem::path& path, std::string& error_param,
                                    const std::vector<ModContentTypeId>& supported_content_types,
                                    bool requires_manifest);
    ModOpenError open_mod_from_memory(std::span<const std::byte> data, std::string& error_param,
                                      const std::vector<ModContentTypeId>& supported_content_types,
                                      bool requires_manifest);
    void close_mods();

    // What the opening code needs of the context.
    std::size_t content_type_count() const override;
    const std::string& content_filename(ModContentTypeId id) const override;
    std::optional<std::uint64_t> find_game(const std::string& mod_game_id) const override;
    std::vector<std::string> game_ids() const override;
    bool insert_mod_id(const std::string& mod_id) override;
    void add_opened_mod(ModManifest&& manifest, config::Config&& config, std::vector<std::uint64_t>&& game_indices,
                        std::vector<ModContentTypeId>&& content_types, std::vector<char>&& thumbnail) override;
    // Adds a mod from its details alone, for the boot tests that need a known
    // mod without a package: no configuration, no content, the game's index
    // when the game is registered.
    void add_opened_mod(const std::string& mod_game_id, const ModDetails& details,
                        const std::filesystem::path& path = {});

    // Per-index queries: the index must name an opened mod.
    std::size_t num_opened_mods() const;
    std::string get_mod_display_name(std::size_t mod_index) const;
    std::filesystem::path get_mod_path(std::size_t mod_index) const;
    Version get_mod_version(std::size_t mod_index) const;
    std::string get_mod_id(std::size_t mod_index) const;
    std::pair<std::string, std::string> get_mod_import_info(std::size_t mod_index, std::size_t import_index) const;

    // By-id queries; an unknown id gives the fallback.
    const config::ConfigSchema& get_mod_config_schema(const std::string& mod_id) const;
    config::Config* get_mod_config(const std::string& mod_id);
    const std::vector<char>& get_mod_thumbnail(const std::string& mod_id) const;
    std::string get_mod_id_from_filename(const std::filesystem::path& filename) const;
    std::filesystem::path get_mod_filename(const std::string& mod_id) const;

    // Enabling and the load order.
    void enable_mod(const std::string& mod_id, bool enabled, bool trigger_save);
    bool is_mod_enabled(const std::string& mod_id) const;
    bool is_mod_auto_enabled(const std::string& mod_id) const;
    void set_mod_index(const std::string& mod_game_id, const std::string& mod_id, std::size_t index);
    void rebuild_mod_order_lookup();
    std::size_t get_mod_order_index(const std::string& mod_id) const;
    std::size_t get_mod_order_index(std::size_t mod_index) const;
    // The opened-mod indices in load order.
    std::vector<std::size_t> get_mod_order() const;

    // Dependencies of mods being loaded, and of running mod code.
    void check_dependencies(ModHandle& mod, std::vector<std::pair<ModLoadError, std::string>>& errors);
    DependencyCheckResult is_dependency_met(std::size_t mod_index, const std::string& dependency_id) const;
    // The current load, as mod loading records it: the mods taken in and the
    // game whose mods are loaded (SIZE_MAX when none).
    void add_loaded_mod(const std::string& mod_id, std::size_t mod_index);
    void set_active_game(std::size_t game_index) { active_game = game_index; }
    void clear_loaded_mods();
    bool mods_loaded() const { return active_game != SIZE_MAX; }
    const std::vector<std::size_t>& get_loaded_code_mods() const { return loaded_code_mods; }
    static void on_code_mod_enabled(ModContext& context, const ModHandle& mod);

    // Deprecations.
    void register_deprecated_mod(const std::string& mod_id, DeprecationStatus status, const Version& version);
    bool is_mod_deprecated(const std::string& mod_id, const Version& version) const;
    DeprecationStatus get_mod_deprecation_status(const std::string& mod_id) const;
    Version get_mod_deprecation_version(const std::string& mod_id) const;

    // Details and game modes.
    std::optional<ModDetails> get_details_for_mod(const std::string& mod_id) const;
    std::vector<ModDetails> get_all_mod_details(const std::string& mod_game_id) const;
    std::size_t game_mode_count(const std::string& mod_game_id, bool count_all) const;

    // The mod list settings ("mods.json") and option values.
    void load_mods_config();
    void set_mod_config_value(std::size_t mod_index, const std::string& option_id, const config::OptionValue& value);
    void set_mod_config_value(const std::string& mod_id, const std::string& option_id,
                              const config::OptionValue& value);
    config::OptionValue get_mod_config_value(std::size_t mod_index, const std::string& option_id) const;
    config::OptionValue get_mod_config_value(const std::string& mod_id, const std::string& option_id) const;
    void set_latest_game_mode_id(const std::string& mode_id);
    std::string get_latest_game_mode_id() const;

    // Loads the enabled mods of the entry's game into guest memory from
    // load_address: selection, the one ROM patch, dependency checks, placing,
    // building and linking each code mod's code, and the hooked game
    // functions no mod's code serves. An empty list means success; after any
    // failure nothing stays loaded. Virtual so that a boot can be driven with
    // a context whose loading fails or takes memory.
    virtual std::vector<ModLoadErrorDetails> load_mods(const GameEntry& entry, const std::string& game_mode_id,
                                                       std::uint8_t* rdram, std::int32_t load_address,
                                                       std::uint32_t& ram_used);
    // Restores every replaced and regenerated game function and empties the
    // loaded mods, hook slots, shims and the event and hook tables.
    void unload_mods();
    ModLoadError load_mod(ModHandle& mod, std::string& error_param);

    // The three steps of loading one code mod: place its sections, build its
    // code, link it.
    CodeModLoadError init_mod_code(std::uint8_t* rdram, const overlays::SectionIndexMap& section_vrom_map,
                                   ModHandle& mod, std::int32_t load_address, bool hooks_available,
                                   std::uint32_t& ram_added, std::string& error_param);
    CodeModLoadError load_mod_code(std::uint8_t* rdram, ModHandle& mod, std::uint32_t base_event_index,
                                   std::string& error_param);
    CodeModLoadError resolve_code_dependencies(
        ModHandle& mod, std::size_t mod_index,
        const std::unordered_map<guest_function*, overlays::BasePatchedFunction>& base_patched_funcs,
        std::string& error_param);

    // Hook regeneration: recompiles the hooked game functions that no mod's
    // own code serves from `rom` (the image the game runs, so after any ROM
    // patch), with run_hook calls at their entry and before their returns, and
    // patches each precompiled function to jump to its regenerated code. The
    // hooks come sorted by section ROM address, then function vram (unsigned).
    // Errors carry an empty mod id. Functions patched by an earlier
    // regeneration are restored before the new code replaces the old.
    std::vector<ModLoadErrorDetails> regenerate_with_hooks(
        const std::vector<std::pair<HookDefinition, std::size_t>>& sorted_unprocessed_hooks,
        const overlays::SectionIndexMap& section_vrom_map,
        const std::unordered_map<guest_function*, overlays::BasePatchedFunction>& base_patched_funcs,
        std::span<const std::uint8_t> rom);
    // Puts back the first bytes of every game function that regeneration
    // patched and forgets those patches; the regenerated code itself stays.
    // Unloading calls it before it empties the hook table, so that no
    // function still jumps into code that calls run_hook on an empty table.
    // False when a page refused the change; those patches stay recorded.
    bool restore_regenerated_patches();

    // What a load leaves, for inspection.
    const std::unordered_map<guest_function*, PatchData>& get_patched_funcs() const { return patched_funcs; }
    const std::unordered_map<HookDefinition, std::size_t, HookDefinitionHash>& get_hook_slots() const {
        return hook_slots;
    }
    const std::vector<bool>& get_processed_hook_slots() const { return processed_hook_slots; }
    std::size_t get_num_events() const { return num_events; }
    std::size_t get_num_loaded_shims() const { return loaded_shims.size(); }
    std::size_t get_active_game() const { return active_game; }
    ModHandle& get_opened_mod(std::size_t mod_index) { return opened_mods[mod_index]; }

private:
    struct SavingThread;
    void post_config_message(ModConfigQueueVariant message);
    void dirty_mod_configuration_thread_process();
    // The walk of required dependencies from `start` (into `into`), with the
    // enable callbacks of newly reached mods when `callbacks`.
    void add_required_dependencies(const std::string& start, std::unordered_set<std::string>& into, bool callbacks);
    void call_on_enabled(const ModHandle& mod);
    void call_on_disabled(const ModHandle& mod);

    std::vector<ModContentType> content_types;
    std::unordered_map<std::string, ModContainerType> container_types;
    std::unordered_map<std::string, std::size_t> mod_game_ids;
    std::unordered_map<std::string, std::span<const std::byte>> embedded_mod_bytes;
    std::vector<ModHandle> opened_mods;
    std::unordered_map<std::string, std::size_t> opened_mods_by_id;
    std::unordered_map<std::string, std::size_t> opened_mods_by_filename;
    std::vector<std::size_t> opened_mods_order;
    std::vector<std::size_t> mod_order_lookup;
    mutable std::mutex mod_ops_mutex;
    std::unordered_set<std::string> mod_ids;
    std::unordered_set<std::string> enabled_mods;
    std::unordered_set<std::string> auto_enabled_mods;
    std::unordered_map<std::string, DeprecatedMod> mod_deprecations;
    std::unordered_map<guest_function*, PatchData> patched_funcs;
    std::unordered_map<std::string, std::size_t> loaded_mods_by_id;
    std::filesystem::path mods_config_path;
    std::filesystem::path mod_config_directory;
    mutable std::mutex mod_config_storage_mutex;
    std::vector<std::size_t> loaded_code_mods;
    std::unique_ptr<ModCodeHandle> regenerated_code_handle;
    std::unique_ptr<ModCodeHandle> regenerated_patch_code_handle;
    // The game and patch functions regeneration patched, with their first bytes.
    std::vector<std::pair<guest_function*, PatchData>> regenerated_patches;
    std::unordered_map<HookDefinition, std::size_t, HookDefinitionHash> hook_slots;
    std::vector<bool> processed_hook_slots;
    std::vector<std::unique_ptr<recompiler::ShimFunction>> loaded_shims;
    const config::ConfigSchema empty_schema;
    const std::vector<char> empty_bytes;
    std::size_t num_events = 0;
    ModContentTypeId rom_patch_content_type_id;
    std::size_t active_game = SIZE_MAX;
    std::string latest_game_mode_id;  // guarded by mod_ops_mutex
    std::shared_ptr<ModConfigClock> clock;
    std::unique_ptr<SavingThread> saving_thread;  // last: started once everything else exists
};

// Reads "mods.json" (or its ".bak" copy when the file cannot be opened).
// False when neither opens; the outputs are then untouched. A file that opens
// but is not JSON throws the JSON reader's error (nlohmann::json::exception:
// a parse error, or out_of_range for a number too large for a double).
bool parse_mods_config(const std::filesystem::path& path, std::string& latest_game_mode_id,
                       std::unordered_set<std::string>& enabled_mods, std::vector<std::string>& mod_order);
// Writes "mods.json" durably, keeping the previous file as ".bak".
bool save_mods_config(const std::filesystem::path& path, const std::string& latest_game_mode_id,
                      const std::unordered_set<std::string>& enabled_mods, const std::vector<std::string>& mod_order);

// Writes a mod's configuration file from its option values (the "storage"
// object) through the mod's configuration; the saving thread writes the
// configuration's own JSON instead.
bool save_mod_config_storage(const std::string& mod_id, const Version& version, const config::Config& config,
                             const nlohmann::json& storage);

// What an import from an optional dependency that is not loaded is bound to:
// shows which mod called which function of which dependency and ends the
// program. The argument holds the mod's opened-mod index in its low 32 bits
// and the import's index in its high 32 bits.
[[noreturn]] void unmet_dependency_handler(std::uint8_t* rdram, guest_context* ctx, std::uintptr_t arg);

// Serialises the facade and every outside call of a context method.
extern std::mutex mod_context_mutex;
// The one mod context of the process.
extern std::unique_ptr<ModContext> mod_context;

// Creates the mods and mod_config folders below the configuration folder
// and points the context at mods.json and mod_config.
void initialize_mods();
// Opens the packages of the mods folder, prints the ones that failed and
// applies the mod list settings.
void scan_mods();
void close_mods();
// Registers the hook return-value readers as exports that mod code imports by name.
void register_hook_exports();

std::filesystem::path get_mods_directory();
void register_embedded_mod(const std::string& name, std::span<const std::byte> bytes);
void register_deprecated_mod(const std::string& mod_id, DeprecationStatus status, const Version& version);
ModContentTypeId register_mod_content_type(const ModContentType& type);
bool register_mod_container_type(const std::string& extension, const std::vector<ModContentTypeId>& supported,
                                 bool requires_manifest);
std::string get_mod_display_name(std::size_t mod_index);
std::filesystem::path get_mod_path(std::size_t mod_index);
std::pair<std::string, std::string> get_mod_import_info(std::size_t mod_index, std::size_t import_index);
DependencyCheckResult is_dependency_met(std::size_t mod_index, const std::string& dependency_id);
void enable_mod(const std::string& mod_id, bool enabled);
bool is_mod_enabled(const std::string& mod_id);
bool is_mod_auto_enabled(const std::string& mod_id);
bool is_mod_deprecated(const std::string& mod_id, const Version& version);
DeprecationStatus get_mod_deprecation_status(const std::string& mod_id);
Version get_mod_deprecation_version(const std::string& mod_id);
const config::ConfigSchema& get_mod_config_schema(const std::string& mod_id);
config::Config* get_mod_config(const std::string& mod_id);
const std::vector<char>& get_mod_thumbnail(const std::string& mod_id);
void set_mod_config_value(std::size_t mod_index, const std::string& option_id, const config::OptionValue& value);
void set_mod_config_value(const std::string& mod_id, const std::string& option_id, const config::OptionValue& value);
config::OptionValue get_mod_config_value(std::size_t mod_index, const std::string& option_id);
config::OptionValue get_mod_config_value(const std::string& mod_id, const std::string& option_id);
std::string get_latest_game_mode_id();
void set_latest_game_mode_id(const std::string& mode_id);
std::string get_mod_id_from_filename(const std::filesystem::path& filename);
std::filesystem::path get_mod_filename(const std::string& mod_id);
std::size_t get_mod_order_index(const std::string& mod_id);
std::size_t get_mod_order_index(std::size_t mod_index);
std::optional<ModDetails> get_details_for_mod(const std::string& mod_id);
std::vector<ModDetails> get_all_mod_details(const std::string& mod_game_id);
std::size_t game_mode_count(const std::string& mod_game_id, bool count_all);
Version get_mod_version(std::size_t mod_index);
std::string get_mod_id(std::size_t mod_index);
void set_mod_index(const std::string& mod_game_id, const std::string& mod_id, std::size_t index);

}  // namespace runtime::mods
