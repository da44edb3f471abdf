// The folder pack file system: the walk (subfolders, links, links leaving
// the pack), canonical paths, sizes, existence and reads, short reads
// included.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "pack_test_support.hpp"
#include "prism/prism_filesystem.hpp"

namespace {

namespace fs = std::filesystem;
using Prism::FileSystemDirectory;
using pack_test::loaded;
using pack_test::walked;
using test_support::write_text;

// Checks the folder pack against real files on disk. Each test gets a new tree, with three files
// inside the pack and one beside it that the pack must not give out, and adds its own links, odd
// files or permissions. The results show two kinds of failure: sizes, canonical paths and loads
// answer with 0, an empty string or false, while a walk or an existence check that the system
// refuses raises an error.
class DirectoryPack : public ::testing::Test {
protected:
    DirectoryPack() : root(dir / "pack") {
        fs::create_directories(root / "sub" / "deeper");
        fs::create_directories(dir / "outside");
        // The lengths matter: the size and read tests expect 4, 2 and 1 bytes from these three
        // files.
        write_text(root / "a.dds", "AAAA");
        write_text(root / "sub" / "x.png", "XX");
        write_text(root / "sub" / "deeper" / "y.dds", "Y");
        // A real, readable file outside the root, so a refusal cannot be put down to a missing
        // target.
        write_text(dir / "outside" / "secret.png", "SECRET");
    }

