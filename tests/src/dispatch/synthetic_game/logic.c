/* The resident part of the synthetic game's computations. */
#include "logic.h"

__attribute__((noipa)) int32_t syn_mix(int32_t a, int32_t b) {
    uint32_t x = (uint32_t)a * 2654435761u;
    x ^= (uint32_t)b + (x >> 13);
    return (int32_t)(x ^ (x << 7));
}
