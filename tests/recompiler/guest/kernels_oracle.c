/* Runs the guest kernels on a MIPS processor (qemu-mips, Linux system calls
 * only) and prints each result as hexadecimal, one per line, in the order in
 * which the translated-code test computes them. */
#include "kernel_cases.h"

typedef unsigned long long u64;
typedef long long s64;
int divide(int a, int b);
unsigned divide_unsigned(unsigned a, unsigned b);
u64 multiply64(u64 a, u64 b);
s64 shift64(s64 a, int s);
int single_math(int n);
int double_math(int n);
int unaligned(int offset, int value);
int load_back(int offset);
int interpret(int seed, int steps);
extern unsigned char buffer[32];

/* The number goes in $2 and the arguments in $4 to $6; the result comes back in $2. The kernel
   also writes $7, so a3 is declared as an output to tell the compiler that its old value is gone. */
static long linux_syscall(long number, long a, long b, long c) {
    register long v0 __asm__("$2") = number;
    register long a0 __asm__("$4") = a;
    register long a1 __asm__("$5") = b;
    register long a2 __asm__("$6") = c;
    register long a3 __asm__("$7");
    __asm__ volatile("syscall"
                     : "+r"(v0), "=r"(a3)
                     : "r"(a0), "r"(a1), "r"(a2)
                     : "$1", "$3", "$8", "$9", "$10", "$11", "$12", "$13", "$14", "$15", "$24", "$25", "hi", "lo",
                       "memory");
    return v0;
}

/* Writes the top digit first: with 8 digits the first shift is 28 and the last 0. The line buffer
   holds 16 digits and the newline, so digits must not exceed 16. */
static void print_hex(u64 value, int digits) {
    char line[17];
    for (int i = 0; i < digits; i++) line[i] = "0123456789abcdef"[(value >> (4 * (digits - 1 - i))) & 15];
    line[digits] = '\n';
    linux_syscall(4004, 1, (long)line, digits + 1);
}

void oracle_start(void) {
    for (int i = 0; i < CASE_COUNT(division_cases); i++) {
        print_hex((unsigned)divide(division_cases[i][0], division_cases[i][1]), 8);
        print_hex(divide_unsigned(division_cases[i][0], division_cases[i][1]), 8);
    }
    /* Each of the six wide values gives six products and then seven shifts, 13 lines of 16 digits. */
    for (int i = 0; i < CASE_COUNT(wide_cases); i++) {
        for (int j = 0; j < CASE_COUNT(wide_cases); j++) print_hex(multiply64(wide_cases[i], wide_cases[j]), 16);
        for (int j = 0; j < CASE_COUNT(shift_cases); j++) print_hex((u64)shift64(wide_cases[i], shift_cases[j]), 16);
    }
    for (int i = 0; i < CASE_COUNT(math_cases); i++) {
        print_hex((unsigned)single_math(math_cases[i]), 8);
        print_hex((unsigned)double_math(math_cases[i]), 8);
    }
    for (int offset = 0; offset < 8; offset++) {
        /* unaligned sums the whole buffer, so bytes from the previous offset have to be cleared
           first. load_back then reads the word that unaligned has just stored, which fixes the
           order of the two calls. */
        for (int i = 0; i < 32; i++) buffer[i] = 0;
        print_hex((unsigned)unaligned(offset, (int)0x89ABCDEFu + offset), 8);
        print_hex((unsigned)load_back(offset), 8);
    }
    for (int i = 0; i < CASE_COUNT(seed_cases); i++) print_hex((unsigned)interpret(seed_cases[i], 200), 8);
    linux_syscall(4001, 0, 0, 0);
}
