// The menu-sprite runtime: the game's sprite, text, canvas and radar draws
// turned into menu element ids by the rectangles they append to the display
// list, frame by frame, and frozen per graphics task into snapshots that are
// handed to the graphics thread in task order.
#include "menu_sprite_runtime_internal.hpp"

#include <algorithm>
#include <iterator>

#include "base/sha256.hpp"
#include "menu_guest_memory.hpp"

namespace kesvara {
namespace {

using namespace menu_detail;

// The semantic scope of the calling thread.
thread_local std::uint64_t semantic_owner = 0;
// Number of the next draw in the open scope that belongs to no pool slot; it tells apart several
// such draws under one owner.
thread_local std::uint32_t semantic_ordinal = 0;

constexpr std::uint32_t current_buffer_word = 0xA4AA4u;
constexpr std::uint32_t write_position_word = 0x9E0C8u;
constexpr std::uint32_t screen_record_word = 0x9E02Cu;
// The value expected in the word at screen_record_word, a KSEG0 address and not an offset to read
// from. The flag byte and the size word below lie 0x12 and 0x14 bytes into the record it points
// to.
constexpr std::uint32_t screen_record = 0x8013B418u;
constexpr std::uint32_t resolution_flag_byte = 0x13B42Au;
constexpr std::uint32_t screen_size_word = 0x13B42Cu;
constexpr std::uint32_t sprite_pool = 0x13C47Cu;
constexpr std::uint32_t sprite_count = 273;
constexpr std::uint32_t sprite_stride = 60;
constexpr std::uint32_t text_pool = 0x1650DCu;
constexpr std::uint32_t text_count = 80;
constexpr std::uint32_t text_stride = 40;
constexpr std::uint32_t buffer_span = 0x10000u;
constexpr std::uint64_t semantic_bit = std::uint64_t{1} << 63;

// Gives a slot only for the exact start of a record: sprite_pool + 120 is slot 2, while
// sprite_pool + 121 and an address past the last slot give nothing.
std::optional<std::uint32_t> pool_slot(std::uint32_t physical, std::uint32_t base, std::uint32_t count,
                                       std::uint32_t stride) {
    if (physical < base) return std::nullopt;
    const std::uint32_t offset = physical - base;
    if (offset / stride >= count || offset % stride != 0) return std::nullopt;
    return offset / stride;
}

bool is_display_buffer(std::uint32_t base) { return base == buffer_a || base == buffer_b; }

bool is_menu_microcode(std::uint32_t ucode, std::uint32_t ucode_data) {
    return (ucode == 0x69AD0u && ucode_data == 0x99EF0u) || (ucode == 0x6AE60u && ucode_data == 0x9A310u);
}

// All three pointers must reduce to physical offsets. Submission and consumption both build their
// key here, so a task whose pointers are spelled in KSEG0 in one place and physically in the other
// still compares equal.
std::optional<MenuTaskIdentity> task_identity(const TransformTaskFingerprint& task) {
    const auto data = physical_argument(task.data_ptr);
    const auto ucode = physical_argument(task.ucode);
    const auto ucode_data = physical_argument(task.ucode_data);
    if (!data || !ucode || !ucode_data) return std::nullopt;
    return MenuTaskIdentity{*data, *ucode, *ucode_data, task.data_size};
}

// The display-list buffer whose commands hold a task's list.
std::optional<std::uint32_t> task_buffer(std::uint32_t data) {
    // Both ranges are inclusive and 0x10000 bytes long. An address in the gap between them, such
    // as 0xE0330, belongs to neither buffer.
    if (data >= 0xD0328u && data <= 0xE0327u) return buffer_a;
    if (data >= 0xE0388u && data <= 0xF0387u) return buffer_b;
    return std::nullopt;
}

}  // namespace

MenuCommandTable::MenuCommandTable(Map map) : table_(std::make_shared<Map>(std::move(map))) {}

// Installs a fresh map and leaves the old one alone, so tables copied earlier keep their contents.
MenuCommandTable& MenuCommandTable::operator=(Map map) {
    table_ = std::make_shared<Map>(std::move(map));
    return *this;
}

const MenuCommandTable::Map& MenuCommandTable::empty_map() {
    static const Map none;
    return none;
}

// Copy on write: tables share one map until one of them changes it, and the map is cloned first if
// anyone else holds it. Without the clone, erasing from one snapshot would also alter the
// published table and other snapshots.
MenuCommandTable::Map& MenuCommandTable::writable() {
    if (!table_)
        table_ = std::make_shared<Map>();
    else if (table_.use_count() != 1)
        table_ = std::make_shared<Map>(*table_);
    return *table_;
}

MenuCommandTable::size_type MenuCommandTable::erase(std::uint32_t command) {
    // Looking first avoids cloning a shared map when there is nothing to erase.
    if (!table_ || !table_->contains(command)) return 0;
    return writable().erase(command);
}

// Scopes nest: the inner one counts from 0 and the outer one resumes its owner and count when the
// inner one ends. Both variables are thread-local, so a scope affects only draws observed on the
// thread that opened it.
MenuSpriteSemanticScope::MenuSpriteSemanticScope(std::uint64_t id)
    : saved_owner_(semantic_owner), saved_ordinal_(semantic_ordinal) {
    semantic_owner = id;
    semantic_ordinal = 0;
}

MenuSpriteSemanticScope::~MenuSpriteSemanticScope() {
    semantic_owner = saved_owner_;
    semantic_ordinal = saved_ordinal_;
}

namespace menu_detail {

Runtime::Runtime(bool enable, std::uint32_t first_element_id) : enabled(enable), next_element_id(first_element_id) {}

bool Runtime::configure(std::span<const std::uint8_t> game_image, std::string_view expected_digest) {
    // An empty digest fails the length test, so a build without a known digest leaves the runtime
    // as it was. Hashing the 16 MiB image happens before the lock is taken, which keeps other
    // callers from waiting on it.
    if (game_image.size() != 0x1000000u || expected_digest.size() != 64) return false;
    if (base::sha256_hex(game_image) != expected_digest) return false;
    Guard guard(mutex);
    enabled = true;
    return true;
}

// A new generation makes later draws from the slot a new owner, so a reused record does not
// inherit the ids of its former contents. Sprites and texts draw from one counter, which keeps
// their owners distinct.
void Runtime::observe_sprite_initialization(std::uint64_t record) {
    Guard guard(mutex);
    const auto physical = physical_argument(record);
    if (!physical) return;
    if (const auto slot = pool_slot(*physical, sprite_pool, sprite_count, sprite_stride))
        sprite_generations[*slot] = ++next_generation;
}

void Runtime::observe_text_initialization(std::uint64_t record) {
    Guard guard(mutex);
    const auto physical = physical_argument(record);
    if (!physical) return;
    if (const auto slot = pool_slot(*physical, text_pool, text_count, text_stride))
        text_generations[*slot] = ++next_generation;
}

// Accepts only a write position on an 8-byte command boundary, at least one command past the start
// of a known buffer and no further than buffer_span.
bool Runtime::position_check(std::span<const std::uint8_t> rdram) const {
    const std::uint32_t base = read_word(rdram, current_buffer_word);
    if (!is_display_buffer(base)) return false;
    const std::uint32_t position = read_word(rdram, write_position_word);
    return position % 8 == 0 && position >= base + 8 && position <= base + buffer_span;
}

// Ties the frame to the buffer now being written. Once rectangles are recorded, a different buffer
// means the records no longer describe one list, so the frame is dropped. The snapshot kept for
// this buffer goes too, since its commands are being overwritten.
bool Runtime::claim_buffer(std::span<const std::uint8_t> rdram) {
    const std::uint32_t base = read_word(rdram, current_buffer_word);
    if (!recorded.empty() && base != frame_buffer) {
        drop_frame();
        return false;
    }
    frame_buffer = base;
    slot_of(base).reset();
    return true;
}

// Anything other than buffer_a selects the second slot, so callers establish first that the value
// is one of the two buffers.
std::shared_ptr<const MenuSpriteTaskSnapshot>& Runtime::slot_of(std::uint32_t buffer) {
    return buffer_snapshots[buffer == buffer_a ? 0 : 1];
}

MenuSpriteObservation Runtime::observe_sprite_before(std::span<const std::uint8_t> rdram, std::uint64_t record) {
    return before(rdram, record, false);
}

MenuSpriteObservation Runtime::observe_text_before(std::span<const std::uint8_t> rdram, std::uint64_t record) {
    return before(rdram, record, true);
}

// Works out who is drawing and where the list stands, then leaves an entry in pending for
// observe_after to finish. An empty result means the draw is not tracked, and observe_after
// ignores it.
MenuSpriteObservation Runtime::before(std::span<const std::uint8_t> rdram, std::uint64_t record, bool text) {
    if (!is_guest_memory(rdram)) return {};
    Guard guard(mutex);
    // The position check must come first: it proves that the current buffer is one of the two that
    // claim_buffer can handle.
    if (!frame_open_ || !position_check(rdram) || !claim_buffer(rdram)) return {};
    const auto physical = physical_argument(record);
    if (!physical) return {};
    const std::uint32_t address = *physical;
    // The limits leave room for the reads below. For a sprite, 0x7FFFC4 + 60 is exactly 0x800000,
    // the end of guest memory.
    if (text ? (address > 0x7FFFDCu || address % 4 != 0) : address > 0x7FFFC4u) return {};

    // The sprite pool is tried for text draws as well, and wins if it matches. The text pool is
    // tried only for text draws, so a sprite draw from there needs a semantic scope.
    const auto sprite_slot = pool_slot(address, sprite_pool, sprite_count, sprite_stride);
    const auto text_slot = text ? pool_slot(address, text_pool, text_count, text_stride) : std::nullopt;
    if (text_slot && read_byte(rdram, address + 4) != 2) return {};

    std::uint64_t owner = 0;
    std::uint32_t ordinal = 0;
    const bool semantic = !sprite_slot && !text_slot;
    if (!semantic) {
        std::uint64_t& generation = sprite_slot ? sprite_generations[*sprite_slot] : text_generations[*text_slot];
        // Zero marks a slot whose initialization was not observed; it receives a generation now,
        // so it still has an owner of its own.
        if (generation == 0) generation = ++next_generation;
        owner = generation;
        ordinal = next_ordinal(owner, sprite_slot ? &sprite_ordinals[*sprite_slot] : &text_ordinals[*text_slot]);
    } else {
        // Outside both pools only a scope can name the owner. The top bit keeps scope owners apart
        // from generations, which count up from small numbers. The ordinal is used up even if a
        // check below refuses the draw, so the draws after it keep their numbers.
        if (semantic_owner == 0) return {};
        owner = semantic_owner | semantic_bit;
        ordinal = semantic_ordinal++;
    }

    std::uint32_t detail_a = 0;
    std::uint32_t detail_b = 0;
    if (text) {
        // A text draw reads its bytes at + 4 and + 5 and its word at + 20 (the
        // address limit keeps them inside guest memory). The word is a
        // pointer only when byte + 5 is 0; otherwise it may hold anything.
        const std::uint32_t raw20 = read_word(rdram, address + 20);
        const std::uint8_t kind = read_byte(rdram, address + 5);
        if (kind == 0 && !physical_word(raw20)) return {};
        // With 2 in byte + 4 and 0 in byte + 5 this gives 0xF04E0200.
        detail_a = 0xF04E0000u | std::uint32_t{read_byte(rdram, address + 4)} << 8 | kind;
        detail_b = semantic ? 0 : raw20;
    } else {
        // A sprite draw's words at + 20 and + 48 are pointers into guest memory.
        const auto word20 = physical_word(read_word(rdram, address + 20));
        const auto word48 = physical_word(read_word(rdram, address + 48));
        // Each pointer must leave 12 bytes before the end of guest memory, which covers the two
        // words read below.
        if (!word20 || !word48 || *word20 > 0x7FFFF4u || *word48 > 0x7FFFF4u) return {};
        if (semantic) {
            // Takes the content behind the pointer, not its address, so the identity survives the
            // same data being placed elsewhere.
            detail_a = read_word(rdram, *word20) ^ read_word(rdram, *word20 + 4);
        } else {
            detail_a = *word20;
            detail_b = *word48;
        }
    }
    const std::uint64_t sequence = ++next_sequence;
    // Field by field into the queue: a whole entry built aside is read back
    // wider than it was written, which stalls.
    auto& [queued_sequence, entry] = pending.emplace_back();
    queued_sequence = sequence;
    entry.owner = owner;
    entry.ordinal = ordinal;
    entry.detail_a = detail_a;
    entry.detail_b = detail_b;
    // The write position is taken before the draw appends anything, and so marks where its
    // commands will start.
    return {frame_number, sequence, read_word(rdram, write_position_word), static_cast<std::uint32_t>(record), true};
}

void Runtime::observe_after(std::span<const std::uint8_t> rdram, MenuSpriteObservation observation) {
    if (!is_guest_memory(rdram)) return;
    Guard guard(mutex);
    // An observation from an earlier frame has no entry left, because begin_frame clears pending.
    if (!frame_open_ || !observation.valid || observation.frame_number != frame_number) return;
    // Draws end in the reverse order of their start, so the draw is usually the last one.
    auto found = pending.end();
    for (auto at = pending.rbegin(); at != pending.rend(); ++at) {
        if (at->first == observation.sequence) {
            // The base of a reverse iterator points one past its element, hence the step back.
            found = std::prev(at.base());
            break;
        }
    }
    if (found == pending.end()) return;
    // Copied because erasing the element would leave a reference dangling.
    const PendingObservation entry = found->second;
    pending.erase(found);
    capture(rdram, observation.write_position, read_word(rdram, write_position_word), entry);
}

// The caller supplies the range directly, so no pending entry is involved. Several canvases of one
// owner in a frame are told apart by their ordinal alone, as both details are 0.
void Runtime::observe_canvas(std::span<const std::uint8_t> rdram, std::uint64_t owner, std::uint32_t start,
                             std::uint32_t end) {
    if (!is_guest_memory(rdram)) return;
    Guard guard(mutex);
    if (!frame_open_ || owner == 0) return;
    const std::uint64_t semantic = owner | semantic_bit;
    capture(rdram, start, end, {semantic, next_ordinal(semantic, nullptr), 0, 0});
}

std::uint32_t Runtime::next_ordinal(std::uint64_t owner, SlotOrdinals* slot) {
    // A pool slot counts its own generation's draws; a slot given a new
    // generation starts again at 0.
    if (slot == nullptr) return ordinals[owner]++;
    // Slots restart lazily when the frame number differs, so begin_frame clears only the map. The
    // third draw of one generation in a frame gets ordinal 2.
    if (slot->generation != owner || slot->frame != frame_number) *slot = {owner, frame_number, 0};
    return slot->next++;
}

// Walks the commands from start up to end, collects the rectangles and gives each one an element
// id. Anything that does not fit drops the whole frame, because a partly recorded frame could not
// be told from a complete one.
void Runtime::capture(std::span<const std::uint8_t> rdram, std::uint32_t start, std::uint32_t end,
                      const PendingObservation& entry) {
    const std::uint32_t base = read_word(rdram, current_buffer_word);
    if (!is_display_buffer(base) || (!recorded.empty() && base != frame_buffer)) {
        drop_frame();
        return;
    }
    if (recorded.empty()) frame_buffer = base;
    slot_of(base).reset();
    // Start and end are compared with the buffer word as it stands, so they must be in the same
    // address form. An end equal to start is accepted and records nothing.
    if (start % 8 != 0 || end % 8 != 0 || start < frame_buffer + 8 || end < start ||
        end > frame_buffer + buffer_span + 8) {
        drop_frame();
        return;
    }
    rectangles.clear();
    for (std::uint32_t at = start; at < end;) {
        const std::uint32_t w0 = guest_word(rdram, at);
        if ((w0 >> 24) == 0xE4u) {
            // A rectangle of this form counts only if all 24 bytes lie in the range and both
            // continuation commands are in place.
            if (end - at < 24 || guest_word(rdram, at + 8) != 0xE1000000u ||
                guest_word(rdram, at + 16) != 0xF1000000u) {
                drop_frame();
                return;
            }
            rectangles.push_back(at & 0x7FFFFFu);
            at += 24;
        } else if (w0 == 0x64000002u) {
            if (end - at < 24) {
                drop_frame();
                return;
            }
            rectangles.push_back(at & 0x7FFFFFu);
            // Multi-word commands are stepped over whole; otherwise an operand could be mistaken
            // for a command. A rectangle at offset 8 makes the walk resume at offset 32.
            at += 24;
        } else if (w0 == 0x64000005u || w0 == 0x64000006u) {
            if (end - at < 16) {
                drop_frame();
                return;
            }
            at += 16;
        } else {
            at += 8;
        }
    }
    // The count is part of each identity, which is why the rectangles are gathered before any id
    // is given. A draw that goes from three rectangles to four gets new ids for all of them.
    const auto count = static_cast<std::uint32_t>(rectangles.size());
    for (std::uint32_t i = 0; i < count; ++i) {
        const MenuElementIdentity identity{entry.owner, entry.ordinal, entry.detail_a, entry.detail_b, i, count};
        KnownElement* const element = element_of(identities, identity);
        if (element == nullptr) {
            drop_frame();
            return;
        }
        if (!record_rectangle(rectangles[i], *element)) return;
    }
}

// Finds the element of an identity or creates it with the next id. The pointer stays valid while
// others are added, since map nodes do not move.
template <typename Identity>
KnownElement* Runtime::element_of(std::map<Identity, KnownElement>& known, const Identity& identity) {
    const auto at = known.lower_bound(identity);
    if (at != known.end() && !(identity < at->first)) return &at->second;
    // Zero means the counter has wrapped: known identities keep their ids, but new ones are
    // refused and the caller drops the frame.
    if (next_element_id == 0) return nullptr;
    return &known.emplace_hint(at, identity, KnownElement{next_element_id++, 0})->second;
}

// Marks the element with the frame serial. Raising the serial makes every mark stale at once, with
// no pass over the identity maps.
bool Runtime::record_rectangle(std::uint32_t command, KnownElement& element) {
    // Ids are never shared between identities, so an element already recorded
    // in this frame is an id recorded twice.
    if (element.recorded == frame_serial || !commands.insert(command)) {
        drop_frame();
        return false;
    }
    recorded.emplace_back(command, element.id);
    element.recorded = frame_serial;
    return true;
}

void Runtime::observe_radar(std::span<const std::uint8_t> rdram, const PalRadarCapture& radar) {
    if (!is_guest_memory(rdram)) return;
    Guard guard(mutex);
    if (!frame_open_ || !radar.unchanged(rdram) || !position_check(rdram) || !claim_buffer(rdram)) return;
    // The subtraction is unsigned, so a bank below the first wraps to a huge value and this one
    // comparison covers both ends.
    if (radar.bank - pal_radar_bank0 > 2 * pal_radar_bank_size - 1) return;
    for (const PalRadarMark& mark : radar.marks) {
        const MenuRadarIdentity identity{radar.tag.record,  radar.tag.generation, radar.tag.epoch,
                                         mark.tag.record,   mark.tag.generation,  mark.code};
        KnownElement* const element = element_of(radar_identities, identity);
        if (element == nullptr) {
            drop_frame();
            return;
        }
        if (!record_rectangle(mark.command & 0x7FFFFFu, *element)) return;
    }
    // Stores the bank's retirement count as it is now; validate_radar later compares it to learn
    // whether the bank was retired in between.
    radar_ownerships.push_back({radar, radar_retirements[(radar.bank - pal_radar_bank0) / pal_radar_bank_size]});
}

// Only the exact start of a bank counts; other values are ignored.
void Runtime::retire_radar_bank(std::uint32_t bank) {
    Guard guard(mutex);
    if (bank == pal_radar_bank0) ++radar_retirements[0];
    if (bank == pal_radar_bank1) ++radar_retirements[1];
}

void Runtime::begin_frame(std::span<const std::uint8_t> rdram) {
    Guard guard(mutex);
    // Keeps the finished frame for a task that is submitted one frame later. This has to precede
    // the increment and the clearing below, because the snapshot takes the old frame number and
    // the recorded list. Draws still pending mean the list is incomplete, so nothing is kept.
    if (is_display_buffer(frame_buffer) && frame_open_ && !frozen && !recorded.empty() && pending.empty())
        slot_of(frame_buffer) = build_snapshot();
    ++frame_number;
    frame_open_ = false;
    commands.clear();
    recorded.clear();
    pending.clear();
    ++frame_serial;
    radar_ownerships.clear();
    frozen = false;
    ordinals.clear();
    // A kept snapshot lasts one frame: one built in frame 7 survives the start of frame 8 and is
    // released at the start of frame 9.
    for (auto& slot : buffer_snapshots) {
        if (slot && (slot->epoch != epoch_ || slot->frame_number + 1 != frame_number)) slot.reset();
    }
    if (!enabled || !accepting_ || !is_guest_memory(rdram)) return;

    const std::uint32_t signature = std::uint32_t{read_byte(rdram, 0x13B446u)} << 24 |
                                    std::uint32_t{read_byte(rdram, 0x13B44Cu)} << 16 |
                                    std::uint32_t{read_byte(rdram, 0x13B42Au)} << 8 | read_byte(rdram, 0x13B452u);
    // A changed signature forgets all identities and starts a new epoch. Element ids go on
    // counting, so new elements do not take over old ids.
    if (signature != scene_signature) {
        reset();
        scene_signature = signature;
    }
    // The frame stays closed unless the screen record is the expected one and its size word agrees
    // with its flag.
    if (read_word(rdram, screen_record_word) != screen_record) return;
    const std::uint8_t flag = read_byte(rdram, resolution_flag_byte);
    if (flag > 1) return;
    if (read_word(rdram, screen_size_word) != (flag == 0 ? 0x014000F0u : 0x02800220u)) return;
    frame_buffer = read_word(rdram, current_buffer_word);
    // With no buffer chosen yet the frame still opens, and the first claim or capture adopts one.
    // Any other unknown value leaves it closed.
    if (frame_buffer == 0) {
        frame_open_ = true;
    } else if (is_display_buffer(frame_buffer)) {
        slot_of(frame_buffer).reset();
        frame_open_ = true;
    }
}

// Snapshots already queued for tasks are untouched and can still be consumed.
void Runtime::notify_discontinuity() {
    Guard guard(mutex);
    reset();
}

// Closes the frame until begin_frame opens another. Clearing pending makes observe_after ignore
// draws that were under way. Like reset and quarantine, it runs with the mutex held by the caller.
void Runtime::drop_frame() {
    frame_open_ = false;
    commands.clear();
    recorded.clear();
    pending.clear();
    ++frame_serial;
    radar_ownerships.clear();
}

void Runtime::reset() {
    ++epoch_;
    identities.clear();
    radar_identities.clear();
    drop_frame();
    for (auto& slot : buffer_snapshots) slot.reset();
    frozen = false;
}

// Stops the runtime once tasks and snapshots can no longer be paired up. Nothing here sets
// accepting_ again, so frames stay closed and consume returns null from then on.
void Runtime::quarantine() {
    accepting_ = false;
    submissions.clear();
    reset();
}

// An empty snapshot still takes a place in the queue, so tasks without menu ids keep the order
// intact.
std::shared_ptr<const MenuSpriteTaskSnapshot> Runtime::empty_snapshot() const {
    auto snapshot = std::make_shared<MenuSpriteTaskSnapshot>();
    snapshot->frame_number = frame_number;
    snapshot->epoch = epoch_;
    return snapshot;
}

std::shared_ptr<const MenuSpriteTaskSnapshot> Runtime::build_snapshot() {
    auto snapshot = std::make_shared<MenuSpriteTaskSnapshot>();
    snapshot->frame_number = frame_number;
    snapshot->epoch = epoch_;
    // A menu that records the same commands and ids as the last published frame reuses that table,
    // sparing a rebuild and sharing one map between snapshots.
    if (!std::equal(recorded.begin(), recorded.end(), published_order.begin(), published_order.end())) {
        MenuCommandTable::Map table;
        table.reserve(recorded.size());
        table.insert(recorded.begin(), recorded.end());
        published = MenuCommandTable(std::move(table));
        published_order.assign(recorded.begin(), recorded.end());
    }
    snapshot->commands = published;
    snapshot->radar_ownerships = radar_ownerships;
    return snapshot;
}

// Removes the commands of radar captures that no longer hold: the bank was retired, the memory
// changed or, if asked, the list is not reachable from the task. The other commands stay.
std::shared_ptr<const MenuSpriteTaskSnapshot> Runtime::validate_radar(
    std::shared_ptr<const MenuSpriteTaskSnapshot> snapshot, std::span<const std::uint8_t> rdram,
    std::uint64_t data_pointer, bool check_reachable) const {
    if (snapshot->radar_ownerships.empty()) return snapshot;
    // Works on a copy because the snapshot is constant; the command map itself is cloned only if
    // something is erased.
    auto checked = std::make_shared<MenuSpriteTaskSnapshot>(*snapshot);
    for (const MenuRadarOwnership& ownership : checked->radar_ownerships) {
        const PalRadarCapture& radar = ownership.capture;
        const std::uint32_t offset = radar.bank - pal_radar_bank0;
        // The range test must stay first, since it guards the index into radar_retirements.
        const bool in_force = offset <= 2 * pal_radar_bank_size - 1 &&
                              radar_retirements[offset / pal_radar_bank_size] == ownership.retirement &&
                              radar.unchanged(rdram) && (!check_reachable || radar.reachable(rdram, data_pointer));
        if (in_force) continue;
        for (const PalRadarMark& mark : radar.marks) checked->commands.erase(mark.command & 0x7FFFFFu);
    }
    return checked;
}

void Runtime::submit(std::uint32_t task_type, const TransformTaskFingerprint& task,
                     std::span<const std::uint8_t> rdram) {
    Guard guard(mutex);
    if (!enabled || !accepting_ || task_type != 1) return;
    // The first thread to submit becomes the only permitted one, because the queue's order has
    // meaning only with a single producer.
    if (!producer_known) {
        producer_thread = std::this_thread::get_id();
        producer_known = true;
    } else if (producer_thread != std::this_thread::get_id()) {
        quarantine();
        return;
    }
    const auto identity = task_identity(task);
    if (!identity) {
        quarantine();
        return;
    }
    const bool menu_microcode = is_menu_microcode(identity->ucode, identity->ucode_data);
    std::shared_ptr<const MenuSpriteTaskSnapshot> snapshot;
    if (const auto buffer = task_buffer(identity->data); !buffer) {
        snapshot = empty_snapshot();
    } else if (frame_open_ && !frozen && frame_buffer == *buffer) {
        // The task uses the buffer of the current frame. Freezing stops begin_frame from keeping
        // this frame a second time, and a further task on the same buffer in this frame gets an
        // empty snapshot.
        frozen = true;
        slot_of(*buffer).reset();
        snapshot = menu_microcode && pending.empty() ? build_snapshot() : empty_snapshot();
    } else {
        // Otherwise the list may come from the previous frame. The kept snapshot is taken out of
        // its slot, so it serves one task at most, and must match the epoch and be exactly one
        // frame old.
        std::shared_ptr<const MenuSpriteTaskSnapshot> kept = std::move(slot_of(*buffer));
        slot_of(*buffer).reset();
        const bool usable =
            kept && menu_microcode && kept->epoch == epoch_ && kept->frame_number + 1 == frame_number;
        snapshot = usable ? std::move(kept) : empty_snapshot();
    }
    snapshot = validate_radar(std::move(snapshot), rdram, task.data_ptr, true);
    // A full queue means consumption has fallen too far behind. Discarding a single entry would
    // shift the pairing of those after it, so the runtime stops instead.
    if (submissions.size() >= submission_limit) {
        quarantine();
        return;
    }
    submissions.emplace_back(*identity, std::move(snapshot));
}

std::shared_ptr<const MenuSpriteTaskSnapshot> Runtime::consume(const TransformTaskFingerprint& task,
                                                               std::span<const std::uint8_t> rdram) {
    Guard guard(mutex);
    if (!enabled || !accepting_) return nullptr;
    const auto identity = task_identity(task);
    // Only the oldest submission may match. A missing or different one shows that the two sides
    // are out of step.
    if (!identity || submissions.empty() || !(submissions.front().first == *identity)) {
        quarantine();
        return nullptr;
    }
    std::shared_ptr<const MenuSpriteTaskSnapshot> snapshot = std::move(submissions.front().second);
    submissions.pop_front();
    // Checked again because a radar bank may have been retired or rewritten since submission;
    // reachability was settled then and is not repeated.
    return validate_radar(std::move(snapshot), rdram, task.data_ptr, false);
}

// This and the next three accessors lock because other threads may be changing the state; the
// answer can be outdated once they return.
bool Runtime::frame_open() const {
    Guard guard(mutex);
    return frame_open_;
}
bool Runtime::accepting() const {
    Guard guard(mutex);
    return accepting_;
}
std::uint64_t Runtime::epoch() const {
    Guard guard(mutex);
    return epoch_;
}
std::size_t Runtime::queued() const {
    Guard guard(mutex);
    return submissions.size();
}

// Created on the first call, which the language makes thread-safe, and shared by the hooks and the
// graphics thread.
Runtime& process_runtime() {
    static Runtime state;
    return state;
}

}  // namespace menu_detail
}  // namespace kesvara
