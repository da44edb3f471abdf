// The file dialog's OpenFile call and its reading of the portal's answers:
// file URIs, Response signals as the portal sends them, request paths and
// filter patterns.
#include <dbus/dbus.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "file_dialog_internal.hpp"

namespace kesvara {
namespace {

using namespace file_dialog_detail;
using file_dialog::Result;

// A path comes out for an empty host or localhost in either letter case. Escapes are decoded after
// the URI has been split, so %2f may add a slash to the path, while an unescaped ? or # refuses
// the URI.
TEST(FileUri, LocalPathsDecodeAndEverythingElseIsRefused) {
    struct Case {
        const char* uri;
        std::optional<std::string> path;
    };
    const Case cases[] = {
        {"file:///home/a/game.z64", "/home/a/game.z64"},
        {"file://localhost/home/a/game.z64", "/home/a/game.z64"},
        {"FILE://LocalHost/x", "/x"},
        {"file:/home/a/game.z64", "/home/a/game.z64"},
        {"file:///home/a%20b/%C3%A9t%C3%A9.zip", "/home/a b/\xC3\xA9t\xC3\xA9.zip"},
        {"file:///a%2fb", "/a/b"},
        {"file:///%41%4a", "/AJ"},
        {"file:///", "/"},
        {"file://server/share/x.z64", std::nullopt},   // another host
        {"https:///home/a/game.z64", std::nullopt},    // another scheme
        {"files:///x", std::nullopt},
        {"file:relative/x", std::nullopt},
        {"file://", std::nullopt},
        {"file://localhost", std::nullopt},
        {"file:", std::nullopt},
        {"", std::nullopt},
        {"/home/a/game.z64", std::nullopt},            // no scheme
        {"file:///a%2", std::nullopt},                 // cut escape
        {"file:///a%", std::nullopt},
        {"file:///a%zz", std::nullopt},
        {"file:///a%00b", std::nullopt},               // NUL in a name
        {"file:///a?b", std::nullopt},
        {"file:///a#b", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(path_from_file_uri(c.uri), c.path) << c.uri;
    // A NUL byte written out is no part of a name either.
    using namespace std::string_view_literals;
    EXPECT_EQ(path_from_file_uri("file:///a\0b"sv), std::nullopt);
}

TEST(PortalRequest, PathAndPatterns) {
    // The bus name loses its leading colon and its dots become underscores; the token follows as
    // the last part.
    EXPECT_EQ(request_path(":1.42", "kesvara_7_1"), "/org/freedesktop/portal/desktop/request/1_42/kesvara_7_1");
    EXPECT_EQ(request_path("1.2.3", "t"), "/org/freedesktop/portal/desktop/request/1_2_3/t");
    EXPECT_EQ(filter_patterns("zip,z64,n64,v64"), (std::vector<std::string>{"*.zip", "*.z64", "*.n64", "*.v64"}));
    // Empty pieces between commas give no pattern, so a stray comma does not turn into "*.".
    EXPECT_EQ(filter_patterns(",z64,,"), (std::vector<std::string>{"*.z64"}));
    EXPECT_TRUE(filter_patterns("").empty());
}

// A Response signal with a response code and the given results.
class Signal {
public:
    // Starts a body of the form ua{sv} and leaves the results array open, so that uris and number
    // can add entries until done closes it.
    explicit Signal(dbus_uint32_t code) {
        message_ = dbus_message_new_signal("/org/freedesktop/portal/desktop/request/1_5/t",
                                           "org.freedesktop.portal.Request", "Response");
        dbus_message_iter_init_append(message_, &arguments_);
        dbus_message_iter_append_basic(&arguments_, DBUS_TYPE_UINT32, &code);
        dbus_message_iter_open_container(&arguments_, DBUS_TYPE_ARRAY, "{sv}", &results_);
    }
    // The message that done returns belongs to this object and must not be used after it or
    // released by the test.
    ~Signal() { dbus_message_unref(message_); }
    // Adds one entry whose variant holds a list of texts. The containers are closed in the reverse
    // order of their opening, as libdbus requires. The key can be changed to put a good list under
    // a name the decoder should pass over.
    Signal& uris(const std::vector<const char*>& list, const char* key = "uris") {
        DBusMessageIter entry, variant, array;
        dbus_message_iter_open_container(&results_, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
        dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
        dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "as", &variant);
        dbus_message_iter_open_container(&variant, DBUS_TYPE_ARRAY, "s", &array);
        // For a text libdbus takes the address of the pointer, not the pointer itself.
        for (const char* uri : list) dbus_message_iter_append_basic(&array, DBUS_TYPE_STRING, &uri);
        dbus_message_iter_close_container(&variant, &array);
        dbus_message_iter_close_container(&entry, &variant);
        dbus_message_iter_close_container(&results_, &entry);
        return *this;
    }
    // Adds an entry holding a number, either as a result to be ignored or as the wrong type under
    // a known key.
    Signal& number(const char* key, dbus_uint32_t value) {
        DBusMessageIter entry, variant;
        dbus_message_iter_open_container(&results_, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
        dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
        dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "u", &variant);
        dbus_message_iter_append_basic(&variant, DBUS_TYPE_UINT32, &value);
        dbus_message_iter_close_container(&entry, &variant);
        dbus_message_iter_close_container(&results_, &entry);
        return *this;
    }
    // Closes the array on the first call alone; closing it twice would be an error. No result can
    // be added afterwards.
    DBusMessage* done() {
        if (!closed_) dbus_message_iter_close_container(&arguments_, &results_);
        closed_ = true;
        return message_;
    }

private:
    DBusMessage* message_;
    DBusMessageIter arguments_, results_;
    bool closed_ = false;
};

TEST(PortalResponse, ChosenFileCancelAndFailures) {
    {
        Signal s(0);
        // The extra number comes first, so the decoder has to step over it. Of the two files the
        // first is taken, with %20 decoded to a space.
        s.number("current_filter_index", 0).uris({"file:///roms/My%20Game.z64", "file:///ignored"});
        const Response r = decode_response(s.done());
        EXPECT_EQ(r.result, Result::okay);
        EXPECT_EQ(r.path, "/roms/My Game.z64");
    }
    for (dbus_uint32_t code : {1u, 2u}) {  // cancelled; closed with Escape
        Signal s(code);
        EXPECT_EQ(decode_response(s.done()).result, Result::cancel);
    }
    struct Failure {
        dbus_uint32_t code;
        std::vector<const char*> uris;
        const char* key;
        std::string error;
    };
    // Code 3 fails by its number alone. The others report success, but with no results, an empty
    // list, a list under another key and a file on another host. The last message repeats the URI
    // as it was sent.
    const Failure failures[] = {
        {3, {}, nullptr, "The file chooser failed (response 3)"},
        {0, {}, nullptr, "The file chooser returned no file"},
        {0, {}, "uris", "The file chooser returned no file"},
        {0, {"file:///x"}, "choices", "The file chooser returned no file"},
        {0, {"sftp://host/x.z64"}, "uris", "The file chooser returned a file that is not local: sftp://host/x.z64"},
    };
    for (const Failure& f : failures) {
        Signal s(f.code);
        // A null key leaves the results empty, which differs from a "uris" entry with an empty
        // list.
        if (f.key != nullptr) s.uris(f.uris, f.key);
        const Response r = decode_response(s.done());
        EXPECT_EQ(r.result, Result::error);
        EXPECT_EQ(r.error, f.error);
    }
}

TEST(PortalResponse, WrongShapesAreUnreadable) {
    EXPECT_EQ(decode_response(nullptr).error, "The file chooser sent an answer that cannot be read");
    // The right signal with one text as its body, where a number and a dictionary belong.
    DBusMessage* other = dbus_message_new_signal("/p", "org.freedesktop.portal.Request", "Response");
    const char* text = "x";
    dbus_message_append_args(other, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
    EXPECT_EQ(decode_response(other).error, "The file chooser sent an answer that cannot be read");
    dbus_message_unref(other);
    // "uris" holding a number instead of a list of texts.
    Signal s(0);
    // The outer form is right this time, so the error has to be found inside the variant.
    s.number("uris", 3);
    EXPECT_EQ(decode_response(s.done()).error, "The file chooser sent an answer that cannot be read");
}

// What an OpenFile call carries: its two leading texts and the option keys
// with, for texts and booleans, their values.
struct OpenFileCall {
    std::string parent_window;
    std::string title;
    std::string handle_token;
    std::optional<bool> multiple;
    std::optional<bool> directory;
    std::vector<std::string> keys;
    std::vector<std::string> filter_names;
    std::string current_filter;
};

// The name of one (sa(us)) filter record.
std::string filter_name(DBusMessageIter record) {
    DBusMessageIter fields;
    // The iterator was passed by value, so going into the record does not move the caller's
    // position.
    dbus_message_iter_recurse(&record, &fields);
    const char* name = nullptr;
    dbus_message_iter_get_basic(&fields, &name);
    // Returned as a std::string copy, since the text itself belongs to the message.
    return name;
}

// Checks the address and form of the call, then copies its contents out, so a caller may release
// the message right afterwards. The default method suits folder calls too, which also go through
// OpenFile.
OpenFileCall read_open_file(DBusMessage* message, const char* method = "OpenFile") {
    OpenFileCall out;
    EXPECT_STREQ(dbus_message_get_destination(message), "org.freedesktop.portal.Desktop");
    EXPECT_STREQ(dbus_message_get_path(message), "/org/freedesktop/portal/desktop");
    EXPECT_TRUE(dbus_message_is_method_call(message, "org.freedesktop.portal.FileChooser", method));
    EXPECT_TRUE(dbus_message_has_signature(message, "ssa{sv}")) << dbus_message_get_signature(message);
    // The expectation above reports a wrong signature but does not stop. Reading on would use
    // iterators on types that are not there.
    if (!dbus_message_has_signature(message, "ssa{sv}")) return out;
    DBusMessageIter arguments, options;
    dbus_message_iter_init(message, &arguments);
    const char* text = nullptr;
    dbus_message_iter_get_basic(&arguments, &text);
    out.parent_window = text;
    dbus_message_iter_next(&arguments);
    dbus_message_iter_get_basic(&arguments, &text);
    out.title = text;
    dbus_message_iter_next(&arguments);
    dbus_message_iter_recurse(&arguments, &options);
    // Past the last entry the type is DBUS_TYPE_INVALID, which ends the loop.
    while (dbus_message_iter_get_arg_type(&options) == DBUS_TYPE_DICT_ENTRY) {
        DBusMessageIter entry, value;
        dbus_message_iter_recurse(&options, &entry);
        const char* key = nullptr;
        dbus_message_iter_get_basic(&entry, &key);
        // Keys are kept in the order sent, also those whose values are not read, so the tests
        // compare order and completeness at once.
        out.keys.emplace_back(key);
        dbus_message_iter_next(&entry);
        // Goes into the variant, so that value stands on the content itself.
        dbus_message_iter_recurse(&entry, &value);
        // The type is checked before reading, because get_basic writes whatever type is there. A
        // value of the wrong type leaves the field unset, and the caller's comparison fails.
        if (out.keys.back() == "handle_token" && dbus_message_iter_get_arg_type(&value) == DBUS_TYPE_STRING) {
            dbus_message_iter_get_basic(&value, &text);
            out.handle_token = text;
        }
        if ((out.keys.back() == "multiple" || out.keys.back() == "directory") &&
            dbus_message_iter_get_arg_type(&value) == DBUS_TYPE_BOOLEAN) {
            // libdbus writes a dbus_bool_t, which is wider than bool, so it needs a variable of
            // its own.
            dbus_bool_t flag = TRUE;
            dbus_message_iter_get_basic(&value, &flag);
            (out.keys.back() == "multiple" ? out.multiple : out.directory) = flag != FALSE;
        }
        if (out.keys.back() == "filters" && dbus_message_iter_get_arg_type(&value) == DBUS_TYPE_ARRAY) {
            DBusMessageIter list;
            dbus_message_iter_recurse(&value, &list);
            // Each struct in the list is one filter. The loop moves on by itself because
            // filter_name works on a copy.
            while (dbus_message_iter_get_arg_type(&list) == DBUS_TYPE_STRUCT) {
                out.filter_names.push_back(filter_name(list));
                dbus_message_iter_next(&list);
            }
        }
        if (out.keys.back() == "current_filter" && dbus_message_iter_get_arg_type(&value) == DBUS_TYPE_STRUCT) {
            out.current_filter = filter_name(value);
        }
        dbus_message_iter_next(&options);
    }
    return out;
}

// Only the portal that took the call answers it: a Response on the request's
// path from any other peer of the session bus, on another path, or another
// signal is not the chooser's answer.
TEST(PortalResponse, OnlyThePortalThatTookTheCallAnswersIt) {
    const char* handle = "/org/freedesktop/portal/desktop/request/1_5/t";
    struct Case {
        const char* sender;
        const char* portal;
        const char* handle;
        bool ours;
    };
    const Case cases[] = {
        {":1.7", ":1.7", handle, true},
        {":1.9", ":1.7", handle, false},  // another peer on the same path
        {nullptr, ":1.7", handle, false},
        {":1.7", "", handle, false},      // the call's reply named no portal
        {":1.7", ":1.7", "/org/freedesktop/portal/desktop/request/1_5/u", false},
    };
    for (const Case& c : cases) {
        Signal s(0);
        DBusMessage* message = s.done();
        // Without this call the message has no sender, as in the third case.
        if (c.sender != nullptr) dbus_message_set_sender(message, c.sender);
        EXPECT_EQ(is_request_response(message, c.handle, c.portal), c.ours) << (c.sender ? c.sender : "(none)");
    }
    // Path, interface and sender are all right here; the signal's name alone makes it no answer.
    DBusMessage* other = dbus_message_new_signal(handle, "org.freedesktop.portal.Request", "Closed");
    dbus_message_set_sender(other, ":1.7");
    EXPECT_FALSE(is_request_response(other, handle, ":1.7"));
    dbus_message_unref(other);
}

TEST(PortalRequest, OpenFileCarriesTheParentWindowAndOptions) {
    const file_dialog::Filter filter{"KESVARA ROM", "zip,z64,n64,v64"};
    struct Case {
        const char* parent;
        const file_dialog::Filter* filter;
        std::vector<std::string> keys;
    };
    // The expected order of the keys counts as well, since the lists are compared as vectors.
    const std::vector<std::string> all = {"handle_token", "multiple", "filters", "current_filter"};
    const Case cases[] = {
        {"x11:4a0000b", &filter, all},
        {"x11:1", nullptr, {"handle_token", "multiple"}},
        {"", &filter, all},  // no window the portal can use
    };
    for (const Case& c : cases) {
        DBusMessage* message = open_file_message(c.filter, "kesvara_7_1", c.parent);
        ASSERT_NE(message, nullptr);
        const OpenFileCall call = read_open_file(message);
        // Released before the comparisons, which work on copies.
        dbus_message_unref(message);
        EXPECT_EQ(call.parent_window, c.parent);
        EXPECT_EQ(call.title, "Open File");
        EXPECT_EQ(call.handle_token, "kesvara_7_1");
        // Compared with an optional, so a missing option fails just like a true one.
        EXPECT_EQ(call.multiple, false);
        EXPECT_EQ(call.keys, c.keys) << c.parent;
    }
}

TEST(PortalRequest, FolderAndSaveCalls) {
    const file_dialog::Filter filters[] = {{"JSON", "json"}, {"PRZ Files", "prz"}};

    // The filters are passed in on purpose: a folder call has to leave them out, as the list of
    // keys below shows.
    DBusMessage* message = chooser_message(Chooser::pick_folder, filters, 2, "kesvara_7_2", "x11:1");
    ASSERT_NE(message, nullptr);
    OpenFileCall call = read_open_file(message);
    dbus_message_unref(message);
    EXPECT_EQ(call.title, "Open Folder");
    EXPECT_EQ(call.directory, true);
    EXPECT_EQ(call.multiple, false);
    EXPECT_EQ(call.keys, (std::vector<std::string>{"handle_token", "multiple", "directory"}));

    message = chooser_message(Chooser::save_file, filters, 2, "kesvara_7_3", "");
    ASSERT_NE(message, nullptr);
    call = read_open_file(message, "SaveFile");
    dbus_message_unref(message);
    EXPECT_EQ(call.title, "Save File");
    EXPECT_EQ(call.handle_token, "kesvara_7_3");
    // A save call carries no "multiple" option, unlike the two calls that open something.
    EXPECT_EQ(call.keys, (std::vector<std::string>{"handle_token", "filters", "current_filter"}));
    EXPECT_EQ(call.filter_names, (std::vector<std::string>{"JSON", "PRZ Files"}));
    // The first filter given is the one selected at the start.
    EXPECT_EQ(call.current_filter, "JSON");

    // No filters: every file, no filter options at all.
    message = chooser_message(Chooser::open_file, filters, 0, "kesvara_7_4", "");
    ASSERT_NE(message, nullptr);
    call = read_open_file(message);
    dbus_message_unref(message);
    EXPECT_EQ(call.keys, (std::vector<std::string>{"handle_token", "multiple"}));
}

TEST(FileDialog, OpenBeforeInitIsAnError) {
    // Puts the dialog into its uninitialised state, whatever ran earlier in the same process.
    file_dialog::quit();
    std::string path = "unchanged";
    EXPECT_EQ(file_dialog::open_file(nullptr, path), Result::error);
    // A failed call must leave the caller's path alone, which the starting text makes visible.
    EXPECT_EQ(path, "unchanged");
    EXPECT_EQ(file_dialog::error(), "The file dialog is not initialised");
    EXPECT_EQ(file_dialog::pick_folder(path), Result::error);
    EXPECT_EQ(file_dialog::save_file(nullptr, 0, path), Result::error);
    EXPECT_EQ(path, "unchanged");
}

}  // namespace
}  // namespace kesvara
