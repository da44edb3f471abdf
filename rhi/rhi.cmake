# The GPU interface and its Vulkan back end. Vulkan is reached through volk,
# which ships as source: its implementation is compiled into vulkan_device.cpp.
find_package(Vulkan REQUIRED)
find_package(SDL2 CONFIG REQUIRED)

kesvara_library(rhi
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/src/vulkan_device.cpp
        ${CMAKE_CURRENT_LIST_DIR}/src/vulkan_memory.cpp
        ${CMAKE_CURRENT_LIST_DIR}/src/vulkan_resources.cpp
        ${CMAKE_CURRENT_LIST_DIR}/src/vulkan_pipelines.cpp
        ${CMAKE_CURRENT_LIST_DIR}/src/vulkan_raytracing.cpp
        ${CMAKE_CURRENT_LIST_DIR}/src/vulkan_command_list.cpp
        ${CMAKE_CURRENT_LIST_DIR}/src/vulkan_swap_chain.cpp
    PUBLIC Vulkan::Headers
    PRIVATE SDL2::SDL2 ${CMAKE_DL_LIBS} Threads::Threads)
# Vulkan structures are initialised with their type alone and the rest zeroed.
target_compile_options(rhi PRIVATE -Wno-missing-field-initializers)
# The portability-subset structures are among Vulkan's provisional ones.
target_compile_definitions(rhi PUBLIC VK_ENABLE_BETA_EXTENSIONS)
