#include "platform/FileAccess.h"

#include <climits>
#include <cstdlib>
#include <limits>
#include <new>

#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace pyr {

namespace {

// errno for a path that is there but is no regular file.
int NotAFileError(mode_t mode) { return S_ISDIR(mode) ? EISDIR : EINVAL; }

// Opens without waiting (a named pipe would wait for its other end), checks
// what was opened, and makes the descriptor blocking again.
int OpenChecked(const std::string& path, int flags, unsigned mode, bool (*accept)(mode_t)) {
    if (path.empty()) {
        errno = ENOENT;
        return -1;
    }
    const int fd = RetryOnInterrupt(
        [&] { return ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, static_cast<mode_t>(mode)); });
    if (fd < 0) return -1;
    struct stat st {};
    int error = 0;
    if (::fstat(fd, &st) != 0) {
        error = errno;
    } else if (!accept(st.st_mode)) {
        error = NotAFileError(st.st_mode);
    } else {
        const int fl = ::fcntl(fd, F_GETFL);
        if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) error = errno;
    }
    if (error) {
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

bool IsRegular(mode_t mode) { return S_ISREG(mode); }
bool IsWritable(mode_t mode) { return S_ISREG(mode) || S_ISCHR(mode); }

template <class Bytes>
bool ReadWhole(const std::string& path, Bytes& out, uint64_t maxBytes) {
    out.clear();
    const int fd = OpenFileRead(path);
    if (fd < 0) return false;
    int error = 0;
    try {
        struct stat st {};
        if (::fstat(fd, &st) == 0 && st.st_size > 0 && static_cast<uint64_t>(st.st_size) <= maxBytes)
            out.reserve(static_cast<size_t>(st.st_size));
        // Read to the end rather than to the size the file had when opened: a
        // file may grow meanwhile, and some report no size at all.
        constexpr size_t kPiece = 65536;
        for (;;) {
            const size_t have = out.size();
            if (have > maxBytes) {
                error = EFBIG;
                break;
            }
            // One byte beyond the bound is asked for, to tell a file of exactly
            // maxBytes from a longer one.
            const uint64_t left = maxBytes - have;
            const size_t room = left >= kPiece ? kPiece : static_cast<size_t>(left) + 1;
            out.resize(have + room);
            const ssize_t n = RetryOnInterrupt([&] { return ::read(fd, out.data() + have, room); });
            if (n < 0) {
                error = errno;
                out.resize(have);
                break;
            }
            out.resize(have + static_cast<size_t>(n));
            if (n == 0) break;
        }
    } catch (const std::bad_alloc&) {
        error = ENOMEM;
    }
    ::close(fd);
    if (error) {
        out.clear();
        out.shrink_to_fit();
        errno = error;
        return false;
    }
    return true;
}

} // namespace

int OpenFileRead(const std::string& path) {
    // A device is not even opened: opening one can have effects of its own.
    struct stat st {};
    if (!path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        errno = NotAFileError(st.st_mode);
        return -1;
    }
    return OpenChecked(path, O_RDONLY, 0, IsRegular);
}

int OpenFileWrite(const std::string& path, int flags, unsigned mode) {
    struct stat st {};
    if (!path.empty() && ::stat(path.c_str(), &st) == 0 && !IsWritable(st.st_mode)) {
        errno = NotAFileError(st.st_mode);
        return -1;
    }
    return OpenChecked(path, O_WRONLY | O_CREAT | flags, mode, IsWritable);
}

int OpenFileReadWrite(const std::string& path, int flags, unsigned mode) {
    return OpenChecked(path, O_RDWR | flags, mode, IsRegular);
}

