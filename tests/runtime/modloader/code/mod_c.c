/* Mod C: imports a function of an optional dependency that is not there. */
#include "kesvara_mod.h"

KMOD_IMPORT("mod_missing", int, missing_func, (void));

int c_value(void) { return 5; }

int c_call_missing(void) { return missing_func(); }
