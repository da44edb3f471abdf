// Formats one message of the parser or the optimiser and hands it to the
// caller's sink; nothing is formatted when the sink is empty.
#pragma once

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string_view>

#include "spvspec/spirv_specializer.hpp"

namespace spvspec {

[[gnu::format(printf, 2, 3)]] inline void report(const DiagnosticSink& diagnostics, const char* format, ...) {
    if (!diagnostics) {
        return;
    }
    // The longest message, with an opcode name or three numbers, fits easily.
    char text[256];
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(text, sizeof(text), format, arguments);
    va_end(arguments);
    if (length < 0) {
        return;
    }
    diagnostics(std::string_view(text, std::min<size_t>(static_cast<size_t>(length), sizeof(text) - 1)));
}

}  // namespace spvspec
