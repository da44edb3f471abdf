// Identities of the game's model records and of the arena matrices built for
// them, epochs that renew identities at every cut, and the snapshots that
// carry them to the graphics thread.
#include "kesvara/transform_tracker.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

namespace kesvara {
namespace {

constexpr std::uint32_t memory_size = tracked_guest_memory_size;
// take_id hands this value out as the last one. new_epoch needs two ids at once and so refuses
// from this value on, one step earlier.
constexpr std::uint32_t last_id = 0x5FFFFFFF;
constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();

const char* const bad_record = "Invalid original render-record address";
const char* const bad_arena = "Matrix arena disagrees with original252B0 bounds";
const char* const stale_token = "Stale or unknown transform frame token";
const char* const sequence_exhausted = "Transform sequence exhausted";
const char* const ids_exhausted = "Transform ID space exhausted";
const char* const bad_task_root = "Invalid graphics task root";

// Accepts just the first byte of a record. With base 0x1000, stride 0x60 and count 2, 0x1000 and
// 0x1060 pass, 0x1030 fails the remainder and 0x10C0 lies past the end. The product is taken in 64
// bits so that a large stride and count cannot wrap.
bool in_pool(std::uint32_t physical, const TransformGuestLayout::RecordPool& pool) {
    if (physical < pool.base || pool.stride == 0) return false;
    const std::uint32_t offset = physical - pool.base;
    // The range first: a division only for an address inside the pool.
    return std::uint64_t{offset} < std::uint64_t{pool.stride} * pool.count && offset % pool.stride == 0;
}

// The caller holds the state's mutex. The check comes before the write, so a throw leaves next_id
// as it was, and an id once handed out is not handed out again.
std::uint32_t take_id(TransformTracker::State& state) {
    const std::uint32_t id = state.next_id;
    if (id > last_id) throw std::overflow_error(ids_exhausted);
    state.next_id = id + 1;
    return id;
}

// A new epoch with new camera ids; both frame slots close.
void new_epoch(TransformTracker::State& state) {
    // Both limits are checked before anything is written: a throw leaves the old epoch, camera ids
    // and open frames in place. With next_id at 100 the cameras get 100 and 101, and the next
    // record gets 102.
    const std::uint32_t camera = state.next_id;
    if (camera >= last_id) throw std::overflow_error("Transform camera IDs exhausted");
    if (state.epoch == u64_max) throw std::overflow_error(sequence_exhausted);
    ++state.epoch;
    state.next_id = camera + 2;
    state.camera_ids = {camera, camera + 1};
    // Closing sets the frame's token to 0, so a token issued before the cut is stale for
    // publish_locked.
    for (TransformTracker::State::Frame& frame : state.frames) frame.close();
}

// Whether a tag names its record's live identity in this epoch; `slot` is the
// live-record slot the tag was captured from, which is the one for tag.record.
bool is_current(const TransformTracker::State& state, const TransformTag& tag,
                const TransformTracker::State::Record& slot) {
    // An id of 0 is a released or unused slot. The generation tells a record from a later one at
    // the same address, and the id catches an identity renewed without a new generation.
    return slot.id != 0 && tag.epoch == state.epoch && tag.id == slot.id && tag.generation == slot.generation;
}

// The root must be 8-byte aligned with 8 bytes of memory behind it. normalized_fingerprint asks
// the same of data_ptr, so a root published through submit_task also passes here.
std::uint32_t task_root_of(std::uint64_t address) {
    const std::optional<std::uint32_t> root = guest_physical_offset(address);
    if (!root || *root > memory_size - 8 || *root % 8 != 0) throw std::invalid_argument(bad_task_root);
    return *root;
}

void append_fingerprint(std::string& line, const TransformTaskFingerprint& task) {
    line += "{\"data_ptr\":" + std::to_string(task.data_ptr) + ",\"ucode\":" + std::to_string(task.ucode) +
            ",\"ucode_data\":" + std::to_string(task.ucode_data) + ",\"data_size\":" + std::to_string(task.data_size) +
            "}";
}

// The scope's slots applied against the chosen frame's current tags (copied
// into the snapshot); false when the scope fails its checks.
bool apply_model_scope(TransformTracker::State& state, const TransformTagTable& tags,
                       TransformModelScope& scope) {
    // The list's length, its zero tail, its duplicates and its tags are checked first, and one
    // failure refuses the whole scope. No slot is changed and no id taken before these checks are
    // through.
    if (scope.record_count != 19 && scope.record_count != 38) return false;
    const auto begin = scope.records.begin();
    if (std::any_of(begin + scope.record_count, scope.records.end(), [](std::uint32_t r) { return r != 0; }))
        return false;
    if (tags.empty()) return false;
    // The table is ordered by matrix offset, not by record, so this is a linear search. The
    // pointer it returns stays good because the tags are not changed here.
    auto tag_of = [&tags](std::uint32_t record) -> const TransformTag* {
        for (const auto& [matrix, tag] : tags)
            if (tag.record == record) return &tag;
        return nullptr;
    };
    for (std::size_t i = 0; i < scope.record_count; ++i) {
        if (std::find(begin, begin + i, scope.records[i]) != begin + i) return false;
        if (tag_of(scope.records[i]) == nullptr) return false;
    }
    for (std::size_t i = 0; i < scope.slots.size(); ++i) {
        TransformModelScope::Slot& slot = scope.slots[i];
        // From here on a bad slot is emptied by itself and the rest of the scope still stands.
        if (slot.record == 0 || slot.content_hash == 0) {
            slot = {};
            continue;
        }
        const TransformTag* tag = tag_of(slot.record);
        const bool listed = std::find(scope.records.begin(), scope.records.end(), slot.record) != scope.records.end();
        // A slot has to name a tagged record outside the scope's own list, and the second slot may
        // not repeat the first one's record.
        if (listed || tag == nullptr || (i == 1 && slot.record == scope.slots[0].record)) {
            slot = {};
            continue;
        }
        // A record seen for the first time gets an empty entry here. The id is kept while both tag
        // id and content hash stay the same: hash 7 twice gives one id, hash 8 after it gives a
        // new one. A renewed record has a new tag id and so gets a new vertex id as well.
        TransformTracker::State::VertexIdentity& identity = state.vertex_identities[slot.record];
        if (identity.tag_id == tag->id && identity.content_hash == slot.content_hash) {
            slot.id = identity.id;
        } else {
            // Taken before the entry is overwritten, so that a throw leaves the former identity
            // whole.
            const std::uint32_t id = take_id(state);
            identity = {tag->id, id, slot.content_hash};
            slot.id = id;
        }
    }
    return true;
}

}  // namespace

// Brings the accepted spellings of a record's address to one key. 0x80001000, 0xA0001000 and
// 0xFFFFFFFF80001000 all have physical offset 0x1000 and come out as 0x80001000, provided a record
// starts there. Without this, one record could have several generations.
std::uint32_t transform_record_address(std::uint64_t address, const TransformGuestLayout& layout) {
    const auto low = static_cast<std::uint32_t>(address);
    const bool widened = address <= 0xFFFFFFFFull;
    const bool sign_extended =
        address == static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(low)));
    // The upper half must be zero or the sign extension of the lower half. The top two bits must
    // be binary 10, which limits the address to 0x80000000 through 0xBFFFFFFF.
    if ((!widened && !sign_extended) || (low >> 30) != 2u) throw std::invalid_argument(bad_record);
    const std::uint32_t physical = low & 0x1FFFFFFFu;
    if (physical > memory_size - 96) throw std::invalid_argument(bad_record);
    if (!in_pool(physical, layout.record_pools[0]) && !in_pool(physical, layout.record_pools[1]))
        throw std::invalid_argument(bad_record);
    return physical | 0x80000000u;
}

