#include "prism/prism_filesystem.hpp"

namespace Prism {

struct FileSystemZipContext {
    std::string error;
};

std::unique_ptr<FileSystemZip> FileSystemZip::create(const std::filesystem::path&, const std::string&, std::string*) {
    return nullptr;
}
FileSystemZip::FileSystemZip(const std::filesystem::path&, const std::string&)
    : context(std::make_unique<FileSystemZipContext>()) {}
FileSystemZip::~FileSystemZip() = default;
bool FileSystemZip::isOpen() const { return false; }
const std::string& FileSystemZip::openError() const { return context->error; }
FileSystemIterator FileSystemZip::begin() const { return {}; }
FileSystemIterator FileSystemZip::end() const { return {}; }
bool FileSystemZip::load(const std::string&, std::uint8_t*, std::size_t) const { return false; }
std::uint64_t FileSystemZip::getSize(const std::string&) const { return 0; }
bool FileSystemZip::exists(const std::string&) const { return false; }
std::string FileSystemZip::makeCanonical(const std::string& path) const { return path; }

}  // namespace Prism
