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

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <stdexcept>
#include <utility>

#include "guest/guest.h"
#include "kesvara/game_profile.hpp"
#include "kesvara/section_registry.hpp"
#include "runtime/overlays.hpp"

namespace kesvara {

namespace dispatch_detail {

// What the profile says of one of its addresses: a hook row (its position,
// and whether it is always taken), a controller-pak service, a bound service,
// or several of them.
struct AddressRole {
    std::uint32_t address = 0;  // 0: empty slot
    std::uint8_t hook = 0;      // position + 1 in Profile::hooks; 0: no row
    bool always = false;
    bool pak = false;
    bool service = false;
};

// The profile's addresses in a table built at compile time, hashed with a
// multiplier chosen so that no two of them share a slot: a call's address is
// compared with the one constant its hash leads to, so a game function nobody
// hooks or serves costs one comparison, and so does an address above every
// listed one (mod code).
template <class Profile>
struct AddressRoles {
    static constexpr std::size_t listed =
        Profile::hooks.size() + Profile::pak_services.size() + Profile::bound_services.size();

    template <class Visit>
    static constexpr void for_each_listed(Visit visit) {
        for (const HookRow& row : Profile::hooks) visit(row.address);
        for (std::uint32_t address : Profile::pak_services) visit(address);
        for (std::uint32_t address : Profile::bound_services) visit(address);
    }

    static constexpr std::uint32_t slot(std::uint32_t address, std::uint32_t multiplier, std::uint32_t bits) {
        return (address * multiplier) >> (32 - bits);
    }

    // The table's size (a power of two) and multiplier: the smallest size of
    // at least eight slots per address for which one of the multipliers tried
    // separates every address. Few multipliers are tried per size, so that the
    // search stays within what compilers evaluate at compile time (a larger
    // size separates the addresses after fewer tries).
    struct Shape {
        std::uint32_t bits;
        std::uint32_t multiplier;
    };
    static constexpr std::uint32_t first_bits = [] {
        std::uint32_t bits = 2;
        while ((std::size_t{1} << bits) < listed * 8) ++bits;
        return bits;
    }();
    static constexpr std::uint32_t last_bits = first_bits + 3 < 16 ? first_bits + 3 : 16;
    static constexpr Shape shape = [] {
        // Per slot: the try that last took it, and for which address (an
        // address listed in several roles takes its slot once).
        std::array<std::uint32_t, std::size_t{1} << last_bits> taken{};
        std::array<std::uint32_t, std::size_t{1} << last_bits> taken_by{};
        std::uint32_t tries = 0;
        for (std::uint32_t bits = first_bits;; ++bits) {
            if (bits > last_bits) throw "no multiplier separates the profile's addresses";
            std::uint32_t multiplier = 0x9E3779B1u;
            for (std::uint32_t attempt = 1; attempt <= 64; ++attempt) {
                const std::uint32_t mark = ++tries;
                bool clash = false;
                for_each_listed([&](std::uint32_t address) {
                    const std::uint32_t s = slot(address, multiplier, bits);
                    if (taken[s] == mark && taken_by[s] != address) clash = true;
                    taken[s] = mark;
                    taken_by[s] = address;
                });
                if (!clash) return Shape{bits, multiplier};
                multiplier = (multiplier * 0x2C9277B5u + 0xAC564B05u) | 1u;
            }
        }
    }();

    static constexpr std::size_t size = std::size_t{1} << shape.bits;

    static constexpr std::uint32_t slot_of(std::uint32_t address) {
        return slot(address, shape.multiplier, shape.bits);
    }

    static constexpr std::array<AddressRole, size> table = [] {
        std::array<AddressRole, size> out{};
        auto at = [&out](std::uint32_t address) -> AddressRole& {
            if (address == 0) throw "a profile address is 0, the mark of an empty slot";
            AddressRole& role = out[slot_of(address)];
            role.address = address;
            return role;
        };
        for (std::size_t i = 0; i < Profile::hooks.size(); ++i) {
            AddressRole& role = at(Profile::hooks[i].address);
            role.hook = static_cast<std::uint8_t>(i + 1);
            role.always = Profile::hooks[i].section == nullptr;
        }
        for (std::uint32_t address : Profile::pak_services) at(address).pak = true;
        for (std::uint32_t address : Profile::bound_services) at(address).service = true;
        return out;
    }();

    static constexpr std::uint32_t highest = [] {
        std::uint32_t high = 0;
        for (const AddressRole& role : table) high = std::max(high, role.address);
        return high;
    }();

    static const AddressRole* find(std::uint32_t address) {
        if (address > highest || address == 0) return nullptr;
        const AddressRole& role = table[slot_of(address)];
        return role.address == address ? &role : nullptr;
    }
};

template <class Row, std::size_t N>
constexpr bool distinct_addresses(const std::array<Row, N>& rows) {
    for (std::size_t i = 0; i < N; ++i)
        for (std::size_t j = i + 1; j < N; ++j)
            if (rows[i].address == rows[j].address) return false;
    return true;
}

}  // namespace dispatch_detail

template <class Profile>
class GuestDispatch {
public:
    using Registry = SectionRegistry<guest_function>;
    static_assert(dispatch_detail::distinct_addresses(Profile::hooks), "two hook rows share an address");
    static_assert(Profile::hooks.size() < 256, "hook rows are numbered in a byte");

