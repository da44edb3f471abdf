// Opening one mod package into an opened mod: classify the package, read
// and check its manifest and configuration schema, check its id and games
// against the mod context, find its content, read its stored configuration
// and thumbnail, and hand everything to the mod context.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "runtime/config/config.hpp"
#include "runtime/mods/mod_errors.hpp"
#include "runtime/mods/mod_manifest.hpp"

namespace runtime::mods {

// Position of a content type in the mod context's registration order.
struct ModContentTypeId {
    std::uint64_t value = 0;
    bool operator==(const ModContentTypeId&) const = default;
};

// What opening a mod needs of the mod context. The mod context implements it;
// every call happens under the mod system's lock held by the caller.
class ModOpeningContext {
public:
    virtual ~ModOpeningContext() = default;

    // Registered content types, in registration order.
    virtual std::size_t content_type_count() const = 0;
    // The marker file of a registered content type.
    virtual const std::string& content_filename(ModContentTypeId id) const = 0;
    // The index of a game that takes mods, by its mod game id.
    virtual std::optional<std::uint64_t> find_game(const std::string& mod_game_id) const = 0;
    // Every mod game id registered, in the context's own order.
    virtual std::vector<std::string> game_ids() const = 0;
    // Records a mod id as opened; false when it already was since the last close.
    virtual bool insert_mod_id(const std::string& mod_id) = 0;
    virtual void add_opened_mod(ModManifest&& manifest, config::Config&& config,
                                std::vector<std::uint64_t>&& game_indices,
                                std::vector<ModContentTypeId>&& content_types, std::vector<char>&& thumbnail) = 0;
};

// A package on disk: a regular file is read as a ZIP archive, a folder as loose files.
ModOpenError open_mod_from_path(ModOpeningContext& context, const std::filesystem::path& path,
                                std::string& error_param, const std::vector<ModContentTypeId>& supported_content_types,
                                bool requires_manifest);

// A ZIP archive in memory; the bytes must stay valid while the mod is open.
ModOpenError open_mod_from_memory(ModOpeningContext& context, std::span<const std::byte> data,
                                  std::string& error_param,
                                  const std::vector<ModContentTypeId>& supported_content_types,
                                  bool requires_manifest);

// The common second half: the manifest holds the package path and its file handle.
ModOpenError open_mod_from_manifest(ModOpeningContext& context, ModManifest& manifest, std::string& error_param,
                                    const std::vector<ModContentTypeId>& supported_content_types,
                                    bool requires_manifest);

}  // namespace runtime::mods
