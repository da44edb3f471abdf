/*
 * Keeps one process-wide copy of each callback group the host program installs, for the rest of
 * the layer to call through. The setters copy the whole structure, so the caller's own may go away
 * afterwards, and the getters return a reference to the live copy. These copies carry no lock, so
 * they must be installed before other threads start reading them.
 */
#include "oslayer/callbacks.hpp"

#include <atomic>

namespace oslayer {

namespace rsp {
namespace {
callbacks_t slot;
}
void set_callbacks(const callbacks_t& callbacks) { slot = callbacks; }
void init() {
    if (slot.init != nullptr) slot.init();
}
// Calls through the pointer with no null test, unlike init, so a run_task callback must be
// installed before the first task.
bool run_task(std::uint8_t* rdram, const OSTask* task) { return slot.run_task(rdram, task); }
}  // namespace rsp

namespace renderer {
namespace {
callbacks_t slot;
}
void set_callbacks(const callbacks_t& callbacks) { slot = callbacks; }
const callbacks_t& installed_callbacks() { return slot; }
}  // namespace renderer

namespace {
audio_callbacks_t audio_slot;
}
void set_audio_callbacks(const audio_callbacks_t& callbacks) { audio_slot = callbacks; }
const audio_callbacks_t& installed_audio_callbacks() { return audio_slot; }

namespace input {
namespace {
callbacks_t slot;
}
void set_callbacks(const callbacks_t& callbacks) { slot = callbacks; }
const callbacks_t& installed_callbacks() { return slot; }
}  // namespace input

namespace events {
namespace {
callbacks_t slot;
}
void set_callbacks(const callbacks_t& callbacks) { slot = callbacks; }
const callbacks_t& installed_callbacks() { return slot; }
}  // namespace events

namespace threads {
namespace {
callbacks_t slot;
std::atomic<entry_runner_t*> entry_runner{nullptr};
}  // namespace
void set_callbacks(const callbacks_t& callbacks) { slot = callbacks; }
const callbacks_t& installed_callbacks() { return slot; }
// The release store pairs with the acquire load below: a thread that sees the runner also sees
// everything written before it was installed.
void set_entry_runner(entry_runner_t* runner) { entry_runner.store(runner, std::memory_order_release); }
entry_runner_t* installed_entry_runner() { return entry_runner.load(std::memory_order_acquire); }
}  // namespace threads

// Replaces every group at once, including those installed singly before. The graphics group is
// accepted but not stored, and the entry runner is left as it was.
void set_callbacks(const rsp::callbacks_t& rsp, const renderer::callbacks_t& renderer,
                   const audio_callbacks_t& audio, const input::callbacks_t& input, const gfx_callbacks_t&,
                   const events::callbacks_t& events, const error_handling::callbacks_t& error_handling,
                   const threads::callbacks_t& threads) {
    rsp::set_callbacks(rsp);
    renderer::set_callbacks(renderer);
    set_audio_callbacks(audio);
    input::set_callbacks(input);
    events::set_callbacks(events);
    error_handling::set_callbacks(error_handling);
    threads::set_callbacks(threads);
}

void osInitialize() {}

}  // namespace oslayer
