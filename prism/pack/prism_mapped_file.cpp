#include "prism/prism_mapped_file.hpp"

#include <sys/mman.h>

namespace Prism {

MappedFile::MappedFile() : fileData(MAP_FAILED) {}
MappedFile::MappedFile(const std::filesystem::path& path) : MappedFile() { open(path); }
MappedFile::~MappedFile() { close(); }
bool MappedFile::open(const std::filesystem::path&) { return false; }
bool MappedFile::isOpen() const { return fileData != MAP_FAILED; }
const std::uint8_t* MappedFile::data() const { return static_cast<const std::uint8_t*>(fileData); }
std::uint64_t MappedFile::size() const { return fileSize; }
void MappedFile::close() {}

}  // namespace Prism
