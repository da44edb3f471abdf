#include "support/test_controller.hpp"

#include <SDL.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "input_ports_internal.hpp"
#include "kesvara/platform/event_pump.hpp"
#include "support/controller_script.hpp"
#include "support/virtual_pad.hpp"

namespace test_support::test_controller {
namespace {

namespace platform = kesvara::platform;

// The script's view of port 0. Used only from the pump hook, which the event
// pump calls with the input mutex held.
class PortPad final : public ScriptPad {
public:
    explicit PortPad(VirtualPad& pad) : pad_(pad) {}

    void set_button(int button, bool down) override { pad_.set_button(button, down); }
    void set_axis(int axis, int value) override { pad_.set_axis(axis, value); }

    // The pad's state as the platform last sampled it (SDL updates it when
    // the event pump polls), which both the game's reads and the PC menus'
    // turns take; only while port 0 holds this pad. The port's console word
    // is no witness: it stays clear while a PC menu holds the input.
    bool shows(int button) override {
        const platform::Port& port = platform::input_detail::ports()[0];
        if (port.controller == nullptr || port.keyboard_active ||
            SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(port.controller)) != pad_.instance()) {
            return false;
        }
        return SDL_GameControllerGetButton(port.controller, static_cast<SDL_GameControllerButton>(button)) != 0;
    }

    std::uint64_t reads() override { return platform::input_detail::ports()[0].football_si_input.sequence; }

    // As the player closing the window: the event pump's quit handling.
    void quit() override {
        SDL_Event event;
        SDL_zero(event);
        event.type = SDL_QUIT;
        SDL_PushEvent(&event);
    }

private:
    VirtualPad& pad_;
};

struct Controller {
    ScriptPlayer player;
    std::unique_ptr<VirtualPad> pad;
};

Controller& controller() {
    static Controller instance;
    return instance;
}

bool report(const std::string& error) {
    std::fprintf(stderr, "[Script] error: %s\n", error.c_str());
    std::fflush(stderr);
    return false;
}

}  // namespace

void add_condition(const std::string& name, std::function<bool()> holds) {
    controller().player.add_condition(name, std::move(holds));
}

bool load(std::string_view script) {
    const std::string error = controller().player.load(script);
    return error.empty() || report(error);
}

bool load_from_environment() {
    const char* path = std::getenv(script_variable);
    if (path == nullptr) return true;
    std::ifstream file(path, std::ios::binary);
    if (!file) return report(std::string("cannot read the script ") + path);
    std::ostringstream text;
    text << file.rdbuf();
    return load(text.str());
}

namespace {

void initialize() {
    if (controller().player.loaded()) controller().pad = std::make_unique<VirtualPad>();
}

void pump() {
    auto& state = controller();
    if (state.pad == nullptr) return;
    PortPad port(*state.pad);
    state.player.advance(port, stderr);
}

void shutdown() { controller().pad.reset(); }

int device_instance() {
    const auto& pad = controller().pad;
    return pad != nullptr ? pad->instance() : -1;
}

// In place from the program's start, before the platform starts.
const kesvara::test_controller::Hooks hooks{initialize, pump, shutdown, device_instance};
[[maybe_unused]] const kesvara::test_controller::Hooks* const replaced = kesvara::test_controller::set_hooks(&hooks);

}  // namespace
}  // namespace test_support::test_controller