    // Must stay ahead of root, which is built from it in the initializer list.
    test_support::TempDir dir;
    fs::path root;
};

TEST_F(DirectoryPack, WalkListsRegularFilesOfEverySubfolder) {
    FileSystemDirectory pack(root);
    EXPECT_EQ(walked(pack), (std::vector<std::string>{"a.dds", "sub/deeper/y.dds", "sub/x.png"}));
}

TEST_F(DirectoryPack, WalkOfAnEmptyFolderIsAtTheEnd) {
    // The nested folder makes the walk pass over a directory before it reaches the end.
    fs::create_directories(dir / "empty" / "only-folders");
    FileSystemDirectory pack(dir / "empty");
    EXPECT_TRUE(pack.begin() == pack.end());
}

TEST_F(DirectoryPack, WalkFollowsLinksToFilesOnlyInsideThePack) {
    // This link accounts for the second sub/x.png in the expected list; its own name, link.png,
    // does not appear.
    fs::create_symlink(root / "sub" / "x.png", root / "link.png");
    fs::create_symlink("missing.png", root / "broken.png");
    fs::create_symlink("loop-b.png", root / "loop-a.png");
    fs::create_symlink("loop-a.png", root / "loop-b.png");
    fs::create_symlink(dir / "outside" / "secret.png", root / "escape.png");
    // A relative target counts from the folder holding the link, so two steps up from sub lead to
    // the folder that contains outside.
    fs::create_symlink("../../outside/secret.png", root / "sub" / "relative-escape.png");
    fs::create_directory_symlink(dir / "outside", root / "outside-folder");
    // The target is inside the pack, yet following it would list the files of sub a second time.
    fs::create_directory_symlink(root / "sub", root / "sub-again");

    FileSystemDirectory pack(root);
    // A link to a file inside gives the file's own path; broken links, link
    // loops, links leaving the pack and links to folders give none.
    EXPECT_EQ(walked(pack), (std::vector<std::string>{"a.dds", "sub/deeper/y.dds", "sub/x.png", "sub/x.png"}));
}

TEST_F(DirectoryPack, WalkThroughALinkedRootStaysRelativeToIt) {
    // The expected paths equal those of the real root, so neither the link's name nor the target's
    // full path may show in them.
    fs::create_directory_symlink(root, dir / "linked-pack");
    FileSystemDirectory pack(dir / "linked-pack");
    EXPECT_EQ(walked(pack), (std::vector<std::string>{"a.dds", "sub/deeper/y.dds", "sub/x.png"}));
}

TEST_F(DirectoryPack, MakeCanonicalResolvesInsideThePackOnly) {
    fs::create_symlink(dir / "outside" / "secret.png", root / "escape.png");
    fs::create_symlink("sub/x.png", root / "link.png");
    FileSystemDirectory pack(root);
    // An empty canonical covers both a path that leaves the pack and one that does not exist; the
    // result does not tell them apart.
    struct Case {
        std::string path;
        std::string canonical;
    };
    const std::vector<Case> cases = {
        {"a.dds", "a.dds"},
        {"sub/../a.dds", "a.dds"},
        {"./sub/deeper/../x.png", "sub/x.png"},
        {"link.png", "sub/x.png"},
        {"sub/../missing.dds", ""},
        {"../outside/secret.png", ""},
        {"sub/../../outside/secret.png", ""},
        {"escape.png", ""},
        {(dir / "outside" / "secret.png").string(), ""},  // an absolute path replaces the root
        {(root / "a.dds").string(), "a.dds"},
    };
    for (const Case& c : cases) EXPECT_EQ(pack.makeCanonical(c.path), c.canonical) << c.path;
}

TEST_F(DirectoryPack, ExistsAndSize) {
    FileSystemDirectory pack(root);
    // Joined to the root, an empty name would give the root folder itself, which does exist, so it
    // has to be turned down separately.
    EXPECT_FALSE(pack.exists(""));
    EXPECT_TRUE(pack.exists("a.dds"));
    EXPECT_TRUE(pack.exists("sub"));  // any file type
    EXPECT_FALSE(pack.exists("nothing.png"));
    EXPECT_EQ(pack.getSize("a.dds"), 4u);
    EXPECT_EQ(pack.getSize("sub/x.png"), 2u);
    // A size of 0 is also the answer for a missing file and for a folder, so it does not prove
    // that an empty file is there.
    EXPECT_EQ(pack.getSize("nothing.png"), 0u);
    EXPECT_EQ(pack.getSize("sub"), 0u);
    EXPECT_EQ(pack.makeCanonical("a.dds"), "a.dds");
}

TEST_F(DirectoryPack, LoadReadsExactlyTheRequestedBytes) {
    FileSystemDirectory pack(root);
    EXPECT_EQ(loaded(pack, "a.dds"), "AAAA");
    EXPECT_EQ(loaded(pack, "sub/deeper/y.dds"), "Y");
    EXPECT_EQ(loaded(pack, "missing.dds"), "<failed>");

    // Larger than the file and than each request, so it is the size argument that bounds the read.
    std::vector<std::uint8_t> buffer(8, 0);
    EXPECT_TRUE(pack.load("a.dds", buffer.data(), 2));  // a prefix is a whole read of 2 bytes
    EXPECT_EQ(buffer[0], 'A');
    // A short read (the file holds 4 bytes) fails rather than leave a stale tail.
    EXPECT_FALSE(pack.load("a.dds", buffer.data(), 5));
    // exists() accepts a folder, but there are no file bytes to read from it.
    EXPECT_FALSE(pack.load("sub", buffer.data(), 1));
    EXPECT_FALSE(pack.load("missing.dds", buffer.data(), 1));
}

TEST_F(DirectoryPack, FileShrunkBetweenSizeAndReadFails) {
    // The folder is read live: a file cut after its size was taken reads short.
    FileSystemDirectory pack(root);
    // The size taken here is 4. After the rewrite only 1 byte is left, so the read of 4 comes up
    // short and must fail.
    const std::uint64_t size = pack.getSize("a.dds");
    write_text(root / "a.dds", "A");
    std::vector<std::uint8_t> buffer(size);
    EXPECT_FALSE(pack.load("a.dds", buffer.data(), buffer.size()));
}

TEST_F(DirectoryPack, EmptyAndOversizedFilesAreNotLoaded) {
    write_text(root / "empty.png", "");
    // A sparse file one byte above the limit: refused before any allocation.
    write_text(root / "huge.dds", "");
    // Extends the file without writing data, so the test needs hardly any disk space.
    fs::resize_file(root / "huge.dds", Prism::FileSystem::MaxFileSize + 1);
    FileSystemDirectory pack(root);
    // The limit belongs to loading; the size is still reported in full.
    EXPECT_EQ(pack.getSize("huge.dds"), Prism::FileSystem::MaxFileSize + 1);
    for (const char* name : {"empty.png", "huge.dds"}) {
        // The filler shows that a failed load neither clears nor resizes the caller's vector.
        std::vector<std::uint8_t> bytes{9, 9};
        EXPECT_FALSE(pack.load(name, bytes)) << name;
        EXPECT_EQ(bytes, (std::vector<std::uint8_t>{9, 9})) << name;
    }
}

TEST_F(DirectoryPack, UnreadableFoldersRaiseFileSystemErrors) {
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    fs::create_directories(root / "locked" / "inner");
    write_text(root / "locked" / "inner" / "z.png", "Z");
    // Without permissions on locked, nothing below it can be looked up, even by a process that
    // knows the full path.
    fs::permissions(root / "locked", fs::perms::none);
    FileSystemDirectory pack(root);
    // The walk must raise an error rather than silently leave the folder out, and exists() must
    // not report false for a file it could not check.
    EXPECT_THROW(walked(pack), fs::filesystem_error);
    EXPECT_THROW(pack.exists("locked/inner/z.png"), fs::filesystem_error);
    EXPECT_EQ(pack.getSize("locked/inner/z.png"), 0u);
    EXPECT_EQ(pack.makeCanonical("locked/inner/z.png"), "");
    // Gives access back so that the tree can be deleted. The checks above are EXPECT and not
    // ASSERT, so a failed one still reaches this line.
    fs::permissions(root / "locked", fs::perms::owner_all);
}

TEST_F(DirectoryPack, WalkOfAMissingFolderRaisesAFileSystemError) {
    // Construction succeeds on a missing folder; the error comes only with begin(). A plain lookup
    // treats the missing folder as a missing file and does not throw.
    FileSystemDirectory missing(dir / "no-such-folder");
    EXPECT_THROW(missing.begin(), fs::filesystem_error);
    EXPECT_FALSE(missing.exists("a.dds"));
    EXPECT_EQ(missing.getSize("a.dds"), 0u);
}

}  // namespace
