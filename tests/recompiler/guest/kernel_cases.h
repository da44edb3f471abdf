/* Inputs of the kernel comparisons, shared by the test and by the oracle
 * program that runs the guest code under qemu-mips. */
#ifndef KERNEL_CASES_H
#define KERNEL_CASES_H

static const int division_cases[][2] = {
    {7, 2}, {-7, 2}, {7, -2}, {-7, -2}, {0, 5}, {123456789, 1000}, {-2147483647 - 1, 3}, {-2147483647 - 1, 1}};
static const unsigned long long wide_cases[] = {
    0, 1, 0xFFFFFFFFull, 0x123456789ABCDEF0ull, 0x8000000000000000ull, 0xFFFFFFFFFFFFFFFFull};
static const int shift_cases[] = {0, 1, 17, 31, 32, 40, 63};
static const int math_cases[] = {0, 1, 5, 40};
static const int seed_cases[] = {1, -5, 12345};

#define CASE_COUNT(array) ((int)(sizeof(array) / sizeof((array)[0])))

#endif
