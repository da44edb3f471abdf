#include "kesvara/screen_hooks.hpp"

namespace kesvara {

std::span<const HookHandler> stage_hook_handlers() { return {}; }

}  // namespace kesvara
