/*
 * Remembers which framebuffer base belongs to an origin, width and pixel type, so that a later
 * lookup can recover it. Recording drops implausible values, then fills a fixed ring of entries;
 * resolving searches the same ring, and one mutex guards both. The C functions at the end reach
 * the single shared registry.
 */
#include "kesvara/vi_framebuffer_registry.hpp"

namespace kesvara {
namespace {

constexpr std::uint32_t ram_limit = 0x800000;

bool acceptable(std::uint32_t origin, std::uint32_t width, std::uint32_t control, std::uint32_t base) {
    if ((control & 2u) == 0) return false;  // blank or reserved pixel type
    if (width < 1 || width > 4095) return false;
    if (origin >= ram_limit || base >= ram_limit) return false;
    if ((base & 7u) != 0) return false;
    if (origin < base) return false;
    // One row must fit in RAM: width 320 with control 2 needs 640 bytes from base, with control 3
    // it needs 1280.
    const std::uint32_t bytes_per_pixel = (control & 3u) == 3u ? 4u : 2u;
    // base < 8 MiB and width < 4096, so this cannot overflow.
    return base + width * bytes_per_pixel <= ram_limit;
}

}  // namespace

void ViFramebufferRegistry::record(std::uint32_t origin, std::uint32_t width, std::uint32_t control,
                                   std::uint32_t base) {
    if (!acceptable(origin, width, control, base)) return;
    const auto pixel_type = static_cast<std::uint8_t>(control & 3u);
    std::lock_guard lock(mutex_);
    for (Entry& e : entries_) {
        if (e.valid && e.origin == origin && e.width == width && e.pixel_type == pixel_type) {
            // The first base stays and the mark is not cleared by later agreement, so the key
            // resolves to nothing until its entry is overwritten.
            if (e.base != base) e.conflict = 1;
            return;
        }
    }
    // Reached only when no entry has this key, so keys stay unique; once the ring is full, the
    // oldest entry goes.
    entries_[cursor_] = Entry{origin, width, base, pixel_type, 1, 0};
    cursor_ = (cursor_ + 1) % capacity;
}

std::optional<std::uint32_t> ViFramebufferRegistry::resolve(std::uint32_t origin, std::uint32_t width,
                                                            std::uint8_t pixel_type) const {
    std::lock_guard lock(mutex_);
    for (const Entry& e : entries_) {
        if (e.valid && e.origin == origin && e.width == width && e.pixel_type == pixel_type) {
            if (e.conflict) return std::nullopt;
            return e.base;
        }
    }
    return std::nullopt;
}

ViFramebufferRegistry& ViFramebufferRegistry::instance() {
    static ViFramebufferRegistry registry;
    return registry;
}

}  // namespace kesvara

extern "C" {

void kesvara_record_vi_framebuffer(std::uint32_t origin, std::uint32_t width, std::uint32_t control,
                                   std::uint32_t base) {
    kesvara::ViFramebufferRegistry::instance().record(origin, width, control, base);
}

int kesvara_resolve_vi_framebuffer(std::uint32_t origin, std::uint32_t width, std::uint32_t pixel_type) {
    // Without this check the narrowing cast would turn 0x102 into 2 and match a wrong entry.
    if (pixel_type > 0xFF) return -1;
    const auto base =
        kesvara::ViFramebufferRegistry::instance().resolve(origin, width, static_cast<std::uint8_t>(pixel_type));
    // Recorded bases lie below 0x800000, so they fit an int and never collide with -1; 0 is a
    // valid base.
    return base ? static_cast<int>(*base) : -1;
}

std::uint32_t kesvara_vi_original_rate(std::uint32_t v_sync) { return v_sync <= 600 ? 60u : 50u; }

}
