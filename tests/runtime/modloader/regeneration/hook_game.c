/* A tiny synthetic game whose functions mods hook: translated ahead of time
 * like the game's code, and present as MIPS words in a synthetic image. */
int value = 7;

__attribute__((noinline)) int add_one(int x) { return x + 1; }

__attribute__((noinline)) int get_value(void) { return value; }

__attribute__((noinline)) int caller(int x) { return add_one(x) * 100 + get_value(); }

void _start(void) { value = caller(value); }
