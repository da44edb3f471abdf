// The clock the VI Thread paces itself by. Private to the event sources of
// this layer.
#pragma once

#include "events_internal.hpp"

namespace oslayer::internal {

// The clock installed through set_vi_clock, else the steady clock.
const ViClock& vi_pacing_clock();

}  // namespace oslayer::internal
