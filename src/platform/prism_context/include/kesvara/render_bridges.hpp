// What the renderer context takes from interpolation tracking for one
// graphics task: the snapshots submitted for the task, and the scoped bridges
// that tag the task's draws while its display list runs.
//
// Until the trackers exist nothing submits a snapshot: every consume answers
// null (as with no tracking runtime configured) and the bridges leave the
// decoder table as it is.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "kesvara/tracking_records.hpp"
#include "kesvara/transform_submission.hpp"

namespace Prism {
class State;
struct GBI;
}  // namespace Prism

namespace kesvara {

struct PalShadowTaskSnapshot;

// The snapshot submitted for the task, taken out of its queue; null when none
// was submitted or tracking has stopped.
std::shared_ptr<const TransformTaskSnapshot> consume_transform_metadata(const TransformTaskFingerprint& task);
// `guest_memory` is the first 8 MiB of guest memory.
std::shared_ptr<const MenuSpriteTaskSnapshot> consume_menu_sprite_metadata(
    const TransformTaskFingerprint& task, std::span<const std::uint8_t> guest_memory);
std::shared_ptr<const PalShadowTaskSnapshot> consume_pal_shadow_metadata(const TransformTaskFingerprint& task);

// For one display list: swaps the matrix handlers of an F3DEX2-family decoder
// for tagging wrappers; the destructor puts the saved handlers back.
class PrismTransformBridge {
public:
    PrismTransformBridge(Prism::State* state, Prism::GBI* gbi,
                         std::shared_ptr<const TransformTaskSnapshot> snapshot, bool enabled);
    ~PrismTransformBridge();
    PrismTransformBridge(const PrismTransformBridge&) = delete;
    PrismTransformBridge& operator=(const PrismTransformBridge&) = delete;

    // Whether it swapped the handlers.
    bool installed() const { return installed_; }
    TransformBridgeStats stats() const { return stats_; }

private:
    std::shared_ptr<const TransformTaskSnapshot> snapshot_;
    bool installed_ = false;
    TransformBridgeStats stats_{};
};

// The same scoped installation for the shadow vertices of the task.
class PrismShadowBridge {
public:
    PrismShadowBridge(Prism::State* state, Prism::GBI* gbi, std::shared_ptr<const PalShadowTaskSnapshot> snapshot,
                      bool enabled);
    ~PrismShadowBridge();
    PrismShadowBridge(const PrismShadowBridge&) = delete;
    PrismShadowBridge& operator=(const PrismShadowBridge&) = delete;

    bool installed() const { return installed_; }

private:
    std::shared_ptr<const PalShadowTaskSnapshot> snapshot_;
    bool installed_ = false;
};

// The same scoped installation for the menu rectangles of the task.
class MenuSpriteBridge {
public:
    MenuSpriteBridge(Prism::State* state, Prism::GBI* gbi, std::shared_ptr<const MenuSpriteTaskSnapshot> snapshot,
                     bool enabled);
    ~MenuSpriteBridge();
    MenuSpriteBridge(const MenuSpriteBridge&) = delete;
    MenuSpriteBridge& operator=(const MenuSpriteBridge&) = delete;

    bool installed() const { return installed_; }

private:
    std::shared_ptr<const MenuSpriteTaskSnapshot> snapshot_;
    bool installed_ = false;
};

}  // namespace kesvara
