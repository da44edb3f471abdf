// The process-wide transform runtime, shared by the configuration and the
// hooks' observations.
#pragma once

#include <memory>

#include "kesvara/transform_runtime.hpp"

namespace kesvara::transform_detail {

// A copy of the configured runtime's pointer, taken under the configuration
// mutex; null before configuration.
std::shared_ptr<TransformRuntime> configured_runtime();

}  // namespace kesvara::transform_detail
