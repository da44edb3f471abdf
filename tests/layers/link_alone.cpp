// An empty program that links one library whole (every object of its archive)
// with only what the library itself declares it links: any symbol the library
// uses without linking its owner fails this link.
//
// The one symbol a library may leave to the program is the guest-address
// lookup of translated code, which the port's dispatch defines above every
// library that calls it.
extern "C" void* get_function(unsigned) { return nullptr; }

int main() { return 0; }
