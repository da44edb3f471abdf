// The transform bridge before the tracker exists: it never installs, so the
// display list runs with the renderer's own handlers.
#include "kesvara/prism_transform_bridge.hpp"

namespace kesvara {

PrismTransformBridge::PrismTransformBridge(Prism::State*, Prism::GBI*,
                                           std::shared_ptr<const TransformTaskSnapshot> snapshot, bool)
    : snapshot_(std::move(snapshot)) {}
PrismTransformBridge::~PrismTransformBridge() = default;
bool PrismTransformBridge::installed() const { return false; }
TransformBridgeStats PrismTransformBridge::stats() const { return {}; }

}  // namespace kesvara
