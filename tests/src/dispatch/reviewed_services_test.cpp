// The bound console-library routines: the binding table, the wrappers and
// stubs, and the port's handling of the audio, task-start, controller and
// rumble routines and of the two refused ones.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "guest/guest_memory.hpp"
#include "kesvara/game_boot.hpp"
#include "kesvara/reviewed_services.hpp"
#include "kesvara/service_call.hpp"
#include "kesvara/transform_submission.hpp"
#include "oslayer/callbacks.hpp"
#include "service_internal.hpp"
#include "support/process.hpp"

namespace {

std::vector<std::uint8_t>& memory() {
    // 8 MB of console RAM plus 0x1000 bytes, zeroed on first use and shared by the tests in this
    // process.
    static std::vector<std::uint8_t> bytes(0x801000);
    return bytes;
}
std::uint8_t* rdram() { return memory().data(); }

TEST(ReviewedServices, FiftyFourBindingsFiftyThreeStubs) {
    // Sets drop duplicates, so sizes equal to the binding count show that no address and no
    // wrapper is used twice.
    std::set<std::uint32_t> addresses;
    std::set<guest_function*> wrappers;
    int stubs = 0;
    for (const kesvara::ReviewedBinding& binding : kesvara::reviewed_bindings) {
        addresses.insert(binding.address);
        guest_function* wrapper = kesvara::reviewed_service(binding.address);
        EXPECT_NE(wrapper, nullptr) << binding.routine;
        wrappers.insert(wrapper);
        stubs += binding.resident_stub ? 1 : 0;
        // The binding at 0x8005F080 is the one without a resident stub.
        EXPECT_EQ(binding.resident_stub, binding.address != 0x8005F080u) << binding.routine;
    }
    EXPECT_EQ(kesvara::reviewed_bindings.size(), 54u);
    EXPECT_EQ(addresses.size(), 54u);
    EXPECT_EQ(wrappers.size(), 54u);
    EXPECT_EQ(stubs, 53);
    // Near misses: a byte or a word away from 0x80058440, the same address without its top bit, a
    // byte past 0x8005F080, and zero. The lookup has to match the full address exactly.
    for (std::uint32_t near : {0x80058441u, 0x8005843Cu, 0x80058444u, 0x00058440u, 0x8005F081u, 0u})
        EXPECT_EQ(kesvara::reviewed_service(near), nullptr) << std::hex << near;
}

TEST(ReviewedServices, WrapperStubAndLookupRunTheRoutinesServiceReportedOnce) {
    auto child = test_support::run_in_child([] {
        guest_context ctx{};
        // The same routine is reached three ways: through its wrapper, its resident stub and the
        // dispatcher. r2 is cleared between the calls so that an earlier answer cannot pass for a
        // new one.
        kesvara::reviewed_service(0x80062270u)(rdram(), &ctx);  // osGetMemSize
        CHILD_CHECK_EQ(ctx.r2, 0x800000u);
        ctx.r2 = 0;
        func_80062270_resident(rdram(), &ctx);
        CHILD_CHECK_EQ(ctx.r2, 0x800000u);
        ctx.r2 = 0;
        get_function(0x80062270u)(rdram(), &ctx);
        CHILD_CHECK_EQ(ctx.r2, 0x800000u);
        // The always hook still answers osPfsInitPak's address first.
        CHILD_CHECK(get_function(0x80060DD0u) == &kesvara::init_controller_pak);
        // With no resident stub, this routine is still reached through the dispatcher, which gives
        // the bound wrapper itself.
        CHILD_CHECK(get_function(0x8005F080u) == kesvara::reviewed_service(0x8005F080u));
        ctx.r4 = 0x80123450u;  // osVirtualToPhysical
        func_8005AB80_resident(rdram(), &ctx);
        CHILD_CHECK_EQ(ctx.r2, 0x00123450u);
    });
    EXPECT_EQ(child.exit_status, 0) << child.stdout_text;
    // Three calls of osGetMemSize leave one line, so the report is shared by all routes to a
    // routine. The two addresses that were only looked up leave none.
    EXPECT_EQ(child.stderr_text,
              "[Service] 80062270 osGetMemSize\n"
              "[Service] 8005AB80 osVirtualToPhysical\n");
}

TEST(ReviewedServices, RefusedRoutinesReportThenStop) {
    struct Case {
        std::uint32_t address;
        const char* line;
        const char* message;
    };
    const Case cases[] = {
        {0x8005E5A0u, "[Service] 8005E5A0 osYieldThread\n",
         "The original game requested osYieldThread, which is not implemented by this runtime."},
        {0x8005DD80u, "[Service] 8005DD80 osDpSetNextBuffer\n",
         "The original game requested raw RDP submission, which is not integrated yet."},
    };
    for (const Case& c : cases) {
        auto child = test_support::run_in_child([&] {
            guest_context ctx{};
            kesvara::reviewed_service(c.address)(rdram(), &ctx);
        });
        // Status 1 shows that the wrapper ended the process: a child whose body returns exits with
        // 0, as the other tests expect.
        EXPECT_EQ(child.exit_status, 1);
        EXPECT_EQ(child.stderr_text, std::string(c.line) + "[Runtime] " + c.message + "\n");
    }
}

TEST(AudioRate, FromTheVideoClock) {
    struct Case {
        std::uint32_t requested;
        std::int64_t rate;
    };
    // The rates fit the PAL video clock of 49,656,530 Hz. The divider is the clock over the
    // request, rounded to nearest, and the rate is the clock over the divider, cut to a whole
    // number. For 32000 that is 1551.77, so divider 1552 and 31995 Hz. A request of 376000 gets
    // divider 132, but its 376,185 Hz is above what the platform plays.
    const Case cases[] = {
        {32000, 31995}, {44100, 44099}, {48000, 47977}, {22050, 22049},
        {378000, -1},  // divider 131
        {0, -1},       {0xFFFFFFFFu, -1},
        // Beyond the console's rule: an actual rate outside the 4,000 to
        // 192,000 Hz the platform plays is refused as well. Dividers 12414
        // (4000 Hz) and 259 (191724 Hz) are the last that play.
        {4000, 4000},  {3999, -1},     // divider 12417: 3999 Hz
        {192094, 191724}, {192095, -1},  // divider 258: 192467 Hz
        {376000, -1},  {1, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(kesvara::service_detail::audio_rate(c.requested), c.rate) << c.requested;
}

// At namespace scope so that the callback can reach it without a capture.
std::vector<std::uint32_t> frequencies;

TEST(AudioServices, FrequencySetsTheActualRateOrRefusesWithMinusOne) {
    auto child = test_support::run_in_child([] {
        oslayer::audio_callbacks_t audio{};
        // Receives the rate the divider really gives, not the one the game asked for.
        audio.frequency_changed = [](std::uint32_t hz) { frequencies.push_back(hz); };
        oslayer::set_audio_callbacks(audio);
        guest_function* set_frequency = kesvara::reviewed_service(0x80058FE0u);
        guest_context ctx{};
        ctx.r4 = 32000;
        set_frequency(rdram(), &ctx);
        CHILD_CHECK_EQ(ctx.r2, 31995u);
        ctx.r4 = 378000;
        set_frequency(rdram(), &ctx);
        // The refusal is -1 across the whole 64-bit register, not just its low word.
        CHILD_CHECK_EQ(ctx.r2, ~std::uint64_t{0});
        ctx.r4 = 0;
        set_frequency(rdram(), &ctx);
        CHILD_CHECK_EQ(ctx.r2, ~std::uint64_t{0});
        ctx.r4 = 48000;
        set_frequency(rdram(), &ctx);
        CHILD_CHECK_EQ(ctx.r2, 47977u);
        // Rates the platform cannot play are refused here, both sides.
        for (const std::uint32_t unplayable : {3999u, 192095u}) {
            ctx.r4 = unplayable;
            set_frequency(rdram(), &ctx);
            CHILD_CHECK_EQ(ctx.r2, ~std::uint64_t{0});
        }
        ctx.r4 = 4000;
        set_frequency(rdram(), &ctx);
        CHILD_CHECK_EQ(ctx.r2, 4000u);
        // Seven requests were made but three reached the callback: a refused rate leaves the
        // platform's frequency as it was.
        CHILD_CHECK(frequencies == (std::vector<std::uint32_t>{31995, 47977, 4000}));
    });
    EXPECT_EQ(child.exit_status, 0) << child.stdout_text;
    EXPECT_EQ(child.stderr_text, "[Service] 80058FE0 osAiSetFrequency\n");
}

struct Submission {
    std::uint8_t* rdram;
    std::uint32_t address, bytes;
};
std::vector<Submission> submissions;
// The callbacks read this and queued_length at each call, so the test can change the answers after
// installing them.
int submit_result = 0;
std::uint32_t queued_length = 0;

TEST(AudioServices, BufferAndLengthGoToThePlatformsQueue) {
    auto child = test_support::run_in_child([] {
        guest_function* next_buffer = kesvara::reviewed_service(0x80059100u);
        guest_function* length = kesvara::reviewed_service(0x80058FD0u);
        // Nothing installed: nothing plays, every buffer is taken.
        guest_context ctx{};
        // A non-zero value beforehand shows that the 0 is written by the service and not left
        // over.
        ctx.r2 = 7;
        length(rdram(), &ctx);
        CHILD_CHECK_EQ(ctx.r2, 0u);
        ctx.r2 = 7;
        next_buffer(rdram(), &ctx);
        CHILD_CHECK_EQ(ctx.r2, 0u);

        // The queue length callback comes first, then the one that takes a buffer.
        kesvara::install_platform_audio(
            {[] { return queued_length; },
             [](std::uint8_t* memory, std::uint32_t address, std::uint32_t bytes) {
                 submissions.push_back({memory, address, bytes});
                 return submit_result;
             }});
        // With bit 31 set the two extensions differ: sign extension would give 0xFFFFFFFF80000008
        // here.
        queued_length = 0x80000008u;  // zero-extended
        length(rdram(), &ctx);
        CHILD_CHECK_EQ(ctx.r2, 0x80000008u);
        // The register holds 0xFFFFFFFF80200000, while the callback is expected to get the 32-bit
        // address 0x80200000.
        ctx.r4 = runtime::sign_extend(0x80200000u);
        ctx.r5 = 0x1000;
        next_buffer(rdram(), &ctx);
        CHILD_CHECK_EQ(ctx.r2, 0u);
        submit_result = -1;  // sign-extended
        next_buffer(rdram(), &ctx);
        CHILD_CHECK_EQ(ctx.r2, ~std::uint64_t{0});
        // The refused buffer counts, since the callback records before it answers. The one sent
        // before the installation does not.
        CHILD_CHECK_EQ(submissions.size(), 2u);
        CHILD_CHECK(submissions[0].rdram == rdram() && submissions[0].address == 0x80200000u &&
                    submissions[0].bytes == 0x1000u);
    });
    EXPECT_EQ(child.exit_status, 0) << child.stdout_text;
    EXPECT_EQ(child.stderr_text, "[Service] 80058FD0 osAiGetLength\n[Service] 80059100 osAiSetNextBuffer\n");
}

// --- Task start. ---

std::atomic<bool> mutex_was_held{false};
// Holds r4 as the task start received it, to compare with what the game passed.
std::uint64_t task_register = 0;

TEST(TaskStart, StartsTheTaskUnderTheSubmissionMutex) {
    // The task start seen from here: another thread cannot take the mutex.
    auto child = test_support::run_in_child([] {
        // Stand-in for the runtime's task start: records what it saw.
        static guest_function* const start = [](std::uint8_t*, guest_context* ctx) {
            task_register = ctx->r4;
            // The attempt is made from a second thread because a thread may not try a std::mutex
            // it already holds. Joining here keeps the attempt inside the task start, while the
            // caller should still own the lock.
            std::thread([] {
                std::unique_lock lock(kesvara::transform_submission_mutex(), std::try_to_lock);
                mutex_was_held = !lock.owns_lock();
            }).join();
            ctx->r2 = 0x77;
        };
        guest_context ctx{};
        ctx.r4 = runtime::sign_extend(0xA0300000u);
        // call_service takes the native routine as an argument, so the port's handling around it
        // can be tested with a local function in its place.
        kesvara::call_service(0x8005E03Cu, "osSpTaskStartGo", start, rdram(), &ctx);
        CHILD_CHECK(mutex_was_held.load());
        CHILD_CHECK_EQ(task_register, runtime::sign_extend(0xA0300000u));  // passed on as the game gave it
        // The value set by the task start comes back to the game unchanged.
        CHILD_CHECK_EQ(ctx.r2, 0x77u);
        // Released afterwards.
        std::unique_lock lock(kesvara::transform_submission_mutex(), std::try_to_lock);
        CHILD_CHECK(lock.owns_lock());
    });
    EXPECT_EQ(child.exit_status, 0) << child.stdout_text;
    EXPECT_EQ(child.stderr_text, "[Service] 8005E03C osSpTaskStartGo\n");
}

TEST(TaskStart, ATaskOutsideRamStopsBeforeTheTaskStarts) {
    auto child = test_support::run_in_child([] {
        guest_context ctx{};
        // Offset 0x7FFFC4 plus 0x40 is 0x800004, four bytes beyond the 8 MB.
        ctx.r4 = runtime::sign_extend(0x807FFFC4u);  // 64 bytes would end past RAM
        kesvara::call_service(0x8005E03Cu, "osSpTaskStartGo",
                              [](std::uint8_t*, guest_context*) { std::puts("started"); }, rdram(), &ctx);
    });
    EXPECT_EQ(child.exit_status, 1);
    // Empty output shows that the record is checked before the task start is called.
    EXPECT_EQ(child.stdout_text, "");
    EXPECT_EQ(child.stderr_text,
              "[Service] 8005E03C osSpTaskStartGo\n[Runtime] PI transfer exceeds verified device or RDRAM bounds\n");
}

// --- Controller and rumble initialisation. ---

int accessories[4] = {0, 0, 0, 0};
// In the cases below 0 is nothing, 1 a rumble pak and 2 a controller pak. The index is not
// checked, so the port has to be 0 to 3.
int accessory_of(int port) { return accessories[port]; }

std::uint64_t service_result = 0;
int service_calls = 0;
guest_context seen{};
void recording_service(std::uint8_t*, guest_context* ctx) {
    ++service_calls;
    // Copied before r2 is set, so the tests see the registers exactly as the service was given
    // them.
    seen = *ctx;
    ctx->r2 = service_result;
}

TEST(MotorInit, PortsRecordsAndTheControllerPakCorrection) {
    struct Case {
        std::uint64_t port;
        int accessory;
        std::uint64_t service_result;
        std::uint32_t result;
        bool service_called;
    };
    // Only a service result of 1 with a controller pak configured turns into 11. Results 0 and 4
    // pass through even with that pak, and a port above 3 gives 5 without reaching the service.
    const Case cases[] = {
        {0, 2, 1, 11, true},   // no rumble pack where a controller pak sits: wrong device
        {1, 1, 1, 1, true},    // a rumble pak the service did not find
        {2, 0, 1, 1, true},
        {3, 2, 0, 0, true},
        {3, 2, 4, 4, true},
        {4, 2, 1, 5, false},   // no such port
        {0xFFFFFFFFull, 0, 0, 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "port " << c.port << " accessory " << c.accessory);
        auto child = test_support::run_in_child([&] {
            // Every port gets the same accessory, so the outcome does not hang on which one is
            // looked up.
            for (int& a : accessories) a = c.accessory;
            kesvara::install_pak_accessory_lookup(&accessory_of);
            service_result = c.service_result;
            guest_context ctx{};
            // The queue pointer is uncached (KSEG1) and the next one lacks its sign extension.
            // Both should end up as sign-extended KSEG0 addresses.
            ctx.r4 = runtime::sign_extend(0xA0100000u);
            ctx.r5 = 0x80100100u;
            ctx.r6 = c.port;
            kesvara::call_service(0x8005F8A4u, "osMotorInit", &recording_service, rdram(), &ctx);
            CHILD_CHECK_EQ(ctx.r2, runtime::sign_extend(c.result));
            // Nothing resets this counter between cases. Each child starts from the parent's
            // untouched zero, so the expected count is for one call.
            CHILD_CHECK_EQ(service_calls, c.service_called ? 1 : 0);
            // Holds for the refused ports as well: the pointers are rewritten even when the
            // service is not called.
            CHILD_CHECK_EQ(ctx.r4, runtime::sign_extend(0x80100000u));
            CHILD_CHECK_EQ(ctx.r5, runtime::sign_extend(0x80100100u));
            if (c.service_called) CHILD_CHECK_EQ(seen.r4, runtime::sign_extend(0x80100000u));
        });
        EXPECT_EQ(child.exit_status, 0) << child.stdout_text;
    }
}

TEST(MotorInit, ARefusedRecordStopsTheProgram) {
    auto child = test_support::run_in_child([] {
        guest_context ctx{};
        ctx.r4 = runtime::sign_extend(0x80100000u);
        // The last 104-byte record that fits starts at 0x807FFF98. Four bytes on it is still word
        // aligned, so the bounds are what fails.
        ctx.r5 = runtime::sign_extend(0x807FFF98u + 4);  // 104 bytes past RAM
        kesvara::call_service(0x8005F8A4u, "osMotorInit", &recording_service, rdram(), &ctx);
    });
    EXPECT_EQ(child.exit_status, 1);
    EXPECT_EQ(child.stderr_text,
              "[Service] 8005F8A4 osMotorInit\n[Runtime] PI transfer exceeds verified device or RDRAM bounds\n");
}

// The service's status array: type, status byte, error byte for each port.
constexpr std::uint32_t status_array = 0x80100200u;
// The two bytes the service reports for a port, kept apart from the constant type it writes in
// front of them.
struct PortStatus {
    std::uint8_t status, error;
};
PortStatus service_status[4];
void controller_service(std::uint8_t* memory, guest_context* ctx) {
    ++service_calls;
    seen = *ctx;
    // Four bytes per port: the type at 0, the status at 2, the error at 3. The address is fixed
    // rather than read from a register, so the pointers passed in are checked through seen.
    for (std::uint32_t port = 0; port < 4; ++port) {
        runtime::write_u16(memory, status_array + port * 4, 0x0005);
        runtime::write_u8(memory, status_array + port * 4 + 2, service_status[port].status);
        runtime::write_u8(memory, status_array + port * 4 + 3, service_status[port].error);
    }
    ctx->r2 = 0;
}

TEST(ControllerServices, StatusBytesFollowTheConfiguredAccessories) {
    // Port 0: a pak the service saw, none configured; port 1: a controller
    // pak configured, the service saw none; port 2: an error, left alone;
    // port 3: a rumble pak.
    const int configured[4] = {0, 2, 2, 1};
    const PortStatus reported[4] = {{1, 0}, {0, 0}, {1, 8}, {0, 0}};
    // Ports 0, 1 and 3 have their status replaced: 1 becomes 0 where nothing is configured, and 0
    // becomes 1 for either kind of pak. Port 2 reports error 8 and keeps its 1.
    const std::uint8_t expected[4] = {0, 1, 1, 1};
    // The two routines share the correction but take the array in different registers:
    // osContGetQuery in r4, osContInit in r6.
    for (const bool query : {false, true}) {
        SCOPED_TRACE(query ? "osContGetQuery" : "osContInit");
        auto child = test_support::run_in_child([&] {
            for (int p = 0; p < 4; ++p) {
                accessories[p] = configured[p];
                service_status[p] = reported[p];
            }
            kesvara::install_pak_accessory_lookup(&accessory_of);
            guest_context ctx{};
            if (query) {
                // The uncached alias of status_array, which the service should receive as the
                // KSEG0 address.
                ctx.r4 = runtime::sign_extend(0xA0100200u);
                kesvara::call_service(0x8005A670u, "osContGetQuery", &controller_service, rdram(), &ctx);
                CHILD_CHECK_EQ(seen.r4, runtime::sign_extend(status_array));
            } else {
                ctx.r4 = runtime::sign_extend(0xA0100000u);
                ctx.r5 = runtime::sign_extend(0xA0100103u);  // a byte pointer: its low bits stay
                ctx.r6 = 0x00100200u | 0xFFFFFFFF80000000ull;
                // Comes to 0xFFFFFFFF80100200, the sign-extended address of status_array, so this
                // pointer is already in the form the service should see.
                kesvara::call_service(0x8005A870u, "osContInit", &controller_service, rdram(), &ctx);
                CHILD_CHECK_EQ(seen.r4, runtime::sign_extend(0x80100000u));
                CHILD_CHECK_EQ(seen.r5, runtime::sign_extend(0x80100103u));
                CHILD_CHECK_EQ(seen.r6, runtime::sign_extend(status_array));
            }
            CHILD_CHECK_EQ(service_calls, 1);
            for (std::uint32_t port = 0; port < 4; ++port) {
                CHILD_CHECK_EQ(runtime::read_u8(rdram(), status_array + port * 4 + 2), expected[port]);
                // Only the status byte may change; the error and the type stay as the service
                // wrote them.
                CHILD_CHECK_EQ(runtime::read_u8(rdram(), status_array + port * 4 + 3), reported[port].error);
                CHILD_CHECK_EQ(runtime::read_u16(rdram(), status_array + port * 4), 0x0005u);
            }
        });
        EXPECT_EQ(child.exit_status, 0) << child.stdout_text;
    }
}

TEST(ControllerServices, RecordsAreCheckedInOrder) {
    struct Case {
        std::uint64_t queue, pattern, status;
        const char* message;
    };
    // The pattern pointer is deliberately not word aligned: it points to a byte, so that rule does
    // not apply to it.
    const std::uint64_t ok_queue = runtime::sign_extend(0x80100000u), ok_pattern = runtime::sign_extend(0x80100102u),
                        ok_status = runtime::sign_extend(0x80100200u);
    // Several pointers are bad at once in the first cases, and the message shows which was met
    // first. In the first, 16 bytes from 0x807FFFF4 end at 0x80800004, so the bounds message comes
    // from the status array and not from the pointers of 0x1. The last two each have a single
    // fault, an address two bytes off a word boundary.
    const Case cases[] = {
        // The status array is checked first, then the pattern, then the queue.
        {0x1, 0x1, runtime::sign_extend(0x807FFFF4u), "PI transfer exceeds verified device or RDRAM bounds"},
        {0x1, runtime::sign_extend(0x80800001u), ok_status, "PI transfer exceeds verified device or RDRAM bounds"},
        {0x1, 0x00100100u, ok_status, "PI structure pointer must use KSEG0 or KSEG1"},
        {0x80100002u, ok_pattern, ok_status, "PI structure pointer must be word aligned"},
        {ok_queue, ok_pattern, 0x80100202u, "PI structure pointer must be word aligned"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        auto child = test_support::run_in_child([&] {
            guest_context ctx{};
            ctx.r4 = c.queue;
            ctx.r5 = c.pattern;
            ctx.r6 = c.status;
            kesvara::call_service(0x8005A870u, "osContInit", &controller_service, rdram(), &ctx);
        });
        // A bad pointer ends the program instead of returning an error to the game.
        EXPECT_EQ(child.exit_status, 1);
        EXPECT_EQ(child.stderr_text, std::string("[Service] 8005A870 osContInit\n[Runtime] ") + c.message + "\n");
    }
}

}  // namespace
