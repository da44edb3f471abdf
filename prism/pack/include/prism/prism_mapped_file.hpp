// A whole file mapped read-only into memory for the lifetime of the object.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace Prism {

class MappedFile {
public:
    MappedFile();
    // Opens the file as `open` does; the outcome shows through `isOpen`.
    explicit MappedFile(const std::filesystem::path& path);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // Maps the whole file. On failure nothing stays open, and one of
    // "open for <path> failed with error <text>.",
    // "lseek failed with error <text>." or "mmap failed with error <text>."
    // (an empty file cannot be mapped) is printed on standard error and kept
    // in `error`.
    bool open(const std::filesystem::path& path);
    bool isOpen() const;
    const std::uint8_t* data() const;
    std::uint64_t size() const;
    const std::string& error() const { return errorText; }

private:
    void close();

    int fileDescriptor = -1;
    void* fileData;
    std::uint64_t fileSize = 0;
    std::string errorText;
};

}  // namespace Prism
