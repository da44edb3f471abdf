// The desktop's file chooser over the file-chooser portal: the OpenFile or
// SaveFile call on the session bus, then the Response signal of the request
// it creates.
#include <dbus/dbus.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "file_dialog_internal.hpp"

namespace kesvara {
namespace file_dialog_detail {
namespace {

// Turns a dialog request into a blocking exchange on a private bus connection and hands back a
// local path, a cancellation or an error text. The public functions all go through run_chooser,
// which subscribes to the answer, sends the message built by chooser_message and waits until
// decode_response can read the matching signal. The builders and decoders in the first half keep
// no state. The second half shares one connection, the last error text and a request counter, with
// no locking. init must succeed before a dialog can run, and quit ends the connection.
constexpr const char* request_interface = "org.freedesktop.portal.Request";

// Folds only A to Z, so the result does not depend on the process locale. It compares URI schemes
// and host names, where "FILE" and "file" mean the same.
bool iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Gives 0 to 15, or -1 for anything that is no hex digit, so a caller must test the sign before
// combining digits.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Adds one key and value to an open a{sv} array. `value` is the address of the value, as libdbus
// wants it: for a string that is the address of the char pointer, not the pointer itself.
// `signature` must describe the same type as `type`.
void append_variant(DBusMessageIter& dict, const char* key, int type, const char* signature, const void* value) {
    DBusMessageIter entry, variant;
    dbus_message_iter_open_container(&dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
    dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, signature, &variant);
    dbus_message_iter_append_basic(&variant, type, value);
    dbus_message_iter_close_container(&entry, &variant);
    dbus_message_iter_close_container(&dict, &entry);
}

// One (sa(us)) filter record.
void append_filter(DBusMessageIter& container, const file_dialog::Filter& filter) {
    // The name is a view that need not end in a NUL, while libdbus reads C strings, so it is
    // copied first.
    const std::string name(filter.name);
    const char* name_text = name.c_str();
    DBusMessageIter record, patterns;
    dbus_message_iter_open_container(&container, DBUS_TYPE_STRUCT, nullptr, &record);
    dbus_message_iter_append_basic(&record, DBUS_TYPE_STRING, &name_text);
    dbus_message_iter_open_container(&record, DBUS_TYPE_ARRAY, "(us)", &patterns);
    // Each extension becomes its own (us) pair within the one record, so "zip,z64" gives two
    // pairs: "*.zip" and "*.z64".
    for (const std::string& pattern : filter_patterns(filter.extensions)) {
        DBusMessageIter item;
        // The number says how the text beside it is to be read; 0 marks a glob pattern.
        const dbus_uint32_t glob = 0;
        const char* text = pattern.c_str();
        dbus_message_iter_open_container(&patterns, DBUS_TYPE_STRUCT, nullptr, &item);
        dbus_message_iter_append_basic(&item, DBUS_TYPE_UINT32, &glob);
        dbus_message_iter_append_basic(&item, DBUS_TYPE_STRING, &text);
        dbus_message_iter_close_container(&patterns, &item);
    }
    // Containers close in the reverse order of opening; the parent iterator cannot be used again
    // until its child is closed.
    dbus_message_iter_close_container(&record, &patterns);
    dbus_message_iter_close_container(&container, &record);
}

}  // namespace

// Appends the arguments in the order the portal's signature ssa{sv} fixes: parent window, title,
// options. The returned message holds its own copies of the texts, so the local strings may go out
// of scope.
DBusMessage* chooser_message(Chooser chooser, const file_dialog::Filter* filters, std::size_t count,
                             std::string_view token, std::string_view parent_window) {
    const bool save = chooser == Chooser::save_file;
    DBusMessage* call = dbus_message_new_method_call("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                                     "org.freedesktop.portal.FileChooser",
                                                     save ? "SaveFile" : "OpenFile");
    if (call == nullptr) return nullptr;
    DBusMessageIter arguments, options;
    dbus_message_iter_init_append(call, &arguments);
    const std::string parent_text(parent_window);
    const std::string token_string(token);
    const char* parent = parent_text.c_str();
    const char* title = chooser == Chooser::open_file ? "Open File" : chooser == Chooser::pick_folder ? "Open Folder"
                                                                                                        : "Save File";
    dbus_message_iter_append_basic(&arguments, DBUS_TYPE_STRING, &parent);
    dbus_message_iter_append_basic(&arguments, DBUS_TYPE_STRING, &title);
    dbus_message_iter_open_container(&arguments, DBUS_TYPE_ARRAY, "{sv}", &options);
    const char* token_text = token_string.c_str();
    // The token lets request_path work out the request's object path before the portal has
    // replied, which is why run_chooser can subscribe ahead of the call.
    append_variant(options, "handle_token", DBUS_TYPE_STRING, "s", &token_text);
    if (!save) {
        // libdbus reads a boolean through a pointer to the four-byte dbus_bool_t; the address of a
        // C++ bool would make it read past the variable.
        const dbus_bool_t multiple = FALSE;
        append_variant(options, "multiple", DBUS_TYPE_BOOLEAN, "b", &multiple);
    }
    // A folder request takes this branch even when filters are given, so they are ignored for it.
    if (chooser == Chooser::pick_folder) {
        const dbus_bool_t directory = TRUE;
        append_variant(options, "directory", DBUS_TYPE_BOOLEAN, "b", &directory);
    } else if (filters != nullptr && count > 0) {
        // append_variant writes only basic values, so this nested array is built by hand: dict
        // entry, then variant, then array, then one record per filter.
        DBusMessageIter entry, variant, list;
        const char* key = "filters";
        dbus_message_iter_open_container(&options, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
        dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
        dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "a(sa(us))", &variant);
        dbus_message_iter_open_container(&variant, DBUS_TYPE_ARRAY, "(sa(us))", &list);
        for (std::size_t i = 0; i < count; ++i) append_filter(list, filters[i]);
        dbus_message_iter_close_container(&variant, &list);
        dbus_message_iter_close_container(&entry, &variant);
        dbus_message_iter_close_container(&options, &entry);

        // The preselected filter is written by the same append_filter from filters[0], so it
        // equals the first record of the list exactly.
        const char* current = "current_filter";
        dbus_message_iter_open_container(&options, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
        dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &current);
        dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "(sa(us))", &variant);
        append_filter(variant, filters[0]);
        dbus_message_iter_close_container(&entry, &variant);
        dbus_message_iter_close_container(&options, &entry);
    }
    dbus_message_iter_close_container(&arguments, &options);
    return call;
}

// A null filter becomes a count of 0, which leaves both filter options out of the call.
DBusMessage* open_file_message(const file_dialog::Filter* filter, std::string_view token,
                               std::string_view parent_window) {
    return chooser_message(Chooser::open_file, filter, filter != nullptr ? 1 : 0, token, parent_window);
}

std::optional<std::string> path_from_file_uri(std::string_view uri) {
    const std::size_t colon = uri.find(':');
    if (colon == std::string_view::npos || !iequal(uri.substr(0, colon), "file")) return std::nullopt;
    std::string_view rest = uri.substr(colon + 1);
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        const std::size_t slash = rest.find('/');
        if (slash == std::string_view::npos) return std::nullopt;
        const std::string_view host = rest.substr(0, slash);
        if (!host.empty() && !iequal(host, "localhost")) return std::nullopt;
        rest.remove_prefix(slash);
    }
    if (rest.empty() || rest.front() != '/') return std::nullopt;
    // This catches a raw NUL; an escaped one shows up only while decoding and is refused there.
    // Either would cut the path short once it is used as a C string.
    if (rest.find('\0') != std::string_view::npos) return std::nullopt;
    // A query or fragment is no part of a local file's name.
    if (rest.find_first_of("?#") != std::string_view::npos) return std::nullopt;
    std::string path;
    path.reserve(rest.size());
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != '%') {
            path += rest[i];
            continue;
        }
        // Both digits must lie within the text. For "/a%4" the percent sign is at 2 and the size
        // is 4, so 2 + 2 >= 4 refuses it; "/a%41" has size 5 and passes.
        if (i + 2 >= rest.size()) return std::nullopt;
        const int high = hex_value(rest[i + 1]);
        const int low = hex_value(rest[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        // "%2F" gives 2 * 16 + 15 = 47, a slash. Values above 127 become single bytes, so a
        // multi-byte character is rebuilt from its successive escapes.
        const char decoded = static_cast<char>(high * 16 + low);
        if (decoded == '\0') return std::nullopt;
        path += decoded;
        // Skips the two digits; the loop's own increment passes the percent sign. Decoded text is
        // therefore never decoded twice: "%2541" becomes "%41".
        i += 2;
    }
    return path;
}

