#include "prism_replacement_saving.hpp"

#include <cstdio>
#include <sstream>
#include <string>

#include "base/durable_file.hpp"
#include "prism/prism_replacement_database.hpp"
#include "prism/prism_replacement_map.hpp"

namespace Prism {

namespace fs = std::filesystem;

bool saveReplacementDatabaseFile(ReplacementMap& replacementMap, const fs::path& folder) {
    const std::string name(ReplacementDatabaseFilename);
    const fs::path databasePath = folder / name;

    // The whole text first, so that a conversion error leaves no file behind.
    std::ostringstream text;
    if (!replacementMap.saveDatabase(text)) return false;

    try {
        // The new database and the previous one exchange names, so
        // "prism.json" names a whole database at every moment; the previous
        // one then becomes the backup.
        base::replace_keeping_old(databasePath, text.str(), true);
        return true;
    } catch (const std::exception& exception) {
        std::fprintf(stderr, "%s\n", exception.what());
        return false;
    }
}

}  // namespace Prism
