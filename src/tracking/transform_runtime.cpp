// The transform runtime: the game's frames, model records, matrix builds,
// replay-ball corrections and graphics tasks turned into tracker operations.
#include "kesvara/transform_runtime.hpp"

#include <atomic>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "kesvara/graphics_task_bank.hpp"
#include "kesvara/pal_menu_avatar.hpp"
#include "transform_runtime_internal.hpp"

namespace kesvara {
namespace {

constexpr std::uint32_t memory_size = tracked_guest_memory_size;
constexpr std::uint64_t pending_task_limit = 64;

// Guest reads by the memory rule; addresses are physical and in bounds.
std::uint32_t read_word(std::span<const std::uint8_t> rdram, std::uint32_t address) {
    std::uint32_t value;
    std::memcpy(&value, rdram.data() + address, 4);
    return value;
}
// Each 32-bit word is held in host order, so on a little-endian host its two halves are swapped:
// the halfword at guest address 0x100 lies at offset 0x102.
std::uint16_t read_half(std::span<const std::uint8_t> rdram, std::uint32_t address) {
    std::uint16_t value;
    std::memcpy(&value, rdram.data() + (address ^ 2u), 2);
    return value;
}
// The same swap for bytes: guest address 0x100 lies at offset 0x103 and 0x101 at 0x102.
std::uint8_t read_byte(std::span<const std::uint8_t> rdram, std::uint32_t address) { return rdram[address ^ 3u]; }

// The matrix-build paths below answer "none" with this offset rather than an
// empty optional, which the compiler keeps in memory on every call.
constexpr std::uint32_t no_offset = 0xFFFFFFFFu;

// A physical, KSEG0 or KSEG1 form of an address below 8 MiB, as a physical
// offset; no_offset otherwise.
std::uint32_t low_memory_offset_or_none(std::uint64_t value) {
    const auto low = static_cast<std::uint32_t>(value);
    // The upper half must be zero or the sign extension of the low word. 0x80001000 and
    // 0xFFFFFFFF80001000 both give 0x1000, while 0x180001000 is refused.
    const bool widened = value <= 0xFFFFFFFFull;
    const bool sign_extended =
        value == static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(low)));
    if (!widened && !sign_extended) return no_offset;
    if (low < memory_size) return low;
    if (low >= 0x80000000u && low - 0x80000000u < memory_size) return low - 0x80000000u;
    if (low >= 0xA0000000u && low - 0xA0000000u < memory_size) return low - 0xA0000000u;
    return no_offset;
}

std::optional<std::uint32_t> low_memory_offset(std::uint64_t value) {
    const std::uint32_t offset = low_memory_offset_or_none(value);
    if (offset == no_offset) return std::nullopt;
    return offset;
}

// Accepts the start of a record, not an address inside one. With base 0x1000, stride 0x60 and
// count 2 it takes 0x1000 and 0x1060, and refuses 0x1030 and the end address 0x10C0.
bool in_pool(std::uint32_t physical, const TransformGuestLayout::RecordPool& pool) {
    if (physical < pool.base || pool.stride == 0) return false;
    const std::uint32_t offset = physical - pool.base;
    // The range first: a division only for an address inside the pool.
    return std::uint64_t{offset} < std::uint64_t{pool.stride} * pool.count && offset % pool.stride == 0;
}

// The runtime's record rule: the physical offset of a model record of either
// pool; no_offset otherwise.
std::uint32_t model_record_or_none(std::uint64_t value, const TransformGuestLayout& layout) {
    const std::uint32_t physical = low_memory_offset_or_none(value);
    // Room for 96 bytes keeps the observers' reads, which go no further than the word at offset 40
    // of a record, inside guest memory.
    if (physical == no_offset || physical % 4 != 0 || physical > memory_size - 96) return no_offset;
    if (!in_pool(physical, layout.record_pools[0]) && !in_pool(physical, layout.record_pools[1])) return no_offset;
    return physical;
}

