// The test environment itself: headless Vulkan on lavapipe with the validation
// layer, and SDL windows (plain and Vulkan) on the virtual display, checked by
// the pixels of a screenshot.
#include <SDL.h>
#include <SDL_vulkan.h>
#include <gtest/gtest.h>
#include <stb_image.h>
#include <vulkan/vulkan.h>

#include <cstring>
#include <vector>

#include "support/temp_dir.hpp"
#include "support/virtual_display.hpp"

namespace {

// Both halves use the Vulkan two-call pattern: the first call with a null array stores how many
// entries exist, the vector is sized from that, and the second call fills it.
TEST(Harness, HeadlessVulkanOffersALavapipeDeviceWithValidation) {
    const char* layer = "VK_LAYER_KHRONOS_validation";
    uint32_t count = 0;
    vkEnumerateInstanceLayerProperties(&count, nullptr);
    std::vector<VkLayerProperties> layers(count);
    vkEnumerateInstanceLayerProperties(&count, layers.data());
    bool has_layer = false;
    for (auto& l : layers) has_layer |= std::strcmp(l.layerName, layer) == 0;
    // Fatal rather than an expectation, because vkCreateInstance returns an error when an enabled
    // layer is not installed, and the rest of the test needs the instance.
    ASSERT_TRUE(has_layer);

    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.apiVersion = VK_API_VERSION_1_2;
    VkInstanceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    info.pApplicationInfo = &app;
    info.enabledLayerCount = 1;
    info.ppEnabledLayerNames = &layer;
    VkInstance instance = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateInstance(&info, nullptr, &instance), VK_SUCCESS);
    // count still holds the number of layers here. With a null array the call overwrites it with
    // the number of devices, so the vector below gets the right size.
    vkEnumeratePhysicalDevices(instance, &count, nullptr);
    std::vector<VkPhysicalDevice> devices(count);
    vkEnumeratePhysicalDevices(instance, &count, devices.data());
    bool found = false;
    for (VkPhysicalDevice d : devices) {
        VkPhysicalDeviceProperties p;
        vkGetPhysicalDeviceProperties(d, &p);
        // The device's own version is compared, not the 1.2 the instance asked for; the two are
        // separate, so a device may report 1.3 or more under a 1.2 instance. The CPU type is what
        // a software rasteriser reports.
        if (p.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU && p.apiVersion >= VK_API_VERSION_1_3) found = true;
    }
    vkDestroyInstance(instance, nullptr);
    EXPECT_TRUE(found) << "lavapipe with Vulkan 1.3 or newer is expected (Mesa from bookworm-backports)";
}

TEST(Harness, WindowsOnTheVirtualDisplay) {
    test_support::VirtualDisplay& display = test_support::VirtualDisplay::shared();
    ASSERT_FALSE(display.name().empty());
    // SDL picks its video driver inside SDL_Init, so the hint has to be set before that call.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();

    // A Vulkan-capable window can be created and reports its surface extensions.
    SDL_Window* vk_window = SDL_CreateWindow("vk", 0, 0, 64, 64, SDL_WINDOW_VULKAN);
    ASSERT_NE(vk_window, nullptr) << SDL_GetError();
    unsigned ext_count = 0;
    EXPECT_TRUE(SDL_Vulkan_GetInstanceExtensions(vk_window, &ext_count, nullptr));
    // Presenting to a window takes the general surface extension plus the one for the window
    // system, hence at least two.
    EXPECT_GE(ext_count, 2u);
    SDL_DestroyWindow(vk_window);

    // A plain window filled with one colour shows up in a screenshot.
    SDL_Window* window = SDL_CreateWindow("fill", 0, 0, 200, 120, SDL_WINDOW_SHOWN | SDL_WINDOW_BORDERLESS);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    int x = 0, y = 0;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0, channels = 0;
    test_support::TempDir dir;
    // The window manager-less server maps the window asynchronously: retry briefly.
    for (int attempt = 0; attempt < 50; ++attempt) {
        SDL_PumpEvents();
        SDL_Surface* surface = SDL_GetWindowSurface(window);
        ASSERT_NE(surface, nullptr);
        // Window and screenshot are both redone on each attempt, since what was drawn before the
        // window was mapped may not have reached the screen.
        SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0x20, 0xC0, 0x40));
        SDL_UpdateWindowSurface(window);
        SDL_GetWindowPosition(window, &x, &y);
        ASSERT_TRUE(display.screenshot(dir / "shot.png"));
        // The previous attempt's image is released before the pointer is replaced; the last one is
        // freed after the loop.
        if (pixels) stbi_image_free(pixels);
        pixels = stbi_load((dir / "shot.png").c_str(), &w, &h, &channels, 3);
        ASSERT_NE(pixels, nullptr);
        // Samples the centre of the 200 by 120 window. stbi_load was told to return 3 bytes per
        // pixel, so with the window at (0, 0) and a shot 640 wide the offset is (60 * 640 + 100) *
        // 3 = 115500.
        const unsigned char* p = pixels + (static_cast<std::size_t>(y + 60) * w + (x + 100)) * 3;
        if (p[0] == 0x20 && p[1] == 0xC0 && p[2] == 0x40) break;
        // Fifty attempts with 20 ms between them give the window about a second or more to appear.
        SDL_Delay(20);
    }
    // The pixels, size and position all come from the last attempt. If the colour did not show up,
    // the three checks print what was there instead.
    const unsigned char* p = pixels + (static_cast<std::size_t>(y + 60) * w + (x + 100)) * 3;
    EXPECT_EQ(p[0], 0x20);
    EXPECT_EQ(p[1], 0xC0);
    EXPECT_EQ(p[2], 0x40);
    stbi_image_free(pixels);
    SDL_DestroyWindow(window);
    SDL_Quit();
}

}  // namespace
