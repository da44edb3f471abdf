#include "kesvara/port_hooks.hpp"

#include <array>

#include "kesvara/guest_dispatch.hpp"
#include "kesvara/widescreen_hooks.hpp"

namespace kesvara {
namespace {

constexpr std::array<HookHandler, 3> handlers{{
    {0x80022D90u, test_wide_far_visibility},
    {0x80023488u, update_wide_visibility},
    {0x80024A10u, update_wide_world_corners},
}};

}  // namespace

std::span<const HookHandler> port_hook_handlers() { return handlers; }

void install_port_hooks() { install_hook_handlers(port_hook_handlers()); }

}  // namespace kesvara
