// Controller and rumble services over a fake platform, on a real guest reservation.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "oslayer/callbacks.hpp"
#include "oslayer/controllers.hpp"
#include "guest/guest_memory.hpp"
#include "support/guest_memory.hpp"

namespace {

using runtime::read_u16;
using runtime::read_u32;
using runtime::read_u8;

// The fake platform: per channel a device kind, a pak kind and a reading.
struct Channel {
    // Device 0 means nothing is plugged in, so a default Channel is an empty port even though
    // readable is true.
    std::uint32_t device = 0;
    std::uint32_t pak = 0;
    bool readable = true;
    std::uint16_t buttons = 0;
    float x = 0.0f;
    float y = 0.0f;
};
// State shared by the fake callbacks and the tests. The callbacks are plain functions with no
// context argument, so it has to live at namespace scope, and SetUp clears it.
std::array<Channel, 4> channels;
int polls = 0;
std::vector<int> reads;
std::vector<std::pair<int, bool>> rumbles;

void poll() { ++polls; }
bool read_controller(int channel, std::uint16_t* buttons, float* x, float* y) {
    // Logged before the checks below, so a read that fails still shows up in reads. The channel
    // limit test relies on this list to see which channels were asked.
    reads.push_back(channel);
    const Channel& c = channels.at(static_cast<std::size_t>(channel));
    // The outputs stay unwritten on failure, which leaves it to the caller to keep or discard the
    // old pad contents.
    if (!c.readable || c.device == 0) return false;
    *buttons = c.buttons;
    *x = c.x;
    *y = c.y;
    return true;
}
void rumble(int channel, bool on) { rumbles.emplace_back(channel, on); }
std::uint64_t device_info(int channel) {
    const Channel& c = channels.at(static_cast<std::size_t>(channel));
    // The pak kind goes in the upper 32 bits and the device kind in the lower: {1, 1} becomes
    // 0x0000000100000001.
    return (std::uint64_t{c.pak} << 32) | c.device;
}

constexpr oslayer::input::callbacks_t full_platform{poll, read_controller, rumble, device_info};

// Installs the whole fake platform before each test and removes it afterwards. A test that needs a
// missing callback installs its own set in its body.
class Controllers : public ::testing::Test {
protected:
    void SetUp() override {
        channels = {};
        polls = 0;
        reads.clear();
        rumbles.clear();
        oslayer::input::set_callbacks(full_platform);
        // The channel count is kept by the layer, not by the fixture, so a test that lowers it
        // would otherwise affect the next one.
        osContSetCh(r(), 4);
    }
    void TearDown() override { oslayer::input::set_callbacks({}); }
    std::uint8_t* r() const { return mem.rdram(); }

