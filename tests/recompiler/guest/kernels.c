/* Guest kernels for the translated-code tests: division, 64-bit integer
 * arithmetic, single and double precision, unaligned access and a
 * switch-driven interpreter. Every result is independent of byte order. */
typedef unsigned long long u64;
typedef long long s64;

/* Packs quotient and remainder into one result, so an error in either shows: -7 / 2 gives -3 and
   remainder -1, hence -3 - 1000 = -1003. */
int divide(int a, int b) { return a / b + (a % b) * 1000; }

unsigned divide_unsigned(unsigned a, unsigned b) { return (a / b) ^ ((a % b) << 8); }

u64 multiply64(u64 a, u64 b) { return a * b + (a ^ b); }

/* Each shift masks the count to a different width: for s = 40 the left shift moves by 40, both
   right shifts by 8. */
s64 shift64(s64 a, int s) { return (a << (s & 63)) ^ (a >> (s & 31)) ^ (s64)((u64)a >> (s & 15)); }

int single_math(int n) {
    float acc = 0.0f;
    for (int i = 0; i < n; i++) acc += (float)i * 0.5f - acc / 3.0f;
    return (int)(acc * 100.0f);
}

int double_math(int n) {
    double acc = 1.0;
    for (int i = 1; i <= n; i++) acc = acc * 1.25 - (double)i / 7.0;
    return (int)(acc * 1000.0);
}

struct __attribute__((packed)) unaligned_word { int value; };
struct __attribute__((packed)) unaligned_half { short value; };
unsigned char buffer[32];

/* The sum takes in the whole buffer, so bytes left by an earlier call change the result. At offset
   7 the stores end at byte 13. */
int unaligned(int offset, int value) {
    ((struct unaligned_word*)(buffer + offset))->value = value;
    ((struct unaligned_half*)(buffer + offset + 5))->value = (short)(value >> 3);
    int sum = 0;
    for (int i = 0; i < 32; i++) sum += buffer[i];
    return ((struct unaligned_word*)(buffer + offset))->value ^
           ((struct unaligned_half*)(buffer + offset + 5))->value ^ sum;
}

int load_back(int offset) { return ((struct unaligned_word*)(buffer + offset))->value; }

#include "support/guest/stack_machine.h"

void _start(void) {}
