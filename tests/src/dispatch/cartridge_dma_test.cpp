// The port's validated osEPiStartDma: the checks over tables of registers and
// guest records, and whole transfers through the bound wrapper.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/sha256.hpp"
#include "dispatch_internal.hpp"
#include "guest/guest_memory.hpp"
#include "kesvara/pal_real_names.hpp"
#include "kesvara/reviewed_services.hpp"
#include "kesvara/section_registry.hpp"
#include "real_names_internal.hpp"
#include "reference_registry.hpp"
#include "runtime/cartridge.hpp"
#include "runtime/save_type.hpp"
#include "service_internal.hpp"
#include "support/process.hpp"

namespace {

using kesvara::service_detail::CartridgeDma;
using Kind = CartridgeDma::Kind;

constexpr std::uint32_t cart_handle = 0x80800000u;  // the runtime's, above RAM
constexpr std::uint32_t message_at = 0x80100000u;
constexpr std::uint32_t queue_at = 0x80100100u;

// The console's RAM and the page above it.
std::vector<std::uint8_t> guest_memory() { return std::vector<std::uint8_t>(0x801000); }

// The defaults make a request that is accepted as a 64 KiB cartridge read. Cases fill the fields
// from the front and leave the rest as they are here, so {queue_at, 0x80200004u} changes the RAM
// target alone; reordering the fields would change the meaning of those lists.
struct Message {
    std::uint32_t queue = queue_at;
    std::uint32_t ram = 0x80200000u;
    std::uint32_t device = 0x1000u;
    std::uint32_t size = 0x10000u;
};

// Lays out what the checks read: the device base at 0x0C of the handle, and queue, RAM target,
// device offset and size at 0x04 to 0x10 of the message. The two conditions keep the writes inside
// the buffer of guest_memory and, for the message, below 8 MiB. A message at 0x80800100 is
// therefore not written, and its case rests on the pointer being refused.
void write_request(std::uint8_t* rdram, std::uint32_t handle_base, const Message& m, std::uint32_t handle = cart_handle,
                   std::uint32_t message = message_at) {
    if (handle < 0x80801000u - 0x10u) runtime::write_u32(rdram, handle + 0x0C, handle_base);
    if (message < 0x80800000u - 0x14u) {
        runtime::write_u32(rdram, message + 0x04, m.queue);
        runtime::write_u32(rdram, message + 0x08, m.ram);
        runtime::write_u32(rdram, message + 0x0C, m.device);
        runtime::write_u32(rdram, message + 0x10, m.size);
    }
}

TEST(CartridgeDmaChecks, RegistersAndRecordsGiveTheRequestOrTheRefusal) {
    // ram is expected in KSEG0 whatever form the request used, and device as a physical address:
    // base 0xB0000000 with offset 0x1000 gives 0x10001000, and taking off the cartridge's start
    // 0x10000000 gives rom_offset 0x1000.
    struct Expected {
        Kind kind;
        std::uint32_t ram, device, rom_offset, size;
    };
    // A case has either a result or a refusal, the other being nullopt or nullptr; the loop relies
    // on that to tell which outcome was due. base goes into the handle record, the message record
    // comes from m.
    struct Case {
        const char* what;
        std::uint64_t handle, message, direction;
        std::uint32_t base;
        Message m;
        std::optional<Expected> result;
        const char* refusal;
    };
    // Guest registers are 64 bits wide and hold a 32-bit address sign-extended, 0x80100000 as
    // 0xFFFFFFFF80100000. The case with only bit 40 set above the address breaks this rule.
    const std::uint64_t h = runtime::sign_extend(cart_handle), q = runtime::sign_extend(message_at);
    const char* bounds = "PI transfer exceeds verified device or RDRAM bounds";
    const char* alignment = "ROM PI DMA violates PI address alignment";
    // Cases that break two rules at once fix the order of the checks, pairs around a limit fix its
    // edge. Physical 0x100 + 0xFFFFFF00 and 0x400000 + 0xFFC00008 come to 0 and 8 in 32 bits,
    // which would look like ends inside RAM. A handle at 0x80800FA4 has 0x5C bytes up to
    // 0x80801000, and one word further is too far. SRAM offset 0x07FFFFF0 still lies below the
    // cartridge at physical 0x10000000, so the 32 KiB bound has to refuse it. The multiple-of-8
    // rule for RAM targets does not hold for SRAM.
    const Case cases[] = {
        {"cartridge copy", h, q, 0, 0xB0000000u, {}, Expected{Kind::rom_copy, 0x80200000u, 0x10001000u, 0x1000u, 0x10000u}, nullptr},
        {"handle and message in KSEG1", runtime::sign_extend(0xA0800000u), runtime::sign_extend(0xA0100000u), 0,
         0xB0000000u, {}, Expected{Kind::rom_copy, 0x80200000u, 0x10001000u, 0x1000u, 0x10000u}, nullptr},
        {"RAM target in KSEG1", h, q, 0, 0xB0000000u, {queue_at, 0xA0200000u},
         Expected{Kind::rom_copy, 0x80200000u, 0x10001000u, 0x1000u, 0x10000u}, nullptr},
        {"RAM target physical", h, q, 0, 0xB0000000u, {queue_at, 0x00200000u},
         Expected{Kind::rom_copy, 0x80200000u, 0x10001000u, 0x1000u, 0x10000u}, nullptr},
        {"RAM target past KSEG1", h, q, 0, 0xB0000000u, {queue_at, 0xC0200000u}, std::nullopt,
         "PI pointer is not a physical RDRAM or KSEG address"},
        {"RAM target neither physical nor KSEG", h, q, 0, 0xB0000000u, {queue_at, 0x20000000u}, std::nullopt,
         "PI pointer is not a physical RDRAM or KSEG address"},
        // The 8 MiB edge.
        {"ends at 8 MiB", h, q, 0, 0xB0000000u, {queue_at, 0x807F0000u, 0x1000u, 0x10000u},
         Expected{Kind::rom_copy, 0x807F0000u, 0x10001000u, 0x1000u, 0x10000u}, nullptr},
        {"one byte past 8 MiB", h, q, 0, 0xB0000000u, {queue_at, 0x807F0000u, 0x1000u, 0x10001u}, std::nullopt, bounds},
        // Sizes near 2^32: the end wraps in 32 bits and must still be refused.
        {"end wraps to 0", h, q, 0, 0xB0000000u, {queue_at, 0x80000100u, 0x1000u, 0xFFFFFF00u}, std::nullopt, bounds},
        {"end wraps inside RAM", h, q, 0, 0xB0000000u, {queue_at, 0x80400000u, 0x1000u, 0xFFC00008u}, std::nullopt,
         bounds},
        // The RAM bound comes before the cartridge's read-only check.
        {"end wraps, a write to the cartridge", h, q, 1, 0xB0000000u, {queue_at, 0x80000100u, 0x1000u, 0xFFFFFF00u},
         std::nullopt, bounds},
        {"largest size", h, q, 0, 0xB0000000u, {queue_at, 0x80000000u, 0x1000u, 0xFFFFFFFFu}, std::nullopt, bounds},
        // The cartridge's 16 MiB.
        {"ends at 16 MiB of image", h, q, 0, 0xB0000000u, {queue_at, 0x80200000u, 0xFF0000u, 0x10000u},
         Expected{Kind::rom_copy, 0x80200000u, 0x10FF0000u, 0xFF0000u, 0x10000u}, nullptr},
        {"past the image", h, q, 0, 0xB0000000u, {queue_at, 0x80200000u, 0xFF0008u, 0x10000u}, std::nullopt, bounds},
        {"device address past the image", h, q, 0, 0xB0000000u, {queue_at, 0x80200000u, 0x0F000000u, 8u}, std::nullopt,
         bounds},
        // The handle lies on the page above RAM; records of the game may not.
        {"handle ends at the page's end", runtime::sign_extend(0x80800FA4u), q, 0, 0xB0000000u, {},
         Expected{Kind::rom_copy, 0x80200000u, 0x10001000u, 0x1000u, 0x10000u}, nullptr},
        {"handle past the page", runtime::sign_extend(0x80800FA8u), q, 0, 0xB0000000u, {}, std::nullopt, bounds},
        {"message on the page", h, runtime::sign_extend(0x80800100u), 0, 0xB0000000u, {}, std::nullopt, bounds},
        {"handle not word aligned", runtime::sign_extend(0x80800002u), q, 0, 0xB0000000u, {}, std::nullopt,
         "PI structure pointer must be word aligned"},
        {"message not sign-extended", h, 0x80100000ull | (1ull << 40), 0, 0xB0000000u, {}, std::nullopt,
         "PI structure pointer has invalid 64-bit extension"},
        // Direction, alignment, read-only.
        {"direction 2", h, q, 2, 0xB0000000u, {}, std::nullopt, "Unsupported PI DMA direction"},
        {"write to the cartridge", h, q, 1, 0xB0000000u, {}, std::nullopt, "Cartridge ROM is read-only"},
        {"write to the cartridge, also misaligned", h, q, 1, 0xB0000000u, {queue_at, 0x80200004u}, std::nullopt,
         "Cartridge ROM is read-only"},
        {"RAM target not a multiple of 8", h, q, 0, 0xB0000000u, {queue_at, 0x80200004u}, std::nullopt, alignment},
        {"odd device address", h, q, 0, 0xB0000000u, {queue_at, 0x80200000u, 0x1001u}, std::nullopt, alignment},
        {"odd handle base", h, q, 0, 0xB0000001u, {}, std::nullopt, alignment},
        {"image bound before alignment", h, q, 0, 0xB0000000u, {queue_at, 0x80200004u, 0xFFFFF0u, 0x100u},
         std::nullopt, bounds},
        {"empty cartridge copy", h, q, 0, 0xB0000000u, {queue_at, 0x80200000u, 0x1000u, 0u},
         Expected{Kind::rom_empty, 0x80200000u, 0x10001000u, 0x1000u, 0u}, nullptr},
        {"reply queue not a pointer", h, q, 0, 0xB0000000u, {0x00100100u}, std::nullopt,
         "PI structure pointer must use KSEG0 or KSEG1"},
        // SRAM.
        {"SRAM read", h, q, 0, 0xA8000000u, {queue_at, 0x80200000u, 0x0u, 0x8000u},
         Expected{Kind::sram, 0x80200000u, 0x08000000u, 0u, 0x8000u}, nullptr},
        {"SRAM write at its end", h, q, 1, 0xA8000000u, {queue_at, 0x80200002u, 0x7FF0u, 0x10u},
         Expected{Kind::sram, 0x80200002u, 0x08007FF0u, 0u, 0x10u}, nullptr},
        {"SRAM past 32 KiB", h, q, 0, 0xA8000000u, {queue_at, 0x80200000u, 0x7FF8u, 0x10u}, std::nullopt, bounds},
        {"SRAM domain far past 32 KiB", h, q, 0, 0xA8000000u, {queue_at, 0x80200000u, 0x07FFFFF0u, 0x8u},
         std::nullopt, bounds},
        {"SRAM reply queue past RAM", h, q, 0, 0xA8000000u, {0x807FFFF0u, 0x80200000u, 0x0u, 0x10u}, std::nullopt,
         bounds},
        // Neither.
        {"drive domain", h, q, 0, 0xA6000000u, {}, std::nullopt,
         "PI device address is not supported cartridge ROM or SRAM"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> memory = guest_memory();
        std::uint8_t* rdram = memory.data();
        // The records are written through KSEG0 even when the registers name them otherwise:
        // 0xA0800000 becomes 0x80800000, and the cast drops the stray bit 40. The check itself
        // still gets the register values unchanged.
        const auto kseg0 = [](std::uint64_t value) { return (static_cast<std::uint32_t>(value) & 0x1FFFFFFFu) | 0x80000000u; };
        write_request(rdram, c.base, c.m, kseg0(c.handle), kseg0(c.message));
        try {
            const CartridgeDma dma = kesvara::service_detail::check_cartridge_dma(rdram, c.handle, c.message, c.direction);
            // Has to come before the uses of c.result, which is empty when a refusal was due. A
            // failing ASSERT leaves the whole test, so the cases after it are not run.
            ASSERT_TRUE(c.result.has_value()) << "accepted";
            EXPECT_EQ(dma.kind, c.result->kind);
            EXPECT_EQ(dma.ram, c.result->ram);
            EXPECT_EQ(dma.device, c.result->device);
            if (dma.kind != Kind::sram) EXPECT_EQ(dma.rom_offset, c.result->rom_offset);
            EXPECT_EQ(dma.size, c.result->size);
            EXPECT_EQ(dma.direction, static_cast<std::uint32_t>(c.direction));
            EXPECT_EQ(dma.queue, static_cast<std::int32_t>(queue_at));
        } catch (const std::invalid_argument& e) {
            // An unexpected refusal lands here too, with c.refusal null, and its reason is
            // printed. Comparing the whole text shows which check spoke first when a request
            // breaks two rules.
            ASSERT_NE(c.refusal, nullptr) << "refused: " << e.what();
            EXPECT_STREQ(e.what(), c.refusal);
        }
    }
}

// --- Whole transfers through the bound wrapper, each in a child process. ---

std::vector<std::uint8_t> pattern_image() {
    // 16 MiB, the most the checks allow for the image. i * 7 alone would repeat every 256 bytes;
    // the i >> 9 term sets the 512-byte blocks apart, so bytes 1 and 0x201 are 0x07 and 0x06. The
    // whole pattern repeats every 0x20000 bytes.
    std::vector<std::uint8_t> image(0x1000000);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>((i * 7) ^ (i >> 9));
    return image;
}

// One buffer serves all transfers of a child, so a test can look at what start_dma left behind. It
// is made on first use and zero-filled, which the checks for untouched bytes rely on.
std::vector<std::uint8_t>& child_memory() {
    static std::vector<std::uint8_t> memory = guest_memory();
    return memory;
}

// An overlay of the test game at 0x801AD820 from ROM 0x200000.
std::vector<kesvara::GeneratedFunction> dma_overlay_functions{{0x0, 0x40, &dispatch_test::numbered<30>, nullptr, 0}};
// Points into dma_overlay_functions, so that vector has to be defined before this array and must
// not be resized afterwards.
const kesvara::GeneratedSection overlay_section[] = {
    {"overlay_200000_801ad820", 0x200000, 0x801AD820, 0x400, 0x300, dma_overlay_functions.data(),
     dma_overlay_functions.size()},
};

guest_function* const epi_start_dma = kesvara::reviewed_service(0x80058860u);

// Calls the wrapper with handle, message and direction in r4 to r6 and expects its result in r2.
// It uses CHILD_CHECK_EQ and the shared child_memory, so it belongs inside run_in_child. A refused
// request ends the child instead of returning from here.
void start_dma(std::uint32_t base, const Message& m, std::uint32_t direction = 0) {
    std::uint8_t* rdram = child_memory().data();
    write_request(rdram, base, m);
    guest_context ctx{};
    // Differs from the expected 0, so the check below cannot pass unless the wrapper sets r2.
    ctx.r2 = 0x55;
    ctx.r4 = runtime::sign_extend(cart_handle);
    ctx.r5 = runtime::sign_extend(message_at);
    ctx.r6 = direction;
    epi_start_dma(rdram, &ctx);
    CHILD_CHECK_EQ(ctx.r2, 0u);
}

TEST(CartridgeDma, CopiesTheBytesUpdatesTheRegistryAndTheLastCopy) {
    auto child = test_support::run_in_child([] {
        setenv("KESVARA_TRACE_DMA", "", 1);
        runtime::set_rom_contents(pattern_image());
        kesvara::register_sections(kesvara::section_registry(), {overlay_section, 1});
        // Registering makes the section known, not loaded: the address resolves only after a DMA
        // has brought in its bytes.
        CHILD_CHECK(kesvara::section_registry().find(0x801AD820u) == nullptr);

        start_dma(0xB0000000u, {queue_at, 0x801AD820u, 0x200000u, 0x400u});
        const std::uint8_t* rdram = child_memory().data();
        const auto rom = runtime::get_rom();
        for (std::uint32_t i = 0; i < 0x400; ++i)
            CHILD_CHECK_EQ(runtime::read_u8(rdram, 0x801AD820u + i), rom[0x200000u + i]);
        // The first byte past the copy. The image holds 2 at 0x200400, so a copy running on too
        // far would show.
        CHILD_CHECK(runtime::read_u8(rdram, 0x801AD820u + 0x400) == 0);
        CHILD_CHECK_EQ(dispatch_test::number_of(kesvara::section_registry().find(0x801AD820u)), 30);
        {
            const kesvara::dispatch_detail::DmaRecord last = kesvara::dispatch_detail::last_dma();
            CHILD_CHECK(last.rom == 0x200000u && last.ram == 0x801AD820u && last.size == 0x400u);
        }
        // A second, smaller copy from elsewhere over the overlay's first bytes.
        start_dma(0xB0000000u, {queue_at, 0xA01AD820u, 0x300000u, 0x10u});
        // 0x300000 is a whole number of pattern periods past the first source, so the 16 bytes
        // written equal those already there. The function goes away because of the transfer
        // itself, not because of changed contents, and a copy over just the section's start is
        // enough.
        CHILD_CHECK(kesvara::section_registry().find(0x801AD820u) == nullptr);
        const kesvara::dispatch_detail::DmaRecord last = kesvara::dispatch_detail::last_dma();
        // The request named the KSEG1 address 0xA01AD820; the record holds its KSEG0 form, as does
        // the trace line.
        CHILD_CHECK(last.rom == 0x300000u && last.ram == 0x801AD820u && last.size == 0x10u);
    });
    EXPECT_EQ(child.exit_status, 0) << child.stdout_text;
    EXPECT_EQ(child.stderr_text,
              "[Service] 80058860 osEPiStartDma\n"
              "[DMA] ROM 00200000 -> RAM 801AD820 size 00000400\n"
              "[DMA] ROM 00300000 -> RAM 801AD820 size 00000010\n");
}

TEST(CartridgeDma, WithoutTheTraceSettingNoDmaLines) {
    auto child = test_support::run_in_child([] {
        unsetenv("KESVARA_TRACE_DMA");
        runtime::set_rom_contents(pattern_image());
        start_dma(0xB0000000u, {queue_at, 0x80200000u, 0x1000u, 0x100u});
        start_dma(0xB0000000u, {queue_at, 0x80200000u, 0x1000u, 0x100u});
    });
    EXPECT_EQ(child.exit_status, 0) << child.stdout_text;
    EXPECT_EQ(child.stderr_text, "[Service] 80058860 osEPiStartDma\n");
}

TEST(CartridgeDma, EmptyCopyLeavesRegistryAndLastCopyAlone) {
    auto child = test_support::run_in_child([] {
        setenv("KESVARA_TRACE_DMA", "1", 1);
        runtime::set_rom_contents(pattern_image());
        kesvara::register_sections(kesvara::section_registry(), {overlay_section, 1});
        // Size 0 passes the checks as rom_empty and the call returns 0, but it loads no section,
        // leaves no record and writes no trace line although tracing is on.
        start_dma(0xB0000000u, {queue_at, 0x801AD820u, 0x200000u, 0u});
        CHILD_CHECK(kesvara::section_registry().find(0x801AD820u) == nullptr);
        const kesvara::dispatch_detail::DmaRecord last = kesvara::dispatch_detail::last_dma();
        CHILD_CHECK(last.rom == 0 && last.ram == 0 && last.size == 0);
        // The image has 00 07 0E 15 at 0x200000, so a zero word shows that nothing was copied.
        CHILD_CHECK(runtime::read_u32(child_memory().data(), 0x801AD820u) == 0);
    });
    EXPECT_EQ(child.exit_status, 0) << child.stdout_text;
    EXPECT_EQ(child.stderr_text, "[Service] 80058860 osEPiStartDma\n");
}

// The runtime's PI routine serves SRAM transfers from the save memory; with
// none sized (no game started here) it names what it was handed in a warning.
TEST(CartridgeDma, SramTransfersGoToTheRuntimesPiRoutine) {
    auto child = test_support::run_in_child([] {
        runtime::set_save_type(runtime::SaveType::Sram);
        // Ends exactly at the 32 KiB limit, 0x7FE0 + 0x20 = 0x8000, and so passes the checks;
        // direction 1 goes from RAM to SRAM.
        start_dma(0xA8000000u, {queue_at, 0x80300000u, 0x7FE0u, 0x20u}, 1);
        start_dma(0xA8000000u, {queue_at, 0xA0300102u, 0x10u, 0x8u}, 0);
        const kesvara::dispatch_detail::DmaRecord last = kesvara::dispatch_detail::last_dma();
        // The record is for cartridge copies, so it is still empty after two SRAM transfers.
        CHILD_CHECK(last.size == 0);
    });
    EXPECT_EQ(child.exit_status, 0) << child.stdout_text;
    EXPECT_EQ(child.stderr_text,
              "[Service] 80058860 osEPiStartDma\n"
              "[WARN] PI DMA write out of range, phys address 0x08007FE0, size 0x20, rdram address 0x80300000\n"
              "[WARN] PI DMA read out of range, phys address 0x08000010, size 0x8, rdram address 0x80300102\n");
}

TEST(CartridgeDma, SramWithoutSramSavingStopsInThePiRoutine) {
    auto child = test_support::run_in_child([] {
        runtime::set_save_type(runtime::SaveType::None);
        start_dma(0xA8000000u, {queue_at, 0x80300000u, 0x0u, 0x20u}, 0);
        std::puts("not reached");
    });
    EXPECT_EQ(child.exit_status, 1);
    EXPECT_NE(child.stderr_text.find("Attempted to use SRAM saving with other save type"), std::string::npos)
        << child.stderr_text;
    EXPECT_EQ(child.stdout_text.find("not reached"), std::string::npos);
}

TEST(CartridgeDma, RefusalsStopTheProgramWithTheirReason) {
    struct Case {
        std::uint32_t base;
        Message m;
        std::uint32_t direction;
        const char* message;
    };
    const Case cases[] = {
        {0xB0000000u, {}, 1, "Cartridge ROM is read-only"},
        {0xB0000000u, {queue_at, 0x80200004u}, 0, "ROM PI DMA violates PI address alignment"},
        {0xB0000000u, {queue_at, 0x80000100u, 0x1000u, 0xFFFFFF00u}, 0,
         "PI transfer exceeds verified device or RDRAM bounds"},
        {0xA6000000u, {}, 0, "PI device address is not supported cartridge ROM or SRAM"},
    };
    // These reasons are among those check_cartridge_dma throws in the table above; through the
    // wrapper each becomes a [Runtime] line and exit status 1. The service line still comes first,
    // and stdout stays empty because start_dma does not return.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        auto child = test_support::run_in_child([&] {
            runtime::set_rom_contents(pattern_image());
            start_dma(c.base, c.m, c.direction);
            std::puts("not reached");
        });
        EXPECT_EQ(child.exit_status, 1);
        EXPECT_EQ(child.stdout_text, "");
        EXPECT_EQ(child.stderr_text,
                  std::string("[Service] 80058860 osEPiStartDma\n[Runtime] ") + c.message + "\n");
    }
}

