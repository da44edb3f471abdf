/*
 * Runs the game's storage screen without the player on its first showing and replaces its texts
 * with the port's wording. The entry hook decides once per process whether the automatic pass
 * starts; each update then refreshes the wording and takes the first choice, while the render and
 * schedule hooks hide the layers and adjust scheduled routines as long as the pass is active.
 * storage_startup_check is the common gate and also ends the pass. Texts are recognised byte for
 * byte against a prepared profile before anything is written over them.
 */
#include "kesvara/storage_screens.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "kesvara/guest_dispatch.hpp"
#include "kesvara/guest_span.hpp"
#include "kesvara/pak_services.hpp"
#include "kesvara/pal_profile_values.hpp"
#include "kesvara/pal_storage_text_forms.hpp"
#include "kesvara/screen_hooks.hpp"

namespace kesvara {
namespace {

// Guest locations.
constexpr std::uint32_t state_record_pointer = 0x8009E02Cu;
constexpr std::uint32_t main_state_record = 0x8013B418u;
constexpr std::uint32_t resource_pointer = 0x80143D6Cu;
constexpr std::uint32_t storage_resource = 0x802B4174u;
constexpr std::uint32_t screen_state = 0x802B4819u;
constexpr std::uint32_t screen_cursor = 0x802B4818u;
constexpr std::uint32_t pak_condition = 0x8012E167u;
constexpr std::uint32_t leave_word = 0x800C1124u;
constexpr std::uint32_t skip_opening = 0x8012E688u;
constexpr std::uint32_t first_layer = 0x80140478u;
constexpr std::uint32_t layer_bytes = 1160;
// One less than twelve layers of 1160 bytes: 12 * 1160 = 13920.
constexpr std::uint32_t layer_span = 13919;
constexpr std::uint32_t layers_hidden = 0x801439D8u;
constexpr std::uint32_t text_state = 0x800BDB20u;

// Game routines.
constexpr std::uint32_t screen_entry = 0x802B1CC8u;
constexpr std::uint32_t screen_update = 0x802B1D84u;
constexpr std::uint32_t opening_step = 0x802B2144u;
constexpr std::uint32_t selection_handler = 0x802B2868u;
constexpr std::uint32_t layer_routine = 0x80041A44u;
constexpr std::uint32_t sprite_routine = 0x80041B50u;
constexpr std::uint32_t text_routine = 0x80048660u;
constexpr std::uint32_t schedule_routine = 0x801B3960u;
constexpr std::uint32_t pak_file_routine = 0x80060140u;
constexpr std::uint32_t state_handlers = 0x802B45E0u;
constexpr std::array<std::uint32_t, 4> startup_routines{0x802B22F8u, 0x802B2758u, 0x802B2780u, 0x802B27C8u};

GuestRam guest_ram(std::uint8_t* rdram) { return {rdram, guest_ram_bytes}; }

// Guest words are kept in host order, so a single byte sits at its address XOR 3: guest 0x80000001
// is found at offset 2.
void set_byte(GuestRam ram, std::uint32_t address, std::uint8_t value) { ram[(address ^ 3u) - guest_ram_base] = value; }
// Halfwords swap places within their word, hence XOR 2. The address must be even, or the copy
// would straddle the wrong bytes.
void set_half(GuestRam ram, std::uint32_t address, std::uint16_t value) {
    std::memcpy(ram.data() + ((address ^ 2u) - guest_ram_base), &value, 2);
}

// Sign-extends as MIPS does for 32-bit values in 64-bit registers: 0x802B4174 becomes
// 0xFFFFFFFF802B4174. A zero-extended address would differ from what guest code holds.
gpr guest_value(std::uint32_t value) { return static_cast<gpr>(static_cast<std::int32_t>(value)); }

void call(std::uint32_t address, std::uint8_t* rdram, guest_context* ctx) { get_function(address)(rdram, ctx); }
void call(std::uint32_t address, std::uint8_t* rdram, guest_context* ctx, std::uint32_t a0) {
    ctx->r4 = guest_value(a0);
    call(address, rdram, ctx);
}
void call(std::uint32_t address, std::uint8_t* rdram, guest_context* ctx, std::uint32_t a0, std::uint32_t a1) {
    ctx->r5 = guest_value(a1);
    call(address, rdram, ctx, a0);
}
// A routine run with a copy of the caller's context: its register changes
// stay with the copy.
void call_with_copy(std::uint32_t address, std::uint8_t* rdram, const guest_context* ctx) {
    // Only the registers are kept apart. What the routine writes to guest RAM stays, and that is
    // how callers see the new screen state afterwards.
    guest_context copy = *ctx;
    call(address, rdram, &copy);
}

// ---- the profile ----------------------------------------------------------

PalStorageProfile built_in_profile() {
    namespace game_texts = pal_storage_text_forms;
    // Static because the profile built below holds pointers into these vectors and would dangle if
    // they went away with the call.
    static storage_detail::PalStoragePortForms forms;
    std::array<const std::uint8_t*, pal_storage_text_area_count> game{};
    for (std::size_t i = 0; i < game.size(); ++i) game[i] = game_texts::game[i];
    PalStorageProfile out = storage_detail::pal_storage_profile_over(
        game_texts::present, game, {game_texts::game_selected_values, game_texts::game_selected_compared}, forms);
    // pal_storage_profile_over leaves the resource at its default, so it is filled in here;
    // without it storage_owner would compare against an empty description.
    out.resource = pal_profile::pal_storage_resource;
    return out;
}

// A text form laid out as the area's bytes lie in guest RAM: the words the
// area touches, each byte at its address XOR 3, so that the area's whole words
// compare and copy as one block and only its edge bytes one by one.
class AreaImage {
public:
    AreaImage() = default;
    // With a start ending in 1 and a length of 10, the image covers 12 bytes: addresses 1 to 3 and
    // 8 to 10 are edge bytes, and 4 to 7 form the middle block. An area too short to hold a whole
    // word gets an empty middle, and the first loop of equals and write handles it all.
    AreaImage(std::uint32_t start, std::uint32_t length, const std::uint8_t* bytes)
        : start_(start), length_(length), first_word_(start & ~3u), image_(((start + length + 3u) & ~3u) - first_word_) {
        for (std::uint32_t i = 0; i < length; ++i) image_[((start + i) - first_word_) ^ 3u] = bytes[i];
        middle_begin_ = std::min((start + 3u) & ~3u, start + length);
        middle_end_ = std::max(middle_begin_, (start + length) & ~3u);
    }
    // False for a form that was not given. Such an image has start 0, which lies below the guest
    // RAM base, so equals and write are meant for filled images.
    explicit operator bool() const { return !image_.empty(); }

