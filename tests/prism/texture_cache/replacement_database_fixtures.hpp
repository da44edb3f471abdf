// Database entries for the replacement database's tests: a path and its
// texture hashes, everything else left at its default.
#pragma once

#include <string>

#include "prism/prism_replacement_database.hpp"

namespace database_fixtures {

inline Prism::ReplacementTexture entry(const std::string& path, const std::string& prism,
                                       const std::string& rice = "") {
    Prism::ReplacementTexture t;
    t.path = path;
    t.hashes.prism = prism;
    t.hashes.rice = rice;
    return t;
}

}  // namespace database_fixtures
