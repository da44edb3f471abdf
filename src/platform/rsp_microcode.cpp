/*
 * Picks the translated microcode that runs an RSP task, accepting just the game's audio microcode.
 * The memory pointer must be set through set_rdram first; rsp_microcode then combines it with the
 * build's microcode record, and choose_rsp_microcode checks the task against both. Any task that
 * fails a check is reported on stderr and gets null.
 */
#include <atomic>
#include <cstdio>
#include <cstring>

#include "audio_output_internal.hpp"
#include "kesvara/platform/audio_output.hpp"

#if KESVARA_AUDIO_MICROCODE
// Generated with the translated game code.
extern "C" int kesvara_audio_ucode(std::uint8_t* rdram, std::uint32_t ucode_address);
#endif

namespace kesvara::platform {

namespace {

std::atomic<std::uint8_t*> guest_memory{nullptr};

constexpr std::uint32_t audio_task_type = 2;
constexpr std::uint32_t physical_mask = 0x1FFFFFFFu;
constexpr std::uint32_t ram_size = 8u * 1024 * 1024;

// Does no range check; the caller keeps address + 4 within memory. The copy avoids an unaligned
// access and yields the word in host byte order.
std::uint32_t read_word(const std::uint8_t* rdram, std::uint32_t address) {
    std::uint32_t word;
    std::memcpy(&word, rdram + address, sizeof word);
    return word;
}

}  // namespace

// The release store pairs with the acquire load in rsp_microcode, so memory contents written
// before this call are visible there.
void set_rdram(std::uint8_t* rdram) { guest_memory.store(rdram, std::memory_order_release); }

// In a build without the translated audio code the function pointer is null, and every task is
// then refused.
const AudioMicrocode& game_audio_microcode() {
    static constexpr AudioMicrocode microcode{
        0x6BFF0u, 0x20180360u, 0x20170F90u,
#if KESVARA_AUDIO_MICROCODE
        kesvara_audio_ucode,
#else
        nullptr,
#endif
    };
    return microcode;
}

runtime::rsp::microcode_t* choose_rsp_microcode(const AudioMicrocode& microcode, const std::uint8_t* rdram,
                                                const OSTask* task) {
    // Drops the segment bits, so 0x8006BFF0 and 0x6BFF0 name the same place. The task itself must
    // not be null.
    const std::uint32_t address = task->ucode & physical_mask;
    // The order matters: the null and range tests come before the reads. An address up to ram_size
    // - 8 leaves room for both words, and comparing them confirms that the expected code is loaded
    // there.
    if (rdram != nullptr && microcode.microcode != nullptr && task->type == audio_task_type &&
        address == microcode.address && address <= ram_size - 8 &&
        read_word(rdram, address) == microcode.first_word && read_word(rdram, address + 4) == microcode.second_word) {
        return microcode.microcode;
    }
    std::fprintf(stderr, "Unknown RSP task: type=%u ucode=0x%08X data=0x%08X code_size=0x%X data_size=0x%X\n",
                 task->type, task->ucode, task->ucode_data, task->ucode_size, task->ucode_data_size);
    return nullptr;
}

runtime::rsp::microcode_t* rsp_microcode(const OSTask* task) {
    return choose_rsp_microcode(game_audio_microcode(), guest_memory.load(std::memory_order_acquire), task);
}

}  // namespace kesvara::platform
