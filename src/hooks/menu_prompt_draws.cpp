#include "kesvara/menu_prompt_draws.hpp"

#include "kesvara/guest_dispatch.hpp"

namespace kesvara {

void draw_physical_prompt(std::uint8_t* rdram, guest_context* ctx) { run_original_guest(0x80041B50u, rdram, ctx); }

void draw_encoded_physical_prompt(std::uint8_t* rdram, guest_context* ctx) {
    run_original_guest(0x80048660u, rdram, ctx);
}

}  // namespace kesvara
