// For one graphics task's display list: the renderer's matrix handlers of an
// F3DEX2-family decoder are swapped for wrappers that tell the renderer which
// transform group each loaded matrix belongs to, from the task's snapshot.
#pragma once

#include <memory>

#include "kesvara/transform_records.hpp"

namespace Prism {
class State;
struct GBI;
}  // namespace Prism

namespace kesvara {

class PrismTransformBridge {
public:
    // Installs when it can; a refusal is silent. `enabled` is false when frame
    // interpolation is off: the id stacks then still follow the matrix stacks.
    PrismTransformBridge(Prism::State* state, Prism::GBI* gbi, std::shared_ptr<const TransformTaskSnapshot> snapshot,
                         bool enabled);
    // Puts the saved handlers back when installed.
    ~PrismTransformBridge();
    PrismTransformBridge(const PrismTransformBridge&) = delete;
    PrismTransformBridge& operator=(const PrismTransformBridge&) = delete;

    // Whether it swapped the handlers.
    bool installed() const;
    // The counters of this installation; all zero when not installed.
    TransformBridgeStats stats() const;

private:
    std::shared_ptr<const TransformTaskSnapshot> snapshot_;
};

}  // namespace kesvara
