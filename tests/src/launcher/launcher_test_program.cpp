// The program's start-up over a synthetic game, for the launcher's tests: the
// image is accepted by the digest in KESVARA_TEST_SHA256, the content check
// fails when KESVARA_TEST_FAILING_CHECK is set, message boxes are written to
// standard error when KESVARA_TEST_BOXES is set, and the game, once running,
// says so and quits at once when KESVARA_TEST_QUIT is set; otherwise it reads
// port 0 every millisecond and says when Start goes down, until the player quits.
// With KESVARA_TEST_SCRIPT set, a test pad plays that script; it may wait on
// "game-start-pressed", true once the game has said so.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kesvara/launcher.hpp"
#include "kesvara/platform/audio_output.hpp"
#include "kesvara/platform/input_ports.hpp"
#include "oslayer/run_state.hpp"
#include "rom_image_internal.hpp"
#include "support/test_controller.hpp"

namespace {

std::string expected_digest() {
    const char* digest = std::getenv("KESVARA_TEST_SHA256");
    return digest != nullptr ? digest : "";
}

std::vector<std::uint8_t> read_image(const std::filesystem::path& path) {
    return kesvara::rom_detail::read_rom_image(path, expected_digest());
}

void store_image(const std::filesystem::path& destination, std::span<const std::uint8_t> bytes) {
    kesvara::rom_detail::ensure_rom_storage(destination, bytes, expected_digest());
}

bool content_check(std::span<const std::uint8_t> image) {
    return image.size() == 16u * 1024 * 1024 && std::getenv("KESVARA_TEST_FAILING_CHECK") == nullptr;
}

const kesvara::launcher::ContentCheck checks[] = {
    {content_check, "Historical player names do not match the supported PAL release"},
};

std::atomic<bool> start_pressed_said{false};

void no_native_game() {}

void game_init(std::uint8_t* rdram, guest_context*) { kesvara::platform::set_rdram(rdram); }

void game_entry(std::uint8_t*, guest_context*) {
    std::fprintf(stderr, "[Game] running\n");
    std::fflush(stderr);
    if (std::getenv("KESVARA_TEST_QUIT") != nullptr) oslayer::quit();
    bool start_held = false;
    while (!oslayer::exited()) {
        std::uint16_t buttons = 0;
        float x = 0.0f, y = 0.0f;
        const bool read = kesvara::platform::get_input(0, &buttons, &x, &y);
        const bool start = read && (buttons & kesvara::platform::buttons::start) != 0;
        if (start && !start_held) {
            std::fprintf(stderr, "[Game] start pressed\n");
            std::fflush(stderr);
            start_pressed_said = true;
        }
        start_held = start;
        ::usleep(1000);
    }
}

void log_box(std::uint32_t kind, const char* title, const char* text) {
    std::fprintf(stderr, "[Box %u] %s: %s\n", kind, title, text);
    std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
    test_support::test_controller::add_condition("game-start-pressed", [] { return start_pressed_said.load(); });
    if (!test_support::test_controller::load_from_environment()) return 2;
    if (std::getenv("KESVARA_TEST_BOXES") != nullptr) kesvara::launcher::set_message_box(log_box);
    static const kesvara::launcher::Game game{read_image, store_image, checks, no_native_game, game_entry, game_init};
    return kesvara::launcher::run(argc, argv, game);
}
