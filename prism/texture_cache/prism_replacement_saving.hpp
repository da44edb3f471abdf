// Writing a pack folder's database back into the folder: the new text goes to
// "prism.json.new" and is flushed to the disk, the database it replaces stays
// as "prism.json.old", and "prism.json" always names a complete database.
#pragma once

#include <filesystem>

namespace Prism {

class ReplacementMap;

// Saves the map's database into the folder as "prism.json". Every step that
// fails prints the system's message as one line on standard error, removes
// "prism.json.new" and returns false; "prism.json" is then the previous
// database (or absent when there was none).
bool saveReplacementDatabaseFile(ReplacementMap& replacementMap, const std::filesystem::path& folder);

}  // namespace Prism
