// The guest-thread fixture's own guest-address lookup, for programs that
// run nothing but the fixture's bodies: the slots lie above the console's RAM.
#include "guest_thread_lookup.hpp"

namespace harness {

const std::uint32_t function_base = 0x80F00000u;

void prepare_function_lookup() {}

}  // namespace harness

extern "C" guest_function* get_function(uint32_t vram) { return harness::body_function(vram); }
