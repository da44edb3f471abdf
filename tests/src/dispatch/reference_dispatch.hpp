// The dispatch order written out against the reference registry, and the
// synthetic game profile the dispatch tests instantiate the dispatcher over.
#pragma once

#include <array>
#include <cstdint>

#include "kesvara/game_profile.hpp"
#include "reference_registry.hpp"
#include "runtime/overlays.hpp"

namespace dispatch_test {

// Function numbers of the profile's handlers and services.
constexpr int always_hook = 500, resident_hook = 501, overlay_hook = 502, stray_hook = 503;
constexpr int pak_status = 510, service_pak_init = 520, service_resident = 521;

// A small game: a resident section holding the pak routines and a bound
// routine, and two overlays that share a load address.
struct SyntheticProfile {
    static constexpr std::array<kesvara::HookRow, 4> hooks{{
        {0x80060DD0u, nullptr, &numbered<always_hook>},
        {0x80000420u, "resident", &numbered<resident_hook>},
        {0x80200040u, "overlay_10000_80200000", &numbered<overlay_hook>},
        // The named overlay has no function at this address.
        {0x80200080u, "overlay_20000_80200000", &numbered<stray_hook>},
    }};
    static constexpr std::array<std::uint32_t, 2> pak_services{0x80061100u, 0x80061E10u};
    static guest_function* pak_service(std::uint32_t address) {
        return address == 0x80061100u ? &numbered<pak_status> : nullptr;
    }
    static constexpr std::array<std::uint32_t, 2> bound_services{0x80060DD0u, 0x80000440u};
    static guest_function* bound_service(std::uint32_t address) {
        if (address == 0x80060DD0u) return &numbered<service_pak_init>;
        if (address == 0x80000440u) return &numbered<service_resident>;
        return nullptr;
    }
};

// The sections of the synthetic game, in registration order.
inline std::vector<Registry::Section> synthetic_sections() {
    std::vector<Registry::Section> sections;
    sections.push_back(section("resident", 0x1000, 0x80000400, 0x62000, 0x62000,
                               {{0x0, 0x20, 1}, {0x20, 0x20, 2}, {0x40, 0x20, 3}, {0x609D0, 0x20, 4},
                                {0x60D00, 0x20, 5}, {0x61A10, 0x20, 6}}));
    Registry::Section a = section("overlay_10000_80200000", 0x10000, 0x80200000, 0x200, 0x100,
                                  {{0x0, 0x40, 10}, {0x40, 0x40, 11}, {0x80, 0x80, 12}});
    a.entries[1].dependencies = {{0x180, 0x190}};
    sections.push_back(a);
    sections.push_back(section("overlay_20000_80200000", 0x20000, 0x80200000, 0x300, 0x200,
                               {{0x0, 0x20, 20}, {0x40, 0x20, 21}}));
    return sections;
}

// get_function's order over the reference registry.
template <class Profile>
guest_function* reference_resolve(const ReferenceRegistry& reference, std::uint32_t address) {
    for (const kesvara::HookRow& row : Profile::hooks) {
        if (row.address != address) continue;
        if (row.section == nullptr) return row.handler;
        guest_function* expected = nullptr;
        for (const auto& s : reference.sections()) {
            if (s.section.name != row.section) continue;
            for (const auto& entry : s.section.entries) {
                if (s.section.vram + entry.offset == address) {
                    expected = entry.function;
                    break;
                }
            }
            break;
        }
        guest_function* loaded = reference.find(address);
        if (loaded != nullptr && loaded == expected) return row.handler;
    }
    for (std::uint32_t pak : Profile::pak_services)
        if (pak == address && Profile::pak_service(address) != nullptr) return Profile::pak_service(address);
    for (std::uint32_t service : Profile::bound_services)
        if (service == address && Profile::bound_service(address) != nullptr) return Profile::bound_service(address);
    if (guest_function* found = reference.find(address)) return found;
    return kesvara_runtime_find_function(static_cast<std::int32_t>(address));
}

}  // namespace dispatch_test
