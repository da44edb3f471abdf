// The game side's knowledge of model matrices: an identity for every live
// model record, which record each arena matrix of the current frames was
// built for, epochs that change identities at every cut, and the queue that
// carries per-task snapshots to the graphics thread.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <unordered_map>
#include <vector>
#include <utility>

#include "kesvara/record_pool_slots.hpp"
#include "kesvara/transform_layout.hpp"
#include "kesvara/transform_records.hpp"
#include "kesvara/transform_submission.hpp"

namespace kesvara {

class TransformTracker {
public:
    struct State {
        struct Record {
            std::uint32_t id = 0;
            std::uint32_t record = 0;  // KSEG0 address
            std::uint64_t generation = 0;
            std::uint64_t epoch = 0;
        };
        // One frame slot. Its matrices lie on 64-byte steps from `begin`, so
        // their tags are kept by step in a table that keeps its room from
        // frame to frame.
        struct Frame {
            std::uint64_t token = 0;  // 0: closed
            std::uint32_t begin = 0;
            std::uint32_t end = 0;

            void open(std::uint64_t frame_token, std::uint32_t first, std::uint32_t last);
            void close();
            // The tag of the matrix at a physical offset, or null.
            const TransformTag* tag(std::uint32_t matrix) const {
                const Step* found = step(matrix);
                return found != nullptr && found->tag.id != 0 ? &found->tag : nullptr;
            }
            // For a matrix inside an open frame: the live-record slot its tag
            // was captured from, or null when it has no tag.
            const Record* tag_slot_inside(std::uint32_t matrix, const TransformTag*& tag) const {
                if ((matrix - begin) % 64 != 0) return nullptr;
                const Step& found = steps_[(matrix - begin) / 64];
                if (found.tag.id == 0) return nullptr;
                tag = &found.tag;
                return found.slot;
            }
            bool ambiguous(std::uint32_t matrix) const;
            bool has_tags() const;
            // At least the number of tags.
            std::size_t marked() const { return used_.size(); }
            // Records, replaces or (for a second record) makes the matrix
            // ambiguous; `live` is the record's slot among the live records,
            // kept so that the tag's currency is checked without finding it
            // again. Inline: every observed matrix build comes here.
            void capture(std::uint32_t matrix, const TransformTag& tag, const Record* live) {
                const std::uint32_t index = (matrix - begin) / 64;
                Step& slot = steps_[index];
                if (slot.ambiguous) return;
                if (slot.tag.id == 0) {
                    slot.tag = tag;
                    slot.slot = live;
                    used_.push_back(index);
                } else if (slot.tag.id == tag.id) {
                    slot.tag = tag;
                    slot.slot = live;
                } else {
                    slot.tag = {};
                    slot.slot = nullptr;
                    slot.ambiguous = true;
                }
            }
            // Every tag in offset order, with the slot it was captured from.
            template <class Visit>
            void each_tag(Visit&& visit) const {
                for (std::size_t i = 0; i < steps_.size(); ++i)
                    if (steps_[i].tag.id != 0)
                        visit(begin + 64 * static_cast<std::uint32_t>(i), steps_[i].tag, *steps_[i].slot);
            }

        private:
            struct Step {
                TransformTag tag;  // id 0: none
                const Record* slot = nullptr;  // with a tag: its record's slot in `records`
                bool ambiguous = false;
            };
            const Step* step(std::uint32_t matrix) const {
                if (token == 0 || matrix < begin || std::uint64_t{matrix} + 64 > end || (matrix - begin) % 64 != 0)
                    return nullptr;
                return &steps_[(matrix - begin) / 64];
            }
            std::vector<Step> steps_;
            std::vector<std::uint32_t> used_;
        };
        struct VertexIdentity {
            std::uint32_t tag_id = 0;
            std::uint32_t id = 0;
            std::uint64_t content_hash = 0;
        };
        struct Submission {
            TransformTaskFingerprint fingerprint;
            std::uint64_t sequence = 0;
            std::uint32_t task_root = 0;
        };

        State(const TransformGuestLayout& layout, std::uint64_t pending_task_limit);

        // One JSON line on standard error when KESVARA_RENDER_EVIDENCE is set
        // and not empty; the tracker's mutex is held by the caller.
        void report_quarantine(const char* reason, const TransformTaskFingerprint& observed,
                               bool producer_changed) const noexcept;

