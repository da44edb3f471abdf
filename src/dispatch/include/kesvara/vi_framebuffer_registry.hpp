// Which framebuffer each video-interface origin belongs to. The VI thread
// records every origin it programs together with the start of the framebuffer
// the game swapped to; the renderer asks for the start behind an origin, and
// falls back to its own arithmetic when the answer is unknown or ambiguous.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>

namespace kesvara {

class ViFramebufferRegistry {
public:
    static constexpr std::size_t capacity = 256;

    // Records one observation; one that cannot describe a framebuffer inside
    // the console's 8 MiB is ignored.
    void record(std::uint32_t origin, std::uint32_t width, std::uint32_t control, std::uint32_t base);
    // The recorded framebuffer start for an origin, width and pixel type (2 for
    // 16-bit, 3 for 32-bit); nothing when unknown or recorded with two starts.
    std::optional<std::uint32_t> resolve(std::uint32_t origin, std::uint32_t width, std::uint8_t pixel_type) const;

    // The process-wide registry behind the C entry points.
    static ViFramebufferRegistry& instance();

private:
    struct Entry {
        std::uint32_t origin = 0;
        std::uint32_t width = 0;
        std::uint32_t base = 0;
        std::uint8_t pixel_type = 0;
        std::uint8_t valid = 0;
        std::uint8_t conflict = 0;
    };

    mutable std::mutex mutex_;
    std::array<Entry, capacity> entries_{};
    std::uint32_t cursor_ = 0;
};

}  // namespace kesvara

extern "C" {
void kesvara_record_vi_framebuffer(std::uint32_t origin, std::uint32_t width, std::uint32_t control,
                                   std::uint32_t base);
// The recorded start, or -1 when there is none.
int kesvara_resolve_vi_framebuffer(std::uint32_t origin, std::uint32_t width, std::uint32_t pixel_type);
// The refresh rate a VI timing set was made for: 60 for 525-line sets, else 50.
std::uint32_t kesvara_vi_original_rate(std::uint32_t v_sync);
}