    // Guest addresses from here up are mod code, never the game's.
    static constexpr std::uint32_t ram_end = 0x80800000u;

    explicit GuestDispatch(const Registry& registry) : registry_(registry) {}
    GuestDispatch(const GuestDispatch&) = delete;
    GuestDispatch& operator=(const GuestDispatch&) = delete;

    // The native function for the address, or null when nothing answers.
    guest_function* resolve(std::uint32_t address) const {
        // A conditional row's registry lookup also serves the registry step,
        // so that one call sees one state of the loaded code.
        bool looked_up = false;
        guest_function* loaded = nullptr;
        if (const dispatch_detail::AddressRole* role = dispatch_detail::AddressRoles<Profile>::find(address)) {
            // A row whose handler is not installed yet answers nothing.
            guest_function* const handler = role->hook != 0 ? handler_of(role->hook - 1u) : nullptr;
            if (handler != nullptr) {
                const std::size_t row = role->hook - 1u;
                if (role->always) return handler;
                // The row's function once bound never changes, so it is read
                // before the lookup, off the path that waits for the lookup's
                // answer; until it is bound it is bound after the lookup.
                guest_function* const bound = expected_[row].load(std::memory_order_acquire);
                looked_up = true;
                loaded = registry_.find(address);
                if (loaded != nullptr) {
                    if (loaded == bound) return handler;
                    if (bound == nullptr && loaded == expected(row)) return handler;
                }
            }
            if (role->pak) {
                if (guest_function* service = Profile::pak_service(address)) return service;
            }
            if (role->service) {
                if (guest_function* service = Profile::bound_service(address)) return service;
            }
        }
        // Sections lie inside the console's RAM, mods above it; the runtime
        // refuses mod functions inside the RAM, so neither shadows the other.
        if (address < ram_end) return looked_up ? loaded : registry_.find(address);
        return kesvara_runtime_find_function(static_cast<std::int32_t>(address));
    }

    // Fills the rows the profile leaves without a handler: their handlers
    // live in a library above the dispatcher, which installs them at start.
    // An address that is no such row, or a null handler, is refused with
    // std::invalid_argument and nothing is installed.
    void install(std::span<const HookHandler> handlers) {
        for (const HookHandler& given : handlers) {
            if (given.handler == nullptr) throw std::invalid_argument("A hook handler is null");
            if (row_of(given.address) == row_count)
                throw std::invalid_argument("No hook row waits for a handler at this address");
        }
        for (const HookHandler& given : handlers)
            installed_[row_of(given.address)].store(given.handler, std::memory_order_release);
    }

private:
    static constexpr std::size_t row_count = Profile::hooks.size();

    guest_function* handler_of(std::size_t row) const {
        if (guest_function* fixed = Profile::hooks[row].handler) return fixed;
        return installed_[row].load(std::memory_order_acquire);
    }

    // The row without a handler of its own at the address, or row_count.
    static std::size_t row_of(std::uint32_t address) {
        for (std::size_t i = 0; i < row_count; ++i)
            if (Profile::hooks[i].address == address && Profile::hooks[i].handler == nullptr) return i;
        return row_count;
    }

    // The function the registration gives a conditional row's address in its
    // section. Once found it never changes (sections are never removed and
    // their names are unique); until then it is looked up again whenever
    // sections were added.
    guest_function* expected(std::size_t row) const {
        if (guest_function* known = expected_[row].load(std::memory_order_acquire)) return known;
        const std::size_t generation = registry_.generation();
        if (bound_generation_.load(std::memory_order_acquire) != generation) bind(generation);
        return expected_[row].load(std::memory_order_acquire);
    }

    void bind(std::size_t generation) const {
        std::lock_guard lock(bind_mutex_);
        for (std::size_t i = 0; i < row_count; ++i) {
            const HookRow& row = Profile::hooks[i];
            guest_function* function =
                row.section == nullptr ? nullptr : registry_.registered_function(row.section, row.address);
            expected_[i].store(function, std::memory_order_release);
        }
        bound_generation_.store(generation, std::memory_order_release);
    }

    const Registry& registry_;
    mutable std::mutex bind_mutex_;
    mutable std::array<std::atomic<guest_function*>, row_count> expected_{};
    std::array<std::atomic<guest_function*>, row_count> installed_{};
    mutable std::atomic<std::size_t> bound_generation_{0};
};

// Runs the translated routine the registry resolves at the address (a hook
// runs the game routine it wraps, always with the address it hooks); looked
// up under the registry mutex, called after it is released. Stops the
// program when nothing resolves.
void run_original_guest(std::uint32_t address, std::uint8_t* rdram, guest_context* ctx);

// Installs handlers into the process dispatcher's rows that wait for one
// (GuestDispatch::install); the hook library calls it once at start.
void install_hook_handlers(std::span<const HookHandler> handlers);

}  // namespace kesvara
