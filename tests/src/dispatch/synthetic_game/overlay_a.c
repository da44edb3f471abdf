/* Overlay A of the synthetic game. */
#include "logic.h"

/* Its first function: the overlays share their load address. */
__attribute__((noipa)) int32_t syn_classify(int32_t value) {
    switch (value) {
    case 0: return 17;
    case 1: return syn_mix(value, 3);
    case 2: return -4;
    case 3: return 27;
    case 4: return 1000;
    case 5: return value - 77;
    case 6: return 65536;
    case 7: return syn_mix(7, value);
    case 8: return 3;
    case 9: return -value;
    default: return value * 2 + 1;
    }
}

__attribute__((noipa)) int32_t syn_sum_classes(int32_t first, int32_t count) {
    uint32_t total = 0;
    for (int32_t i = 0; i < count; ++i) total = total * 3u + (uint32_t)syn_classify(first + i);
    return (int32_t)total;
}