namespace {

std::FILE* StreamOver(int fd, const char* mode) {
    if (fd < 0) return nullptr;
    std::FILE* f = ::fdopen(fd, mode);
    if (!f) {
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return f;
}

} // namespace

std::FILE* OpenStreamRead(const std::string& path) { return StreamOver(OpenFileRead(path), "rb"); }

std::FILE* OpenStreamWrite(const std::string& path) { return StreamOver(OpenFileWrite(path, O_TRUNC), "wb"); }

bool IsReadOnlyFile(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    return (st.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0;
}

namespace {

// The temporaries of a file are named "." + name + "." + six letters or digits.
std::string TemporaryTemplate(const std::string& folder, const std::string& base) {
    return folder + "." + base + ".XXXXXX";
}

bool IsTemporaryOf(std::string_view entry, const std::string& base) {
    constexpr size_t kSuffix = 6;
    if (entry.size() != base.size() + 2 + kSuffix) return false;
    if (entry[0] != '.' || entry.substr(1, base.size()) != base || entry[base.size() + 1] != '.') return false;
    for (char c : entry.substr(base.size() + 2))
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

// Removes the temporaries of a file that a writer left behind when it was
// killed between writing and renaming. A writer holds a lock on its temporary
// until the rename is done, so a temporary whose lock can be taken has no
// writer any more; one still locked is left alone.
void RemoveStaleTemporaries(const std::string& folder, const std::string& base) {
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr) return;
    std::vector<std::string> candidates;
    while (const dirent* e = ::readdir(dir))
        if (IsTemporaryOf(e->d_name, base)) candidates.emplace_back(e->d_name);
    ::closedir(dir);
    for (const std::string& name : candidates) {
        const std::string temp = folder + name;
        const int fd = ::open(temp.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat held, named;
        if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == ::geteuid() &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(temp.c_str(), &named) == 0 &&
            named.st_dev == held.st_dev && named.st_ino == held.st_ino)
            ::unlink(temp.c_str());
        ::close(fd);
    }
}

// Makes a new temporary for a file, locked against RemoveStaleTemporaries:
// its descriptor (its name in temp), or -1.
int CreateLockedTemporary(const std::string& folder, const std::string& base, std::string& temp) {
    constexpr int kAttempts = 8;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        temp = TemporaryTemplate(folder, base);
        const int fd = ::mkstemp(temp.data());
        if (fd < 0) return -1;
        const int locked = RetryOnInterrupt([&] { return ::flock(fd, LOCK_EX); });
        // Another writer may have taken it for a stale one between the
        // creation and the lock: then its name is gone, and a new one is made.
        struct stat st;
        if (locked == 0 && ::fstat(fd, &st) == 0 && st.st_nlink > 0) return fd;
        ::close(fd);
    }
    return -1;
}

// Makes a rename in a folder durable.
bool SyncFolder(const std::string& folder) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    // Some file systems cannot sync a folder; they keep nothing to sync.
    const bool ok = ::fsync(fd) == 0 || errno == EINVAL;
    ::close(fd);
    return ok;
}

} // namespace

bool ReplaceFileContents(const std::string& path, const std::string& bytes) {
    if (path.empty()) return false;

    // Write through a symbolic link to the file it names, so the link stays.
    std::string target = path;
    char resolved[PATH_MAX];
    struct stat lst;
    if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode) && ::realpath(path.c_str(), resolved))
        target = resolved;

    // Keep the mode of an existing file; a new file gets 0666 less the umask.
    // A read-only file is left alone.
    mode_t mode;
    struct stat st;
    if (::stat(target.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode) || IsReadOnlyFile(target)) return false;
        mode = st.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }

    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    RemoveStaleTemporaries(folder, base);
    std::string temp;
    const int fd = CreateLockedTemporary(folder, base, temp);
    if (fd < 0) return false;
    bool ok = WriteFull(fd, bytes.data(), bytes.size()) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    // The lock is held until the temporary has its final name.
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0) ok = false;
    if (!ok) ::unlink(temp.c_str());
    if (::close(fd) != 0) ok = false;
    return ok && SyncFolder(folder);
}

bool ReadWholeFile(const std::string& path, std::string& out, uint64_t maxBytes) {
    return ReadWhole(path, out, maxBytes);
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& out, uint64_t maxBytes) {
    return ReadWhole(path, out, maxBytes);
}

size_t ReadFull(int fd, void* buffer, size_t count) {
    auto* p = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
        const ssize_t n = RetryOnInterrupt([&] { return ::read(fd, p + done, count - done); });
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

size_t ReadFullAt(int fd, uint64_t offset, void* buffer, size_t count) {
    auto* p = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
        const uint64_t at = offset + done;
        if (at > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) break;
        const ssize_t n =
            RetryOnInterrupt([&] { return ::pread(fd, p + done, count - done, static_cast<off_t>(at)); });
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

bool WriteFull(int fd, const void* data, size_t count) {
    const WritePart part{data, count};
    return WriteFullGathered(fd, &part, 1);
}

bool WriteFullGathered(int fd, const WritePart* parts, size_t count) {
    constexpr size_t kPartsPerCall = 16;
    iovec vec[kPartsPerCall];
    size_t next = 0;       // the first part not yet written whole
    size_t offset = 0;     // bytes of parts[next] already written
    while (next < count) {
        // Gather what is left, from the partly written part on.
        size_t n = 0;
        for (size_t i = next; i < count && n < kPartsPerCall; ++i) {
            const size_t skip = i == next ? offset : 0;
            if (parts[i].size == skip) continue;
            vec[n].iov_base = const_cast<uint8_t*>(static_cast<const uint8_t*>(parts[i].data) + skip);
            vec[n].iov_len = parts[i].size - skip;
            ++n;
        }
        if (n == 0) return true;
        ssize_t done = RetryOnInterrupt([&] { return ::writev(fd, vec, static_cast<int>(n)); });
        if (done <= 0) {
            if (done == 0) errno = EIO;
            return false;
        }
        // Step over what was written.
        while (next < count) {
            const size_t left = parts[next].size - offset;
            if (static_cast<size_t>(done) < left) {
                offset += static_cast<size_t>(done);
                break;
            }
            done -= static_cast<ssize_t>(left);
            ++next;
            offset = 0;
        }
    }
    return true;
}

} // namespace pyr
