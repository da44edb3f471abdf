// No tracker submits snapshots yet: every queue is empty and no bridge touches
// the decoder table.
#include "kesvara/render_bridges.hpp"

namespace kesvara {

// Always null for now, whatever the fingerprint, so a caller must treat null as "no snapshot for
// this task".
std::shared_ptr<const TransformTaskSnapshot> consume_transform_metadata(const TransformTaskFingerprint&) {
    return nullptr;
}

// Looks at neither the fingerprint nor the bytes in the span; the result is null even for an empty
// span.
std::shared_ptr<const MenuSpriteTaskSnapshot> consume_menu_sprite_metadata(const TransformTaskFingerprint&,
                                                                           std::span<const std::uint8_t>) {
    return nullptr;
}

// Same contract as the transform queue: null stands for nothing queued.
std::shared_ptr<const PalShadowTaskSnapshot> consume_pal_shadow_metadata(const TransformTaskFingerprint&) {
    return nullptr;
}

// The bridge shares ownership of the snapshot, which may be null, and so keeps it alive for its
// own lifetime. State, GBI and flag are ignored.
PrismTransformBridge::PrismTransformBridge(Prism::State*, Prism::GBI*,
                                           std::shared_ptr<const TransformTaskSnapshot> snapshot, bool)
    : snapshot_(std::move(snapshot)) {}
PrismTransformBridge::~PrismTransformBridge() = default;

PrismShadowBridge::PrismShadowBridge(Prism::State*, Prism::GBI*,
                                     std::shared_ptr<const PalShadowTaskSnapshot> snapshot, bool)
    : snapshot_(std::move(snapshot)) {}
PrismShadowBridge::~PrismShadowBridge() = default;

MenuSpriteBridge::MenuSpriteBridge(Prism::State*, Prism::GBI*, std::shared_ptr<const MenuSpriteTaskSnapshot> snapshot,
                                   bool)
    : snapshot_(std::move(snapshot)) {}
MenuSpriteBridge::~MenuSpriteBridge() = default;

}  // namespace kesvara
