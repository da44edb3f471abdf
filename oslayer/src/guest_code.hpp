// Which guest threads may be running guest code, so that guest memory is
// released only after the last of them has stopped. Private to this layer's
// sources.
#pragma once

namespace oslayer::internal {

// The first step of every guest-visible service: once the exit flag is set, a
// guest thread that calls a service ends there, by the thread_terminated
// unwinding, instead of returning into guest code. Other host threads pass.
void stop_at_quit();

// Around every blocking wait of a guest thread's host thread. Leaving marks the
// thread as not running guest code; returning from a wake-up that was no
// hand-over from another guest thread marks it running again, or, once the
// exit flag is set, ends the thread by the thread_terminated unwinding before
// it touches guest memory. Other host threads pass.
void leave_guest_code();
void return_to_guest_code();

}  // namespace oslayer::internal
