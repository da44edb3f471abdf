// Cartridge and SRAM transfers through the PI services over a real guest
// reservation; completion messages are drained into a real guest queue.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "oslayer/message_queues.hpp"
#include "runtime/cartridge.hpp"
#include "runtime/game_registry.hpp"
#include "runtime/config_path.hpp"
#include "runtime/save_type.hpp"
#include "guest/guest_memory.hpp"
#include "runtime/pi.hpp"
#include "runtime/save.hpp"
#include "oslayer/run_state.hpp"
#include "support/guest_memory.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

using namespace runtime;

namespace {

// Must stay above 0x101000: the boot test copies 0x100000 bytes starting at offset 0x1000, so a
// smaller image would turn that copy into an out-of-range read.
constexpr std::uint32_t rom_size = 0x110000;
// Signed, so that widening to 64 bits extends the sign as guest pointers need; the direct memory
// reads below cast it back to unsigned.
constexpr std::int32_t queue_address = static_cast<std::int32_t>(0x80200000u);
constexpr std::uint32_t slots_address = 0x80200100u;

// The shifted term tells one 256-byte page from the next: offset * 7 alone repeats every 256
// bytes, while the full pattern repeats only after 0x10000. Offset 0x20 gives 0xE0 ^ 0x00 ^ 0x5A =
// 0xBA.
std::uint8_t rom_byte(std::uint32_t offset) { return static_cast<std::uint8_t>((offset * 7u) ^ (offset >> 8) ^ 0x5Au); }

// Puts the lowest offset in the top byte, the guest's big-endian order. Offsets 0 to 3 hold 5A 5D
// 54 4F, so rom_word(0) is 0x5A5D544F.
std::uint32_t rom_word(std::uint32_t offset) {
    return (std::uint32_t{rom_byte(offset)} << 24) | (std::uint32_t{rom_byte(offset + 1)} << 16) |
           (std::uint32_t{rom_byte(offset + 2)} << 8) | rom_byte(offset + 3);
}


// Gives each test a fresh patterned image, an empty eight-slot queue and a reset register context.
// Tests either call do_dma directly or fill ctx the way a guest caller would and go through the
// _hle entry points.
class PiDma : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<std::uint8_t> rom(rom_size);
        for (std::uint32_t i = 0; i < rom_size; ++i) rom[i] = rom_byte(i);
        set_rom_contents(std::move(rom));
        osCreateMesgQueue(r(), queue_address, static_cast<std::int32_t>(slots_address), 8);
        reset_context(&ctx);
    }
    // Drains completions the test did not count while mem still exists, and checks their values on
    // the way.
    void TearDown() override { messages(); }

    std::uint8_t* r() const { return mem.rdram(); }

    // Delivers the external messages posted so far and returns how many the
    // queue holds; every one must be the PI completion value 0.
    int messages() {
        // Completions are posted from outside the guest first and reach the guest queue only here,
        // so the count read before this call would miss them.
        dequeue_external_messages(r());
        // The queue record keeps its number of valid messages at offset 8 and the index of the
        // oldest one at offset 0xC.
        const auto count = static_cast<std::int32_t>(read_u32(r(), static_cast<std::uint32_t>(queue_address) + 8));
        const auto first = read_u32(r(), static_cast<std::uint32_t>(queue_address) + 0xC);
        for (std::int32_t i = 0; i < count; ++i) {
            // The slots form a ring: with first = 6, message 3 sits in slot (6 + 3) % 8 = 1, at
            // 0x80200104.
            EXPECT_EQ(read_u32(r(), slots_address + 4 * ((first + static_cast<std::uint32_t>(i)) % 8)), 0u);
        }
        // Creating the queue anew empties it, so the next call counts only what was posted since.
        // At most eight completions can be counted between two calls.
        osCreateMesgQueue(r(), queue_address, static_cast<std::int32_t>(slots_address), 8);
        return count;
    }

    test_support::GuestMemory mem;
    guest_context ctx;
};

