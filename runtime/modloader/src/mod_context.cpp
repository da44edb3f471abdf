// The mod context itself: construction and destruction, the registries, the
// scan of the mods folder with the opened-mod records, the per-mod queries
// and the facade.
#include "runtime/mods/mod_context.hpp"
#include "runtime/game_registry.hpp"
#include "runtime/config_path.hpp"

#include <cstdio>
#include <system_error>

#include "recompiler/context.hpp"
#include "recompiler/live_generator.hpp"

namespace runtime::mods {

// Holds the shared mod context and answers questions about the mods opened in it. Content types,
// container types, game ids and embedded mods are registered first, because a scan consults them
// while opening mods. An opened mod becomes a ModHandle in opened_mods, and the tables by id, by
// filename and by order refer to it through its index there. The facade functions at the end take
// mod_context_mutex and forward to the context, whose member functions here leave that mutex
// alone; adding and closing mods take mod_ops_mutex inside.
std::mutex mod_context_mutex;
// Created during static initialisation, so the facade has a context to call even before
// initialize_mods has set its paths.
std::unique_ptr<ModContext> mod_context = std::make_unique<ModContext>();

namespace {
// The supported-content list for folders and mods held in memory: every type.
const std::vector<ModContentTypeId> empty_content_types;
}  // namespace

// ---- The opened-mod record ----

ModHandle::ModHandle(const ModContext& context, ModManifest&& manifest_, config::Config&& config_,
                     std::vector<std::uint64_t>&& game_indices_, std::vector<ModContentTypeId>&& content_types_,
                     std::vector<char>&& thumbnail_)
    : manifest(std::move(manifest_)),
      config(std::move(config_)),
      recompiler_context(std::make_unique<recompiler::Context>()),
      content_types(std::move(content_types_)),
      thumbnail(std::move(thumbnail_)),
      game_indices(std::move(game_indices_)) {
    // One content type that forbids runtime toggling clears the flag for the whole mod, and a mod
    // with no content types keeps true. The loop reads the member, because the constructor
    // parameter has been moved from by now.
    runtime_toggleable = true;
    for (const ModContentTypeId id : content_types) {
        if (!context.is_content_runtime_toggleable(id)) runtime_toggleable = false;
    }
}

// The moves and the destructor are defaulted here, where recompiler::Context is a complete type,
// which destroying a unique_ptr to it requires.
ModHandle::ModHandle(ModHandle&&) noexcept = default;
ModHandle& ModHandle::operator=(ModHandle&&) noexcept = default;
ModHandle::~ModHandle() = default;

// Maps a name to the function's index in the context's function list, not to its position among
// the exports: with exported_funcs {5, 9}, the second name maps to 9. That index is what the code
// handle expects in get_export_function. If two exports share a name, emplace keeps the first.
void ModHandle::populate_exports() {
    for (const std::size_t index : recompiler_context->exported_funcs) {
        exports_by_name.emplace(recompiler_context->functions[index].name, index);
    }
}

// Stores indices local to the mod, counted from 0. They become global in get_global_event_index,
// because the mod's base index is known only once its code handle exists.
void ModHandle::populate_events() {
    for (std::size_t i = 0; i < recompiler_context->event_symbols.size(); ++i) {
        events_by_name.emplace(recompiler_context->event_symbols[i].name, i);
    }
}

// Looks among the mod's own guest functions first, so they hide native library exports of the same
// name. The first case goes through code_handle, so load_mod_code must have succeeded for this
// mod. On false, out keeps its former value.
bool ModHandle::get_export_function(const std::string& name, ModFunction& out) const {
    if (const auto own = exports_by_name.find(name); own != exports_by_name.end()) {
        out = code_handle->get_function_handle(own->second);
        return true;
    }
    if (const auto native = native_library_exports.find(name); native != native_library_exports.end()) {
        out = ModFunction{native->second};
        return true;
    }
    return false;
}

// Adds the mod's base to the local index: event 2 of a mod whose events start at 10 is global
// event 12. Like the export lookup it needs a code handle, and it leaves out alone when the name
// is unknown.
bool ModHandle::get_global_event_index(const std::string& name, std::size_t& out) const {
    const auto found = events_by_name.find(name);
    if (found == events_by_name.end()) return false;
    out = found->second + code_handle->get_base_event_index();
    return true;
}

// Counts the export records themselves, so two exports with one name count twice here although
// exports_by_name holds one of them.
std::size_t ModHandle::num_exports() const { return recompiler_context->exported_funcs.size(); }

std::size_t ModHandle::num_events() const { return recompiler_context->event_symbols.size(); }

// Returns copies, so the details remain usable after close_mods has destroyed the handle. The
// runtime_toggleable flag is the one derived from the content types at construction; the other
// values come from the manifest.
ModDetails ModHandle::get_details() const {
    ModDetails details;
    details.mod_id = manifest.mod_id;
    details.display_name = manifest.display_name;
    details.description = manifest.description;
    details.short_description = manifest.short_description;
    details.version = manifest.version;
    details.authors = manifest.authors;
    details.dependencies = manifest.dependencies;
    details.runtime_toggleable = runtime_toggleable;
    details.enabled_by_default = manifest.enabled_by_default;
    details.custom_gamemode = manifest.custom_gamemode;
    return details;
}

// ---- Registries ----

ModContentTypeId ModContext::register_content_type(const ModContentType& type) {
    // The id is the position in the list, so the third type registered gets id 2. Closing the mods
    // does not clear this list, which keeps ids valid across scans.
    content_types.push_back(type);
    return ModContentTypeId{content_types.size() - 1};
}

// Takes the extension without its dot: "abc" is stored as ".abc", the form in which
// scan_mod_folder gets it from path.extension(). Returns false for an unknown content type id, for
// an extension containing a dot, and for one that is already registered, whose first entry then
// stays.
bool ModContext::register_container_type(const std::string& extension, const std::vector<ModContentTypeId>& supported,
                                         bool requires_manifest) {
    for (const ModContentTypeId id : supported) {
        if (id.value >= content_types.size()) return false;
    }
    // path.extension() yields just the last suffix, so an entry such as ".a.b" could not match a
    // file.
    if (extension.find('.') != std::string::npos) return false;
    return container_types.emplace("." + extension, ModContainerType{supported, requires_manifest}).second;
}

// The index is the number of games so far, taken before the insertion. Registering a game again
// changes nothing, so the indices run from 0 without gaps, which game_ids depends on.
void ModContext::register_game(const std::string& mod_game_id) {
    mod_game_ids.emplace(mod_game_id, mod_game_ids.size());
}

bool ModContext::is_game_registered(const std::string& mod_game_id) const { return mod_game_ids.contains(mod_game_id); }

// scan_mod_folder compares this name with the ids of opened mods, so it has to be the mod's id if
// a copy in the mods folder is to replace the embedded one. A second registration under the same
// name is ignored.
void ModContext::register_embedded_mod(const std::string& name, std::span<const std::byte> bytes) {
    embedded_mod_bytes.emplace(name, bytes);
}

// The id must come from register_content_type, as it is used as an index without a range check;
// the same holds for content_filename.
bool ModContext::is_content_runtime_toggleable(ModContentTypeId id) const {
    return content_types[id.value].allow_runtime_toggle;
}

void ModContext::set_mods_config_path(const std::filesystem::path& path) { mods_config_path = path; }

void ModContext::set_mod_config_directory(const std::filesystem::path& path) { mod_config_directory = path; }

// ---- What the opening code needs ----

std::size_t ModContext::content_type_count() const { return content_types.size(); }

const std::string& ModContext::content_filename(ModContentTypeId id) const {
    return content_types[id.value].content_filename;
}

// Returns an optional because 0 is a valid index, that of the first game registered.
std::optional<std::uint64_t> ModContext::find_game(const std::string& mod_game_id) const {
    const auto it = mod_game_ids.find(mod_game_id);
    if (it == mod_game_ids.end()) return std::nullopt;
    return it->second;
}

// Inverts the map, so that the id at position i belongs to the game with index i. Writing by index
// is within bounds because register_game hands out gapless indices.
std::vector<std::string> ModContext::game_ids() const {
    std::vector<std::string> ids(mod_game_ids.size());
    for (const auto& [id, index] : mod_game_ids) ids[index] = id;
    return ids;
}

// Claims an id for the current scan and returns false if it is already taken, which is how
// duplicate mods are told apart. close_mods releases the ids.
bool ModContext::insert_mod_id(const std::string& mod_id) { return mod_ids.insert(mod_id).second; }

// Appends a mod and enters it in the lookup tables under one lock, so the tables and the list
// change together. It does not look for a duplicate id itself; that is the job of insert_mod_id,
// which has to come before.
void ModContext::add_opened_mod(ModManifest&& manifest, config::Config&& config,
                                std::vector<std::uint64_t>&& game_indices,
                                std::vector<ModContentTypeId>&& content_types_,
                                std::vector<char>&& thumbnail) {
    std::lock_guard lock(mod_ops_mutex);
    const std::size_t index = opened_mods.size();
    // Both lookup entries are made before the manifest is moved into the handle, since its id and
    // path are gone from here afterwards. The index is the one that emplace_back is about to fill.
    opened_mods_by_id.emplace(manifest.mod_id, index);
    // Keyed by the last path component: a mod at "mods/a.kmp" is found under "a.kmp".
    opened_mods_by_filename.emplace(manifest.mod_root_path.filename().string(), index);
    opened_mods.emplace_back(*this, std::move(manifest), std::move(config), std::move(game_indices),
                             std::move(content_types_), std::move(thumbnail));
    opened_mods_order.push_back(index);
}

// Adds a mod known from its details instead of from an opened package. It gets no content types
// and no thumbnail, so its handle counts as runtime toggleable whatever details.runtime_toggleable
// says. If the id is already taken, the call does nothing.
void ModContext::add_opened_mod(const std::string& mod_game_id, const ModDetails& details,
                                const std::filesystem::path& path) {
    if (!insert_mod_id(details.mod_id)) return;
    ModManifest manifest;
    manifest.mod_root_path = path;
    manifest.mod_game_ids = {mod_game_id};
    manifest.mod_id = details.mod_id;
    manifest.display_name = details.display_name;
    manifest.description = details.description;
    manifest.short_description = details.short_description;
    manifest.authors = details.authors;
    manifest.version = details.version;
    manifest.dependencies = details.dependencies;
    // Maps a dependency's id to its position in the dependency list, which
    // resolve_code_dependencies follows to read whether the dependency is optional.
    for (std::size_t i = 0; i < details.dependencies.size(); ++i) {
        manifest.dependencies_by_id.emplace(details.dependencies[i].mod_id, i);
    }
    manifest.enabled_by_default = details.enabled_by_default;
    manifest.custom_gamemode = details.custom_gamemode;
    std::vector<std::uint64_t> game_indices;
    // An unregistered game leaves the list of game indices empty; the mod is still added.
    if (const auto game = find_game(mod_game_id)) game_indices.push_back(*game);
    config::Config config;
    config.set_id(details.mod_id);
    add_opened_mod(std::move(manifest), std::move(config), std::move(game_indices), {}, {});
}

// ---- Opening and closing ----

ModOpenError ModContext::open_mod_from_path(const std::filesystem::path& path, std::string& error_param,
                                            const std::vector<ModContentTypeId>& supported_content_types,
                                            bool requires_manifest) {
    // The qualified name reaches the free function, which the member of the same name hides inside
    // the class.
    return mods::open_mod_from_path(*this, path, error_param, supported_content_types, requires_manifest);
}

ModOpenError ModContext::open_mod_from_memory(std::span<const std::byte> data, std::string& error_param,
                                              const std::vector<ModContentTypeId>& supported_content_types,
                                              bool requires_manifest) {
    return mods::open_mod_from_memory(*this, data, error_param, supported_content_types, requires_manifest);
}

// Closes the mods opened so far, then opens what the folder holds and after that the embedded
// mods. A mod that fails to open adds an entry to the returned list and does not stop the scan.
std::vector<ModOpenErrorDetails> ModContext::scan_mod_folder(const std::filesystem::path& mods_folder) {
    namespace fs = std::filesystem;
    std::vector<ModOpenErrorDetails> errors;
    close_mods();

    std::error_code ec;
    // With the error code, a missing or unreadable folder does not throw here: the loop is
    // skipped, no error is reported for it, and the embedded mods are still opened.
    fs::directory_iterator it(mods_folder, ec);
    if (!ec) {
        for (const fs::directory_entry& entry : it) {
            const fs::path& path = entry.path();
            // Stays null for an entry that is neither a file with a registered extension nor a
            // directory, which marks it as something to skip.
            const std::vector<ModContentTypeId>* supported = nullptr;
            bool requires_manifest = true;
            if (entry.is_regular_file()) {
                const auto container = container_types.find(path.extension().string());
                if (container != container_types.end()) {
                    supported = &container->second.supported_content_types;
                    requires_manifest = container->second.requires_manifest;
                }
            } else if (entry.is_directory()) {
                // A directory is opened as an unpacked mod: it needs a manifest and, having no
                // container type, is not limited to certain content types.
                supported = &empty_content_types;
            }
            if (supported == nullptr) {
                std::printf("Skipping non-mod %s%s\n", path.stem().c_str(), path.extension().c_str());
                continue;
            }
            std::printf("Opening mod %s\n", path.stem().c_str());
            std::string error_param;
            const ModOpenError error = open_mod_from_path(path, error_param, *supported, requires_manifest);
            if (error != ModOpenError::Good) errors.push_back({path, error, std::move(error_param)});
        }
    }

    // Embedded mods come after the folder so that a mod the user has placed there under the same
    // id takes precedence.
    for (const auto& [name, bytes] : embedded_mod_bytes) {
        if (opened_mods_by_id.contains(name)) continue;
        std::string error_param;
        const ModOpenError error = open_mod_from_memory(bytes, error_param, empty_content_types, true);
        if (error != ModOpenError::Good) errors.push_back({fs::path(name), error, std::move(error_param)});
    }
    return errors;
}

// The lookup tables hold indices into opened_mods, so they are emptied together with it; a
// leftover entry would point past the end or at another mod. Registered types, games and embedded
// mods stay for the next scan. Destroying the handles ends the life of the configs and thumbnails
// that callers may have pointers or references to.
void ModContext::close_mods() {
    std::lock_guard lock(mod_ops_mutex);
    opened_mods_by_id.clear();
    opened_mods_by_filename.clear();
    opened_mods.clear();
    opened_mods_order.clear();
    mod_order_lookup.clear();
    mod_ids.clear();
    enabled_mods.clear();
    auto_enabled_mods.clear();
}

// ---- Per-mod queries ----

std::size_t ModContext::num_opened_mods() const { return opened_mods.size(); }

// An index out of range gives an empty string, so callers holding an index from before a rescan
// get no failure. The path, version and id queries below behave alike.
std::string ModContext::get_mod_display_name(std::size_t mod_index) const {
    return mod_index < opened_mods.size() ? opened_mods[mod_index].manifest.display_name : std::string{};
}

std::filesystem::path ModContext::get_mod_path(std::size_t mod_index) const {
    return mod_index < opened_mods.size() ? opened_mods[mod_index].manifest.mod_root_path : std::filesystem::path{};
}

Version ModContext::get_mod_version(std::size_t mod_index) const {
    return mod_index < opened_mods.size() ? opened_mods[mod_index].manifest.version : Version{};
}

std::string ModContext::get_mod_id(std::size_t mod_index) const {
    return mod_index < opened_mods.size() ? opened_mods[mod_index].manifest.mod_id : std::string{};
}

// Returns the dependency id and the function name of one import, for the message of
// unmet_dependency_handler. Either index out of range gives two empty strings, and a bad
// dependency index leaves just the first one empty.
std::pair<std::string, std::string> ModContext::get_mod_import_info(std::size_t mod_index,
                                                                    std::size_t import_index) const {
    if (mod_index >= opened_mods.size()) return {};
    const recompiler::Context& context = *opened_mods[mod_index].recompiler_context;
    if (import_index >= context.import_symbols.size()) return {};
    const recompiler::ImportSymbol& import = context.import_symbols[import_index];
    std::string dependency =
        import.dependency_index < context.dependencies.size() ? context.dependencies[import.dependency_index] : "";
    return {std::move(dependency), import.name};
}

// An unknown id gives the shared empty schema, so a reference can be returned in both cases. The
// reference to a real schema lasts no longer than the opened mod.
const config::ConfigSchema& ModContext::get_mod_config_schema(const std::string& mod_id) const {
    const auto it = opened_mods_by_id.find(mod_id);
    if (it == opened_mods_by_id.end()) return empty_schema;
    return opened_mods[it->second].config.get_config_schema();
}

// Returns null for an unknown id. The pointer leads into the opened mod's handle, so fetch it
// again after mods have been added or closed.
config::Config* ModContext::get_mod_config(const std::string& mod_id) {
    const auto it = opened_mods_by_id.find(mod_id);
    if (it == opened_mods_by_id.end()) return nullptr;
    return &opened_mods[it->second].config;
}

const std::vector<char>& ModContext::get_mod_thumbnail(const std::string& mod_id) const {
    const auto it = opened_mods_by_id.find(mod_id);
    if (it == opened_mods_by_id.end()) return empty_bytes;
    return opened_mods[it->second].thumbnail;
}

// Expects the bare filename, because the table is keyed that way: "a.kmp" can be found, while
// "mods/a.kmp" gives an empty id.
std::string ModContext::get_mod_id_from_filename(const std::filesystem::path& filename) const {
    const auto it = opened_mods_by_filename.find(filename.string());
    if (it == opened_mods_by_filename.end()) return {};
    return opened_mods[it->second].manifest.mod_id;
}

// Gives the whole root path of the mod, directory included, so its result does not fit
// get_mod_id_from_filename without taking filename() first.
std::filesystem::path ModContext::get_mod_filename(const std::string& mod_id) const {
    const auto it = opened_mods_by_id.find(mod_id);
    if (it == opened_mods_by_id.end()) return {};
    return opened_mods[it->second].manifest.mod_root_path;
}

// ---- Start-up ----

void initialize_mods() {
    // Runs before any mod code is generated, which happens later, when load_mod_code builds its
    // live code handle.
    recompiler::live_recompiler_init();
    const std::filesystem::path config = runtime::get_config_path();
    // An existing directory is no error for create_directories, so this can run at each start;
    // other failures throw.
    std::filesystem::create_directories(config / "mods");
    std::filesystem::create_directories(config / "mod_config");
    mod_context->set_mods_config_path(config / "mods.json");
    mod_context->set_mod_config_directory(config / "mod_config");
}

// Collects the errors under the lock and prints them after releasing it, which works because the
// list is a local copy. The mods configuration is loaded last, once the opened mods are known.
void scan_mods() {
    std::vector<ModOpenErrorDetails> errors;
    {
        std::lock_guard lock(mod_context_mutex);
        errors = mod_context->scan_mod_folder(runtime::get_config_path() / "mods");
    }
    for (const ModOpenErrorDetails& error : errors) {
        std::printf("Error opening mod %s: %s (%s)\n", error.mod_path.c_str(), error_to_string(error.error).c_str(),
                    error.error_param.c_str());
    }
    mod_context->load_mods_config();
}

// ---- The facade ----

void close_mods() {
    // This lock is taken first and mod_ops_mutex second, inside the member. Code that needs both
    // has to keep that order to avoid a deadlock.
    std::lock_guard lock(mod_context_mutex);
    mod_context->close_mods();
}

void register_embedded_mod(const std::string& name, std::span<const std::byte> bytes) {
    std::lock_guard lock(mod_context_mutex);
    mod_context->register_embedded_mod(name, bytes);
}

void register_deprecated_mod(const std::string& mod_id, DeprecationStatus status, const Version& version) {
    std::lock_guard lock(mod_context_mutex);
    mod_context->register_deprecated_mod(mod_id, status, version);
}

ModContentTypeId register_mod_content_type(const ModContentType& type) {
    std::lock_guard lock(mod_context_mutex);
    return mod_context->register_content_type(type);
}

bool register_mod_container_type(const std::string& extension, const std::vector<ModContentTypeId>& supported,
                                 bool requires_manifest) {
    std::lock_guard lock(mod_context_mutex);
    return mod_context->register_container_type(extension, supported, requires_manifest);
}

// unmet_dependency_handler calls this and get_mod_import_info from running mod code. The mutex is
// not recursive, so a thread that already holds it must use the context's members instead.
std::string get_mod_display_name(std::size_t mod_index) {
    std::lock_guard lock(mod_context_mutex);
    return mod_context->get_mod_display_name(mod_index);
}

std::pair<std::string, std::string> get_mod_import_info(std::size_t mod_index, std::size_t import_index) {
    std::lock_guard lock(mod_context_mutex);
    return mod_context->get_mod_import_info(mod_index, import_index);
}

// Passes a fixed true as the third argument; a caller that needs another value has to go through
// the context.
void enable_mod(const std::string& mod_id, bool enabled) {
    std::lock_guard lock(mod_context_mutex);
    mod_context->enable_mod(mod_id, enabled, true);
}

bool is_mod_enabled(const std::string& mod_id) {
    std::lock_guard lock(mod_context_mutex);
    return mod_context->is_mod_enabled(mod_id);
}

bool is_mod_auto_enabled(const std::string& mod_id) {
    std::lock_guard lock(mod_context_mutex);
    return mod_context->is_mod_auto_enabled(mod_id);
}

bool is_mod_deprecated(const std::string& mod_id, const Version& version) {
    std::lock_guard lock(mod_context_mutex);
    return mod_context->is_mod_deprecated(mod_id, version);
}

DeprecationStatus get_mod_deprecation_status(const std::string& mod_id) {
    std::lock_guard lock(mod_context_mutex);
    return mod_context->get_mod_deprecation_status(mod_id);
}

Version get_mod_deprecation_version(const std::string& mod_id) {
    std::lock_guard lock(mod_context_mutex);
    return mod_context->get_mod_deprecation_version(mod_id);
}

// The lock covers the lookup alone. The returned reference points into the context after the lock
// is gone, so the caller must not use it across a rescan or close_mods; the same goes for the
// config pointer and the thumbnail below.
const config::ConfigSchema& get_mod_config_schema(const std::string& mod_id) {
    std::lock_guard lock(mod_context_mutex);
    return mod_context->get_mod_config_schema(mod_id);
}

config::Config* get_mod_config(const std::string& mod_id) {
    std::lock_guard lock(mod_context_mutex);
    return mod_context->get_mod_config(mod_id);
}

const std::vector<char>& get_mod_thumbnail(const std::string& mod_id) {
    std::lock_guard lock(mod_context_mutex);
    return mod_context->get_mod_thumbnail(mod_id);
}

void set_mod_config_value(std::size_t mod_index, const std::string& option_id, const config::OptionValue& value) {
    std::lock_guard lock(mod_context_mutex);
    mod_context->set_mod_config_value(mod_index, option_id, value);
}

void set_mod_config_value(const std::string& mod_id, const std::string& option_id, const config::OptionValue& value) {
    std::lock_guard lock(mod_context_mutex);
    mod_context->set_mod_config_value(mod_id, option_id, value);
}

config::OptionValue get_mod_config_value(const std::string& mod_id, const std::string& option_id) {
    std::lock_guard lock(mod_context_mutex);
    return mod_context->get_mod_config_value(mod_id, option_id);
}

std::string get_latest_game_mode_id() {
    std::lock_guard lock(mod_context_mutex);
    return mod_context->get_latest_game_mode_id();
}

void set_latest_game_mode_id(const std::string& mode_id) {
    std::lock_guard lock(mod_context_mutex);
    mod_context->set_latest_game_mode_id(mode_id);
}

std::string get_mod_id_from_filename(const std::filesystem::path& filename) {
    std::lock_guard lock(mod_context_mutex);
    return mod_context->get_mod_id_from_filename(filename);
}

std::filesystem::path get_mod_filename(const std::string& mod_id) {
    std::lock_guard lock(mod_context_mutex);
    return mod_context->get_mod_filename(mod_id);
}

std::size_t get_mod_order_index(const std::string& mod_id) {
    std::lock_guard lock(mod_context_mutex);
    return mod_context->get_mod_order_index(mod_id);
}

std::size_t get_mod_order_index(std::size_t mod_index) {
    std::lock_guard lock(mod_context_mutex);
    return mod_context->get_mod_order_index(mod_index);
}

std::optional<ModDetails> get_details_for_mod(const std::string& mod_id) {
    std::lock_guard lock(mod_context_mutex);
    return mod_context->get_details_for_mod(mod_id);
}

std::vector<ModDetails> get_all_mod_details(const std::string& mod_game_id) {
    std::lock_guard lock(mod_context_mutex);
    return mod_context->get_all_mod_details(mod_game_id);
}

std::size_t game_mode_count(const std::string& mod_game_id, bool count_all) {
    std::lock_guard lock(mod_context_mutex);
    return mod_context->game_mode_count(mod_game_id, count_all);
}

void set_mod_index(const std::string& mod_game_id, const std::string& mod_id, std::size_t index) {
    std::lock_guard lock(mod_context_mutex);
    mod_context->set_mod_index(mod_game_id, mod_id, index);
}

}  // namespace runtime::mods
