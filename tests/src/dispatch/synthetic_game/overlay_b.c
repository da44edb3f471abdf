/* Overlay B of the synthetic game, loaded where overlay A is. */
#include "logic.h"

__attribute__((noipa)) int32_t syn_scramble(int32_t value) {
    uint32_t x = (uint32_t)value;
    for (int i = 0; i < 5; ++i) x = (x << 5 | x >> 27) + 0x9E3779B9u;
    return (int32_t)x;
}

__attribute__((noipa)) int32_t syn_scramble_twice(int32_t value) { return syn_mix(syn_scramble(value), syn_scramble(value + 1)); }
