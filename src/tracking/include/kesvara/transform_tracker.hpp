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
#include <unordered_set>
#include <utility>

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
        struct Frame {
            std::uint64_t token = 0;  // 0: closed
            std::uint32_t begin = 0;
            std::uint32_t end = 0;
            std::unordered_map<std::uint32_t, TransformTag> tags;
            std::unordered_set<std::uint32_t> ambiguous;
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
        std::unordered_map<std::uint32_t, Record> records;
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
    std::pair<std::uint64_t, std::uint32_t> publish_locked(std::optional<std::uint64_t> frame_token,
                                                           std::uint32_t task_root,
                                                           std::optional<TransformModelScope> scope);

    std::unique_ptr<State> state_;
};

// The KSEG0 form of a model record's address (KSEG0 or KSEG1, the start of a
// record of either pool), or std::invalid_argument
// "Invalid original render-record address".
std::uint32_t transform_record_address(std::uint64_t address, const TransformGuestLayout& layout);

}  // namespace kesvara
