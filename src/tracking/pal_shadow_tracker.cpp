// The shadow-vertex tracker: frames, identities and captures on the game's
// side, the task queue between the game and the graphics thread, and the
// identity lookup of a task's snapshot.
#include "kesvara/pal_shadow_vertices.hpp"

#include <algorithm>
#include <atomic>

#include "kesvara/graphics_task_bank.hpp"
#include "pal_shadow_blocks.hpp"
#include "pal_shadow_state.hpp"

namespace kesvara {
namespace {

using namespace shadow_guest;

// Gives shadow vertex loads their ids by following records from allocation to the submitted task.
// allocation and release manage a record's identity, begin_frame opens one of two frames, and
// capture files a proven shadow in it. submit copies the frame's captures into a queue entry,
// consume takes entries out in the same order, and lookup turns a vertex address and count into an
// id. Ids come from one atomic counter; the other changing state sits behind the state's mutex.
std::atomic<std::uint32_t> next_shadow_id{shadow_vertices_detail::first_shadow_id};
// The last base whose four ids still end at 0x6FFFFFFF.
constexpr std::uint32_t last_block = 0x6FFFFFFCu;

std::optional<std::uint32_t> tracked_record(std::uint64_t value) {
    const auto address = register_address(value);
    if (!address || !pool1(*address)) return std::nullopt;
    return address;
}

void forget_captures(PalShadowVertices::State& state, std::uint32_t record) {
    for (auto& frame : state.frames)
        std::erase_if(frame.captures, [&](const PalShadowCapture& c) { return c.record == record; });
}

// Serial 0 makes capture refuse this frame and submit attach no snapshot until begin_frame opens
// it again.
void invalidate_frame(PalShadowVertices::State::Frame& frame) {
    frame.serial = 0;
    frame.captures.clear();
}

bool overlaps(const PalShadowCapture& capture, std::uint32_t vertices, std::uint32_t length) {
    // The ranges are half-open and 64-bit, so their ends cannot wrap: 0x280 bytes from 0x801B0000
    // do not overlap a start at 0x801B0280.
    const std::uint64_t start = capture.vertices;
    const std::uint64_t end = start + (capture.projected ? 0x500u : 0x280u);
    return start < std::uint64_t{vertices} + length && std::uint64_t{vertices} < end;
}

}  // namespace

namespace shadow_vertices_detail {

std::optional<std::uint32_t> take_shadow_ids() {
    std::uint32_t base = next_shadow_id.load();
    // A failed exchange reloads base, so the limit is tested again. Four ids are taken because a
    // projected player shadow has four vertex loads.
    do {
        if (base > last_block) return std::nullopt;
    } while (!next_shadow_id.compare_exchange_weak(base, base + 4));
    return base;
}

std::uint32_t exchange_next_shadow_id(std::uint32_t next) { return next_shadow_id.exchange(next); }

}  // namespace shadow_vertices_detail

PalShadowVertices::PalShadowVertices(projected_shadow_detail::BallPrologue ball_prologue)
    : state_(std::make_unique<State>()) {
    state_->ball_prologue = ball_prologue;
}

PalShadowVertices::~PalShadowVertices() = default;

void PalShadowVertices::begin_frame(std::span<const std::uint8_t> memory) {
    State& s = *state_;
    std::lock_guard lock(s.mutex);
    if (!trackable(memory)) {
        // The epoch moves on leaving a followed scene, not again on later frames that cannot be
        // followed.
        if (s.scene) s.discontinuity();
        s.scene.reset();
        s.replay_counter.reset();
        s.empty_frames();
        return;
    }
    const Ram ram(memory);
    const PalShadowScene scene = scene_tuple(ram);
    if (s.scene && *s.scene != scene) s.discontinuity();
    if (ram.byte(replay_state_byte) == 3) {
        const std::uint16_t counter = ram.u16(replay_counter);
        // The counter may stay or step by one, with 67 followed by 0. A jump such as 10 to 12
        // starts a new epoch.
        if (s.replay_counter && counter != *s.replay_counter && counter != (*s.replay_counter + 1) % 68)
            s.discontinuity();
        s.replay_counter = counter;
    } else {
        s.replay_counter.reset();
    }
    s.scene = scene;

    const std::uint32_t index = ram.word(frame_index_word);
    if (index > 1) {
        s.empty_frames();
        return;
    }
    const std::uint32_t cursor = ram.word(arena_cursor);
    const std::uint32_t limit = ram.word(arena_limit);
    // The cursor must stand at the arena's start and the limit at its full length, in one of two
    // layouts. For index 1 the first layout starts at 0x800AC948.
    const bool valid = (cursor == 0x800A7848u + index * 0x5100u && limit == cursor + 0x5100u) ||
                       (cursor == 0x807C0000u + index * 0x10000u && limit == cursor + 0x10000u);
    State::Frame& frame = s.frames[index];
    if (valid) {
        if (s.frame_counter == UINT64_MAX) {
            s.empty_frames();
            return;
        }
        frame.serial = ++s.frame_counter;
    } else {
        frame.serial = 0;
    }
    frame.captures.clear();
}

void PalShadowVertices::allocation(std::uint64_t value) {
    const auto record = tracked_record(value);
    if (!record) return;
    State& s = *state_;
    std::lock_guard lock(s.mutex);
    // The old identity goes first: if the generation or the ids run out below, the record is left
    // without an owner and capture refuses it.
    s.owners.erase(*record);
    forget_captures(s, *record);
    std::uint64_t& generation = s.generations[*record];
    if (generation == UINT64_MAX) return;
    ++generation;
    const auto ids = shadow_vertices_detail::take_shadow_ids();
    if (!ids) return;
    s.owners[*record] = {generation, s.epoch, *ids, *ids + 1, 0};
}

void PalShadowVertices::release(std::uint64_t value) {
    const auto record = tracked_record(value);
    if (!record) return;
    State& s = *state_;
    std::lock_guard lock(s.mutex);
    s.owners.erase(*record);
    forget_captures(s, *record);
}

void PalShadowVertices::invalidate() {
    std::lock_guard lock(state_->mutex);
    state_->discontinuity();
}

// Proves the shadow from guest memory before taking the lock, then files it under the record's
// owner. It returns false unless begin_frame has opened the frame and allocation has registered
// the record.
bool PalShadowVertices::capture(std::span<const std::uint8_t> memory, std::uint64_t value) {
    const auto record = tracked_record(value);
    if (!record || !trackable(memory)) return false;
    const Ram ram(memory);
    const std::uint32_t index = ram.word(frame_index_word);
    if (index > 1) return false;

    State& s = *state_;
    const auto block = projected_shadow_detail::recognise(memory, *record, index, s.ball_prologue);
    const bool projected = block.has_value();
    const bool ball = projected && block->ball;
    std::uint32_t vertices = projected ? block->vertices : ram.word(*record + at_shadow_vertices);
    std::uint32_t partner = *record;
    if (!ball) {
        partner = ram.word(*record + at_link_b);
        if (!pool1(partner)) return false;
        if (!both_flag_bits(ram, *record) || ram.word(*record + at_routine) != player_routine ||
            ram.word(partner + at_link_a) != *record)
            return false;
        const std::uint32_t slot = ram.word(*record + at_vertex_slot);
        if (!vertex_slot(slot)) return false;
        const std::uint32_t buffer = ram.word(slot);
        if (!vertex_buffer(buffer)) return false;
        if (!projected) {
            const std::uint32_t list = ram.word(*record + at_list);
            // The buffer holds a 0x280-byte vertex set per frame index: with buffer 0x801B0000,
            // index 1 expects 0x801B0280.
            if ((list != near_list_b && list != near_list_c) || vertices != buffer + index * 0x280u) return false;
        }
    }
    if (!verified_pal_near_shadow_list(memory)) return false;

    std::lock_guard lock(s.mutex);
    State::Frame& frame = s.frames[index];
    const auto owner_at = s.owners.find(*record);
    if (frame.serial == 0 || owner_at == s.owners.end()) return false;
    State::Owner& owner = owner_at->second;
    // A new epoch or a changed partner gets fresh ids, so they do not carry over to another
    // pairing. Partner 0 means no capture yet and keeps the ids from allocation.
    if (owner.epoch != s.epoch || (owner.partner != 0 && owner.partner != partner)) {
        const auto ids = shadow_vertices_detail::take_shadow_ids();
        if (!ids) return false;
        owner.id = *ids;
        owner.second_id = *ids + 1;
        owner.epoch = s.epoch;
    }
    owner.partner = partner;

    const std::uint32_t length = projected ? 0x500u : 0x280u;
    for (const PalShadowCapture& other : frame.captures) {
        // lookup could not tell whose vertices an overlap holds, so the whole frame is closed
        // instead of one entry being dropped.
        if (other.record != *record && overlaps(other, vertices, length)) {
            invalidate_frame(frame);
            return false;
        }
    }
    std::erase_if(frame.captures, [&](const PalShadowCapture& c) { return c.record == *record; });
    // At most 26 captures fit, as many as the block slots: 25 near ones and the ball's.
    if (frame.captures.size() > 25) {
        invalidate_frame(frame);
        return false;
    }
    frame.captures.push_back(
        {*record, vertices, owner.id, owner.second_id, owner.generation, s.epoch, projected, ball});
    return true;
}

namespace {

// A task address the snapshot accepts: physical, KSEG0 or KSEG1 inside the
// 8 MiB.
bool task_address(std::uint64_t address) {
    return address < 0x800000u || (address >= 0x80000000u && address < 0x80800000u) ||
           (address >= 0xA0000000u && address < 0xA0800000u);
}

bool game_microcode(const TransformTaskFingerprint& task) {
    // Masking makes the KSEG0 and KSEG1 forms equal. Code and data must match as a pair, so one
    // address from each set fails.
    const std::uint64_t ucode = task.ucode & 0x1FFFFFFFu;
    const std::uint64_t data = task.ucode_data & 0x1FFFFFFFu;
    return (ucode == 0x69AD0u && data == 0x99EF0u) || (ucode == 0x6AE60u && data == 0x9A310u);
}

}  // namespace

void PalShadowVertices::submit(std::span<const std::uint8_t> memory, std::uint32_t type,
                               const TransformTaskFingerprint& task) {
    if (type != 1) return;
    State& s = *state_;
    std::lock_guard lock(s.mutex);
    if (!s.enabled) return;
    const auto thread = std::this_thread::get_id();
    // The first submitting thread becomes the sole producer. A second one stops the queue, because
    // consume relies on one order of tasks.
    if (!s.producer) {
        s.producer = thread;
    } else if (*s.producer != thread) {
        s.stop();
        return;
    }
    // Skipping an entry would pair later tasks with the wrong snapshots, so a full queue stops
    // instead.
    if (s.pending.size() >= State::PendingQueue::capacity || s.submission_counter == UINT64_MAX) {
        s.stop();
        return;
    }

    std::shared_ptr<const PalShadowTaskSnapshot> snapshot;
    if (trackable(memory) && task_address(task.data_ptr) && task_address(task.ucode) &&
        task_address(task.ucode_data) && task.data_size != 0 && task.data_size % 8 == 0 &&
        task.data_size <= 0x10000u && game_microcode(task)) {
        static constexpr std::array<std::uint32_t, 2> perspectives{0xC1AC0u, 0xC1B00u};
        // The frame is chosen from the task's own list, not from the frame index word in memory.
        const auto bank = graphics_task_bank(memory, task.data_ptr, perspectives);
        if (bank && *bank <= 1 && s.frames[*bank].serial != 0) {
            auto made = std::make_shared<PalShadowTaskSnapshot>();
            made->sequence = ++s.submission_counter;
            made->epoch = s.epoch;
            made->task_root = static_cast<std::uint32_t>(task.data_ptr) & 0x1FFFFFFFu;
            made->scene = match_scene;
            made->frame_index = *bank;
            // A copy, because begin_frame clears this list when the same index comes round again.
            made->captures = s.frames[*bank].captures;
            snapshot = std::move(made);
        }
    }
    // Tasks without a snapshot are queued too, so consume can match entries one for one with the
    // type 1 tasks.
    s.pending.push_back({task, std::move(snapshot)});
}

std::shared_ptr<const PalShadowTaskSnapshot> PalShadowVertices::consume(const TransformTaskFingerprint& task) {
    State& s = *state_;
    std::lock_guard lock(s.mutex);
    if (!s.enabled || s.pending.empty()) return nullptr;
    // The head is removed before the comparison. A task that differs means the two sides are out
    // of step, so the queue stops and no match is searched for.
    State::Pending head = s.pending.pop_front();
    const TransformTaskFingerprint& f = head.fingerprint;
    if (f.data_ptr == task.data_ptr && f.ucode == task.ucode && f.ucode_data == task.ucode_data &&
        f.data_size == task.data_size)
        return head.snapshot;
    s.stop();
    return nullptr;
}

std::optional<std::uint32_t> PalShadowTaskSnapshot::lookup(std::uint32_t address, std::uint32_t count,
                                                           std::uint32_t first) const {
    if (first != 0) return std::nullopt;
    const std::uint32_t a = address & 0x1FFFFFFFu;
    for (const PalShadowCapture& c : captures) {
        if (c.epoch != epoch) continue;
        const std::uint32_t v = c.vertices & 0x1FFFFFFFu;
        const bool game = !c.ball && !c.projected;
        const bool player_block = c.projected && !c.ball;
        // The game's own list loads 28 vertices, then 12 more from 28 * 16 = 0x1C0, and the two
        // parts have separate ids.
        if (game && count == 28 && a == v) return c.id;
        if (count == 28) continue;
        if (c.ball && count == 16 && a == v) return c.id;
        if (game && count == 12 && a == v + 0x1C0u) return c.second_id;
        // A projected player block loads 24, 24, 24 and 8 vertices at offsets 0, 0x180, 0x300 and
        // 0x480, which take the four reserved ids in turn.
        if (player_block && count == 24) {
            if (a == v) return c.id;
            if (a == v + 0x180u) return c.id + 1;
            if (a == v + 0x300u) return c.id + 2;
        }
        if (player_block && count == 8 && a == v + 0x480u) return c.id + 3;
    }
    return std::nullopt;
}

}  // namespace kesvara
