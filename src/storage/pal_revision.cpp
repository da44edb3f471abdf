#include "kesvara/pal_revision.hpp"

#ifndef KESVARA_PAL_ROM_SHA256
#error "KESVARA_PAL_ROM_SHA256 must be defined by the build (empty when unknown)"
#endif

namespace kesvara {

// The digest comes from the build setting KESVARA_PAL_ROM_SHA256. When it is
// empty the text below is not 64 characters long, so no image passes the check.
const RomRevision pal_revision{
    "kesvara-pal-en-de-rev0",
    KESVARA_PAL_ROM_SHA256,
    "kesvara-pal-en-de.z64",
    "Europe revision 0 (English/German); English release",
    0,
    50,
    49656530,
    0x6BFF0,
};

}  // namespace kesvara
