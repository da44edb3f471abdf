/*
 * Checks two package readers, one over a zip archive and one over a plain folder, which are used
 * the same way: construct with an error out-parameter, then ask for files by name. The zip tests
 * build their archives with the test_support helpers, on disk or in memory, and some damage the
 * bytes before opening. The folder tests lay out real files, links and folders in a temporary
 * directory. Both readers are held to one contract: a name that is refused gives empty data and a
 * cleared exists flag.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "runtime/mods/mod_files.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_writer.hpp"

using namespace runtime::mods;
namespace fs = std::filesystem;
using test_support::ZipEntry;

namespace {

std::string as_text(const std::vector<char>& bytes) { return {bytes.begin(), bytes.end()}; }

const std::vector<ZipEntry> sample{
    {"mod.json", "{\"id\": \"x\"}", false},
    {"packed.bin", std::string(5000, 'k') + "tail", true},
    {"A.txt", "upper"},
    {"a.txt", "lower"},
    {"MOD_SYMS.BIN", "s"},
    {"assets", "", false, true},
    {"assets/thumb.png", "png", true},
    {"empty", ""},
};

// Same checks on an archive opened from a file and from memory.
class ZipHandle : public ::testing::TestWithParam<bool> {
protected:
    test_support::TempDir dir;
    // The in-memory handle gets only a span, which does not own the bytes, so they live in the
    // fixture and outlast a handle made in a test body.
    std::vector<std::byte> bytes = test_support::zip_bytes(sample);
    // The test parameter picks the source: true opens from memory, false writes p.kmp first and
    // opens it by path. A failed opening is reported through error and still returns a handle, so
    // callers check error before using it.
    std::unique_ptr<ZipModFileHandle> open(ModOpenError& error) {
        if (GetParam()) return std::make_unique<ZipModFileHandle>(std::span<const std::byte>(bytes), error);
        test_support::write_zip(dir / "p.kmp", sample);
        return std::make_unique<ZipModFileHandle>(dir / "p.kmp", error);
    }
};

TEST_P(ZipHandle, ReadsEntriesByExactName) {
    // Starts from a code other than Good, so the check below passes only if the constructor writes
    // the result on success too.
    ModOpenError error = ModOpenError::ModDoesNotExist;
    auto handle = open(error);
    ASSERT_EQ(error, ModOpenError::Good);

    struct Case {
        const char* name;
        bool exists;
        std::string data;
    } cases[] = {
        {"mod.json", true, "{\"id\": \"x\"}"},
        {"packed.bin", true, std::string(5000, 'k') + "tail"},
        {"A.txt", true, "upper"},
        {"a.txt", true, "lower"},
        {"mod_syms.bin", false, ""},   // case differs
        {"MOD.JSON", false, ""},
        {"assets/thumb.png", true, "png"},
        {"thumb.png", false, ""},      // folder part belongs to the name
        {"assets", false, ""},         // the folder entry is "assets/"
        {"empty", true, ""},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(handle->file_exists(c.name), c.exists) << c.name;
        // Preset to the opposite of the expected answer, so a read_file that leaves the flag
        // untouched fails. The flag is also what tells "empty" from a missing name, since both
        // give no data.
        bool exists = !c.exists;
        EXPECT_EQ(as_text(handle->read_file(c.name, exists)), c.data) << c.name;
        EXPECT_EQ(exists, c.exists) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(FileAndMemory, ZipHandle, ::testing::Bool());

TEST(ZipHandleErrors, BadArchives) {
    test_support::TempDir dir;
    ModOpenError error = ModOpenError::Good;

    ZipModFileHandle missing(dir / "nothing.kmp", error);
    EXPECT_EQ(error, ModOpenError::FileReadError);

    test_support::write_text(dir / "text.kmp", "this is not an archive at all");
    ZipModFileHandle text(dir / "text.kmp", error);
    EXPECT_EQ(error, ModOpenError::InvalidZipFile);

    test_support::write_text(dir / "empty.kmp", "");
    ZipModFileHandle empty(dir / "empty.kmp", error);
    EXPECT_EQ(error, ModOpenError::InvalidZipFile);
    // A handle whose opening failed can still be asked for a file and answers that it is not
    // there.
    EXPECT_FALSE(empty.file_exists("mod.json"));

    auto bytes = test_support::zip_bytes(sample);
    // A zip archive has its end record, which leads to the list of entries, at the back, so
    // dropping the second half leaves nothing to find the entries by.
    bytes.resize(bytes.size() / 2);
    ZipModFileHandle truncated(std::span<const std::byte>(bytes), error);
    EXPECT_EQ(error, ModOpenError::InvalidZipFile);

    // Reset so that the InvalidZipFile expected next must come from this constructor and not from
    // the archive before it.
    error = ModOpenError::Good;
    ZipModFileHandle none(std::span<const std::byte>{}, error);
    EXPECT_EQ(error, ModOpenError::InvalidZipFile);
}

TEST(ZipHandleErrors, DeclaredSizesAreNotTrusted) {
    for (bool deflate : {false, true}) {
        // Six real bytes are stored under three false sizes: one over the limit, one (104857600)
        // under the limit but larger than the data, and one smaller than the data. Opening
        // succeeds and the entry is found; the mismatch only shows on reading, which must then
        // give nothing, stored or deflated.
        for (std::uint32_t declared : {0xFFFFFFF0u, 100u << 20, 2u}) {
            auto bytes = test_support::zip_bytes({{"big", "abcdef", deflate}});
            test_support::declare_size(bytes, declared);
            ModOpenError error;
            ZipModFileHandle handle(std::span<const std::byte>(bytes), error);
            ASSERT_EQ(error, ModOpenError::Good);
            EXPECT_TRUE(handle.file_exists("big"));
            bool exists = true;
            EXPECT_TRUE(handle.read_file("big", exists).empty()) << declared;
            EXPECT_FALSE(exists) << "deflate " << deflate << " declared " << declared;
            // Only a size over the limit is the reason to give for the refusal.
            EXPECT_EQ(handle.file_size("big"), std::optional<std::uint64_t>(declared));
            EXPECT_EQ(oversized_file_detail(handle, "big"),
                      declared == 0xFFFFFFF0u ? "big is 4294967280 bytes, over the limit of 268435456 bytes" : "");
            EXPECT_EQ(handle.file_size("absent"), std::nullopt);
        }
    }
}

// The largest file handed out is exactly the limit; one byte more and the
// file is refused with its size as the reason. The files are sparse.
TEST(LooseHandle, FilesOverTheLimitAreRefusedWithTheirSize) {
    test_support::TempDir dir;
    fs::create_directories(dir / "pkg" / "folder");
    for (const std::uintmax_t size : {std::uintmax_t{max_package_file_size}, std::uintmax_t{max_package_file_size} + 1}) {
        test_support::write_text(dir / "pkg" / "big", "");
        fs::resize_file(dir / "pkg" / "big", size);
        ModOpenError error;
        LooseModFileHandle handle(dir / "pkg", error);
        EXPECT_TRUE(handle.file_exists("big"));
        EXPECT_EQ(handle.file_size("big"), std::optional<std::uint64_t>(size));
        const std::string detail = oversized_file_detail(handle, "big");
        // The oversized file still exists and reports its size, yet read_file answers as it does
        // for a missing one. The detail text is what lets a caller explain the difference.
        if (size > max_package_file_size) {
            bool exists = true;
            EXPECT_TRUE(handle.read_file("big", exists).empty());
            EXPECT_FALSE(exists);
            EXPECT_EQ(detail, "big is 268435457 bytes, over the limit of 268435456 bytes");
        } else {
            EXPECT_EQ(detail, "");
        }
        EXPECT_EQ(handle.file_size("folder"), std::nullopt);
        // This path leads back to the same big file inside the package, but it passes through the
        // parent folder and is refused for that.
        EXPECT_EQ(handle.file_size("../pkg/big"), std::nullopt);
    }
}

TEST(LooseHandle, RegularFilesOnly) {
    test_support::TempDir dir;
    fs::create_directories(dir / "pkg" / "mod.json");
    fs::create_directories(dir / "pkg" / "sub");
    test_support::write_text(dir / "pkg" / "empty.bin", "");
    test_support::write_text(dir / "pkg" / "sub" / "file.txt", "inner");
    // Lies beside the package and really exists, so the names below that point to it would find a
    // file if they were simply joined to the folder. Joining an absolute path with std::filesystem
    // even drops the folder altogether.
    test_support::write_text(dir / "outside.txt", "secret");
    fs::create_symlink(dir / "pkg" / "sub" / "file.txt", dir / "pkg" / "link.txt");
    fs::create_symlink(dir / "pkg" / "gone", dir / "pkg" / "dangling");

    ModOpenError error = ModOpenError::ModDoesNotExist;
    LooseModFileHandle handle(dir / "pkg", error);
    EXPECT_EQ(error, ModOpenError::Good);

    struct Case {
        std::string name;
        bool exists;
        std::string data;
    } cases[] = {
        {"mod.json", false, ""},  // a folder
        {"empty.bin", true, ""},
        {"sub/file.txt", true, "inner"},
        {"link.txt", true, "inner"},  // links are followed
        {"dangling", false, ""},
        {"missing", false, ""},
        {"../outside.txt", false, ""},  // names never leave the package
        {(dir / "outside.txt").string(), false, ""},
        {"sub/../../outside.txt", false, ""},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(handle.file_exists(c.name), c.exists) << c.name;
        bool exists = !c.exists;
        EXPECT_EQ(as_text(handle.read_file(c.name, exists)), c.data) << c.name;
        EXPECT_EQ(exists, c.exists) << c.name;
    }
}

TEST(LooseHandle, ShortReadIsNotAFile) {
    // sysfs files claim 4096 bytes and deliver fewer.
    const fs::path folder = "/sys/kernel";
    // With an error code the checks report failure instead of throwing, so a system without this
    // file, or with another size for it, skips the test.
    std::error_code ec;
    if (!fs::is_regular_file(folder / "profiling", ec) || fs::file_size(folder / "profiling", ec) != 4096)
        GTEST_SKIP() << "no sysfs file with a short read here";
    ModOpenError error;
    LooseModFileHandle handle(folder, error);
    // The file is there but ends before its reported size, so read_file must drop the partial data
    // and clear the flag rather than return a shortened file.
    bool exists = true;
    EXPECT_TRUE(handle.read_file("profiling", exists).empty());
    EXPECT_FALSE(exists);
}

}  // namespace
