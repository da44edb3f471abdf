// The shadow bridge before the shadow tracker exists: it never installs.
#include "kesvara/prism_shadow_bridge.hpp"

namespace kesvara {

PrismShadowBridge::PrismShadowBridge(Prism::State*, Prism::GBI*, std::shared_ptr<const PalShadowTaskSnapshot> snapshot,
                                     bool)
    : snapshot_(std::move(snapshot)) {}
PrismShadowBridge::~PrismShadowBridge() = default;
bool PrismShadowBridge::installed() const { return false; }

}  // namespace kesvara
