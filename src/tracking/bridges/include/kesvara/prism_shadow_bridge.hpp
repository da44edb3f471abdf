// For one graphics task's display list: the shadow vertex loads are tagged
// with the identities of the task's shadow snapshot.
#pragma once

#include <memory>

#include "kesvara/pal_shadow_vertices.hpp"

namespace Prism {
class State;
struct GBI;
}  // namespace Prism

namespace kesvara {

class PrismShadowBridge {
public:
    PrismShadowBridge(Prism::State* state, Prism::GBI* gbi, std::shared_ptr<const PalShadowTaskSnapshot> snapshot,
                      bool enabled);
    // Puts the saved handlers back when installed.
    ~PrismShadowBridge();
    PrismShadowBridge(const PrismShadowBridge&) = delete;
    PrismShadowBridge& operator=(const PrismShadowBridge&) = delete;

    bool installed() const;

private:
    std::shared_ptr<const PalShadowTaskSnapshot> snapshot_;
};

}  // namespace kesvara
