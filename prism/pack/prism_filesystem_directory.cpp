#include <fstream>
#include <new>
#include <system_error>

#include "prism/prism_filesystem.hpp"

namespace Prism {

namespace {

// True when a path relative to the pack root names something inside it: not
// empty, not absolute and not climbing out through "..".
bool staysInsideRoot(const std::filesystem::path& relative) {
    return !relative.empty() && !relative.is_absolute() && *relative.begin() != "..";
}

}  // namespace

// The iterator of a folder walk: it stands only on regular files (links to
// them included) whose path, with links resolved, stays inside the root.
class FileSystemDirectoryIterator : public FileSystemIteratorImplementation {
public:
    // The end position: an empty walk.
    FileSystemDirectoryIterator() = default;

    explicit FileSystemDirectoryIterator(const std::filesystem::path& rootPath)
        : walk(rootPath), canonicalRoot(std::filesystem::weakly_canonical(rootPath)) {
        settle();
    }

    const std::string& value() override { return currentValue; }

    void increment() override {
        ++walk;
        settle();
    }

    bool compare(const FileSystemIteratorImplementation& other) const override {
        const auto* directory = dynamic_cast<const FileSystemDirectoryIterator*>(&other);
        return directory != nullptr && walk == directory->walk;
    }

private:
    // Steps over everything that gives no path, stopping at the end.
    void settle() {
        for (; walk != std::filesystem::recursive_directory_iterator(); ++walk) {
            // A link that cannot be followed (missing target, a loop) is stepped
            // over like any other entry that is not a regular file.
            std::error_code error;
            if (!walk->is_regular_file(error) || error) continue;
            const std::filesystem::path resolved = std::filesystem::weakly_canonical(walk->path(), error);
            if (error) continue;
            const std::filesystem::path relative = resolved.lexically_relative(canonicalRoot);
            if (!staysInsideRoot(relative)) continue;
            currentValue = relative.generic_string();
            return;
        }
        currentValue.clear();
    }

    std::filesystem::recursive_directory_iterator walk;
    std::filesystem::path canonicalRoot;
    // The relative path of the current file, taken when the walk stops on it.
    std::string currentValue;
};

FileSystemIterator::FileSystemIterator(std::shared_ptr<FileSystemIteratorImplementation> implementation)
    : implementation(std::move(implementation)) {}

const std::string& FileSystemIterator::operator*() const { return implementation->value(); }

FileSystemIterator& FileSystemIterator::operator++() {
    implementation->increment();
    return *this;
}

bool FileSystemIterator::operator==(const FileSystemIterator& other) const {
    if (!implementation || !other.implementation) return implementation == other.implementation;
    return implementation->compare(*other.implementation);
}

bool FileSystem::load(const std::string& path, std::vector<std::uint8_t>& bytes) const {
    const std::uint64_t size = getSize(path);
    if (size == 0 || size > MaxFileSize) return false;
    try {
        bytes.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return load(path, bytes.data(), bytes.size());
}

FileSystemDirectory::FileSystemDirectory(const std::filesystem::path& rootPath)
    : rootPath(rootPath), endIterator(std::make_shared<FileSystemDirectoryIterator>()) {}

FileSystemDirectory::~FileSystemDirectory() = default;

FileSystemIterator FileSystemDirectory::begin() const {
    return FileSystemIterator(std::make_shared<FileSystemDirectoryIterator>(rootPath));
}

FileSystemIterator FileSystemDirectory::end() const { return FileSystemIterator(endIterator); }

bool FileSystemDirectory::load(const std::string& path, std::uint8_t* destination, std::size_t size) const {
    if (size > MaxFileSize) return false;
    std::ifstream stream(rootPath / path, std::ios::binary);
    if (!stream.is_open()) return false;
    stream.read(reinterpret_cast<char*>(destination), static_cast<std::streamsize>(size));
    return !stream.bad() && static_cast<std::size_t>(stream.gcount()) == size;
}

std::uint64_t FileSystemDirectory::getSize(const std::string& path) const {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(rootPath / path, error);
    return error ? 0 : size;
}

bool FileSystemDirectory::exists(const std::string& path) const {
    if (path.empty()) return false;
    return std::filesystem::exists(rootPath / path);
}

std::string FileSystemDirectory::makeCanonical(const std::string& path) const {
    std::error_code error;
    const std::filesystem::path canonical = std::filesystem::canonical(rootPath / path, error);
    if (error) return {};
    const std::filesystem::path relative = std::filesystem::relative(canonical, rootPath, error);
    if (error || !staysInsideRoot(relative)) return {};
    return relative.generic_string();
}

}  // namespace Prism