    bool equals(ConstGuestRam ram) const {
        // The edge words also hold bytes of neighbouring data, which the image has as zeros.
        // Comparing them as whole words would fail on an area that matches.
        for (std::uint32_t a = start_; a < middle_begin_; ++a)
            if (span_byte(ram, a) != image_[(a - first_word_) ^ 3u]) return false;
        if (std::memcmp(ram.data() + (middle_begin_ - guest_ram_base), image_.data() + (middle_begin_ - first_word_),
                        middle_end_ - middle_begin_) != 0)
            return false;
        for (std::uint32_t a = middle_end_; a < start_ + length_; ++a)
            if (span_byte(ram, a) != image_[(a - first_word_) ^ 3u]) return false;
        return true;
    }
    // Splits the area as equals does, so the neighbours that share its first and last word keep
    // their values.
    void write(GuestRam ram) const {
        for (std::uint32_t a = start_; a < middle_begin_; ++a) set_byte(ram, a, image_[(a - first_word_) ^ 3u]);
        std::memcpy(ram.data() + (middle_begin_ - guest_ram_base), image_.data() + (middle_begin_ - first_word_),
                    middle_end_ - middle_begin_);
        for (std::uint32_t a = middle_end_; a < start_ + length_; ++a) set_byte(ram, a, image_[(a - first_word_) ^ 3u]);
    }

private:
    std::uint32_t start_ = 0, length_ = 0, first_word_ = 0, middle_begin_ = 0, middle_end_ = 0;
    std::vector<std::uint8_t> image_;
};

struct PreparedArea {
    AreaImage game, startup, replacement;
};

// The profile with its texts laid out for comparison.
struct PreparedProfile {
    // Without texts the areas stay empty and test false. The images copy the text bytes, but
    // values still carries the profile's pointers, and kesvara_pal_storage_text reads the
    // selections through them, so that data must outlive this object.
    explicit PreparedProfile(const PalStorageProfile& profile) : values(profile) {
        if (!profile.texts_present) return;
        for (std::size_t i = 0; i < pal_storage_text_area_count; ++i) {
            const StorageTextArea& area = pal_storage_text_areas[i];
            const PalStorageTextForms& forms = profile.areas[i];
            auto image = [&area](const std::uint8_t* bytes) {
                return bytes == nullptr ? AreaImage{} : AreaImage(area.start, area.length, bytes);
            };
            areas[i].game = image(forms.game);
            // An area whose start-up wording is its replacement recognises and
            // writes the replacement for both.
            areas[i].startup = image(area.forms == StorageTextForms::startup_is_replacement ? forms.replacement
                                                                                           : forms.startup);
            areas[i].replacement = image(forms.replacement);
        }
    }
    PalStorageProfile values;
    std::array<PreparedArea, pal_storage_text_area_count> areas{};
};

const PreparedProfile& built_in_prepared() {
    static const PreparedProfile prepared(built_in_profile());
    return prepared;
}

// Null means the built-in profile. The release store pairs with the acquire load, so a reader that
// sees the pointer also sees the finished profile behind it.
std::atomic<const PreparedProfile*> installed{nullptr};

const PreparedProfile& prepared_profile() {
    if (const PreparedProfile* profile = installed.load(std::memory_order_acquire)) return *profile;
    return built_in_prepared();
}

// ---- the automatic start-up pass -----------------------------------------

// Guest threads run one at a time; the flags need no lock, and relaxed
// atomics keep their reads and writes whole wherever the threads run.
std::atomic<bool> storage_startup_seen{false};
// The active flag is set at screen entry and cleared by storage_startup_check. The seen flag is
// never reset, so leaving the screen and coming back does not start a second pass.
std::atomic<bool> storage_startup_active{false};

// The two pointers show that the storage screen is current, and the first eleven words at the
// resource address show that the expected data is really there. Until both hold, the screen's
// state bytes may belong to something else.
bool storage_owner(ConstGuestRam ram) {
    if (span_word(ram, state_record_pointer) != main_state_record) return false;
    if (span_word(ram, resource_pointer) != storage_resource) return false;
    std::array<std::uint32_t, 11> words;
    for (std::uint32_t i = 0; i < words.size(); ++i) words[i] = span_word(ram, storage_resource + 4 * i);
    return prepared_profile().values.resource.matches(words);
}

bool pak_condition_ready(ConstGuestRam ram) {
    const std::uint8_t condition = span_byte(ram, pak_condition);
    return condition == 4 || condition == 5;
}

// Whether the automatic pass goes on; ends it, never to return, when the
// screen is gone or its state leaves the pass.
bool storage_startup_check(GuestRam ram) {
    if (!storage_startup_active.load(std::memory_order_relaxed)) return false;
    auto end_pass = [] {
        storage_startup_active.store(false, std::memory_order_relaxed);
        return false;
    };
    // Ownership is settled before the state byte is read, since that byte means nothing once the
    // screen is gone.
    if (!storage_owner(ram)) return end_pass();
    const std::uint8_t state = span_byte(ram, screen_state);
    if (state == 2) {
        // A leave request in state 2 moves the screen to state 3 and ends the pass, so this check
        // can write guest RAM, whichever hook calls it.
        if (span_word(ram, leave_word) != 0) {
            set_byte(ram, screen_state, 3);
            return end_pass();
        }
        return true;
    }
    if (state > 15 || !(state == 0 || state == 1 || state == 4 || state == 5 || state == 15)) return end_pass();
    return true;
}

// Rewrites an area only while it holds the game's exact bytes. Text that is already changed no
// longer matches, so running this on every update is harmless, and areas lacking either form are
// passed over.
void storage_wording(GuestRam ram) {
    const PreparedProfile& profile = prepared_profile();
    for (std::uint8_t index : pal_storage_wording_areas) {
        const PreparedArea& area = profile.areas[index];
        if (area.game && area.startup && area.game.equals(ram)) area.startup.write(ram);
    }
}

// Takes the screen's first choice for the player: at most three steps of the
// selection handler, while each changes the state.
void storage_startup_continue(std::uint8_t* rdram, const guest_context* ctx) {
    const GuestRam ram = guest_ram(rdram);
    for (int step = 0; step < 3; ++step) {
        if (!storage_startup_active.load(std::memory_order_relaxed)) return;
        if (!storage_startup_check(ram)) return;
        const std::uint8_t state = span_byte(ram, screen_state);
        // States 0 and 4 count as a choice only with the cursor on entry 0; state 2 needs no
        // cursor test. In other states the pass waits for a later update.
        const bool choice = state == 2 || ((state == 0 || state == 4) && span_byte(ram, screen_cursor) == 0);
        if (!pak_condition_ready(ram) || !choice) return;
        call_with_copy(selection_handler, rdram, ctx);
        // An unchanged state means the handler did not act on the choice, and another step would
        // only repeat it. The next update tries again.
        if (span_byte(ram, screen_state) == state) return;
    }
}

// The wording and the opening step do not depend on the pass being active; only the last call
// does. It comes last because the opening step can change the state it reads.
void storage_follow_up(std::uint8_t* rdram, const guest_context* ctx) {
    const GuestRam ram = guest_ram(rdram);
    storage_wording(ram);
    if (pak_condition_ready(ram) && span_byte(ram, screen_state) == 15) call_with_copy(opening_step, rdram, ctx);
    storage_startup_continue(rdram, ctx);
}

// One of the twelve display layers the game's frame step draws.
bool startup_layer(std::uint32_t layer) {
    // The lower bound comes first because the subtraction is unsigned and would wrap. Offset
    // 12760, the twelfth layer, passes, while 13920 is a multiple of 1160 too but exceeds the
    // span.
    return layer >= first_layer && (layer - first_layer) % layer_bytes == 0 && layer - first_layer <= layer_span;
}

// These two addresses are hooked by the table below, so the wrappers ask for the original routine
// explicitly, in a form that can be passed on as a guest function.
void game_schedule(std::uint8_t* rdram, guest_context* ctx) { run_original_guest(schedule_routine, rdram, ctx); }
void game_pak_file_routine(std::uint8_t* rdram, guest_context* ctx) { run_original_guest(pak_file_routine, rdram, ctx); }

}  // namespace

const PalStorageProfile& pal_storage_profile() { return prepared_profile().values; }

namespace storage_detail {

// Builds the port's text forms into forms and returns a profile that points at them, so forms must
// outlive the profile and stay unchanged. When present is false it returns before reading the game
// pointers, which may then be null.
PalStorageProfile pal_storage_profile_over(bool present,
                                           const std::array<const std::uint8_t*, pal_storage_text_area_count>& game,
                                           PalStorageSelection game_selected, PalStoragePortForms& forms) {
    PalStorageProfile out{};
    out.texts_present = present;
    if (!present) return out;
    for (std::size_t i = 0; i < pal_storage_text_area_count; ++i) {
        std::vector<std::uint8_t> lead;
        if (i == pal_storage_selected_area) {
            // The selected area's lead lies inside the game's selection; a
            // byte the selection does not compare is taken as a blank.
            const std::size_t at = pal_storage_text_areas[i].start - pal_storage_selected_start;
            for (std::size_t k = 0; k < pal_storage_text_lead(i); ++k)
                lead.push_back(game_selected.compared[at + k] != 0 ? game_selected.values[at + k] : 0);
        } else {
            lead.assign(game[i], game[i] + pal_storage_text_lead(i));
        }
        forms.replacement[i] = pal_storage_whole_form(i, lead, pal_storage_port_replacement(i));
        forms.startup[i] = pal_storage_whole_form(i, lead, pal_storage_port_startup(i));
        // An empty form becomes a null pointer, which PreparedProfile turns into an image that
        // tests false.
        auto data = [](const std::vector<std::uint8_t>& v) { return v.empty() ? nullptr : v.data(); };
        out.areas[i] = {game[i], data(forms.startup[i]), data(forms.replacement[i])};
    }
    // Stored in forms before its addresses are taken; pointers into the returned temporary would
    // dangle.
    forms.replacement_selected = pal_storage_replacement_selection();
    out.game_selected = game_selected;
    out.replacement_selected = {forms.replacement_selected.values.data(), forms.replacement_selected.compared.data()};
    return out;
}

}  // namespace storage_detail

namespace storage_detail {
void use_pal_storage_profile(const PalStorageProfile* profile) {
    // Tests install a few profiles per process; each stays alive for the
    // process, so a hook that read the old one never sees it freed.
    static std::mutex mutex;
    static std::vector<std::unique_ptr<PreparedProfile>> kept;
    if (profile == nullptr) {
        installed.store(nullptr, std::memory_order_release);
        return;
    }
    // The lock guards the list, not readers, which use only the atomic pointer. Growing the list
    // moves the owning pointers but not the profiles, so references already handed out stay valid.
    std::lock_guard lock(mutex);
    kept.push_back(std::make_unique<PreparedProfile>(*profile));
    installed.store(kept.back().get(), std::memory_order_release);
}
}  // namespace storage_detail

void schedule_automatic_storage(std::uint8_t* rdram, guest_context* ctx) {
    kesvara_pal_storage_schedule(rdram, ctx, game_schedule);
}

void write_original_save_file(std::uint8_t* rdram, guest_context* ctx) {
    run_pak_file_write(rdram, ctx, game_pak_file_routine);
}

std::span<const HookHandler> storage_screen_handlers() {
    static constexpr std::array<HookHandler, 5> handlers{{
        {layer_routine, kesvara_pal_automatic_storage_render},
        {pak_file_routine, write_original_save_file},
        {schedule_routine, schedule_automatic_storage},
        {screen_entry, kesvara_pal_automatic_storage_ui},
        {screen_update, kesvara_pal_automatic_storage_update},
    }};
    return handlers;
}

}  // namespace kesvara

