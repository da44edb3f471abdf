/* The synthetic game: three functions the mods replace, hook and call. */
__attribute__((noinline)) int get_value(void) { return 7; }

__attribute__((noinline)) int add_one(int x) { return x + 1; }

int caller(int x) { return add_one(x) * 100 + get_value(); }

void _start(void) {}
