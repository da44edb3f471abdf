// A file-chooser portal for tests: a private dbus-daemon with a small service
// that owns the portal's name and answers FileChooser.OpenFile and SaveFile as
// the test tells it. While it lives, this process's session bus is that
// private bus, so the file dialog talks to it.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"

struct DBusConnection;

namespace test_support {

class FakePortal {
public:
    // One call the portal received.
    struct Call {
        std::string method;  // "OpenFile" or "SaveFile"
        std::string parentWindow;
        std::string title;
        std::vector<std::string> optionKeys;
        std::vector<std::string> filterNames;
        bool directory = false;
    };
    // What the portal answers: the response code (0 chosen, 1 cancelled, 2
    // closed) and the chosen URIs.
    struct Answer {
        std::uint32_t response = 1;
        std::vector<std::string> uris;
    };

    // Throws when the bus or the service cannot be started.
    FakePortal();
    ~FakePortal();
    FakePortal(const FakePortal&) = delete;
    FakePortal& operator=(const FakePortal&) = delete;

    // Answers are given in order; with none queued a call is cancelled.
    void queueAnswer(Answer answer);
    std::vector<Call> calls() const;
    // Runs on the portal's thread when a call arrives, before it answers.
    void setCallHook(std::function<void()> hook);

private:
    void serve();

    TempDir dir_;
    int daemonPid_ = -1;
    std::string address_;
    std::string previousAddress_;
    bool hadPreviousAddress_ = false;
    DBusConnection* connection_ = nullptr;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::deque<Answer> answers_;
    std::vector<Call> calls_;
    std::function<void()> hook_;
    std::thread thread_;
};

}  // namespace test_support
