/*
 * Tests which function an RSP task gets, and what is printed to stderr when it gets none. The
 * fixture tests pass a synthetic AudioMicrocode and their own memory to choose_rsp_microcode; the
 * last test publishes memory with set_rdram and goes through rsp_microcode with the game's real
 * entry. A task matches by its type, its microcode address and the words found there.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "audio_fixture.hpp"
#include "audio_output_internal.hpp"
#include "kesvara/platform/audio_output.hpp"

namespace kesvara::platform {
namespace {

using test::ram_size;

// Written by native_microcode, so that a test can check which arguments reached it through the
// chosen pointer.
std::uint8_t* seen_rdram = nullptr;
std::uint32_t seen_address = 0;

int native_microcode(std::uint8_t* rdram, std::uint32_t ucode_address) {
    seen_rdram = rdram;
    seen_address = ucode_address;
    return runtime::rsp::exit_finished;
}

// The address is a plain byte offset into the vector, not a 0x80000000 address, and the word is
// stored in the host's byte order.
void put_word(std::vector<std::uint8_t>& rdram, std::uint32_t address, std::uint32_t word) {
    std::memcpy(rdram.data() + address, &word, sizeof word);
}

// The sizes and the data address are fixed because the expected report lines spell them out.
OSTask task(std::uint32_t type, std::uint32_t ucode) {
    OSTask t{};
    t.type = type;
    t.ucode = ucode;
    t.ucode_size = 0x1000;
    t.ucode_data = 0x80071000u;
    t.ucode_data_size = 0x800;
    return t;
}

class MicrocodeChoice : public ::testing::Test {
protected:
    const AudioMicrocode synthetic{0x2000, 0xAABBCCDDu, 0x01020304u, native_microcode};
    std::vector<std::uint8_t> rdram = std::vector<std::uint8_t>(ram_size);

    // Memory matches the synthetic entry from the start, so a test only has to change the one
    // thing it wants to mismatch.
    void SetUp() override {
        put_word(rdram, 0x2000, 0xAABBCCDDu);
        put_word(rdram, 0x2004, 0x01020304u);
    }

    // The choice and what it printed.
    std::pair<runtime::rsp::microcode_t*, std::string> choose(const std::uint8_t* memory, const OSTask& t) {
        ::testing::internal::CaptureStderr();
        // The choice must be finished before the captured text is fetched, since fetching it ends
        // the capture.
        runtime::rsp::microcode_t* chosen = choose_rsp_microcode(synthetic, memory, &t);
        return {chosen, ::testing::internal::GetCapturedStderr()};
    }
};

TEST_F(MicrocodeChoice, TheAudioTaskOfTheGamesMicrocodeRunsItsTranslation) {
    // The physical address and its cached and uncached views name the same place: 0x80002000 and
    // 0xA0002000 both give 0x2000 once the top three bits are dropped.
    for (std::uint32_t ucode : {0x00002000u, 0x80002000u, 0xA0002000u}) {
        const auto [chosen, printed] = choose(rdram.data(), task(2, ucode));
        // Stops the test on a mismatch, because the pointer is called below and may be null.
        ASSERT_EQ(chosen, native_microcode) << std::hex << ucode;
        EXPECT_EQ(printed, "");
        EXPECT_EQ(chosen(rdram.data(), ucode), runtime::rsp::exit_finished);
        EXPECT_EQ(seen_rdram, rdram.data());
        EXPECT_EQ(seen_address, ucode);
    }
}

TEST_F(MicrocodeChoice, AnyOtherTaskIsReportedAndHasNone) {
    struct Case {
        const char* what;
        std::uint32_t type;
        std::uint32_t ucode;
        std::uint32_t first_word;
        std::string line;
    };
    // Each row differs from the matching task in one point: the type, an address 8 bytes further
    // on, or the last digit of the first word.
    const Case cases[] = {
        {"graphics task", 1, 0x80002000u, 0xAABBCCDDu,
         "Unknown RSP task: type=1 ucode=0x80002000 data=0x80071000 code_size=0x1000 data_size=0x800\n"},
        {"other address", 2, 0x80002008u, 0xAABBCCDDu,
         "Unknown RSP task: type=2 ucode=0x80002008 data=0x80071000 code_size=0x1000 data_size=0x800\n"},
        {"other words", 2, 0x80002000u, 0xAABBCCDCu,
         "Unknown RSP task: type=2 ucode=0x80002000 data=0x80071000 code_size=0x1000 data_size=0x800\n"},
    };
    for (const Case& c : cases) {
        // Memory is shared by all rows, so the word is written anew for each.
        put_word(rdram, 0x2000, c.first_word);
        const auto [chosen, printed] = choose(rdram.data(), task(c.type, c.ucode));
        EXPECT_EQ(chosen, nullptr) << c.what;
        EXPECT_EQ(printed, c.line) << c.what;
    }
}

TEST_F(MicrocodeChoice, NothingIsChosenBeforeGuestMemoryIsPublished) {
    // The task itself would match; only the missing memory prevents the choice.
    const auto [chosen, printed] = choose(nullptr, task(2, 0x80002000u));
    EXPECT_EQ(chosen, nullptr);
    EXPECT_EQ(printed, "Unknown RSP task: type=2 ucode=0x80002000 data=0x80071000 code_size=0x1000 data_size=0x800\n");
}

TEST(GameMicrocode, TheGamesAudioMicrocodeIsKnownByItsAddressAndFirstTwoWords) {
    const AudioMicrocode& game = game_audio_microcode();
    EXPECT_EQ(game.address, 0x6BFF0u);
    EXPECT_EQ(game.first_word, 0x20180360u);
    EXPECT_EQ(game.second_word, 0x20170F90u);
    std::vector<std::uint8_t> rdram(ram_size);
    put_word(rdram, 0x6BFF0, 0x20180360u);
    put_word(rdram, 0x6BFF4, 0x20170F90u);
    set_rdram(rdram.data());
    const OSTask audio = task(2, 0x8006BFF0u);
    ::testing::internal::CaptureStderr();
    runtime::rsp::microcode_t* chosen = rsp_microcode(&audio);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    // Withdrawn before the checks, so that no pointer to this local vector stays published after
    // the test.
    set_rdram(nullptr);
    // Only a build with the translated game code carries the translation.
    EXPECT_EQ(chosen, game.microcode);
    // With a translation nothing is printed; without one the choice is null and the task is
    // reported as unknown.
    EXPECT_EQ(printed.empty(), game.microcode != nullptr);
}

}  // namespace
}  // namespace kesvara::platform
