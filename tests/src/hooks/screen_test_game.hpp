// The game routines the screen hooks and patches call, as fakes that record
// each call (address, a0, a1) and answer a v0 the test chooses, in sections
// named as the game's and loaded by their cartridge copies.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "guest/guest.h"
#include "kesvara/guest_dispatch.hpp"
#include "support/fake_game_routines.hpp"
#include "support/synthetic_guest_ram.hpp"

namespace screen_test {

struct Call {
    std::uint32_t address;
    std::uint32_t a0;
    std::uint32_t a1;
    bool operator==(const Call&) const = default;
};

inline std::vector<Call> calls;
inline std::map<std::uint32_t, std::uint32_t> answers;  // v0 by routine address
// What a routine does besides answering, by routine address.
inline std::map<std::uint32_t, std::function<void(std::uint8_t*, guest_context*)>> actions;

template <std::uint32_t Address>
void fake(std::uint8_t* rdram, guest_context* ctx) {
    calls.push_back({Address, static_cast<std::uint32_t>(ctx->r4), static_cast<std::uint32_t>(ctx->r5)});
    const auto answer = answers.find(Address);
    ctx->r2 = static_cast<gpr>(static_cast<std::int32_t>(answer == answers.end() ? 0u : answer->second));
    if (const auto action = actions.find(Address); action != actions.end()) action->second(rdram, ctx);
}

template <std::uint32_t... Addresses>
std::vector<test_support::FakeRoutine> fakes() {
    return {{Addresses, fake<Addresses>}...};
}

inline void add(const test_support::FakeSection& section) {
    test_support::register_fake_section(kesvara::section_registry(), section);
    test_support::load_fake_section(kesvara::section_registry(), section);
}

constexpr std::uint32_t stack_top = 0x80400000u;

inline void call(test_support::SyntheticGuestRam& ram, std::uint32_t address, std::uint32_t a0 = 0,
                 std::uint32_t a1 = 0) {
    guest_context ctx{};
    ctx.r29 = static_cast<gpr>(static_cast<std::int32_t>(stack_top));
    ctx.r4 = static_cast<gpr>(static_cast<std::int32_t>(a0));
    ctx.r5 = static_cast<gpr>(static_cast<std::int32_t>(a1));
    get_function(address)(ram.rdram(), &ctx);
}

}  // namespace screen_test
