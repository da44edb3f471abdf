// The console's hardware events on host threads: the "VI Thread" paces video
// interrupts at the PAL rate and posts the VI and AI messages, the "Gfx Thread"
// owns the renderer context and runs graphics actions in order, and the
// "SP Task Thread" runs every non-graphics RSP task. Also the guest's
// video-interface services and the registration of event messages.
#pragma once

#include <cstdint>

struct SDL_Window;

namespace oslayer {

// The video-interface registers, in the console's order.
struct ViRegisterBlock {
    std::uint32_t status;
    std::uint32_t origin;
    std::uint32_t width;
    std::uint32_t intr;
    std::uint32_t current;
    std::uint32_t burst;
    std::uint32_t v_sync;
    std::uint32_t h_sync;
    std::uint32_t leap;
    std::uint32_t h_start;
    std::uint32_t v_start;
    std::uint32_t v_burst;
    std::uint32_t x_scale;
    std::uint32_t y_scale;
};
static_assert(sizeof(ViRegisterBlock) == 14 * 4);

// Starts the Gfx and SP Task threads, waits for both, then the VI Thread.
// Throws std::runtime_error "Failed to initialize the renderer" after showing
// the start-up message when the renderer could not be set up.
void init_events(std::uint8_t* rdram, SDL_Window* window);
// Joins the Gfx, VI and SP Task threads; the exit flag must be set and the
// graphics shutdown released first.
void join_event_threads();
// Posted once by the main loop when it ends; the Gfx Thread waits for it
// before it shuts the renderer context down.
void post_graphics_shutdown_ready();

// Routes a started RSP task: graphics tasks (type 1) go to the Gfx Thread as a
// copy, every other task to the SP Task Thread by pointer.
void submit_rsp_task(std::uint8_t* rdram, std::int32_t task_address);
// Posts the SI registration's message.
void send_si_message();
// Asks the Gfx Thread to apply the stored graphics configuration.
void trigger_config_action();

// What the renderer would target: the display rate or the manual rate when
// the configuration asks for it, else the given rate.
std::uint32_t get_target_framerate(std::uint32_t original);
std::uint32_t get_display_refresh_rate();
float get_resolution_scale();
// Puts the placeholder mode and one of the two placeholder framebuffers into
// the next video state.
void set_dummy_vi(bool odd);

// The ordinal of the VI Thread's next deadline: it grows by one per VI.
std::uint64_t total_vis();

namespace renderer {
// The registers published for the renderer; the address never changes.
const ViRegisterBlock* get_vi_regs();
}  // namespace renderer

namespace extensions {
void on_displaylist_submitted(std::uint32_t displaylist);
void on_displaylist_parsed(std::uint32_t displaylist);
void on_displaylist_completed(std::uint32_t displaylist);
}  // namespace extensions

}  // namespace oslayer

extern "C" {
// event: 4 SP, 5 SI, 6 AI, 9 DP; others are ignored.
void osSetEventMesg(std::uint8_t* rdram, std::uint32_t event, std::int32_t mq, std::int32_t msg);

void osViSetEvent(std::uint8_t* rdram, std::int32_t mq, std::int32_t msg, std::uint32_t retrace_count);
void osViSwapBuffer(std::uint8_t* rdram, std::int32_t framebuffer);
void osViSetMode(std::uint8_t* rdram, std::int32_t mode);
void osViSetSpecialFeatures(std::uint32_t features);
void osViBlack(std::uint8_t active);
void osViRepeatLine(std::uint8_t active);
// Factors outside 0..16 (or not finite) throw std::invalid_argument.
void osViSetXScale(float scale);
void osViSetYScale(float scale);
std::uint32_t osViGetNextFramebuffer();
std::uint32_t osViGetCurrentFramebuffer();

// kind: 0 submitted, 1 parsed, 2 completed.
void osExQueueDisplaylistEvent(std::int32_t mq, std::int32_t msg, std::int32_t displaylist, std::uint32_t kind);
}
