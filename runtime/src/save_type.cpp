/*
 * Holds the single save type in force, None until one is set, and derives from it which kinds of
 * storage are allowed; AllowAll passes all three checks.
 */
#include "runtime/save_type.hpp"

namespace runtime {
namespace {
SaveType save_type = SaveType::None;
}  // namespace

SaveType get_save_type() { return save_type; }
void set_save_type(SaveType type) { save_type = type; }
bool sram_allowed() { return save_type == SaveType::Sram || save_type == SaveType::AllowAll; }
bool eeprom_allowed() {
    return save_type == SaveType::Eep4k || save_type == SaveType::Eep16k || save_type == SaveType::AllowAll;
}
bool flashram_allowed() { return save_type == SaveType::Flashram || save_type == SaveType::AllowAll; }

}  // namespace runtime
