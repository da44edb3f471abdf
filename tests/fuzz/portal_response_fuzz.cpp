// The file dialog's readers of what the desktop portal sends: the input as a
// marshalled Response message and as a file URI. Every outcome must be one of
// the three results, and every decoded path absolute and free of NULs.
#include <dbus/dbus.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "file_dialog_internal.hpp"

namespace {

using namespace kesvara;

void check_path(const std::string& path) {
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto path = file_dialog_detail::path_from_file_uri(text)) check_path(*path);

    DBusError error;
    dbus_error_init(&error);
    DBusMessage* message = dbus_message_demarshal(reinterpret_cast<const char*>(data), static_cast<int>(size), &error);
    if (message == nullptr) {
        dbus_error_free(&error);
        return 0;
    }
    const file_dialog_detail::Response response = file_dialog_detail::decode_response(message);
    switch (response.result) {
    case file_dialog::Result::okay:
        check_path(response.path);
        break;
    case file_dialog::Result::cancel:
        break;
    case file_dialog::Result::error:
        if (response.error.empty()) std::abort();
        break;
    default:
        std::abort();
    }
    dbus_message_unref(message);
    return 0;
}
