/*
 * Tests how a guest pointer for a PI transfer is brought to its KSEG0 form or refused, and how a
 * service call is reported, run and left by an exception. The pointer cases are one table of
 * values with a result or an exact message. The service calls run in child processes, whose exit
 * status and error output the parent then compares.
 */
#include "kesvara/service_call.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "oslayer/threads.hpp"
#include "support/guest_memory.hpp"
#include "support/process.hpp"

namespace {

TEST(NormalizePiPointer, ResultOrMessage) {
    struct Case {
        std::uint64_t value;
        std::uint32_t size;
        // Admits the page from 0x80800000 to 0x80801000 above RAM. A structure of 92 bytes at
        // 0x80800FA4 ends exactly at its end; one at 0x80800FA8 is 4 bytes too far.
        bool device_page;
        std::uint32_t result;  // 0: refused
        const char* message;
    };
    // The upper half must be zero or the sign extension of bit 31, so 0x180000000 and
    // 0xFFFFFFFF00100000 are refused. KSEG1 addresses come back as KSEG0: 0xA0100000 gives
    // 0x80100000. The size 0xFFFFFFFF checks that the end is not computed in 32 bits, where it
    // would wrap to 0x7FFFFFFF.
    const Case cases[] = {
        {0x80100000, 24, false, 0x80100000, nullptr},
        {0xFFFFFFFF80100000ull, 24, false, 0x80100000, nullptr},
        {0xFFFFFFFFA0100000ull, 104, false, 0x80100000, nullptr},
        {0x807FFFE8, 24, false, 0x807FFFE8, nullptr},  // ends at 8 MiB
        {0x807FFFEC, 24, false, 0, "PI transfer exceeds verified device or RDRAM bounds"},
        {0x80800000, 92, true, 0x80800000, nullptr},  // the runtime's handle above RAM
        {0x80800FA4, 92, true, 0x80800FA4, nullptr},
        {0x80800FA8, 92, true, 0, "PI transfer exceeds verified device or RDRAM bounds"},
        {0x80800000, 92, false, 0, "PI transfer exceeds verified device or RDRAM bounds"},
        {0xBFFFFFFC, 4, false, 0, "PI transfer exceeds verified device or RDRAM bounds"},
        {0x80000000, 0xFFFFFFFFu, false, 0, "PI transfer exceeds verified device or RDRAM bounds"},
        {0x0000000180000000ull, 4, false, 0, "PI structure pointer has invalid 64-bit extension"},
        {0xFFFFFFFF00100000ull, 4, false, 0, "PI structure pointer has invalid 64-bit extension"},
        {0x80100002, 4, false, 0, "PI structure pointer must be word aligned"},
        {0x00100000, 4, false, 0, "PI structure pointer must use KSEG0 or KSEG1"},
        {0x1FFFFFFC, 4, false, 0, "PI structure pointer must use KSEG0 or KSEG1"},
        {0x20000000, 4, false, 0, "PI pointer is not a physical RDRAM or KSEG address"},
        {0xC0000000, 4, false, 0, "PI pointer is not a physical RDRAM or KSEG address"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.value << " size " << c.size);
        if (c.message == nullptr) {
            EXPECT_EQ(kesvara::normalize_pi_pointer(c.value, c.size, c.device_page), c.result);
            continue;
        }
        try {
            kesvara::normalize_pi_pointer(c.value, c.size, c.device_page);
            // Reached only when nothing was thrown. The failure is not fatal, so the remaining
            // cases still run.
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

// The two services leave different values in r2, which shows which one ran.
void service_a(std::uint8_t*, guest_context* ctx) { ctx->r2 = 0xA; }
void service_b(std::uint8_t*, guest_context* ctx) { ctx->r2 = 0xB; }

TEST(CallService, ReportsEachRoutineAtItsFirstUseAndRunsTheService) {
    auto child = test_support::run_in_child([] {
        guest_context ctx{};
        kesvara::call_service(0x80058440, "osSetIntMask", &service_a, nullptr, &ctx);
        CHILD_CHECK_EQ(ctx.r2, 0xAu);
        kesvara::call_service(0x80058440, "osSetIntMask", &service_a, nullptr, &ctx);
        kesvara::call_service(0x00000C10, "other", &service_b, nullptr, &ctx);
        CHILD_CHECK_EQ(ctx.r2, 0xBu);
        // The first routine again, after another one: it must run, turning r2 from 0xB back to
        // 0xA, but must not be reported a second time.
        kesvara::call_service(0x80058440, "osSetIntMask", &service_a, nullptr, &ctx);
        CHILD_CHECK_EQ(ctx.r2, 0xAu);
    });
    EXPECT_EQ(child.exit_status, 0) << child.stdout_text;
    // Four calls give two lines, in order of first use, with the address padded to eight digits.
    EXPECT_EQ(child.stderr_text, "[Service] 80058440 osSetIntMask\n[Service] 00000C10 other\n");
}

// A guest thread that ends inside a checked service (the program quitting
// while the game waits in it) unwinds through the service to its root, as
// the runtime expects, instead of stopping the program as a failure.
void ends_the_thread(std::uint8_t*, guest_context*) { throw oslayer::thread_terminated(); }

TEST(CallService, AThreadEndingInsideACheckedServiceUnwindsThroughIt) {
    const struct {
        std::uint32_t address;
        const char* name;
        std::uint32_t a0, a1, a2;
    } cases[] = {
        {0x8005E03C, "osSpTaskStartGo", 0x80001000u, 0, 0},
        {0x8005F8A4, "osMotorInit", 0x80001000u, 0x80001100u, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto child = test_support::run_in_child([&] {
            test_support::GuestMemory memory;
            guest_context ctx{};
            // Going through int32_t sign-extends the address, as a 64-bit guest register holds it:
            // 0x80001000 becomes 0xFFFFFFFF80001000.
            ctx.r4 = static_cast<gpr>(static_cast<std::int32_t>(c.a0));
            ctx.r5 = static_cast<gpr>(static_cast<std::int32_t>(c.a1));
            ctx.r6 = c.a2;
            try {
                kesvara::call_service(c.address, c.name, &ends_the_thread, memory.rdram(), &ctx);
            } catch (const oslayer::thread_terminated&) {
                // The only way to status 0 is the exception arriving here with its type intact. If
                // the service call returns normally, the child ends with 3 instead.
                std::_Exit(0);
            }
            std::_Exit(3);
        });
        EXPECT_EQ(child.exit_status, 0) << child.stdout_text << child.stderr_text;
        // The exit status alone would not show a failure report printed on the way, so the error
        // output is searched as well.
        EXPECT_EQ(child.stderr_text.find("execution stopped"), std::string::npos) << child.stderr_text;
        EXPECT_EQ(child.stderr_text.find("[Runtime]"), std::string::npos) << child.stderr_text;
    }
}

}  // namespace
