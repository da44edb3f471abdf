/* The controller game's resident part: only its entry. */
__attribute__((section(".text.start"), noreturn)) void _start(void) {
    for (;;) {
    }
}
