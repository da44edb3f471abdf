/*
 * Plays the desktop portal's file chooser on a private D-Bus session bus, so that client code can
 * be tested without a desktop. The constructor starts a bus daemon, takes the portal's name on it,
 * points DBUS_SESSION_BUS_ADDRESS at it and starts a thread that serves requests. For each chooser
 * call the thread records the arguments, takes the next queued answer, runs the hook, and sends
 * the request handle followed by the Response signal. The test's thread and the serving thread
 * share the calls, answers and hook under one mutex. Code under test has to connect after
 * construction to find this bus through the environment.
 */
#include "support/fake_portal.hpp"

#include <dbus/dbus.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace test_support {
namespace {

constexpr const char* PortalName = "org.freedesktop.portal.Desktop";
constexpr const char* ChooserInterface = "org.freedesktop.portal.FileChooser";

// Builds the request path by the portal's convention, which lets a client work it out and
// subscribe before it calls. The sender loses its colon and its dots become underscores, as object
// paths allow neither: ":1.5" with token "t" gives /org/freedesktop/portal/desktop/request/1_5/t.
std::string requestPath(const char* sender, const std::string& token) {
    std::string name = sender != nullptr ? sender : "";
    if (!name.empty() && name.front() == ':') name.erase(0, 1);
    for (char& c : name) {
        if (c == '.') c = '_';
    }
    return "/org/freedesktop/portal/desktop/request/" + name + "/" + token;
}

// Takes the iterator by value and recurses into the struct, so the caller's place in the filter
// list does not move. The name is the struct's first field; the patterns after it are not read.
std::string filterName(DBusMessageIter record) {
    DBusMessageIter fields;
    dbus_message_iter_recurse(&record, &fields);
    const char* name = nullptr;
    dbus_message_iter_get_basic(&fields, &name);
    return name != nullptr ? name : "";
}

// Reads the (ssa{sv}) arguments of a chooser call; the handle token comes back
// through `token`.
FakePortal::Call readCall(DBusMessage* message, std::string& token) {
    // Arguments are taken in order, and the first one of an unexpected type ends the reading with
    // what was gathered so far. Strings from libdbus belong to the message, so they are copied
    // into the call, which outlives it.
    FakePortal::Call call;
    call.method = dbus_message_get_member(message);
    DBusMessageIter arguments, options;
    if (!dbus_message_iter_init(message, &arguments)) return call;
    const char* text = nullptr;
    if (dbus_message_iter_get_arg_type(&arguments) != DBUS_TYPE_STRING) return call;
    dbus_message_iter_get_basic(&arguments, &text);
    call.parentWindow = text;
    dbus_message_iter_next(&arguments);
    if (dbus_message_iter_get_arg_type(&arguments) != DBUS_TYPE_STRING) return call;
    dbus_message_iter_get_basic(&arguments, &text);
    call.title = text;
    dbus_message_iter_next(&arguments);
    if (dbus_message_iter_get_arg_type(&arguments) != DBUS_TYPE_ARRAY) return call;
    dbus_message_iter_recurse(&arguments, &options);
    // Past the last entry the iterator reports an invalid type, which ends the loop; an empty
    // dictionary never enters it.
    while (dbus_message_iter_get_arg_type(&options) == DBUS_TYPE_DICT_ENTRY) {
        DBusMessageIter entry, value;
        dbus_message_iter_recurse(&options, &entry);
        const char* key = nullptr;
        dbus_message_iter_get_basic(&entry, &key);
        const std::string name = key;
        // Every key is recorded, including those whose value is not decoded below, so a test can
        // check which options were sent.
        call.optionKeys.push_back(name);
        dbus_message_iter_next(&entry);
        dbus_message_iter_recurse(&entry, &value);
        const int type = dbus_message_iter_get_arg_type(&value);
        if (name == "handle_token" && type == DBUS_TYPE_STRING) {
            dbus_message_iter_get_basic(&value, &text);
            token = text;
        } else if (name == "directory" && type == DBUS_TYPE_BOOLEAN) {
            dbus_bool_t flag = FALSE;
            dbus_message_iter_get_basic(&value, &flag);
            call.directory = flag != FALSE;
        } else if (name == "filters" && type == DBUS_TYPE_ARRAY) {
            DBusMessageIter list;
            dbus_message_iter_recurse(&value, &list);
            while (dbus_message_iter_get_arg_type(&list) == DBUS_TYPE_STRUCT) {
                call.filterNames.push_back(filterName(list));
                dbus_message_iter_next(&list);
            }
        }
        dbus_message_iter_next(&options);
    }
    return call;
}

// Builds the signal's body, a response code and an a{sv} dictionary. The dictionary is written
// even when there are no URIs, to keep the signature whole. Containers are closed from the
// innermost outwards, as libdbus requires. The caller owns the returned message and must unref it.
DBusMessage* responseSignal(const std::string& path, const FakePortal::Answer& answer) {
    DBusMessage* signal = dbus_message_new_signal(path.c_str(), "org.freedesktop.portal.Request", "Response");
    DBusMessageIter arguments, results, entry, variant, array;
    dbus_message_iter_init_append(signal, &arguments);
    dbus_message_iter_append_basic(&arguments, DBUS_TYPE_UINT32, &answer.response);
    dbus_message_iter_open_container(&arguments, DBUS_TYPE_ARRAY, "{sv}", &results);
    if (!answer.uris.empty()) {
        const char* key = "uris";
        dbus_message_iter_open_container(&results, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
        dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
        dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "as", &variant);
        dbus_message_iter_open_container(&variant, DBUS_TYPE_ARRAY, "s", &array);
        for (const std::string& uri : answer.uris) {
            const char* text = uri.c_str();
            dbus_message_iter_append_basic(&array, DBUS_TYPE_STRING, &text);
        }
        dbus_message_iter_close_container(&variant, &array);
        dbus_message_iter_close_container(&entry, &variant);
        dbus_message_iter_close_container(&results, &entry);
    }
    dbus_message_iter_close_container(&arguments, &results);
    return signal;
}

}  // namespace

