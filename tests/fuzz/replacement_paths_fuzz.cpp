// Path resolution over fuzzed file names: the names are the files of a pack
// held in memory (its walk in input order) and, with the lines that start
// with ">", the database's explicit paths; every file also gives automatic
// entries for the hash texts its name carries. No resolved path may be empty,
// absolute or have a ".." component, each must be one of the pack's files,
// and the preload set must list exactly the paths resolved to Preload.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "prism/prism_filesystem.hpp"
#include "prism/prism_replacement_database.hpp"
#include "support/listed_file_system.hpp"

namespace {

// `exists` is exact membership; `makeCanonical` gives the name as it stands
// (as an archive does) or its lexically normal form (close to what a folder
// gives).
class MemoryFileSystem : public test_support::ListedFileSystem {
public:
    std::unordered_set<std::string> names;
    bool normalise = false;

    bool exists(const std::string& path) const override { return !path.empty() && names.count(path) != 0; }
    std::string makeCanonical(const std::string& path) const override {
        if (!normalise) return path;
        return std::filesystem::path(path).lexically_normal().generic_string();
    }
};

std::string forwardSlashes(std::string text) {
    for (char& c : text) {
        if (c == '\\') c = '/';
    }
    return text;
}

bool leavesPack(std::string_view path) {
    if (path.empty() || path.front() == '/') return true;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (path.substr(start, end - start) == "..") return true;
        start = end + 1;
    }
    return false;
}

Prism::ReplacementTexture automaticEntry(std::string prism, std::string rice) {
    Prism::ReplacementTexture t;
    t.hashes.prism = std::move(prism);
    t.hashes.rice = std::move(rice);
    return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t flags = data[0];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    MemoryFileSystem fs;
    fs.normalise = (flags & 4) != 0;
    Prism::ReplacementDatabase db;
    db.configuration.autoPath = (flags & 1) ? Prism::ReplacementAutoPath::Rice : Prism::ReplacementAutoPath::Prism;
    db.configuration.defaultOperation = static_cast<Prism::ReplacementOperation>((flags >> 3) % 3);
    const bool ddsOnly = (flags & 2) != 0;

    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string line(text.substr(start, end - start));
        start = end + 1;
        if (!line.empty() && line[0] == '>') {
            Prism::ReplacementTexture t;
            t.path = line.substr(1);
            t.hashes.prism = std::to_string(db.textures.size());
            db.textures.push_back(std::move(t));
            continue;
        }
        fs.files.push_back(line);
        fs.names.insert(line);
        // The hash texts the file name could carry in either naming.
        const std::string name = line.substr(line.rfind('/') == std::string::npos ? 0 : line.rfind('/') + 1);
        const std::string stem = Prism::ReplacementDatabase::toLower(name.substr(0, name.find('.')));
        const std::size_t hashMark = name.find('#');
        const std::size_t underscore = name.rfind('_');
        std::string fragment;
        if (hashMark != std::string::npos && underscore != std::string::npos && hashMark < underscore) {
            fragment = Prism::ReplacementDatabase::toLower(name.substr(hashMark + 1, underscore - hashMark - 1));
        }
        db.textures.push_back(automaticEntry(stem, fragment));
        Prism::ReplacementTexture explicitEntry = automaticEntry(std::to_string(db.textures.size()), "");
        explicitEntry.path = line;
        db.textures.push_back(std::move(explicitEntry));
    }
    db.buildHashMaps();

    std::unordered_set<std::string> packFiles;
    for (const std::string& file : fs.files) packFiles.insert(forwardSlashes(file));

    Prism::ReplacementResolvedPathMap map;
    std::vector<std::uint64_t> unresolved;
    std::unordered_set<std::string> preload;
    db.resolvePaths(&fs, 3, map, ddsOnly, &unresolved, &preload);

    std::unordered_set<std::string> preloaded;
    for (const auto& [hash, resolved] : map) {
        if (resolved.hash != hash || resolved.directoryIndex != 3) std::abort();
        if (leavesPack(resolved.relativePath)) std::abort();
        if (packFiles.count(resolved.relativePath) == 0) std::abort();
        if (resolved.operation == Prism::ReplacementOperation::Auto) std::abort();
        if (resolved.shift == Prism::ReplacementShift::Auto) std::abort();
        if (resolved.operation == Prism::ReplacementOperation::Preload) preloaded.insert(resolved.relativePath);
    }
    if (preloaded != preload) std::abort();
    return 0;
}
