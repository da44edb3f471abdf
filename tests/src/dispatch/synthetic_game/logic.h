/* The synthetic game's computations: compiled for the VR4300 into the game
 * and for the host into the test, which compares the two. */
#ifndef SYNTHETIC_GAME_LOGIC_H
#define SYNTHETIC_GAME_LOGIC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Resident. */
int32_t syn_mix(int32_t a, int32_t b);
/* Overlay A: a dense switch whose jump table lies in the overlay's data. */
int32_t syn_classify(int32_t value);
int32_t syn_sum_classes(int32_t first, int32_t count);
/* Overlay B: loaded at the same address as overlay A. */
int32_t syn_scramble(int32_t value);
int32_t syn_scramble_twice(int32_t value);

#ifdef __cplusplus
}
#endif

#endif
