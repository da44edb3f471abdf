// The console's controller and rumble-pak services over the platform's input
// callbacks. There is no serial interface: starting a query or a read polls
// the host and posts the serial-interface message at once, and fetching the
// data asks the platform for each channel's state now.
#pragma once

#include <cstdint>

namespace oslayer {

// Stands in for the console's input-latency probe; does nothing.
void measure_input_latency();

// Channels the services serve: 0 before osContInit, 4 after, changed by osContSetCh.
std::int32_t controller_channel_count();

namespace cont_status {
inline constexpr std::uint32_t type = 0x00;    // u16
inline constexpr std::uint32_t status = 0x02;  // u8
inline constexpr std::uint32_t errno_ = 0x03;  // u8
inline constexpr std::uint32_t stride = 4;
}  // namespace cont_status

namespace cont_pad {
inline constexpr std::uint32_t buttons = 0x00;  // u16
inline constexpr std::uint32_t stick_x = 0x02;  // s8
inline constexpr std::uint32_t stick_y = 0x03;  // s8
inline constexpr std::uint32_t errno_ = 0x04;   // u8
inline constexpr std::uint32_t stride = 6;
}  // namespace cont_pad

namespace pfs_record {
inline constexpr std::uint32_t status = 0x00;   // u32
inline constexpr std::uint32_t queue = 0x04;    // u32
inline constexpr std::uint32_t channel = 0x08;  // s32
inline constexpr std::uint32_t marker = 0x65;   // u8
}  // namespace pfs_record

// Error byte of a channel with nothing connected.
inline constexpr std::uint8_t cont_no_response = 8;
inline constexpr std::uint16_t cont_type_normal = 0x0005;

// Results of the rumble services.
inline constexpr std::int32_t pfs_ok = 0;
inline constexpr std::int32_t pfs_no_pak = 1;
inline constexpr std::int32_t pfs_no_controller = 4;
inline constexpr std::int32_t pfs_not_prepared = 5;
inline constexpr std::int32_t pfs_other_pak = 11;

}  // namespace oslayer

// A controller reading in the console's pad layout, as a host record. The
// error byte is the console's errno field; that name is taken by the C library.
struct GuestContPad {
    std::uint16_t buttons;
    std::int8_t stick_x;
    std::int8_t stick_y;
    std::uint8_t errno_;
    std::uint8_t unused;
};
static_assert(sizeof(GuestContPad) == 6);

extern "C" {
// mq arguments are guest queue addresses; status and pfs are guest addresses.
std::int32_t osContInit(std::uint8_t* rdram, std::int32_t mq, std::uint8_t* bitpattern, std::int32_t status);
std::int32_t osContReset(std::uint8_t* rdram, std::int32_t mq, std::int32_t status);
std::int32_t osContSetCh(std::uint8_t* rdram, std::uint8_t channels);
std::int32_t osContStartQuery(std::uint8_t* rdram, std::int32_t mq);
void osContGetQuery(std::uint8_t* rdram, std::int32_t status);
std::int32_t osContStartReadData(std::uint8_t* rdram, std::int32_t mq);
// Fills host records 0 .. channel count - 1.
void osContGetReadData(GuestContPad* pads);

std::int32_t osMotorInit(std::uint8_t* rdram, std::int32_t mq, std::int32_t pfs, std::int32_t channel);
std::int32_t osMotorStart(std::uint8_t* rdram, std::int32_t pfs);
std::int32_t osMotorStop(std::uint8_t* rdram, std::int32_t pfs);
std::int32_t __osMotorAccess(std::uint8_t* rdram, std::int32_t pfs, std::uint32_t flag);

// Maps a host stick (a circle of -1..1 per axis) onto the console's octagon.
void convert_to_n64_range(float x, float y, std::int8_t& out_x, std::int8_t& out_y);
}