// Drops the leading colon and turns dots into underscores, since neither may stand in an object
// path: ":1.42" with token "t" ends in "/request/1_42/t".
std::string request_path(std::string_view unique_name, std::string_view token) {
    std::string sender(unique_name);
    if (!sender.empty() && sender.front() == ':') sender.erase(0, 1);
    for (char& c : sender) {
        if (c == '.') c = '_';
    }
    return "/org/freedesktop/portal/desktop/request/" + sender + "/" + std::string(token);
}

std::vector<std::string> filter_patterns(std::string_view extensions) {
    std::vector<std::string> patterns;
    while (!extensions.empty()) {
        const std::size_t comma = extensions.find(',');
        // Without a comma the position is npos, and substr then takes the whole remainder. Empty
        // pieces, as from "zip,,z64", add no pattern.
        const std::string_view extension = extensions.substr(0, comma);
        if (!extension.empty()) patterns.push_back("*." + std::string(extension));
        if (comma == std::string_view::npos) break;
        extensions.remove_prefix(comma + 1);
    }
    return patterns;
}

Response decode_response(DBusMessage* message) {
    // A Response starts out as an error, so each failing return below needs only to set the text.
    Response out;
    // The signature check comes first because the reads below take the code, the array and its
    // string keys without testing their types.
    if (message == nullptr || !dbus_message_has_signature(message, "ua{sv}")) {
        out.error = "The file chooser sent an answer that cannot be read";
        return out;
    }
    DBusMessageIter arguments;
    dbus_message_iter_init(message, &arguments);
    dbus_uint32_t code = 0;
    dbus_message_iter_get_basic(&arguments, &code);
    // 1: the user cancelled; 2: the chooser was closed some other way (GTK's
    // chooser answers Escape and the window's close button so). Neither is a
    // failure: the user chose no file.
    if (code == 1 || code == 2) {
        out.result = file_dialog::Result::cancel;
        return out;
    }
    if (code != 0) {
        out.error = "The file chooser failed (response " + std::to_string(code) + ")";
        return out;
    }
    dbus_message_iter_next(&arguments);
    DBusMessageIter results;
    dbus_message_iter_recurse(&arguments, &results);
    while (dbus_message_iter_get_arg_type(&results) == DBUS_TYPE_DICT_ENTRY) {
        DBusMessageIter entry;
        dbus_message_iter_recurse(&results, &entry);
        const char* key = nullptr;
        dbus_message_iter_get_basic(&entry, &key);
        dbus_message_iter_next(&entry);
        // The message signature says nothing about what a variant holds, so the value's type is
        // tested here before it is read as a list of strings.
        if (std::strcmp(key, "uris") == 0) {
            DBusMessageIter value;
            dbus_message_iter_recurse(&entry, &value);
            if (dbus_message_iter_get_arg_type(&value) != DBUS_TYPE_ARRAY ||
                dbus_message_iter_get_element_type(&value) != DBUS_TYPE_STRING) {
                out.error = "The file chooser sent an answer that cannot be read";
                return out;
            }
            DBusMessageIter uris;
            dbus_message_iter_recurse(&value, &uris);
            // An empty list has no first element to read; leaving the loop ends in the "returned
            // no file" error.
            if (dbus_message_iter_get_arg_type(&uris) != DBUS_TYPE_STRING) break;
            const char* uri = nullptr;
            dbus_message_iter_get_basic(&uris, &uri);
            // Only the first URI is used. `uri` points into the message, which the caller releases
            // only after this function returns.
            std::optional<std::string> path = path_from_file_uri(uri);
            if (!path) {
                out.error = std::string("The file chooser returned a file that is not local: ") + uri;
                return out;
            }
            out.result = file_dialog::Result::okay;
            out.path = std::move(*path);
            return out;
        }
        dbus_message_iter_next(&results);
    }
    out.error = "The file chooser returned no file";
    return out;
}

