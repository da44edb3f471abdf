// The game's three projection routines, compiled for the console and
// translated by the game-generation tool with the wrap_load rows of the
// supported game's profile: with the setting at 16:9 they compute with 16/9
// while the stored aspect stays 4/3.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <mutex>

#include "guest/guest.h"
#include "kesvara/graphics_settings.hpp"
#include "support/generated_game.hpp"
#include "kesvara/section_registry.hpp"
#include "kesvara/platform/event_pump.hpp"
#include "support/synthetic_guest_ram.hpp"

namespace {

constexpr std::uint32_t stored_aspect = 0x8009DF00u;
constexpr std::uint32_t input = 0x80100000u;
constexpr std::uint32_t output = 0x80100010u;
constexpr std::uint32_t routines[] = {0x80044814u, 0x802554ECu, 0x80255A6Cu};

const float four_thirds = std::bit_cast<float>(0x3FAAAAABu);
const float sixteen_ninths = std::bit_cast<float>(0x3FE38E39u);

class ProjectionGame : public testing::Test {
protected:
    static void SetUpTestSuite() {
        static std::once_flag once;
        std::call_once(once, [] {
            test_support::register_generated_game();
        });
    }

    static void set_aspect(std::uint32_t aspect) {
        kesvara::GraphicsSettings settings;
        settings.aspect_ratio = aspect;
        kesvara::platform::set_render_settings(settings);
    }

    // Runs the routine at the address through the lookup; its product.
    float project(std::uint32_t address, float value) {
        ram.set_f32(input, value);
        guest_context ctx{};
        get_function(address)(ram.rdram(), &ctx);
        return ram.f32(output + 4 * static_cast<std::uint32_t>(&address_slot(address) - routines));
    }
    static const std::uint32_t& address_slot(std::uint32_t address) {
        for (const std::uint32_t& a : routines)
            if (a == address) return a;
        throw std::out_of_range("not a projection routine");
    }

    test_support::SyntheticGuestRam ram;
};

TEST_F(ProjectionGame, SixteenNinthsInPlaceOfTheStoredFourThirds) {
    struct Case {
        std::uint32_t setting;
        float stored;
        float used;  // what the routine multiplies by
    };
    const Case cases[] = {
        {1, four_thirds, sixteen_ninths},
        {0, four_thirds, four_thirds},
        // Another stored aspect is used as it is.
        {1, 1.5f, 1.5f},
    };
    for (const Case& c : cases) {
        set_aspect(c.setting);
        ram.set_f32(stored_aspect, c.stored);
        for (std::uint32_t address : routines) {
            for (float value : {9.0f, -240.5f}) {
                const float product = project(address, value);
                EXPECT_EQ(std::bit_cast<std::uint32_t>(product), std::bit_cast<std::uint32_t>(c.used * value))
                    << std::hex << address << " setting " << c.setting << " value " << value;
                EXPECT_EQ(std::bit_cast<std::uint32_t>(ram.f32(stored_aspect)), std::bit_cast<std::uint32_t>(c.stored));
            }
        }
    }
}

}  // namespace

// The projection game has no pak routine; its registration replaces the empty
// one of a build without translated code, whose unit also defines this copy.
extern "C" void kesvara_original_80060DD0(std::uint8_t*, guest_context*) { std::abort(); }
