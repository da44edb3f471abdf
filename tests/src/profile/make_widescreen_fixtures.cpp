// Writes the bytes of the widescreen proofs' supplied entries, one file each
// (<folder>/<name>.bin), for the build to take their digests with sha256sum.
#include <cstdio>
#include <string>

#include "support/synthetic_widescreen_fixtures.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_widescreen_fixtures FOLDER\n");
        return 1;
    }
    for (const test_support::SuppliedFixture& fixture : test_support::widescreen_fixtures()) {
        const std::string path = std::string(argv[1]) + "/" + fixture.name + ".bin";
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (file == nullptr || std::fwrite(fixture.bytes.data(), 1, fixture.bytes.size(), file) != fixture.bytes.size() ||
            std::fclose(file) != 0) {
            std::fprintf(stderr, "make_widescreen_fixtures: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
