// The bookkeeping half of editing a single folder's pack: what each edit does
// to the database and to directory 0's resolved paths. The texture cache's
// editing members call these under its texture-map mutex and then hand the
// changed replacements to the upload thread.
#pragma once

#include <cstdint>
#include <string>

#include "prism/prism_replacement_map.hpp"

namespace Prism {

// A path given by the developer tools, with forward slashes only.
std::string normalizeReplacementPath(std::string relativePath);

// Stores the entry of a manual replacement (path without its image
// extension, the hash as 16 hexadecimal digits, operation Auto, the given
// shift) and directory 0's resolved path for it, which is returned.
ReplacementResolvedPath addManualReplacement(ReplacementMap& replacementMap, std::uint64_t hash, const std::string& normalizedPath,
                                             ReplacementShift shift);

// Stores the entry; when directory 0 resolved a file for the hash, that path
// takes the entry's operation and shift, re-resolved, and the result is true:
// the caller hands it to the upload thread again.
bool storeReplacementEntry(ReplacementMap& replacementMap, std::uint64_t hash, const ReplacementTexture& texture);

// A copy of the entry of the hash, or false when the hash has none.
bool findReplacementEntry(const ReplacementMap& replacementMap, std::uint64_t hash, ReplacementTexture& texture);

// Set the pack-wide default and re-resolve directory 0's paths from what
// their entries ask for.
void setDefaultReplacementShift(ReplacementMap& replacementMap, ReplacementShift shift);
void setDefaultReplacementOperation(ReplacementMap& replacementMap, ReplacementOperation operation);

}  // namespace Prism