    test_support::GuestMemory mem;
    // Guest address of the status array: four records of 4 bytes, with a 16-bit type, a status
    // byte and an error byte. Channel 2 therefore starts at offset 8 and its error byte is at 11.
    static constexpr std::uint32_t status = 0x80100000;
    static constexpr std::uint32_t pfs = 0x80110000;
};

struct StickCase {
    float x, y;
    int out_x, out_y;
};

// The gain depends on the direction. (0.5, 0) gives 41, which is 82 per unit, while (0.3, 0.4),
// also of length 0.5, gives (27, 36), which is 90 per unit. Input beyond the unit circle is
// brought back to the edge, so 3.0 reads the same as 1.0.
TEST(StickMapping, CircleMapsOntoTheOctagon) {
    const StickCase cases[] = {
        {1.0f, 0.0f, 82, 0},      {0.0f, 1.0f, 0, 82},        {-1.0f, 0.0f, -82, 0},   {0.0f, -1.0f, 0, -82},
        {0.7071f, 0.7071f, 69, 69}, {1.0f, 1.0f, 69, 69},     {-1.0f, -1.0f, -69, -69}, {0.5f, 0.0f, 41, 0},
        {0.3f, 0.4f, 27, 36},     {0.0f, 0.0f, 0, 0},         {3.0f, 0.0f, 82, 0},      {0.0f, -7.5f, 0, -82},
        {-0.7071f, 0.7071f, -69, 69},
    };
    for (const auto& c : cases) {
        // 99 is not among the expected results, so an output left unwritten fails the check.
        std::int8_t x = 99, y = 99;
        convert_to_n64_range(c.x, c.y, x, y);
        EXPECT_EQ(x, c.out_x) << c.x << "," << c.y;
        EXPECT_EQ(y, c.out_y) << c.x << "," << c.y;
    }
}

TEST(StickMapping, StaysInsideTheOctagonEverywhere) {
    for (int i = 0; i < 3600; ++i) {
        // The factor is 0.1 degree in radians, so 3600 steps make one full turn. The radius of 2
        // used below puts every sample outside the unit circle, where clamping has to act.
        const float angle = static_cast<float>(i) * 0.0017453292f;
        std::int8_t x, y;
        convert_to_n64_range(2.0f * std::cos(angle), 2.0f * std::sin(angle), x, y);
        EXPECT_LE(std::abs(x), 82);
        EXPECT_LE(std::abs(y), 82);
        // The octagon's diagonal edges: |x| + |y| never passes the corners' sum.
        EXPECT_LE(std::abs(x) + std::abs(y), 82 + 69) << i;
    }
}

TEST(StickMapping, ANonNumberReadsAsCentred) {
    // Nonzero starting values show that the zeros are really written.
    std::int8_t x = 5, y = 5;
    convert_to_n64_range(NAN, 0.5f, x, y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    // Infinity is centred like NaN and not clamped to the edge, unlike the large finite inputs in
    // the table above.
    convert_to_n64_range(INFINITY, 0.0f, x, y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
}

TEST_F(Controllers, InitReportsConnectedChannels) {
    // The first two members are device and pak; the rest keep their defaults, so both channels are
    // readable.
    channels[0] = {1, 1};
    channels[2] = {2, 7};
    // The 0xAA fill tells bytes the call wrote from bytes it left alone.
    runtime::fill_guest(r(), status, 0xAA, 16);
    std::uint8_t pattern = 0xF0;
    EXPECT_EQ(osContInit(r(), 0, &pattern, static_cast<std::int32_t>(status)), 0);
    // Bits 0 and 2 stand for the two connected channels. The initial 0xF0 is gone, so the mask is
    // replaced and not merged.
    EXPECT_EQ(pattern, 0b101);
    EXPECT_EQ(oslayer::controller_channel_count(), 4);
    EXPECT_EQ(read_u16(r(), status + 0), 0x0005);
    EXPECT_EQ(read_u8(r(), status + 2), 1);
    EXPECT_EQ(read_u8(r(), status + 3), 0);
    // Nothing on channel 1: only the error byte changes.
    EXPECT_EQ(read_u16(r(), status + 4), 0xAAAA);
    EXPECT_EQ(read_u8(r(), status + 6), 0xAA);
    EXPECT_EQ(read_u8(r(), status + 7), 8);
    // Another device kind counts as connected with type 0.
    EXPECT_EQ(read_u16(r(), status + 8), 0);
    // Pak kind 7 reads back as 1, so this byte is not a copy of the kind.
    EXPECT_EQ(read_u8(r(), status + 10), 1);
    EXPECT_EQ(read_u8(r(), status + 11), 0);
    EXPECT_EQ(read_u8(r(), status + 15), 8);
}

TEST_F(Controllers, WithoutDeviceInfoEveryChannelIsAbsent) {
    // The missing callback is passed as null. The layer then has no way to learn of a device, so
    // the mask is 0 and each error byte is 8.
    oslayer::input::set_callbacks({poll, read_controller, rumble, nullptr});
    runtime::fill_guest(r(), status, 0, 16);
    std::uint8_t pattern = 0xFF;
    osContInit(r(), 0, &pattern, static_cast<std::int32_t>(status));
    EXPECT_EQ(pattern, 0);
    for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(read_u8(r(), status + 4 * i + 3), 8) << i;
    EXPECT_EQ(osMotorInit(r(), 0, static_cast<std::int32_t>(pfs), 0), oslayer::pfs_no_controller);
}

TEST_F(Controllers, ChannelCountLimitsQueriesAndReads) {
    for (auto& c : channels) c = {1, 0};
    // With the count at 2, channels 2 and 3 are not queried, although all four have a device.
    osContSetCh(r(), 2);
    runtime::fill_guest(r(), status, 0xAA, 16);
    osContGetQuery(r(), static_cast<std::int32_t>(status));
    EXPECT_EQ(read_u8(r(), status + 3), 0);
    EXPECT_EQ(read_u8(r(), status + 7), 0);
    // Error byte of channel 2, still holding the fill, as the query stopped after channel 1.
    EXPECT_EQ(read_u8(r(), status + 11), 0xAA);
    GuestContPad pads[4]{};
    // A marker of its own: the pads start zeroed, so a zero here would not tell an untouched pad
    // from a successful read.
    pads[2].errno_ = 0x33;
    osContGetReadData(pads);
    EXPECT_EQ(reads, (std::vector<int>{0, 1}));
    EXPECT_EQ(pads[2].errno_, 0x33);
    // A count above the number of ports is limited to 4, and reads then cover all the channels
    // again.
    osContSetCh(r(), 9);
    EXPECT_EQ(oslayer::controller_channel_count(), 4);
    reads.clear();
    osContGetReadData(pads);
    EXPECT_EQ(reads, (std::vector<int>{0, 1, 2, 3}));
}

TEST_F(Controllers, ReadFillsButtonsSticksAndErrors) {
    channels[0] = {1, 0, true, 0x8001, 1.0f, 0.0f};
    // Connected but not readable. Channel 2 keeps its default and has no device. The fake returns
    // false for both, and both pads end with error 8.
    channels[1] = {1, 0, false, 0xFFFF, 1.0f, 1.0f};
    channels[3] = {1, 0, true, 0x1234, -0.3f, -0.4f};
    GuestContPad pads[4];
    // Each field gets a recognisable value, so the checks can tell a field that was written from
    // one that was kept.
    for (auto& p : pads) p = {0xEEEE, 11, 12, 0x55, 0x66};
    osContGetReadData(pads);
    EXPECT_EQ(pads[0].buttons, 0x8001);
    EXPECT_EQ(pads[0].stick_x, 82);
    EXPECT_EQ(pads[0].stick_y, 0);
    EXPECT_EQ(pads[0].errno_, 0);
    // A failed read sets the error and leaves the rest alone.
    EXPECT_EQ(pads[1].buttons, 0xEEEE);
    EXPECT_EQ(pads[1].stick_x, 11);
    EXPECT_EQ(pads[1].errno_, 8);
    EXPECT_EQ(pads[2].errno_, 8);
    EXPECT_EQ(pads[3].buttons, 0x1234);
    // The same lengths as the (0.3, 0.4) case of the stick table with both signs flipped, so the
    // mapping is symmetric here.
    EXPECT_EQ(pads[3].stick_x, -27);
    EXPECT_EQ(pads[3].stick_y, -36);
    EXPECT_EQ(pads[3].unused, 0x66);

    // Without a read callback all four reads fail the same way: error 8, with the buttons kept.
    oslayer::input::set_callbacks({poll, nullptr, rumble, device_info});
    for (auto& p : pads) p = {0xEEEE, 11, 12, 0, 0};
    osContGetReadData(pads);
    for (const auto& p : pads) {
        EXPECT_EQ(p.errno_, 8);
        EXPECT_EQ(p.buttons, 0xEEEE);
    }
}

// One pak combination with the code osMotorInit returns and the status word it leaves at offset 0
// of the record.
struct MotorCase {
    const char* name;
    std::uint32_t device, pak;
    std::int32_t result;
    std::uint32_t status;
};

TEST_F(Controllers, MotorInitClassifiesThePak) {
    // The device is judged before the pak: kinds 0 and 2 give 4 even with pak 1. On device 1, pak
    // 1 gives 0, no pak gives 1 and another pak gives 11. The status word is 8 just for the
    // accepted case.
    const MotorCase cases[] = {
        {"rumble pak", 1, 1, 0, 8},      {"no pak", 1, 0, 1, 0},         {"other pak", 1, 2, 11, 0},
        {"nothing connected", 0, 1, 4, 0}, {"not a controller", 2, 1, 4, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Filled again for each case, so nothing written by the previous one can satisfy the
        // checks.
        runtime::fill_guest(r(), pfs, 0xAA, 0x68);
        channels[3] = {c.device, c.pak};
        EXPECT_EQ(osMotorInit(r(), static_cast<std::int32_t>(0x80120000u), static_cast<std::int32_t>(pfs), 3), c.result);
        EXPECT_EQ(read_u32(r(), pfs + 0), c.status);
        // Queue address, channel and the byte at 0x65 are written in the failing cases too. The
        // neighbours at 0x64 and 0x66 keep the fill, which shows that a single byte is stored
        // there.
        EXPECT_EQ(read_u32(r(), pfs + 4), 0x80120000u);
        EXPECT_EQ(read_u32(r(), pfs + 8), 3u);
        EXPECT_EQ(read_u8(r(), pfs + 0x65), 0xFF);
        EXPECT_EQ(read_u8(r(), pfs + 0x64), 0xAA);
        EXPECT_EQ(read_u8(r(), pfs + 0x66), 0xAA);
    }
}

TEST_F(Controllers, RumbleNeedsAPreparedRecord) {
    // A zeroed record has status 0, not the 8 that a successful osMotorInit stores, so the three
    // motor calls return 5 and do not reach the platform.
    runtime::fill_guest(r(), pfs, 0, 0x68);
    EXPECT_EQ(osMotorStart(r(), static_cast<std::int32_t>(pfs)), 5);
    EXPECT_EQ(osMotorStop(r(), static_cast<std::int32_t>(pfs)), 5);
    EXPECT_EQ(__osMotorAccess(r(), static_cast<std::int32_t>(pfs), 1), 5);
    EXPECT_TRUE(rumbles.empty());

    channels[2] = {1, 1};
    ASSERT_EQ(osMotorInit(r(), 0, static_cast<std::int32_t>(pfs), 2), 0);
    EXPECT_EQ(osMotorStart(r(), static_cast<std::int32_t>(pfs)), 0);
    EXPECT_EQ(osMotorStop(r(), static_cast<std::int32_t>(pfs)), 0);
    // A nonzero flag other than 1 also counts as on: 7 arrives at the callback as true.
    EXPECT_EQ(__osMotorAccess(r(), static_cast<std::int32_t>(pfs), 7), 0);
    EXPECT_EQ(__osMotorAccess(r(), static_cast<std::int32_t>(pfs), 0), 0);
    // Start, stop, access with 7 and access with 0, in that order, all on channel 2 as stored in
    // the record.
    EXPECT_EQ(rumbles, (std::vector<std::pair<int, bool>>{{2, true}, {2, false}, {2, true}, {2, false}}));

    // Without the rumble callback the services still succeed.
    oslayer::input::set_callbacks({poll, read_controller, nullptr, device_info});
    EXPECT_EQ(osMotorStart(r(), static_cast<std::int32_t>(pfs)), 0);
    EXPECT_EQ(rumbles.size(), 4u);
}

TEST_F(Controllers, ResetDoesNothing) {
    runtime::fill_guest(r(), status, 0xAA, 16);
    EXPECT_EQ(osContReset(r(), 0, static_cast<std::int32_t>(status)), 0);
    EXPECT_EQ(read_u32(r(), status), 0xAAAAAAAAu);
    // No poll either: the reset reports success without touching the status array or the platform.
    EXPECT_EQ(polls, 0);
}

}  // namespace
