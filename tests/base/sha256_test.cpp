/*
 * Checks the SHA-256 entry points against fixed vectors, against the sha256sum program and against
 * each other. hex_of formats the raw digest on its own, so the byte-returning function is checked
 * apart from the hex ones. synthetic_bytes supplies repeatable input, which sha256sum_of writes to
 * a temporary folder and hashes through a pipe, so two of the tests need a POSIX shell with
 * sha256sum on its path. The last kind of check feeds one reused hasher in pieces and compares it
 * with the one-shot digest.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include <cstdint>
#include <vector>

#include "base/sha256.hpp"
#include "support/temp_dir.hpp"

namespace {

using base::sha256_hex;
using base::sha256_hex_portable;
using Bytes = std::vector<std::uint8_t>;
using TempFolder = test_support::TempDir;

std::string hex_of(const base::Sha256Digest& digest) {
    std::string text;
    for (const std::uint8_t byte : digest) {
        static constexpr char digits[] = "0123456789abcdef";
        // High half first: 0xba gives 'b' (11), then 'a' (10).
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Deterministic pseudo-random bytes, different for each seed.
Bytes synthetic_bytes(std::uint32_t seed, std::size_t length) {
    std::mt19937 random(seed);
    Bytes bytes(length);
    // Keeps the low eight bits of each output. The C++ standard fixes the mt19937 sequence, so a
    // seed gives the same bytes on every platform.
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    return bytes;
}

// Digest computed by coreutils' sha256sum over the same bytes.
std::string sha256sum_of(const Bytes& bytes, const TempFolder& folder) {
    const std::filesystem::path file = folder / "input.bin";
    test_support::write_text(file, std::string(bytes.begin(), bytes.end()));
    // The quotes keep a space in the temporary path from splitting the argument.
    const std::string command = "sha256sum '" + file.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return {};
    char line[128] = {};
    const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
    ::pclose(pipe);
    // The output line starts with 64 hex digits, then the file name. If the command prints
    // nothing, the empty result fails the callers' comparisons.
    return got ? std::string(line, 64) : std::string();
}

TEST(Sha256, MatchesTheStandardVectors) {
    struct Case {
        std::string input;
        const char* digest;
    };
    // The inputs are 0, 3, 56, 112 and 1000000 bytes long. The last is exactly 15625 blocks of 64,
    // so its padding fills a block of its own.
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstno"
         "pqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        const Bytes input = bytes_of(c.input);
        EXPECT_EQ(sha256_hex(input), c.digest) << "length " << input.size();
        EXPECT_EQ(sha256_hex_portable(input), c.digest) << "length " << input.size();
        EXPECT_EQ(hex_of(base::sha256(input)), c.digest) << "length " << input.size();
    }
}

TEST(Sha256, PaddingBoundariesMatchSha256sum) {
    TempFolder folder;
    // Padding adds at least nine bytes, a marker and an eight-byte length. So 55 bytes fill one
    // block exactly (55 + 9 = 64) and 56 need a second; 119 and 120 do the same one block later.
    for (const std::size_t length : {1u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 128u, 1000u}) {
        const Bytes input = synthetic_bytes(static_cast<std::uint32_t>(length), length);
        const std::string expected = sha256sum_of(input, folder);
        // Stops here when sha256sum gave no digest, before the comparisons blame the hash
        // functions.
        ASSERT_EQ(expected.size(), 64u);
        EXPECT_EQ(sha256_hex(input), expected) << "length " << length;
        EXPECT_EQ(sha256_hex_portable(input), expected) << "length " << length;
    }
}

TEST(Sha256, ProcessorAndPortablePathsAgree) {
    std::mt19937 random(7);
    // The extra 64 bytes leave room for the shifted starts below: 3 + 4096 = 4099 of 4160.
    Bytes data(4096 + 64);
    for (auto& b : data) b = static_cast<std::uint8_t>(random());
    // Every length through several blocks, and at unaligned starts.
    for (std::size_t offset = 0; offset < 4; ++offset) {
        for (std::size_t length = 0; length <= 300; ++length) {
            const std::span<const std::uint8_t> span(data.data() + offset, length);
            ASSERT_EQ(sha256_hex(span), sha256_hex_portable(span)) << offset << "+" << length;
        }
    }
    const std::span<const std::uint8_t> large(data.data() + 3, 4096);
    EXPECT_EQ(sha256_hex(large), sha256_hex_portable(large));
}

// Bytes given in pieces digest as the same bytes given at once, whatever the
// cut points relative to the 64-byte blocks; a finished hasher starts again.
TEST(Sha256, PiecesDigestLikeTheWhole) {
    const Bytes data = synthetic_bytes(11, 300);
    // One hasher serves every combination, so state left behind by finish() would spoil the next
    // digest.
    base::Sha256 hasher;
    for (const std::size_t length : {0u, 1u, 55u, 56u, 64u, 65u, 129u, 300u}) {
        const std::span<const std::uint8_t> whole(data.data(), length);
        const base::Sha256Digest expected = base::sha256(whole);
        for (std::size_t first = 0; first <= length; first += 7) {
            for (const std::size_t second : {std::size_t{0}, std::size_t{1}, std::size_t{64}, length - first}) {
                // Limits the second piece to what is left: with length 65, first 7 and second 64,
                // the cut is 65 rather than 71 and the third piece is empty.
                const std::size_t cut = std::min(first + second, length);
                hasher.update(whole.subspan(0, first));
                hasher.update(whole.subspan(first, cut - first));
                hasher.update(whole.subspan(cut));
                ASSERT_EQ(hasher.finish(), expected) << length << ": " << first << ", " << cut;
            }
        }
    }
}

TEST(Sha256, FullImageMatchesSha256sum) {
    TempFolder folder;
    const Bytes image = synthetic_bytes(1, 16u * 1024 * 1024);
    const std::string digest = sha256_hex(image);
    EXPECT_EQ(digest, sha256sum_of(image, folder));
    EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace
