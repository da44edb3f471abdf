#pragma once

#include <cstdint>

namespace kesvara::graphics_detail {

// The counter value that the next temporary name of a save will carry.
std::uint64_t next_temporary_counter();

}  // namespace kesvara::graphics_detail
