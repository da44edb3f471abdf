/*
 * Holds one process-wide configuration path, empty until registered; each reader gets its own
 * copy.
 */
#include "runtime/config_path.hpp"

namespace runtime {
namespace {
std::filesystem::path config_path;
}  // namespace

void register_config_path(std::filesystem::path path) { config_path = std::move(path); }

std::filesystem::path get_config_path() { return config_path; }

}  // namespace runtime
