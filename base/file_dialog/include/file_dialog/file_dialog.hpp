// The desktop's file chooser, reached through the file-chooser portal on the
// session bus: one connection from `init` to `quit`, one dialog at a time, on
// the thread that owns the connection. It opens a file, picks a folder or
// names a file to save to.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kesvara::file_dialog {

enum class Result { okay, cancel, error };

// One filter of the chooser: its name and its extensions, comma separated
// without dots ("zip,z64").
struct Filter {
    std::string_view name;
    std::string_view extensions;
};

// Connects to the session bus; false (the reason in error()) when there is none.
bool init();
// Asks the desktop for one existing file. okay: `path` holds the chosen file's
// local path in UTF-8; cancel: the user closed the chooser; error: the reason
// is in error(). `filter` may be null (every file). `parent_window` is the
// portal's handle of the window the chooser belongs to ("x11:<hex id>"),
// empty for none.
Result open_file(const Filter* filter, std::string& path, std::string_view parent_window = {});
// The same with a list of `count` filters (none: every file), the first one
// selected.
Result open_file(const Filter* filters, std::size_t count, std::string& path, std::string_view parent_window = {});
// Asks the desktop for one existing folder; okay: `path` holds its local path.
Result pick_folder(std::string& path, std::string_view parent_window = {});
// Asks the desktop for the name of a file to save to, offering `count`
// filters; okay: `path` holds the chosen local path (the file need not exist).
Result save_file(const Filter* filters, std::size_t count, std::string& path, std::string_view parent_window = {});
// Closes the connection; safe to call again.
void quit();
// The reason of the last failure of init or of a dialog.
std::string error();

}  // namespace kesvara::file_dialog
