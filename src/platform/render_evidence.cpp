#include "kesvara/render_evidence.hpp"

#include <cstdlib>
#include <cstring>
#include <unordered_map>

namespace kesvara::render_evidence {

namespace {

constexpr std::uint32_t capture_limit = 240;
constexpr std::uint32_t command_offset_mask = 0x7FFFFF;  // low 23 bits

const char* boolean(bool value) { return value ? "true" : "false"; }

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

bool variable_is(const char* name, const char* value) {
    const char* set = std::getenv(name);
    return set != nullptr && std::strcmp(set, value) == 0;
}

}  // namespace

Log::Log() : start_(std::chrono::steady_clock::now()) {
    const char* path = std::getenv("KESVARA_RENDER_EVIDENCE");
    if (path == nullptr || path[0] == '\0') {
        return;
    }
    out_.open(path, std::ios::out | std::ios::trunc);
    readback_requested_ = variable_is("KESVARA_RENDER_EVIDENCE_GPU", "1");
    if (!out_.good()) {
        if (out_.is_open()) {
            out_.close();
        }
        return;
    }
    out_ << "{\"event\":\"start\",\"schema\":1,\"gpu_readback_requested\":" << boolean(readback_requested_)
         << ",\"physical_refresh_proven\":false,\"capture_limit\":" << capture_limit
         << ",\"capture_affects_performance\":true}\n";
    out_.flush();
}

void Log::write_event(const std::string& body) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_);
    out_ << "{\"time_us\":" << static_cast<std::uint64_t>(elapsed.count()) / 1000 << body << "}\n";
    out_.flush();
}

void Log::display(std::uint32_t detected_hz, std::uint32_t width, std::uint32_t height, std::uint32_t requested_hz) {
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