// The same rule with the pools' slots in place of their divisions.
std::uint32_t model_record_or_none(std::uint64_t value,
                                   const std::array<transform_detail::RecordPoolSlots, 2>& pools) {
    const std::uint32_t physical = low_memory_offset_or_none(value);
    if (physical == no_offset || physical % 4 != 0 || physical > memory_size - 96) return no_offset;
    if (!pools[0].contains(physical) && !pools[1].contains(physical)) return no_offset;
    return physical;
}

std::optional<std::uint32_t> model_record(std::uint64_t value, const TransformGuestLayout& layout) {
    const std::uint32_t physical = model_record_or_none(value, layout);
    if (physical == no_offset) return std::nullopt;
    return physical;
}

std::optional<std::uint32_t> microcode_address(std::uint64_t value) {
    const std::optional<std::uint32_t> physical = low_memory_offset(value);
    if (!physical || *physical % 4 != 0) return std::nullopt;
    return physical;
}

// The tracker is given records in this form, so the physical, KSEG0 and KSEG1 addresses of one
// record become one key. The OR acts as an addition because the offsets passed here are below 8
// MiB.
std::uint32_t kseg0(std::uint32_t physical) { return physical | 0x80000000u; }

// Guards only the pointer below; the runtime it points to has its own locking through the
// tracker's mutex.
std::mutex configuration_mutex;
std::shared_ptr<TransformRuntime> configured;

}  // namespace

// Joins the layout and the tracker with what must be remembered from one frame to the next. A
// frame token of 0 means that the slot has no open frame, and matrix builds and task submissions
// then go without one.
struct TransformRuntime::Impl {
    Impl(const TransformGuestLayout& layout, AvatarProof avatar_proof)
        : layout(layout),
          tracker(layout, pending_task_limit),
          avatar_proof(avatar_proof),
          pools{transform_detail::RecordPoolSlots(layout.record_pools[0]),
                transform_detail::RecordPoolSlots(layout.record_pools[1])} {}

    // Written under the tracker's mutex; read there, or alone by a matrix build's before-call.
    std::uint64_t token(std::uint32_t slot) const { return frame_tokens[slot].load(std::memory_order_relaxed); }
    // Relaxed order is enough: a token that a matrix build reads without the lock is compared
    // again under the lock before anything is captured.
    void set_token(std::uint32_t slot, std::uint64_t token) {
        frame_tokens[slot].store(token, std::memory_order_relaxed);
    }
    // These are two separate loads, so the pair belongs to one moment only while the tracker's
    // mutex is held.
    std::array<std::uint64_t, 2> tokens() const { return {token(0), token(1)}; }
    void clear_tokens() {
        set_token(0, 0);
        set_token(1, 0);
    }
    // The game's value comes back unchecked. Callers must refuse anything above 1 before they use
    // it as a token index.
    std::uint32_t frame_index(std::span<const std::uint8_t> rdram) const {
        return read_word(rdram, layout.frame_index_address);
    }

    // Constant after construction, which is why record checks may read it without the lock.
    const TransformGuestLayout layout;
    TransformTracker tracker;
    const AvatarProof avatar_proof;
    const std::array<transform_detail::RecordPoolSlots, 2> pools;  // after the tracker, which checks the layout
    // The runtime's state below is kept under the tracker's mutex, so that a
    // matrix build takes one lock for the runtime's checks and the capture.
    std::array<std::atomic<std::uint64_t>, 2> frame_tokens{};
    std::uint64_t scene = 0;
    // This flag and the others like it tell a value not yet seen from a real zero, so that a first
    // reading sets the baseline and does not count as a change.
    bool scene_known = false;
    std::uint32_t epoch_bytes = 0;
    bool epoch_bytes_known = false;
    std::uint8_t replay_state = 0;
    bool replay_state_known = false;
    std::uint16_t replay_counter = 0;
    bool replay_counter_known = false;
};

