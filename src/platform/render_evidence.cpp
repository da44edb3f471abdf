/*
 * Writes a rendering log, one JSON object per line, to a file named by an environment variable,
 * optionally with a SHA-256 of pixels read back from the GPU. The free and C functions at the end
 * forward to one process-wide log created on first use. Each event method returns early when
 * logging is off, then takes the mutex, builds a body with the member helpers and passes it to
 * write_event, which adds the time and the braces. A render event may first run read_back, which
 * blocks until the GPU has finished.
 */
#include "kesvara/render_evidence.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <system_error>
#include <unordered_map>

#include "base/sha256.hpp"
#include "rhi/rhi.h"

namespace kesvara::render_evidence {

namespace {

constexpr std::uint32_t command_offset_mask = 0x7FFFFF;  // low 23 bits

const char* boolean(bool value) { return value ? "true" : "false"; }

// Every member starts with a comma, which is valid because write_event always puts time_us first.
// Callers cast 32-bit values to 64 bits: without the cast the integer, bool and float overloads
// would be equally good matches and the call would not compile.
void member(std::string& body, const char* name, std::uint64_t value) {
    body += ",\"";
    body += name;
    body += "\":";
    body += std::to_string(value);
}

void member(std::string& body, const char* name, bool value) {
    body += ",\"";
    body += name;
    body += "\":";
    body += boolean(value);
}

// A weight as a JSON number in its shortest exact form; 0 for a value that is
// not a number.
void member(std::string& body, const char* name, float value) {
    body += ",\"";
    body += name;
    body += "\":";
    // JSON has no spelling for infinities either, so they become 0 too.
    if (!std::isfinite(value)) {
        body += '0';
        return;
    }
    // The shortest form of a float, such as 0.5 or -1.1754944e-38, fits well within 32 characters.
    // The output of to_chars does not depend on the locale and has no terminating zero, hence the
    // append by pointer range.
    char text[32];
    const std::to_chars_result written = std::to_chars(text, text + sizeof(text), value);
    body.append(text, written.ptr);
}

void member(std::string& body, const char* name, const std::string& value) {
    body += ",\"";
    body += name;
    body += "\":\"";
    // The value goes in unescaped, so pass only text without quotes, backslashes or control
    // characters; the callers here pass status words and hex digests.
    body += value;
    body += '"';
}

// An unset variable matches nothing, not even an empty value, and the comparison is exact: "1"
// does not match "01".
bool variable_is(const char* name, const char* value) {
    const char* set = std::getenv(name);
    return set != nullptr && std::strcmp(set, value) == 0;
}

}  // namespace

// The environment is read once, here, so later changes to the variables have no effect. Without a
// path the file is never opened and the other variables are not looked at.
Log::Log() : start_(std::chrono::steady_clock::now()) {
    const char* path = std::getenv("KESVARA_RENDER_EVIDENCE");
    if (path == nullptr || path[0] == '\0') {
        return;
    }
    // Truncates, so a run replaces the log of an earlier run at the same path.
    out_.open(path, std::ios::out | std::ios::trunc);
    readback_requested_ = variable_is("KESVARA_RENDER_EVIDENCE_GPU", "1");
    // One variable chooses the region, so at most one of these two flags is set; with any other
    // value the whole image is captured.
    region_256_ = variable_is("KESVARA_RENDER_EVIDENCE_ROI", "256");
    region_radar_ = variable_is("KESVARA_RENDER_EVIDENCE_ROI", "radar");
    if (const char* gate = std::getenv("KESVARA_RENDER_EVIDENCE_GPU_GATE")) {
        gate_path_ = gate;
    }
    // If the file cannot be opened, the log stays without a start line and the failure is not
    // reported.
    if (!out_.good()) {
        if (out_.is_open()) {
            out_.close();
        }
        return;
    }
    // The start line is written directly rather than through write_event, so it carries no
    // time_us. Nothing here measures the two fixed flags; they are there for whoever reads the
    // log.
    out_ << "{\"event\":\"start\",\"schema\":1,\"gpu_readback_requested\":" << boolean(readback_requested_)
         << ",\"physical_refresh_proven\":false,\"capture_limit\":" << capture_limit
         << ",\"capture_affects_performance\":true}\n";
    out_.flush();
}

// The caller must hold the mutex, and body must be empty or start with a comma. Time counts from
// the log's creation in whole microseconds, rounded down: 1,234,567 ns is written as 1234.
// Flushing each line keeps the events already written if the process dies.
void Log::write_event(const std::string& body) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_);
    out_ << "{\"time_us\":" << static_cast<std::uint64_t>(elapsed.count()) / 1000 << body << "}\n";
    out_.flush();
}