using namespace kesvara;

extern "C" void kesvara_pal_automatic_storage_ui(std::uint8_t* rdram, guest_context* ctx) {
    const GuestRam ram = guest_ram(rdram);
    call(0x8000C174u, rdram, ctx);
    call(0x8000C474u, rdram, ctx, storage_resource);
    // Read before the seen flag is set below. The first entry uses up the chance even when the
    // ownership test fails.
    const bool first = !storage_startup_seen.load(std::memory_order_relaxed);
    storage_startup_active.store(first && storage_owner(ram), std::memory_order_relaxed);
    storage_startup_seen.store(true, std::memory_order_relaxed);
    // The game skips the opening step in state 15 too; here state 15 takes it.
    const std::uint8_t state = span_byte(ram, screen_state);
    if (span_byte(ram, skip_opening) == 0 && state != 14 && state != 16) call(opening_step, rdram, ctx);
    storage_follow_up(rdram, ctx);
    call(0x8000C5E4u, rdram, ctx);
    call(0x8000CD3Cu, rdram, ctx);
    call(0x8000CC5Cu, rdram, ctx, screen_update, 48);
}

extern "C" void kesvara_pal_automatic_storage_update(std::uint8_t* rdram, guest_context* ctx) {
    const GuestRam ram = guest_ram(rdram);
    // Run here and again after the state handler, because the handler can bring up a new state or
    // fresh game wording that should be dealt with in the same update.
    storage_follow_up(rdram, ctx);
    call(0x803C3DDCu, rdram, ctx);
    call(0x801B576Cu, rdram, ctx);
    // The state handler the input result selects from the game's table.
    const std::uint32_t input = static_cast<std::uint32_t>(ctx->r2);
    // Entries are four-byte routine addresses, so input 2 reads 0x802B45E8. If the entry lies
    // outside guest RAM no handler runs, but the rest of the update still does.
    const std::uint32_t entry = state_handlers + 4u * input;
    if (guest_range_inside(entry, 4)) call(span_word(ram, entry), rdram, ctx);
    storage_follow_up(rdram, ctx);
    call(0x80009EF0u, rdram, ctx);
    // Saved just before the cursor routine, so that the last call answers only to a change made
    // there, not to one made by the handler or the follow-up.
    const std::uint8_t cursor = span_byte(ram, screen_cursor);
    call(0x80009E90u, rdram, ctx, screen_cursor, span_byte(ram, screen_state) == 9 ? 2 : 1);
    if (span_byte(ram, screen_cursor) != cursor) call(0x801B7E00u, rdram, ctx);
}

