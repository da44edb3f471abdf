/*
 * Runs guest display lists by reading each command's opcode from the first word and calling the
 * matching entry in a handler table. One walk follows a list wherever its handlers send it; the
 * other consumes a bounded range of RDP commands and keeps a command cut off by the end of the
 * range for the next call. Loading a microcode picks the table the first walk uses, so without a
 * match that walk opens and closes without running a command. Both walks check a command's
 * position before reading it in place, stop after a maximum number of commands, and report each
 * kind of stop through the sink.
 */
#include "prism/prism_interpreter.hpp"

#include <algorithm>
#include <cstring>

#include "guest/guest_memory.hpp"
#include "prism/prism_gbi_f3dex2.hpp"
#include "prism/prism_gbi_rdp.hpp"
#include "prism/prism_gbi_s2dex.hpp"
#include "prism/prism_rdp.hpp"
#include "prism/prism_rsp_interface.hpp"
#include "prism/prism_state.hpp"

namespace Prism {

GBIFamilySetups builtInGBISetups() {
    GBIFamilySetups setups;
    setups.rdp = GBI_RDP::setup;
    // Uses the enum value as the index into the table, so the order of these calls does not
    // matter.
    const auto family = [&](MicrocodeFamily f, void (*setup)(GBI*)) { setups.family[static_cast<std::size_t>(f)] = setup; };
    family(MicrocodeFamily::F3D, GBI_F3D::setup);
    family(MicrocodeFamily::F3DGOLDEN, GBI_F3DGOLDEN::setup);
    family(MicrocodeFamily::F3DPD, GBI_F3DPD::setup);
    family(MicrocodeFamily::F3DWAVE, GBI_F3DWAVE::setup);
    family(MicrocodeFamily::F3DEX, GBI_F3DEX::setup);
    family(MicrocodeFamily::S2DEX, GBI_S2DEX::setup);
    family(MicrocodeFamily::S2DEX2, GBI_S2DEX2::setup);
    setups.family[static_cast<std::size_t>(MicrocodeFamily::F3DEX2)] = GBI_F3DEX2::setup;
    setups.family[static_cast<std::size_t>(MicrocodeFamily::F3DZEX2)] = GBI_F3DZEX2::setup;
    setups.family[static_cast<std::size_t>(MicrocodeFamily::L3DEX2)] = GBI_L3DEX2::setup;
    return setups;
}

Interpreter::Interpreter()
    : gbiManager(builtInGBIDatabase(), builtInGBISetups()), extendedHandler(GBIManager::getExtendedFunction()) {}

Interpreter::Interpreter(GBIDatabase& database)
    : gbiManager(database, builtInGBISetups()), extendedHandler(GBIManager::getExtendedFunction()) {}

void Interpreter::setup(State* s) {
    state = s;
    // The state receives the address of the member, not its value, so both walks read whatever
    // opcode is stored there when they reach a command. Zero stands for no extended opcode.
    state->bindExtendedOpcode(&extendedOpcode);
}

// Tests the size against the room left after `p` instead of adding to `p`, so a large offset
// cannot wrap the sum. A pointer below the base fails before the subtraction is used.
bool Interpreter::inWindow(const DisplayList* command, std::size_t count) const {
    const auto p = reinterpret_cast<std::uintptr_t>(command);
    const auto base = reinterpret_cast<std::uintptr_t>(state->rdram);
    return p >= base && p - base <= runtime::guest_window_size &&
           count * sizeof(DisplayList) <= runtime::guest_window_size - (p - base);
}

bool Interpreter::aligned(const DisplayList* command) {
    return reinterpret_cast<std::uintptr_t>(command) % alignof(DisplayList) == 0;
}

void Interpreter::reportLimit(Limit limit) {
    // Each kind is reported once until a task load clears the flags. The flag is set even with no
    // sink attached, so a sink added later does not hear about an earlier stop.
    const auto index = static_cast<std::size_t>(limit);
    if (reported_[index]) return;
    reported_[index] = true;
    if (!sink_) return;
    switch (limit) {
        case Limit::Commands:
            sink_(GBIMessageStream::Error, "Display list walk stopped after 16777216 commands.\n");
            break;
        case Limit::ReturnStack:
            sink_(GBIMessageStream::Error, "Display list call ignored: the return stack holds 1024 entries.\n");
            break;
        case Limit::Window:
            sink_(GBIMessageStream::Error,
                  "Display list walk stopped at a command outside guest memory: the commands after it did not run.\n");
            break;
        case Limit::Alignment:
            sink_(GBIMessageStream::Error,
                  "Display list walk stopped at a command at an unaligned address: the commands after it did not run.\n");
            break;
        case Limit::Data:
            sink_(GBIMessageStream::Error, "Display list command ignored: the data it reads lies outside guest memory.\n");
            break;
    }
}

// Selects the decoder for a microcode and runs its reset. A load from within a list flushes first,
// while the old decoder is still current; a task load instead rearms the limit messages.
void Interpreter::loadUCodeGBI(std::uint32_t textAddress, std::uint32_t dataAddress, bool fromTask) {
    if (!fromTask) state->flush();
    if (fromTask) std::fill(std::begin(reported_), std::end(reported_), false);
    // Keeps 24 address bits and drops the low three, so 0x80123456 becomes 0x123450 and equal
    // places compare equal whatever their upper bits.
    textAddress &= 0xFFFFF8u;
    dataAddress &= 0xFFFFF8u;
    if (textAddress != lastTextAddress || dataAddress != lastDataAddress) {
        currentGBI = gbiManager.getGBIForUCode(state->rdram, textAddress, dataAddress);
        if (currentGBI == nullptr) {
            // The failed pair is remembered too, so loading it again skips the lookup and ends at
            // the null test below.
            lastTextAddress = textAddress;
            lastDataAddress = dataAddress;
            return;
        }
        if (rsp != nullptr) rsp->setGBI(currentGBI);
        lastTextAddress = textAddress;
        lastDataAddress = dataAddress;
    }
    if (currentGBI == nullptr) return;
    // The reset runs even when the addresses did not change, because a repeated load must still
    // reset the state.
    GBIReset reset = fromTask ? currentGBI->resetFromTask : currentGBI->resetFromLoad;
    if (reset != nullptr) reset(state);
}

// Pairs with closeList: once this has started the timer, each way out of a walk has to go through
// closeList to end it.
void Interpreter::openList(std::uint32_t dlStartAddress) {
    state->displayListTimer.start();
    state->displayListCounter++;
    state->displayListAddress = dlStartAddress;
    state->checkRDRAM();
}

void Interpreter::closeList() { state->displayListTimer.end(); }

void Interpreter::processDisplayLists(std::uint32_t dlStartAddress, DisplayList* dl) {
    openList(dlStartAddress);
    // Return entries belong to one walk: a walk that a guard stopped inside a
    // called list must not hand its callers to the next one, whose outermost
    // end would return into them.
    state->returnStack.clear();
    if (currentGBI == nullptr) {
        closeList();
        return;
    }
    std::uint64_t commands = 0;
    // One unsigned comparison per command: inside the window, room for the
    // whole command, and the word alignment.
    const auto base = reinterpret_cast<std::uintptr_t>(state->rdram);
    // The last offset at which a whole command still fits. A position below the base wraps to a
    // huge unsigned value in the subtraction, so the same comparison rejects it.
    constexpr std::uintptr_t span = runtime::guest_window_size - sizeof(DisplayList);
    DisplayList* cur = dl;
    while (cur != nullptr) {
        const auto position = reinterpret_cast<std::uintptr_t>(cur);
        if (position - base > span || (position % alignof(DisplayList)) != 0) [[unlikely]] {
            reportLimit(position - base > span ? Limit::Window : Limit::Alignment);
            break;
        }
        // Counted before the command runs, so exactly maxCommandsPerWalk commands may execute;
        // this ends a list that branches back to itself.
        if (++commands > maxCommandsPerWalk) {
            reportLimit(Limit::Commands);
            break;
        }
        DisplayList* const here = cur;
        const std::uint8_t op = static_cast<std::uint8_t>(here->w0 >> 24);
        if (extendedOpcode != 0 && op == extendedOpcode) {
            // With no handler installed the extended command is skipped like a no-op, as the
            // pointer stays put and the walk steps on.
            if (extendedHandler != nullptr) extendedHandler(state, &cur);
        } else {
            // A load-microcode command may have left no decoder: the walk ends.
            if (currentGBI == nullptr) break;
            const GBIHandler h = currentGBI->handlers[op];
            if (h != nullptr) h(state, &cur);
        }
        // Most handlers leave the pointer alone: the next command follows from
        // `here` without waiting for the pointer to come back from memory.
        if (cur == here) [[likely]] {
            cur = here + 1;
            continue;
        }
        // A handler ends the walk by storing null. One that jumps stores the address one command
        // before its target, because the increment below also applies to it.
        if (cur == nullptr) break;
        ++cur;
    }
    state->returnStack.clear();
    closeList();
}

void Interpreter::processRDPLists(std::uint32_t dlStartAddress, DisplayList* dl, DisplayList* dlEnd) {
    openList(dlStartAddress);
    RDP& rdp = *state->rdp;
    RDP::PendingCommand& pending = rdp.pendingCommand;
    const GBI* gbi = rdp.gbi;

    // Byte positions inside the guest window; an end beyond it is cut there.
    const auto base = reinterpret_cast<std::uintptr_t>(state->rdram);
    const std::uintptr_t windowEnd = base + runtime::guest_window_size;
    // Positions are kept as integers because a range may start or end in the middle of a command,
    // where a DisplayList pointer would be misaligned.
    auto cursor = reinterpret_cast<std::uintptr_t>(dl);
    std::uintptr_t end = reinterpret_cast<std::uintptr_t>(dlEnd);
    if (dl == nullptr || dlEnd == nullptr || cursor < base || cursor >= windowEnd) {
        if (dl != nullptr && dlEnd != nullptr && cursor < end) reportLimit(Limit::Window);
        closeList();
        return;
    }
    if (end > windowEnd) {
        reportLimit(Limit::Window);
        end = windowEnd;
    }
    if (cursor >= end) {
        closeList();
        return;
    }

    std::uint64_t commands = 0;
    // The command cut by the end of the last call. Its length is known once
    // its first word is whole.
    if (pending.bytesMissing > 0) {
        // May take two rounds. With 3 bytes held of a 16-byte command, the first round fetches 5
        // to complete 8 and reveal the opcode; the table then asks for 8 more. If the range runs
        // out in between, the counts stay in `pending` for the next call.
        for (;;) {
            const auto available =
                static_cast<std::uint32_t>(std::min<std::uintptr_t>(pending.bytesMissing, end - cursor));
            std::memcpy(reinterpret_cast<std::uint8_t*>(pending.words.data()) + pending.bytesHeld,
                        reinterpret_cast<const void*>(cursor), available);
            cursor += available;
            pending.bytesHeld += available;
            pending.bytesMissing -= available;
            if (pending.bytesMissing > 0) {
                closeList();
                return;
            }
            const std::uint8_t op = static_cast<std::uint8_t>((pending.commands()[0].w0 >> 24) & 0x3F);
            const std::uint32_t needed = std::uint32_t{rdp.commandWordLengths[op]} * 8;
            if (pending.bytesHeld >= needed) break;
            pending.bytesMissing = needed - pending.bytesHeld;
        }
        const std::uint8_t op = static_cast<std::uint8_t>((pending.commands()[0].w0 >> 24) & 0x3F);
        // Cleared before the handler runs, so the buffer counts as empty from here on while its
        // words remain readable.
        pending.bytesHeld = 0;
        pending.bytesMissing = 0;
        ++commands;
        if (gbi != nullptr && gbi->handlers[op] != nullptr) {
            // The handler gets a pointer of its own, so whatever it does to it cannot move the
            // cursor; the length table alone decides the step.
            DisplayList* copy = pending.commands();
            gbi->handlers[op](state, &copy);
        }
    }

    while (cursor != 0 && cursor < end) {
        if (++commands > maxCommandsPerWalk) {
            reportLimit(Limit::Commands);
            break;
        }
        // A command starting within the last 7 bytes: its first word may not
        // be read in place, and without the whole word its opcode is unknown.
        if (end - cursor < sizeof(DisplayList)) {
            const auto held = static_cast<std::uint32_t>(end - cursor);
            std::memcpy(pending.words.data(), reinterpret_cast<const void*>(cursor), held);
            // With fewer than 4 bytes the opcode is not readable, so one 8-byte unit is assumed
            // and the resume loop above corrects the length later. With 5 bytes held of a two-unit
            // command, 11 are recorded as missing.
            std::uint32_t length = 1;
            if (held >= 4) {
                const std::uint8_t op = static_cast<std::uint8_t>((pending.commands()[0].w0 >> 24) & 0x3F);
                if (extendedOpcode == 0 || op != extendedOpcode) length = rdp.commandWordLengths[op];
            }
            pending.bytesHeld = held;
            pending.bytesMissing = length * 8 - held;
            break;
        }
        DisplayList* command = reinterpret_cast<DisplayList*>(cursor);
        if (!aligned(command)) {
            reportLimit(Limit::Alignment);
            break;
        }
        const std::uint8_t op = static_cast<std::uint8_t>((command->w0 >> 24) & 0x3F);
        if (extendedOpcode != 0 && op == extendedOpcode) {
            if (extendedHandler != nullptr) extendedHandler(state, &command);
            if (command == nullptr) break;
            cursor = reinterpret_cast<std::uintptr_t>(command + 1);
            // The handler may have moved the pointer anywhere, and the loop condition only
            // compares with `end`. A cursor exactly at the window's end is accepted, since the
            // loop then stops by itself.
            if (cursor < base || cursor > windowEnd) {
                reportLimit(Limit::Window);
                break;
            }
            continue;
        }
        const std::uint32_t length = rdp.commandWordLengths[op];
        // The first word is readable but the tail is not there yet, so the part present is stored
        // and the handler waits for the next call.
        if (end - cursor < std::uintptr_t{length} * 8) {
            const std::uint32_t held = static_cast<std::uint32_t>(end - cursor);
            std::memcpy(pending.words.data(), command, held);
            pending.bytesHeld = held;
            pending.bytesMissing = length * 8 - held;
            break;
        }
        if (gbi != nullptr && gbi->handlers[op] != nullptr) {
            DisplayList* copy = command;
            gbi->handlers[op](state, &copy);
        }
        cursor += std::uintptr_t{length} * 8;
    }
    closeList();
}

}  // namespace Prism
