#include "kesvara/pal_controller_screen.hpp"

#include <mutex>

#include "base/sha256.hpp"
#include "kesvara/pal_drawing_profile.hpp"

namespace kesvara {
namespace {

constexpr std::size_t image_size = 16u * 1024 * 1024;

// The screen's state: enabled by the start-up check, read by its drawing.
struct Screen {
    std::mutex guard;
    bool configured = false;
};

Screen& screen() {
    static Screen instance;
    return instance;
}

}  // namespace

bool configure_pal_controller_screen(std::span<const std::uint8_t> image) {
    Screen& state = screen();
    const std::lock_guard lock(state.guard);
    const std::string_view expected = pal_drawing_profile().image_sha256;
    if (image.size() != image_size || expected.size() != 64 || base::sha256_hex(image) != expected) return false;
    state.configured = true;
    return true;
}

}  // namespace kesvara
