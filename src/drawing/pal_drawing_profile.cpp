/*
 * Holds the profile that the drawing code checks guest memory against, as an atomic pointer that
 * starts at built-in constants and can be swapped at run time, and ends the process with a message
 * when a drawing cannot be completed.
 */
#include "kesvara/pal_drawing_profile.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "drawing_call.hpp"
#include "kesvara/game_boot.hpp"
#include "kesvara/pal_profile_values.hpp"
#include "kesvara/pal_revision.hpp"

namespace kesvara {
namespace {

using namespace pal_profile;

const PalDrawingProfile built_in{
    pal_sound_routine_code, pal_sound_append_code, pal_sprite_init_code,
    pal_image_routine_code, pal_sprite_routine_code, pal_text_routine_code,
    pal_font_sheet,         pal_menu_asset_21,     pal_menu_asset_66,
    pal_revision.sha256,
};

std::atomic<const PalDrawingProfile*> active{&built_in};

}  // namespace

const PalDrawingProfile& pal_drawing_profile() { return *active.load(std::memory_order_acquire); }

namespace profile_detail {
// Null restores built_in. Otherwise just the pointer is kept, so the caller's profile has to
// outlive its use.
void use_pal_drawing_profile(const PalDrawingProfile* profile) {
    active.store(profile == nullptr ? &built_in : profile, std::memory_order_release);
}
}  // namespace profile_detail

namespace drawing {
void stop_drawing(const char* message) {
    runtime_message(message);
    std::_Exit(1);
}
}  // namespace drawing

}  // namespace kesvara
