// The renderer context of this program: it owns the renderer host, feeds it
// the guest's memory and video registers, keeps the renderer's configuration
// in line with the player's graphics settings and runs each graphics task with
// the interpolation-tracking bridges installed for exactly that task. Every
// operation runs on the "Gfx Thread".
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "kesvara/platform/renderer_settings.hpp"
#include "oslayer/renderer_context.hpp"

struct SDL_Window;

namespace Prism {
class Application;
}

namespace kesvara::platform {

class PrismContext final : public oslayer::renderer::RendererContext {
public:
    // Builds the host over the guest memory and the window and sets it up; a
    // failed set-up leaves no host, and the context reports its result.
    PrismContext(std::uint8_t* rdram, SDL_Window* window, bool developer_mode);
    ~PrismContext() override;
    PrismContext(const PrismContext&) = delete;
    PrismContext& operator=(const PrismContext&) = delete;

    // The factory installed behind the runtime's renderer record.
    static std::unique_ptr<oslayer::renderer::RendererContext> create(std::uint8_t* rdram, SDL_Window* window,
                                                                      bool developer_mode);

    bool valid() override;
    bool update_config(const oslayer::renderer::GraphicsConfig& old_config,
                       const oslayer::renderer::GraphicsConfig& new_config) override;
    void enable_instant_present() override;
    void send_dl(const OSTask* task) override;
    // A placeholder frame: fills 320 x 240 16-bit pixels at `framebuffer` with
    // the RDP's current fill colour.
    void send_dummy_workload(std::uint32_t framebuffer) override;
    void update_screen() override;
    void shutdown() override;
    std::uint32_t get_display_framerate() const override;
    float get_resolution_scale() const override;

    // The interrupt callback handed to the renderer: nothing to do here.
    static void check_interrupts();

    // The host, null after a failed set-up.
    Prism::Application* host() const { return application.get(); }
    const SettingsFollower& settings() const { return followed; }

private:
    // Re-applies the settings when they or the VI height moved.
    void change_check();
    // Writes the display to the render log when its rate or the target moved.
    void display_record();
    void apply_settings(const oslayer::renderer::GraphicsConfig& config);

    std::unique_ptr<Prism::Application> application;
    std::array<std::uint8_t, 4096> dmem{};
    std::array<std::uint8_t, 4096> imem{};
    std::array<std::uint8_t, 64> header_area{};
    // The last visible VI height and the settings last applied.
    SettingsFollower followed;
    std::uint32_t logged_display_rate = 0xFFFFFFFFu;
    std::uint32_t logged_target_rate = 0xFFFFFFFFu;
    std::uint32_t mi_intr_reg = 0;
    std::array<std::uint32_t, 8> dp_regs{};
    std::uint8_t* rdram = nullptr;
};

}  // namespace kesvara::platform