// Calls the copy routine directly, without a queue. Device address 0x10001000 is image offset
// 0x1000; the last word checked lands at 0x801003FC, and the zero at 0x80100400 shows that the
// copy stops after exactly 0x100000 bytes.
TEST_F(PiDma, BootCopyPutsTheFirstInstructionAtTheEntry) {
    do_rom_read(r(), sign_extend(0x80000400), 0x10001000, 0x100000);
    EXPECT_EQ(read_u32(r(), 0x80000400), rom_word(0x1000));
    EXPECT_EQ(read_u32(r(), 0x80000400 + 0xFFFFC), rom_word(0x100FFC));
    EXPECT_EQ(read_u32(r(), 0x80100400), 0u);
}

// Guest byte n lives at host index n ^ 3, because each guest word is stored in host order. Guest
// bytes 1, 2 and 3 therefore appear at host indices 2, 1 and 0.
TEST_F(PiDma, OddCopyFollowsTheByteRuleAndPostsItsCompletion) {
    fill_guest(r(), 0x80000000, 0xEE, 8);
    // The last argument is the direction: 0 copies from the device to guest memory, 1 copies the
    // other way.
    do_dma(r(), queue_address, sign_extend(0x80000001), 0x10000020, 3, 0);
    EXPECT_EQ(r()[2], rom_byte(0x20));
    EXPECT_EQ(r()[1], rom_byte(0x21));
    EXPECT_EQ(r()[0], rom_byte(0x22));
    // Host index 3 is guest byte 0, just before the target, and index 4 belongs to the next word;
    // both must keep the fill value.
    EXPECT_EQ(r()[3], 0xEE);
    EXPECT_EQ(r()[4], 0xEE);
    EXPECT_EQ(messages(), 1);
}

// A size of zero is a valid request: nothing is copied, but a guest thread waiting on the queue
// must still be woken.
TEST_F(PiDma, EmptyReadStillPostsItsCompletion) {
    do_dma(r(), queue_address, sign_extend(0x80000000), 0x10000000, 0, 0);
    EXPECT_EQ(read_u32(r(), 0x80000000), 0u);
    EXPECT_EQ(messages(), 1);
}

TEST_F(PiDma, UnknownRegionWarnsAndStillCompletes) {
    testing::internal::CaptureStderr();
    // Neither address lies in the SRAM or cartridge range. The read and the write have separate
    // warning texts, so both directions are tried.
    do_dma(r(), queue_address, sign_extend(0x80000000), 0x06000000, 4, 0);
    do_dma(r(), queue_address, sign_extend(0x80000000), 0x00001234, 4, 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[WARN] PI DMA read from unknown region, phys address 0x06000000\n"), std::string::npos);
    EXPECT_NE(err.find("[WARN] PI DMA write to unknown region, phys address 0x00001234\n"), std::string::npos);
    EXPECT_EQ(read_u32(r(), 0x80000000), 0u);
    // The requester would otherwise wait for ever.
    EXPECT_EQ(messages(), 2);
}

TEST_F(PiDma, RomWriteIsRefusedWithoutACompletion) {
    // A try block instead of EXPECT_THROW, because the text of the exception is compared too.
    try {
        do_dma(r(), queue_address, sign_extend(0x80000000), 0x10000000, 4, 1);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "ROM DMA write unimplemented");
    }
    // The exception leaves do_dma before the post, unlike the warned cases, which do complete.
    EXPECT_EQ(messages(), 0);
}

// One read that must be refused, given by its guest target, device address and byte count.
struct OutOfRange {
    const char* name;
    std::uint32_t ram;
    std::uint32_t physical;
    std::uint32_t size;
};

