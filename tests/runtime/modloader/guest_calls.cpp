// Guest calls of this test binary resolve through the runtime's function map.
#include "guest/guest.h"
#include "runtime/overlays.hpp"

extern "C" guest_function* get_function(uint32_t vram) {
    return kesvara_runtime_get_function(static_cast<int32_t>(vram));
}