// Slot 0 is the first half of an arena and slot 1 the second. The end is exclusive, so it may
// equal the memory size while the beginning may not.
bool transform_arena_half(const TransformGuestLayout& layout, std::uint32_t slot, std::uint64_t begin,
                          std::uint64_t end) {
    const std::optional<std::uint32_t> first = guest_physical_offset(begin);
    const std::optional<std::uint32_t> last = guest_physical_offset(end);
    if (!first || !last || *first >= memory_size || *last > memory_size || slot > 1) return false;
    auto is_half = [&](std::uint32_t base, std::uint32_t size) {
        // With base 0x100000 and size 0x8000, slot 1 has to run from 0x108000 to 0x110000 exactly.
        // A part of a half is refused.
        const std::uint64_t start = base + std::uint64_t{slot} * size;
        return *first == start && *last == start + size;
    };
    // A size of 0 means there is no extended arena. Without that test an empty range at its base
    // would pass as a half.
    return is_half(layout.arena_base, layout.arena_size) ||
           (layout.extended_arena_size != 0 && is_half(layout.extended_arena_base, layout.extended_arena_size));
}

std::optional<TransformTag> TransformTaskSnapshot::lookup(std::uint64_t address) const {
    const std::optional<std::uint32_t> physical = guest_physical_offset(address);
    // A matrix takes 64 bytes, and the whole of it must lie in memory.
    if (!physical || *physical > memory_size - 64) return std::nullopt;
    const TransformTag* tag = tags.find(*physical);
    if (tag == nullptr) return std::nullopt;
    return *tag;
}

