/* The match overlay's two projection routines. */
#include "projection.h"

AT(802554EC) void project_match_a(void) { PROJECTION(1); }
AT(80255A6C) void project_match_b(void) { PROJECTION(2); }
