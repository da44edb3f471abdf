/*
 * Stands in for a real renderer by logging the calls it receives, so that a test can inspect them
 * or wait for them. A test calls configure first, then hands callbacks() to the code under test,
 * whose create call builds a context from the current setup. The context appends to one
 * process-wide log, and a single mutex and condition variable guard that log, the setup and the
 * send_dl gate.
 */
#include "support/fake_renderer.hpp"

#include <algorithm>

#include "oslayer/os_task.hpp"

namespace fake_renderer {
namespace {

std::mutex mutex;
std::condition_variable changed;
std::vector<Record> log;
Setup setup;
// Neither flag is ever reset: after one release, later gated send_dl calls pass straight through.
bool send_dl_entered = false;
bool send_dl_released = false;

void add(const Record& r) {
    std::lock_guard lock(mutex);
    log.push_back(r);
    changed.notify_all();
}

class RecordingContext final : public oslayer::renderer::RendererContext {
public:
    explicit RecordingContext(const Setup& s) : setup_(s) {
        setup_result = s.result;
        chosen_api = s.api;
    }
    ~RecordingContext() override { add({Call::Destroyed}); }

    bool valid() override {
        add({Call::Valid});
        return setup_.valid;
    }
    bool update_config(const oslayer::renderer::GraphicsConfig& old_config,
                       const oslayer::renderer::GraphicsConfig& new_config) override {
        // Equal configs are still logged, but with applied false.
        const bool applied = !(old_config == new_config);
        Record r{Call::UpdateConfig, new_config.antialiasing};
        r.old_antialiasing = old_config.antialiasing;
        r.applied = applied;
        add(r);
        return applied;
    }
    void enable_instant_present() override {}
    void send_dl(const OSTask* task) override {
        // Logged before the lock below is taken, because add locks the same non-recursive mutex
        // and would otherwise deadlock.
        add({Call::SendDl, task->data_ptr});
        if (!setup_.gate_send_dl) return;
        std::unique_lock lock(mutex);
        send_dl_entered = true;
        changed.notify_all();
        changed.wait(lock, [] { return send_dl_released; });
    }
    void send_dummy_workload(std::uint32_t framebuffer) override { add({Call::DummyWorkload, framebuffer}); }
    void update_screen() override {
        Record r{Call::UpdateScreen};
        r.regs = *oslayer::renderer::get_vi_regs();
        add(r);
    }
    void shutdown() override { add({Call::Shutdown}); }
    std::uint32_t get_display_framerate() const override { return setup_.display_framerate; }
    float get_resolution_scale() const override { return setup_.resolution_scale; }

private:
    Setup setup_;
};

}  // namespace

void configure(const Setup& s) {
    std::lock_guard lock(mutex);
    setup = s;
}

std::unique_ptr<oslayer::renderer::RendererContext> create(std::uint8_t*, SDL_Window*, bool) {
    Setup s;
    {
        std::lock_guard lock(mutex);
        s = setup;
    }
    // The context keeps its own copy, so a later configure affects only contexts created
    // afterwards.
    return std::make_unique<RecordingContext>(s);
}

oslayer::renderer::callbacks_t callbacks() {
    oslayer::renderer::callbacks_t c;
    c.create_render_context = &create;
    return c;
}

std::vector<Record> records() {
    std::lock_guard lock(mutex);
    return log;
}

std::vector<Record> records_of(Call call) {
    std::vector<Record> out;
    for (const Record& r : records()) {
        if (r.call == call) out.push_back(r);
    }
    return out;
}

bool wait_for(const std::function<bool(const std::vector<Record>&)>& ready, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    // The predicate runs with the mutex held, so it must use the log it is given; calling
    // records() there would deadlock. Records already present count at once.
    return changed.wait_for(lock, limit, [&] { return ready(log); });
}

bool wait_send_dl_entered(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [] { return send_dl_entered; });
}

void release_send_dl() {
    std::lock_guard lock(mutex);
    send_dl_released = true;
    changed.notify_all();
}

}  // namespace fake_renderer