// Keeps the entries sorted by offset with one entry per offset, which the binary search in find
// depends on. A second tag for the same offset replaces the first.
void TransformTagTable::insert_in_order(std::uint32_t offset, const TransformTag& tag) {
    const auto at = std::lower_bound(entries_.begin(), entries_.end(), offset,
                                     [](const Entry& entry, std::uint32_t key) { return entry.first < key; });
    if (at != entries_.end() && at->first == offset)
        at->second = tag;
    else
        entries_.insert(at, Entry{offset, tag});
}

const TransformTag* TransformTagTable::find(std::uint32_t offset) const {
    const auto at = std::lower_bound(entries_.begin(), entries_.end(), offset,
                                     [](const Entry& entry, std::uint32_t key) { return entry.first < key; });
    return at != entries_.end() && at->first == offset ? &at->second : nullptr;
}

// The old contents are wiped first, since the steps are reused from frame to frame.
void TransformTracker::State::Frame::open(std::uint64_t frame_token, std::uint32_t first, std::uint32_t last) {
    close();
    token = frame_token;
    begin = first;
    end = last;
    // One step stands for 64 bytes of the arena: a half of 0x8000 bytes has 512. The vector grows
    // when needed and does not shrink here, so it can be longer than the current range.
    const std::size_t count = (last - first) / 64;
    if (steps_.size() < count) steps_.resize(count);
}

void TransformTracker::State::Frame::close() {
    // Just the steps listed in used_ are reset, which makes the cost follow the marked matrices
    // instead of the arena size. A step that is written must therefore be listed there, or its tag
    // would survive into the next frame.
    for (const std::uint32_t i : used_) steps_[i] = {};
    used_.clear();
    token = 0;
    begin = end = 0;
}

bool TransformTracker::State::Frame::ambiguous(std::uint32_t matrix) const {
    const Step* found = step(matrix);
    return found != nullptr && found->ambiguous;
}

// A step can be listed in used_ without a tag, so the list being filled is no answer; a nonzero
// tag id is.
bool TransformTracker::State::Frame::has_tags() const {
    for (const std::uint32_t i : used_)
        if (steps_[i].tag.id != 0) return true;
    return false;
}

TransformTracker::State::State(const TransformGuestLayout& layout, std::uint64_t pending_task_limit)
    : layout(layout), pending_task_limit(pending_task_limit) {}

TransformTracker::TransformTracker(const TransformGuestLayout& layout, std::uint64_t pending_task_limit)
    : state_(std::make_unique<State>(layout, pending_task_limit)) {
    // The layout is checked before the loop below takes strides and counts from it.
    validate_transform_guest_layout(state_->layout);
    // A limit of 0 would make publish_locked refuse every task, because its check compares the
    // pending count with >=.
    if (pending_task_limit < 1 || pending_task_limit > 4096)
        throw std::invalid_argument("Invalid pending transform task limit");
    for (std::size_t pool = 0; pool < 2; ++pool) {
        state_->pool_slots[pool] = transform_detail::RecordPoolSlots(state_->layout.record_pools[pool]);
        state_->records[pool].resize(state_->layout.record_pools[pool].count);
    }
}

