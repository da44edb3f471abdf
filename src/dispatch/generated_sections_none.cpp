// The registration of a build that carries no translated game code: no
// sections, so every guest address of the game is unmapped.
#include "kesvara/section_registry.hpp"

namespace kesvara {

const GeneratedSections& generated_sections() {
    static const GeneratedSections none{nullptr, 0};
    return none;
}

}  // namespace kesvara
