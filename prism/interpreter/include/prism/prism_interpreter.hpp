// The display-list interpreter: walks a graphics task's display lists and raw
// RDP command lists, handing each command to the handler the current
// microcode's decoder placed in its 256-entry table.
#pragma once

#include <cstdint>
#include <string_view>

#include "prism/prism_gbi.hpp"

namespace Prism {

class State;
class RSPInterface;

// Guards of the walk. Every command and every word a handler reads lies inside
// the guest-memory window; a walk stops after this many commands, and a call
// that would make the return stack deeper than this is ignored.
inline constexpr std::uint64_t maxCommandsPerWalk = std::uint64_t{1} << 24;
inline constexpr std::size_t maxReturnStackDepth = 1024;

// The family set-ups of the decoders this library carries: the RDP handlers
// and every microcode family.
GBIFamilySetups builtInGBISetups();

class Interpreter {
public:
    // The built-in microcode database with the built-in set-ups.
    Interpreter();
    // A database of the caller's (tests) with the built-in set-ups.
    explicit Interpreter(GBIDatabase& database);
    Interpreter(const Interpreter&) = delete;
    Interpreter& operator=(const Interpreter&) = delete;

    void setup(State* state);
    // Selects the decoder of the microcode at the two addresses. When fromTask
    // is false (a load-microcode command) the pending draw call is closed first.
    void loadUCodeGBI(std::uint32_t textAddress, std::uint32_t dataAddress, bool fromTask);
    // Walks one display list starting at dl (which lies at dlStartAddress).
    // Without a current decoder it returns at once, after counting the list.
    void processDisplayLists(std::uint32_t dlStartAddress, DisplayList* dl);
    // Runs the raw RDP commands in [dl, dlEnd); a command cut by dlEnd is
    // completed at the start of the next call.
    void processRDPLists(std::uint32_t dlStartAddress, DisplayList* dl, DisplayList* dlEnd);

    // True when `count` commands from `command` lie inside the guest-memory
    // window of the State's RDRAM. Handlers that read further commands check
    // with this first.
    bool inWindow(const DisplayList* command, std::size_t count) const;
    // True when a command may be read in place (4-byte aligned guest words).
    static bool aligned(const DisplayList* command);
    // Reports a stopped walk or a refused command once per graphics task:
    // `Commands`, `Window` and `Alignment` end the whole walk, `ReturnStack`
    // skips one call and `Data` one command whose data lies outside memory.
    enum class Limit { Commands, ReturnStack, Window, Alignment, Data };
    void reportLimit(Limit limit);
    // Where the limit reports go (dropped without a sink).
    void setMessageSink(GBIMessageSink sink) { sink_ = std::move(sink); }

    State* state = nullptr;
    // The RSP the decoders call; commands that need one are skipped without it.
    RSPInterface* rsp = nullptr;
    GBIManager gbiManager;
    GBI* currentGBI = nullptr;
    std::uint8_t extendedOpcode = 0;
    // Commands under the extended opcode; `GBI_EXTENDED::extendedOp` unless replaced.
    GBIHandler extendedHandler = nullptr;
    std::uint32_t lastTextAddress = 0;
    std::uint32_t lastDataAddress = 0;

private:
    void openList(std::uint32_t dlStartAddress);
    void closeList();

    GBIMessageSink sink_;
    bool reported_[5] = {false, false, false, false, false};
};

}  // namespace Prism
