#include "kesvara/native_game.hpp"

#include "kesvara/prompt_encoded.hpp"
#include "kesvara/prompt_text.hpp"
#include "kesvara/prompt_textures.hpp"
#include "kesvara/pal_shadow_vertices.hpp"
#include "kesvara/section_registry.hpp"
#include "kesvara/transform_runtime.hpp"

namespace kesvara {

TransformGuestLayout pal_transform_guest_layout() {
    TransformGuestLayout layout;
    layout.record_pools = {{{0x145624u, 285, 152}, {0x14FF5Cu, 900, 96}}};
    layout.arena_base = 0xA7848u;
    layout.arena_size = 0x5100u;
    layout.frame_index_address = 0x9DED0u;
    layout.arena_cursor_address = 0xB1A48u;
    layout.arena_limit_address = 0xB1A4Cu;
    layout.scene_high_address = 0x13B446u;
    layout.scene_low_address = 0x13B44Cu;
    layout.perspective_addresses = {0xC1AC0u, 0xC1B00u};
    layout.camera_addresses = {0xCC388u, 0xCC3C8u, 0xCC408u, 0xCC448u};
    layout.microcode = {{{0x69AD0u, 0x99EF0u}, {0x6AE60u, 0x9A310u}}};
    layout.match_scene = 0x604;
    layout.epoch_addresses = {0x13B452u, 0x12DE27u, 0xC81A4u, 0};
    layout.epoch_count = 3;
    layout.replay_counter_address = 0x12DDF0u;
    layout.replay_state_address = 0x12DE27u;
    layout.replay_state_value = 3;
    layout.replay_modulus = 68;
    layout.replay_enabled = true;
    layout.extended_arena_base = 0x7C0000u;
    layout.extended_arena_size = 0x10000u;
    return layout;
}

void initialize_native_game() {
    register_generated_sections(section_registry());
    // The title screen's start text, in every build: its bytes are the game's
    // own text, compared in place.
    configure_title_prompt({0x9AB98u, 1, {'P', 'R', 'E', 'S', 'S', ' ', 'S', 'T', 'A', 'R', 'T', '\0'}});
    // The prompt texture guard; a profile without the two button textures'
    // digests adapts no prompt texture, and no guard is installed.
    const PromptTextureLayout prompts = pal_en_prompt_texture_layout();
    const bool buttons_proven = !prompts.button_hashes[0].texels.empty() && !prompts.button_hashes[0].palette.empty() &&
                                !prompts.button_hashes[1].texels.empty() && !prompts.button_hashes[1].palette.empty();
    if (buttons_proven) configure_prompt_textures(prompts);
    // The encoded menu messages that have a digest in the profile; with none,
    // no guard is installed and no message is rewritten.
    const EncodedPromptLayout encoded = pal_en_encoded_prompt_layout();
    if (!encoded.messages.empty()) configure_encoded_menu_prompts(encoded);
    configure_transform_runtime(pal_transform_guest_layout());
    configure_pal_shadow_vertices(true);
}

}  // namespace kesvara
