// The runtime's fatal path for faults of guest code.
#pragma once

namespace runtime {

// Prints the text on standard output, flushes both streams and ends the
// process with status 1 without running static destructors: other host threads
// may still be running guest code.
[[noreturn]] void fatal_stdout_exit(const char* text);

}  // namespace runtime