void Log::display(std::uint32_t detected_hz, std::uint32_t width, std::uint32_t height, std::uint32_t requested_hz) {
    // Tested before locking, so a disabled log costs callers no contention.
    if (!enabled()) {
        return;
    }
    std::lock_guard lock(mutex_);
    std::string body = ",\"event\":\"display\"";
    member(body, "detected_hz", std::uint64_t{detected_hz});
    member(body, "width", std::uint64_t{width});
    member(body, "height", std::uint64_t{height});
    member(body, "requested_hz", std::uint64_t{requested_hz});
    write_event(body);
}

// Both snapshots may be null. Their fields are then written as 0 and the snapshot and
// menu_snapshot flags tell a missing snapshot from one whose values really are 0.
void Log::display_list(const TransformTaskSnapshot* snapshot, const TransformBridgeStats& stats, bool bridge,
                       const MenuSpriteTaskSnapshot* menu) {
    if (!enabled()) {
        return;
    }
    std::lock_guard lock(mutex_);
    std::uint64_t radar_commands = 0;
    if (menu != nullptr) {
        for (const MenuRadarOwnership& ownership : menu->radar_ownerships) {
            for (const PalRadarMark& mark : ownership.capture.marks) {
                // Counts the radar marks whose command is also among the menu's commands, which
                // are keyed by the masked offset: 0x80123456 is looked up as 0x123456.
                radar_commands += menu->commands.count(mark.command & command_offset_mask);
            }
        }
    }
    std::string body = ",\"event\":\"display_list\"";
    member(body, "snapshot", snapshot != nullptr);
    member(body, "bridge", bridge);
    member(body, "sequence", snapshot != nullptr ? snapshot->sequence : 0);
    member(body, "scene", snapshot != nullptr ? snapshot->scene : 0);
    member(body, "epoch", snapshot != nullptr ? snapshot->epoch : 0);
    member(body, "matrix_calls", stats.matrix_calls);
    member(body, "model_groups", stats.model_groups);
    member(body, "camera_groups", stats.camera_groups);
    member(body, "inherited_groups", stats.inherited_groups);
    member(body, "ignored_groups", stats.ignored_groups);
    member(body, "menu_snapshot", menu != nullptr);
    member(body, "menu_commands", std::uint64_t{menu != nullptr ? menu->commands.size() : 0});
    member(body, "radar_captures", std::uint64_t{menu != nullptr ? menu->radar_ownerships.size() : 0});
    member(body, "radar_commands", radar_commands);
    write_event(body);
}

