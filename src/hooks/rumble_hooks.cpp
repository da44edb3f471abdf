#include <array>
#include <cstddef>

#include "kesvara/pal_screen_patches.hpp"
#include "kesvara/screen_hooks.hpp"

namespace kesvara {
namespace {

struct Handlers {
    std::array<HookHandler, 6> rows{};
    std::size_t count = 0;
};

// The expansion notice's skip always; a rumble skip only when it is built in,
// so that without it the game's own step answers.
Handlers gather() {
    Handlers out;
    out.rows[out.count++] = {0x802B1FDCu, kesvara_pal_skip_expansion_notice};
    for (const PalPatch& patch : pal_rumble_skip_patches())
        if (patch.routine != nullptr) out.rows[out.count++] = {patch.address, patch.routine};
    return out;
}

}  // namespace

std::span<const HookHandler> rumble_screen_handlers() {
    static const Handlers handlers = gather();
    return {handlers.rows.data(), handlers.count};
}

}  // namespace kesvara
