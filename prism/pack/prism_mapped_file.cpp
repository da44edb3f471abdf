/*
 * Maps a whole file read-only and owns both the descriptor and the mapping. Opening first releases
 * whatever was held, then opens the file, measures it by seeking to its end and maps that many
 * bytes; a failure at a later step releases the earlier ones. `MAP_FAILED` in `fileData` marks the
 * state in which nothing is mapped.
 */
#include "prism/prism_mapped_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace Prism {

namespace {

// The text of errno (thread-safe, unlike strerror).
std::string systemError(int error) { return std::error_code(error, std::generic_category()).message(); }

}  // namespace

MappedFile::MappedFile() : fileData(MAP_FAILED) {}

// Delegating first sets `fileData` to `MAP_FAILED`, which the `close` inside `open` relies on.
MappedFile::MappedFile(const std::filesystem::path& path) : MappedFile() { open(path); }

MappedFile::~MappedFile() { close(); }

void MappedFile::close() {
    if (fileData != MAP_FAILED) {
        // Needs the mapped length, so `fileSize` is reset after this.
        munmap(fileData, fileSize);
        fileData = MAP_FAILED;
    }
    if (fileDescriptor >= 0) {
        ::close(fileDescriptor);
        fileDescriptor = -1;
    }
    fileSize = 0;
}

bool MappedFile::open(const std::filesystem::path& path) {
    close();
    errorText.clear();
    fileDescriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fileDescriptor < 0) {
        // Saved at once, since building the message may change errno.
        const int error = errno;
        errorText = "open for " + path.string() + " failed with error " + systemError(error) + ".";
        std::fprintf(stderr, "%s\n", errorText.c_str());
        return false;
    }
    const off_t end = lseek(fileDescriptor, 0, SEEK_END);
    if (end < 0) {
        errorText = "lseek failed with error " + systemError(errno) + ".";
    } else {
        fileSize = static_cast<std::uint64_t>(end);
        // A zero length makes mmap fail, so an empty file takes the error path below.
        fileData = mmap(nullptr, fileSize, PROT_READ, MAP_PRIVATE, fileDescriptor, 0);
        if (fileData != MAP_FAILED) return true;
        errorText = "mmap failed with error " + systemError(errno) + ".";
    }
    std::fprintf(stderr, "%s\n", errorText.c_str());
    close();
    return false;
}

bool MappedFile::isOpen() const { return fileData != MAP_FAILED; }

const std::uint8_t* MappedFile::data() const {
    return isOpen() ? static_cast<const std::uint8_t*>(fileData) : nullptr;
}

std::uint64_t MappedFile::size() const { return fileSize; }

}  // namespace Prism
