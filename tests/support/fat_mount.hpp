// A small FAT file system, made in a temporary folder and mounted there
// through FUSE (fusefat), for tests of the durable writes on a file system
// without hard links, name exchange or permission bits. Where the machine
// cannot mount one (no /dev/fuse, no fusefat or mkfs.vfat, no right to
// mount), `unavailable()` says why and the test skips.
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace test_support {

class FatMount {
public:
    explicit FatMount(unsigned megabytes = 64) {
        if (::access("/dev/fuse", R_OK | W_OK) != 0) {
            reason_ = "/dev/fuse is not available";
            return;
        }
        if (!found("fusefat")) {
            reason_ = "fusefat is not installed (Debian package fusefat)";
            return;
        }
        if (!found("mkfs.vfat")) {
            reason_ = "mkfs.vfat is not installed (Debian package dosfstools)";
            return;
        }
        const std::filesystem::path image = folder_ / "fat.img";
        std::filesystem::create_directory(mount_point());
        if (run({"truncate", "-s", std::to_string(megabytes) + "M", image.string()}) != 0 ||
            run({"mkfs.vfat", image.string()}) != 0) {
            reason_ = "cannot make a FAT image";
            return;
        }
        // One thread: the file system then answers requests in order, so a
        // request of a killed writer is done before the next one is read.
        if (run({"fusefat", "-s", "-o", "rw+", image.string(), mount_point().string()}) != 0 || !fuse_mounted()) {
            reason_ = "cannot mount a FAT image through FUSE (needs root or access to fusermount)";
            return;
        }
        mounted_ = true;
    }
    ~FatMount() {
        if (!mounted_) return;
        if (run({"fusermount", "-u", mount_point().string()}) != 0 && fuse_mounted()) {
            ::umount2(mount_point().c_str(), MNT_DETACH);
        }
    }
    FatMount(const FatMount&) = delete;
    FatMount& operator=(const FatMount&) = delete;

    // Empty when mounted; otherwise why not.
    const std::string& unavailable() const { return reason_; }
    std::filesystem::path mount_point() const { return folder_ / "fat"; }

private:
    static bool found(const std::string& program) {
        return run({"sh", "-c", "command -v " + program}) == 0;
    }
    bool fuse_mounted() const {
        struct statfs status;
        constexpr long fuse_magic = 0x65735546;
        return ::statfs(mount_point().c_str(), &status) == 0 && status.f_type == fuse_magic;
    }
    // Runs a program with its output discarded; its exit status, or -1.
    static int run(const std::vector<std::string>& argv) {
        const pid_t child = ::fork();
        if (child < 0) return -1;
        if (child == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 1);
            ::dup2(null, 2);
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
        int status = 0;
        if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
        return WEXITSTATUS(status);
    }

    TempDir folder_;
    std::string reason_;
    bool mounted_ = false;
};

}  // namespace test_support
