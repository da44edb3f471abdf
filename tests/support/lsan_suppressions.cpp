// Leaks inside third-party system libraries that tests load and that keep
// allocations until process exit: Mesa's GLX and Vulkan drivers, and the D-Bus
// client that SDL's video start-up opens. Never list the project's own code.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libGLX_mesa.so\n"
           "leak:libvulkan_lvp.so\n"
           "leak:libdbus-1.so\n";
}