TransformRuntime::TransformRuntime(const TransformGuestLayout& layout, AvatarProof avatar_proof)
    : impl_(std::make_unique<Impl>(layout, avatar_proof != nullptr ? avatar_proof : &verified_pal_menu_avatar)) {}

TransformRuntime::~TransformRuntime() = default;

// Takes the lock so that both tokens come from the same moment.
std::array<std::uint64_t, 2> TransformRuntime::frame_tokens() const {
    std::lock_guard lock(impl_->tracker.mutex());
    return impl_->tokens();
}

TransformTracker& TransformRuntime::tracker() { return impl_->tracker; }

// Works in a fixed order: look for breaks in the epoch bytes and the replay counter, then begin or
// cut the scene, then open the slot's frame. Scene changes and cuts clear both tokens, so they
// must come before the new token is stored or they would wipe it out.
void TransformRuntime::observe_frame(std::span<const std::uint8_t> rdram) {
    if (rdram.size() != memory_size) return;
    Impl& self = *impl_;
    const TransformGuestLayout& layout = self.layout;
    std::lock_guard lock(self.tracker.mutex());
    const std::uint32_t slot = self.frame_index(rdram);
    // With an unknown slot no frame can be opened, and clearing both tokens keeps matrix builds
    // from being tagged with an older frame. The scene, epoch and replay memory stays as it was.
    if (slot > 1) {
        self.clear_tokens();
        return;
    }
    const std::uint64_t scene =
        std::uint64_t{read_byte(rdram, layout.scene_high_address)} * 256 + read_byte(rdram, layout.scene_low_address);

    bool cut = false;
    std::uint32_t epoch_bytes = 0;
    // Packs the bytes into one word, the first lowest, so that one comparison notices a change in
    // any of them: bytes 1 and 2 become 0x0201.
    for (std::uint32_t i = 0; i < layout.epoch_count; ++i)
        epoch_bytes |= std::uint32_t{read_byte(rdram, layout.epoch_addresses[i])} << (8 * i);
    if (self.epoch_bytes_known && epoch_bytes != self.epoch_bytes) cut = true;
    self.epoch_bytes = epoch_bytes;
    self.epoch_bytes_known = true;

    bool skip = false;
    if (layout.replay_enabled) {
        const std::uint8_t state = read_byte(rdram, layout.replay_state_address);
        const std::uint16_t counter = read_half(rdram, layout.replay_counter_address);
        // Outside the replay state the counter is only remembered, and a jump in it cuts nothing.
        if (state != layout.replay_state_value) {
            self.replay_counter = counter;
            self.replay_counter_known = true;
        } else if (counter >= layout.replay_modulus) {
            // A counter outside its range cuts the scene and opens no frame. It is also forgotten,
            // so that the next counter is not compared with it.
            cut = true;
            skip = true;
            self.replay_counter = 0;
            self.replay_counter_known = false;
        } else {
            // Within a replay the counter may stand still or go up by one, wrapping at the
            // modulus. With a modulus of 600, going from 599 to 0 is continuous, but 599 to 1 or
            // 10 to 9 is a cut. The previous frame must have been in the same state, so entering a
            // replay is no cut by itself.
            if (self.replay_state_known && self.replay_state == state && self.replay_counter_known &&
                self.replay_counter != counter && (self.replay_counter + 1u) % layout.replay_modulus != counter)
                cut = true;
            self.replay_counter = counter;
            self.replay_counter_known = true;
        }
        self.replay_state = state;
        self.replay_state_known = true;
    }

    if (!self.scene_known) {
        self.tracker.begin_scene_locked(scene);
        self.scene = scene;
        self.scene_known = true;
        self.clear_tokens();
    } else if (scene != self.scene) {
        // A scene change takes the place of a cut found in the same frame, so the tracker is told
        // of one and not both.
        cut = false;
        self.tracker.begin_scene_locked(scene);
        self.scene = scene;
        self.clear_tokens();
    }
    if (cut) {
        self.tracker.invalidate_scene_locked();
        self.clear_tokens();
    }
    // The cut above has already cleared both tokens, so matrices built after this return stay
    // untagged.
    if (skip) return;

    // Arena bounds the game has changed (not exactly one half) open no frame
    // for this slot: its matrices are left untagged.
    const std::uint32_t cursor = read_word(rdram, layout.arena_cursor_address);
    const std::uint32_t limit = read_word(rdram, layout.arena_limit_address);
    if (!transform_arena_half(layout, slot, cursor, limit)) {
        self.set_token(slot, 0);
        return;
    }
    // The two offsets are dereferenced without a check of their own and count on
    // transform_arena_half having accepted the cursor and the limit.
    self.set_token(slot,
                   self.tracker.begin_frame_locked(slot, *guest_physical_offset(cursor), *guest_physical_offset(limit)));
}

