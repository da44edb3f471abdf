#include "kesvara/pal_object_list.hpp"

#include <array>

#include "kesvara/guest_span.hpp"

namespace kesvara {
namespace {

constexpr std::uint32_t head_word = 0x80077390u;
constexpr std::uint32_t pool = 0x801E7070u;
constexpr std::uint32_t object_size = 116;
constexpr std::uint32_t object_count = 220;

}  // namespace

bool pal_object_list_holds(std::span<const std::uint8_t> ram, std::uint32_t routine) {
    if (!is_guest_ram(ram)) return false;
    std::array<bool, object_count> visited{};
    bool found = false;
    for (std::uint32_t object = span_word(ram, head_word); object != 0;) {
        if (object < pool || (object - pool) % object_size != 0) return false;
        const std::uint32_t index = (object - pool) / object_size;
        if (index >= object_count || visited[index]) return false;
        visited[index] = true;
        if (span_word(ram, object + 0x0C) == routine) found = true;
        object = span_word(ram, object);
    }
    return found;
}

}  // namespace kesvara
