// For one graphics task's display list: the shadow vertex loads are tagged
// with the identities of the task's shadow snapshot, and the game's near
// shadows are drawn just in front of the far plane's depth for as long as
// their list sets the primitive depth.
#pragma once

#include <cstdint>
#include <memory>

#include "kesvara/pal_shadow_vertices.hpp"

namespace Prism {
class State;
struct GBI;
}  // namespace Prism

namespace kesvara {

struct ShadowBridgeStats {
    std::uint64_t vertex_commands = 0;  // G_VTX commands seen
    std::uint64_t tagged_loads = 0;     // vertex loads given a shadow id
};

class PrismShadowBridge {
public:
    // Installs when it can; a refusal is silent. `enabled` is false when frame
    // interpolation is off.
    PrismShadowBridge(Prism::State* state, Prism::GBI* gbi, std::shared_ptr<const PalShadowTaskSnapshot> snapshot,
                      bool enabled);
    // Ends a depth override and puts the saved handlers back when installed.
    ~PrismShadowBridge();
    PrismShadowBridge(const PrismShadowBridge&) = delete;
    PrismShadowBridge& operator=(const PrismShadowBridge&) = delete;

    // Whether it swapped the handlers.
    bool installed() const;
    // The counters of this installation; both zero when not installed.
    ShadowBridgeStats stats() const;

private:
    struct Holder;                    // the binding shared with the wrappers
    std::unique_ptr<Holder> holder_;  // null while not installed
};

}  // namespace kesvara
