// The save medium of a game, and the one of the game that runs.
#pragma once

#include <cstdint>

namespace runtime {

enum class SaveType : std::int32_t {
    None = 0,
    Eep4k = 1,
    Eep16k = 2,
    Sram = 3,
    Flashram = 4,
    AllowAll = 5,
};

// The running game's save medium (set at boot).
SaveType get_save_type();
void set_save_type(SaveType type);
bool sram_allowed();
bool eeprom_allowed();
bool flashram_allowed();

}  // namespace runtime
