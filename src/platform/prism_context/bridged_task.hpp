// One graphics task run with the interpolation-tracking bridges installed for
// exactly that task.
#pragma once

#include <memory>
#include <utility>

namespace kesvara::platform {

// The three snapshots submitted for one task; each may be null.
template <class TransformSnapshot, class MenuSnapshot, class ShadowSnapshot>
struct TaskSnapshots {
    std::shared_ptr<const TransformSnapshot> transform;
    std::shared_ptr<const MenuSnapshot> menu;
    std::shared_ptr<const ShadowSnapshot> shadow;
};

// Installs the transform, shadow and menu bridges in this order on (state,
// decoder table, snapshot, enabled), runs `draw`, then `record(transform
// bridge, snapshots)`. The bridges come off in the reverse order, menu,
// shadow, transform, also when a step throws; the snapshots are released
// after them.
template <class TransformBridge, class ShadowBridge, class MenuBridge, class State, class Gbi, class Snapshots,
          class Draw, class Record>
void run_bridged_task(State* state, Gbi* gbi, Snapshots snapshots, bool enabled, Draw&& draw, Record&& record) {
    const Snapshots held = std::move(snapshots);
    TransformBridge transform(state, gbi, held.transform, enabled);
    ShadowBridge shadow(state, gbi, held.shadow, enabled);
    MenuBridge menu(state, gbi, held.menu, enabled);
    std::forward<Draw>(draw)();
    std::forward<Record>(record)(static_cast<const TransformBridge&>(transform), held);
}

}  // namespace kesvara::platform
