#include "prism_replacement_saving.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <sstream>
#include <string>
#include <system_error>

#include "base/durable_file.hpp"
#include "prism/prism_replacement_database.hpp"
#include "prism/prism_replacement_map.hpp"

namespace Prism {

namespace fs = std::filesystem;

namespace {

// The failure of one step, as the file-system library words it.
[[noreturn]] void failStep(const char* what, const fs::path& path, int error) {
    throw fs::filesystem_error(what, path, std::error_code(error, std::system_category()));
}

// Writes the text to the path (created or truncated) and flushes it to the
// disk; a failed write, flush or close is a failure of the file. `opened` tells
// whether the path is a file of ours by now.
void writeSynchronized(const fs::path& path, const std::string& text, bool& opened) {
    base::FileHandle file;
    file.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (file.get() < 0) failStep("cannot open", path, errno);
    opened = true;
    if (!base::write_all(file.get(), text)) failStep("cannot write", path, errno);
    if (::fsync(file.get()) != 0) failStep("cannot synchronize", path, errno);
    if (file.close() != 0) failStep("cannot close", path, errno);
}

void synchronizeFolder(const fs::path& folder) {
    base::FileHandle handle;
    handle.reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (handle.get() < 0) failStep("cannot open folder", folder, errno);
    if (::fsync(handle.get()) != 0) failStep("cannot synchronize folder", folder, errno);
    if (handle.close() != 0) failStep("cannot close folder", folder, errno);
}

}  // namespace

bool saveReplacementDatabaseFile(ReplacementMap& replacementMap, const fs::path& folder) {
    const std::string name(ReplacementDatabaseFilename);
    const fs::path databasePath = folder / name;
    const fs::path newPath = folder / (name + ".new");
    const fs::path oldPath = folder / (name + ".old");

    // The whole text first, so that a conversion error leaves no file behind.
    std::ostringstream text;
    if (!replacementMap.saveDatabase(text)) return false;

    bool newFileOpened = false;
    try {
        writeSynchronized(newPath, text.str(), newFileOpened);

        // The database is kept under the backup's name by a second link, so
        // "prism.json" names a whole database at every moment; the rename
        // below then replaces it in one step.
        const bool databaseExists = fs::exists(databasePath);
        if (databaseExists) {
            fs::remove(oldPath);
            fs::create_hard_link(databasePath, oldPath);
        }
        fs::rename(newPath, databasePath);
        synchronizeFolder(folder.empty() ? fs::path(".") : folder);
        return true;
    } catch (const std::exception& exception) {
        std::fprintf(stderr, "%s\n", exception.what());
        std::error_code ignored;
        if (newFileOpened) fs::remove(newPath, ignored);
        return false;
    }
}

}  // namespace Prism
