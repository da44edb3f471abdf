/* The projection routines' shared shape: each multiplies a value the test
 * sets by the game's projection aspect and stores the product where the test
 * reads it. Inputs and outputs lie at fixed guest addresses, so the routines
 * need no data of their own. */
#ifndef ASPECT_GAME_PROJECTION_H
#define ASPECT_GAME_PROJECTION_H

#include "support/guest/guest_access.h"

extern float game_aspect;

#define PROJECTION_INPUT 0x80100000u
#define PROJECTION_OUTPUT(n) (0x80100010u + 4u * (n))

#define PROJECTION(n) (*(volatile float*)PROJECTION_OUTPUT(n) = game_aspect * *(volatile float*)PROJECTION_INPUT)

#endif
