// The supported game's generation profile agrees with the port's bindings: a
// stub row for exactly the bound routines that carry a resident stub, and the
// extra copy of osPfsInitPak that the pak hook calls, and the three projection
// routines whose loads of the stored aspect take the port's.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "game_generation.hpp"
#include "kesvara/reviewed_services.hpp"

TEST(PalGameProfileFile, StubsExactlyTheBoundRoutinesWithResidentStubs) {
    std::ifstream in(PAL_GAME_PROFILE);
    ASSERT_TRUE(in);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto profile = recompiler::gamegen::read_profile(text);
    ASSERT_TRUE(profile.rows) << profile.error;

    std::set<std::uint32_t> stubs;
    std::set<std::pair<std::uint32_t, std::string>> originals;
    std::set<std::string> wrapped;
    for (const auto& row : *profile.rows) {
        const std::uint32_t address = static_cast<std::uint32_t>(std::stoul(row.routine, nullptr, 16));
        if (row.kind == recompiler::gamegen::ProfileRow::Kind::Stub) {
            EXPECT_TRUE(stubs.insert(address).second) << row.routine;
        } else if (row.kind == recompiler::gamegen::ProfileRow::Kind::WrapLoad) {
            char text[96];
            std::snprintf(text, sizeof text, "%s %08X %08X %s", row.section.c_str(), static_cast<unsigned>(address),
                          static_cast<unsigned>(row.data), row.name.c_str());
            EXPECT_TRUE(wrapped.insert(text).second) << text;
        } else {
            originals.emplace(address, row.name);
        }
    }
    EXPECT_EQ(wrapped, (std::set<std::string>{
                           "resident 80044814 8009DF00 kesvara_marker_aspect",
                           "overlay_4a6820_80230590 802554EC 8009DF00 kesvara_marker_aspect",
                           "overlay_4a6820_80230590 80255A6C 8009DF00 kesvara_marker_aspect",
                       }));
    std::set<std::uint32_t> expected;
    for (const auto& binding : kesvara::reviewed_bindings)
        if (binding.resident_stub) expected.insert(binding.address);
    EXPECT_EQ(stubs, expected);
    EXPECT_EQ(originals, (std::set<std::pair<std::uint32_t, std::string>>{{0x80060DD0u, "kesvara_original_80060DD0"}}));
}
