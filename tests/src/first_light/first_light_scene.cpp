/*
 * The same scene is produced twice here: as display list, matrices, vertices and texels in guest
 * memory for the renderer to draw, and as a picture computed on the CPU to hold the result
 * against. Both sides read the same constants, triangles and texel formula, so a change to those
 * moves both together, while the command list and referenceTarget have to be kept in step by hand.
 * expectedWindow scales the computed target to the window, and presentUntilShown publishes
 * retraces until compareWindow finds the screen equal to it. The microcode has to be named before
 * a context is opened, and the scene written before its list is run.
 */
#include "src/first_light/first_light_scene.hpp"

#include <SDL.h>
#include <xxhash.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "kesvara/graphics_settings.hpp"
#include "kesvara/platform/event_pump.hpp"
#include "kesvara/platform/prism_context.hpp"
#include "prism/prism_application.hpp"
#include "prism/prism_gbi.hpp"
#include "prism/prism_present_queue.hpp"
#include "prism/prism_state.hpp"
#include "support/coverage_reference.hpp"
#include "support/display_list_writer.hpp"
#include "support/framebuffer_reference.hpp"
#include "support/process.hpp"
#include "support/published_vi.hpp"
#include "support/virtual_display.hpp"

namespace first_light {
namespace {

namespace dl = test_support::dl;
namespace f3d = test_support::dl::f3dex2;
namespace rdp = test_support::dl::rdp;

// Physical addresses in guest memory.
constexpr std::uint32_t framebuffer = FL_FRAMEBUFFER, textAddress = FL_UCODE_TEXT, dataAddress = FL_UCODE_DATA,
                        ucodeSize = FL_UCODE_SIZE, list = FL_LIST, projectionAt = FL_PROJECTION,
                        modelViewAt = FL_MODEL_VIEW, viewportAt = FL_VIEWPORT, verticesAt = FL_VERTICES,
                        texelsAt = FL_TEXELS;

constexpr std::uint32_t fbWidth = FL_FB_WIDTH, fbHeight = FL_FB_HEIGHT;

// Five-bit colours with alpha 1 in the RGBA16 layout.
constexpr std::uint16_t rgba16(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    // The channels are not masked, so each must stay within 0 to 31 or it spills into its
    // neighbour. The background (4, 8, 12) packs to 0x2219.
    return std::uint16_t(r << 11 | g << 6 | b << 1 | 1);
}
constexpr std::uint16_t background = rgba16(4, 8, 12);

// The triangles in model units; the projection maps a unit to one screen
// pixel, x to the right of the centre and y up from it.
struct Triangle {
    // x and y in model units with y up: (-120, 100) lands on framebuffer pixel (40, 20).
    std::array<std::array<int, 2>, 3> corners;
    std::uint16_t color;  // every corner's colour
};
// The second triangle's corner at pixel (120, 60) lies inside the first, so the two overlap and
// the picture depends on drawing them in this order.
const std::array<Triangle, 2> triangles = {{
    {{{{-120, 100}, {-20, 90}, {-90, -60}}}, rgba16(31, 0, 0)},
    {{{{-40, 60}, {110, -20}, {10, -110}}}, rgba16(0, 31, 8)},
}};
// The rectangle covers x 200 to 215 and y 40 to 55, clear of both triangles, so its texels are
// seen against plain background.
constexpr std::uint32_t rectLeft = 200, rectTop = 40, texSize = 16;
// Red follows s and green follows t, so no two texels are alike and a shifted or transposed
// texture shows up. With s and t at most 15, every channel stays within five bits.
std::uint16_t texel(std::uint32_t s, std::uint32_t t) { return rgba16(s * 2, t * 2, (s + t) % 32); }

// A channel's eight bits from the RGBA16 colour (its five repeated).
int widen(std::uint16_t color, int channel) {
    // The shift is 11, 6 or 1 for red, green or blue. Repeating the top bits maps 31 to 255 and 0
    // to 0; the background's 4, 8, 12 become 33, 66, 99.
    const int c = (color >> (11 - 5 * channel)) & 31;
    return (c << 3) | (c >> 2);
}

// The colour target the list leaves at `scale` times the framebuffer's size,
// computed from the commands' meaning: at scale 1 the framebuffer itself.
std::vector<std::uint16_t> referenceTarget(int scale) {
    // The geometry is scaled before coverage is tested, not the finished picture enlarged, so at
    // scale 3 the triangle edges have the finer steps of a 960 x 720 target.
    const int width = int(fbWidth) * scale, height = int(fbHeight) * scale;
    std::vector<std::uint16_t> target(std::size_t(width * height), background);
    for (const Triangle& t : triangles) {
        coverage_reference::Point p[3];
        for (int i = 0; i < 3; ++i) {
            // Moves the origin to the picture's centre and turns y downwards, as the projection
            // and viewport in writeScene do. At scale 3 the corner (-120, 100) becomes (120, 60).
            p[i] = {double(scale * (160 + t.corners[i][0])), double(scale * (120 - t.corners[i][1]))};
        }
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                // The renderer samples each pixel at its top-left corner.
                if (coverage_reference::covers(p[0], p[1], p[2], {double(x), double(y)})) {
                    // A later triangle overwrites an earlier one, matching the order of the list's
                    // two triangle commands.
                    target[std::size_t(y * width + x)] = t.color;
                }
            }
        }
    }
    // Each texel covers scale x scale pixels.
    for (int y = 0; y < int(texSize) * scale; ++y) {
        for (int x = 0; x < int(texSize) * scale; ++x) {
            // Integer division repeats each texel: at scale 3, x 0 to 2 take texel 0 and x 45 to
            // 47 take texel 15.
            target[std::size_t((int(rectTop) * scale + y) * width + int(rectLeft) * scale + x)] =
                texel(std::uint32_t(x / scale), std::uint32_t(y / scale));
        }
    }
    return target;
}