TransformTracker::~TransformTracker() = default;

void TransformTracker::begin_scene(std::uint64_t scene) {
    std::lock_guard lock(state_->mutex);
    begin_scene_locked(scene);
}

// The methods ending in _locked expect the caller to hold the state's mutex. The first scene is
// merely noted, so identities given out before it stay valid. Scenes 5, 5 and 7 in a row make one
// new epoch, at 7.
void TransformTracker::begin_scene_locked(std::uint64_t scene) {
    if (!state_->scene_known) {
        state_->scene = scene;
        state_->scene_known = true;
        return;
    }
    if (scene == state_->scene) return;
    // Before the scene is stored: if the epoch cannot be renewed, the old scene and the old epoch
    // still belong together.
    new_epoch(*state_);
    state_->scene = scene;
}

// A cut within the same scene: the epoch changes and the scene number stays.
void TransformTracker::invalidate_scene() {
    std::lock_guard lock(state_->mutex);
    new_epoch(*state_);
}

void TransformTracker::invalidate_scene_locked() { new_epoch(*state_); }

std::uint64_t TransformTracker::begin_frame(std::uint32_t slot, std::uint64_t begin, std::uint64_t end) {
    // This check also guarantees that both offsets below hold a value and that the slot is 0 or 1,
    // which begin_frame_locked relies on for its array index.
    if (!transform_arena_half(state_->layout, slot, begin, end)) throw std::invalid_argument(bad_arena);
    const std::uint32_t first = *guest_physical_offset(begin);
    const std::uint32_t last = *guest_physical_offset(end);

    std::lock_guard lock(state_->mutex);
    return begin_frame_locked(slot, first, last);
}

std::uint64_t TransformTracker::begin_frame_locked(std::uint32_t slot, std::uint32_t first, std::uint32_t last) {
    if (state_->frame_token_counter == u64_max) throw std::overflow_error(sequence_exhausted);
    // Incremented before use, so a token is at least 1 and 0 is left to mean a closed frame.
    // Opening a slot again makes its previous token stale.
    const std::uint64_t token = ++state_->frame_token_counter;
    state_->frames[slot].open(token, first, last);
    return token;
}

// A record still live at this address is simply replaced. Tags captured from it stop being
// current, since both id and generation differ.
TransformTracker::State::Record TransformTracker::allocate(std::uint64_t record) {
    const std::uint32_t address = transform_record_address(record, state_->layout);
    std::lock_guard lock(state_->mutex);
    // A new address starts from 0, so its first record has generation 1 and the next one there
    // generation 2.
    std::uint64_t& generation = state_->generations[address];
    if (generation == u64_max) throw std::overflow_error("Render-record generation exhausted");
    // Taken before the generation goes up, so running out of ids leaves the generation as it was.
    const std::uint32_t id = take_id(*state_);
    ++generation;
    const State::Record live{id, address, generation, state_->epoch};
    *state_->slot_of(address) = live;
    return live;
}

// Empties the slot but keeps the generation count, which lets the next allocation at this address
// continue it. A record that is not live gives false; an address outside the pools throws.
bool TransformTracker::release(std::uint64_t record) {
    const std::uint32_t address = transform_record_address(record, state_->layout);
    std::lock_guard lock(state_->mutex);
    State::Record* const live = state_->live_record(address);
    if (live == nullptr) return false;
    *live = {};
    return true;
}

std::optional<TransformTracker::State::Record> TransformTracker::lookup_record(std::uint64_t record) const {
    std::uint32_t address;
    try {
        address = transform_record_address(record, state_->layout);
    } catch (const std::invalid_argument&) {
        // An address that cannot be a record is answered like a record that is not live, where
        // allocate and release throw.
        return std::nullopt;
    }
    std::lock_guard lock(state_->mutex);
    const State::Record* const live = state_->live_record(address);
    if (live == nullptr) return std::nullopt;
    State::Record answer = *live;
    // The copy gets the current epoch; the stored record keeps the epoch it was last given its id
    // in.
    answer.epoch = state_->epoch;
    return answer;
}

