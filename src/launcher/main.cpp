// The program's entry point: the renderer context over the renderer host is
// the one the runtime creates.
#include "kesvara/launcher.hpp"
#include "kesvara/platform/event_pump.hpp"
#include "kesvara/platform/prism_context.hpp"

int main(int argc, char** argv) {
    kesvara::platform::set_render_context_factory(&kesvara::platform::PrismContext::create);
    return kesvara::launcher::run(argc, argv, kesvara::launcher::supported_game());
}
