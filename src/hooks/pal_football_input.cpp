#include "kesvara/pal_football_input.hpp"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>

#include "guest/guest_memory.hpp"
#include "kesvara/guest_dispatch.hpp"
#include "kesvara/guest_span.hpp"
#include "kesvara/platform/input_ports.hpp"
#include "kesvara/port_preferences.hpp"
#include "kesvara/section_registry.hpp"

namespace kesvara {
namespace {

using Result = PalFootballInputResult;

// The game's four controller records and the pad samples they point at.
constexpr std::uint32_t records = 0x80127468u;
constexpr std::uint32_t record_size = 168;
constexpr std::uint32_t sample_field = 0x24;
constexpr std::uint32_t profile_field = 0x72;
constexpr std::uint32_t samples = 0x8013B454u;
constexpr std::uint32_t sample_size = 10;

// The game's stack, where the translated sample is lent for one stage call.
constexpr std::uint32_t stack_low = 0x800A06F8u;
constexpr std::uint32_t stack_high = 0x800A42D8u;
constexpr std::uint32_t borrowed_bytes = 32;
constexpr std::uint32_t copy_offset = 16;  // below sp

// Start and the D-pad always come from the game's own sample.
constexpr std::uint16_t own_buttons = 0x1F00;

constexpr std::uint32_t normalization_table = 0x801D9A70u;
constexpr std::array<std::uint16_t, 6> normalization_values{0x8000, 0x4000, 0x0002, 0x0004, 0x0008, 0x0001};

// The six button masks of each of the game's controller types.
constexpr std::array<std::array<std::uint16_t, 6>, 3> profiles{{
    {0x0001, 0x0008, 0x0004, 0x8000, 0x4000, 0x0002},
    {0x0001, 0x0008, 0x4000, 0x8000, 0x0002, 0x0004},
    {0x8000, 0x4000, 0x0002, 0x0004, 0x0008, 0x0001},
}};

thread_local Result projection_result = Result::entry;
thread_local unsigned trace_depth = 0;

std::uint32_t sample_of(unsigned port) { return samples + sample_size * port; }

// The port whose controller record starts at the address, or 4.
unsigned port_of_record(std::uint32_t object) {
    if (object < records) return 4;
    const std::uint32_t offset = object - records;
    if (offset % record_size != 0 || offset / record_size > 3) return 4;
    return offset / record_size;
}

bool canonical(std::uint64_t value) {
    const std::uint32_t high = static_cast<std::uint32_t>(value >> 32);
    return high == 0 || (high == 0xFFFFFFFFu && (value & 0x80000000u) != 0);
}

std::array<std::uint16_t, 6> profile_halves(ConstGuestRam ram, std::uint32_t record) {
    std::array<std::uint16_t, 6> halves{};
    for (std::uint32_t i = 0; i < 6; ++i) halves[i] = span_half(ram, record + profile_field + 2 * i);
    return halves;
}

// Records a refusal; false, for the caller to return.
bool fail(Result result) {
    projection_result = result;
    return false;
}

// What a lent sample changes, put back on every way out of the stage call.
class BorrowedSample {
public:
    BorrowedSample(GuestRam ram, guest_context& ctx, std::uint32_t record, std::uint32_t sp)
        : ram_(ram), ctx_(ctx), record_(record), sp_(sp), saved_sp_(ctx.r29),
          saved_source_(span_word(ram, record + sample_field)) {
        std::memcpy(saved_bytes_.data(), ram.data() + (sp - borrowed_bytes - guest_ram_base), borrowed_bytes);
    }
    ~BorrowedSample() {
        set_span_word(ram_, record_ + sample_field, saved_source_);
        std::memcpy(ram_.data() + (sp_ - borrowed_bytes - guest_ram_base), saved_bytes_.data(), borrowed_bytes);
        ctx_.r29 = saved_sp_;
    }
    BorrowedSample(const BorrowedSample&) = delete;
    BorrowedSample& operator=(const BorrowedSample&) = delete;

private:
    GuestRam ram_;
    guest_context& ctx_;
    std::uint32_t record_;
    std::uint32_t sp_;
    std::uint64_t saved_sp_;
    std::uint32_t saved_source_;
    std::array<std::uint8_t, borrowed_bytes> saved_bytes_{};
};

// Decreases the thread's stage depth on every way out of a hook.
struct DepthScope {
    DepthScope() { ++trace_depth; }
    ~DepthScope() { --trace_depth; }
    DepthScope(const DepthScope&) = delete;
    DepthScope& operator=(const DepthScope&) = delete;
};

// The trace table: one entry per port under its own mutex.
struct Situation {
    std::uint32_t stage = 0;
    std::uint8_t scheme = 0;
    std::uint8_t gamepad = 0;
    std::uint8_t has_sample = 0;
    std::uint32_t projection = 0;
    friend bool operator==(const Situation&, const Situation&) = default;
};

struct PortTrace {
    std::mutex mutex;
    std::uint32_t lines = 0;
    std::uint32_t situations = 0;
    bool entry_printed = false;
    std::array<Situation, 8> recorded{};
    // Set under the mutex once the entry line is out and once the port has
    // printed all its lines, so that the steady trace of every stage call
    // needs no lock.
    std::atomic<bool> entry_done{false};
    std::atomic<bool> full{false};
};

// Changes whenever the table is emptied. A situation once recorded stays
// recorded until then, so each thread remembers per port the last situation
// it found recorded and traces it again without the lock.
std::atomic<std::uint64_t> trace_generation{0};
struct KnownSituation {
    std::uint64_t generation = ~std::uint64_t{0};
    Situation situation;
};
thread_local std::array<KnownSituation, 4> known_situations;

constexpr std::uint32_t line_limit = 8;

constinit std::array<PortTrace, 4> trace_ports{};

std::array<PortTrace, 4>& trace_table() { return trace_ports; }

Situation situation_of(unsigned stage, ControllerScheme scheme, bool gamepad, std::uint64_t sequence,
                       Result projection) {
    return {stage, static_cast<std::uint8_t>(scheme), static_cast<std::uint8_t>(gamepad),
            static_cast<std::uint8_t>(sequence != 0), static_cast<std::uint32_t>(projection)};
}

// True when tracing the situation on a port below 4 would print nothing,
// found without the lock: the port is full, its entry line is out, or this
// thread already found the situation recorded.
bool trace_settled(unsigned port, const Situation& situation, Result projection) {
    const PortTrace& trace = trace_ports[port];
    if (trace.full.load(std::memory_order_acquire)) return true;
    if (projection == Result::entry) return trace.entry_done.load(std::memory_order_acquire);
    const KnownSituation& known = known_situations[port];
    return known.situation == situation && known.generation == trace_generation.load(std::memory_order_acquire);
}

// Records the situation and prints its line when it is new and the port has
// room. Kept out of line: the steady trace of every stage call never gets here.
[[gnu::noinline]] void trace_new_situation(std::span<const std::uint8_t> rdram, const guest_context& ctx, unsigned port,
                         unsigned stage, unsigned object, std::uint64_t sequence, bool gamepad,
                         ControllerScheme scheme, Result projection, const Situation& situation);

const char* scheme_name(ControllerScheme scheme) {
    static constexpr const char* names[] = {"type1", "type2", "type3", "type4", "type5", "free"};
    const auto index = static_cast<unsigned>(scheme);
    return index <= 5 ? names[index] : "invalid";
}

void print_line(ConstGuestRam ram, const guest_context& ctx, unsigned port, unsigned stage, unsigned object,
                std::uint64_t sequence, bool gamepad, ControllerScheme scheme, Result projection) {
    char line[256];
    int length = std::snprintf(line, sizeof line,
                               "[Controls] stage=%08X port=%u seq=%llu gamepad=%u scheme=%s projection=%s", stage,
                               port + 1, static_cast<unsigned long long>(sequence), gamepad ? 1u : 0u,
                               scheme_name(scheme), pal_football_input_name(projection));
    auto append = [&](const char* format, auto... values) {
        if (length < 0 || static_cast<std::size_t>(length) >= sizeof line) return;
        const int more =
            std::snprintf(line + length, sizeof line - static_cast<std::size_t>(length), format, values...);
        length = more < 0 ? -1 : length + more;
    };
    if (static_cast<std::uint32_t>(projection) > 1) {
        append(" object=%08X sp=%016llX", object, static_cast<unsigned long long>(ctx.r29));
        if (is_guest_ram(ram) && port_of_record(object) < 4) {
            const std::array<std::uint16_t, 6> halves = profile_halves(ram, object);
            append(" source=%08X profile=%04X,%04X,%04X,%04X,%04X,%04X", span_word(ram, object + sample_field),
                   unsigned{halves[0]}, unsigned{halves[1]}, unsigned{halves[2]}, unsigned{halves[3]},
                   unsigned{halves[4]}, unsigned{halves[5]});
        }
    }
    // One write per line, so that lines of ports traced on other threads
    // never land inside it.
    append("%s", "\n");
    std::fputs(line, stderr);
    std::fflush(stderr);
}

// The port's binding under its scheme; all zero (invalid) for an unknown scheme.
FootballBindings port_binding(const platform::FootballStageInput& input) {
    if (input.scheme == ControllerScheme::free) return input.free_bindings;
    return scheme_bindings(input.scheme).value_or(FootballBindings{});
}

// The guest buttons of a physical mask are the union of those of its single
// controls, so each thread keeps the guest buttons of every mask below 256
// under the binding and profile it translated last: a match asks for the
// same pair on every stage call.
struct GuestButtons {
    FootballBindings bindings{};
    std::uint32_t profile = ~std::uint32_t{0};
    std::array<std::uint16_t, 256> of_mask{};
};
thread_local GuestButtons guest_buttons;

// The guest buttons of each mask below 256 under the binding; null when the
// binding is no permutation.
const GuestButtons* buttons_of(const FootballBindings& bindings, std::uint32_t profile) {
    GuestButtons& cached = guest_buttons;
    if (cached.profile == profile && cached.bindings == bindings) return &cached;
    cached.profile = ~std::uint32_t{0};
    std::array<std::uint16_t, 8> single{};
    for (unsigned control = 0; control < 8; ++control) {
        const std::optional<std::uint16_t> word =
            football_guest_pad(bindings, static_cast<std::uint16_t>(1u << control), profile);
        if (!word) return nullptr;
        single[control] = *word;
    }
    // Each mask adds its highest control to the mask without it.
    cached.of_mask[0] = 0;
    for (unsigned mask = 1; mask < 256; ++mask) {
        const unsigned high = 31u - static_cast<unsigned>(__builtin_clz(mask));
        cached.of_mask[mask] = static_cast<std::uint16_t>(cached.of_mask[mask & ~(1u << high)] | single[high]);
    }
    cached.bindings = bindings;
    cached.profile = profile;
    return &cached;
}

void run_stage(FootballStageFunction stage, std::uint8_t* rdram, guest_context* ctx) {
    if (stage != nullptr) stage(rdram, ctx);
}

}  // namespace

const char* pal_football_input_name(PalFootballInputResult result) {
    static constexpr const char* names[] = {"entry",
                                            "applied",
                                            "no-gamepad",
                                            "no-si-sample",
                                            "invalid-memory",
                                            "missing-original",
                                            "noncanonical-context",
                                            "invalid-physical-sample",
                                            "invalid-object",
                                            "invalid-stack",
                                            "foreign-packet",
                                            "unknown-profile",
                                            "unknown-normalization-table",
                                            "invalid-bindings"};
    const auto index = static_cast<std::uint32_t>(result);
    return index < std::size(names) ? names[index] : "invalid-result";
}

PalFootballInputResult pal_football_input_result() { return projection_result; }

bool apply_pal_football_input(std::span<std::uint8_t> rdram, guest_context& ctx, std::uint16_t held,
                              std::uint16_t pressed, const std::array<PhysicalControl, 8>& bindings,
                              FootballStageFunction stage) {
    if (!is_guest_ram(rdram)) return fail(Result::invalid_memory);
    if (stage == nullptr) return fail(Result::missing_original);
    if (!canonical(ctx.r4) || !canonical(ctx.r29)) return fail(Result::noncanonical_context);
    if ((pressed & ~held) != 0) return fail(Result::invalid_physical_sample);
    const auto record = static_cast<std::uint32_t>(ctx.r4);
    const unsigned port = port_of_record(record);
    if (port > 3) return fail(Result::invalid_object);
    const auto sp = static_cast<std::uint32_t>(ctx.r29);
    if (sp % 8 != 0 || sp < stack_low || sp > stack_high) return fail(Result::invalid_stack);
    const std::uint32_t source = span_word(rdram, record + sample_field);
    if (source != sample_of(port)) return fail(Result::foreign_packet);
    const std::array<std::uint16_t, 6> halves = profile_halves(rdram, record);
    std::uint32_t profile = 0;
    while (profile < profiles.size() && profiles[profile] != halves) ++profile;
    if (profile == profiles.size()) return fail(Result::unknown_profile);
    // The table is word aligned: each word holds two of its halfwords, the first one high.
    for (std::uint32_t i = 0; i < normalization_values.size(); i += 2) {
        const std::uint32_t pair = (std::uint32_t{normalization_values[i]} << 16) | normalization_values[i + 1];
        if (span_word(rdram, normalization_table + 2 * i) != pair) return fail(Result::unknown_normalization_table);
    }
    // pressed lies within held, so held alone can reach 256.
    const GuestButtons* const buttons = buttons_of(bindings, profile);
    if (buttons == nullptr) return fail(Result::invalid_bindings);
    if (held >= 256) return fail(Result::invalid_physical_sample);
    const std::uint16_t held_word = buttons->of_mask[held];
    const std::uint16_t pressed_word = buttons->of_mask[pressed];

    {
        BorrowedSample borrowed(rdram, ctx, record, sp);
        // The sample's five halfwords, its held and pressed buttons translated;
        // the copy is word aligned, so it is written two halfwords a word.
        const std::uint32_t copy = sp - copy_offset;
        const auto half = [&](std::uint32_t i) { return std::uint32_t{span_half(rdram, source + 2 * i)}; };
        const std::uint32_t held_half = (half(1) & own_buttons) | held_word;
        const std::uint32_t pressed_half = (half(2) & own_buttons) | pressed_word;
        static_assert(copy_offset % 4 == 0 && sample_size == 10);
        set_span_word(rdram, copy, half(0) << 16 | held_half);
        set_span_word(rdram, copy + 4, pressed_half << 16 | half(3));
        runtime::write_u16(rdram.data(), copy + 8, static_cast<std::uint16_t>(half(4)));
        set_span_word(rdram, record + sample_field, copy);
        ctx.r29 = runtime::sign_extend(sp - borrowed_bytes);
        stage(rdram.data(), &ctx);
        projection_result = Result::applied;
    }
    return true;
}

void trace_pal_football_stage(std::span<const std::uint8_t> rdram, const guest_context& ctx, unsigned port,
                              unsigned stage, unsigned object, std::uint64_t sequence, bool gamepad,
                              ControllerScheme scheme, PalFootballInputResult projection) {
    if (port > 3) return;
    const Situation situation = situation_of(stage, scheme, gamepad, sequence, projection);
    if (trace_settled(port, situation, projection)) return;
    trace_new_situation(rdram, ctx, port, stage, object, sequence, gamepad, scheme, projection, situation);
}

namespace {

void trace_new_situation(std::span<const std::uint8_t> rdram, const guest_context& ctx, unsigned port,
                         unsigned stage, unsigned object, std::uint64_t sequence, bool gamepad,
                         ControllerScheme scheme, Result projection, const Situation& situation) {
    PortTrace& trace = trace_ports[port];
    KnownSituation& known = known_situations[port];
    std::lock_guard lock(trace.mutex);
    if (trace.lines >= line_limit) return;
    if (projection == Result::entry) {
        if (trace.entry_printed) return;
        trace.entry_printed = true;
        trace.entry_done.store(true, std::memory_order_release);
    } else {
        const std::uint64_t generation = trace_generation.load(std::memory_order_relaxed);
        for (std::uint32_t i = 0; i < trace.situations; ++i) {
            if (trace.recorded[i] == situation) {
                known = {generation, situation};
                return;
            }
        }
        if (trace.situations == trace.recorded.size()) return;
        trace.recorded[trace.situations++] = situation;
        known = {generation, situation};
    }
    if (++trace.lines == line_limit) trace.full.store(true, std::memory_order_release);
    print_line(rdram, ctx, port, stage, object, sequence, gamepad, scheme, projection);
}

}  // namespace

void run_football_controller_stage(std::uint8_t* rdram, guest_context* ctx, FootballStageFunction stage,
                                   std::uint32_t stage_address) {
    const DepthScope depth;
    const bool outermost = trace_depth == 1;
    const GuestRam ram(rdram, guest_ram_bytes);
    const auto object = static_cast<std::uint32_t>(ctx->r4);
    const unsigned port = port_of_record(object);
    if (port > 3) return run_stage(stage, rdram, ctx);

    if (span_word(ram, object + sample_field) != sample_of(port)) {
        if (outermost) {
            const ControllerScheme scheme = platform::football_stage_input(port).scheme;
            trace_pal_football_stage(ram, *ctx, port, stage_address, object, 0, false, scheme, Result::entry);
            trace_pal_football_stage(ram, *ctx, port, stage_address, object, 0, false, scheme,
                                     Result::foreign_packet);
        }
        return run_stage(stage, rdram, ctx);
    }

    // The sample, scheme and free binding of this one port, under one lock.
    const platform::FootballStageInput input = platform::football_stage_input(port);
    const platform::FootballSiInput& sample = input.sample;
    auto trace = [&](Result projection) {
        if (!outermost) return;
        const Situation situation = situation_of(stage_address, input.scheme, sample.gamepad, sample.sequence, projection);
        if (trace_settled(port, situation, projection)) return;
        trace_new_situation(ram, *ctx, port, stage_address, object, sample.sequence, sample.gamepad, input.scheme,
                            projection, situation);
    };
    trace(Result::entry);
    if (!sample.gamepad) {
        trace(Result::no_gamepad);
        return run_stage(stage, rdram, ctx);
    }
    if (sample.sequence == 0) {
        trace(Result::no_si_sample);
        return run_stage(stage, rdram, ctx);
    }
    const FootballBindings binding = port_binding(input);
    if (apply_pal_football_input(ram, *ctx, sample.mask, sample.newly_pressed, binding, stage)) {
        trace(Result::applied);
        return;
    }
    trace(pal_football_input_result());
    run_stage(stage, rdram, ctx);
}

void run_football_controller_stage(std::uint8_t* rdram, guest_context* ctx, FootballStageFunction stage) {
    std::uint32_t stage_address = 0;
    for (const std::uint32_t address : football_stage_addresses) {
        if (stage != nullptr && section_registry().find(address) == stage) {
            stage_address = address;
            break;
        }
    }
    run_football_controller_stage(rdram, ctx, stage, stage_address);
}

namespace {

// A hook runs the translated function of its own address, never the
// dispatcher's answer (which is the hook itself).
template <std::uint32_t Address>
void football_stage_hook(std::uint8_t* rdram, guest_context* ctx) {
    guest_function* const stage = section_registry().find(Address);
    if (stage == nullptr) return run_original_guest(Address, rdram, ctx);
    run_football_controller_stage(rdram, ctx, stage, Address);
}

}  // namespace

void normalize_football_controller(std::uint8_t* rdram, guest_context* ctx) {
    football_stage_hook<football_stage_addresses[0]>(rdram, ctx);
}
void process_special_football_controller(std::uint8_t* rdram, guest_context* ctx) {
    football_stage_hook<football_stage_addresses[1]>(rdram, ctx);
}
void process_football_controller(std::uint8_t* rdram, guest_context* ctx) {
    football_stage_hook<football_stage_addresses[2]>(rdram, ctx);
}
void process_auxiliary_football_controller(std::uint8_t* rdram, guest_context* ctx) {
    football_stage_hook<football_stage_addresses[3]>(rdram, ctx);
}

std::span<const HookHandler> football_stage_handlers() {
    static constexpr std::array<HookHandler, 4> handlers{{
        {football_stage_addresses[0], normalize_football_controller},
        {football_stage_addresses[1], process_special_football_controller},
        {football_stage_addresses[2], process_football_controller},
        {football_stage_addresses[3], process_auxiliary_football_controller},
    }};
    return handlers;
}

namespace football_input_detail {

void reset_trace_table() {
    for (PortTrace& trace : trace_table()) trace.mutex.lock();
    trace_generation.fetch_add(1, std::memory_order_acq_rel);
    for (PortTrace& trace : trace_table()) {
        std::lock_guard lock(trace.mutex, std::adopt_lock);
        trace.lines = 0;
        trace.situations = 0;
        trace.entry_printed = false;
        trace.recorded = {};
        trace.entry_done.store(false, std::memory_order_release);
        trace.full.store(false, std::memory_order_release);
    }
}

}  // namespace football_input_detail

}  // namespace kesvara
