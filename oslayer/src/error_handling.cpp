/*
 * Reports errors on stderr and through an optional installed callback, and ends the process with
 * the caller's location and status.
 */
#include "oslayer/error_handling.hpp"

#include <cstdio>
#include <cstdlib>

namespace oslayer::error_handling {
namespace {
callbacks_t installed;
}

void set_callbacks(const callbacks_t& callbacks) { installed = callbacks; }

void message_box(const char* text) {
    std::fprintf(stderr, "%s\n", text);
    if (installed.show_message != nullptr) installed.show_message(text);
}

void quick_exit(const char* file, int line, const char* function, int status) {
    std::fprintf(stderr, "Exiting with exit status '%i'. Function %s, at file %s:%i\n", status, function, file, line);
    // std::quick_exit gives no promise to flush stdio, so buffered output could be lost without
    // these two calls.
    std::fflush(stdout);
    std::fflush(stderr);
    std::quick_exit(status);
}

}  // namespace oslayer::error_handling
