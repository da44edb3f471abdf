#include "kesvara/detail_hooks.hpp"

#include <array>

#include "kesvara/pal_patches.hpp"

namespace kesvara {
namespace {

constexpr std::uint32_t high_initializer_routine = 0x80008C30u;
constexpr std::uint32_t framebuffer_allocator_routine = 0x8001D480u;
constexpr std::uint32_t model_detail_routine = 0x800300D0u;
constexpr std::uint32_t sprite_routine = 0x807AA008u;

}  // namespace

std::span<const HookHandler> detail_hook_handlers() {
    static const auto rows = [] {
        struct Rows {
            std::array<HookHandler, 6> handlers;
            std::size_t count = 0;
        } out;
        const auto add = [&out](std::uint32_t address, guest_function* handler) {
            if (handler != nullptr) out.handlers[out.count++] = {address, handler};
        };
        add(high_initializer_routine, kesvara_pal_fixed_high_initializer);
        add(framebuffer_allocator_routine, kesvara_pal_framebuffer_allocator);
        // Patches that come with the profile's sources; without one the row
        // stays empty and the game's routine answers.
        add(model_detail_routine, pal_max_detail_models_patch());
        add(sprite_routine, pal_high_sprite_edges_patch());
        return out;
    }();
    return {rows.handlers.data(), rows.count};
}

}  // namespace kesvara
