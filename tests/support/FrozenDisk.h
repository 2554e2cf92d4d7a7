// A small ext4 file system of the test's own, on a loop device, that the test
// freezes and thaws as an operator does with fsfreeze: while frozen, every
// write to it and every file made on it blocks inside the system call until
// it is thawed. Mounting and freezing need the right to; where they are
// refused, Mount says why and the test skips. A thaw can be set to come by
// itself after a while, from a thread of its own, so that a test of code that
// would block on the frozen disk fails instead of hanging. Thawed and
// unmounted (lazily) when it goes: declare it after the TempDir holding its
// folder and image.
//
// Threading: the test's thread, except the timed thaw's own thread.
#pragma once

#include <linux/fs.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>

namespace pyrtest {

class FrozenDisk {
public:
    FrozenDisk() = default;
    FrozenDisk(const FrozenDisk&) = delete;
    FrozenDisk& operator=(const FrozenDisk&) = delete;
    ~FrozenDisk() {
        CancelTimedThaw();
        Thaw();
        if (fd_ >= 0) ::close(fd_);
        if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
        if (!image_.empty()) ::unlink(image_.c_str());
    }

    // Makes a file system of bytes in the file image and mounts it on folder
    // (which exists).
    bool Mount(const std::string& image, const std::string& folder, size_t bytes) {
        image_ = image;
        const std::string make = "truncate -s " + std::to_string(bytes) + " '" + image + "' && mkfs.ext4 -q -F '" +
                                 image + "' >/dev/null 2>&1";
        if (std::system(make.c_str()) != 0) {
            why = "a file system cannot be made here (truncate, mkfs.ext4)";
            return false;
        }
        const std::string mount = "mount -o loop '" + image + "' '" + folder + "' >/dev/null 2>&1";
        if (std::system(mount.c_str()) != 0) {
            why = "a loop file system cannot be mounted here";
            return false;
        }
        folder_ = folder;
        mounted_ = true;
        fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ < 0) {
            why = std::string("the mounted folder cannot be opened: ") + std::strerror(errno);
            return false;
        }
        return true;
    }

    // Freezes the file system; false (why says so) where that is refused.
    bool Freeze() {
        std::lock_guard<std::mutex> lock(lock_);
        if (::ioctl(fd_, FIFREEZE, 0) != 0) {
            why = std::string("the file system cannot be frozen here: ") + std::strerror(errno);
            return false;
        }
        frozen_ = true;
        return true;
    }
    void Thaw() {
        std::lock_guard<std::mutex> lock(lock_);
        if (frozen_ && ::ioctl(fd_, FITHAW, 0) == 0) frozen_ = false;
    }
    bool Frozen() {
        std::lock_guard<std::mutex> lock(lock_);
        return frozen_;
    }
    // Thaws by itself after ms, unless thawed or cancelled before.
    void ThawAfter(int ms) {
        CancelTimedThaw();
        cancelled_ = false;
        timer_ = std::thread([this, ms] {
            std::unique_lock<std::mutex> lock(timerLock_);
            timerWake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return cancelled_; });
            lock.unlock();
            Thaw();
        });
    }

    std::string why;

private:
    void CancelTimedThaw() {
        if (!timer_.joinable()) return;
        {
            std::lock_guard<std::mutex> lock(timerLock_);
            cancelled_ = true;
        }
        timerWake_.notify_all();
        timer_.join();
    }

    std::string image_;
    std::string folder_;
    bool mounted_ = false;
    int fd_ = -1;
    std::mutex lock_;
    bool frozen_ = false;
    std::thread timer_;
    std::mutex timerLock_;
    std::condition_variable timerWake_;
    bool cancelled_ = false;
};

} // namespace pyrtest