// The first case runs 2 bytes past the image and the fourth 2 bytes past guest memory. The huge
// size guards against a range check in 32-bit arithmetic: 0x10000000 + 0xFFFFFFFF wraps to
// 0x0FFFFFFF and would look small.
TEST_F(PiDma, RangesOutsideTheImageOrGuestMemoryCopyNothing) {
    const OutOfRange cases[] = {
        {"past the image end", 0x80000000, 0x10000000 + rom_size - 2, 4},
        {"far past the image", 0x80000000, 0x18000000, 16},
        {"huge size", 0x80000000, 0x10000000, 0xFFFFFFFF},
        {"target past guest memory", 0xA0000000 - 2, 0x10000000, 4},
        {"target below guest memory", 0x00001000, 0x10000000, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        do_dma(r(), queue_address, sign_extend(c.ram), c.physical, c.size, 0);
        const std::string err = testing::internal::GetCapturedStderr();
        // rfind with position 0 matches only at the start, so the warning has to be the first
        // thing written.
        EXPECT_EQ(err.rfind("[WARN] PI DMA read out of range, phys address ", 0), 0u) << err;
        // Besides checking the completion, this empties the queue for the next case.
        EXPECT_EQ(messages(), 1);
    }
    // Checked after all cases: even where the first 2 bytes would have fitted, nothing was copied.
    // A refused range is refused whole.
    EXPECT_EQ(read_u32(r(), 0x80000000), 0u);
    EXPECT_EQ(read_u32(r(), 0xA0000000 - 4), 0u);
    // Exactly up to the end of the image and of guest memory is fine.
    do_dma(r(), queue_address, sign_extend(0xA0000000 - 4), 0x10000000 + rom_size - 4, 4, 0);
    EXPECT_EQ(read_u32(r(), 0xA0000000 - 4), rom_word(rom_size - 4));
    EXPECT_EQ(messages(), 1);
}

// The call ends the process, so each direction runs in a child whose exit status and stderr are
// then examined.
TEST_F(PiDma, SramWithoutAnSramSaveTypeEndsTheProgram) {
    for (std::uint32_t direction : {0u, 1u}) {
        auto result = test_support::run_in_child([&] {
            set_save_type(SaveType::None);
            do_dma(r(), queue_address, sign_extend(0x80000000), 0x08000000, 4, direction);
        });
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_NE(result.stderr_text.find("Attempted to use SRAM saving with other save type\n"), std::string::npos);
        EXPECT_NE(result.stderr_text.find("Function do_dma"), std::string::npos);
    }
}

// Runs in a child because it registers a game, sets the save type and starts the saving thread,
// state that other tests should not inherit.
TEST_F(PiDma, SramRoundTripThroughTheSaveMemory) {
    test_support::TempDir root;
    auto result = test_support::run_in_child([&] {
        register_config_path(root.path());
        GameEntry entry;
        entry.display_name = "PI test";
        entry.game_id = "pi-game";
        entry.save_type = SaveType::Sram;
        register_game(entry);
        start_game("pi-game", "");
        set_save_type(SaveType::Sram);
        // Comes after the config path, the game and the save type are set; the size check after it
        // confirms that a 32 KiB SRAM buffer is in use.
        oslayer::init_saving(r());
        CHILD_CHECK(save_buffer_size() == 32768);
        const std::uint8_t text[] = "save memory bytes";
        copy_to_guest(r(), 0x80010000, text);
        do_dma(r(), queue_address, sign_extend(0x80010000), 0x08000010, sizeof text, 1);
        // Clears the source and reads back to another, misaligned address, so the 18 bytes can
        // match only if they came from the save memory.
        fill_guest(r(), 0x80010000, 0, 64);
        do_dma(r(), queue_address, sign_extend(0x80020003), 0x08000010, sizeof text, 0);
        std::uint8_t back[sizeof text]{};
        copy_from_guest(r(), 0x80020003, back);
        CHILD_CHECK(std::memcmp(back, text, sizeof text) == 0);
        // Past the end of the save memory: refused in both directions.
        do_dma(r(), queue_address, sign_extend(0x80030000), 0x08000000 + 32768 - 8, 16, 0);
        // The read before starts 8 bytes below the end and asks for 16. This write covers the last
        // 16 bytes below the cartridge base, so it still counts as SRAM but lies far beyond the
        // 32768 bytes.
        do_dma(r(), queue_address, sign_extend(0x80030000), 0x0FFFFFF0, 16, 1);
        CHILD_CHECK(read_u32(r(), 0x80030000) == 0);
        // Two transfers that copied and two that were refused each post one completion.
        CHILD_CHECK(messages() == 4);
        // Quit comes before the join, and both before the child returns, so the saving thread has
        // ended when the exit status is taken.
        oslayer::quit();
        oslayer::join_saving_thread();
    });
    EXPECT_EQ(result.exit_status, 0) << result.stdout_text << result.stderr_text;
    EXPECT_NE(result.stderr_text.find("[WARN] PI DMA read out of range, phys address 0x08007FF8"), std::string::npos);
    EXPECT_NE(result.stderr_text.find("[WARN] PI DMA write out of range, phys address 0x0FFFFFF0"), std::string::npos);
}

TEST_F(PiDma, RomInitWritesOnlyTheThreeHandleFields) {
    // Covers both handles, the second one starting 0x5C after the first, with a value the init
    // functions do not write. Any 0xAA left over marks an untouched byte.
    fill_guest(r(), pi::cart_handle, 0xAA, 0x5C + 0x74);
    // A stale value in the result register, so the check below passes only if the service sets r2.
    // Other tests here preload r2 for the same reason.
    ctx.r2 = 0x1234;
    osCartRomInit_hle(r(), &ctx);
    // The pointer comes back sign-extended to 64 bits, as a MIPS register holds a 32-bit address.
    EXPECT_EQ(ctx.r2, 0xFFFFFFFF80800000ull);
    EXPECT_EQ(read_u32(r(), 0x8080000C), 0xB0000000u);
    EXPECT_EQ(read_u8(r(), 0x80800004), 0);
    EXPECT_EQ(read_u8(r(), 0x80800009), 0);
    EXPECT_EQ(read_u8(r(), 0x80800005), 0xAA);
    EXPECT_EQ(read_u8(r(), 0x80800008), 0xAA);
    EXPECT_EQ(read_u32(r(), 0x80800010), 0xAAAAAAAAu);
    osDriveRomInit_hle(r(), &ctx);
    EXPECT_EQ(ctx.r2, 0xFFFFFFFF8080005Cull);
    EXPECT_EQ(read_u8(r(), 0x8080005C + 4), 1);
    EXPECT_EQ(read_u8(r(), 0x8080005C + 9), 0);
    EXPECT_EQ(read_u32(r(), 0x8080005C + 0xC), 0xA6000000u);
    // Setting up the drive handle must leave the cartridge handle alone, and setting up the
    // cartridge handle again must give the same base.
    EXPECT_EQ(read_u32(r(), 0x8080000C), 0xB0000000u);
    osCartRomInit_hle(r(), &ctx);
    EXPECT_EQ(read_u32(r(), 0x8080000C), 0xB0000000u);
}

// The I/O message of osEPiStartDma: reply queue, RDRAM address, device address, size.
void write_io_mesg(std::uint8_t* rdram, std::uint32_t at, std::uint32_t ram, std::uint32_t dev, std::uint32_t size) {
    // Word 0 of the message is left unwritten, so no check here may depend on it.
    write_u32(rdram, at + 4, static_cast<std::uint32_t>(queue_address));
    write_u32(rdram, at + 8, ram);
    write_u32(rdram, at + 0xC, dev);
    write_u32(rdram, at + 0x10, size);
}

TEST_F(PiDma, EPiStartDmaReadsHandleAndMessage) {
    osCartRomInit_hle(r(), &ctx);
    constexpr std::uint32_t mesg = 0x80300000;
    // The device address is relative to the handle's base: 0xB0000000 + 0x1000 becomes physical
    // 0x10001000, image offset 0x1000. The target starts mid-word, and its 10 bytes touch three
    // guest words.
    write_io_mesg(r(), mesg, 0x80040002, 0x00001000, 10);
    ctx.r4 = sign_extend(pi::cart_handle);
    ctx.r5 = sign_extend(mesg);
    // r6 carries the direction, r4 the handle and r5 the message.
    ctx.r6 = 0;
    ctx.r2 = 0x77;
    osEPiStartDma_hle(r(), &ctx);
    EXPECT_EQ(ctx.r2, 0u);
    std::uint8_t back[10];
    copy_from_guest(r(), 0x80040002, back);
    for (std::uint32_t i = 0; i < 10; ++i) EXPECT_EQ(back[i], rom_byte(0x1000 + i)) << i;
    EXPECT_EQ(messages(), 1);

    // A handle based at SRAM's mirror above the cartridge lands 128 MiB into
    // the image: refused, the requester still hears back.
    write_u32(r(), pi::cart_handle + pi::handle::base, 0xB8000000);
    write_io_mesg(r(), mesg, 0x80050000, 0, 16);
    testing::internal::CaptureStderr();
    osEPiStartDma_hle(r(), &ctx);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[WARN] PI DMA read out of range, phys address 0x18000000"), std::string::npos) << err;
    EXPECT_EQ(read_u32(r(), 0x80050000), 0u);
    EXPECT_EQ(messages(), 1);

    // A write to the cartridge is refused before anything is posted.
    osCartRomInit_hle(r(), &ctx);
    // The init call just before restored the base 0xB0000000, so the write really is aimed at the
    // cartridge.
    ctx.r6 = 1;
    EXPECT_THROW(osEPiStartDma_hle(r(), &ctx), std::runtime_error);
    EXPECT_EQ(messages(), 0);

    // Unknown device: the warning, no copy, a completion.
    write_u32(r(), pi::cart_handle + pi::handle::base, 0xA0000000);
    write_io_mesg(r(), mesg, 0x80050000, 0x00400000, 4);
    // Back to a read after the refused write; otherwise the warning would name a write.
    ctx.r6 = 0;
    testing::internal::CaptureStderr();
    osEPiStartDma_hle(r(), &ctx);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("read from unknown region, phys address 0x00400000"),
              std::string::npos);
    EXPECT_EQ(messages(), 1);
}

