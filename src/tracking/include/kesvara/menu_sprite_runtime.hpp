// Menu-sprite tracking on the game side: the game's sprite and text draws, the
// records they use, the port's own menu draws and the radar's marks are
// reported here; every rectangle they append to the game's display list gets
// a menu element id that stays the same for the same element from one game
// frame to the next. Each graphics task carries a snapshot of the ids of the
// rectangles its display list draws (kesvara/transform_submission.hpp submits
// and consumes it). Until the runtime is configured nothing is recorded.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kesvara/pal_radar_interpolation.hpp"
#include "kesvara/transform_submission.hpp"

namespace kesvara {

// From the before-call of a sprite or text draw to its after-call; the caller
// only stores and passes it. An invalid observation has every field zero.
struct MenuSpriteObservation {
    std::uint64_t frame_number = 0;
    std::uint64_t sequence = 0;
    std::uint32_t write_position = 0;  // display-list write position before the draw
    std::uint32_t record = 0;          // the low half of the record argument
    bool valid = false;
};

// One radar capture recorded in a frame, with its bank's retirement counter
// at the time.
struct MenuRadarOwnership {
    PalRadarCapture capture;
    std::uint64_t retirement = 0;
};

// Rectangle commands to menu element ids. Copies share one table, so the
// snapshots of an unchanged menu share theirs; a change made through a copy
// gives that copy a table of its own first. A table another thread has seen
// is not changed again.
class MenuCommandTable {
public:
    using Map = std::unordered_map<std::uint32_t, std::uint32_t>;
    using key_type = Map::key_type;
    using mapped_type = Map::mapped_type;
    using value_type = Map::value_type;
    using size_type = Map::size_type;
    using const_iterator = Map::const_iterator;
    using iterator = const_iterator;

    MenuCommandTable() = default;
    explicit MenuCommandTable(Map map);
    MenuCommandTable& operator=(Map map);
    MenuCommandTable& operator=(std::initializer_list<value_type> entries) { return *this = Map(entries); }

    const_iterator begin() const { return map().begin(); }
    const_iterator end() const { return map().end(); }
    const_iterator find(std::uint32_t command) const { return map().find(command); }
    size_type count(std::uint32_t command) const { return map().count(command); }
    bool contains(std::uint32_t command) const { return map().contains(command); }
    size_type size() const { return table_ ? table_->size() : 0; }
    bool empty() const { return size() == 0; }

    std::uint32_t& operator[](std::uint32_t command) { return writable()[command]; }
    size_type erase(std::uint32_t command);

    const Map& map() const { return table_ ? *table_ : empty_map(); }
    operator const Map&() const { return map(); }
    // Whether both use the same table.
    bool shares(const MenuCommandTable& other) const { return table_ != nullptr && table_ == other.table_; }

    friend bool operator==(const MenuCommandTable& a, const MenuCommandTable& b) { return a.map() == b.map(); }
    friend bool operator==(const MenuCommandTable& a, const Map& b) { return a.map() == b; }

private:
    static const Map& empty_map();
    Map& writable();
    std::shared_ptr<Map> table_;  // null: empty
};

// The menu elements one graphics task draws. Immutable once shared.
struct MenuSpriteTaskSnapshot {
    std::uint64_t frame_number = 0;
    std::uint64_t epoch = 0;
    // Physical guest address of the first command of each tracked rectangle
    // to its menu element id.
    MenuCommandTable commands;
    std::vector<MenuRadarOwnership> radar_ownerships;
};

// Names the draws the calling thread makes while it lives: draws outside the
// game's sprite and text pools are identified by `id` and a running ordinal
// that starts at 0. Scopes nest; other threads are not affected.
class MenuSpriteSemanticScope {
public:
    explicit MenuSpriteSemanticScope(std::uint64_t id);
    ~MenuSpriteSemanticScope();
    MenuSpriteSemanticScope(const MenuSpriteSemanticScope&) = delete;
    MenuSpriteSemanticScope& operator=(const MenuSpriteSemanticScope&) = delete;

private:
    std::uint64_t saved_owner_;
    std::uint32_t saved_ordinal_;
};

// True, and menu tracking enabled, when the 16 MiB game image is the
// supported one; false otherwise.
bool configure_menu_sprite_runtime(std::span<const std::uint8_t> game_image);

// A sprite or text record the game has initialised.
void observe_menu_sprite_initialization(std::uint64_t record);
void observe_menu_text_initialization(std::uint64_t record);

// Bracket one menu sprite or text draw (record: its a0); `rdram` is the
// console's 8 MiB of guest memory.
MenuSpriteObservation observe_menu_sprite_before(std::span<const std::uint8_t> rdram, std::uint64_t record);
MenuSpriteObservation observe_menu_text_before(std::span<const std::uint8_t> rdram, std::uint64_t record);
void observe_menu_sprite_after(std::span<const std::uint8_t> rdram, MenuSpriteObservation observation);

// A finished radar capture drawn in this frame.
void observe_menu_radar(std::span<const std::uint8_t> rdram, const PalRadarCapture& capture);
// The game redraws the radar bank at `bank`: earlier captures of it lapse.
void retire_menu_radar_bank(std::uint32_t bank);

// Ends the game frame and opens the next one.
void begin_menu_sprite_frame(std::span<const std::uint8_t> rdram);

// Forgets every element, the frame and the kept snapshots, so the next menu
// frame is not interpolated against the old one.
void notify_menu_sprite_discontinuity();

}  // namespace kesvara
