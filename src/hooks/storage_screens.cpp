#include "kesvara/screen_hooks.hpp"

namespace kesvara {

std::span<const HookHandler> storage_screen_handlers() { return {}; }

}  // namespace kesvara
