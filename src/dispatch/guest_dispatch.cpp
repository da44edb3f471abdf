// The dispatch unit: the process's section registry, get_function over the
// game's profile, the run of original routines, the last cartridge copy and
// the fatal stop.
#include "kesvara/guest_dispatch.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "dispatch_internal.hpp"
#include "kesvara/game_boot.hpp"

namespace kesvara {
namespace {

// Constructed before the dispatcher that refers to it (same unit, in order).
SectionRegistry<guest_function> registry;
GuestDispatch<PalGameProfile> dispatcher(registry);

std::mutex trace_mutex_instance;
dispatch_detail::DmaRecord last_dma_instance;

std::atomic<PakServiceLookup> pak_lookup{nullptr};

void hex(std::string& out, std::uint32_t value) {
    char digits[9];
    std::snprintf(digits, sizeof digits, "%x", static_cast<unsigned>(value));
    out += digits;
}

[[noreturn]] void stop_unmapped(std::uint32_t address) {
    // The registry's work is complete before trace_mutex is taken: the order
    // is never registry mutex, then trace mutex.
    const std::vector<std::string> names = registry.active_names();
    dispatch_detail::DmaRecord last;
    {
        std::lock_guard lock(trace_mutex_instance);
        last = last_dma_instance;
    }
    dispatch_detail::stop_execution(dispatch_detail::unmapped_call_message(address, names, last));
}

}  // namespace

SectionRegistry<guest_function>& section_registry() { return registry; }

void install_pak_service_lookup(PakServiceLookup lookup) { pak_lookup.store(lookup, std::memory_order_release); }

guest_function* installed_pak_service(std::uint32_t guest_address) {
    const PakServiceLookup lookup = pak_lookup.load(std::memory_order_acquire);
    return lookup == nullptr ? nullptr : lookup(guest_address);
}

void install_hook_handlers(std::span<const HookHandler> handlers) { dispatcher.install(handlers); }

void run_original_guest(std::uint32_t address, std::uint8_t* rdram, guest_context* ctx) {
    guest_function* original = registry.find(address);
    if (original == nullptr)
        dispatch_detail::stop_execution("Verified original hook body is not active in the selected code map.");
    original(rdram, ctx);
}

namespace dispatch_detail {

std::mutex& trace_mutex() { return trace_mutex_instance; }
DmaRecord& last_dma() { return last_dma_instance; }

std::string unmapped_call_message(std::uint32_t address, const std::vector<std::string>& active_sections,
                                  const DmaRecord& last) {
    std::string message = "Unmapped original guest call at 0x";
    hex(message, address);
    message += ".\nActive code sections: ";
    for (const std::string& name : active_sections) {
        message += name;
        message += ' ';
    }
    message += "\nLast DMA: ROM 0x";
    hex(message, last.rom);
    message += " to RAM 0x";
    hex(message, last.ram);
    message += " size 0x";
    hex(message, last.size);
    return message;
}

void stop_execution(const std::string& message) {
    runtime_message(message.c_str());
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(1);
}

}  // namespace dispatch_detail
}  // namespace kesvara

extern "C" guest_function* get_function(uint32_t vram) {
    if (guest_function* function = kesvara::dispatcher.resolve(vram)) return function;
    kesvara::stop_unmapped(vram);
}