// Registers a graphics task with whatever could be learned about it. Other task types are ignored.
// A graphics task with unknown microcode, or whose walk fails, is still submitted, but with no
// frame token, scope or references. A fingerprint that cannot be normalized throws before the lock
// is taken, so nothing is submitted.
void TransformRuntime::submit_metadata(std::span<const std::uint8_t> rdram, std::uint32_t type,
                                       const TransformTaskFingerprint& task) {
    if (rdram.size() != memory_size) return;
    Impl& self = *impl_;
    const TransformGuestLayout& layout = self.layout;
    std::optional<std::uint64_t> frame_token;
    std::optional<TransformModelScope> scope;
    std::optional<GraphicsTaskModelReferences> probe;

    // The walk and the proof read only guest memory: no lock is held for them.
    const std::optional<std::uint32_t> ucode = microcode_address(task.ucode);
    const std::optional<std::uint32_t> ucode_data = microcode_address(task.ucode_data);
    bool pair = false;
    // Both addresses must match the same entry: the code of one pair with the data of another does
    // not count.
    for (const TransformGuestLayout::Microcode& known : layout.microcode)
        pair = pair || (ucode && ucode_data && known.ucode == *ucode && known.ucode_data == *ucode_data);
    if (type == 1 && pair) {
        probe = graphics_task_model_references(rdram, task.data_ptr, layout);
        if (probe) {
            // The proof is asked for only after a successful walk, and without one the scope stays
            // empty.
            if (const std::optional<PalMenuAvatarProof> proof = self.avatar_proof(rdram)) scope = proof->scope;
        }
    }
    std::optional<std::span<const std::uint32_t>> references;
    // The span borrows the probe's matrices, so the probe must stay alive until submit_task_locked
    // has returned.
    if (probe) references = std::span<const std::uint32_t>(probe->matrices);
    if (type != 1) return;
    const std::optional<TransformTaskFingerprint> normal = normalized_fingerprint(task);
    if (!normal) throw std::invalid_argument("Invalid graphics submission fingerprint");

    std::lock_guard lock(self.tracker.mutex());
    if (probe) {
        const std::optional<std::uint32_t> bank = probe->projection_bank;
        // The projection bank picks which slot's token the task gets. The token is attached only
        // in the match scene and only if that slot has an open frame; otherwise the task goes in
        // without one.
        if (self.scene_known && static_cast<std::uint16_t>(self.scene) == layout.match_scene && bank && *bank < 2 &&
            self.token(*bank) != 0)
            frame_token = self.token(*bank);
    }
    self.tracker.submit_task_locked(task, *normal, frame_token, scope, references);
}

std::shared_ptr<const TransformTaskSnapshot> TransformRuntime::consume_metadata(const TransformTaskFingerprint& task) {
    return impl_->tracker.consume_submission(task);
}

// An address that does not start a model record is ignored. The tracker's mutex is not held for
// this call, unlike for the methods whose names end in _locked.
void TransformRuntime::observe_allocation(std::uint64_t record) {
    if (const std::optional<std::uint32_t> physical = model_record(record, impl_->layout))
        impl_->tracker.allocate(kseg0(*physical));
}