extern "C" void kesvara_pal_automatic_storage_render(std::uint8_t* rdram, guest_context* ctx) {
    const GuestRam ram = guest_ram(rdram);
    const std::uint32_t layer = static_cast<std::uint32_t>(ctx->r4);
    // The layer test comes first, so unrelated layers never touch the pass. If the check ends the
    // pass during this call, the layer is drawn normally at once.
    if (!startup_layer(layer) || !storage_startup_check(ram)) {
        run_original_guest(layer_routine, rdram, ctx);
        return;
    }
    // Hidden: the elements walked as the game walks them, nothing drawn, the
    // text state reset after each text element as the game's drawing does.
    if (span_byte(ram, layers_hidden) == 1) return;
    // The count is one byte at offset 1156, in the layer's last word. At most 255 pointers of four
    // bytes end at offset 1020, so the list cannot run into it.
    const std::uint8_t count = span_byte(ram, layer + 0x484u);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t element = span_word(ram, layer + 4 * i);
        // Eight bytes must be inside guest RAM for the type byte at offset 4 to be readable; a bad
        // pointer skips that element, not the rest of the layer.
        if (!guest_range_inside(element, 8) || span_byte(ram, element + 4) != 2) continue;
        set_span_word(ram, text_state, 0x80041980u);
        set_half(ram, text_state + 4, 0xFFFF);
        set_half(ram, text_state + 6, 0xFFFF);
        set_half(ram, text_state + 8, 0xFFFF);
        set_half(ram, text_state + 10, 0);
    }
}

