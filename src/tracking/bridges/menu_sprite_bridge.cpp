// The menu-sprite bridge: while one display list runs, the F3DEX2 decoder's
// rectangle handlers and the interpreter's extended-command handler are
// wrapped so that each draw call a menu rectangle opens carries the menu
// element id the task's snapshot gives the rectangle's command.
#include "kesvara/menu_sprite_bridge.hpp"

#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "kesvara/menu_sprite_match.hpp"
#include "prism/prism_gbi.hpp"
#include "prism/prism_interpreter.hpp"
#include "prism/prism_state.hpp"
#include "prism/prism_workload_queue.hpp"

namespace kesvara {
namespace {

constexpr std::size_t rectangle_opcode = 0xE4;
constexpr std::size_t flip_opcode = 0xE5;
constexpr std::size_t fill_opcode = 0xF6;
constexpr std::uint32_t extended_texrect = 0x64000002u;
constexpr std::uint32_t extended_fillrect = 0x64000003u;
// Bound, in bytes from rdram, on the command offsets tracked_id looks up: 8 MiB, so with the
// multiple-of-8 rule the last accepted offset is 0x7FFFF8.
constexpr std::uint64_t tracked_memory = 0x800000u;

// What the wrappers need for one installation: the handlers they forward to and the data for the
// ids. The map and the bridge's Holder share it, and each wrapper call holds its own reference
// while the saved handler runs.
struct Binding {
    Prism::State* state = nullptr;
    Prism::GBI* gbi = nullptr;
    Prism::GBIHandler rectangle_handler = nullptr;
    Prism::GBIHandler flip_handler = nullptr;
    Prism::GBIHandler fill_handler = nullptr;
    Prism::GBIHandler extended_handler = nullptr;
    std::shared_ptr<const MenuSpriteTaskSnapshot> snapshot;
    bool enabled = false;
};

// Guards bindings and the swapping of handlers. The constructor takes the stamp mutex while
// holding this one, so code holding the stamp mutex must not wait for this one.
std::mutex mutex;
std::unordered_map<Prism::State*, std::shared_ptr<Binding>> bindings;

// The lock is released on return, before the saved handler runs, so a handler does not run under
// the mutex.
std::shared_ptr<Binding> binding(Prism::State* state) {
    std::lock_guard lock(mutex);
    const auto found = bindings.find(state);
    // A wrapper sits in a table only while its binding is registered.
    if (found == bindings.end()) std::abort();
    return found->second;
}

// The element id of the rectangle whose command `command` points at.
std::uint32_t tracked_id(const Binding& binding, const Prism::State* state, const Prism::DisplayList* command) {
    // An id of 0 means no menu element. It is also the answer for a command outside rdram, such as
    // one in a list the host built itself.
    if (!binding.enabled || binding.snapshot == nullptr || state->rdram == nullptr) return 0;
    const auto* at = reinterpret_cast<const std::uint8_t*>(command);
    if (at < state->rdram) return 0;
    const auto offset = static_cast<std::uint64_t>(at - state->rdram);
    if (offset >= tracked_memory || offset % 8 != 0) return 0;
    const auto found = binding.snapshot->commands.find(static_cast<std::uint32_t>(offset));
    return found == binding.snapshot->commands.end() ? 0 : found->second;
}

// Runs `handler` and tags the draw call it opens, if it opens one.
void run_tagged(Prism::State* state, Prism::DisplayList** command, Prism::GBIHandler handler, std::uint32_t id) {
    // A reference, so after the handler it shows the draw call then pending, while the two counts
    // below are copies from before it.
    Prism::DrawCall& pending = state->drawCall;
    const Prism::Workload& workload = state->currentWorkload();
    const std::uint32_t triangles = pending.triangleCount;
    const std::uint32_t closed = workload.gameCallCount;
    handler(state, command);
    const Prism::Workload& after = state->currentWorkload();
    // The handler opened a call if none was pending before, or if the closed-call count changed
    // and triangles are pending again. A rectangle that merely joins a pending call leaves that
    // call's id alone: with 2 triangles before, 4 after and the same count, nothing is written.
    if (pending.triangleCount > 0 && (triangles == 0 || after.gameCallCount != closed)) pending.menuElementId = id;
}

void rectangle(Prism::State* state, Prism::DisplayList** command) {
    const std::shared_ptr<Binding> bound = binding(state);
    // The id is looked up before run_tagged starts, because the handler is given the command
    // pointer itself and may advance it.
    run_tagged(state, command, bound->rectangle_handler, tracked_id(*bound, state, *command));
}

void flip(Prism::State* state, Prism::DisplayList** command) {
    const std::shared_ptr<Binding> bound = binding(state);
    // Passing 0 is not idle: it clears the id an earlier menu rectangle left in the pending draw
    // call's record, so a flipped rectangle that opens a call does not inherit it.
    run_tagged(state, command, bound->flip_handler, 0);
}

void fill(Prism::State* state, Prism::DisplayList** command) {
    const std::shared_ptr<Binding> bound = binding(state);
    run_tagged(state, command, bound->fill_handler, 0);
}

void extended(Prism::State* state, Prism::DisplayList** command) {
    const std::shared_ptr<Binding> bound = binding(state);
    // Copied before the handler runs, and compared as a whole word, so other extended commands go
    // straight through without touching the id.
    const std::uint32_t w0 = (*command)->w0;
    if (w0 == extended_texrect) {
        run_tagged(state, command, bound->extended_handler, tracked_id(*bound, state, *command));
    } else if (w0 == extended_fillrect) {
        run_tagged(state, command, bound->extended_handler, 0);
    } else {
        bound->extended_handler(state, command);
    }
}

}  // namespace

struct MenuSpriteBridge::Holder {
    std::shared_ptr<Binding> binding;
};

MenuSpriteBridge::MenuSpriteBridge(Prism::State* state, Prism::GBI* gbi,
                                   std::shared_ptr<const MenuSpriteTaskSnapshot> snapshot, bool enabled) {
    if (state == nullptr || gbi == nullptr) return;
    Prism::Interpreter* interpreter = state->ext.interpreter;
    if (interpreter == nullptr || interpreter->currentGBI != gbi) return;
    if (gbi->family != Prism::MicrocodeFamily::F3DEX2) return;
    if (gbi->handlers[rectangle_opcode] == nullptr || gbi->handlers[flip_opcode] == nullptr ||
        gbi->handlers[fill_opcode] == nullptr || interpreter->extendedHandler == nullptr)
        return;
    // The stamp at the end of the constructor is made for this queue's write slot, so without a
    // queue nothing is installed.
    if (state->ext.workloadQueue == nullptr) return;

    std::lock_guard lock(mutex);
    if (bindings.contains(state)) return;
    // The table may already hold the wrappers through another state. Saving a wrapper as the
    // original handler would make it call itself without end.
    if (gbi->handlers[rectangle_opcode] == &rectangle || interpreter->extendedHandler == &extended) return;
    auto bound = std::make_shared<Binding>();
    bound->state = state;
    bound->gbi = gbi;
    bound->rectangle_handler = gbi->handlers[rectangle_opcode];
    bound->flip_handler = gbi->handlers[flip_opcode];
    bound->fill_handler = gbi->handlers[fill_opcode];
    bound->extended_handler = interpreter->extendedHandler;
    bound->snapshot = std::move(snapshot);
    bound->enabled = enabled;
    // Registered before the table is changed, since binding() aborts for a state it cannot find.
    bindings[state] = bound;
    holder_ = std::make_unique<Holder>(Holder{bound});

    gbi->handlers[fill_opcode] = &fill;
    gbi->handlers[rectangle_opcode] = &rectangle;
    gbi->handlers[flip_opcode] = &flip;
    interpreter->extendedHandler = &extended;
    // Starts the list without an id left over from an earlier one.
    state->drawCall.menuElementId = 0;
    // Done even when disabled or without a snapshot: the stamp then marks the workload as
    // unusable, which keeps the render scope from pairing it.
    record_menu_workload(&state->ext.workloadQueue->writeSlot(), bound->snapshot.get(), enabled);
}

MenuSpriteBridge::~MenuSpriteBridge() {
    if (!holder_) return;
    const Binding& bound = *holder_->binding;
    {
        std::lock_guard lock(mutex);
        Prism::GBI& gbi = *bound.gbi;
        // Each handler is put back only if the wrapper is still in place, so a replacement made in
        // the meantime survives.
        if (gbi.handlers[fill_opcode] == &fill) gbi.handlers[fill_opcode] = bound.fill_handler;
        if (gbi.handlers[rectangle_opcode] == &rectangle) gbi.handlers[rectangle_opcode] = bound.rectangle_handler;
        if (gbi.handlers[flip_opcode] == &flip) gbi.handlers[flip_opcode] = bound.flip_handler;
        Prism::Interpreter* interpreter = bound.state->ext.interpreter;
        if (interpreter != nullptr && interpreter->extendedHandler == &extended)
            interpreter->extendedHandler = bound.extended_handler;
        // Comes after the handlers are restored, still under the lock. The reference bound stays
        // valid because holder_ keeps the binding alive until the reset below.
        bindings.erase(bound.state);
    }
    holder_.reset();
}

bool MenuSpriteBridge::installed() const { return holder_ != nullptr; }

}  // namespace kesvara
