// A diagnostic log of what the renderer context did, one JSON object a line,
// written only when the environment variable KESVARA_RENDER_EVIDENCE names a
// file: the display it found and, per graphics task, what interpolation
// tracking had for it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "kesvara/menu_sprite_runtime.hpp"
#include "kesvara/transform_records.hpp"

namespace rhi {
class RenderDevice;
class RenderCommandQueue;
class RenderTexture;
enum class RenderFormat : std::uint32_t;
}  // namespace rhi

// One display frame the renderer drew, and where its image lies on the GPU.
struct KesvaraRenderEvidenceFrame {
    std::uint64_t workload = 0;  // the workload's number
    std::uint64_t present = 0;   // the present the frame is shown by
    std::uint64_t frame = 0;     // the display frame's index in its workload
    std::uint32_t planned = 0;   // display frames planned for the workload
    float weight = 1.0f;         // interpolation weight of the frame and of the frame before it
    float previous_weight = 0.0f;
    std::uint32_t target_hz = 0;
    std::uint32_t original_hz = 0;
    bool matched = false;  // the game frame was matched against the previous one
    std::uint32_t menu_rectangles = 0;
    std::uint32_t menu_matches = 0;
    std::uint32_t menu_moved = 0;
    std::uint32_t menu_fades = 0;
    std::uint32_t menu_fractional = 0;
    // The rendered image (mip level 0 of a single-sample texture) and the
    // device and queue it was rendered with; any of them null: no read-back.
    rhi::RenderDevice* device = nullptr;
    rhi::RenderCommandQueue* queue = nullptr;
    rhi::RenderTexture* texture = nullptr;
    rhi::RenderFormat format{};
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

namespace kesvara::render_evidence {

// The most images the frame entry point reads back in one process.
inline constexpr std::uint32_t capture_limit = 240;

class Log {
public:
    // Reads the environment; opens (truncating) the file KESVARA_RENDER_EVIDENCE
    // names and writes the start line. Unset, empty or unwritable: no log.
    // KESVARA_RENDER_EVIDENCE_GPU set to exactly "1" requests GPU read-back;
    // KESVARA_RENDER_EVIDENCE_ROI "256" or "radar" narrows what is read back;
    // KESVARA_RENDER_EVIDENCE_GPU_GATE names a file that must exist for it.
    Log();

    bool enabled() const { return out_.is_open(); }
    bool readback_requested() const { return readback_requested_; }

    void display(std::uint32_t detected_hz, std::uint32_t width, std::uint32_t height, std::uint32_t requested_hz);
    void display_list(const TransformTaskSnapshot* snapshot, const TransformBridgeStats& stats, bool bridge,
                      const MenuSpriteTaskSnapshot* menu);
    // A "present" event.
    void present(std::uint64_t present, std::uint64_t frame, std::uint32_t planned, std::uint32_t target_hz,
                 std::uint32_t original_hz, bool success);
    // A "render" event. With read-back requested, below the capture limit and
    // the gate file present (when one is named), copies the frame's region
    // back from the GPU, waits for it and records its SHA-256. The texture is
    // left in the copy-source layout: call it on the thread that records the
    // texture's commands, after the frame's commands were submitted.
    void frame(const KesvaraRenderEvidenceFrame& frame);

private:
    // Writes "time_us" and the body as one line (mutex held).
    void write_event(const std::string& body);

    std::mutex mutex_;
    std::ofstream out_;
    std::chrono::steady_clock::time_point start_;
    bool readback_requested_ = false;
    bool region_256_ = false;
    bool region_radar_ = false;
    std::filesystem::path gate_path_;
    std::uint64_t render_ordinal_ = 0;
    std::uint32_t capture_count_ = 0;
};

// The process-wide log, created on first use and closed at exit.
Log& log();

void display(std::uint32_t detected_hz, std::uint32_t width, std::uint32_t height, std::uint32_t requested_hz);
void display_list(const TransformTaskSnapshot* snapshot, const TransformBridgeStats& stats, bool bridge,
                  const MenuSpriteTaskSnapshot* menu);

}  // namespace kesvara::render_evidence

// True while the process-wide log's file is open.
extern "C" bool kesvara_render_evidence_enabled();
// A "present" event in the process-wide log.
extern "C" void kesvara_render_evidence_present(std::uint64_t present, std::uint64_t frame, std::uint32_t planned,
                                                std::uint32_t target_hz, std::uint32_t original_hz, bool success);
// A "render" event in the process-wide log (see Log::frame); a null frame is ignored.
extern "C" void kesvara_render_evidence_frame(const KesvaraRenderEvidenceFrame* frame);
