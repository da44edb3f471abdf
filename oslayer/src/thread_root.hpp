// The root of a host thread that this layer starts. Private to its sources.
#pragma once

#include <exception>

#include "oslayer/error_handling.hpp"

namespace oslayer::internal {

// Runs the body; anything that escapes it ends the process through the fatal
// path with the exception's text, naming the thread's function and the site
// given, instead of std::terminate.
template <typename Body>
void thread_root(const char* file, int line, const char* function, Body&& body) {
    try {
        body();
    } catch (const std::exception& e) {
        error_handling::message_box(e.what());
        error_handling::quick_exit(file, line, function, 1);
    } catch (...) {
        error_handling::message_box("Unknown exception");
        error_handling::quick_exit(file, line, function, 1);
    }
}

}  // namespace oslayer::internal
