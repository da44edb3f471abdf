// Reads arbitrary bytes as a game-image input file: raw image or ZIP archive.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "rom_image_internal.hpp"

// Puts each input into one in-memory file kept for the whole process and gives the reader its
// /proc path; a std::exception counts as an ordinary refusal.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const int fd = ::memfd_create("rom-input", MFD_CLOEXEC);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    // Without the truncation, the tail of a longer earlier input would remain after a shorter one.
    if (fd < 0 || ::ftruncate(fd, 0) != 0) return 0;
    if (size != 0 && ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
    try {
        kesvara::rom_detail::read_rom_image(path, std::string(64, '0'));
    } catch (const std::exception&) {
    }
    return 0;
}
