// Formatting of the recompiler's messages into the caller's diagnostics sink.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "recompiler/diagnostics.hpp"

namespace recompiler {

inline void report(const Diagnostics& sink, std::string_view message) {
    if (sink) sink(message);
}

template <typename... Args>
void report(const Diagnostics& sink, fmt::format_string<Args...> format, Args&&... args) {
    if (sink) sink(fmt::format(format, std::forward<Args>(args)...));
}

// The same with a printf format, for the symbol-file reader and writer.
[[gnu::format(printf, 2, 3)]] inline void report_printf(const Diagnostics& sink, const char* format, ...) {
    if (!sink) return;
    std::va_list args;
    va_start(args, format);
    std::va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(length > 0 ? std::size_t(length) : 0, '\0');
    if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
    va_end(args);
    sink(text);
}

}  // namespace recompiler