// A throwing constructor runs no destructor, so each failure path below stops and reaps the daemon
// and releases the connection itself. The environment is changed after the last of these checks,
// so those failures leave it as it was.
FakePortal::FakePortal() {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
    const std::string listen = "unix:path=" + (dir_.path() / "bus").string();
    const std::string printFd = "--print-address=" + std::to_string(pipeFds[1]);
    daemonPid_ = ::fork();
    if (daemonPid_ == 0) {
        ::close(pipeFds[0]);
        // The daemon inherits the pipe's write end across exec and prints its address there once
        // it listens.
        execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", ("--address=" + listen).c_str(),
               printFd.c_str(), static_cast<char*>(nullptr));
        // Leaves without running the exit handlers and static destructors copied from the test
        // process. The parent then sees the pipe close with no address.
        _exit(127);
    }
    ::close(pipeFds[1]);
    if (daemonPid_ < 0) {
        ::close(pipeFds[0]);
        throw std::runtime_error("fork failed");
    }
    char buffer[512];
    std::string line;
    ssize_t n = 0;
    // Waits for a full line, as a read may return part of the address. It also ends when the
    // daemon dies, which works because the parent has closed its own write end.
    while (line.find('\n') == std::string::npos && (n = ::read(pipeFds[0], buffer, sizeof(buffer))) > 0) {
        line.append(buffer, std::size_t(n));
    }
    ::close(pipeFds[0]);
    if (line.find('\n') == std::string::npos) {
        ::kill(daemonPid_, SIGTERM);
        ::waitpid(daemonPid_, nullptr, 0);
        throw std::runtime_error("dbus-daemon did not start");
    }
    address_ = line.substr(0, line.find('\n'));

    DBusError error;
    dbus_error_init(&error);
    // A private connection may be closed by its owner, unlike a shared one, but it has to be
    // registered with the bus by hand before it can request a name.
    connection_ = dbus_connection_open_private(address_.c_str(), &error);
    if (connection_ == nullptr || !dbus_bus_register(connection_, &error) ||
        dbus_bus_request_name(connection_, PortalName, DBUS_NAME_FLAG_DO_NOT_QUEUE, &error) !=
            DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
        // Copied before the error is freed, since the message belongs to it. The fallback covers a
        // request that succeeded without making this connection the primary owner.
        const std::string text = dbus_error_is_set(&error) ? error.message : "no name";
        dbus_error_free(&error);
        if (connection_ != nullptr) {
            dbus_connection_close(connection_);
            dbus_connection_unref(connection_);
        }
        ::kill(daemonPid_, SIGTERM);
        ::waitpid(daemonPid_, nullptr, 0);
        throw std::runtime_error("The fake portal could not take its name: " + text);
    }
    // Otherwise libdbus could end the whole test process when the bus goes away.
    dbus_connection_set_exit_on_disconnect(connection_, FALSE);

    // The flag tells a variable that was unset from one set to an empty string, so the destructor
    // can restore either.
    if (const char* previous = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
        hadPreviousAddress_ = true;
        previousAddress_ = previous;
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    thread_ = std::thread([this] { serve(); });
}