// An empty `portal` matches nothing, so a reply without a sender name cannot lead to an answer
// being accepted from just anyone.
bool is_request_response(DBusMessage* message, std::string_view handle, std::string_view portal) {
    if (message == nullptr || !dbus_message_is_signal(message, request_interface, "Response")) return false;
    const char* path = dbus_message_get_path(message);
    const char* sender = dbus_message_get_sender(message);
    return path != nullptr && sender != nullptr && !portal.empty() && handle == path && portal == sender;
}

}  // namespace file_dialog_detail

namespace file_dialog {
namespace {

using namespace file_dialog_detail;

// Null means not connected; init, run_chooser and quit all decide by this.
DBusConnection* connection = nullptr;
std::string last_error;
unsigned request_count = 0;

// How long the portal may take to answer the call itself (it may have to be
// started first); the user's choice afterwards has no time limit.
constexpr int call_timeout_ms = 60000;

// The text for removing a rule must equal the one it was added with, so both come from here. The
// path narrows the subscription to one request.
std::string match_rule(const std::string& path) {
    return std::string("type='signal',interface='") + request_interface + "',member='Response',path='" + path + "'";
}

Result fail(std::string text) {
    last_error = std::move(text);
    return Result::error;
}

// Waits for the Response signal of the request at `handle`.
Response wait_for_response(const std::string& handle, const std::string& portal) {
    // The queue is emptied before blocking, because the Response may have arrived while the call
    // was still waiting for its reply. Popped messages belong to this loop, so each is
    // unreferenced, and those that do not match are dropped.
    for (;;) {
        while (DBusMessage* message = dbus_connection_pop_message(connection)) {
            if (is_request_response(message, handle, portal)) {
                Response response = decode_response(message);
                dbus_message_unref(message);
                return response;
            }
            dbus_message_unref(message);
        }
        // Blocks without a time limit while the user decides, and returns false once the
        // connection is gone.
        if (!dbus_connection_read_write(connection, -1)) {
            Response closed;
            closed.error = "The session bus closed while the file chooser was open";
            return closed;
        }
    }
}

}  // namespace

bool init() {
    if (connection != nullptr) return true;
    DBusError error;
    dbus_error_init(&error);
    // A private connection is needed because wait_for_response discards every message that is not
    // its own; on a shared one, other users of the bus in this process would lose theirs.
    connection = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
    if (connection == nullptr) {
        last_error = dbus_error_is_set(&error) ? error.message : "No session bus";
        dbus_error_free(&error);
        return false;
    }
    // libdbus by default ends the process when a bus connection obtained this way drops. Turning
    // that off lets wait_for_response report the loss as an error.
    dbus_connection_set_exit_on_disconnect(connection, FALSE);
    return true;
}

namespace {

Result run_chooser(Chooser chooser, const Filter* filters, std::size_t count, std::string& path,
                   std::string_view parent_window) {
    if (connection == nullptr) return fail("The file dialog is not initialised");
    // The process id and a counter raised before use give each dialog its own token: process 1234
    // sends "kesvara_1234_1", then "kesvara_1234_2". The request path thus differs for each
    // dialog.
    const std::string token = "kesvara_" + std::to_string(::getpid()) + "_" + std::to_string(++request_count);
    const std::string expected = request_path(dbus_bus_get_unique_name(connection), token);
    const std::string expected_rule = match_rule(expected);
    // Subscribing comes before the call, so that an answer sent right after the reply is not
    // missed. With a null error pointer libdbus does not wait for the bus to confirm the rule.
    dbus_bus_add_match(connection, expected_rule.c_str(), nullptr);

    DBusMessage* call = chooser_message(chooser, filters, count, token, parent_window);
    if (call == nullptr) return fail("Out of memory");
    DBusError error;
    dbus_error_init(&error);
    // This reply only names the request; the user's choice comes later as a signal. Messages that
    // arrive meanwhile stay queued for wait_for_response.
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(connection, call, call_timeout_ms, &error);
    dbus_message_unref(call);
    if (reply == nullptr) {
        std::string text = dbus_error_is_set(&error) ? error.message : "no answer";
        dbus_error_free(&error);
        dbus_bus_remove_match(connection, expected_rule.c_str(), nullptr);
        return fail("The file chooser portal refused the request: " + text);
    }
    const char* portal_name = dbus_message_get_sender(reply);
    // Both the sender and the handle text point into the reply, so they are copied before it is
    // unreferenced.
    const std::string portal = portal_name != nullptr ? portal_name : "";
    const char* handle_text = nullptr;
    // The computed path stands in if the reply carries no object path.
    std::string handle = expected;
    if (dbus_message_get_args(reply, &error, DBUS_TYPE_OBJECT_PATH, &handle_text, DBUS_TYPE_INVALID)) {
        handle = handle_text;
    } else {
        dbus_error_free(&error);
    }
    dbus_message_unref(reply);
    // Older portals choose the request path themselves.
    const std::string handle_rule = match_rule(handle);
    // The second rule is needed only when the portal's path differs from the computed one; it is
    // removed under the same condition.
    if (handle != expected) dbus_bus_add_match(connection, handle_rule.c_str(), nullptr);

    Response response = wait_for_response(handle, portal);
    dbus_bus_remove_match(connection, expected_rule.c_str(), nullptr);
    if (handle != expected) dbus_bus_remove_match(connection, handle_rule.c_str(), nullptr);
    // `path` is written only on success, so a cancelled or failed dialog leaves the caller's value
    // as it was. A cancellation also leaves the last error text alone.
    if (response.result == Result::okay) path = std::move(response.path);
    if (response.result == Result::error) last_error = std::move(response.error);
    return response.result;
}

}  // namespace

Result open_file(const Filter* filter, std::string& path, std::string_view parent_window) {
    return run_chooser(Chooser::open_file, filter, filter != nullptr ? 1 : 0, path, parent_window);
}

Result open_file(const Filter* filters, std::size_t count, std::string& path, std::string_view parent_window) {
    return run_chooser(Chooser::open_file, filters, count, path, parent_window);
}

// Passes no filters, as a folder request would not send them anyway.
Result pick_folder(std::string& path, std::string_view parent_window) {
    return run_chooser(Chooser::pick_folder, nullptr, 0, path, parent_window);
}

Result save_file(const Filter* filters, std::size_t count, std::string& path, std::string_view parent_window) {
    return run_chooser(Chooser::save_file, filters, count, path, parent_window);
}

// libdbus requires a private connection to be closed before its last reference is dropped. Setting
// the pointer to null makes a second call do nothing and lets init connect afresh; the request
// counter runs on.
void quit() {
    if (connection == nullptr) return;
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
    connection = nullptr;
}

// Returns a copy. The text is not cleared by a later success, so it has meaning only right after a
// failure.
std::string error() { return last_error; }

}  // namespace file_dialog
}  // namespace kesvara
