/* A small freestanding guest program: globals in .data and .bss, recursion,
 * a dense switch and calls across functions. */
int counter = 5;
int scratch[16];

int fib(int n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }

int classify(int op, int a, int b) {
    switch (op) {
        case 0: return a + b;
        case 1: return a - b;
        case 2: return a * b;
        case 3: return a & b;
        case 4: return a | b;
        case 5: return a ^ b;
        case 6: return a << (b & 31);
        case 7: return a >> (b & 31);
        default: return -1;
    }
}

void _start(void) {
    for (int i = 0; i < 16; i++) scratch[i] = classify(i & 7, fib(i & 7), counter);
    counter++;
}
