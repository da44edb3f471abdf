// Where the recompiler reports what went wrong: a failure to read a mod
// symbol file, a function it cannot analyse or translate, and its notices.
// The recompiler prints nothing itself; the caller decides where the texts go
// (the mod loader shows them to the player, the command-line tools print them).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace recompiler {

// Receives each message whole, with its own line end. An empty sink drops the
// messages.
using Diagnostics = std::function<void(std::string_view message)>;

// A sink that keeps the messages in order, for callers that show them later.
// The sink refers to the collector, which must outlive it.
struct DiagnosticsCollector {
    std::vector<std::string> messages;
    Diagnostics sink() {
        return [this](std::string_view message) { messages.emplace_back(message); };
    }
    // All messages joined, as they would have been printed.
    std::string text() const {
        std::string all;
        for (const auto& message : messages) all += message;
        return all;
    }
};

}  // namespace recompiler