// A combiner whose both cycles give their d input: (0 - 0) * 0 + d for the
// colour and the alpha (d 1 is the texel, 4 the shade).
constexpr std::uint64_t combinerOfD(std::uint64_t colorD, std::uint64_t alphaD) {
    // The a, b and c inputs are set to all ones in their fields, which selects zero for them. Both
    // d values must fit three bits, and each is written once per cycle.
    const std::uint64_t high = 15u << 20 | 31u << 15 | 7u << 12 | 7u << 9 | 15u << 5 | 31u;
    const std::uint64_t low = 15u << 28 | 15u << 24 | 7u << 21 | 7u << 18 | colorD << 15 | 7u << 12 | alphaD << 9 |
                              colorD << 6 | 7u << 3 | alphaD;
    return high << 32 | low;
}
// Pins the packing with the shade selected for colour and alpha, so a misplaced field stops the
// build.
static_assert(combinerOfD(4, 4) == 0x00FFFFFFFFFE793Cull);

Rgb rgbOf(std::uint16_t color) { return {double(widen(color, 0)), double(widen(color, 1)), double(widen(color, 2))}; }

}  // namespace

void writeMicrocode(std::uint8_t* rdram) {
    // Text and data get different last arguments and are hashed apart in nameMicrocodeF3DEX2,
    // which calls this same function, so a change here reaches the hashes too.
    dl::writeMicrocode(rdram, guest(textAddress), ucodeSize, 31);
    dl::writeMicrocode(rdram, guest(dataAddress), ucodeSize, 32);
}

void nameMicrocodeF3DEX2() {
    // The bytes as writeMicrocode leaves them, at the same addresses.
    std::vector<std::uint8_t> memory(dataAddress + ucodeSize);
    // The buffer starts at physical address 0 and reaches the end of the data segment, so the
    // guest addresses used for real memory work on it unchanged.
    writeMicrocode(memory.data());
    const Prism::GBIInstance* row = Prism::findGBIInstance("F3DEX2_FIFO_2_08");
    // A renamed or absent interpreter row ends the child here, before a null pointer could enter
    // the database.
    CHILD_CHECK(row != nullptr);
    Prism::GBIDatabase& database = Prism::builtInGBIDatabase();
    database.textSegments.push_back({ucodeSize, XXH3_64bits(memory.data() + textAddress, ucodeSize), {row}});
    database.dataSegments.push_back({ucodeSize, XXH3_64bits(memory.data() + dataAddress, ucodeSize), {row}});
    // The new rows are appended wherever the tables end, so the database may no longer count as
    // sorted.
    database.textAndDataSegmentsSorted = false;
}

