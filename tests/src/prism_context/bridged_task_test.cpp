// A graphics task runs with the three tracking bridges installed for exactly
// that task: they come off in reverse order, also when a step throws, and the
// snapshots are released after them.
#include "bridged_task.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The log on which every check rests. It is global, so each test clears it first.
std::vector<std::string> events;

struct FakeState {};
struct FakeGbi {};
struct Snapshot {
    std::string name;
};

// The custom deleter logs the moment the last reference goes; copies made or dropped before that
// leave no trace.
std::shared_ptr<const Snapshot> snapshot(const std::string& name) {
    return std::shared_ptr<const Snapshot>(new Snapshot{name}, [](const Snapshot* s) {
        events.push_back("release " + s->name);
        delete s;
    });
}

// The number makes three distinct types out of one template and picks the name, so it must be 0, 1
// or 2.
template <int Kind>
struct Bridge {
    static constexpr const char* names[] = {"transform", "shadow", "menu"};
    Bridge(FakeState* state, FakeGbi* gbi, std::shared_ptr<const Snapshot> held, bool on)
        : snapshot(std::move(held)), enabled(on) {
        // Here snapshot is the member, which hides the function of that name; held has already
        // been moved from and is empty.
        events.push_back(std::string("install ") + names[Kind] + (state && gbi ? "" : " without state") +
                         (snapshot ? " with " + snapshot->name : " without snapshot") + (on ? "" : " off"));
    }
    // A destructor's body runs before its members are destroyed, so the removal is logged before
    // this bridge drops its snapshot.
    ~Bridge() { events.push_back(std::string("remove ") + names[Kind]); }
    std::shared_ptr<const Snapshot> snapshot;
    bool enabled;
};

using Snapshots = kesvara::platform::TaskSnapshots<Snapshot, Snapshot, Snapshot>;

// The events up to the removal of the last bridge in order, and the snapshot
// releases after them in any order.
void expect_events(const std::vector<std::string>& ordered, const std::vector<std::string>& releases) {
    // Checked first, because the ranges below would run past the end of a shorter log.
    ASSERT_EQ(events.size(), ordered.size() + releases.size());
    const std::vector<std::string> head(events.begin(), events.begin() + std::ptrdiff_t(ordered.size()));
    const std::vector<std::string> tail(events.begin() + std::ptrdiff_t(ordered.size()), events.end());
    EXPECT_EQ(head, ordered);
    EXPECT_THAT(tail, ::testing::UnorderedElementsAreArray(releases));
}

// Whatever is left of the snapshots is destroyed by the end of the full expression that calls
// this, so the releases are in the log when the caller checks it.
void run(Snapshots snapshots, bool enabled, bool throw_in_draw) {
    FakeState state;
    FakeGbi gbi;
    kesvara::platform::run_bridged_task<Bridge<0>, Bridge<1>, Bridge<2>>(
        &state, &gbi, std::move(snapshots), enabled,
        [&] {
            events.push_back("draw");
            // Thrown after the log entry, so the log shows that drawing began and that no record
            // step followed.
            if (throw_in_draw) throw std::runtime_error("draw failed");
        },
        [&](const Bridge<0>& transform, const Snapshots& held) {
            // Reads one name from the bridge and one from the held set, which shows that both
            // still have their snapshots after the draw.
            events.push_back(std::string("record ") + (transform.snapshot ? transform.snapshot->name : "none") +
                             (held.menu ? " " + held.menu->name : " none"));
        });
}

TEST(BridgedTask, BridgesComeOffInReverseOrderThenSnapshotsAreReleased) {
    events.clear();
    // The set is filled in the order transform, menu, shadow, while the bridges are installed as
    // transform, shadow, menu. The letters show that each bridge got its own snapshot.
    run(Snapshots{snapshot("T"), snapshot("M"), snapshot("S")}, true, false);
    expect_events({"install transform with T", "install shadow with S", "install menu with M", "draw", "record T M",
                   "remove menu", "remove shadow", "remove transform"},
                  {"release T", "release M", "release S"});
}

TEST(BridgedTask, ThrowingDrawStillRemovesTheBridgesInReverseOrder) {
    events.clear();
    // Also covers disabled bridges and a missing menu snapshot: that bridge is still installed and
    // removed, but there is no release for it.
    EXPECT_THROW(run(Snapshots{snapshot("T"), nullptr, snapshot("S")}, false, true), std::runtime_error);
    expect_events({"install transform with T off", "install shadow with S off", "install menu without snapshot off",
                   "draw", "remove menu", "remove shadow", "remove transform"},
                  {"release T", "release S"});
}

}  // namespace
