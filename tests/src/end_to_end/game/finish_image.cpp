// Finishes the game image the generation step wrote: the big-endian image's
// first word (0x80371240), which the loader knows the byte order by, and the
// Options-screen artwork.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "e2e_artwork.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: finish_image IMAGE\n");
        return 1;
    }
    std::vector<std::uint8_t> image;
    {
        std::ifstream in(argv[1], std::ios::binary);
        image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (image.size() != 0x1000000) {
        std::fprintf(stderr, "finish_image: %s is not a 16 MiB image\n", argv[1]);
        return 1;
    }
    image[0] = 0x80;
    image[1] = 0x37;
    image[2] = 0x12;
    image[3] = 0x40;
    e2e_artwork::write(image);
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    if (!out.flush()) {
        std::fprintf(stderr, "finish_image: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