bool TransformTracker::capture_matrix(const TransformMatrixCapture& capture) {
    // The capture is checked before the mutex is taken, so a refused one does not hold up other
    // threads.
    const std::optional<CheckedCapture> checked = check_capture(capture);
    if (!checked) return false;
    std::lock_guard lock(state_->mutex);
    return capture_locked(capture, *checked);
}

void TransformTracker::stale_frame() { throw std::invalid_argument(stale_token); }

// Address and generation stay the same. Tags with the old id fail is_current from now on.
void TransformTracker::renew_identity(State::Record& record) {
    record.id = take_id(*state_);
    record.epoch = state_->epoch;
}

// Builds the snapshot aside and puts it into pending as the last step, so a throw on the way
// leaves no half-made entry. Without a frame token it still carries epoch, scene, layout and root,
// but no tags or camera ids are filled in.
std::pair<std::uint64_t, std::uint32_t> TransformTracker::publish_locked(std::optional<std::uint64_t> frame_token,
                                                                         std::uint32_t task_root,
                                                                         std::optional<TransformModelScope> scope) {
    State& state = *state_;
    // Snapshots that nobody consumes count here. With a limit of 3, a fourth publication throws
    // until one has been taken out.
    if (state.pending.size() >= state.pending_task_limit)
        throw std::overflow_error("Pending transform task snapshots exhausted");
    auto snapshot = std::make_shared<TransformTaskSnapshot>();
    snapshot->epoch = state.epoch;
    snapshot->scene = state.scene;
    snapshot->layout = state.layout;
    snapshot->task_root = task_root;
    if (frame_token) {
        // 2 stands for no match. Token 0 is excluded because closed frames hold 0 and would
        // otherwise match it.
        std::uint32_t slot = 2;
        for (std::uint32_t i = 0; i < 2; ++i)
            if (*frame_token != 0 && state.frames[i].token == *frame_token) slot = i;
        if (slot == 2) throw std::invalid_argument(stale_token);
        snapshot->frame_slot = slot;
        snapshot->tags.reserve(state.frames[slot].marked());
        state.frames[slot].each_tag([&](std::uint32_t matrix, const TransformTag& tag, const State::Record& live) {
            // A tag whose record was released, reallocated or renewed after the capture is left
            // out, so the graphics thread sees current identities alone.
            if (is_current(state, tag, live)) snapshot->tags.insert(matrix, tag);
        });
        snapshot->camera_ids = state.camera_ids;
        // Compared with the low 16 bits of the scene: scene 0x10005 accepts a scope made for 5.
        if (scope && scope->scene == static_cast<std::uint16_t>(state.scene)) {
            // The slots are cleared and numbered on a copy. A scope that fails is dropped, and the
            // snapshot is published without it.
            TransformModelScope applied = *scope;
            if (apply_model_scope(state, snapshot->tags, applied)) {
                snapshot->model_scope = applied;
                snapshot->model_scope_present = true;
            }
        }
    }
    if (state.publish_sequence == u64_max) throw std::overflow_error(sequence_exhausted);
    // Numbered after the steps that can refuse the task, so a stale token uses up no number. The
    // first sequence is 1.
    const std::uint64_t sequence = ++state.publish_sequence;
    snapshot->sequence = sequence;
    state.pending.emplace(sequence, std::move(snapshot));
    return {sequence, task_root};
}

// Publishes without queueing a submission: the caller keeps the returned pair and hands it to
// consume_task. Such snapshots share the pending limit with submitted ones.
std::pair<std::uint64_t, std::uint32_t> TransformTracker::publish_task(std::uint64_t frame_token,
                                                                       std::uint64_t task_root) {
    const std::uint32_t root = task_root_of(task_root);
    std::lock_guard lock(state_->mutex);
    return publish_locked(frame_token, root, std::nullopt);
}

