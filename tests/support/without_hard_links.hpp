// A file system without hard links (FAT, exFAT, some network mounts), put in
// place of the system calls by which the durable writes move names for the
// life of a scope; optionally without exchanging two names, without a rename
// that refuses to replace (as on FUSE mounts), and with a rename of the
// test's own.
#pragma once

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/durable_file.hpp"

namespace test_support {

class WithoutHardLinks {
public:
    using Rename = int (*)(const char* from, const char* to);
    explicit WithoutHardLinks(bool exchange, Rename rename = nullptr, bool rename_noreplace = true) {
        const base::durable_detail::NameCalls& system = base::durable_detail::name_calls();
        calls_ = {refuse, rename != nullptr ? rename : system.rename, exchange ? system.exchange : unsupported,
                  rename_noreplace ? system.rename_noreplace : unsupported};
        before_ = base::durable_detail::set_name_calls(&calls_);
    }
    ~WithoutHardLinks() { base::durable_detail::set_name_calls(before_); }
    WithoutHardLinks(const WithoutHardLinks&) = delete;
    WithoutHardLinks& operator=(const WithoutHardLinks&) = delete;

private:
    static int refuse(const char*, const char*) {
        errno = EPERM;
        return -1;
    }
    static int unsupported(const char*, const char*) {
        errno = EINVAL;
        return -1;
    }
    base::durable_detail::NameCalls calls_{};
    const base::durable_detail::NameCalls* before_ = nullptr;
};

// For the life of a scope, the first rename that succeeds (onto a name that
// ends in `onto`, when given) then moves the folder `folder` to `moved` (as
// if it vanished), so that the folder cannot be opened to be flushed after a
// file took its name in it.
class FolderLostAfterRename {
public:
    FolderLostAfterRename(const std::filesystem::path& folder, const std::filesystem::path& moved,
                          std::string onto = "")
        : folder_(folder.string()), moved_(moved.string()), onto_(std::move(onto)) {
        current() = this;
        calls_.emplace(true, rename_then_lose_folder);
    }
    ~FolderLostAfterRename() {
        calls_.reset();
        current() = nullptr;
    }
    FolderLostAfterRename(const FolderLostAfterRename&) = delete;
    FolderLostAfterRename& operator=(const FolderLostAfterRename&) = delete;

private:
    static FolderLostAfterRename*& current() {
        static FolderLostAfterRename* scope = nullptr;
        return scope;
    }
    static int rename_then_lose_folder(const char* from, const char* to) {
        const int result = ::rename(from, to);
        FolderLostAfterRename* scope = current();
        if (result == 0 && scope != nullptr && !scope->lost_ && std::string_view(to).ends_with(scope->onto_)) {
            scope->lost_ = true;
            ::rename(scope->folder_.c_str(), scope->moved_.c_str());
        }
        return result;
    }
    std::string folder_;
    std::string moved_;
    std::string onto_;
    bool lost_ = false;
    std::optional<WithoutHardLinks> calls_;
};

}  // namespace test_support
