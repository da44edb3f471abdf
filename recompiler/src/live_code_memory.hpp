// Executable memory of live-generated code: finished code is written into a
// mapping of its own while it is only readable and writable, then made
// readable and executable; no mapping is ever writable and executable.
#pragma once

#include <cstddef>

#include <asmjit/core.h>

namespace recompiler::live {

// The environment code is assembled for: the host's.
const asmjit::Environment& host_environment();

// Places the finished code of `code` in a mapping of its own and returns its
// address, with its size in `size_out`; null when it cannot be placed.
void* place_code(asmjit::CodeHolder& code, std::size_t& size_out);

// Releases code placed by `place_code` (null does nothing).
void release_code(void* code, std::size_t size);

}  // namespace recompiler::live