// While the pass is active, the second argument is forced to 1 for the four start-up routines.
// Other routines, and calls outside the pass, go through with their arguments untouched.
extern "C" void kesvara_pal_storage_schedule(std::uint8_t* rdram, guest_context* ctx, guest_function* routine) {
    const std::uint32_t scheduled = static_cast<std::uint32_t>(ctx->r4);
    if (storage_startup_check(guest_ram(rdram)) &&
        std::find(startup_routines.begin(), startup_routines.end(), scheduled) != startup_routines.end())
        ctx->r5 = 1;
    routine(rdram, ctx);
}

extern "C" bool kesvara_pal_storage_loading(std::uint8_t* rdram) {
    const GuestRam ram = guest_ram(rdram);
    return storage_startup_check(ram) && pak_condition_ready(ram);
}

// Answers whether the text behind a record is now the port's replacement. On false nothing has
// been written, and the record's text stays as it was.
extern "C" bool kesvara_pal_storage_text(std::uint8_t* rdram, std::uint64_t record) {
    const auto address = static_cast<std::uint32_t>(record);
    // Accepts only a properly sign-extended address: 0xFFFFFFFF80100000 passes, 0x0000000080100000
    // does not.
    if (record != static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(address))))
        return false;
    // The highest aligned offset that passes is 0x7FFFDC, and 36 bytes from there end exactly at
    // 0x800000; the reads below go no further than offset 0x17.
    if (address < guest_ram_base || (address & 3u) != 0 || address - guest_ram_base >= 0x7FFFDDu) return false;
    const GuestRam ram = guest_ram(rdram);
    if (span_byte(ram, address + 5) != 0) return false;
    const std::uint32_t text = span_word(ram, address + 0x14);
    if (text < guest_ram_base || text >= guest_ram_end) return false;
    const std::uint32_t physical = text - guest_ram_base;
    const auto found =
        std::lower_bound(pal_storage_text_key_pointers.begin(), pal_storage_text_key_pointers.end(), physical);
    // lower_bound needs the pointers sorted and returns the first one not below the target, so
    // equality must be tested. The index found also serves the key table, so both must keep the
    // same order.
    if (found == pal_storage_text_key_pointers.end() || *found != physical) return false;
    const StorageTextKey* const key = &pal_storage_text_keys[static_cast<std::size_t>(found - pal_storage_text_key_pointers.begin())];
    const PreparedProfile& profile = prepared_profile();
    if (!profile.values.texts_present) return false;
    const PreparedArea& area = profile.areas[key->area];
    if (key->area == pal_storage_selected_area) {
        // Bytes not marked as compared may hold anything. Either the game's selection or the
        // replacement's is accepted, so here an area already rewritten is simply written again.
        auto selected = [&ram](const PalStorageSelection& selection) {
            for (std::uint32_t i = 0; i < pal_storage_selected_length; ++i)
                if (selection.compared[i] != 0 &&
                    span_byte(ram, pal_storage_selected_start + i) != selection.values[i])
                    return false;
            return true;
        };
        if (!selected(profile.values.game_selected) && !selected(profile.values.replacement_selected)) return false;
    } else {
        // Already rewritten: the replacement is in place, nothing to write.
        if (area.replacement.equals(ram)) return true;
        if (!area.game.equals(ram) && !(area.startup && area.startup.equals(ram))) return false;
    }
    // Writes the whole area, not just this record's text, so a later record in the same area that
    // is not the selected one finds the replacement in place.
    area.replacement.write(ram);
    return true;
}
