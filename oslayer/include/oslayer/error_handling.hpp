// Messages the user must see, and the fatal exit of the runtime and this layer.
#pragma once

namespace oslayer::error_handling {

struct callbacks_t {
    using show_message_t = void(const char* text);
    show_message_t* show_message = nullptr;
};

void set_callbacks(const callbacks_t& callbacks);

// Writes the text and a newline to standard error, then shows it through the
// installed callback. Callable from any thread.
void message_box(const char* text);

// Names the failing site on standard error and ends the process with the
// status; no static destructors run and no thread is joined.
[[noreturn]] void quick_exit(const char* file, int line, const char* function, int status);

}  // namespace oslayer::error_handling
