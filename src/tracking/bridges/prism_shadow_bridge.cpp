// The shadow bridge: while one display list runs, the renderer's G_VTX,
// G_SETPRIMDEPTH and G_SETOTHERMODE_L handlers of the F3DEX2 decoder are
// wrapped. Shadow vertex loads are recorded under the shadow's own transform
// group, and the game's near-shadow list gets a primitive depth just short of
// 1 while it draws.
#include "kesvara/prism_shadow_bridge.hpp"

#include <bit>
#include <exception>
#include <mutex>
#include <span>
#include <unordered_map>

#include "kesvara/pal_projected_shadow.hpp"
#include "prism/prism_gbi.hpp"
#include "prism/prism_interpreter.hpp"
#include "prism/prism_rsp_operations.hpp"
#include "prism/prism_state.hpp"

namespace kesvara {
namespace {

// The constructor swaps entries of a decoder's handler table for the wrappers below and registers
// a Binding under that table. Each wrapper finds the Binding again through the interpreter's
// current table and forwards to the handler saved there. The vertex wrapper changes the transform
// group around the saved call. The depth wrapper changes the top of the primitive depth stack
// after it, and the next depth command, a matching other-mode command or the destructor puts the
// old value back. The mutex guards the map of bindings, not the fields inside a Binding, which the
// wrappers change without it.
struct Binding {
    Prism::State* state = nullptr;
    Prism::GBI* gbi = nullptr;
    Prism::GBIHandler saved_vertex = nullptr;
    Prism::GBIHandler saved_depth = nullptr;
    Prism::GBIHandler saved_other_mode = nullptr;
    Prism::RDP* override_rdp = nullptr;
    std::int32_t override_level = 0;
    float saved_depth_z = 0.0f;
    bool override_active = false;
    std::shared_ptr<const PalShadowTaskSnapshot> snapshot;
    bool enabled = false;
    std::uint64_t vertex_commands = 0;
    std::uint64_t tagged_loads = 0;
};

constexpr std::size_t vertex_opcode = 0x01;
constexpr std::size_t depth_opcode = 0xEE;
constexpr std::size_t other_mode_opcode = 0xE2;
constexpr std::uint32_t first_id = shadow_vertices_detail::first_shadow_id;
constexpr std::uint32_t last_id = shadow_vertices_detail::last_shadow_id;
// A physical address: the stack's entry is masked with 0x1FFFFFFF before the comparison, so
// 0x801A3F00 matches too.
constexpr std::uint32_t shadow_matrix = 0x1A3F00u;
constexpr std::uint32_t near_depth_command = 0x83AE8u;
constexpr float override_depth = std::bit_cast<float>(0x3F7FFE40u);  // 0.9999733

std::mutex bindings_mutex;
std::unordered_map<Prism::GBI*, std::shared_ptr<Binding>> bindings;

// Returns a shared pointer, so the binding stays alive after the lock is released. A failure to
// lock ends the process instead of letting an exception pass out through a handler.
std::shared_ptr<Binding> find(Prism::State* state) {
    if (state == nullptr || state->ext.interpreter == nullptr) return nullptr;
    std::unique_lock lock(bindings_mutex, std::defer_lock);
    try {
        lock.lock();
    } catch (...) {
        std::terminate();
    }
    const auto found = bindings.find(state->ext.interpreter->currentGBI);
    return found == bindings.end() ? nullptr : found->second;
}

// A wrapper runs only while its binding is registered.
std::shared_ptr<Binding> bound(Prism::State* state) {
    auto binding = find(state);
    // Without a binding there is no saved handler to forward the command to, so the wrapper cannot
    // go on.
    if (!binding) std::terminate();
    return binding;
}

// If the interpreter's rsp is not an RSPOperations the cast gives null and the answer is false,
// which rules out both the shadow groups and the depth override.
bool perspective(Prism::State* state) {
    const auto* operations = dynamic_cast<const Prism::RSPOperations*>(state->ext.interpreter->rsp);
    return operations != nullptr && operations->getCurrentProjectionType() == Prism::Projection::Type::Perspective;
}

bool match_snapshot(const Binding& binding) { return binding.snapshot && binding.snapshot->scene == 0x604u; }

// Does nothing to the stack when no override is active, so callers need not check first. It writes
// to the slot remembered at the start, not to the current top, and only while the state still has
// the same RDP. The flag is cleared even when nothing could be put back.
void end_override(Binding& binding, Prism::State* state) {
    if (binding.override_active && state->rdp.get() == binding.override_rdp && binding.override_level >= 1 &&
        binding.override_level <= 16) {
        binding.override_rdp->primDepthStack[std::size_t(binding.override_level - 1)].x = binding.saved_depth_z;
        state->updateDrawStatusAttribute(Prism::DrawAttribute::PrimDepth);
    }
    binding.override_active = false;
}

std::optional<std::uint32_t> shadow_id(const Binding& binding, Prism::State* state, std::uint32_t w0,
                                       std::uint32_t address) {
    // The cheap tests first: most loads are no shadow's.
    if (w0 != 0x0101C038u && w0 != 0x0100C018u && w0 != 0x01018030u && w0 != 0x01008010u && w0 != 0x01010020u)
        return std::nullopt;
    if (binding.state != state || !binding.enabled || !match_snapshot(binding)) return std::nullopt;
    const Prism::RSP& rsp = *state->rsp;
    // Besides guarding the index below, this promises vertex_callback at least one entry on the id
    // stack whenever an id is returned.
    if (rsp.modelViewStackSize < 1 || rsp.modelViewStackSize > 32 || rsp.modelViewIdStackSize < 1) return std::nullopt;
    if ((rsp.modelViewPhysicalAddresses[std::size_t(rsp.modelViewStackSize - 1)] & 0x1FFFFFFFu) != shadow_matrix)
        return std::nullopt;
    if (!perspective(state)) return std::nullopt;
    // F3DEX2 packs the vertex count and the index just past the last vertex. 0x0101C038 gives
    // count 0x1C = 28 and end 0x38 / 2 = 28, so first is 0, as it is for the other four accepted
    // words.
    const std::uint32_t count = (w0 >> 12) & 0xFFu;
    const std::uint32_t first = ((w0 >> 1) & 0x7Fu) - count;
    const auto id = binding.snapshot->lookup(address, count, first);
    if (!id || *id < first_id || *id > last_id) return std::nullopt;
    return id;
}

void vertex_callback(Prism::State* state, Prism::DisplayList** command) {
    const std::shared_ptr<Binding> binding = bound(state);
    ++binding->vertex_commands;
    Prism::RSPInterface& rsp = *state->ext.interpreter->rsp;
    // Both words are read before the saved handler runs, because it receives the command pointer
    // by address and may move it.
    const std::uint32_t w0 = (*command)->w0;
    const std::uint32_t address = rsp.fromSegmentedMasked((*command)->w1);
    const auto id = shadow_id(*binding, state, w0, address);
    if (!id) {
        binding->saved_vertex(state, command);
        return;
    }
    // Copied by value before the group is changed, so that the old settings can be put back after
    // the load.
    const Prism::TransformGroup top = state->rsp->modelViewIdStack[std::size_t(state->rsp->modelViewIdStackSize - 1)];
    // Changes the current group in place, without a push. Only the vertex and ordering settings
    // are 1; the matrix components are all 0.
    rsp.matrixId(*id, false, false, false, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, false, false);
    // No matrix is loaded here, so the change has to be flagged by hand, and again once the old
    // group is back.
    rsp.setModelViewProjChanged(true);
    ++binding->tagged_loads;
    binding->saved_vertex(state, command);
    rsp.matrixId(top.groupId, false, false, top.decompose != 0, top.positionInterpolation, top.rotationInterpolation,
                 top.scaleInterpolation, top.skewInterpolation, top.perspectiveInterpolation, top.vertexInterpolation,
                 top.texcoordInterpolation, top.tileInterpolation, top.lookAtInterpolation, top.ordering,
                 top.aspectRatio, top.editable, false, false);
    rsp.setModelViewProjChanged(true);
}

// The snapshot draws a game near shadow of its own epoch with a valid id pair.
bool near_shadow_captured(const PalShadowTaskSnapshot& snapshot) {
    for (const PalShadowCapture& c : snapshot.captures)
        if (c.epoch == snapshot.epoch && c.id >= first_id && c.id < c.second_id && c.second_id <= last_id) return true;
    return false;
}

// Callers index the depth stack with size - 1, so an empty stack must be refused as well as an
// oversized one.
bool stack_depth(std::int32_t size) { return size >= 1 && size <= 16; }

// Judges the state as it stands before the depth command takes effect, so it must be called ahead
// of the saved handler. Each test must hold, from the command's place in guest memory to the
// colour it will draw with.
bool override_wanted(const Binding& binding, Prism::State* state, const Prism::DisplayList* command) {
    if (!state->rdp || state->rdram == nullptr || !match_snapshot(binding) || !perspective(state)) return false;
    // Compares host addresses: the same two words anywhere else in memory do not count.
    if (reinterpret_cast<const std::uint8_t*>(command) != state->fromRDRAM(near_depth_command)) return false;
    if (command->w0 != 0xEE000000u || command->w1 != 0x7FFF7FFFu) return false;
    if (!verified_pal_near_shadow_list(std::span<const std::uint8_t>(state->rdram, tracked_guest_memory_size)))
        return false;
    if (!near_shadow_captured(*binding.snapshot)) return false;
    const Prism::RDP& rdp = *state->rdp;
    if (!stack_depth(rdp.primDepthStackSize) || !stack_depth(rdp.primColorStackSize) ||
        !stack_depth(rdp.combineStackSize))
        return false;
    // Bit 2 of the low word is set, so depth comes from the primitive depth, and the masked bits
    // of the high word select two-cycle mode.
    if (rdp.otherMode.L != 0x005049FCu || (rdp.otherMode.H & 0x300000u) != 0x100000u) return false;
    // The renderer keeps a combine command as its second word above its first.
    if (rdp.combine() != 0xFFFDF6FBFCFFFFFFull) return false;
    const auto& colour = rdp.primColor();
    const float red = colour.x, green = colour.y, blue = colour.z, alpha = colour.w;
    // Black, with an alpha of exactly 170/255 or 100/255, compared bit for bit.
    return red == 0.0f && green == 0.0f && blue == 0.0f &&
           (std::bit_cast<std::uint32_t>(alpha) == 0x3F2AAAABu || std::bit_cast<std::uint32_t>(alpha) == 0x3EC8C8C9u);
}

void primitive_depth_callback(Prism::State* state, Prism::DisplayList** command) {
    const std::shared_ptr<Binding> binding = bound(state);
    if (binding->state != state) {
        binding->saved_depth(state, command);
        return;
    }
    // The old override ends first, so that the tests and the saved handler see the real depth and
    // not the replaced one.
    end_override(*binding, state);
    const bool wanted = override_wanted(*binding, state, *command);
    binding->saved_depth(state, command);
    if (!wanted) return;
    Prism::RDP& rdp = *state->rdp;
    auto& depth = rdp.primDepthStack[std::size_t(rdp.primDepthStackSize - 1)];
    const float z = depth.x;
    const float dz = depth.y;
    // The command's 0x7FFF7FFF must have come out as z = 1.0 and dz = 0x7FFF / 0xFFFF, about
    // 0.49999. With other results the depth is left alone.
    if (z != 1.0f || std::bit_cast<std::uint32_t>(dz) != 0x3EFFFF00u) return;
    binding->override_rdp = &rdp;
    // The level is the stack size, counted from 1, so end_override finds this same slot at level -
    // 1 even if the stack has grown or shrunk since.
    binding->override_level = rdp.primDepthStackSize;
    binding->saved_depth_z = z;
    binding->override_active = true;
    depth.x = override_depth;
    state->updateDrawStatusAttribute(Prism::DrawAttribute::PrimDepth);
}

void other_mode_callback(Prism::State* state, Prism::DisplayList** command) {
    const std::shared_ptr<Binding> binding = bound(state);
    const std::uint32_t w0 = (*command)->w0;
    const std::uint32_t w1 = (*command)->w1;
    binding->saved_other_mode(state, command);
    // This word pair clears the single bit 2 of the low other mode, which turns the depth source
    // back to per-pixel: 0x1D is 32 - 2 - 1. From then on the primitive depth is no longer used,
    // so the override can end.
    if (binding->state == state && w0 == 0xE2001D00u && w1 == 0) end_override(*binding, state);
}

}  // namespace

// holder_ is set only when the constructor has got past all its checks, so it also serves as the
// installed flag.
struct PrismShadowBridge::Holder {
    std::shared_ptr<Binding> binding;
};

PrismShadowBridge::PrismShadowBridge(Prism::State* state, Prism::GBI* gbi,
                                     std::shared_ptr<const PalShadowTaskSnapshot> snapshot, bool enabled) {
    if (state == nullptr || !state->rsp || state->ext.interpreter == nullptr) return;
    // The wrappers look their binding up by the current table, so only that table can be wrapped.
    if (gbi == nullptr || gbi != state->ext.interpreter->currentGBI || gbi->family != Prism::MicrocodeFamily::F3DEX2)
        return;
    if (gbi->handlers[vertex_opcode] == nullptr) return;

    std::lock_guard lock(bindings_mutex);
    // One binding for each table. A second would save the wrapper as its own saved handler and
    // call itself without end.
    if (bindings.contains(gbi) || gbi->handlers[vertex_opcode] == &vertex_callback) return;
    auto binding = std::make_shared<Binding>();
    binding->state = state;
    binding->gbi = gbi;
    binding->saved_vertex = gbi->handlers[vertex_opcode];
    binding->snapshot = std::move(snapshot);
    binding->enabled = enabled;
    holder_ = std::make_unique<Holder>(Holder{binding});
    // All the allocations come before the table is touched, so an exception up to here leaves the
    // handlers as they were.
    bindings.emplace(gbi, binding);
    gbi->handlers[vertex_opcode] = &vertex_callback;
    // These two go in together or not at all, since one starts the override and the other ends it.
    // The vertex wrapper works without them.
    if (state->rdp && state->rdram != nullptr && gbi->handlers[depth_opcode] != nullptr &&
        gbi->handlers[other_mode_opcode] != nullptr) {
        binding->saved_depth = gbi->handlers[depth_opcode];
        binding->saved_other_mode = gbi->handlers[other_mode_opcode];
        gbi->handlers[depth_opcode] = &primitive_depth_callback;
        gbi->handlers[other_mode_opcode] = &other_mode_callback;
    }
}

PrismShadowBridge::~PrismShadowBridge() {
    if (!holder_) return;
    std::lock_guard lock(bindings_mutex);
    Binding& binding = *holder_->binding;
    // Runs while the binding is still whole, so that the replaced depth does not outlast the
    // bridge.
    end_override(binding, binding.state);
    Prism::GBI* gbi = binding.gbi;
    // An entry is put back only if it still holds this bridge's wrapper; one that has been
    // replaced since is left as it is.
    if (gbi->handlers[vertex_opcode] == &vertex_callback) gbi->handlers[vertex_opcode] = binding.saved_vertex;
    if (binding.saved_depth != nullptr && gbi->handlers[depth_opcode] == &primitive_depth_callback)
        gbi->handlers[depth_opcode] = binding.saved_depth;
    if (binding.saved_other_mode != nullptr && gbi->handlers[other_mode_opcode] == &other_mode_callback)
        gbi->handlers[other_mode_opcode] = binding.saved_other_mode;
    bindings.erase(gbi);
}

bool PrismShadowBridge::installed() const { return holder_ != nullptr; }

ShadowBridgeStats PrismShadowBridge::stats() const {
    if (!holder_) return {};
    return {holder_->binding->vertex_commands, holder_->binding->tagged_loads};
}

}  // namespace kesvara
