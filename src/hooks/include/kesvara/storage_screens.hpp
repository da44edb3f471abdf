// The storage screen the game shows at start: its messages rewritten, its
// opening step also in state 15, and, on the first visit after the program
// starts, an automatic pass that hides the screen behind a loading caption and
// takes its first choice; and the game's controller-pak file writes bracketed
// in the pak store's write transaction. Written natively against guest
// memory; game routines run by guest address through the call dispatch.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "guest/guest.h"
#include "kesvara/pal_storage_port_texts.hpp"
#include "kesvara/pal_storage_text_table.hpp"
#include "kesvara/profile_entry.hpp"

// The storage screen's entry (0x802B1CC8), its per-frame update (0x802B1D84)
// and the drawing of one display layer (0x80041A44).
extern "C" void kesvara_pal_automatic_storage_ui(std::uint8_t* rdram, guest_context* ctx);
extern "C" void kesvara_pal_automatic_storage_update(std::uint8_t* rdram, guest_context* ctx);
extern "C" void kesvara_pal_automatic_storage_render(std::uint8_t* rdram, guest_context* ctx);
// The scheduling hook's body: the count of the four start-up routines becomes
// 1 during the automatic pass; then the game's routine runs.
extern "C" void kesvara_pal_storage_schedule(std::uint8_t* rdram, guest_context* ctx, guest_function* routine);
// True while the start-up loading caption shows (the automatic pass is on the
// storage screen with the pak condition byte at 4 or 5).
extern "C" bool kesvara_pal_storage_loading(std::uint8_t* rdram);
// Rewrites the text a text record points to when it is one of the storage
// texts in a recognised form; true when it wrote the replacement.
extern "C" bool kesvara_pal_storage_text(std::uint8_t* rdram, std::uint64_t record);

namespace kesvara {

// The game's scheduling of a routine with a count (0x801B3960).
void schedule_automatic_storage(std::uint8_t* rdram, guest_context* ctx);
// The game's controller-pak file read/write routine (0x80060140).
void write_original_save_file(std::uint8_t* rdram, guest_context* ctx);

// The profile's storage values: the storage screen's resource words and the
// texts' forms (null where the area has no such form). The game's texts are
// the game profile's; the start-up wordings and replacements are the port's
// own over the game's lead bytes.
struct PalStorageTextForms {
    const std::uint8_t* game;
    const std::uint8_t* startup;
    const std::uint8_t* replacement;
};
struct PalStorageSelection {
    const std::uint8_t* values;    // pal_storage_selected_length bytes
    const std::uint8_t* compared;  // 1 where the byte is compared
};
struct PalStorageProfile {
    ProfileWords<11> resource;
    bool texts_present;
    std::array<PalStorageTextForms, pal_storage_text_area_count> areas;
    PalStorageSelection game_selected;
    PalStorageSelection replacement_selected;
};

// The build's own values, or those a test put in place.
const PalStorageProfile& pal_storage_profile();

namespace storage_detail {
// The seam through which tests run the storage hooks over a synthetic
// profile; null puts the build's own back. Not for use while hooks run.
void use_pal_storage_profile(const PalStorageProfile* profile);

// The port's forms composed over a build's game texts, kept for the profile
// that points into them.
struct PalStoragePortForms {
    std::array<std::vector<std::uint8_t>, pal_storage_text_area_count> startup, replacement;
    PalStorageSelectionBytes replacement_selected;
};
// The texts of a profile whose game texts are `game` (null for the selected
// area) and `game_selected`: the port's start-up wordings and replacements,
// each with the game's lead bytes, written into `forms`. Without the game's
// texts (`present` false) no text is recognised. The resource is left empty.
PalStorageProfile pal_storage_profile_over(bool present,
                                           const std::array<const std::uint8_t*, pal_storage_text_area_count>& game,
                                           PalStorageSelection game_selected, PalStoragePortForms& forms);
}  // namespace storage_detail

}  // namespace kesvara
