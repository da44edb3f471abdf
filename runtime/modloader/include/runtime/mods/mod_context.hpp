// The mod context: the one object holding the mod system's state, and the
// facade functions through which the runtime reaches it.
//
// This is the part the runtime needs to start: games that take mods, the
// folders and settings paths, the enabled sets, the latest game mode and the
// details of opened mods. Packages are not opened yet: scan_mods finds no
// mods and load_mods loads nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "runtime/game_registry.hpp"
#include "runtime/mods/mod_config_api.hpp"
#include "runtime/mods/mod_errors.hpp"
#include "runtime/mods/mod_manifest.hpp"
#include "runtime/version.hpp"

namespace runtime::mods {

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

class ModContext {
public:
    ModContext() = default;
    virtual ~ModContext() = default;
    ModContext(const ModContext&) = delete;
    ModContext& operator=(const ModContext&) = delete;

    // Every member function below is called with mod_context_mutex held.

    // Registers a game id that mods may name; a repeated id is ignored.
    void register_game(const std::string& mod_game_id);
    bool is_game_registered(const std::string& mod_game_id) const;

    // Points the context at its mod list settings and per-mod configuration folder.
    void set_mods_config_path(const std::filesystem::path& path);
    void set_mod_config_directory(const std::filesystem::path& path);
    const std::filesystem::path& get_mods_config_path() const { return mods_config_path; }
    const std::filesystem::path& get_mod_config_directory() const { return mod_config_directory; }

    // Opens every package in the mods folder. No package is opened yet, so
    // this closes whatever was open and reports no failures.
    void scan_mods(const std::filesystem::path& mods_directory);

    std::optional<ModDetails> get_details_for_mod(const std::string& mod_id) const;
    // Details of every opened mod of the game, in load order.
    std::vector<ModDetails> get_all_mod_details(const std::string& mod_game_id) const;

    bool is_mod_enabled(const std::string& mod_id) const;
    bool is_mod_auto_enabled(const std::string& mod_id) const;
    void enable_mod(const std::string& mod_id, bool enabled);

    void set_latest_game_mode_id(const std::string& mode_id);
    std::string get_latest_game_mode_id() const;

    // Loads the enabled mods of the entry's game into guest memory from
    // load_address. Nothing is opened yet, so nothing is loaded: no errors,
    // no RAM used. Virtual so that a boot can be driven with a context whose
    // loading fails or takes memory.
    virtual std::vector<ModLoadErrorDetails> load_mods(const GameEntry& entry, const std::string& game_mode_id,
                                               std::uint8_t* rdram, std::int32_t load_address,
                                               std::uint32_t& ram_used);

    // Adds the record of an opened mod for a game, at the end of the load order;
    // a second mod with the same id is refused. Until packages are opened this
    // is the only way a mod enters the context.
    void add_opened_mod(const std::string& mod_game_id, ModDetails details, std::filesystem::path path = {});

    // Queries by opened-mod index (position among the opened mods). An index
    // out of range gives an empty answer.
    std::size_t num_opened_mods() const;
    std::filesystem::path get_mod_path(std::size_t mod_index) const;
    std::string get_mod_id(std::size_t mod_index) const;
    Version get_mod_version(std::size_t mod_index) const;
    config::OptionValue get_mod_config_value(std::size_t mod_index, const std::string& option_id) const;
    DependencyCheckResult is_dependency_met(std::size_t mod_index, const std::string& dependency_id) const;

private:
    struct OpenedMod {
        std::string mod_game_id;
        ModDetails details;
        std::filesystem::path path;
    };
    const OpenedMod* opened_mod(std::size_t mod_index) const;

    std::unordered_map<std::string, std::size_t> mod_game_ids;
    std::vector<OpenedMod> opened_mods;  // in load order
    std::unordered_map<std::string, std::size_t> opened_mods_by_id;
    mutable std::mutex mod_ops_mutex;
    std::unordered_set<std::string> enabled_mods;
    std::unordered_set<std::string> auto_enabled_mods;
    std::filesystem::path mods_config_path;
    std::filesystem::path mod_config_directory;
    std::string latest_game_mode_id;
};

// Serialises the facade and every outside call of a context method.
extern std::mutex mod_context_mutex;
// The one mod context of the process.
extern std::unique_ptr<ModContext> mod_context;

// Creates the mods and mod_config folders below the configuration folder
// and points the context at mods.json and mod_config.
void initialize_mods();
// Opens the packages of the mods folder, prints the ones that failed and
// reads the mod list settings.
void scan_mods();
// Registers the hook return-value readers as exports that mod code imports by name.
void register_hook_exports();
std::optional<ModDetails> get_details_for_mod(const std::string& mod_id);
std::vector<ModDetails> get_all_mod_details(const std::string& mod_game_id);
bool is_mod_enabled(const std::string& mod_id);
bool is_mod_auto_enabled(const std::string& mod_id);
void enable_mod(const std::string& mod_id, bool enabled);

// The queries behind the mod configuration functions that mod code imports,
// each under mod_context_mutex; the start installs them (set_mod_queries).
std::filesystem::path get_mods_directory();
std::filesystem::path get_mod_path(std::size_t mod_index);
std::string get_mod_id(std::size_t mod_index);
Version get_mod_version(std::size_t mod_index);
config::OptionValue get_mod_config_value(std::size_t mod_index, const std::string& option_id);
DependencyCheckResult is_dependency_met(std::size_t mod_index, const std::string& dependency_id);

}  // namespace runtime::mods
