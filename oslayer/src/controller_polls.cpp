// Starting a query or a read: there is no serial interface, so the request is
// answered at once with the message the event threads keep for it. Kept apart
// from the other controller services so that those link without the event
// threads.
#include "guest_code.hpp"
#include "oslayer/callbacks.hpp"
#include "oslayer/controllers.hpp"
#include "oslayer/events.hpp"

extern "C" {

std::int32_t osContStartQuery(std::uint8_t*, std::int32_t) {
    oslayer::internal::stop_at_quit();
    oslayer::send_si_message();
    return 0;
}

std::int32_t osContStartReadData(std::uint8_t*, std::int32_t) {
    oslayer::internal::stop_at_quit();
    const auto& cb = oslayer::input::installed_callbacks();
    if (cb.poll_devices != nullptr) cb.poll_devices();
    oslayer::send_si_message();
    return 0;
}

}  // extern "C"
