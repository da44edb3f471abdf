#include "kesvara/service_call.hpp"

#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <unordered_set>

#include "dispatch_internal.hpp"

namespace kesvara {
namespace {

// Routines already reported; guarded by the trace mutex, never cleared.
std::unordered_set<std::uint32_t> traced_services;

}  // namespace

void call_service(std::uint32_t address, const char* name, guest_function* service, std::uint8_t* rdram,
                  guest_context* ctx) {
    {
        std::lock_guard lock(dispatch_detail::trace_mutex());
        if (traced_services.insert(address).second)
            std::fprintf(stderr, "[Service] %08X %s\n", static_cast<unsigned>(address), name);
    }
    service(rdram, ctx);
}

std::uint32_t normalize_pi_pointer(std::uint64_t value, std::uint32_t size, bool allow_device_page) {
    const auto high = static_cast<std::uint32_t>(value >> 32);
    const auto low = static_cast<std::uint32_t>(value);
    if (!(high == 0 || (high == 0xFFFFFFFFu && (low & 0x80000000u) != 0)))
        throw std::invalid_argument("PI structure pointer has invalid 64-bit extension");
    if ((low & 3u) != 0) throw std::invalid_argument("PI structure pointer must be word aligned");
    if (low <= 0x1FFFFFFFu) throw std::invalid_argument("PI structure pointer must use KSEG0 or KSEG1");
    if (low < 0x80000000u || low > 0xBFFFFFFFu)
        throw std::invalid_argument("PI pointer is not a physical RDRAM or KSEG address");
    const std::uint64_t limit = allow_device_page ? 0x801000u : 0x800000u;
    if (std::uint64_t{low & 0x1FFFFFFFu} + size > limit)
        throw std::invalid_argument("PI transfer exceeds verified device or RDRAM bounds");
    return (low & 0x1FFFFFFFu) | 0x80000000u;
}

}  // namespace kesvara