void writeScene(std::uint8_t* rdram) {
    // Dividing by 128 here and scaling by 128 pixels in the viewport cancel out, which makes one
    // model unit one pixel. The viewport counts in quarter pixels, hence the factors of 4.
    dl::Writer(rdram, guest(projectionAt))
        .matrix({{{1.0 / 128, 0, 0, 0}, {0, 1.0 / 128, 0, 0}, {0, 0, 1.0 / 128, 0}, {0, 0, 0, 1}}});
    dl::Writer(rdram, guest(modelViewAt)).matrix(dl::identity());
    dl::Viewport viewport;
    viewport.scale = {128 * 4, 128 * 4, 511, 0};
    viewport.translate = {160 * 4, 120 * 4, 511, 0};
    dl::Writer(rdram, guest(viewportAt)).viewport(viewport);
    // The corners are written back to back, so the first triangle is vertices 0 to 2 and the
    // second 3 to 5, the indices the list's triangle commands use.
    dl::Writer vertices(rdram, guest(verticesAt));
    for (const Triangle& t : triangles) {
        for (const auto& corner : t.corners) {
            dl::Vertex v;
            v.x = std::int16_t(corner[0]);
            v.y = std::int16_t(corner[1]);
            // The widened colour's top five bits are the original ones, so the 16-bit framebuffer
            // gets back exactly t.color.
            v.r = std::uint8_t(widen(t.color, 0));
            v.g = std::uint8_t(widen(t.color, 1));
            v.b = std::uint8_t(widen(t.color, 2));
            v.a = 255;
            vertices.vertex(v);
        }
    }
    std::vector<std::uint16_t> texels;
    for (std::uint32_t t = 0; t < texSize; ++t) {
        for (std::uint32_t s = 0; s < texSize; ++s) texels.push_back(texel(s, t));
    }
    dl::Writer(rdram, guest(texelsAt)).texels16(texels);

    // Dithering would disturb the low colour bits and break the comparison with the computed
    // target, so it is off for colour and alpha.
    constexpr std::uint32_t ditherOff = (3u << 6) | (3u << 4);
    // The cycle type sits in bits 20 and 21: 3 is fill mode, and leaving it 0 gives one-cycle
    // mode.
    constexpr std::uint32_t fillMode = (3u << 20) | ditherOff, oneCycle = ditherOff;
    constexpr std::uint64_t shadeCombine = combinerOfD(4, 4), texelCombine = combinerOfD(1, 1);
    rdp::TileDescriptor loadTileDescriptor;
    loadTileDescriptor.tile = 7;
    loadTileDescriptor.siz = 2;
    // A row's length in 64-bit words: 16 texels of 2 bytes are 32 bytes, so 4.
    loadTileDescriptor.line = texSize * 2 / 8;
    // Copied so that drawing reads texture memory with the layout the load wrote; the tile number
    // is the sole difference.
    rdp::TileDescriptor renderTile = loadTileDescriptor;
    renderTile.tile = 0;
    rdp::TexRect rect;
    rect.ulx = rectLeft * 4;
    rect.uly = rectTop * 4;
    // In one-cycle mode the right and bottom edges are exclusive, so 216 x 4 ends the rectangle
    // after pixel 215. The fill rectangle below is inclusive in fill mode and therefore uses width
    // - 1 and height - 1.
    rect.lrx = (rectLeft + texSize) * 4;
    rect.lry = (rectTop + texSize) * 4;
    // 1 << 10 is 1.0 in the step's fixed point: one texel per pixel.
    rect.dsdx = 1 << 10;
    rect.dtdy = 1 << 10;

    dl::Writer w(rdram, guest(list));
    // The fill colour holds two 16-bit pixels, so the background is given twice. The pipe syncs
    // let earlier drawing finish before modes, combiner or tiles change under it.
    w.put({rdp::setColorImage(0, 2, fbWidth, framebuffer),
           rdp::setScissor(0, 0, 0, fbWidth * 4, fbHeight * 4),
           rdp::setOtherModes(fillMode, 0),
           rdp::setFillColor(std::uint32_t(background) << 16 | background),
           rdp::fillRect(0, 0, (fbWidth - 1) * 4, (fbHeight - 1) * 4),
           rdp::pipeSync(),
           rdp::setOtherModes(oneCycle, 0),
           rdp::setCombine(shadeCombine),
           f3d::matrix(projectionAt, f3d::MTX_PROJECTION | f3d::MTX_LOAD),
           f3d::matrix(modelViewAt, f3d::MTX_MODELVIEW | f3d::MTX_LOAD),
           f3d::viewport(viewportAt),
           f3d::geometryMode(0xFFFFFFFFu, 0x4),  // shaded, flat, no culling
           f3d::vertex(6, 0, verticesAt),
           f3d::tri1(0, 1, 2),
           f3d::tri1(3, 4, 5),
           rdp::pipeSync(),
           rdp::setCombine(texelCombine),
           rdp::setTextureImage(0, 2, texSize, texelsAt),
           rdp::setTile(loadTileDescriptor),
           rdp::loadSync(),
           rdp::loadTile(7, 0, 0, (texSize - 1) * 4, (texSize - 1) * 4),
           rdp::pipeSync(),
           rdp::setTile(renderTile),
           rdp::setTileSize(0, 0, 0, (texSize - 1) * 4, (texSize - 1) * 4)});
    w.put(rdp::texRectList(rect));
    // The full sync raises the display processor's interrupt once drawing is complete, so it has
    // to follow the last primitive.
    w.put({rdp::fullSync(), f3d::endList()});
}

