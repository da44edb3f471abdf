// The registration of a build that carries no translated game code: no
// sections, so every guest address of the game is unmapped.
#include "dispatch_internal.hpp"
#include "kesvara/game_boot.hpp"
#include "kesvara/section_registry.hpp"

namespace kesvara {

const GeneratedSections& generated_sections() {
    static const GeneratedSections none{nullptr, 0};
    return none;
}

}  // namespace kesvara

// The game's own osPfsInitPak exists only in translated game code; without it
// the game that would call it does not run either.
extern "C" void kesvara_original_80060DD0(std::uint8_t*, guest_context*) {
    kesvara::dispatch_detail::stop_execution("Verified original hook body is not active in the selected code map.");
}
