/*
 * Adapts the runtime's renderer callbacks to the renderer's application object. The constructor
 * wires guest memory, registers and port hooks into a core, maps the settings and runs set-up; a
 * failed set-up leaves the application pointer null, which the public calls test before they use
 * it, while the private helpers rely on that test. A display list task then passes through the
 * settings check, the log record, the microcode load and the snapshot pick-up before it is drawn
 * under the bridges. The settings follower ties these together, since its applied settings also
 * decide whether the bridges work.
 */
#include "kesvara/platform/prism_context.hpp"

#include <mutex>
#include <span>

#include "bridged_task.hpp"
#include "kesvara/platform/audio_output.hpp"
#include "kesvara/platform/event_pump.hpp"
#include "kesvara/menu_sprite_bridge.hpp"
#include "kesvara/menu_sprite_render.hpp"
#include "kesvara/prism_shadow_bridge.hpp"
#include "kesvara/prism_transform_bridge.hpp"
#include "kesvara/render_evidence.hpp"
#include "kesvara/transform_submission.hpp"
#include "kesvara/vi_framebuffer_registry.hpp"
#include "oslayer/events.hpp"
#include "oslayer/os_task.hpp"
#include "prism/prism_application.hpp"
#include "prism/prism_interpreter.hpp"
#include "prism/prism_port_hooks.hpp"
#include "prism/prism_shared_queue_resources.hpp"
#include "prism/prism_state.hpp"
#include "shared_reads.hpp"

