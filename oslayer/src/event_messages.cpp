// Event messages: the registrations of osSetEventMesg, the SP and DP
// completion posts, the SI post, and the display-list extension events.
#include "event_messages.hpp"

#include <vector>

#include "guest_code.hpp"
#include "oslayer/events.hpp"

namespace oslayer {
namespace {

struct DisplaylistEvent {
    std::int32_t queue;
    std::int32_t message;
    std::int32_t displaylist;
    std::uint32_t kind;
};

// Registrations kept in arrival order, under their own lock.
struct ExtensionState {
    std::mutex mutex;
    std::vector<DisplaylistEvent> events;
};

// Never destroyed: event threads may still post while the process exits.
ExtensionState& extension_state() {
    static ExtensionState* const state = new ExtensionState;
    return *state;
}

// Posts and drops each registration that matches both the list and the kind; the rest slide down
// in place and keep their order. With a match, a non-match and a match, both matches are posted,
// the middle entry moves to index 0 and the erase leaves just that one.
void dispatch_displaylist_event(std::uint32_t displaylist, std::uint32_t kind) {
    ExtensionState& state = extension_state();
    std::lock_guard lock(state.mutex);
    auto& list = state.events;
    auto keep = list.begin();
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (static_cast<std::uint32_t>(it->displaylist) == displaylist && it->kind == kind) {
            enqueue_external_message_src(it->queue, static_cast<std::uint32_t>(it->message), false,
                                         EventMessageSource::Sp);
        } else {
            *keep++ = *it;
        }
    }
    list.erase(keep, list.end());
}

}  // namespace

namespace internal {

// Allocated once and not freed, so a thread still running during static destruction can lock it.
std::mutex& message_mutex() {
    static std::mutex* const mutex = new std::mutex;
    return *mutex;
}

EventRegistrations& event_registrations() {
    static EventRegistrations* const registrations = new EventRegistrations;
    return *registrations;
}

// Called by the Gfx Thread for graphics tasks and by the SP Task Thread for the others, so the
// lock is what orders their posts.
void sp_complete() {
    std::lock_guard lock(message_mutex());
    event_registrations().sp.post(EventMessageSource::Sp);
}

void dp_complete() {
    std::lock_guard lock(message_mutex());
    event_registrations().dp.post(EventMessageSource::Dp);
}

}  // namespace internal

void send_si_message() { internal::event_registrations().si.post(EventMessageSource::Si); }

namespace extensions {
// Kinds 0, 1 and 2 are the values a guest passes to osExQueueDisplaylistEvent to choose the stage
// it waits for.
void on_displaylist_submitted(std::uint32_t displaylist) { dispatch_displaylist_event(displaylist, 0); }
void on_displaylist_parsed(std::uint32_t displaylist) { dispatch_displaylist_event(displaylist, 1); }
void on_displaylist_completed(std::uint32_t displaylist) { dispatch_displaylist_event(displaylist, 2); }
}  // namespace extensions

}  // namespace oslayer

extern "C" {

// A second registration for the same event replaces the first, and a queue of 0 turns its posts
// off, because post() skips that value. Event numbers without a case change nothing.
void osSetEventMesg(std::uint8_t*, std::uint32_t event, std::int32_t mq, std::int32_t msg) {
    oslayer::internal::stop_at_quit();
    using namespace oslayer::internal;
    std::lock_guard lock(message_mutex());
    EventRegistrations& registrations = event_registrations();
    const auto message = static_cast<std::uint32_t>(msg);
    switch (event) {
        case 4: registrations.sp.set(mq, message); break;
        case 5: registrations.si.set(mq, message); break;
        case 6: registrations.ai.set(mq, message); break;
        case 9: registrations.dp.set(mq, message); break;
        default: break;
    }
}

// Each entry fires once and is gone, so the guest queues one per list and stage. An entry added
// after its stage has passed stays until the same list address reaches that stage again.
void osExQueueDisplaylistEvent(std::int32_t mq, std::int32_t msg, std::int32_t displaylist, std::uint32_t kind) {
    oslayer::internal::stop_at_quit();
    auto& state = oslayer::extension_state();
    std::lock_guard lock(state.mutex);
    state.events.push_back({mq, msg, displaylist, kind});
}

}