TEST(CartridgeDma, PlayerTableCopiesGetTheRostersNames) {
    auto child = test_support::run_in_child([] {
        std::vector<std::uint8_t> image = pattern_image();
        const std::vector<std::string> names(kesvara::PalRealNames::name_count, "Name");
        const std::vector<std::string_view> views(names.begin(), names.end());
        // Gets the digest of this very image, so it has to run before the move below gives image
        // away. The later checks read the ROM through get_rom instead.
        CHILD_CHECK(kesvara::real_names_detail::Access::configure(kesvara::pal_real_names_override(), image, views,
                                                                  base::sha256_hex(image)));
        runtime::set_rom_contents(std::move(image));
        // The game copies its first two player records to the table's place in RAM.
        const std::uint32_t rom = kesvara::PalRealNames::table_start;
        const std::uint32_t ram = (rom - kesvara::PalRealNames::ram_distance) | 0x80000000u;
        start_dma(0xB0000000u, {queue_at, ram, rom, 2 * kesvara::PalRealNames::record_bytes});
        const std::uint8_t* rdram = child_memory().data();
        const std::uint8_t encoded[8] = {24, 37, 49, 41, 0, 0, 0, 0};  // "Name"
        // The name takes bytes 24 to 31 of a 56-byte record, so the second one starts at 56 + 24 =
        // 80. The four zeros count too: a short name has to overwrite the rest of its field.
        for (std::uint32_t record = 0; record < 2; ++record)
            for (std::uint32_t i = 0; i < 8; ++i)
                CHILD_CHECK_EQ(runtime::read_u8(rdram, ram + record * 56 + 24 + i), encoded[i]);
        // The other bytes are the image's.
        CHILD_CHECK_EQ(runtime::read_u8(rdram, ram + 23), runtime::get_rom()[rom + 23]);
        // Bytes 23 and 32 border the name field, so a name written one byte too early or too long
        // would be caught here.
        CHILD_CHECK_EQ(runtime::read_u8(rdram, ram + 32), runtime::get_rom()[rom + 32]);
    });
    EXPECT_EQ(child.exit_status, 0) << child.stdout_text;
}

}  // namespace