// Follows the MIPS o32 convention: four arguments in r4 to r7, the rest on the stack from sp +
// 0x10. Here these are the target, the size and the reply queue.
TEST_F(PiDma, PiStartDmaTakesItsLastThreeArgumentsFromTheStack) {
    constexpr std::uint32_t sp = 0x80380000;
    ctx.r29 = sign_extend(sp);
    ctx.r4 = sign_extend(0x80390000);  // I/O message: not read
    ctx.r5 = 0;                        // priority: not read
    ctx.r6 = 0;                        // read
    ctx.r7 = sign_extend(0xA0000200);  // any device address is cartridge ROM
    write_u32(r(), sp + 0x10, 0x80060001);
    write_u32(r(), sp + 0x14, 6);
    write_u32(r(), sp + 0x18, static_cast<std::uint32_t>(queue_address));
    ctx.r2 = 0x55;
    osPiStartDma_hle(r(), &ctx);
    EXPECT_EQ(ctx.r2, 0u);
    for (std::uint32_t i = 0; i < 6; ++i) EXPECT_EQ(read_u8(r(), 0x80060001 + i), rom_byte(0x200 + i)) << i;
    // The byte before the odd target stays zero, so the copy does not widen to whole words.
    EXPECT_EQ(read_u8(r(), 0x80060000), 0);
    EXPECT_EQ(messages(), 1);

    write_u32(r(), sp + 0x14, 0);  // empty: nothing copied, still completes
    osPiStartDma_hle(r(), &ctx);
    EXPECT_EQ(messages(), 1);

    // The size on the stack is still 0 from the step above: a write to the cartridge throws even
    // when it would move nothing.
    ctx.r6 = 1;
    EXPECT_THROW(osPiStartDma_hle(r(), &ctx), std::runtime_error);
    EXPECT_EQ(messages(), 0);
}