void TransformRuntime::observe_release(std::uint64_t record) {
    if (const std::optional<std::uint32_t> physical = model_record(record, impl_->layout))
        impl_->tracker.release(kseg0(*physical));
}

// Reduces the address just as allocation and release do, so a record is found whichever address
// form the caller has.
std::optional<TransformTracker::State::Record> TransformRuntime::lookup_record(std::uint64_t record) const {
    const std::optional<std::uint32_t> physical = model_record(record, impl_->layout);
    if (!physical) return std::nullopt;
    return impl_->tracker.lookup_record(kseg0(*physical));
}

// The cut and the clearing share one lock, so no capture can slip in between with an old token.
// Matrix builds go unrecorded until observe_frame opens a frame again.
void TransformRuntime::invalidate_scene() {
    std::lock_guard lock(impl_->tracker.mutex());
    impl_->tracker.invalidate_scene_locked();
    impl_->clear_tokens();
}

// Takes the state of the record before the game rebuilds its matrix. It runs without the lock: the
// token is atomic, and observe_matrix_after checks it again.
MatrixBuildObservation TransformRuntime::observe_matrix_before(std::span<const std::uint8_t> rdram,
                                                               std::uint64_t record, TransformMatrixBuilder builder) {
    MatrixBuildObservation observation;
    if (rdram.size() != memory_size) return observation;
    Impl& self = *impl_;
    const std::uint32_t physical = model_record_or_none(record, self.pools);
    if (physical == no_offset || (builder != TransformMatrixBuilder::model && builder != TransformMatrixBuilder::child))
        return observation;
    const std::uint32_t slot = self.frame_index(rdram);
    if (slot > 1) return observation;
    TransformMatrixCapture& capture = observation.capture;
    capture.frame_token = self.token(slot);
    capture.record = kseg0(physical);
    capture.flags_before = read_word(rdram, physical + 40);
    // Each slot has its own matrix word: slot 0 reads offset 24 of the record and slot 1 offset
    // 28.
    capture.matrix_before = read_word(rdram, physical + 24 + 4 * slot);
    capture.cursor_before = read_word(rdram, self.layout.arena_cursor_address);
    capture.builder = builder;
    observation.frame_slot = slot;
    observation.runtime = this;
    // With no open frame the observation stays invalid, and the after-call returns before it reads
    // anything.
    observation.valid = capture.frame_token != 0;
    return observation;
}

// Reads the same fields again and hands the before and after values to the tracker as one capture.
// Any mismatch drops the observation silently.
void TransformRuntime::observe_matrix_after(std::span<const std::uint8_t> rdram, MatrixBuildObservation observation) {
    if (rdram.size() != memory_size || !observation.valid || observation.runtime != this) return;
    Impl& self = *impl_;
    const std::uint32_t slot = self.frame_index(rdram);
    // If the frame index has moved since the before-call, the matrix word read now would belong to
    // the other slot.
    if (slot > 1 || slot != observation.frame_slot) return;
    // The capture's checks take only a KSEG0 or KSEG1 record, whose physical
    // offset is the one the low-memory rule gives, a multiple of 4 as every
    // record start is: the reads need no other check of it.
    const std::uint32_t physical = TransformTracker::record_physical_or_above(observation.capture.record);
    if (physical > memory_size - 96) return;
    // The observation is this call's own copy: the capture is completed in it.
    TransformMatrixCapture& capture = observation.capture;
    capture.matrix_after = read_word(rdram, physical + 24 + 4 * slot);
    capture.cursor_after = read_word(rdram, self.layout.arena_cursor_address);
    capture.flags_after = read_word(rdram, physical + 40);
    // Checked before the lock is taken, so a refused build never waits for it.
    const std::optional<TransformTracker::CheckedCapture> checked = self.tracker.check_capture(capture);
    if (!checked) return;
    std::lock_guard lock(self.tracker.mutex());
    // A new frame, a scene change or a cut since the before-call changes the token. Comparing it
    // under the same lock as the capture leaves no gap for a later change.
    if (capture.frame_token != self.token(slot)) return;
    self.tracker.capture_locked(capture, *checked);
}

