// The menu-sprite runtime: every observation, the frame it is recorded in, the
// element ids and the per-task snapshots with their queue, under one mutex.
// The process keeps one (`process_runtime`); tests make their own.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <set>
#include <span>
#include <string_view>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kesvara/menu_sprite_runtime.hpp"

namespace kesvara::menu_detail {

inline constexpr std::uint32_t buffer_a = 0x800D0320u;
inline constexpr std::uint32_t buffer_b = 0x800E0380u;
inline constexpr std::size_t submission_limit = 64;

struct PendingObservation {
    std::uint64_t owner = 0;
    std::uint32_t ordinal = 0;
    std::uint32_t detail_a = 0;
    std::uint32_t detail_b = 0;
};

struct MenuElementIdentity {
    std::uint64_t owner = 0;
    std::uint32_t ordinal = 0;
    std::uint32_t detail_a = 0;
    std::uint32_t detail_b = 0;
    std::uint32_t index = 0;
    std::uint32_t count = 0;
    auto operator<=>(const MenuElementIdentity&) const = default;
};

struct MenuRadarIdentity {
    std::uint32_t radar_record = 0;
    std::uint64_t radar_generation = 0;
    std::uint64_t radar_epoch = 0;
    std::uint32_t mark_record = 0;
    std::uint64_t mark_generation = 0;
    std::uint32_t code = 0;
    auto operator<=>(const MenuRadarIdentity&) const = default;
};

// A task as the queue identifies it: physical data, microcode and
// microcode-data pointers and the data size.
struct MenuTaskIdentity {
    std::uint32_t data = 0;
    std::uint32_t ucode = 0;
    std::uint32_t ucode_data = 0;
    std::uint32_t size = 0;
    bool operator==(const MenuTaskIdentity&) const = default;
};

// An element id and the frame it was last recorded in.
struct KnownElement {
    std::uint32_t id = 0;
    std::uint64_t recorded = 0;  // the `frame_serial` of its last rectangle
};

// The draws a pool slot's current generation has begun in the current frame.
struct SlotOrdinals {
    std::uint64_t generation = 0;
    std::uint64_t frame = 0;
    std::uint32_t next = 0;
};

// The rectangle commands recorded in one frame, to find one recorded twice:
// open addressing, where entries of earlier frames are told apart by their
// stamp, so that clearing it is one increment and its room is kept.
class CommandSet {
public:
    // False when `command` is in the set already.
    bool insert(std::uint32_t command) {
        if (2 * (size_ + 1) > entries_.size()) grow();
        const std::size_t mask = entries_.size() - 1;
        for (std::size_t at = hash(command) & mask;; at = (at + 1) & mask) {
            Entry& entry = entries_[at];
            if (entry.stamp != stamp_) {
                entry = {command, stamp_};
                ++size_;
                return true;
            }
            if (entry.command == command) return false;
        }
    }
    void clear() {
        size_ = 0;
        if (++stamp_ == 0) {
            for (Entry& entry : entries_) entry = {};
            stamp_ = 1;
        }
    }

private:
    struct Entry {
        std::uint32_t command = 0;
        std::uint32_t stamp = 0;  // 0: never used
    };
    static std::size_t hash(std::uint32_t command) {
        return static_cast<std::size_t>((std::uint64_t{command} * 0x9E3779B97F4A7C15ull) >> 32);
    }
    void grow() {
        std::vector<Entry> old = std::move(entries_);
        entries_.assign(old.empty() ? 1024 : 2 * old.size(), Entry{});
        const std::uint32_t stamp = stamp_;
        size_ = 0;
        for (const Entry& entry : old)
            if (entry.stamp == stamp) insert(entry.command);
    }
    std::vector<Entry> entries_;
    std::uint32_t stamp_ = 1;
    std::size_t size_ = 0;
};

class Runtime {
public:
    Runtime() = default;
    // For tests: enabled from the start, handing out element ids from `first_element_id`.
    Runtime(bool enabled, std::uint32_t first_element_id);

    bool configure(std::span<const std::uint8_t> game_image, std::string_view expected_digest);

    void observe_sprite_initialization(std::uint64_t record);
    void observe_text_initialization(std::uint64_t record);
    MenuSpriteObservation observe_sprite_before(std::span<const std::uint8_t> rdram, std::uint64_t record);
    MenuSpriteObservation observe_text_before(std::span<const std::uint8_t> rdram, std::uint64_t record);
    void observe_after(std::span<const std::uint8_t> rdram, MenuSpriteObservation observation);
    void observe_canvas(std::span<const std::uint8_t> rdram, std::uint64_t owner, std::uint32_t start,
                        std::uint32_t end);
    void observe_radar(std::span<const std::uint8_t> rdram, const PalRadarCapture& capture);
    void retire_radar_bank(std::uint32_t bank);
    void begin_frame(std::span<const std::uint8_t> rdram);
    void notify_discontinuity();

