// Files that an interrupted write never destroys. A write goes to P + ".temp";
// finalising keeps the previous P as P + ".bak" and puts the new file in place.
// A reader falls back to the ".bak" copy when P cannot be opened.
#pragma once

#include <filesystem>
#include <fstream>

namespace runtime {

// An output stream on P + ".temp" (truncated); failed when it cannot be created.
std::ofstream open_output_file_with_backup(const std::filesystem::path& path,
                                           std::ios_base::openmode mode = std::ios_base::out);

// Called after the stream from open_output_file_with_backup was closed: makes
// the written file durable, copies the current P to P + ".bak" and renames the
// new file over P. False when any step failed; P then still holds its old content.
bool finalize_output_file_with_backup(const std::filesystem::path& path);

// An input stream on P, or on P + ".bak" when P cannot be opened.
std::ifstream open_input_file_with_backup(const std::filesystem::path& path,
                                          std::ios_base::openmode mode = std::ios_base::in);

// An input stream on P + ".bak".
std::ifstream open_input_backup_file(const std::filesystem::path& path,
                                     std::ios_base::openmode mode = std::ios_base::in);

}  // namespace runtime
