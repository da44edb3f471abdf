// Until the shadow builder exists no layout is proven, so nothing is written
// and the game draws its own shadows.
#include "kesvara/pal_projected_shadow.hpp"

namespace kesvara {

void restore_pal_ball_shadow(std::span<std::uint8_t>, std::uint64_t) {}
void project_pal_shadow(std::span<std::uint8_t>, std::uint64_t) {}

}  // namespace kesvara
