/*
 * Saves the graphics settings and the input preferences as one transaction: both live files are
 * replaced, or a failure puts the previous pair back. The new files are first written to a staging
 * folder inside the settings folder, then given their live names one after the other, and the
 * folder is flushed before staging is deleted. A failed step throws, and the catch block undoes
 * what was published, in reverse order. The steps that change files go through a FileSteps object,
 * whose own methods call the real file system.
 */
#include "kesvara/settings_persistence.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <exception>
#include <random>
#include <stdexcept>
#include <string>

#include "base/durable_file.hpp"
#include "settings_persistence_internal.hpp"

namespace kesvara {
namespace {

namespace fs = std::filesystem;

// Shared by all saves in the process, so two saves get different numbers even if their random
// parts are equal.
std::atomic<std::uint64_t> sequence{0};

// Flushes the folder's entries to disk.
void sync_folder(const fs::path& folder) {
    // Both failures throw, so a publication that may not be on disk counts as failed and is rolled
    // back.
    switch (base::synchronize_folder(folder)) {
    case base::FolderSync::synced:
        return;
    case base::FolderSync::cannot_open:
        throw std::runtime_error("Cannot open PC Settings directory for synchronization");
    case base::FolderSync::cannot_synchronize:
        throw std::runtime_error("Cannot synchronize PC Settings directory");
    }
}

// The write steps must create exactly these names in staging, because the new files are looked up
// there by them. The index also links the arrays that track each file's progress.
constexpr std::array<const char*, 2> live_names = {"graphics.json", "input-preferences.json"};

[[noreturn]] void cannot_publish() { throw std::runtime_error("Cannot publish PC Settings file"); }

}  // namespace

namespace persistence_detail {

std::uint32_t FileSteps::random_number() {
    std::random_device device("default");
    return static_cast<std::uint32_t>(device());
}
std::uint64_t FileSteps::next_sequence() { return sequence.fetch_add(1); }
std::error_code FileSteps::create_directory(const fs::path& path) {
    // Called directly because a taken name must come back as an error;
    // std::filesystem::create_directory reports no error for an existing folder.
    if (::mkdir(path.c_str(), 0777) == 0) return {};
    return std::error_code(errno, std::generic_category());
}
bool FileSteps::is_directory(const fs::path& path) {
    std::error_code error;
    // The link itself is examined, so a link to a folder gives false, as does a failed query.
    return fs::is_directory(fs::symlink_status(path, error));
}
void FileSteps::write_graphics(const fs::path& folder, const GraphicsSettings& settings) {
    save_graphics_settings(folder, settings);
}
void FileSteps::write_input(const fs::path& folder, const InputPreferences& preferences) {
    save_input_preferences(folder, preferences);
}
bool FileSteps::exists(const fs::path& path) {
    std::error_code error;
    // Links are not followed, so a link whose target is gone still counts as existing.
    const fs::file_type type = fs::symlink_status(path, error).type();
    return type != fs::file_type::none && type != fs::file_type::not_found;
}
bool FileSteps::exchange(const fs::path& first, const fs::path& second) {
    // Any nonzero result becomes false, and the save then takes the copy path whatever the reason
    // was.
    return base::durable_detail::name_calls().exchange(first.c_str(), second.c_str()) == 0;
}
bool FileSteps::rename(const fs::path& from, const fs::path& to) {
    return base::durable_detail::name_calls().rename(from.c_str(), to.c_str()) == 0;
}
bool FileSteps::copy(const fs::path& from, const fs::path& to) { return base::copy_file_durably(from, to) == 0; }
bool FileSteps::remove(const fs::path& path) { return ::unlink(path.c_str()) == 0; }
void FileSteps::sync_folder(const fs::path& folder) { kesvara::sync_folder(folder); }
void FileSteps::remove_all(const fs::path& path) noexcept {
    // The error is dropped, so leftover staging files do not turn a finished save into a failed
    // one.
    std::error_code error;
    fs::remove_all(path, error);
}

void save_game_preferences(const fs::path& folder, const GraphicsSettings& graphics, const InputPreferences& input,
                           FileSteps& steps) {
    // A live file that exists but cannot be loaded ends the save untouched.
    (void)load_graphics_settings(folder);
    (void)load_input_preferences(folder);

    fs::path staging;
    for (int attempt = 0;; ++attempt) {
        // Attempts 0 to 127 each try one name before the save gives up.
        if (attempt == 128) throw std::runtime_error("Cannot create PC Settings staging directory");
        const std::uint64_t number = steps.next_sequence();
        const std::uint32_t random = steps.random_number();
        // Staging lies inside the settings folder so that files can be renamed between the two.
        // Random 7 and number 3 give ".pc-settings.transaction.7.3".
        fs::path candidate = folder / (std::string(staging_prefix) + std::to_string(random) + "." +
                                       std::to_string(number));
        const std::error_code error = steps.create_directory(candidate);
        if (!error) {
            staging = std::move(candidate);
            break;
        }
        // Only a name taken by a real folder is worth another try; a file or link of that name, or
        // another error, ends the save.
        if (error == std::errc::file_exists && steps.is_directory(candidate)) continue;
        throw fs::filesystem_error("Cannot create PC Settings staging directory", candidate, error);
    }

    // The catch block reads these three arrays to learn how far each file got, so each entry is
    // set right after its step succeeds.
    std::array<bool, 2> kept_aside{};  // the previous file, or a copy, is in the staging folder
    std::array<fs::path, 2> kept;      // where
    std::array<bool, 2> published{};   // the new file has the live name
    const auto previous = [&](std::size_t i) { return staging / (std::string("previous-") + live_names[i]); };
    try {
        // Both files are complete before a live name is touched, so a failed write leaves nothing
        // to undo but the staging folder.
        steps.write_graphics(staging, graphics);
        steps.write_input(staging, input);
        for (std::size_t i = 0; i < live_names.size(); ++i) {
            const fs::path live = folder / live_names[i];
            const fs::path fresh = staging / live_names[i];
            if (steps.exists(live)) {
                // One exchange publishes the new file and moves the previous
                // one aside, so the live name is never missing.
                if (steps.exchange(fresh, live)) {
                    kept_aside[i] = published[i] = true;
                    // After the exchange the staging name holds the previous file. This is noted
                    // before the rename below, so that rollback finds the file even if that rename
                    // fails.
                    kept[i] = fresh;
                    if (!steps.rename(fresh, previous(i))) cannot_publish();
                    kept[i] = previous(i);
                    continue;
                }
                // A file system without exchange (FAT, exFAT, network
                // mounts): the previous file is copied aside and stays under
                // its name until the new file replaces it in one rename.
                if (!steps.copy(live, previous(i))) cannot_publish();
                // The live name is still unpublished here; if the next rename fails, rollback
                // leaves it alone.
                kept_aside[i] = true;
                kept[i] = previous(i);
            }
            if (!steps.rename(fresh, live)) cannot_publish();
            published[i] = true;
        }
        // Inside the try block, so a failed flush rolls back both files.
        steps.sync_folder(folder);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        // Thrown before staging is removed, so the previous files survive in the folder the
        // message names.
        const auto rollback_failed = [&staging]() -> std::runtime_error {
            return std::runtime_error("PC Settings rollback failed; previous files preserved in " + staging.string());
        };
        // The unsigned index runs 1, 0 and stops without wrapping.
        for (std::size_t n = live_names.size(); n-- > 0;) {
            const fs::path live = folder / live_names[n];
            if (!published[n]) continue;  // the live name still holds the previous file, or none
            // A file that had a predecessor gets it back in one rename; one that had none is
            // removed, so its name is absent again.
            if (kept_aside[n]) {
                if (!steps.rename(kept[n], live)) throw rollback_failed();
            } else if (!steps.remove(live)) {
                throw rollback_failed();
            }
        }
        // The restored names must reach the disk before staging, the other place holding old data,
        // is deleted.
        try {
            steps.sync_folder(folder);
        } catch (...) {
            throw rollback_failed();
        }
        steps.remove_all(staging);
        std::rethrow_exception(failure);
    }
    steps.remove_all(staging);
}

}  // namespace persistence_detail

// The public entry runs the transaction with the real file-system steps.
void save_game_preferences(const fs::path& folder, const GraphicsSettings& graphics, const InputPreferences& input) {
    persistence_detail::FileSteps steps;
    persistence_detail::save_game_preferences(folder, graphics, input, steps);
}

}  // namespace kesvara