        mutable std::mutex mutex;
        TransformGuestLayout layout;
        std::uint64_t pending_task_limit;
        std::uint32_t next_id = 3;
        std::uint64_t epoch = 1;
        std::uint64_t scene = 0;
        bool scene_known = false;
        std::uint64_t publish_sequence = 0;
        std::uint64_t frame_token_counter = 0;
        std::array<std::uint32_t, 2> camera_ids{1, 2};
        std::array<Frame, 2> frames;
        std::unordered_map<std::uint32_t, std::uint64_t> generations;
        // The live records by pool slot (id 0: none); a record of both pools
        // is kept in the first.
        std::array<transform_detail::RecordPoolSlots, 2> pool_slots;
        std::array<std::vector<Record>, 2> records;
        // The slot of a KSEG0 record address, or null outside the pools.
        Record* slot_of(std::uint32_t record) {
            if ((record >> 29) != 4u) return nullptr;
            const std::uint32_t physical = record & 0x1FFFFFFFu;
            for (std::size_t pool = 0; pool < 2; ++pool) {
                const std::uint32_t slot = pool_slots[pool].slot(physical);
                if (slot != pool_slots[pool].count()) return &records[pool][slot];
            }
            return nullptr;
        }
        const Record* slot_of(std::uint32_t record) const { return const_cast<State&>(*this).slot_of(record); }
        // The live record at a KSEG0 address, or null.
        Record* live_record(std::uint32_t record) {
            Record* const live = slot_of(record);
            return live != nullptr && live->id != 0 ? live : nullptr;
        }
        const Record* live_record(std::uint32_t record) const { return const_cast<State&>(*this).live_record(record); }
        std::unordered_map<std::uint32_t, VertexIdentity> vertex_identities;
        // The submission queue.
        bool synchronized = true;
        std::thread::id producer;
        bool producer_known = false;
        std::deque<Submission> submissions;
        std::unordered_map<std::uint64_t, std::shared_ptr<const TransformTaskSnapshot>> pending;
    };

    // Throws the layout's validation error, or std::invalid_argument for a
    // limit outside 1 to 4096.
    TransformTracker(const TransformGuestLayout& layout, std::uint64_t pending_task_limit);
    ~TransformTracker();
    TransformTracker(const TransformTracker&) = delete;
    TransformTracker& operator=(const TransformTracker&) = delete;

    void begin_scene(std::uint64_t scene);
    // The interpolation cut: a new epoch with new camera ids, both frames closed.
    void invalidate_scene();
    std::uint64_t begin_frame(std::uint32_t slot, std::uint64_t begin, std::uint64_t end);

    State::Record allocate(std::uint64_t record);
    bool release(std::uint64_t record);
    std::optional<State::Record> lookup_record(std::uint64_t record) const;

    bool capture_matrix(const TransformMatrixCapture& capture);

    std::optional<std::pair<std::uint64_t, std::uint32_t>> submit_task(
        std::uint32_t type, const TransformTaskFingerprint& fingerprint, std::optional<std::uint64_t> frame_token,
        std::optional<TransformModelScope> scope, std::optional<std::span<const std::uint32_t>> references);
    std::shared_ptr<const TransformTaskSnapshot> consume_submission(const TransformTaskFingerprint& fingerprint);
    bool submissions_synchronized() const;
    void reset_submissions();

