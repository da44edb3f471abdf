// The guest's RSP task record: sixteen 32-bit words in the console's layout.
// The record lives in guest memory, so every word is in host byte order and a
// host pointer to it can be read field by field. Guest pointers are kept as
// their 32-bit guest addresses.
#pragma once

#include <cstddef>
#include <cstdint>

struct OSTask {
    std::uint32_t type;             // 1 graphics task; anything else runs on the SP Task Thread (audio: 2)
    std::uint32_t flags;
    std::uint32_t ucode_boot;       // boot microcode
    std::uint32_t ucode_boot_size;
    std::uint32_t ucode;            // microcode text
    std::uint32_t ucode_size;
    std::uint32_t ucode_data;       // microcode data
    std::uint32_t ucode_data_size;
    std::uint32_t dram_stack;
    std::uint32_t dram_stack_size;
    std::uint32_t output_buff;
    std::uint32_t output_buff_size; // guest address of the word that receives the output size
    std::uint32_t data_ptr;         // command list (display list or audio list)
    std::uint32_t data_size;        // size of the command list in bytes
    std::uint32_t yield_data_ptr;
    std::uint32_t yield_data_size;
};

static_assert(sizeof(OSTask) == 64, "OSTask is the console's 64-byte record");
static_assert(offsetof(OSTask, type) == 0x00);
static_assert(offsetof(OSTask, ucode_boot) == 0x08);
static_assert(offsetof(OSTask, ucode) == 0x10);
static_assert(offsetof(OSTask, ucode_data) == 0x18);
static_assert(offsetof(OSTask, dram_stack) == 0x20);
static_assert(offsetof(OSTask, output_buff) == 0x28);
static_assert(offsetof(OSTask, data_ptr) == 0x30);
static_assert(offsetof(OSTask, data_size) == 0x34);
static_assert(offsetof(OSTask, yield_data_ptr) == 0x38);
static_assert(offsetof(OSTask, yield_data_size) == 0x3C);
