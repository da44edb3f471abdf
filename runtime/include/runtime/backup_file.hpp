// Files that an interrupted write never destroys. A write goes to P + ".temp";
// finalising keeps the previous P as P + ".bak" and puts the new file in place.
// A reader falls back to the ".bak" copy when P cannot be opened. A P that is
// a symbolic link is written where the link leads, with its ".temp" and ".bak"
// beside that file, and the link stays. A written P keeps the permission bits
// of the file it replaces; a new one gets 0666 less the file-creation mask.
#pragma once

#include <filesystem>
#include <fstream>
#include <string_view>

namespace runtime {

// An output stream on P + ".temp" (truncated); failed when it cannot be created.
std::ofstream open_output_file_with_backup(const std::filesystem::path& path,
                                           std::ios_base::openmode mode = std::ios_base::out);

// Called after the stream from open_output_file_with_backup was closed: copies
// the current P to P + ".bak", copies the new file over P (each copy put in
// place durably, so a crash leaves a whole old or new file) and removes
// P + ".temp". False when any step failed; P then still holds its old content.
bool finalize_output_file_with_backup(const std::filesystem::path& path);

// The whole write: the bytes to P + ".temp", then finalising. A failed write
// removes the ".temp" file; a failed finalise leaves it for the next write.
bool write_file_with_backup(const std::filesystem::path& path, std::string_view bytes);

// An input stream on P, or on P + ".bak" when P cannot be opened.
std::ifstream open_input_file_with_backup(const std::filesystem::path& path,
                                          std::ios_base::openmode mode = std::ios_base::in);

// An input stream on P + ".bak".
std::ifstream open_input_backup_file(const std::filesystem::path& path,
                                     std::ios_base::openmode mode = std::ios_base::in);

}  // namespace runtime
