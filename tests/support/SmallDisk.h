// A small file system of the test's own (a memory file system of a given
// size mounted on a folder of the test), to meet a full disk as an operator
// does. Mounting needs the right to mount; where it is refused, Mount says
// why and the test skips. Unmounted (lazily) when it goes, before the test's
// folder is removed: declare it after the TempDir holding its folder.
//
// Threading: the test's thread.
#pragma once

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

namespace pyrtest {

class SmallDisk {
public:
    SmallDisk() = default;
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    ~SmallDisk() {
        if (!folder_.empty()) ::umount2(folder_.c_str(), MNT_DETACH);
    }

    // Mounts a file system of bytes (whole pages) on folder, which exists.
    bool Mount(const std::string& folder, size_t bytes) {
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
        if (::mount("pyravelle-test", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            why = std::string("a small file system cannot be mounted here: ") + std::strerror(errno);
            return false;
        }
        folder_ = folder;
        return true;
    }

    // Writes a file of that name until the file system is full; true when it is.
    bool Fill(const std::string& name) {
        const std::string path = folder_ + "/" + name;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        const std::vector<char> block(4096, 'x');
        bool full = false;
        for (;;) {
            // Whole blocks first, then single bytes into the last page.
            const size_t size = full ? 1 : block.size();
            const ssize_t n = ::write(fd, block.data(), size);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == ENOSPC) {
                if (full) break;
                full = true;
                continue;
            }
            if (n < 0) break;
        }
        ::close(fd);
        return full;
    }

    std::string why;

private:
    std::string folder_;
};

} // namespace pyrtest