namespace {

struct Region {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The radar's box on the 640 by 480 screen the game's high-resolution HUD is
// laid out on: from the left edge of its first background piece to the right
// edge of its last, top to bottom.
constexpr std::uint32_t radar_left = 240, radar_top = 340, radar_right = 400, radar_bottom = 452;
constexpr std::uint32_t hud_width = 640, hud_height = 480;

// The square wins over the radar box, and with neither flag the region is the full image. The
// result stays inside the image, as read_back needs.
Region region_of(std::uint32_t width, std::uint32_t height, bool square_256, bool radar) {
    if (square_256) {
        // Clamped before centring so the subtraction cannot wrap below zero: 640 by 480 gives a
        // 256 square at 192, 112, while an image 200 high gives height 200 at y 0.
        const std::uint32_t w = std::min<std::uint32_t>(256, width);
        const std::uint32_t h = std::min<std::uint32_t>(256, height);
        return {(width - w) / 2, (height - h) / 2, w, h};
    }
    if (radar) {
        // Scaled to the image, widened to whole pixels.
        const auto scale_down = [](std::uint32_t v, std::uint32_t size, std::uint32_t full) {
            // Multiplies in 64 bits before dividing, which keeps the fraction until the end and
            // cannot overflow.
            return static_cast<std::uint32_t>(std::uint64_t{v} * size / full);
        };
        const auto scale_up = [](std::uint32_t v, std::uint32_t size, std::uint32_t full) {
            return static_cast<std::uint32_t>((std::uint64_t{v} * size + full - 1) / full);
        };
        // Near edges round down and far edges round up. At a height of 750 the top 531.25 becomes
        // 531 and the bottom 706.25 becomes 707, so the box is 176 rows high.
        const std::uint32_t x0 = scale_down(radar_left, width, hud_width);
        const std::uint32_t y0 = scale_down(radar_top, height, hud_height);
        const std::uint32_t x1 = scale_up(radar_right, width, hud_width);
        const std::uint32_t y1 = scale_up(radar_bottom, height, hud_height);
        return {x0, y0, x1 - x0, y1 - y0};
    }
    return {0, 0, width, height};
}

// The defaults describe a frame that was not captured. Bytes stays 0 on every failure and status
// then says why.
struct Capture {
    const char* status = "not_requested";
    Region region;
    std::uint32_t format = 0;
    std::uint64_t bytes = 0;
    std::string sha256;
};

// Copies the region of the frame's texture into a read-back buffer, waits for
// the GPU and hashes the bytes (tightly packed rows, top to bottom).
Capture read_back(const KesvaraRenderEvidenceFrame& frame, const Region& region) {
    Capture capture;
    capture.region = region;
    capture.format = static_cast<std::uint32_t>(frame.format);
    const std::uint32_t pixel_size = rhi::RenderFormatSize(frame.format);
    // A format size of 0 counts as unsupported. Region and format are already filled in at this
    // point, so the log still shows what was asked for.
    if (frame.device == nullptr || frame.queue == nullptr || frame.texture == nullptr || pixel_size == 0 ||
        region.width == 0 || region.height == 0) {
        capture.status = "unsupported_backend_or_target";
        return capture;
    }
    // Widened before multiplying to avoid 32-bit overflow; a 256 by 256 region with 4-byte pixels
    // needs 262,144 bytes.
    const std::uint64_t size = std::uint64_t{region.width} * region.height * pixel_size;
    std::unique_ptr<rhi::RenderBuffer> buffer = frame.device->createBuffer(rhi::RenderBufferDesc::ReadbackBuffer(size));
    std::unique_ptr<rhi::RenderCommandList> list = frame.queue->createCommandList();
    std::unique_ptr<rhi::RenderCommandFence> fence = frame.device->createCommandFence();
    if (buffer == nullptr || !buffer->isValid() || list == nullptr || fence == nullptr) {
        capture.status = "allocation_failed";
        return capture;
    }
    list->begin();
    // The texture has to be in the copy source layout before the copy is recorded.
    rhi::RenderTextureBarrier to_copy = {frame.texture, rhi::RenderTextureLayout::COPY_SOURCE};
    list->barriers(rhi::RenderBarrierStage::COPY, nullptr, 0, &to_copy, 1);
    rhi::RenderBox box;
    box.left = static_cast<std::int32_t>(region.x);
    box.top = static_cast<std::int32_t>(region.y);
    box.right = static_cast<std::int32_t>(region.x + region.width);
    box.bottom = static_cast<std::int32_t>(region.y + region.height);
    box.back = 1;
    // The row width equals the region width, so there is no padding between rows that could enter
    // the hash.
    list->copyTextureRegion(rhi::RenderTextureCopyLocation::PlacedFootprint(buffer.get(), frame.format, region.width,
                                                                            region.height, 1, region.width),
                            rhi::RenderTextureCopyLocation::Subresource(frame.texture), 0, 0, 0, &box);
    // Recorded after the copy, so the buffer is made readable once the copied pixels are in it.
    rhi::RenderBufferBarrier to_read = {buffer.get(), rhi::RenderBufferAccess::READ};
    list->barriers(rhi::RenderBarrierStage::COPY, &to_read, 1, nullptr, 0);
    list->end();
    const rhi::RenderCommandList* lists[] = {list.get()};
    frame.queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
    // Must come before mapping, or the hash could cover unfinished pixels. It also lets the
    // buffer, list and fence be destroyed on return, when the GPU no longer uses them.
    frame.queue->waitForCommandFence(fence.get());
    // Read-back memory is host-coherent: the mapping sees the GPU's writes
    // without an invalidation.
    const rhi::RenderRange whole = {0, size};
    const void* mapped = buffer->map(0, &whole);
    if (mapped == nullptr) {
        capture.status = "map_failed";
        return capture;
    }
    // Hashed while still mapped, since the pointer is not valid after unmap.
    capture.sha256 = base::sha256_hex(std::span(static_cast<const std::uint8_t*>(mapped), static_cast<std::size_t>(size)));
    buffer->unmap(0, nullptr);
    // Set last, on success alone; Log::frame uses a non-zero count to recognise a completed
    // capture.
    capture.bytes = size;
    capture.status = "gpu_readback";
    return capture;
}

}  // namespace

void Log::present(std::uint64_t present, std::uint64_t frame, std::uint32_t planned, std::uint32_t target_hz,
                  std::uint32_t original_hz, bool success) {
    if (!enabled()) {
        return;
    }
    std::lock_guard lock(mutex_);
    std::string body = ",\"event\":\"present\"";
    member(body, "present", present);
    member(body, "frame", frame);
    member(body, "planned", std::uint64_t{planned});
    member(body, "target_hz", std::uint64_t{target_hz});
    member(body, "original_hz", std::uint64_t{original_hz});
    member(body, "success", success);
    write_event(body);
}

void Log::frame(const KesvaraRenderEvidenceFrame& frame) {
    if (!enabled()) {
        return;
    }
    // Held through the read-back as well, so events from other threads wait for the GPU during a
    // capture.
    std::lock_guard lock(mutex_);
    // Counts every logged render, captured or not, so the ordinals have no gaps.
    const std::uint64_t ordinal = render_ordinal_++;
    Capture capture;
    std::error_code error;
    // The gate file is looked up again for each frame, so creating it during a run starts captures
    // and deleting it stops them. It is tested last to spare the file system once the limit is
    // reached. The error code overload makes a missing or unreadable path read as "closed" instead
    // of throwing.
    if (readback_requested_ && capture_count_ < capture_limit &&
        (gate_path_.empty() || std::filesystem::is_regular_file(gate_path_, error))) {
        capture = read_back(frame, region_of(frame.width, frame.height, region_256_, region_radar_));
        // Failed attempts do not use up the limit, so a later frame can still be captured.
        if (capture.bytes != 0) {
            ++capture_count_;
        }
    }
    std::string body = ",\"event\":\"render\"";
    member(body, "ordinal", ordinal);
    member(body, "workload", frame.workload);
    member(body, "present", frame.present);
    member(body, "frame", frame.frame);
    member(body, "planned", std::uint64_t{frame.planned});
    member(body, "weight", frame.weight);
    member(body, "previous_weight", frame.previous_weight);
    member(body, "target_hz", std::uint64_t{frame.target_hz});
    member(body, "original_hz", std::uint64_t{frame.original_hz});
    member(body, "matched", frame.matched);
    member(body, "menu_rectangles", std::uint64_t{frame.menu_rectangles});
    member(body, "menu_matches", std::uint64_t{frame.menu_matches});
    member(body, "menu_moved", std::uint64_t{frame.menu_moved});
    member(body, "menu_fades", std::uint64_t{frame.menu_fades});
    member(body, "menu_fractional", std::uint64_t{frame.menu_fractional});
    member(body, "width", std::uint64_t{frame.width});
    member(body, "height", std::uint64_t{frame.height});
    member(body, "bytes", capture.bytes);
    member(body, "capture_x", std::uint64_t{capture.region.x});
    member(body, "capture_y", std::uint64_t{capture.region.y});
    member(body, "capture_width", std::uint64_t{capture.region.width});
    member(body, "capture_height", std::uint64_t{capture.region.height});
    member(body, "capture_format", std::uint64_t{capture.format});
    // The conversion is needed: a bare const char* would prefer the bool overload and be written
    // as true.
    member(body, "capture", std::string(capture.status));
    member(body, "pixel_sha256", capture.sha256);
    write_event(body);
}

// A function-local static is initialised once even when several threads arrive together, and not
// before something asks for the log.
Log& log() {
    static Log instance;
    return instance;
}

void display(std::uint32_t detected_hz, std::uint32_t width, std::uint32_t height, std::uint32_t requested_hz) {
    log().display(detected_hz, width, height, requested_hz);
}

void display_list(const TransformTaskSnapshot* snapshot, const TransformBridgeStats& stats, bool bridge,
                  const MenuSpriteTaskSnapshot* menu) {
    log().display_list(snapshot, stats, bridge, menu);
}

}  // namespace kesvara::render_evidence

extern "C" bool kesvara_render_evidence_enabled() { return kesvara::render_evidence::log().enabled(); }

extern "C" void kesvara_render_evidence_present(std::uint64_t present, std::uint64_t frame, std::uint32_t planned,
                                                std::uint32_t target_hz, std::uint32_t original_hz, bool success) {
    kesvara::render_evidence::log().present(present, frame, planned, target_hz, original_hz, success);
}

// A null frame is ignored and leaves no line in the log.
extern "C" void kesvara_render_evidence_frame(const KesvaraRenderEvidenceFrame* frame) {
    if (frame != nullptr) {
        kesvara::render_evidence::log().frame(*frame);
    }
}