// The expected window: the target is shown fitted into the window, each
// window pixel sampled at its centre (nearest texel, or the bilinear mix of
// the four around it with the coordinates clamped to the picture).
std::vector<Rgb> expectedWindow(const Case& c) {
    const int scale = c.resolutionSetting == 0 ? 1 : 3;
    const std::vector<std::uint16_t> target = referenceTarget(scale);
    const int tw = int(fbWidth) * scale, th = int(fbHeight) * scale;
    // One step serves both axes, so the window must have the target's 4:3 shape. A 640-pixel
    // window over 320 gives 0.5, a 960-pixel one over 960 gives 1.
    const double step = double(tw) / double(c.windowWidth);
    std::vector<Rgb> window(std::size_t(c.windowWidth * c.windowHeight));
    // Clamping lets the bilinear branch ask for the neighbour past the last column or row and get
    // the edge pixel.
    auto at = [&](int x, int y) {
        return rgbOf(target[std::size_t(std::clamp(y, 0, th - 1) * tw + std::clamp(x, 0, tw - 1))]);
    };
    for (int y = 0; y < c.windowHeight; ++y) {
        for (int x = 0; x < c.windowWidth; ++x) {
            const double u = (x + 0.5) * step, v = (y + 0.5) * step;
            Rgb& out = window[std::size_t(y * c.windowWidth + x)];
            if (c.filtering == Prism::UserConfiguration::Filtering::Nearest) {
                out = at(int(std::floor(u)), int(std::floor(v)));
                continue;
            }
            // Texel centres lie at half positions, hence the 0.5 taken off. With step 0.5, window
            // x 3 gives u 1.75 and tu 1.25: three quarters of texel 1 and one quarter of texel 2.
            // At x 0, tu would be -0.25 and is held at 0.
            const double tu = std::clamp(u - 0.5, 0.0, tw - 1.0), tv = std::clamp(v - 0.5, 0.0, th - 1.0);
            const int x0 = int(std::floor(tu)), y0 = int(std::floor(tv));
            const double fx = tu - x0, fy = tv - y0;
            const Rgb a = at(x0, y0), b = at(x0 + 1, y0), d = at(x0, y0 + 1), e = at(x0 + 1, y0 + 1);
            for (int k = 0; k < 3; ++k) {
                out[std::size_t(k)] = (a[std::size_t(k)] * (1 - fx) + b[std::size_t(k)] * fx) * (1 - fy) +
                                      (d[std::size_t(k)] * (1 - fx) + e[std::size_t(k)] * fx) * fy;
            }
        }
    }
    return window;
}