// The thread is joined before the connection is closed, because it uses the connection until it
// sees `stop_`.
FakePortal::~FakePortal() {
    stop_ = true;
    thread_.join();
    dbus_connection_close(connection_);
    dbus_connection_unref(connection_);
    ::kill(daemonPid_, SIGTERM);
    ::waitpid(daemonPid_, nullptr, 0);
    if (hadPreviousAddress_) {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", previousAddress_.c_str(), 1);
    } else {
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
}

// Answers are used in the order queued, one for each chooser call.
void FakePortal::queueAnswer(Answer answer) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(answer));
}

std::vector<FakePortal::Call> FakePortal::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

void FakePortal::setCallHook(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

// Messages are popped and handled here, without libdbus dispatch. The 20 ms limit on waiting lets
// the loop notice `stop_` when the bus is quiet.
void FakePortal::serve() {
    while (!stop_) {
        dbus_connection_read_write(connection_, 20);
        while (DBusMessage* message = dbus_connection_pop_message(connection_)) {
            const bool chooser = dbus_message_is_method_call(message, ChooserInterface, "OpenFile") ||
                                 dbus_message_is_method_call(message, ChooserInterface, "SaveFile");
            if (!chooser) {
                dbus_message_unref(message);
                continue;
            }
            // Stands in the path when the caller sends no handle token.
            std::string token = "t";
            Call call = readCall(message, token);
            const std::string path = requestPath(dbus_message_get_sender(message), token);
            Answer answer;
            std::function<void()> hook;
            {
                // The call is recorded before any reply, so a test that has its response finds the
                // call in `calls()`. With no answer queued, a default-constructed one is sent.
                std::lock_guard lock(mutex_);
                calls_.push_back(std::move(call));
                if (!answers_.empty()) {
                    answer = std::move(answers_.front());
                    answers_.pop_front();
                }
                hook = hook_;
            }
            // Runs on a copy outside the lock, so the hook may use `calls()` or `queueAnswer()`.
            // This call's answer is already chosen, so one queued by the hook serves a later call.
            // The reply waits until the hook returns.
            if (hook) hook();
            DBusMessage* reply = dbus_message_new_method_return(message);
            const char* handle = path.c_str();
            dbus_message_append_args(reply, DBUS_TYPE_OBJECT_PATH, &handle, DBUS_TYPE_INVALID);
            dbus_connection_send(connection_, reply, nullptr);
            dbus_message_unref(reply);
            // Sent after the reply on the same connection, so the client receives the handle
            // before the response.
            DBusMessage* signal = responseSignal(path, answer);
            dbus_connection_send(connection_, signal, nullptr);
            dbus_message_unref(signal);
            dbus_connection_flush(connection_);
            dbus_message_unref(message);
        }
    }
}

}  // namespace test_support
