#pragma once

#include "kesvara/input_preferences.hpp"

namespace kesvara::input_detail {

// Throws std::invalid_argument naming the first value outside its set.
void validate(const InputPreferences& preferences);

}  // namespace kesvara::input_detail
