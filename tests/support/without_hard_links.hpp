// A file system without hard links (FAT, exFAT, some network mounts), put in
// place of the system calls by which the durable writes move names for the
// life of a scope; optionally without exchanging two names, without a rename
// that refuses to replace (as on FUSE mounts), and with a rename of the
// test's own.
#pragma once

#include <cerrno>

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

}  // namespace test_support
