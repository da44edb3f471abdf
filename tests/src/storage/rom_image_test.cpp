/*
 * Checks how a game image, given raw in one of three byte orders or packed in a ZIP archive, is
 * turned into the one canonical 16 MiB form, and which message each refusal carries. The suite
 * builds one synthetic image and its SHA-256 digest, and read() hands that digest to the internal
 * reader, so an import can succeed without the real release. A typical test writes an input into a
 * temporary folder, reads it back and compares the bytes or the message. The last tests call the
 * byte-order and verification steps directly, to pin down the order of their checks.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <cerrno>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/sha256.hpp"
#include "kesvara/pal_revision.hpp"
#include "kesvara/rom_image.hpp"
#include "rom_image_internal.hpp"
#include "storage_test_support.hpp"
#include "support/zip_writer.hpp"

namespace {

using namespace storage_test;
namespace detail = kesvara::rom_detail;

// The messages are compared whole, so new wording in the reader has to be repeated here.
const std::string digest_message =
    "Unsupported or corrupted KESVARA ROM: SHA-256 does not match Europe revision 0 (English/German); English release";
const std::string not_a_zip = "Cannot read input: unrecognized ROM or invalid ZIP archive";
const std::string no_digest_message =
    "This build carries no digest of the supported game image.\n"
    "See \"Building with a game profile\" in the README.";
const std::string not_one_member = "ZIP archive must contain exactly one ROM member";

struct Member {
    std::string name;  // a name ending in '/' is a folder entry
    Bytes data;
    zip_int32_t method = ZIP_CM_STORE;
};

// Turns the members into entries for the shared ZIP writer. A trailing slash becomes the folder
// flag and is cut off: "image.z64/" is written as a folder entry named image.z64.
void write_zip(const fs::path& path, const std::vector<Member>& members) {
    std::vector<test_support::ZipEntry> entries;
    for (const Member& member : members) {
        // The test for an empty name comes first because back() on an empty string is undefined,
        // and one of the cases does use an empty name.
        const bool folder = !member.name.empty() && member.name.back() == '/';
        entries.push_back({folder ? member.name.substr(0, member.name.size() - 1) : member.name,
                           std::string(member.data.begin(), member.data.end()), member.method == ZIP_CM_DEFLATE,
                           folder});
    }
    test_support::write_zip(path, entries);
}

// Offset of the first occurrence of `needle` in `haystack`.
std::size_t find(const Bytes& haystack, const Bytes& needle) {
    const auto it = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end());
    // Not found is npos, which callers must rule out before they use the result as an index.
    return it == haystack.end() ? std::string::npos : static_cast<std::size_t>(it - haystack.begin());
}

class RomImage : public ::testing::Test {
protected:
    // Runs once for the suite, while the fixture object is made anew for each test, so the 16 MiB
    // image is generated and hashed a single time. The tests share it through const references and
    // copy it before they change a byte.
    static void SetUpTestSuite() {
        image_ = new Bytes(synthetic_image(42));
        digest_ = new std::string(base::sha256_hex(*image_));
    }
    static void TearDownTestSuite() {
        delete image_;
        delete digest_;
    }
    static const Bytes& image() { return *image_; }
    static const std::string& digest() { return *digest_; }

    Bytes read(const fs::path& path) { return detail::read_rom_image(path, digest()); }
    std::string read_failure(const fs::path& path) {
        return failure_text([&] { detail::read_rom_image(path, digest()); });
    }

    TempFolder folder_;

private:
    // Plain pointers, so that the image lives exactly from SetUpTestSuite to TearDownTestSuite.
    static inline Bytes* image_ = nullptr;
    static inline std::string* digest_ = nullptr;
};

TEST_F(RomImage, RawImagesInEveryByteOrderBecomeCanonical) {
    const fs::path path = folder_ / "game.bin";  // the name plays no part
    // The three forms hold the same image and must all match the one digest, so the bytes have to
    // be put in order before the digest is compared.
    for (const Bytes& form : {image(), to_v64(image()), to_n64(image())}) {
        write_file(path, form);
        EXPECT_TRUE(read(path) == image());
    }
}

TEST_F(RomImage, ProductionCheckRefusesImagesOtherThanTheSupportedRelease) {
    // The build's digest belongs to the real release, so a synthetic image is
    // refused with the release's description; a build without the digest says
    // that it has none instead of blaming the image.
    const fs::path path = folder_ / "game.z64";
    write_file(path, image());
    expect_failure([&] { kesvara::read_rom_image(path); },
                   kesvara::pal_revision.sha256.empty() ? no_digest_message : digest_message);
    // With a digest passed in that is not the image's own, the answer is the same in a build with
    // or without a digest.
    expect_failure([&] { detail::read_rom_image(path, std::string(64, '0')); }, digest_message);
    EXPECT_EQ(std::string(kesvara::pal_revision.stored_file_name), "kesvara-pal-en-de.z64");
}

TEST_F(RomImage, InputSizeRules) {
    const fs::path path = folder_ / "input";
    struct Case {
        Bytes content;
        std::string message;
    };
    // Starts with a valid byte-order mark, so it is taken for a raw image and refused for being
    // one byte over 16 MiB.
    Bytes z64_plus_one = image();
    z64_plus_one.push_back(0);
    // Half an image in the swapped order shows that the mark is recognised in that order too,
    // before the size is judged.
    const Bytes v64_half(to_v64(Bytes(image().begin(), image().begin() + rom_size / 2)));
    // The first four bytes decide which message comes. With a byte-order mark the input counts as
    // raw and its size is at fault; without one, or with fewer than four bytes, it is tried as a
    // ZIP archive and fails there.
    const Case cases[] = {
        {z64_plus_one, "Unsupported raw ROM size: expected exactly 16 MiB"},
        {v64_half, "Unsupported raw ROM size: expected exactly 16 MiB"},
        {Bytes{}, not_a_zip},
        {Bytes{0x80}, not_a_zip},
        {Bytes{0x80, 0x37}, not_a_zip},
        {Bytes{0x80, 0x37, 0x12}, not_a_zip},
        {Bytes(rom_size, 0x11), not_a_zip},  // right size, no byte-order mark
    };
    for (const Case& c : cases) {
        write_file(path, c.content);
        EXPECT_EQ(read_failure(path), c.message) << "size " << c.content.size();
    }
}

// An input that is not a regular file with bytes in it is refused at once
// with the reader's message and why; a named pipe is not opened for a read
// that would wait for a writer.
TEST_F(RomImage, OnlyRegularFilesWithBytesAreRead) {
    fs::create_directories(folder_ / "folder.z64");
    // The pipe case makes sense only if the pipe exists, so the test stops here when it cannot be
    // made.
    ASSERT_EQ(::mkfifo((folder_ / "pipe.z64").c_str(), 0600), 0);
    write_file(folder_ / "empty.z64", Bytes{});
    // The two links point at each other. Their targets are relative and so resolve inside the
    // folder, and opening either one ends in ELOOP.
    fs::create_symlink("loop-b", folder_ / "loop-a");
    fs::create_symlink("loop-a", folder_ / "loop-b");
    struct Case {
        const char* name;
        std::string message, cause;
    };
    // The empty file differs from the rest: it can be opened, so it gets the archive message, and
    // just the cause says that it is empty.
    const Case cases[] = {
        {"missing.z64", "Cannot open ROM input", "no such file"},
        {"folder.z64", "Cannot open ROM input", "a folder, not a game image"},
        {"pipe.z64", "Cannot open ROM input", "a named pipe (FIFO), not a game image"},
        {"/dev/null", "Cannot open ROM input", "a device, not a game image"},
        {"empty.z64", not_a_zip, "an empty file"},
        {"loop-a", "Cannot open ROM input", std::strerror(ELOOP)},
    };
    for (const Case& c : cases) {
        // An absolute name such as /dev/null is used as it stands; the others are placed in the
        // temporary folder.
        const fs::path path = c.name[0] == '/' ? fs::path(c.name) : folder_ / c.name;
        try {
            read(path);
            // Reached only when the read returns without throwing.
            ADD_FAILURE() << c.name << " was read";
        } catch (const kesvara::RomInputError& error) {
            // The general message and the specific reason travel separately, in what() and
            // cause(), and both are checked.
            EXPECT_EQ(std::string(error.what()), c.message) << c.name;
            EXPECT_EQ(error.cause(), c.cause) << c.name;
        }
    }
}

TEST_F(RomImage, SixtyFourMebibyteLimit) {
    const fs::path path = folder_ / "big";
    {
        // Creates an empty file; the inner scope closes the stream before the file is resized.
        std::ofstream out(path, std::ios::binary);
    }
    fs::resize_file(path, 64u * 1024 * 1024);  // read whole, then fails as no archive
    EXPECT_EQ(read_failure(path), not_a_zip);
    fs::resize_file(path, 64u * 1024 * 1024 + 1);  // refused before any read
    EXPECT_EQ(read_failure(path), "ROM/ZIP input size exceeds the 64 MiB archive limit");
}

TEST_F(RomImage, ZipArchiveOfExactlySixtyFourMebibytesIsRead) {
    const fs::path path = folder_ / "padded.zip";
    const std::size_t limit = 64u * 1024 * 1024;
    std::size_t padding = 1024;
    write_zip(path, {{"game.z64", image()}, {"padding.bin", Bytes(padding)}});
    // The first archive is written just to be measured. If it has S bytes, the new padding is 1024
    // + limit - S. The headers keep their length, so the second archive has exactly 64 MiB, and
    // one more byte of padding puts it over the limit.
    padding += limit - fs::file_size(path);  // stored members grow the archive byte for byte
    write_zip(path, {{"game.z64", image()}, {"padding.bin", Bytes(padding)}});
    ASSERT_EQ(fs::file_size(path), limit);
    EXPECT_TRUE(read(path) == image());

    write_zip(path, {{"game.z64", image()}, {"padding.bin", Bytes(padding + 1)}});
    ASSERT_EQ(fs::file_size(path), limit + 1);
    EXPECT_EQ(read_failure(path), "ROM/ZIP input size exceeds the 64 MiB archive limit");
}

TEST_F(RomImage, ZipMemberSelection) {
    const fs::path path = folder_ / "game.zip";
    const Bytes small = {'t', 'e', 'x', 't'};
    struct Case {
        std::vector<Member> members;
        std::string message;  // empty: the image is read
    };
    // A member is a candidate when its name ends in .z64, .v64 or .n64, in upper or lower case and
    // in any folder; ".n64" alone qualifies, while "z64" and "game.z64.bak" do not. Folder entries
    // do not count. There must be exactly one candidate, and this is settled before sizes: two
    // tiny candidates are refused for their number and not for their size. After that come the
    // size and the byte-order mark.
    const std::vector<Case> cases = {
        {{{"Game.Z64", image()}}, ""},
        {{{"roms/game.v64", to_v64(image())}}, ""},
        {{{".n64", to_n64(image())}}, ""},
        {{{"game.z64", to_v64(image())}}, ""},  // the content decides the order
        {{{"image.z64/", {}}, {"readme.txt", small}, {"game.z64", image(), ZIP_CM_DEFLATE}}, ""},
        {{{"", small}, {"game.z64", image()}}, ""},  // an empty name is read, and is no candidate
        {{{"game.z64", image()}, {"", small}}, ""},
        {{{"", small}}, not_one_member},
        {{{"game.z64.bak", small}}, not_one_member},
        {{{"z64", small}}, not_one_member},
        {{{"readme.txt", small}}, not_one_member},
        {{{"a.z64", small}, {"b.n64", small}}, not_one_member},
        {{{"game.z64", small}}, "ZIP member has unsupported decompressed size: expected exactly 16 MiB"},
        {{{"game.z64", Bytes(rom_size, 0x11)}}, "Unrecognized N64 ROM byte-order magic"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        write_zip(path, cases[i].members);
        if (cases[i].message.empty()) {
            // What is streamed behind the check is evaluated only if the check fails, so a passing
            // case reads the archive once.
            EXPECT_TRUE(read(path) == image()) << "case " << i << ": " << read_failure(path);
        } else {
            EXPECT_EQ(read_failure(path), cases[i].message) << "case " << i;
        }
    }
}

TEST_F(RomImage, ZipWithoutMembers) {
    const fs::path path = folder_ / "empty.zip";
    // A ZIP end record alone, 22 bytes with all counts zero, is a valid archive without members.
    // One byte less and it is no archive at all, which gives the other message.
    const Bytes end_record = {'P', 'K', 5, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    write_file(path, end_record);
    EXPECT_EQ(read_failure(path), not_one_member);
    write_file(path, Bytes(end_record.begin(), end_record.end() - 1));
    EXPECT_EQ(read_failure(path), not_a_zip);
}

TEST_F(RomImage, DamagedZipMembers) {
    const fs::path path = folder_ / "game.zip";
    write_zip(path, {{"game.z64", image()}});
    const Bytes pristine = read_file(path);
    // The member is stored and not compressed, so the first 16 image bytes appear unchanged in the
    // archive and mark where its data begins. The other two searches look for the signatures of
    // the local and the central header.
    const std::size_t data = find(pristine, Bytes(image().begin(), image().begin() + 16));
    const std::size_t local = find(pristine, Bytes{'P', 'K', 3, 4});
    const std::size_t central = find(pristine, Bytes{'P', 'K', 1, 2});
    ASSERT_NE(data, std::string::npos);
    ASSERT_NE(local, std::string::npos);
    ASSERT_NE(central, std::string::npos);

    Bytes damaged = pristine;
    // Flips one bit in the middle of the data. Sizes and headers still agree, so the checksum is
    // what gives it away.
    damaged[data + rom_size / 2] ^= 0x01;
    write_file(path, damaged);
    EXPECT_EQ(read_failure(path), "Cannot extract ZIP ROM member: corrupt data or CRC mismatch");

    // Encryption flag and an unsupported method (bzip2) in both headers.
    const std::string refused = "ZIP ROM member is encrypted or uses unsupported compression";
    Bytes encrypted = pristine;
    // Bit 0 of the flags marks encryption. The flags are at offset 6 in the local header and at 8
    // in the central one, which has an extra two-byte field ahead of them.
    encrypted[local + 6] |= 0x01;
    encrypted[central + 8] |= 0x01;
    write_file(path, encrypted);
    EXPECT_EQ(read_failure(path), refused);
    Bytes bzip2 = pristine;
    // The compression method follows the flags, at offsets 8 and 10, and 12 is the ZIP number for
    // bzip2.
    bzip2[local + 8] = 12;
    bzip2[central + 10] = 12;
    write_file(path, bzip2);
    EXPECT_EQ(read_failure(path), refused);

    // Without an archive comment the end record is 22 bytes long, so cutting 30 removes it
    // together with the last 8 bytes of the central directory.
    write_file(path, Bytes(pristine.begin(), pristine.end() - 30));  // central directory cut short
    EXPECT_EQ(read_failure(path), not_a_zip);
}

TEST(RomNormalisation, ByteOrdersAndRefusals) {
    // The mark at the front decides how the whole input is reordered: 37 80 40 12 means that each
    // pair of bytes is swapped, and 40 12 37 80 that each group of four is reversed.
    const Bytes z64 = {0x80, 0x37, 0x12, 0x40, 1, 2, 3, 4};
    EXPECT_EQ(detail::normalize_byte_order(z64), z64);
    EXPECT_EQ(detail::normalize_byte_order(Bytes{0x37, 0x80, 0x40, 0x12, 2, 1, 4, 3}), z64);
    EXPECT_EQ(detail::normalize_byte_order(Bytes{0x40, 0x12, 0x37, 0x80, 4, 3, 2, 1}), z64);

    // The length is checked before the mark: the six-byte input starts with a valid mark but is
    // not a multiple of four.
    for (const Bytes& input : {Bytes{}, Bytes{0x80, 0x37, 0x12}, Bytes{0x80, 0x37, 0x12, 0x40, 0, 0}}) {
        expect_failure([&] { detail::normalize_byte_order(input); }, "ROM is truncated or not word-aligned");
    }
    // The two halves of the mark are exchanged here, an order that is none of the three accepted
    // ones.
    expect_failure([&] { detail::normalize_byte_order(Bytes{0x12, 0x40, 0x80, 0x37}); },
                   "Unrecognized N64 ROM byte-order magic");
}

TEST_F(RomImage, ImageCheck) {
    // The checks run in the order size, byte order, digest. These four bytes have a valid mark, so
    // the size is what is refused.
    expect_failure([&] { detail::verify_rom_image(Bytes{0x80, 0x37, 0x12, 0x40}, digest()); },
                   "Unsupported ROM size: expected exactly 16 MiB");
    const Bytes swapped = to_v64(image());
    // The digest would not match swapped bytes either, but the message must name the byte order,
    // which is the more useful reason.
    expect_failure([&] { detail::verify_rom_image(swapped, digest()); },
                   "Expected canonical big-endian N64 ROM bytes");
    EXPECT_NO_THROW(detail::verify_rom_image(image(), digest()));
    std::string upper = digest();
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    // Digests are compared as text, so the same digest in capitals counts as a mismatch.
    expect_failure([&] { detail::verify_rom_image(image(), upper); }, digest_message);
    // No digest to compare with: the build's lack, told after the checks of
    // the image's own shape.
    expect_failure([&] { detail::verify_rom_image(image(), ""); }, no_digest_message);
    expect_failure([&] { detail::verify_rom_image(swapped, ""); }, "Expected canonical big-endian N64 ROM bytes");
}

}  // namespace
