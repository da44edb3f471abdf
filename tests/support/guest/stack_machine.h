/* A guest kernel shared by the recompiler tests and benchmarks, compiled
 * for the VR4300 and for the host alike: a little stack machine whose
 * opcodes index a dense switch (a jump table in the guest code). */
#ifndef TEST_SUPPORT_GUEST_STACK_MACHINE_H
#define TEST_SUPPORT_GUEST_STACK_MACHINE_H

int interpret(int seed, int steps) {
    int stack[8] = {seed, 3, 5, 7, 11, 13, 17, 19};
    int sp = 1, acc = seed;
    for (int i = 0; i < steps; i++) {
        switch ((acc ^ i) & 7) {
            case 0: acc += stack[sp & 7]; break;
            case 1: acc -= i; break;
            case 2: acc *= 3; break;
            case 3: acc ^= acc >> 3; break;
            case 4: stack[++sp & 7] = acc; break;
            case 5: acc = stack[sp-- & 7] - acc; break;
            case 6: acc = (acc << 1) | (acc < 0); break;
            case 7: acc = ~acc + i; break;
        }
    }
    return acc;
}

#endif