    std::pair<std::uint64_t, std::uint32_t> publish_task(std::uint64_t frame_token, std::uint64_t task_root);
    std::shared_ptr<const TransformTaskSnapshot> consume_task(std::uint64_t sequence, std::uint64_t task_root);

private:
    // The runtime keeps its own state under the tracker's mutex and makes its
    // changes to the tracker while holding it, through the forms below.
    friend class TransformRuntime;
    std::mutex& mutex() const { return state_->mutex; }
    void begin_scene_locked(std::uint64_t scene);
    void invalidate_scene_locked();
    std::uint64_t begin_frame_locked(std::uint32_t slot, std::uint32_t first, std::uint32_t last);
    // A capture's own checks, which need no lock.
    struct CheckedCapture {
        std::uint32_t address = 0;  // KSEG0 record
        std::uint32_t matrix = 0;   // physical
        std::uint32_t cursor_before = 0;
        std::uint32_t cursor_after = 0;
        State::Record* slot = nullptr;  // the record's slot in State::records
    };
    std::optional<CheckedCapture> check_capture(const TransformMatrixCapture& capture) const {
        // transform_record_address's rule, with the pools' slots for its pool test.
        const std::uint32_t physical = record_physical_or_above(capture.record);
        if (physical > tracked_guest_memory_size - 96) return std::nullopt;
        State::Record* slot = nullptr;
        for (std::size_t pool = 0; pool < 2 && slot == nullptr; ++pool) {
            const std::uint32_t index = state_->pool_slots[pool].slot(physical);
            if (index != state_->pool_slots[pool].count()) slot = &state_->records[pool][index];
        }
        if (slot == nullptr) return std::nullopt;
        // guest_physical_offset's rule, with "none" above every offset.
        const std::uint64_t before = physical_or_above(capture.matrix_before);
        const std::uint64_t matrix = physical_or_above(capture.matrix_after);
        const std::uint64_t cursor_before = physical_or_above(capture.cursor_before);
        const std::uint64_t cursor_after = physical_or_above(capture.cursor_after);
        if ((before > 0xFFFFFFFFull) | (matrix > tracked_guest_memory_size - 64) |
            (cursor_before > tracked_guest_memory_size) | (cursor_after > tracked_guest_memory_size))
            return std::nullopt;
        if ((capture.flags_before & 0x80000000u) == 0 || (capture.flags_after & 0x80400000u) != 0x80400000u)
            return std::nullopt;
        if (capture.builder == TransformMatrixBuilder::model) {
            if ((capture.flags_before & 0x800u) != 0) return std::nullopt;
        } else if (capture.builder != TransformMatrixBuilder::child) {
            return std::nullopt;
        }
        return CheckedCapture{physical | 0x80000000u, static_cast<std::uint32_t>(matrix),
                              static_cast<std::uint32_t>(cursor_before), static_cast<std::uint32_t>(cursor_after),
                              slot};
    }
    // The physical offset of a KSEG0 or KSEG1 record address (32-bit or
    // sign-extended), or 0xFFFFFFFF for any other form.
    static std::uint32_t record_physical_or_above(std::uint64_t record) {
        const std::optional<std::uint32_t> physical = guest_physical_offset(record);
        return physical && (static_cast<std::uint32_t>(record) >> 30) == 2u ? *physical : 0xFFFFFFFFu;
    }
    // guest_physical_offset's answer, or 2^32 when it has none.
    static std::uint64_t physical_or_above(std::uint64_t address) {
        const std::optional<std::uint32_t> physical = guest_physical_offset(address);
        return physical ? std::uint64_t{*physical} : std::uint64_t{1} << 32;
    }
    // Inline: every observed matrix build comes here under the lock.
    bool capture_locked(const TransformMatrixCapture& capture, const CheckedCapture& checked) {
        State& state = *state_;
        const std::uint64_t token = capture.frame_token;
        State::Frame* const frame = token == 0                     ? nullptr
                                    : state.frames[1].token == token ? &state.frames[1]
                                    : state.frames[0].token == token ? &state.frames[0]
                                                                     : nullptr;
        if (frame == nullptr) stale_frame();

        const std::uint32_t m = checked.matrix;
        const std::uint32_t c1 = checked.cursor_after;
        if (m < frame->begin || std::uint64_t{m} + 64 > frame->end || m != checked.cursor_before ||
            std::uint64_t{c1} < std::uint64_t{m} + 64 || c1 > frame->end || (m - frame->begin) % 64 != 0 ||
            (c1 - frame->begin) % 64 != 0)
            return false;

        // The record's slot, found by the capture's checks.
        State::Record& record = *checked.slot;
        if (record.id == 0) return false;
        if (record.epoch != state.epoch) renew_identity(record);
        frame->capture(m, TransformTag{record.id, record.record, record.generation, record.epoch}, &record);
        return true;
    }
    // Throws std::invalid_argument "Stale or unknown transform frame token".
    [[noreturn]] static void stale_frame();
    // A new id for a live record first captured in this epoch.
    void renew_identity(State::Record& record);
    std::optional<std::pair<std::uint64_t, std::uint32_t>> submit_task_locked(
        const TransformTaskFingerprint& fingerprint, const TransformTaskFingerprint& normal,
        std::optional<std::uint64_t> frame_token, std::optional<TransformModelScope> scope,
        std::optional<std::span<const std::uint32_t>> references);

    std::pair<std::uint64_t, std::uint32_t> publish_locked(std::optional<std::uint64_t> frame_token,
                                                           std::uint32_t task_root,
                                                           std::optional<TransformModelScope> scope);

    std::unique_ptr<State> state_;
};

// Whether (begin, end), guest addresses of any accepted form, are exactly
// half `slot` of the matrix arena or of the extended arena.
bool transform_arena_half(const TransformGuestLayout& layout, std::uint32_t slot, std::uint64_t begin,
                          std::uint64_t end);

// The KSEG0 form of a model record's address (KSEG0 or KSEG1, the start of a
// record of either pool), or std::invalid_argument
// "Invalid original render-record address".
std::uint32_t transform_record_address(std::uint64_t address, const TransformGuestLayout& layout);

}  // namespace kesvara