// Takes a snapshot out once; asking again for the same sequence throws. A wrong root throws too,
// but leaves the snapshot pending.
std::shared_ptr<const TransformTaskSnapshot> TransformTracker::consume_task(std::uint64_t sequence,
                                                                            std::uint64_t task_root) {
    const std::uint32_t root = task_root_of(task_root);
    std::lock_guard lock(state_->mutex);
    const auto found = state_->pending.find(sequence);
    if (found == state_->pending.end() || found->second->task_root != root)
        throw std::invalid_argument("Graphics task snapshot identity mismatch");
    std::shared_ptr<const TransformTaskSnapshot> snapshot = std::move(found->second);
    state_->pending.erase(found);
    return snapshot;
}

std::optional<std::pair<std::uint64_t, std::uint32_t>> TransformTracker::submit_task(
    std::uint32_t type, const TransformTaskFingerprint& fingerprint, std::optional<std::uint64_t> frame_token,
    std::optional<TransformModelScope> scope, std::optional<std::span<const std::uint32_t>> references) {
    // Other task types leave the queue untouched, so the consumer must not ask for them either.
    if (type != 1) return std::nullopt;
    const std::optional<TransformTaskFingerprint> normal = normalized_fingerprint(fingerprint);
    if (!normal) throw std::invalid_argument("Invalid graphics submission fingerprint");

    std::lock_guard lock(state_->mutex);
    return submit_task_locked(fingerprint, *normal, frame_token, scope, references);
}

// Takes the fingerprint in both forms: the normalized one is queued and compared later, the raw
// one goes into the quarantine report.
std::optional<std::pair<std::uint64_t, std::uint32_t>> TransformTracker::submit_task_locked(
    const TransformTaskFingerprint& fingerprint, const TransformTaskFingerprint& normal,
    std::optional<std::uint64_t> frame_token, std::optional<TransformModelScope> scope,
    std::optional<std::span<const std::uint32_t>> references) {
    State& state = *state_;
    // After a quarantine, submissions are ignored until reset_submissions.
    if (!state.synchronized) return std::nullopt;
    const std::thread::id self = std::this_thread::get_id();
    // The first thread to submit becomes the producer. The consumer matches strictly from the
    // front of the queue, so a submission from a second thread is taken as a loss of order.
    if (!state.producer_known) {
        state.producer = self;
        state.producer_known = true;
    } else if (state.producer != self) {
        // Reported before the clearing below, since the report reads the queue's head and both
        // counts.
        state.report_quarantine("producer_changed", fingerprint, true);
        state.synchronized = false;
        state.submissions.clear();
        state.pending.clear();
        return std::nullopt;
    }

    // The matrices a task refers to outweigh the token its caller passed. A current tag in one
    // frame selects that frame. Current tags in both frames, or references inside an open frame
    // without a current tag, drop the token and so the tags. If no reference lies in an open
    // frame, the caller's token stands.
    if (references && !references->empty()) {
        // Which open frames hold a current tag for some reference, and
        // whether any reference lies inside an open frame: a frame's search
        // ends at its first current tag, which answers both for it.
        std::array<bool, 2> current{};
        bool in_range = false;
        for (std::uint32_t slot = 0; slot < 2; ++slot) {
            const State::Frame& frame = state.frames[slot];
            if (frame.token == 0) continue;
            for (const std::uint32_t reference : *references) {
                // The whole matrix has to fit: with an end of 0x110000, 0x10FFC0 is inside and
                // 0x10FFC4 is not. The sum is made in 64 bits so that a reference near the top of
                // the range cannot wrap.
                if (reference < frame.begin || std::uint64_t{reference} + 64 > frame.end) continue;
                in_range = true;
                const TransformTag* tag = nullptr;
                const State::Record* const live = frame.tag_slot_inside(reference, tag);
                if (live != nullptr && is_current(state, *tag, *live)) {
                    current[slot] = true;
                    break;
                }
            }
        }
        const bool conflict = current[0] && current[1];
        std::optional<std::uint32_t> matched;
        if (current[0]) matched = 0;
        if (current[1]) matched = 1;
        if (conflict) {
            frame_token.reset();
        } else if (matched) {
            frame_token = state.frames[*matched].token;
        } else if (in_range) {
            frame_token.reset();
        }
    }

    const auto [sequence, root] = publish_locked(frame_token, static_cast<std::uint32_t>(normal.data_ptr), scope);
    // If queueing fails, the snapshot just published is taken back. Left there, it would count
    // against the pending limit with no submission to fetch it.
    try {
        state.submissions.push_back(State::Submission{normal, sequence, root});
    } catch (...) {
        state.pending.erase(sequence);
        throw;
    }
    return std::pair{sequence, root};
}