// Empty when the window shows the expected picture within the tolerance.
std::string compareWindow(SDL_Window* window, const Case& c, const std::vector<Rgb>& expected, int screenWidth,
                          int screenHeight) {
    int wx = 0, wy = 0;
    SDL_GetWindowPosition(window, &wx, &wy);
    const std::vector<std::uint8_t> screen = test_support::VirtualDisplay::shared().capture_rgb();
    // Guards the indexing below: a failed or differently sized capture becomes a reason, not a
    // pixel comparison.
    if (screen.size() != std::size_t(screenWidth) * std::size_t(screenHeight) * 3) return "no screenshot";
    int wrong = 0;
    std::string first;
    for (int y = 0; y < c.windowHeight; ++y) {
        for (int x = 0; x < c.windowWidth; ++x) {
            // The capture covers the whole screen at three bytes a pixel, so the window's position
            // is added; the window must lie entirely on the screen.
            const std::uint8_t* p = &screen[(std::size_t(wy + y) * std::size_t(screenWidth) + std::size_t(wx + x)) * 3];
            const Rgb& e = expected[std::size_t(y * c.windowWidth + x)];
            bool same = true;
            for (int k = 0; k < 3; ++k) same = same && std::abs(p[k] - e[std::size_t(k)]) <= c.tolerance;
            // The count rises on each mismatch, but the text is made only while it was still 0, so
            // the first pixel in row order is reported.
            if (!same && wrong++ == 0) {
                char text[160];
                std::snprintf(text, sizeof text, "(%d, %d) is %d,%d,%d, expected %.2f,%.2f,%.2f", x, y, p[0], p[1],
                              p[2], e[0], e[1], e[2]);
                first = text;
            }
        }
    }
    return wrong == 0 ? std::string() : std::to_string(wrong) + " pixels differ, first " + first;
}

std::unique_ptr<kesvara::platform::PrismContext> openContext(std::uint8_t* rdram, SDL_Window* window, const Case& c) {
    kesvara::GraphicsSettings settings;
    settings.aspect_ratio = 0;
    settings.resolution = c.resolutionSetting;
    settings.refresh_rate = 1;
    kesvara::platform::set_render_settings(settings);
    auto context = std::make_unique<kesvara::platform::PrismContext>(rdram, window, false);
    // host() is used only after this check; a context that failed to start is destroyed on return.
    if (!context->valid()) return nullptr;
    Prism::Application& host = *context->host();
    host.userConfig.filtering = c.filtering;
    host.updateUserConfig(true);
    return context;
}

std::string presentUntilShown(kesvara::platform::PrismContext& context, SDL_Window* window, const Case& c,
                              const std::vector<Rgb>& expected, int screenWidth, int screenHeight,
                              std::uint32_t viOrigin) {
    Prism::Application& host = *context.host();
    // Starts non-empty so that the loop runs at least once; an empty reason is what ends it early.
    std::string why = "not presented";
    for (std::uint32_t attempt = 0; attempt < 40 && !why.empty(); ++attempt) {
        // Each attempt publishes another line, 2, 4 and so on up to 80.
        test_support::publish_vi({.origin = viOrigin, .line = (attempt * 2 + 2) & 0x3FF});
        context.update_screen();
        // Without this wait the screenshot could be taken before the new picture was presented.
        host.presentQueue->waitForPresentId(host.state->presentCounter);
        SDL_PumpEvents();
        why = compareWindow(window, c, expected, screenWidth, screenHeight);
    }
    return why;
}

std::vector<Rgb> windowOfFramebuffer(const Case& c, const std::vector<std::uint16_t>& fb, std::uint32_t fbWidth) {
    std::vector<Rgb> window(std::size_t(c.windowWidth * c.windowHeight));
    // Whole division: 640 over 320 gives 2, so window pixel 5 shows framebuffer pixel 2. The
    // window must be at least fbWidth wide, or the scale is 0, and fb needs windowHeight / scale
    // rows.
    const int scale = c.windowWidth / int(fbWidth);
    for (int y = 0; y < c.windowHeight; ++y)
        for (int x = 0; x < c.windowWidth; ++x) {
            const auto colour = test_support::framebuffer::decodeColor(
                0, 2, fb[std::size_t(y / scale) * fbWidth + std::size_t(x / scale)]);
            window[std::size_t(y * c.windowWidth + x)] = {double(colour.r), double(colour.g), double(colour.b)};
        }
    return window;
}

}  // namespace first_light
