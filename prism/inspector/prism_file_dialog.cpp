/*
 * Every dialog goes through one template that raises a shared flag, blocks in the library's call
 * and turns the chosen string into a path. Dialogs with filters first convert them into items that
 * only borrow the caller's strings. Any result other than okay, a cancel or an error alike, comes
 * back as an empty path, so callers cannot tell the two apart.
 */
#include "prism/prism_file_dialog.hpp"

namespace Prism {

namespace dialog = kesvara::file_dialog;

std::atomic<bool> FileDialog::isOpen{false};

namespace {

// Shows one dialog with `isOpen` raised; the path only when one was chosen.
template <typename Show>
std::filesystem::path showDialog(Show&& show) {
    FileDialog::isOpen.exchange(true);
    std::filesystem::path result;
    std::string chosen;
    if (show(chosen) == dialog::Result::okay) {
        result = std::filesystem::path(chosen);
    }
    FileDialog::isOpen.exchange(false);
    return result;
}

}  // namespace

std::vector<dialog::Filter> convertFilters(const std::vector<FileFilter>& filters) {
    std::vector<dialog::Filter> items;
    items.reserve(filters.size());
    for (const FileFilter& filter : filters) {
        items.push_back({filter.description, filter.extensions});
    }
    return items;
}

void FileDialog::initialize() { (void)dialog::init(); }

void FileDialog::finish() { dialog::quit(); }

std::filesystem::path FileDialog::getDirectoryPath() {
    return showDialog([](std::string& chosen) { return dialog::pick_folder(chosen); });
}

std::filesystem::path FileDialog::getOpenFilename(const std::vector<FileFilter>& filters) {
    // Held in a named local because the library gets only a raw pointer and a count, which must
    // stay valid until the dialog closes.
    const std::vector<dialog::Filter> items = convertFilters(filters);
    return showDialog([&](std::string& chosen) { return dialog::open_file(items.data(), items.size(), chosen); });
}

std::filesystem::path FileDialog::getSaveFilename(const std::vector<FileFilter>& filters) {
    const std::vector<dialog::Filter> items = convertFilters(filters);
    return showDialog([&](std::string& chosen) { return dialog::save_file(items.data(), items.size(), chosen); });
}

}  // namespace Prism