// The slot address here is the physical address of a word that points to a model record, not a
// frame slot of 0 or 1. The position and both tokens are saved for observe_position_after.
TransformPositionObservation TransformRuntime::observe_position_before(std::span<const std::uint8_t> rdram,
                                                                       std::uint32_t slot_address) {
    TransformPositionObservation observation;
    if (rdram.size() != memory_size || slot_address % 4 != 0 || slot_address > memory_size - 4) return observation;
    Impl& self = *impl_;
    std::lock_guard lock(self.tracker.mutex());
    const std::optional<std::uint32_t> record = model_record(read_word(rdram, slot_address), self.layout);
    if (!record) return observation;
    observation.slot_address = slot_address;
    observation.record = *record;
    for (std::uint32_t i = 0; i < 3; ++i) observation.position[i] = read_word(rdram, *record + 4 * i);
    observation.frame_tokens = self.tokens();
    observation.runtime = this;
    observation.valid = true;
    return observation;
}

// Cuts the scene if the position changed between the two calls. The slot address is checked again
// because the observation comes back through the caller.
void TransformRuntime::observe_position_after(std::span<const std::uint8_t> rdram,
                                              TransformPositionObservation observation) {
    if (rdram.size() != memory_size || !observation.valid || observation.runtime != this ||
        observation.slot_address % 4 != 0 || observation.slot_address > memory_size - 4)
        return;
    Impl& self = *impl_;
    std::lock_guard lock(self.tracker.mutex());
    // A differing token means that a frame or a cut came in between, so the saved position no
    // longer describes the current state.
    if (observation.frame_tokens != self.tokens()) return;
    const std::optional<std::uint32_t> record = model_record(read_word(rdram, observation.slot_address), self.layout);
    // If the word now points to another record, its position cannot be compared with the saved
    // one.
    if (!record || *record != observation.record) return;
    for (std::uint32_t i = 0; i < 3; ++i) {
        // The words are compared bit for bit, with no tolerance. One difference is enough, so the
        // loop ends at the first.
        if (read_word(rdram, *record + 4 * i) != observation.position[i]) {
            self.tracker.invalidate_scene_locked();
            self.clear_tokens();
            return;
        }
    }
}

namespace transform_detail {

// Returns a copy made under the lock, so the caller can use the runtime after the lock is
// released.
std::shared_ptr<TransformRuntime> configured_runtime() {
    std::lock_guard lock(configuration_mutex);
    return configured;
}

}  // namespace transform_detail

// The runtime is built before the lock is taken, so a layout that throws leaves the configuration
// untouched. A second call throws and discards its new runtime. Nothing else assigns the pointer,
// so the first runtime stays until the process ends.
void configure_transform_runtime(const TransformGuestLayout& layout) {
    auto runtime = std::make_shared<TransformRuntime>(layout);
    std::lock_guard lock(configuration_mutex);
    if (configured) throw std::logic_error("Transform runtime is already configured");
    configured = std::move(runtime);
}

// Does nothing without a runtime. With one, the exception for an invalid graphics fingerprint
// passes through to the caller.
void submit_transform_metadata(std::span<const std::uint8_t> rdram, std::uint32_t task_type,
                               const TransformTaskFingerprint& task) {
    if (const std::shared_ptr<TransformRuntime> runtime = transform_detail::configured_runtime())
        runtime->submit_metadata(rdram, task_type, task);
}

std::shared_ptr<const TransformTaskSnapshot> consume_transform_metadata(const TransformTaskFingerprint& task) {
    const std::shared_ptr<TransformRuntime> runtime = transform_detail::configured_runtime();
    return runtime ? runtime->consume_metadata(task) : nullptr;
}

}  // namespace kesvara
