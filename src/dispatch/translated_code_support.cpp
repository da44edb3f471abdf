// What the game's translated code needs from the program beyond the lookup:
// the stop for a floating register the current register mode cannot name.
// Kept alone in its unit so that test programs with their own definition
// never pull it in.
#include <string>

#include "dispatch_internal.hpp"
#include "guest/guest.h"

extern "C" void translated_fr_error(guest_context*, int fpr) {
    kesvara::dispatch_detail::stop_execution("Odd floating register f" + std::to_string(fpr) +
                            " used while the registers are paired (Status.FR clear)");
}
