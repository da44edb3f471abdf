// The records transform tracking hands around: what is known of one arena
// matrix, one observed matrix build, a menu avatar's model scope, the
// immutable per-task snapshot the graphics thread reads, and the transform
// bridge's counters.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "kesvara/transform_layout.hpp"

namespace kesvara {

// The game's two matrix builders.
enum class TransformMatrixBuilder : std::uint32_t {
    model = 1,  // guest 0x80025958
    child = 2,  // guest 0x80025D70
};

// One arena matrix: the identity of the model record it was built for.
struct TransformTag {
    std::uint32_t id = 0;
    std::uint32_t record = 0;  // KSEG0 address
    std::uint64_t generation = 0;
    std::uint64_t epoch = 0;
};

// One observed matrix build.
struct TransformMatrixCapture {
    std::uint64_t frame_token = 0;
    std::uint64_t record = 0;
    std::uint32_t flags_before = 0;  // the record's word at offset 40
    std::uint64_t matrix_before = 0;
    std::uint64_t matrix_after = 0;
    std::uint64_t cursor_before = 0;
    std::uint64_t cursor_after = 0;
    std::uint32_t flags_after = 0;
    TransformMatrixBuilder builder = TransformMatrixBuilder::model;
};

// A menu avatar's model records, and two records whose identity also depends
// on the content they draw.
struct TransformModelScope {
    struct Slot {
        std::uint32_t record = 0;
        std::uint32_t id = 0;  // 0 on input; set when the scope is applied
        std::uint64_t content_hash = 0;
    };
    std::uint16_t scene = 0;
    std::uint8_t record_count = 0;  // 19 or 38
    std::array<std::uint32_t, 38> records{};  // KSEG0; entries from record_count on are 0
    std::array<Slot, 2> slots{};
};

// Tags by physical matrix offset, kept in offset order in one table.
class TransformTagTable {
public:
    using Entry = std::pair<std::uint32_t, TransformTag>;

    // Adds or replaces the tag of `offset`; in offset order it appends.
    void insert(std::uint32_t offset, const TransformTag& tag) {
        if (entries_.empty() || entries_.back().first < offset)
            entries_.emplace_back(offset, tag);
        else
            insert_in_order(offset, tag);
    }
    const TransformTag* find(std::uint32_t offset) const;
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    void reserve(std::size_t count) { entries_.reserve(count); }
    std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
    std::vector<Entry>::const_iterator end() const { return entries_.end(); }

private:
    void insert_in_order(std::uint32_t offset, const TransformTag& tag);
    std::vector<Entry> entries_;
};

// What one graphics task's display list may tag; never changes after
// publication and is shared as a pointer to const.
struct TransformTaskSnapshot {
    TransformTagTable tags;  // by physical matrix offset
    std::uint64_t sequence = 0;
    std::uint64_t epoch = 0;
    std::uint64_t scene = 0;
    TransformGuestLayout layout{};
    std::array<std::uint32_t, 2> camera_ids{};
    std::uint32_t task_root = 0;
    std::uint32_t frame_slot = 2;  // 0 or 1; 2 when none was chosen
    TransformModelScope model_scope{};
    bool model_scope_present = false;

    // The tag of the matrix at a guest address (KSEG or physical), if any.
    std::optional<TransformTag> lookup(std::uint64_t address) const;
};

// How the transform bridge tagged the G_MTX commands of one display list;
// matrix_calls is the sum of the other four.
struct TransformBridgeStats {
    std::uint64_t matrix_calls = 0;
    std::uint64_t model_groups = 0;
    std::uint64_t camera_groups = 0;
    std::uint64_t inherited_groups = 0;
    std::uint64_t ignored_groups = 0;
};

}  // namespace kesvara
