/* Mod D: functions that call each other directly, through a tail jump, and
 * through pointers, one kept in the mod's data (a word the loader relocates)
 * and one made by the code itself. No function calls anything outside the
 * mod. Built relocatable and with the packer's default options. */
__attribute__((noinline)) int d_inner(int x) { return x + 11; }

/* A sibling call: the compiler ends it with a jump to d_inner. */
__attribute__((noinline)) int d_tail(int x) { return d_inner(x * 3); }

int d_outer(int x) { return d_inner(x) * 100 + d_tail(x); }

int (*volatile d_stored)(int) = d_inner;

int d_through_stored(int x) { return d_stored(x) * 5; }

int d_through_made(int x) {
    int (*volatile made)(int) = d_tail;
    return made(x) - 1;
}
