// The program's entry point.
#include "kesvara/launcher.hpp"

int main(int argc, char** argv) { return kesvara::launcher::run(argc, argv, kesvara::launcher::supported_game()); }
