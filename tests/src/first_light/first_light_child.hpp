// The end of a first-light case in its child process: the picture waited for
// on the screen, the renderer context closed, and the validation layer's
// messages taken; each reason printed for the parent's report.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "kesvara/platform/prism_context.hpp"
#include "prism/prism_port_hooks.hpp"
#include "rhi_test_device.hpp"
#include "src/first_light/first_light_scene.hpp"

namespace first_light {

// True when presentUntilShown sees the window show `expected`; else its
// reason is printed.
inline bool shownAsExpected(kesvara::platform::PrismContext& context, SDL_Window* window, const Case& c,
                            const std::vector<Rgb>& expected, int screenWidth, int screenHeight,
                            std::uint32_t viOrigin) {
    const std::string why = presentUntilShown(context, window, c, expected, screenWidth, screenHeight, viOrigin);
    if (!why.empty()) std::printf("%s\n", why.c_str());
    return why.empty();
}

// Shuts the context down, drops it, and clears the hooks its renderer set.
inline void closeContext(std::unique_ptr<kesvara::platform::PrismContext>& context) {
    context->shutdown();
    context.reset();
    Prism::portHooks() = Prism::PortHooks();
}

// True when the validation layer said nothing since the last take; else its
// messages are printed.
inline bool noValidationMessages() {
    const std::string messages = rhi_test::takeValidationMessages();
    if (!messages.empty()) std::printf("validation messages:\n%s", messages.c_str());
    return messages.empty();
}

}  // namespace first_light
