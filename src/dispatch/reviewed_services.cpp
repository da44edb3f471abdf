// The wrappers that bind the game's console-library routines to the runtime's
// services, and the resident stubs that stand in the translated code's place
// for the routines it leaves out.
#include "kesvara/reviewed_services.hpp"

#include "kesvara/service_call.hpp"
#include "runtime/os_entry_points.hpp"
#include "runtime/pi.hpp"

namespace kesvara {
namespace {

#define KESVARA_REVIEWED_WRAPPER(address, routine, stub)                                    \
    void reviewed_##address(std::uint8_t* rdram, guest_context* ctx) {                      \
        call_service(0x##address##u, #routine, &routine##_hle, rdram, ctx);                 \
    }
KESVARA_REVIEWED_SERVICE_LIST(KESVARA_REVIEWED_WRAPPER)
#undef KESVARA_REVIEWED_WRAPPER

}  // namespace

guest_function* reviewed_service(std::uint32_t address) {
    switch (address) {
#define KESVARA_REVIEWED_CASE(address, routine, stub) \
    case 0x##address##u:                              \
        return &reviewed_##address;
        KESVARA_REVIEWED_SERVICE_LIST(KESVARA_REVIEWED_CASE)
#undef KESVARA_REVIEWED_CASE
    default:
        return nullptr;
    }
}

}  // namespace kesvara

#define KESVARA_REVIEWED_STUB_1(address, routine)                                               \
    extern "C" void func_##address##_resident(std::uint8_t* rdram, guest_context* ctx) {        \
        kesvara::call_service(0x##address##u, #routine, &routine##_hle, rdram, ctx);            \
    }
#define KESVARA_REVIEWED_STUB_0(address, routine)
#define KESVARA_REVIEWED_STUB(address, routine, stub) KESVARA_REVIEWED_STUB_##stub(address, routine)
KESVARA_REVIEWED_SERVICE_LIST(KESVARA_REVIEWED_STUB)
#undef KESVARA_REVIEWED_STUB
#undef KESVARA_REVIEWED_STUB_0
#undef KESVARA_REVIEWED_STUB_1