namespace kesvara::platform {
namespace {

// Keeps the low 26 bits, which turns a guest address into an offset in guest memory: 0x80123456
// becomes 0x00123456.
constexpr std::uint32_t task_address_mask = 0x3FFFFFF;
// The span made with this length has no other bound, so the guest memory must be at least 8 MiB
// long.
constexpr std::size_t guest_memory_view = 0x800000;

std::uint32_t resolve_vi_framebuffer(std::uint32_t origin, std::uint32_t width, std::uint8_t size_code) {
    // Every negative answer becomes the one value 0xFFFFFFFF; a plain cast would turn -2 into
    // 0xFFFFFFFE, which reads as an address.
    const int start = kesvara_resolve_vi_framebuffer(origin, width, size_code);
    return start < 0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(start);
}

// What the renderer asks of the port.
void install_port_hooks() {
    Prism::PortHooks& hooks = Prism::portHooks();
    hooks.resolveVIFramebuffer = &resolve_vi_framebuffer;
    hooks.viOriginalRate = &kesvara_vi_original_rate;
    hooks.filter2DEnabled = &kesvara_filter_2d_enabled;
    install_menu_rect_hooks(hooks);
}

using Snapshots = TaskSnapshots<TransformTaskSnapshot, MenuSpriteTaskSnapshot, PalShadowTaskSnapshot>;

}  // namespace

PrismContext::PrismContext(std::uint8_t* guest_memory, SDL_Window* window, bool developer_mode)
    : rdram(guest_memory) {
    set_rdram(guest_memory);
    install_port_hooks();

    // The published VI registers, in register order.
    auto* vi = const_cast<oslayer::ViRegisterBlock*>(oslayer::renderer::get_vi_regs());
    // The core gets addresses, not values, so the memory areas and registers of this object must
    // stay in place while the application lives.
    Prism::Application::Core core{};
    core.window = window;
    core.HEADER = header_area.data();
    core.RDRAM = guest_memory;
    core.DMEM = dmem.data();
    core.IMEM = imem.data();
    core.MI_INTR_REG = &mi_intr_reg;
    core.DPC_START_REG = &dp_regs[0];
    core.DPC_END_REG = &dp_regs[1];
    core.DPC_CURRENT_REG = &dp_regs[2];
    core.DPC_STATUS_REG = &dp_regs[3];
    core.DPC_CLOCK_REG = &dp_regs[4];
    core.DPC_BUFBUSY_REG = &dp_regs[5];
    core.DPC_PIPEBUSY_REG = &dp_regs[6];
    core.DPC_TMEM_REG = &dp_regs[7];
    core.VI_STATUS_REG = &vi->status;
    core.VI_ORIGIN_REG = &vi->origin;
    core.VI_WIDTH_REG = &vi->width;
    core.VI_INTR_REG = &vi->intr;
    core.VI_V_CURRENT_LINE_REG = &vi->current;
    core.VI_TIMING_REG = &vi->burst;
    core.VI_V_SYNC_REG = &vi->v_sync;
    core.VI_H_SYNC_REG = &vi->h_sync;
    core.VI_LEAP_REG = &vi->leap;
    core.VI_H_START_REG = &vi->h_start;
    core.VI_V_START_REG = &vi->v_start;
    core.VI_V_BURST_REG = &vi->v_burst;
    core.VI_X_SCALE_REG = &vi->x_scale;
    core.VI_Y_SCALE_REG = &vi->y_scale;
    core.checkInterrupts = &PrismContext::check_interrupts;

    // No renderer configuration file is read or written.
    Prism::ApplicationConfiguration configuration;
    configuration.appId = "kesvara";
    configuration.appDataPath.clear();
    configuration.detectDataPath = false;
    configuration.useConfigurationFile = false;

    application = std::make_unique<Prism::Application>(core, configuration);
    apply_settings(oslayer::renderer::get_graphics_config());
    // Set after the mapping, so set-up sees these two values whatever the mapping wrote.
    application->userConfig.graphicsAPI = Prism::UserConfiguration::GraphicsAPI::Vulkan;
    application->userConfig.developerMode = developer_mode;

    const std::uint32_t result = application->setup(0);
    // Stored before the early return, so the result outlives the application that is dropped on
    // failure.
    setup_result = static_cast<oslayer::renderer::SetupResult>(result);
    chosen_api = oslayer::renderer::GraphicsApi::Vulkan;
    if (result != 0) {
        application.reset();
        return;
    }

    Prism::SharedQueueResources& shared = *application->sharedResources;
    std::lock_guard lock(shared.configurationMutex);
    render_evidence::display(shared.swapChainRate, shared.swapChainWidth, shared.swapChainHeight,
                             static_cast<std::uint32_t>(application->userConfig.refreshRateTarget));
}

// Defined here because the header only forward-declares the application, and unique_ptr needs the
// complete type to delete it.
PrismContext::~PrismContext() = default;

std::unique_ptr<oslayer::renderer::RendererContext> PrismContext::create(std::uint8_t* rdram, SDL_Window* window,
                                                                         bool developer_mode) {
    return std::make_unique<PrismContext>(rdram, window, developer_mode);
}

void PrismContext::check_interrupts() {}

bool PrismContext::valid() { return application != nullptr; }

void PrismContext::apply_settings(const oslayer::renderer::GraphicsConfig& config) {
    // Changes only the configuration structs; after set-up the caller must still hand them over
    // with the update calls.
    followed.apply(application->userConfig, application->enhancementConfig, config);
}

bool PrismContext::update_config(const oslayer::renderer::GraphicsConfig& old_config,
                                 const oslayer::renderer::GraphicsConfig& new_config) {
    const ConfigUpdate update = plan_config_update(old_config, new_config);
    if (!update.apply) return false;
    // True tells that the change calls for an update, even when there is no renderer to receive
    // it.
    if (!application) return true;
    apply_settings(new_config);
    application->updateUserConfig(true);
    application->updateEnhancementConfig();
    if (update.rebuild_multisampling) application->updateMultisampling();
    return true;
}

void PrismContext::enable_instant_present() {
    if (!application) return;
    application->enhancementConfig.presentationMode = Prism::EnhancementConfiguration::PresentationMode::PresentEarly;
    application->updateEnhancementConfig();
}

void PrismContext::change_check() {
    const Prism::VIHistory::Entry& latest = application->state->viHistory.top();
    // The height goes in before the follow step, which derives the multiplier from it; the other
    // way round a new height would take effect one check late.
    followed.observe_vi(latest.vi.visible(), latest.vi.fbSize().y);
    if (followed.follow(application->userConfig, application->enhancementConfig,
                        oslayer::renderer::get_graphics_config())) {
        application->updateUserConfig(true);
        application->updateEnhancementConfig();
    }
}

void PrismContext::display_record() {
    if (!render_evidence::log().enabled()) return;
    Prism::SharedQueueResources& shared = *application->sharedResources;
    const auto target = static_cast<std::uint32_t>(application->userConfig.refreshRateTarget);
    std::lock_guard lock(shared.configurationMutex);
    // The pair of rate and target decides: going from 60 to 144 with the same target writes one
    // record, then none until either moves. A new swap chain size alone writes nothing.
    if (shared.swapChainRate == logged_display_rate && target == logged_target_rate) return;
    logged_display_rate = shared.swapChainRate;
    logged_target_rate = target;
    render_evidence::display(shared.swapChainRate, shared.swapChainWidth, shared.swapChainHeight, target);
}

void PrismContext::send_dl(const OSTask* task) {
    if (!application) return;
    // Runs ahead of the task so that both the drawing and the bridges' enabled flag follow the
    // current settings.
    change_check();
    display_record();

    Prism::State& state = *application->state;
    Prism::Interpreter& interpreter = *application->interpreter;
    state.rsp->reset();
    // Must precede the bridges, which are installed on the decoder table that is current after
    // this load.
    interpreter.loadUCodeGBI(task->ucode & task_address_mask, task->ucode_data & task_address_mask, true);

    // Built from the unmasked task fields: a data pointer of 0x80200000 stays as it is here, while
    // the display list run gets 0x00200000.
    const TransformTaskFingerprint fingerprint{task->data_ptr, task->ucode, task->ucode_data, task->data_size};
    Snapshots snapshots;
    // The snapshots are taken even when the bridges are disabled, so they don't pile up in the
    // queues.
    snapshots.transform = consume_transform_metadata(fingerprint);
    snapshots.menu = consume_menu_sprite_metadata(fingerprint, std::span<const std::uint8_t>(rdram, guest_memory_view));
    snapshots.shadow = consume_pal_shadow_metadata(fingerprint);

    run_bridged_task<PrismTransformBridge, PrismShadowBridge, MenuSpriteBridge>(
        &state, interpreter.currentGBI, std::move(snapshots), tracking_bridges_enabled(followed.applied()),
        [&] { application->processDisplayLists(rdram, task->data_ptr & task_address_mask, 0, true); },
        [](const PrismTransformBridge& transform, const Snapshots& held) {
            render_evidence::display_list(held.transform.get(), transform.stats(), transform.installed(),
                                          held.menu.get());
        });
}

void PrismContext::send_dummy_workload(std::uint32_t framebuffer) {
    if (!application) return;
    Prism::State& state = *application->state;
    state.listProcessBegin();
    state.rdp->setColorImage(0, 2, 320, framebuffer);
    state.rdp->setOtherMode(0x00382C30, 0);
    // Rectangle coordinates carry two fraction bits, so 320 x 240 is passed as 1280 x 960.
    state.rdp->fillRect(0, 0, 320 << 2, 240 << 2);
    state.fullSync();
    state.listProcessEnd();
}

void PrismContext::update_screen() {
    if (!application) return;
    application->updateScreen();
    // Follows the screen update so that the check reads the VI history as that call left it.
    change_check();
    display_record();
}

void PrismContext::shutdown() {
    // The application is ended but not destroyed, so valid() still answers true afterwards.
    if (application) application->end();
}

std::uint32_t PrismContext::get_display_framerate() const {
    if (!application || !application->sharedResources) return 0;
    return display_refresh_rate(*application->sharedResources);
}

float PrismContext::get_resolution_scale() const {
    if (!application || !application->sharedResources) return 1.0f;
    const Prism::UserConfiguration& user = application->userConfig;
    // The height matters only under the window-integer scale, where 960 lines give 4; otherwise 0
    // is passed and the configured multiplier is the answer.
    const std::uint32_t height = user.resolution == Prism::UserConfiguration::Resolution::WindowIntegerScale
                                     ? swap_chain_height(*application->sharedResources)
                                     : 0;
    return resolution_scale(user, height);
}

}  // namespace kesvara::platform
