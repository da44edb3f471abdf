// The developer windows' file dialogs: pick a folder, open a file, save a
// file, each modal on the calling thread, each giving an empty path when
// nothing was chosen. `isOpen` tells the host's event filter that a dialog is
// on screen, so input meant for it does not also reach the developer windows.
#pragma once

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "file_dialog/file_dialog.hpp"

namespace Prism {

// One filter: the description shown, and the extensions it admits, comma
// separated without dots ("json").
struct FileFilter {
    std::string description;
    std::string extensions;
};

class FileDialog {
public:
    static std::atomic<bool> isOpen;

    // Connects the dialog library; its answer is not looked at.
    static void initialize();
    static void finish();
    static std::filesystem::path getDirectoryPath();
    static std::filesystem::path getOpenFilename(const std::vector<FileFilter>& filters);
    static std::filesystem::path getSaveFilename(const std::vector<FileFilter>& filters);
};

// The dialog library's filter items, one per filter in order. They borrow the
// filters' strings: valid while those live unchanged.
std::vector<kesvara::file_dialog::Filter> convertFilters(const std::vector<FileFilter>& filters);

}  // namespace Prism
