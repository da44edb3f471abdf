// The file-system steps of the settings save and the source of staging names,
// behind one seam that tests replace to make a chosen step fail. Private to the
// menus library and its tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <system_error>

#include "kesvara/graphics_settings.hpp"
#include "kesvara/input_preferences.hpp"

namespace kesvara::persistence_detail {

class FileSteps {
public:
    virtual ~FileSteps() = default;
    virtual std::uint32_t random_number();
    virtual std::uint64_t next_sequence();
    // The error of creating the folder; errc::file_exists when the name is taken.
    virtual std::error_code create_directory(const std::filesystem::path& path);
    virtual bool is_directory(const std::filesystem::path& path);
    virtual void write_graphics(const std::filesystem::path& folder, const GraphicsSettings& settings);
    virtual void write_input(const std::filesystem::path& folder, const InputPreferences& preferences);
    virtual bool exists(const std::filesystem::path& path);
    // Swaps the two names in one step; false where the file system cannot.
    virtual bool exchange(const std::filesystem::path& first, const std::filesystem::path& second);
    virtual bool rename(const std::filesystem::path& from, const std::filesystem::path& to);
    // Copies a file to a new name and flushes the copy.
    virtual bool copy(const std::filesystem::path& from, const std::filesystem::path& to);
    virtual bool remove(const std::filesystem::path& path);
    // Throws with the folder sync's messages.
    virtual void sync_folder(const std::filesystem::path& folder);
    virtual void remove_all(const std::filesystem::path& path) noexcept;
};

void save_game_preferences(const std::filesystem::path& folder, const GraphicsSettings& graphics,
                           const InputPreferences& input, FileSteps& steps);

inline constexpr const char* staging_prefix = ".pc-settings.transaction.";

}  // namespace kesvara::persistence_detail
