// The hook table's rows and the handlers the hook library installs into them,
// and the join of row groups into a profile's table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "guest/guest.h"

namespace kesvara {

// One guest address the port answers with its own handler. Without a section
// the row is always taken; with one, only while the registry resolves the
// address to the function that section's registration gives it, i.e. while
// the game routine the handler was written against is the one loaded there.
// A row without a handler here gets it from the hook library above the
// dispatcher at start (install_hook_handlers); until then it answers nothing
// and the address goes on as if it had no row.
struct HookRow {
    std::uint32_t address;
    const char* section;  // "resident", "overlay_<rom>_<vram>", or null: always
    guest_function* handler;  // null: installed at start
};

// A handler for a row that waits for one.
struct HookHandler {
    std::uint32_t address;
    guest_function* handler;
};

// The row groups in order, as one table.
template <std::size_t... N>
constexpr std::array<HookRow, (N + ...)> join_hook_rows(const std::array<HookRow, N>&... groups) {
    std::array<HookRow, (N + ...)> out{};
    std::size_t at = 0;
    ((
         [&] {
             for (const HookRow& row : groups) out[at++] = row;
         }()),
     ...);
    return out;
}

}  // namespace kesvara