    void submit(std::uint32_t task_type, const TransformTaskFingerprint& task, std::span<const std::uint8_t> rdram);
    std::shared_ptr<const MenuSpriteTaskSnapshot> consume(const TransformTaskFingerprint& task,
                                                          std::span<const std::uint8_t> rdram);

    // For tests.
    bool frame_open() const;
    bool accepting() const;
    std::uint64_t epoch() const;
    std::size_t queued() const;

private:
    using Guard = std::lock_guard<std::mutex>;

    MenuSpriteObservation before(std::span<const std::uint8_t> rdram, std::uint64_t record, bool text);
    bool position_check(std::span<const std::uint8_t> rdram) const;
    bool claim_buffer(std::span<const std::uint8_t> rdram);
    void capture(std::span<const std::uint8_t> rdram, std::uint32_t start, std::uint32_t end,
                 const PendingObservation& pending);
    // The element of a new or known identity; null when the id space is exhausted.
    template <typename Identity>
    KnownElement* element_of(std::map<Identity, KnownElement>& known, const Identity& identity);
    // The next ordinal of `owner` in this frame.
    std::uint32_t next_ordinal(std::uint64_t owner, SlotOrdinals* slot);
    // Records one rectangle of this frame; false when the frame was dropped.
    bool record_rectangle(std::uint32_t command, KnownElement& element);
    void drop_frame();
    void reset();
    void quarantine();
    std::shared_ptr<const MenuSpriteTaskSnapshot> build_snapshot();
    std::shared_ptr<const MenuSpriteTaskSnapshot>& slot_of(std::uint32_t buffer);
    std::shared_ptr<const MenuSpriteTaskSnapshot> empty_snapshot() const;
    std::shared_ptr<const MenuSpriteTaskSnapshot> validate_radar(std::shared_ptr<const MenuSpriteTaskSnapshot> snapshot,
                                                                 std::span<const std::uint8_t> rdram,
                                                                 std::uint64_t data_pointer, bool check_reachable) const;

    mutable std::mutex mutex;
    // Node storage of the containers refilled every frame, kept from frame to
    // frame so that an unchanged menu allocates nothing but its snapshots.
    std::pmr::unsynchronized_pool_resource pool;
    bool enabled = false;
    bool frame_open_ = false;
    bool accepting_ = true;
    std::thread::id producer_thread;
    bool producer_known = false;
    std::uint64_t frame_number = 0;
    std::uint64_t epoch_ = 1;
    std::uint64_t next_generation = 0;
    std::uint64_t next_sequence = 0;
    std::uint32_t scene_signature = 0xFFFFFFFFu;
    std::uint32_t frame_buffer = 0;
    std::uint32_t next_element_id = 1;
    std::array<std::uint64_t, 273> sprite_generations{};
    std::pmr::map<std::uint64_t, std::uint32_t> ordinals{&pool};
    // Draws begun and not yet ended, in the order they began (by sequence).
    std::pmr::vector<std::pair<std::uint64_t, PendingObservation>> pending{&pool};
    std::map<MenuElementIdentity, KnownElement> identities;
    CommandSet commands;  // this frame's, as `recorded` below
    // Renewed whenever the frame's recorded rectangles are forgotten: an
    // element recorded under the current serial is in this frame already.
    std::uint64_t frame_serial = 1;
    std::array<SlotOrdinals, 273> sprite_ordinals{};
    std::array<SlotOrdinals, 80> text_ordinals{};
    std::pmr::vector<std::uint32_t> rectangles{&pool};  // one draw's, while it is captured
    // This frame's rectangles (command, element id) in the order they were
    // recorded (each command once), and the table of the last snapshot built with the order it was
    // built from: a frame that records the same rectangles in the same order
    // shares that table instead of copying it.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> recorded;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> published_order;
    MenuCommandTable published;
    std::vector<MenuRadarOwnership> radar_ownerships;
    std::array<std::uint64_t, 2> radar_retirements{};
    std::map<MenuRadarIdentity, KnownElement> radar_identities;
    std::deque<std::pair<MenuTaskIdentity, std::shared_ptr<const MenuSpriteTaskSnapshot>>> submissions;
    std::array<std::shared_ptr<const MenuSpriteTaskSnapshot>, 2> buffer_snapshots;
    bool frozen = false;
    std::array<std::uint64_t, 80> text_generations{};
};

// The process's runtime.
Runtime& process_runtime();

}  // namespace kesvara::menu_detail
