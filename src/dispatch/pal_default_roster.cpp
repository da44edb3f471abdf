// The built-in roster: the names of the build's roster file, generated into
// pal_roster.inc by cmake/game_profile.cmake (no names without one).
#include "kesvara/pal_real_names.hpp"

namespace kesvara {
namespace {

constexpr std::string_view roster[] = {
#include "pal_roster.inc"
    std::string_view{},  // end: not a name
};

}  // namespace

std::span<const std::string_view> pal_default_real_names() {
    return std::span<const std::string_view>(roster, std::size(roster) - 1);
}

}  // namespace kesvara
