/* The resident part of the football game: only its entry. */
__attribute__((section(".text.start"), noreturn)) void _start(void) {
    for (;;) {
    }
}
