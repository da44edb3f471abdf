// The answer to every guest call by address.
//
// Translated code never calls another translated function directly: it asks
// get_function (guest/guest.h) for the native function of a guest address.
// The answer comes from, in order: the profile's hook rows, the controller-pak
// services, the bound console-library services, the section registry, and,
// above the console's RAM, the functions mods registered with the runtime.
// Nothing is cached between calls: what answers an overlay address depends on
// what is loaded there at the moment.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <utility>

#include "guest/guest.h"
#include "kesvara/game_profile.hpp"
#include "kesvara/section_registry.hpp"
#include "runtime/overlays.hpp"

namespace kesvara {

namespace dispatch_detail {

template <class Row, std::size_t N>
constexpr bool distinct_addresses(const std::array<Row, N>& rows) {
    for (std::size_t i = 0; i < N; ++i)
        for (std::size_t j = i + 1; j < N; ++j)
            if (rows[i].address == rows[j].address) return false;
    return true;
}

// True when the address is one of the constants.
template <const auto& Addresses, std::size_t... I>
constexpr bool listed([[maybe_unused]] std::uint32_t address, std::index_sequence<I...>) {
    return ((address == Addresses[I]) || ...);
}
template <const auto& Addresses>
constexpr bool listed(std::uint32_t address) {
    return listed<Addresses>(address, std::make_index_sequence<Addresses.size()>{});
}

}  // namespace dispatch_detail

template <class Profile>
class GuestDispatch {
public:
    using Registry = SectionRegistry<guest_function>;
    static_assert(dispatch_detail::distinct_addresses(Profile::hooks), "two hook rows share an address");

    // Guest addresses from here up are mod code, never the game's.
    static constexpr std::uint32_t ram_end = 0x80800000u;

    explicit GuestDispatch(const Registry& registry) : registry_(registry) {}
    GuestDispatch(const GuestDispatch&) = delete;
    GuestDispatch& operator=(const GuestDispatch&) = delete;

    // The native function for the address, or null when nothing answers.
    guest_function* resolve(std::uint32_t address) const {
        // A conditional row's registry lookup also serves the registry step,
        // so that one call sees one state of the loaded code.
        Lookup loaded;
        if (guest_function* handler = hook(address, loaded, std::make_index_sequence<Profile::hooks.size()>{}))
            return handler;
        if (dispatch_detail::listed<Profile::pak_services>(address)) {
            if (guest_function* service = Profile::pak_service(address)) return service;
        }
        if (dispatch_detail::listed<Profile::bound_services>(address)) {
            if (guest_function* service = Profile::bound_service(address)) return service;
        }
        // Sections lie inside the console's RAM, mods above it; the runtime
        // refuses mod functions inside the RAM, so neither shadows the other.
        if (address < ram_end) return loaded.done ? loaded.function : registry_.find(address);
        return kesvara_runtime_find_function(static_cast<std::int32_t>(address));
    }

private:
    static constexpr std::size_t row_count = Profile::hooks.size();

    struct Lookup {
        bool done = false;
        guest_function* function = nullptr;
    };

    template <std::size_t... I>
    guest_function* hook([[maybe_unused]] std::uint32_t address, [[maybe_unused]] Lookup& loaded,
                         std::index_sequence<I...>) const {
        guest_function* handler = nullptr;
        (void)((address == Profile::hooks[I].address && (handler = take<I>(loaded), true)) || ...);
        return handler;
    }

    // The handler of row I, or null when its routine is not the one loaded.
    template <std::size_t I>
    guest_function* take([[maybe_unused]] Lookup& loaded) const {
        constexpr HookRow row = Profile::hooks[I];
        if constexpr (row.section == nullptr) {
            return row.handler;
        } else {
            loaded = Lookup{true, registry_.find(row.address)};
            return loaded.function != nullptr && loaded.function == expected(I) ? row.handler : nullptr;
        }
    }

    // The function the registration gives a conditional row's address in its
    // section; looked up again whenever sections were added.
    guest_function* expected(std::size_t row) const {
        const std::size_t generation = registry_.generation();
        if (bound_generation_.load(std::memory_order_acquire) != generation) bind(generation);
        return expected_[row].load(std::memory_order_relaxed);
    }

    void bind(std::size_t generation) const {
        std::lock_guard lock(bind_mutex_);
        for (std::size_t i = 0; i < row_count; ++i) {
            const HookRow& row = Profile::hooks[i];
            guest_function* function =
                row.section == nullptr ? nullptr : registry_.registered_function(row.section, row.address);
            expected_[i].store(function, std::memory_order_relaxed);
        }
        bound_generation_.store(generation, std::memory_order_release);
    }

    const Registry& registry_;
    mutable std::mutex bind_mutex_;
    mutable std::array<std::atomic<guest_function*>, row_count> expected_{};
    mutable std::atomic<std::size_t> bound_generation_{0};
};

// Runs the translated routine the registry resolves at the address (a hook
// runs the game routine it wraps, always with the address it hooks); looked
// up under the registry mutex, called after it is released. Stops the
// program when nothing resolves.
void run_original_guest(std::uint32_t address, std::uint8_t* rdram, guest_context* ctx);

}  // namespace kesvara
