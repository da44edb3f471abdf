// The pieces of the file dialog that build the portal call and read what the
// portal sends back.
// Private to the file dialog library, its tests and its fuzzer.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "file_dialog/file_dialog.hpp"

struct DBusMessage;

namespace kesvara::file_dialog_detail {

// What one Response signal of a portal request says.
struct Response {
    file_dialog::Result result = file_dialog::Result::error;
    std::string path;   // okay: the chosen file
    std::string error;  // error: why
};

// What a chooser call asks for.
enum class Chooser { open_file, pick_folder, save_file };

// The FileChooser call: OpenFile (files or, with directory = true, a
// folder) or SaveFile, with the parent window handle (as given, empty for
// none), a title, and the options handle_token, multiple = false (OpenFile)
// and, with filters, filters and current_filter (the first). Null when out of
// memory; the caller unrefs it.
DBusMessage* chooser_message(Chooser chooser, const file_dialog::Filter* filters, std::size_t count,
                             std::string_view token, std::string_view parent_window);
// The OpenFile call with at most one filter.
DBusMessage* open_file_message(const file_dialog::Filter* filter, std::string_view token,
                               std::string_view parent_window);

// Reads a Response(u response, a{sv} results) signal: response 0 with a
// local file URI in "uris" is okay, 1 (cancelled) and 2 (closed some other
// way, as Escape does) are cancel, anything else is an error with its text.
Response decode_response(DBusMessage* message);

// Whether a message is the Response of our request: the Response signal of
// the request interface, on the request's object path, sent by the portal
// that took the call (its unique bus name, from the call's reply). Any other
// peer on the session bus could emit a signal on that path; its answer is
// not the chooser's.
bool is_request_response(DBusMessage* message, std::string_view handle, std::string_view portal);

// The local path of a file URI ("file:" with an empty or "localhost"
// authority, or none), percent escapes decoded; nothing for another scheme,
// another host, a relative or empty path, a broken escape or an escaped NUL.
std::optional<std::string> path_from_file_uri(std::string_view uri);

// The object path of the request a portal call with this handle token makes
// for the connection with this unique bus name.
std::string request_path(std::string_view unique_name, std::string_view token);

// The chooser's glob patterns for a filter's comma-separated extensions.
std::vector<std::string> filter_patterns(std::string_view extensions);

}  // namespace kesvara::file_dialog_detail
