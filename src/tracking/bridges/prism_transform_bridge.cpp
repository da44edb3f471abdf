// The transform bridge: while one display list runs, the renderer's G_MTX and
// G_POPMTX handlers of the F3DEX2 decoder are wrapped so that each matrix the
// renderer loads gets the transform group the task's snapshot gives it.
#include "kesvara/prism_transform_bridge.hpp"

#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "prism/prism_gbi.hpp"
#include "prism/prism_interpreter.hpp"
#include "prism/prism_rsp_operations.hpp"
#include "prism/prism_state.hpp"

namespace kesvara {
namespace {

// The constructor saves a decoder table's two matrix handlers, puts wrappers in their place and
// registers a Binding under that table. Each wrapper runs the saved handler first and then
// compares the model-view stack's size before and after, so that the stack of group ids grows and
// shrinks with the matrix stack. A model matrix is looked up by address in the snapshot, a
// projection is matched against the layout's camera addresses, and a model matrix multiplied in
// without a tag of its own keeps its parent's group. The destructor puts the handlers back.
constexpr std::size_t matrix_opcode = 0xDA;
constexpr std::size_t pop_opcode = 0xD8;

struct Binding {
    Prism::State* state = nullptr;
    Prism::GBI* gbi = nullptr;
    Prism::GBIHandler matrix_handler = nullptr;
    Prism::GBIHandler pop_handler = nullptr;
    std::shared_ptr<const TransformTaskSnapshot> snapshot;
    bool enabled = false;
    TransformBridgeStats stats;
    // The renderer's RSP operations, for the current projection's type.
    const Prism::RSPOperations* operations = nullptr;
    // The decoder's G_MTX parameter bits, read once at installation.
    std::uint32_t push_bit = 0, projection_bit = 0, load_bit = 0;
};

struct Registry {
    std::mutex mutex;
    std::unordered_map<Prism::GBI*, std::shared_ptr<Binding>> bindings;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

// The twelve component settings of a group, in the renderer's order.
struct Row {
    bool decompose;
    std::uint8_t position, rotation, scale, skew, perspective, vertex, texcoord, tile, look_at, ordering, aspect, edit;
};
// The three rows differ in few places. Only the model row decomposes the matrix, only the camera
// row sets perspective (to 2), and the ignored row has 0 for every component from position to
// texcoord.
constexpr Row model_row{true, 1, 1, 2, 0, 0, 0, 0, 2, 2, 1, 0, 0};
constexpr Row camera_row{false, 1, 1, 2, 0, 2, 0, 0, 2, 2, 1, 0, 0};
constexpr Row ignored_row{false, 0, 0, 0, 0, 0, 0, 0, 2, 2, 1, 0, 0};

void set_group(Prism::RSPInterface& rsp, std::uint32_t id, bool push, bool projection, const Row& row) {
    rsp.matrixId(id, push, projection, row.decompose, row.position, row.rotation, row.scale, row.skew, row.perspective,
                 row.vertex, row.texcoord, row.tile, row.look_at, row.ordering, row.aspect, row.edit, false, false);
}

// The lock covers only the lookup; the shared pointer keeps the binding alive for the rest of the
// handler.
std::shared_ptr<Binding> binding_of(Prism::State* state) {
    Prism::GBI* gbi = state->ext.interpreter->currentGBI;
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    const auto found = r.bindings.find(gbi);
    // A wrapper sits in a table only while its binding is registered.
    if (found == r.bindings.end()) std::abort();
    return found->second;
}

// A constant the decoder does not define gives 0, and a test against that bit is then false for
// every command.
std::uint32_t constant(const Prism::GBI& gbi, Prism::F3DENUM which) {
    const auto found = gbi.constants.find(which);
    return found == gbi.constants.end() ? 0 : found->second;
}

bool perspective_projection(const Binding& binding) {
    return binding.operations != nullptr &&
           binding.operations->getCurrentProjectionType() == Prism::Projection::Type::Perspective;
}

void matrix_callback(Prism::State* state, Prism::DisplayList** command) {
    const std::shared_ptr<Binding> binding = binding_of(state);
    Prism::Interpreter& interpreter = *state->ext.interpreter;
    Prism::RSPInterface& rsp = *interpreter.rsp;
    // Parameters, address and stack size are taken before the saved handler runs, as it may move
    // the command pointer and does change the stack.
    const std::uint32_t parameters = (*command)->w0 & 0xFFu;
    const std::uint32_t address = rsp.fromSegmentedMasked((*command)->w1);
    const std::int32_t stack_before = state->rsp->modelViewStackSize;
    binding->matrix_handler(state, command);
    if (binding->state != state) return;

    // F3DEX2 stores the push bit inverted, and the XOR undoes that: with a push bit of 1,
    // parameters 0x03 become 0x02.
    const std::uint32_t p = parameters ^ binding->push_bit;
    const bool projection = (p & binding->projection_bit) != 0;
    const bool load = (p & binding->load_bit) != 0;
    // Judged by what the stack did, not by the push bit: if the handler did not grow the stack, no
    // group may be pushed either, or later pops would drop the wrong ids.
    const bool pushed = !projection && state->rsp->modelViewStackSize > stack_before;
    TransformBridgeStats& stats = binding->stats;
    ++stats.matrix_calls;

    const TransformTaskSnapshot* snapshot = binding->snapshot.get();
    auto ignore = [&] {
        // Group 0 is still pushed when the matrix was, so that the two stacks stay level for the
        // pop that follows.
        set_group(rsp, 0, pushed, projection, ignored_row);
        ++stats.ignored_groups;
    };
    if (!binding->enabled || snapshot == nullptr) return ignore();

    if (load && !projection) {
        const std::optional<TransformTag> tag = snapshot->lookup(address);
        if (!tag) return ignore();
        Row row = model_row;
        std::uint32_t id = tag->id;
        if (snapshot->model_scope_present) {
            // A record in the model scope takes its slot's id in place of the tag's, and gets
            // vertex interpolation as well. Slots with a zero record or id are empty, and the
            // first match wins.
            for (const TransformModelScope::Slot& slot : snapshot->model_scope.slots) {
                if (slot.record != 0 && slot.id != 0 && tag->record == slot.record) {
                    id = slot.id;
                    row.vertex = 1;
                    break;
                }
            }
        }
        set_group(rsp, id, pushed, false, row);
        ++stats.model_groups;
        return;
    }

    // The projection's type only now: model loads, most of a list's
    // matrices, never ask it.
    const TransformGuestLayout& layout = snapshot->layout;
    // Only the low 16 bits of the scene are compared with the layout's.
    if (!perspective_projection(*binding) || static_cast<std::uint16_t>(snapshot->scene) != layout.match_scene)
        return ignore();
    if (projection) {
        std::uint32_t camera = 0;
        bool known = false;
        // A loaded projection must be one of the two perspective matrices and takes camera id 0. A
        // multiplied one is told apart by address: camera addresses 2 and 3 take id 1, addresses 0
        // and 1 take id 0.
        if (load) {
            known = address == layout.perspective_addresses[0] || address == layout.perspective_addresses[1];
            camera = snapshot->camera_ids[0];
        } else if (address == layout.camera_addresses[2] || address == layout.camera_addresses[3]) {
            known = true;
            camera = snapshot->camera_ids[1];
        } else if (address == layout.camera_addresses[0] || address == layout.camera_addresses[1]) {
            known = true;
            camera = snapshot->camera_ids[0];
        }
        // An id of 0 means that the snapshot has no camera here, and the matrix is treated as an
        // unknown one.
        if (!known || camera == 0) return ignore();
        set_group(rsp, camera, false, true, camera_row);
        ++stats.camera_groups;
        return;
    }

    if (const std::optional<TransformTag> tag = snapshot->lookup(address)) {
        set_group(rsp, tag->id, pushed, false, model_row);
        ++stats.model_groups;
        return;
    }
    // Without a push the current group simply stays in force. With one, it is copied to the new
    // level, so that the matching pop removes the copy and uncovers the original.
    ++stats.inherited_groups;
    if (pushed) {
        const Prism::TransformGroup top = state->rsp->modelViewIdStack[std::size_t(state->rsp->modelViewIdStackSize - 1)];
        rsp.matrixId(top.groupId, true, false, top.decompose != 0, top.positionInterpolation, top.rotationInterpolation,
                     top.scaleInterpolation, top.skewInterpolation, top.perspectiveInterpolation,
                     top.vertexInterpolation, top.texcoordInterpolation, top.tileInterpolation,
                     top.lookAtInterpolation, top.ordering, top.aspectRatio, top.editable, false, false);
    }
}

void pop_callback(Prism::State* state, Prism::DisplayList** command) {
    const std::shared_ptr<Binding> binding = binding_of(state);
    const std::int32_t before = state->rsp->modelViewStackSize;
    binding->pop_handler(state, command);
    if (binding->state != state) return;
    const std::int32_t lost = before - state->rsp->modelViewStackSize;
    // Drops as many ids as matrices were really popped, but leaves the bottom id in place. If the
    // matrix stack falls from 5 to 2 while 3 ids are held, min(3, 2) = 2 ids go.
    const std::int32_t count = std::min(lost, state->rsp->modelViewIdStackSize - 1);
    if (count > 0) state->ext.interpreter->rsp->popMatrixId(static_cast<std::uint8_t>(std::min(count, 255)), false);
}

}  // namespace

struct PrismTransformBridge::Holder {
    std::shared_ptr<Binding> binding;
};

PrismTransformBridge::PrismTransformBridge(Prism::State* state, Prism::GBI* gbi,
                                           std::shared_ptr<const TransformTaskSnapshot> snapshot, bool enabled) {
    if (state == nullptr || !state->rsp || state->ext.interpreter == nullptr || state->ext.interpreter->rsp == nullptr)
        return;
    if (gbi == nullptr || gbi != state->ext.interpreter->currentGBI || gbi->family != Prism::MicrocodeFamily::F3DEX2)
        return;
    if (gbi->handlers[matrix_opcode] == nullptr || gbi->handlers[pop_opcode] == nullptr) return;

    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // A table is wrapped once at most; a second bridge would save the first one's wrappers as the
    // handlers to call and then recurse.
    if (r.bindings.contains(gbi)) return;
    if (gbi->handlers[matrix_opcode] == &matrix_callback || gbi->handlers[pop_opcode] == &pop_callback) return;
    auto binding = std::make_shared<Binding>();
    binding->state = state;
    binding->gbi = gbi;
    binding->matrix_handler = gbi->handlers[matrix_opcode];
    binding->pop_handler = gbi->handlers[pop_opcode];
    binding->snapshot = std::move(snapshot);
    binding->enabled = enabled;
    // Null when the rsp is of another kind. Loaded model matrices still get their groups then, but
    // projections and multiplied matrices are ignored.
    binding->operations = dynamic_cast<const Prism::RSPOperations*>(state->ext.interpreter->rsp);
    binding->push_bit = constant(*gbi, Prism::F3DENUM::MATRIX_PUSH);
    binding->projection_bit = constant(*gbi, Prism::F3DENUM::MATRIX_PROJECTION);
    binding->load_bit = constant(*gbi, Prism::F3DENUM::MATRIX_LOAD);
    holder_ = std::make_unique<Holder>(Holder{binding});
    // The last step that can throw comes before the table is changed. The holder already has its
    // own reference, so the local one may be moved.
    r.bindings.emplace(gbi, std::move(binding));
    gbi->handlers[matrix_opcode] = &matrix_callback;
    gbi->handlers[pop_opcode] = &pop_callback;
    Prism::RSPInterface& rsp = *state->ext.interpreter->rsp;
    // Starts both the projection and the model-view side in group 0, so that draws ahead of the
    // first matrix do not take on a group left from before.
    set_group(rsp, 0, false, true, ignored_row);
    set_group(rsp, 0, false, false, ignored_row);
}

PrismTransformBridge::~PrismTransformBridge() {
    if (!holder_) return;
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    const Binding& binding = *holder_->binding;
    Prism::GBI* gbi = binding.gbi;
    if (gbi->handlers[matrix_opcode] == &matrix_callback) gbi->handlers[matrix_opcode] = binding.matrix_handler;
    if (gbi->handlers[pop_opcode] == &pop_callback) gbi->handlers[pop_opcode] = binding.pop_handler;
    r.bindings.erase(gbi);
    // Last, because `binding` refers to the object the holder owns.
    holder_.reset();
}

bool PrismTransformBridge::installed() const { return holder_ != nullptr; }

TransformBridgeStats PrismTransformBridge::stats() const { return holder_ ? holder_->binding->stats : TransformBridgeStats{}; }

}  // namespace kesvara
