/* Two stores of different widths to one word, then a load of the first
 * store's place, all inside one function. volatile keeps the guest compiler
 * from folding them, so the translated function holds all three in order and
 * the load must see the second store. */
union cell {
    int word;
    short half[2];
    unsigned char byte[4];
};

union cell cell;

#define STORE_STORE_LOAD(name, first, second) \
    int name(int a, int b) {                  \
        volatile union cell* c = &cell;       \
        c->first = a;                         \
        c->second = b;                        \
        return c->first;                      \
    }

STORE_STORE_LOAD(word_half_word, word, half[1])
STORE_STORE_LOAD(word_byte_word, word, byte[2])
STORE_STORE_LOAD(half_word_half, half[0], word)
STORE_STORE_LOAD(half_byte_half, half[0], byte[1])
STORE_STORE_LOAD(byte_word_byte, byte[3], word)
STORE_STORE_LOAD(byte_half_byte, byte[3], half[1])

void _start(void) {}
