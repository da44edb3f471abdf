#include "kesvara/native_game.hpp"

#include "kesvara/section_registry.hpp"

namespace kesvara {

void initialize_native_game() { register_generated_sections(section_registry()); }

}  // namespace kesvara