// The front submission must match in all four fields; later ones are not searched. A mismatch
// means that both sides have lost step, so everything queued is dropped and null is returned until
// reset_submissions.
std::shared_ptr<const TransformTaskSnapshot> TransformTracker::consume_submission(
    const TransformTaskFingerprint& fingerprint) {
    const std::optional<TransformTaskFingerprint> normal = normalized_fingerprint(fingerprint);
    std::lock_guard lock(state_->mutex);
    State& state = *state_;
    if (!state.synchronized) return nullptr;
    const char* reason = nullptr;
    // Set by the lookup in the last condition below, so it points at a snapshot exactly when no
    // reason was found.
    auto found = state.pending.end();
    if (!normal) {
        reason = "invalid_fingerprint";
    } else if (state.submissions.empty()) {
        reason = "empty_queue";
    } else {
        const TransformTaskFingerprint& head = state.submissions.front().fingerprint;
        if (head.data_ptr != normal->data_ptr || head.data_size != normal->data_size || head.ucode != normal->ucode ||
            head.ucode_data != normal->ucode_data)
            reason = "fingerprint_mismatch";
        else if ((found = state.pending.find(state.submissions.front().sequence)) == state.pending.end())
            reason = "missing_snapshot";
    }
    if (reason != nullptr) {
        // The raw fingerprint, because the normalized one may be missing here.
        state.report_quarantine(reason, fingerprint, false);
        state.synchronized = false;
        state.submissions.clear();
        state.pending.clear();
        return nullptr;
    }
    std::shared_ptr<const TransformTaskSnapshot> snapshot = std::move(found->second);
    state.pending.erase(found);
    state.submissions.pop_front();
    return snapshot;
}

bool TransformTracker::submissions_synchronized() const {
    std::lock_guard lock(state_->mutex);
    return state_->synchronized;
}

// The way out of quarantine. The next submitting thread becomes the producer. The sequence counter
// runs on, so an old sequence number does not come to mean a new task.
void TransformTracker::reset_submissions() {
    std::lock_guard lock(state_->mutex);
    state_->submissions.clear();
    state_->pending.clear();
    state_->synchronized = true;
    state_->producer_known = false;
    state_->producer = {};
}

// Called with the mutex held, as it reads the scene, the epoch and both queues.
void TransformTracker::State::report_quarantine(const char* reason, const TransformTaskFingerprint& observed,
                                                bool producer_changed) const noexcept {
    // Building the text can throw for lack of memory, and an exception leaving a noexcept function
    // would end the program.
    try {
        const char* evidence = std::getenv("KESVARA_RENDER_EVIDENCE");
        if (evidence == nullptr || *evidence == '\0') return;
        std::string line = "{\"event\":\"transform_quarantine\",\"reason\":\"";
        line += reason;
        line += "\",\"scene\":" + std::to_string(scene) + ",\"epoch\":" + std::to_string(epoch) +
                ",\"producer_changed\":" + (producer_changed ? "true" : "false") +
                ",\"queued\":" + std::to_string(submissions.size()) + ",\"pending\":" + std::to_string(pending.size()) +
                ",\"head_sequence\":" + std::to_string(submissions.empty() ? 0 : submissions.front().sequence) +
                ",\"expected\":";
        if (submissions.empty())
            line += "null";
        else
            append_fingerprint(line, submissions.front().fingerprint);
        line += ",\"observed\":";
        append_fingerprint(line, observed);
        line += "}\n";
        // The line goes to standard error in a single call rather than in pieces. A failed write
        // is ignored, since the quarantine does not depend on the report.
        [[maybe_unused]] const ssize_t written = ::write(2, line.data(), line.size());
    } catch (...) {
    }
}

}  // namespace kesvara
