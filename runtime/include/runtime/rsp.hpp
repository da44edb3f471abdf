// The bridge between the console-OS layer and translated RSP microcode: the
// platform's microcode chooser, the reciprocal-table set-up and the task run
// that the runtime's start installs. The state that translated microcode
// shares with the runtime (data memory, tables, vector unit) is internal.
#pragma once

#include <cstdint>

#include "oslayer/os_task.hpp"

namespace runtime::rsp {

// Exit reasons of a translated microcode function.
inline constexpr int exit_finished = 1;
inline constexpr int exit_unhandled_jump_target = 3;

// A translated microcode: runs on the RSP data memory and returns its exit
// reason. The second argument is the task's microcode text address.
using microcode_t = int(std::uint8_t* rdram, std::uint32_t ucode_address);

struct callbacks_t {
    using microcode_for_task_t = microcode_t*(const OSTask* task);
    // The translated microcode for a task, or null when there is none.
    microcode_for_task_t* microcode_for_task = nullptr;
};

// Stores the platform's microcode chooser; called once, before any task runs.
void set_callbacks(const callbacks_t& callbacks);

// Fills the reciprocal and reciprocal-square-root tables.
void constants_init();

// Loads the task into the RSP data memory the way the boot microcode would and runs its
// translated microcode. True when the microcode finished the task.
bool run_task(std::uint8_t* rdram, const OSTask* task);

}  // namespace runtime::rsp

