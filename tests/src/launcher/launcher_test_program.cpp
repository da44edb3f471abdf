// The program's start-up over a synthetic game, for the launcher's tests: the
// image is accepted by the digest in KESVARA_TEST_SHA256, the content check
// fails when KESVARA_TEST_FAILING_CHECK is set, message boxes are written to
// standard error when KESVARA_TEST_BOXES is set, and the game, once running,
// says so and quits at once when KESVARA_TEST_QUIT is set; otherwise it reads
// port 0 every millisecond and says when Start goes down, until the player quits.
// With KESVARA_TEST_SCRIPT set, a test pad plays that script; it may wait on
// "game-start-pressed", true once the game has said so.
// With KESVARA_TEST_VI set, the game shows a 320-pixel 16-bit framebuffer at
// 0x80380000 and, a few VIs later, says which framebuffer start the port's VI
// registry answers for its origin. With KESVARA_TEST_NO_GUEST_MEMORY set, the
// reservation of guest memory fails.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "guest/guest_memory.hpp"
#include "kesvara/launcher.hpp"
#include "kesvara/vi_framebuffer_registry.hpp"
#include "kesvara/platform/audio_output.hpp"
#include "kesvara/platform/input_ports.hpp"
#include "oslayer/events.hpp"
#include "oslayer/run_state.hpp"
#include "runtime/start.hpp"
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

// One framebuffer swap, then the registry's answer after VIs that applied it.
void show_framebuffer(std::uint8_t* rdram) {
    constexpr std::uint32_t mode = 0x80102000;
    // 16-bit pixels, 320 wide, the picture one line (640 bytes) into the framebuffer.
    const std::uint32_t words[20] = {0, 0x311E, 320, 1, 0x271, 2, 3, 4, 0x200, 0, 0x280, 0x400, 5, 6, 7};
    for (int i = 0; i < 20; ++i) runtime::write_u32(rdram, mode + 4 * i, words[i]);
    osViSetMode(rdram, static_cast<std::int32_t>(mode));
    osViSwapBuffer(rdram, static_cast<std::int32_t>(0x80380000));
    const std::uint64_t swapped_at = oslayer::total_vis();
    while (oslayer::total_vis() < swapped_at + 3 && !oslayer::exited()) ::usleep(1000);
    std::fprintf(stderr, "[Game] framebuffer of origin 0x380280: %d\n",
                 kesvara_resolve_vi_framebuffer(0x380280, 320, 2));
    std::fflush(stderr);
}

void game_entry(std::uint8_t* rdram, guest_context*) {
    std::fprintf(stderr, "[Game] running\n");
    std::fflush(stderr);
    if (std::getenv("KESVARA_TEST_VI") != nullptr) show_framebuffer(rdram);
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
    if (std::getenv("KESVARA_TEST_NO_GUEST_MEMORY") != nullptr) {
        runtime::detail::set_guest_memory_reserver([]() -> std::uint8_t* { return nullptr; });
    }
    static const kesvara::launcher::Game game{read_image, store_image, checks, no_native_game, game_entry, game_init};
    return kesvara::launcher::run(argc, argv, game);
}
