/*
 * Draws a loading text while the automatic storage pass is running, and traces chosen guest load
 * routines to a file. The drawing asks the storage code whether the pass is active and borrows the
 * guest's own text routine, while the tracing wraps a routine between an enter line and a return
 * or throw line.
 */
#include "kesvara/startup_loading.hpp"

#include <atomic>
#include <span>

#include "kesvara/guest_span.hpp"
#include "kesvara/pal_engine_text.hpp"
#include "kesvara/section_registry.hpp"
#include "kesvara/storage_screens.hpp"

namespace kesvara {
namespace {

constexpr std::uint32_t text_routine = 0x80048660u;

std::atomic<std::uint64_t> traced_calls{0};

void trace_line(std::FILE* file, std::uint64_t number, const PalLoadTracePoint& point, const char* phase,
                const guest_context* ctx) {
    if (file == nullptr) return;
    std::fprintf(file, "[Load] %llu %.*s %08X %s sp=%08X a0=%08X v0=%08X\n", static_cast<unsigned long long>(number),
                 static_cast<int>(point.name.size()), point.name.data(), point.address, phase,
                 static_cast<std::uint32_t>(ctx->r29), static_cast<std::uint32_t>(ctx->r4),
                 static_cast<std::uint32_t>(ctx->r2));
    // Flushed line by line, so the last step reached is still in the file if the process dies
    // inside a routine.
    std::fflush(file);
}

}  // namespace

void draw_startup_loading(std::uint8_t* rdram, guest_context* ctx) {
    const SectionRegistry<guest_function>& registry = section_registry();
    guest_function* routine = registry.find(text_routine);
    // Draws only when the function now found at the address is the one registered for the resident
    // section; another section's function there, or none, means no text.
    if (routine == nullptr || routine != registry.registered_function("resident", text_routine)) return;
    if (!kesvara_pal_storage_loading(rdram)) return;
    static const EngineTextLine line{124, 112, "Loading game", 8, 0};
    (void)draw_pal_engine_text(std::span<std::uint8_t>(rdram, guest_ram_bytes), *ctx, {&line, 1}, routine);
}

void trace_pal_load_transition(const PalLoadTracePoint& point, std::uint8_t* rdram, guest_context* ctx,
                               guest_function* routine, std::FILE* file) {
    // Numbering starts at 1, and the lines of one call share its number, so nested calls can be
    // paired up again.
    const std::uint64_t number = traced_calls.fetch_add(1) + 1;
    trace_line(file, number, point, "enter", ctx);
    try {
        routine(rdram, ctx);
    } catch (...) {
        trace_line(file, number, point, "throw", ctx);
        throw;
    }
    trace_line(file, number, point, "return", ctx);
}

}  // namespace kesvara
