// Save memory: one buffer sized by the game's save type, persisted to one file
// per game by the saving thread through the backup-file protocol.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "runtime/save_type.hpp"

namespace oslayer {
// On the Game Start Thread: sets the path, sizes and loads the buffer, starts the saving thread.
// After a quit has forgotten the started game it does nothing.
void init_saving(std::uint8_t* rdram);
void join_saving_thread();
// Waits until no saving thread runs: true at once when none was started, else
// once it has ended after a quit, having written what it collected; false
// when it still runs after `limit`. Unlike the join it may be called from any
// thread, any number of times.
bool wait_saving_thread_finished(std::chrono::milliseconds limit);
// Switches to saves/<subfolder>/<name>.bin after the saving thread has written what it
// collected; with no saving thread running (before init_saving, after it ended) at once.
// Names that are not plain file names are refused with a warning.
void change_save_file(const std::string& subfolder, const std::string& name);
std::filesystem::path get_save_file_path();
}  // namespace oslayer

namespace runtime {

std::size_t get_save_size(SaveType type);

// Transfers between guest memory (or host bytes) and the save buffer. Writers
// wake the saving thread; nothing here checks ranges against the buffer.
void save_write(std::uint8_t* rdram, std::int32_t rdram_address, std::uint32_t offset, std::uint32_t count);
void save_read(std::uint8_t* rdram, std::int32_t rdram_address, std::uint32_t offset, std::uint32_t count);
void save_write_ptr(const void* data, std::uint32_t offset, std::uint32_t count);
void save_clear(std::uint32_t offset, std::uint32_t count, std::uint8_t fill);
// Bytes in the save buffer now (0 before the saving set-up sized it).
std::size_t save_buffer_size();

}  // namespace runtime
