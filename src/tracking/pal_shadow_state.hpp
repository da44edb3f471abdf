// The shadow-vertex tracker's state, shared by its frame side and its queue.
#pragma once

#include <array>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "kesvara/pal_shadow_vertices.hpp"
#include "pal_shadow_guest.hpp"

namespace kesvara {

// Holds what the tracker knows of records, frames and queued tasks, with the rules for dropping
// it. Owners carry a record's identity, the two frames gather captures, and the queue carries
// snapshots from submit to consume. A discontinuity raises the epoch, which makes older owners
// stale. The methods do not take the mutex themselves, so the caller must hold it when changing
// this state.
struct PalShadowVertices::State {
    struct Owner {
        std::uint64_t generation = 0;
        std::uint64_t epoch = 0;
        std::uint32_t id = 0;
        std::uint32_t second_id = 0;
        // 0 until a capture names a partner.
        std::uint32_t partner = 0;
    };
    struct Frame {
        // 0 means the frame is closed to captures and gives no snapshot.
        std::uint64_t serial = 0;
        std::vector<PalShadowCapture> captures;
    };
    struct Pending {
        TransformTaskFingerprint fingerprint;
        std::shared_ptr<const PalShadowTaskSnapshot> snapshot;
    };
    // The queue, oldest first: at most 64 entries in a ring, so that a
    // running game allocates nothing for it.
    class PendingQueue {
    public:
        static constexpr std::size_t capacity = 64;
        std::size_t size() const { return count_; }
        bool empty() const { return count_ == 0; }
        // The caller must test for a full queue first, or the oldest entry is overwritten. Head 60
        // with 10 entries writes slot 6.
        void push_back(Pending entry) { entries_[(head_ + count_++) % capacity] = std::move(entry); }
        // Must not be called on an empty queue, where count_ would wrap.
        Pending pop_front() {
            Pending entry = std::move(entries_[head_]);
            entries_[head_] = {};
            head_ = (head_ + 1) % capacity;
            --count_;
            return entry;
        }
        void clear() {
            while (!empty()) pop_front();
        }

    private:
        std::array<Pending, capacity> entries_{};
        std::size_t head_ = 0;
        std::size_t count_ = 0;
    };

    std::mutex mutex;
    std::unordered_map<std::uint32_t, Owner> owners;
    // Kept apart from owners, so a record that is released and allocated again gets a higher
    // generation.
    std::unordered_map<std::uint32_t, std::uint64_t> generations;
    std::array<Frame, 2> frames;
    PendingQueue pending;
    std::uint64_t epoch = 1;
    std::uint64_t frame_counter = 0;
    std::uint64_t submission_counter = 0;
    std::optional<std::uint16_t> replay_counter;
    std::optional<PalShadowScene> scene;
    std::optional<std::thread::id> producer;
    bool enabled = true;

    projected_shadow_detail::BallPrologue ball_prologue;

    // Stops the queue for the rest of the run.
    void stop() {
        enabled = false;
        pending.clear();
    }
    void empty_frames(bool release = false) {
        for (Frame& frame : frames) {
            frame.serial = 0;
            frame.captures.clear();
            if (release) frame.captures.shrink_to_fit();
        }
    }
    void discontinuity() {
        // A wrapped epoch could make old entries look current, so the queue stops instead.
        if (epoch == UINT64_MAX) {
            stop();
            return;
        }
        ++epoch;
        empty_frames(true);
    }
};

namespace shadow_guest {

// A football match frame the tracker follows.
inline bool trackable(std::span<const std::uint8_t> memory) {
    if (memory.size() != memory_size) return false;
    const Ram ram(memory);
    if (ram.word(scene_pointer) != scene_record || scene_value(ram) != match_scene) return false;
    if (ram.byte(first_epoch_byte) != 0) return false;
    const std::uint8_t replay = ram.byte(replay_state_byte);
    // In replay state 3 the counter must lie in 0 to 67, the range begin_frame steps through
    // modulo 68.
    return replay == 0 || replay == 1 || (replay == 3 && ram.u16(replay_counter) <= 67);
}

inline PalShadowScene scene_tuple(const Ram& ram) {
    return {{ram.byte(scene_high), ram.byte(scene_low), ram.byte(first_epoch_byte), ram.byte(replay_state_byte),
             ram.byte(third_epoch_byte)}};
}

}  // namespace shadow_guest
}  // namespace kesvara
