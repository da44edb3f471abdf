// The console's parallel interface (PI) on top of the cartridge store and save
// memory: block transfers, single-word reads, the fixed PI handles and the PI
// services that translated guest code can reach. Every transfer completes
// inside the call that asks for it; its completion message is queued before
// the call returns.
#pragma once

#include <cstdint>

#include "guest/guest.h"

namespace runtime::pi {

// Physical PI address ranges (device address masked with 0x1FFFFFFF).
inline constexpr std::uint32_t physical_mask = 0x1FFFFFFFu;
inline constexpr std::uint32_t rom_base = 0x10000000u;
inline constexpr std::uint32_t sram_base = 0x08000000u;

// The two fixed handles, above the console's 8 MiB in space only the runtime uses.
inline constexpr std::uint32_t cart_handle = 0x80800000u;
inline constexpr std::uint32_t drive_handle = 0x8080005Cu;

// Fields of the console's PI handle.
namespace handle {
inline constexpr std::uint32_t type = 0x04;    // u8
inline constexpr std::uint32_t domain = 0x09;  // u8
inline constexpr std::uint32_t base = 0x0C;    // u32
}  // namespace handle

// Fields of the console's I/O request message.
namespace io_mesg {
inline constexpr std::uint32_t queue = 0x04;
inline constexpr std::uint32_t dram_address = 0x08;
inline constexpr std::uint32_t dev_address = 0x0C;
inline constexpr std::uint32_t size = 0x10;
}  // namespace io_mesg

}  // namespace runtime::pi

// One transfer between guest memory and cartridge ROM or SRAM, then the
// completion message (0, source Pi) to the queue. Direction 0 reads from the
// device into guest memory; anything else writes to the device. Ranges that
// leave the cartridge store, the save memory or guest memory are refused with
// a warning and copy nothing; their completion is still posted.
void do_dma(std::uint8_t* rdram, std::int32_t queue, std::uint64_t ram, std::uint32_t physical, std::uint32_t size,
            std::uint32_t direction);

extern "C" {
guest_function osCreatePiManager_hle;
guest_function __osPiGetAccess_hle;
guest_function __osPiRelAccess_hle;
guest_function osCartRomInit_hle;
guest_function osDriveRomInit_hle;
guest_function osPiStartDma_hle;
guest_function osEPiStartDma_hle;
guest_function osEPiReadIo_hle;
guest_function osPiGetStatus_hle;
// Fatal: no game is expected to call these directly.
guest_function osPiRawStartDma_hle;
guest_function osEPiRawStartDma_hle;
}
