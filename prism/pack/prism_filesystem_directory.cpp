#include "prism/prism_filesystem.hpp"

namespace Prism {

FileSystemIterator::FileSystemIterator(std::shared_ptr<FileSystemIteratorImplementation> implementation)
    : implementation(std::move(implementation)) {}

const std::string& FileSystemIterator::operator*() const { return implementation->value(); }

FileSystemIterator& FileSystemIterator::operator++() {
    implementation->increment();
    return *this;
}

bool FileSystemIterator::operator==(const FileSystemIterator& other) const {
    return implementation->compare(*other.implementation);
}

bool FileSystem::load(const std::string& path, std::vector<std::uint8_t>& bytes) const { return false; }

FileSystemDirectory::FileSystemDirectory(const std::filesystem::path& rootPath) : rootPath(rootPath) {}
FileSystemDirectory::~FileSystemDirectory() = default;
FileSystemIterator FileSystemDirectory::begin() const { return {}; }
FileSystemIterator FileSystemDirectory::end() const { return {}; }
bool FileSystemDirectory::load(const std::string&, std::uint8_t*, std::size_t) const { return false; }
std::uint64_t FileSystemDirectory::getSize(const std::string&) const { return 0; }
bool FileSystemDirectory::exists(const std::string&) const { return false; }
std::string FileSystemDirectory::makeCanonical(const std::string&) const { return {}; }

}  // namespace Prism
