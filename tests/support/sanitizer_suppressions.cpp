// Reports from inside third-party system libraries that tests load; never list
// the project's own code.

// Leaks that keep allocations until process exit: Mesa's GLX and Vulkan
// drivers, and the D-Bus client that SDL's video start-up opens.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libGLX_mesa.so\n"
           "leak:libvulkan_lvp.so\n"
           "leak:libdbus-1.so\n";
}

// Without instrumented builds of them, ThreadSanitizer misreads the internal
// synchronisation of two libraries the renderer tests load when several
// threads submit at once:
// - Mesa's software Vulkan driver destroys a pthread barrier of its worker
//   threads while the last worker is still leaving its wait (this project
//   uses no pthread barriers of its own);
// - the Vulkan validation layer's own bookkeeping, which touches only its
//   own memory (its allocations and locks), never this project's;
// - Mesa's software Vulkan driver when pipelines are created on several
//   threads at once: its compiler's shared tables (type names read by strcmp
//   while another thread's creation fills them) are guarded by the driver's
//   own locks, which ThreadSanitizer does not see;
// - libdbus, which takes its global bus and connection locks in an order
//   that depends on the operation (connecting, calling, closing), all on one
//   thread in the reports seen.
extern "C" const char* __tsan_default_suppressions() {
    return "race:pthread_barrier_destroy\n"
           "race:libvulkan_lvp.so\n"
           "race:libVkLayer_khronos_validation.so\n"
           "deadlock:libVkLayer_khronos_validation.so\n"
           "deadlock:libdbus-1.so\n";
}
