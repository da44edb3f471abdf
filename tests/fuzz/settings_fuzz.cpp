// Parses arbitrary text as a settings file; every refusal must be an exception
// of the standard kinds, and every accepted text must print and parse back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "kesvara/graphics_settings.hpp"
#include "kesvara/input_preferences.hpp"
#include "kesvara/pak_services.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
#if defined(FUZZ_GRAPHICS_SETTINGS)
        const auto settings = kesvara::parse_graphics_settings(text);
        if (!(kesvara::parse_graphics_settings(kesvara::serialize_graphics_settings(settings)) == settings)) std::abort();
#elif defined(FUZZ_PAK_CHOICES)
        const auto choices = kesvara::pak_detail::parse_choices(text);
        if (kesvara::pak_detail::parse_choices(kesvara::pak_detail::serialize_choices(choices)) != choices) std::abort();
#else
        const auto preferences = kesvara::parse_input_preferences(text);
        if (!(kesvara::parse_input_preferences(kesvara::serialize_input_preferences(preferences)) == preferences)) {
            std::abort();
        }
#endif
    } catch (const std::runtime_error&) {
    } catch (const std::invalid_argument&) {
    }
    return 0;
}
