// The read-only mapping of a whole file and its three failure texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "prism/prism_mapped_file.hpp"
#include "support/temp_dir.hpp"

namespace {

// Maps small temporary files and checks the state a MappedFile reports through isOpen, size, data
// and error. A failed open returns false, prints its message to stderr and keeps the same text in
// error. One object is reused across failures and a success, so each open has to replace the
// earlier state.
TEST(MappedFile, MapsTheWholeFile) {
    test_support::TempDir dir;
    // The explicit length keeps the zero byte and what follows; without it the text would end
    // after three bytes.
    test_support::write_text(dir / "f.bin", std::string("\x01\x02\x03\x00\xFF", 5));
    Prism::MappedFile file(dir / "f.bin");
    ASSERT_TRUE(file.isOpen());
    ASSERT_EQ(file.size(), 5u);
    EXPECT_EQ(std::memcmp(file.data(), "\x01\x02\x03\x00\xFF", 5), 0);
    EXPECT_TRUE(file.error().empty());
}

TEST(MappedFile, NothingOpenAtFirst) {
    Prism::MappedFile file;
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(file.size(), 0u);
    EXPECT_EQ(file.data(), nullptr);
}

TEST(MappedFile, FailuresLeaveNothingOpenAndSayWhy) {
    test_support::TempDir dir;
    Prism::MappedFile file;
    const std::string missing = "open for " + (dir / "missing").string() + " failed with error No such file or directory.";
    // GoogleTest allows one stderr capture at a time, so each is read before the next begins.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(file.open(dir / "missing"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), missing + "\n");
    EXPECT_EQ(file.error(), missing);
    EXPECT_FALSE(file.isOpen());

    test_support::write_text(dir / "empty", "");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(file.open(dir / "empty"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "mmap failed with error Invalid argument.\n");
    EXPECT_EQ(file.error(), "mmap failed with error Invalid argument.");
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(file.size(), 0u);

    // A second open of a good file replaces the state.
    test_support::write_text(dir / "good", "abc");
    EXPECT_TRUE(file.open(dir / "good"));
    EXPECT_EQ(file.size(), 3u);
    EXPECT_TRUE(file.error().empty());
}

}  // namespace
