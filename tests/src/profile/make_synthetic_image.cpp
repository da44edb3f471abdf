// Writes the synthetic game image of the profile tests: 16 MiB of
// deterministic bytes in big-endian order with the synthetic menu artwork
// assets 21 and 66 stored in the game's compression, and the supplied fixture
// range (the bytes a supplied entry stands for) as a file of its own.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "support/pal_artwork_image.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_synthetic_image IMAGE FIXTURE\n");
        return 1;
    }
    std::vector<std::uint8_t> image(0x1000000);
    std::uint32_t state = 0x2545F491u;
    for (std::uint8_t& byte : image) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    // The big-endian image's first word.
    image[0] = 0x80;
    image[1] = 0x37;
    image[2] = 0x12;
    image[3] = 0x40;
    for (std::uint32_t n : {21u, 66u}) {
        test_support::put_be32(image, 0x972B4 + 8 * n, 0);
        test_support::put_be32(image, 0x972B4 + 8 * n + 4, 0);
    }
    test_support::put_asset(image, 21, 0xC00000, test_support::encode_asset(test_support::synthetic_font_asset()));
    test_support::put_asset(image, 66, 0xC80000, test_support::encode_asset(test_support::synthetic_words_asset()));
    std::vector<std::uint8_t> fixture(168);
    for (std::size_t i = 0; i < fixture.size(); ++i) fixture[i] = static_cast<std::uint8_t>(i * 7 + 3);
    for (const auto& [path, bytes] : {std::pair{argv[1], &image}, std::pair{argv[2], &fixture}}) {
        std::FILE* file = std::fopen(path, "wb");
        if (file == nullptr || std::fwrite(bytes->data(), 1, bytes->size(), file) != bytes->size() ||
            std::fclose(file) != 0) {
            std::fprintf(stderr, "make_synthetic_image: cannot write %s\n", path);
            return 1;
        }
    }
    return 0;
}