// A direct word read: r5 is the device address relative to the handle's base and r6 the guest
// target. It finishes within the call, hence no completion at the end.
TEST_F(PiDma, EPiReadIoReadsOneCartridgeWord) {
    osCartRomInit_hle(r(), &ctx);
    ctx.r4 = sign_extend(pi::cart_handle);
    ctx.r5 = 0;
    ctx.r6 = sign_extend(0x80070000);
    ctx.r2 = 0x99;
    osEPiReadIo_hle(r(), &ctx);
    EXPECT_EQ(ctx.r2, 0u);
    EXPECT_EQ(read_u32(r(), 0x80070000), rom_word(0));
    ctx.r5 = 0x40;
    osEPiReadIo_hle(r(), &ctx);
    EXPECT_EQ(read_u32(r(), 0x80070000), rom_word(0x40));

    // Outside the image: warned, word unchanged. Not cartridge ROM: unchanged, silent.
    write_u32(r(), 0x80070000, 0x12345678);
    // 0xB0000000 + 0x04000000 is physical 0x14000000, 64 MiB into the cartridge range and past the
    // image.
    ctx.r5 = 0x04000000;
    testing::internal::CaptureStderr();
    osEPiReadIo_hle(r(), &ctx);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("[WARN] "), std::string::npos);
    // With this base the address becomes physical 0x08000000, the SRAM range.
    write_u32(r(), pi::cart_handle + pi::handle::base, 0xA8000000);
    ctx.r5 = 0;
    testing::internal::CaptureStderr();
    osEPiReadIo_hle(r(), &ctx);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(read_u32(r(), 0x80070000), 0x12345678u);
    EXPECT_EQ(messages(), 0);
}

