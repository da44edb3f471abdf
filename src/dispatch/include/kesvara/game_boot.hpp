// The points where the translated game meets the port's state: the boot
// callbacks, the hooks on the game's memory-clearing and controller-pak
// initialisation routines, and the port's one fatal-message sink.
#pragma once

#include <cstdint>

#include "guest/guest.h"

namespace kesvara {

// The fatal-message sink: writes "[Runtime] <message>" to standard error,
// flushes it and shows the message box titled "KESVARA: execution stopped"
// through the installed box function. Returns; the callers then end the
// process.
void runtime_message(const char* message);

// The one function that shows the fatal-message box (the platform installs
// one parented to its game window; tests install a recorder). None: no box.
using RuntimeMessageBox = void (*)(const char* title, const char* message);
void set_runtime_message_box(RuntimeMessageBox show);

// Where the boot hands the RDRAM pointer to the platform; none until the
// platform installs its own.
using PlatformRdramSink = void (*)(std::uint8_t* rdram);
void install_platform_rdram_sink(PlatformRdramSink sink);

// The controller-pak accessory configured for a port (0 none, 1 rumble pak,
// 2 controller pak), installed by the program from the pak store; without
// one every port has none.
using PakAccessoryLookup = int (*)(int port);
void install_pak_accessory_lookup(PakAccessoryLookup lookup);
int installed_pak_accessory(int port);

// The game entry's initialisation: hands RDRAM to the platform, leaves the PAL
// television type at 0x80000300, and records the runtime's boot copy of the
// first MiB of game code with the section registry.
void on_game_init(std::uint8_t* rdram, guest_context* ctx);

// The game entry's entry function: runs the translated code at 0x80000400.
void enter_game(std::uint8_t* rdram, guest_context* ctx);

// Hook on the game's memory-clearing routine (a0 start, a1 byte count): runs
// the routine, then forgets the cleared range in every section it overlaps.
// A refused range stops the program.
void clear_original_guest_memory(std::uint8_t* rdram, guest_context* ctx);

// Hook on the game's osPfsInitPak (a0 queue, a1 OSPfs, a2 port): answers from
// the port's device and pak accessory; runs the game's own routine against
// the port's controller-pak image when a controller pak is configured.
void init_controller_pak(std::uint8_t* rdram, guest_context* ctx);

}  // namespace kesvara

// The translated copy of the game's own osPfsInitPak, generated under this
// name; called only by init_controller_pak.
extern "C" void kesvara_original_80060DD0(std::uint8_t* rdram, guest_context* ctx);
