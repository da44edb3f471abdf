// A texture pack held in memory for tests: its walk lists `files` in order and
// every file is empty and unreadable. Tests say what exists and what a path's
// canonical form is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "prism/prism_filesystem.hpp"

namespace test_support {

class ListedFileSystem : public Prism::FileSystem {
public:
    std::vector<std::string> files;

    ListedFileSystem() = default;
    explicit ListedFileSystem(std::vector<std::string> names) : files(std::move(names)) {}

    using FileSystem::load;
    Prism::FileSystemIterator begin() const override {
        return Prism::FileSystemIterator(std::make_shared<Iterator>(&files, 0));
    }
    Prism::FileSystemIterator end() const override {
        return Prism::FileSystemIterator(std::make_shared<Iterator>(&files, files.size()));
    }
    bool load(const std::string&, std::uint8_t*, std::size_t) const override { return false; }
    std::uint64_t getSize(const std::string&) const override { return 0; }

private:
    class Iterator : public Prism::FileSystemIteratorImplementation {
    public:
        Iterator(const std::vector<std::string>* files, std::size_t position) : files(files), position(position) {}
        const std::string& value() override { return (*files)[position]; }
        void increment() override { position++; }
        bool compare(const Prism::FileSystemIteratorImplementation& other) const override {
            return position == static_cast<const Iterator&>(other).position;
        }

    private:
        const std::vector<std::string>* files;
        std::size_t position;
    };
};

}  // namespace test_support
