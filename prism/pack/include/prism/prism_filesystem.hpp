// Read-only access to a texture pack, whether a plain folder or a zip
// archive: walk every file as a path relative to the pack root, test a path,
// get a file's size, read a file, and turn a path into the form under which
// the pack stores it. Paths are relative to the pack root with "/" between
// folders.
//
// A file system never changes after construction: `load`, `getSize`,
// `exists` and `makeCanonical` may be called from several threads at once.
// An iterator is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace Prism {

// One position of a walk over a file system.
class FileSystemIteratorImplementation {
public:
    virtual ~FileSystemIteratorImplementation() = default;
    // The current relative path; valid until the next `increment`.
    virtual const std::string& value() = 0;
    virtual void increment() = 0;
    // True when both stand at the same position (both at the end included).
    virtual bool compare(const FileSystemIteratorImplementation& other) const = 0;
};

// A small value sharing one iterator implementation; copies share it.
class FileSystemIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = std::string;
    using difference_type = std::ptrdiff_t;
    using pointer = const std::string*;
    using reference = const std::string&;

    FileSystemIterator() = default;
    explicit FileSystemIterator(std::shared_ptr<FileSystemIteratorImplementation> implementation);

    const std::string& operator*() const;
    const std::string* operator->() const { return &**this; }
    FileSystemIterator& operator++();
    bool operator==(const FileSystemIterator& other) const;

private:
    std::shared_ptr<FileSystemIteratorImplementation> implementation;
};

class FileSystem {
public:
    // The largest file any `load` reads: larger recorded sizes are refused
    // rather than allocated.
    static constexpr std::uint64_t MaxFileSize = 0x7FFFFFFFu;

    virtual ~FileSystem() = default;

    virtual FileSystemIterator begin() const = 0;
    virtual FileSystemIterator end() const = 0;
    // Reads the file into `destination`, which holds `size` bytes; true only
    // when the whole file was read.
    virtual bool load(const std::string& path, std::uint8_t* destination, std::size_t size) const = 0;
    // The file's size in bytes; 0 when it is absent or unreadable.
    virtual std::uint64_t getSize(const std::string& path) const = 0;
    virtual bool exists(const std::string& path) const = 0;
    // The path as the pack stores it; empty when it names nothing inside the pack.
    virtual std::string makeCanonical(const std::string& path) const = 0;

    // Sizes `bytes` to the file (once) and reads it. False for a missing or
    // empty file (`bytes` unchanged), a size above `MaxFileSize`, a failed
    // allocation or a failed read.
    bool load(const std::string& path, std::vector<std::uint8_t>& bytes) const;
};

class FileSystemDirectoryIterator;

// A folder read live: every call sees the folder as it is at that moment.
class FileSystemDirectory : public FileSystem {
public:
    explicit FileSystemDirectory(const std::filesystem::path& rootPath);
    ~FileSystemDirectory() override;

    using FileSystem::load;
    // The walk raises std::filesystem::filesystem_error when a folder cannot
    // be opened or read. It lists regular files (and links to them) whose
    // path stays inside the folder.
    FileSystemIterator begin() const override;
    FileSystemIterator end() const override;
    bool load(const std::string& path, std::uint8_t* destination, std::size_t size) const override;
    std::uint64_t getSize(const std::string& path) const override;
    // Raises std::filesystem::filesystem_error for failures other than a
    // missing file.
    bool exists(const std::string& path) const override;
    std::string makeCanonical(const std::string& path) const override;

private:
    std::filesystem::path rootPath;
    std::shared_ptr<FileSystemDirectoryIterator> endIterator;
};

struct FileSystemZipContext;

// A zip archive mapped into memory, its entry table built once. A base
// folder inside the archive can act as the root.
class FileSystemZip : public FileSystem {
public:
    // Null when the archive cannot be mapped or its central directory read;
    // `error`, when given, receives the reason.
    static std::unique_ptr<FileSystemZip> create(const std::filesystem::path& zipPath,
                                                 const std::string& baseDirectory,
                                                 std::string* error = nullptr);

    FileSystemZip(const std::filesystem::path& zipPath, const std::string& baseDirectory);
    ~FileSystemZip() override;

    bool isOpen() const;
    // Why the archive is not open; empty when it is.
    const std::string& openError() const;

    using FileSystem::load;
    FileSystemIterator begin() const override;
    FileSystemIterator end() const override;
    bool load(const std::string& path, std::uint8_t* destination, std::size_t size) const override;
    std::uint64_t getSize(const std::string& path) const override;
    bool exists(const std::string& path) const override;
    std::string makeCanonical(const std::string& path) const override;

private:
    std::unique_ptr<FileSystemZipContext> context;
};

}  // namespace Prism
