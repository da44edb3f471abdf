// The renderer's player-facing configuration and its JSON file form.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

namespace Prism {

struct UserConfiguration {
    enum class GraphicsAPI : std::int32_t { D3D12 = 0, Vulkan = 1, Metal = 2, Automatic = 3 };
    enum class Resolution : std::int32_t { Original = 0, WindowIntegerScale = 1, Manual = 2 };
    enum class Antialiasing : std::int32_t { None = 0, MSAA2X = 1, MSAA4X = 2, MSAA8X = 3 };
    enum class Filtering : std::int32_t { Nearest = 0, Linear = 1, AntiAliasedPixelScaling = 2 };
    enum class AspectRatio : std::int32_t { Original = 0, Expand = 1, Manual = 2 };
    enum class Upscale2D : std::int32_t { Original = 0, ScaledOnly = 1, All = 2 };
    enum class RefreshRate : std::int32_t { Original = 0, Display = 1, Manual = 2 };
    enum class InternalColorFormat : std::int32_t { Standard = 0, High = 1, Automatic = 2 };
    enum class HardwareResolve : std::int32_t { Disabled = 0, Enabled = 1, Automatic = 2 };

    static constexpr std::int32_t ResolutionMultiplierLimit = 32;
    // 16:9 in single precision, widened.
    static constexpr double DefaultAspectTarget = double(16.0f / 9.0f);
    // 0.1 in single precision, widened: the lower bound of both aspect targets.
    static constexpr double MinimumAspectTarget = double(0.1f);
    static constexpr double MaximumAspectTarget = 100.0;

    GraphicsAPI graphicsAPI = GraphicsAPI::Automatic;
    Resolution resolution = Resolution::WindowIntegerScale;
    std::int32_t displayBuffering = 0;  // 0: two swap-chain textures, 1: three
    Antialiasing antialiasing = Antialiasing::None;
    double resolutionMultiplier = 2.0;
    std::int32_t downsampleMultiplier = 1;
    Filtering filtering = Filtering::AntiAliasedPixelScaling;
    AspectRatio aspectRatio = AspectRatio::Original;
    double aspectTarget = DefaultAspectTarget;
    AspectRatio extAspectRatio = AspectRatio::Original;
    double extAspectTarget = DefaultAspectTarget;
    Upscale2D upscale2D = Upscale2D::ScaledOnly;
    bool threePointFiltering = true;
    RefreshRate refreshRate = RefreshRate::Original;
    std::int32_t refreshRateTarget = 60;
    InternalColorFormat internalColorFormat = InternalColorFormat::Automatic;
    HardwareResolve hardwareResolve = HardwareResolve::Automatic;
    bool idleWorkActive = true;
    bool developerMode = false;

    UserConfiguration() = default;

    // Brings every field into its range; an unsupported graphics API becomes Automatic.
    void validate();

    // Samples per pixel of the configured antialiasing.
    std::uint32_t msaaSampleCount() const;
    static std::uint32_t msaaSampleCount(Antialiasing antialiasing);

    static bool isGraphicsAPISupported(GraphicsAPI api);
    // Automatic becomes Vulkan; every other value stays.
    static GraphicsAPI resolveGraphicsAPI(GraphicsAPI api);

    friend bool operator==(const UserConfiguration&, const UserConfiguration&) = default;
};

// The file form: {"configuration": {...}} with one key per field.
struct ConfigurationJSON {
    struct ReadResult {
        bool success = false;
        // When the text is not a valid configuration, the whole diagnostic
        // line, "JSON parsing error: <text>\n", for the caller to print; empty
        // when the read succeeded or only the stream reported a bad state.
        std::string errorText;

        explicit operator bool() const noexcept { return success; }
    };

    // Replaces `config` from the stream; on failure `config` is all defaults.
    static ReadResult read(UserConfiguration& config, std::istream& stream);
    // Writes every field, keys sorted, four spaces per level, then a newline.
    static bool write(const UserConfiguration& config, std::ostream& stream);
};

}  // namespace Prism
