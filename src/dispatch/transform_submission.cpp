// The snapshot submissions of graphics tasks while no tracker is configured.
#include "kesvara/transform_submission.hpp"

namespace kesvara {

std::mutex& transform_submission_mutex() {
    static std::mutex mutex;
    return mutex;
}

// No transform, menu-sprite or shadow tracker can be configured yet, so each
// submitter finds none and records nothing.
void submit_transform_metadata(std::span<const std::uint8_t>, std::uint32_t, const TransformTaskFingerprint&) {}
void submit_menu_sprite_metadata(std::uint32_t, const TransformTaskFingerprint&, std::span<const std::uint8_t>) {}
void submit_pal_shadow_metadata(std::span<const std::uint8_t>, std::uint32_t, const TransformTaskFingerprint&) {}

}  // namespace kesvara
