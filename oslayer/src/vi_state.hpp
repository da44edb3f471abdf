// The two video states that the guest's services write and the VI Thread
// applies. Private to the event sources of this layer.
#pragma once

#include <cstdint>

#include "events_internal.hpp"

namespace oslayer::internal {

// The next state is the one whose index is the current index with its low bit
// flipped. Guarded by message_mutex().
struct ViStates {
    ViState states[2];
    int current = 0;

    ViState& next_state() { return states[current ^ 1]; }
    ViState& current_state() { return states[current]; }
};
ViStates& vi_states();

// Puts the placeholder mode and one of the two placeholder framebuffers into
// the next state; the caller holds the message lock.
void write_dummy_vi(bool odd);

}  // namespace oslayer::internal
