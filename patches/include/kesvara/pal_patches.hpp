// The translated patch routines this build carries.
#pragma once

#include "guest/guest.h"

namespace kesvara {

// The sky patch (the game's sky routine with eight tile columns written
// through kesvara_pal_sky_emit), or null when the build has no patch source.
guest_function* pal_wide_sky_patch();

}  // namespace kesvara
