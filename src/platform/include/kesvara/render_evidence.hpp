// A diagnostic log of what the renderer context did, one JSON object a line,
// written only when the environment variable KESVARA_RENDER_EVIDENCE names a
// file: the display it found and, per graphics task, what interpolation
// tracking had for it.
#pragma once

#include <chrono>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <string>

#include "kesvara/menu_sprite_runtime.hpp"
#include "kesvara/transform_records.hpp"

namespace kesvara::render_evidence {

class Log {
public:
    // Reads the environment; opens (truncating) the file KESVARA_RENDER_EVIDENCE
    // names and writes the start line. Unset, empty or unwritable: no log.
    // KESVARA_RENDER_EVIDENCE_GPU set to exactly "1" requests GPU read-back.
    Log();

    bool enabled() const { return out_.is_open(); }
    bool readback_requested() const { return readback_requested_; }

    void display(std::uint32_t detected_hz, std::uint32_t width, std::uint32_t height, std::uint32_t requested_hz);
    void display_list(const TransformTaskSnapshot* snapshot, const TransformBridgeStats& stats, bool bridge,
                      const MenuSpriteTaskSnapshot* menu);

private:
    // Writes "time_us" and the body as one line (mutex held).
    void write_event(const std::string& body);

    std::mutex mutex_;
    std::ofstream out_;
    std::chrono::steady_clock::time_point start_;
    bool readback_requested_ = false;
};

// The process-wide log, created on first use and closed at exit.
Log& log();

void display(std::uint32_t detected_hz, std::uint32_t width, std::uint32_t height, std::uint32_t requested_hz);
void display_list(const TransformTaskSnapshot* snapshot, const TransformBridgeStats& stats, bool bridge,
                  const MenuSpriteTaskSnapshot* menu);

}  // namespace kesvara::render_evidence

// True while the process-wide log's file is open.
extern "C" bool kesvara_render_evidence_enabled();
