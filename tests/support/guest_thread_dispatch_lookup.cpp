// The guest-thread fixture over the dispatcher's guest-address lookup: the
// slots are a code section of their own in the process's section registry,
// loaded by a cartridge copy at the top of the console's RAM, so that guest
// threads reach the fixture's bodies, the game's routines and the port's
// hooks through the one get_function the game uses.
#include <mutex>

#include "guest_thread_lookup.hpp"
#include "kesvara/guest_dispatch.hpp"
#include "support/fake_game_routines.hpp"

namespace harness {

const std::uint32_t function_base = 0x807E8000u;

void prepare_function_lookup() {
    static std::once_flag registered;
    std::call_once(registered, [] {
        test_support::FakeSection section{"guest_world_bodies", 0xFE8000u, function_base,
                                          static_cast<std::uint32_t>(4u * function_slots), {}};
        for (std::size_t slot = 0; slot < function_slots; ++slot)
            section.routines.push_back(
                {function_base + 4u * static_cast<std::uint32_t>(slot), slot_function(slot), 4u});
        test_support::register_fake_section(kesvara::section_registry(), section);
        test_support::load_fake_section(kesvara::section_registry(), section);
    });
}

}  // namespace harness
