/*
 * Serves the files of a zip archive straight from a read-only memory mapping. Construction maps
 * the archive, has its central directory parsed into an entry table, and then makes the shared end
 * position. Later lookups and walks use just that table, while loading also goes back to the
 * mapped bytes to unpack one entry. Nothing here alters the table or the mapping after
 * construction, so concurrent reads need no lock.
 */
#include "prism_zip_reader.hpp"

#include "prism/prism_filesystem.hpp"
#include "prism/prism_mapped_file.hpp"

namespace Prism {

class FileSystemZipIterator;

struct FileSystemZipContext {
    FileSystemZipEntries entries;
    std::shared_ptr<FileSystemZipIterator> endIterator;
    std::filesystem::path zipPath;
    MappedFile mappedFile;
    // The base folder followed by "/", or empty for the archive's root.
    std::string basePrefix;
    // Kept apart from the mapping's own state, because a file can map well and still have an
    // unreadable central directory.
    bool opened = false;
    std::string error;

    // The view borrows the mapping, so it is good just while `mappedFile` stays open.
    std::span<const std::uint8_t> archive() const {
        return {mappedFile.data(), static_cast<std::size_t>(mappedFile.size())};
    }
};

// A walk over the entry table, in the table's own order.
class FileSystemZipIterator : public FileSystemIteratorImplementation {
public:
    FileSystemZipIterator(const FileSystemZipEntries& entries, FileSystemZipEntries::const_iterator entryIterator)
        : entries(&entries), entryIterator(entryIterator) {}

    const std::string& value() override { return entryIterator->first; }

    void increment() override { ++entryIterator; }

    bool compare(const FileSystemIteratorImplementation& other) const override {
        // The tables are compared before the positions, since comparing iterators of two different
        // containers is undefined.
        const auto* zip = dynamic_cast<const FileSystemZipIterator*>(&other);
        return zip != nullptr && zip->entries == entries && zip->entryIterator == entryIterator;
    }

private:
    const FileSystemZipEntries* entries;
    FileSystemZipEntries::const_iterator entryIterator;
};

std::unique_ptr<FileSystemZip> FileSystemZip::create(const std::filesystem::path& zipPath,
                                                     const std::string& baseDirectory, std::string* error) {
    auto fileSystem = std::make_unique<FileSystemZip>(zipPath, baseDirectory);
    if (fileSystem->isOpen()) return fileSystem;
    if (error != nullptr) *error = fileSystem->openError();
    return nullptr;
}

FileSystemZip::FileSystemZip(const std::filesystem::path& zipPath, const std::string& baseDirectory)
    : context(std::make_unique<FileSystemZipContext>()) {
    FileSystemZipContext& c = *context;
    c.zipPath = zipPath;
    // The added slash makes the prefix match whole folder names: base "pack" gives "pack/", which
    // matches "pack/a.png" but not "packs/a.png".
    c.basePrefix = baseDirectory.empty() ? std::string() : baseDirectory + "/";
    if (!c.mappedFile.open(zipPath)) {
        c.error = c.mappedFile.error();
    } else {
        c.opened = readZipDirectory(c.archive(), c.basePrefix, c.entries, c.error);
        // Parsing can stop midway with some entries already stored; clearing them makes a failed
        // archive look empty to walks and lookups.
        if (!c.opened) c.entries.clear();
    }
    // Made last, because filling or clearing the table could invalidate an end iterator taken
    // earlier. It points into the context, so iterators must not outlive the file system.
    c.endIterator = std::make_shared<FileSystemZipIterator>(c.entries, c.entries.cend());
}

FileSystemZip::~FileSystemZip() = default;

bool FileSystemZip::isOpen() const { return context->opened; }

const std::string& FileSystemZip::openError() const { return context->error; }

FileSystemIterator FileSystemZip::begin() const {
    return FileSystemIterator(std::make_shared<FileSystemZipIterator>(context->entries, context->entries.cbegin()));
}

FileSystemIterator FileSystemZip::end() const { return FileSystemIterator(context->endIterator); }

bool FileSystemZip::load(const std::string& path, std::uint8_t* destination, std::size_t size) const {
    // The lookup needs the exact stored key, with the base folder already removed.
    const auto entry = context->entries.find(path);
    if (entry == context->entries.end()) return false;
    return extractZipEntry(context->archive(), entry->second, destination, size);
}

std::uint64_t FileSystemZip::getSize(const std::string& path) const {
    const auto entry = context->entries.find(path);
    return entry == context->entries.end() ? 0 : entry->second.uncompressedSize;
}

bool FileSystemZip::exists(const std::string& path) const { return context->entries.contains(path); }

std::string FileSystemZip::makeCanonical(const std::string& path) const { return path; }

}  // namespace Prism
