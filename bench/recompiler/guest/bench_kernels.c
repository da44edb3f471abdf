/* Kernels for measuring translated code against the same C compiled natively. */
unsigned char bytes_in[4096];
unsigned char bytes_out[4096];
int numbers[512];
float matrix_a[16], matrix_b[16], matrix_c[16];

unsigned crc32(int n) {
    unsigned crc = 0xFFFFFFFFu;
    for (int i = 0; i < n; i++) {
        crc ^= bytes_in[i];
        /* -(crc & 1) is all ones when the low bit is set and 0 otherwise, so the constant is
           applied without a branch. */
        for (int k = 0; k < 8; k++) crc = (crc >> 1) ^ (0xEDB88320u & -(crc & 1));
    }
    return ~crc;
}

int sort(int n, unsigned seed) {
    for (int i = 0; i < n; i++) {
        seed = seed * 1664525u + 1013904223u;
        /* The shift leaves 24 bits, so the value is never negative as an int. */
        numbers[i] = (int)(seed >> 8);
    }
    for (int i = 1; i < n; i++) {
        int v = numbers[i], j = i - 1;
        while (j >= 0 && numbers[j] > v) {
            numbers[j + 1] = numbers[j];
            j--;
        }
        numbers[j + 1] = v;
    }
    return numbers[n / 2];
}

int matrix_multiply(int reps) {
    for (int r = 0; r < reps; r++) {
        for (int i = 0; i < 4; i++) {
            for (int j = 0; j < 4; j++) {
                float sum = 0.0f;
                for (int k = 0; k < 4; k++) sum += matrix_a[i * 4 + k] * matrix_b[k * 4 + j];
                matrix_c[i * 4 + j] = sum;
            }
        }
        /* Feeding a product entry back into matrix_a makes each round depend on the one before.
           The masks keep both indices in 0 to 15: r = 12 writes entry 12 from entry 1. */
        matrix_a[r & 15] = matrix_c[(r + 5) & 15] * 0.25f;
    }
    return (int)(matrix_c[0] * 16.0f);
}

int copy_bytes(int n) {
    for (int i = 0; i < n; i++) bytes_out[i] = bytes_in[i];
    /* n must lie in 1 to 4096; with 0 this would read before the array. */
    return bytes_out[n - 1];
}

#include "support/guest/stack_machine.h"

void _start(void) {}
