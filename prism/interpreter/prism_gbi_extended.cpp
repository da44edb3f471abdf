#include "prism/prism_gbi_extended.hpp"

#include <cstring>

#include "guest/guest_memory.hpp"
#include "prism/prism_gbi.hpp"
#include "prism/prism_interpreter.hpp"
#include "prism/prism_rsp_interface.hpp"
#include "prism/prism_state.hpp"

namespace Prism {

void GBI_EXTENDED::noOpHook(State* state, DisplayList** dl) {
    const DisplayList& d = **dl;
    if (d.p0(0, 24) != controlMagic) return;
    Interpreter& interpreter = *state->ext.interpreter;
    RSPInterface* rsp = interpreter.rsp;
    const std::uint32_t operand = d.p1(0, 28);
    switch (d.p1(28, 4)) {
    case 0: {
        if (rsp == nullptr) return;
        const std::uint32_t physical = rsp->fromSegmentedMasked(operand);
        if (std::uint64_t{physical} + sizeof(std::uint32_t) > runtime::guest_window_size) {
            interpreter.reportLimit(Interpreter::Limit::Window);
            return;
        }
        const std::uint32_t one = 1;
        std::memcpy(state->fromRDRAM(physical), &one, sizeof(one));
        return;
    }
    case 1:
        state->enableExtendedGBI(std::uint8_t(operand & 0xFF));
        return;
    case 2:
        state->disableExtendedGBI();
        return;
    case 3:
    case 4:
        if (rsp == nullptr) return;
        if (d.p1(28, 4) == 3) {
            if (state->returnStack.size() >= maxReturnStackDepth) {
                interpreter.reportLimit(Interpreter::Limit::ReturnStack);
                return;
            }
            state->pushReturnAddress(*dl);
        }
        *dl = reinterpret_cast<DisplayList*>(state->fromRDRAM(rsp->fromSegmentedMasked(operand))) - 1;
        return;
    default:
        return;
    }
}

}  // namespace Prism