// The first three services must leave r2 as they found it; only the status query writes it, and it
// reports an idle interface.
TEST_F(PiDma, QuietServices) {
    ctx.r2 = 0x42;
    osCreatePiManager_hle(r(), &ctx);
    __osPiGetAccess_hle(r(), &ctx);
    __osPiRelAccess_hle(r(), &ctx);
    EXPECT_EQ(ctx.r2, 0x42u);
    osPiGetStatus_hle(r(), &ctx);
    EXPECT_EQ(ctx.r2, 0u);
}

TEST_F(PiDma, RawDmaStubsEndTheProgramWithTheirText) {
    for (auto [fn, name] : {std::pair{&osPiRawStartDma_hle, "osPiRawStartDma_hle"},
                            std::pair{&osEPiRawStartDma_hle, "osEPiRawStartDma_hle"}}) {
        // The init capture copies fn, since C++17 does not let a lambda capture a structured
        // binding directly.
        auto result = test_support::run_in_child([&, fn = fn] { fn(r(), &ctx); });
        EXPECT_EQ(result.exit_status, 1);
        const std::string text =
            std::string("Stub `") + name +
            "` function called!\n"
            "Most games do not call this function directly, which means the console library function\n"
            "that uses this function was not properly named.\n\n"
            "If you triggered this message, please make sure you have properly identified\n"
            "every console library function on your recompiled game. If you are sure every console library\n"
            "function has been identified and you still get this problem then report it\n"
            "with the game you are running and the steps to reproduce the issue.\n\n"
            "The application will close now.\n";
        EXPECT_EQ(result.stderr_text.rfind(text, 0), 0u) << result.stderr_text;
        // After the stub's own text, the error output also names the function that ended the
        // program.
        EXPECT_NE(result.stderr_text.find(std::string("Function ") + name + ","), std::string::npos);
    }
}

}  // namespace
