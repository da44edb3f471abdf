// An empty program that links one library whole (every object of its archive)
// with only what the library itself declares it links: any symbol the library
// uses without linking its owner fails this link.
//
// The one symbol a library may leave to the program is the guest-address
// lookup of translated code, which the port's dispatch defines above every
// library that calls it. Weak, so that the dispatch's own definition wins
// where the dispatch itself is the library linked.
extern "C" __attribute__((weak)) void* get_function(unsigned) { return nullptr; }

int main() { return 0; }
