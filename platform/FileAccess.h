// The one way the program opens files and reads them whole, and the loops that
// carry reads and writes on across short transfers and interrupted calls.
//
// A reader that takes a path opens it with OpenFileRead, which accepts only a
// regular file: a named pipe, a socket, a device or a folder is refused at once
// (the open never waits for a pipe's other end, and a device is never opened).
// Writers open with OpenFileWrite, which refuses a pipe, a socket or a folder at
// once as well (a character device such as /dev/null may be written to).
//
// Plain functions without shared state: callable from any thread. On failure
// they leave errno saying why (ENOENT, EACCES, EISDIR for a folder, EINVAL for
// anything else that is not a regular file, EFBIG above a read's bound, EIO...).
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace pyr {

// The largest file ReadWholeFile reads unless its caller gives a bound.
constexpr uint64_t kWholeFileLimit = uint64_t(256) << 20;

// Opens an existing regular file for reading (close-on-exec, blocking reads).
// The descriptor, or -1.
int OpenFileRead(const std::string& path);
// Opens a file for writing: O_WRONLY | O_CREAT | flags (O_TRUNC, O_EXCL,
// O_APPEND...), new files with mode (less the umask). The descriptor, or -1.
int OpenFileWrite(const std::string& path, int flags, unsigned mode = 0666);

// Opens a regular file for reading and writing: O_RDWR | flags (O_CREAT,
// O_EXCL, O_NOFOLLOW...), new files with mode (less the umask). Anything but a
// regular file is refused. The descriptor, or -1.
int OpenFileReadWrite(const std::string& path, int flags, unsigned mode = 0666);

// The same as C library streams, for libraries that read or write through one:
// "rb" over OpenFileRead, "wb" over OpenFileWrite(path, O_TRUNC). Null on failure.
std::FILE* OpenStreamRead(const std::string& path);
std::FILE* OpenStreamWrite(const std::string& path);

// Reads a whole regular file to its end. False when it cannot be opened or read
// whole, or holds more than maxBytes bytes; out is empty then.
bool ReadWholeFile(const std::string& path, std::string& out, uint64_t maxBytes = kWholeFileLimit);
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& out, uint64_t maxBytes = kWholeFileLimit);

// Makes bytes the whole content of the file at path, atomically: they go to a
// temporary file in the same folder, which is synced and renamed over the
// old one, and the folder is synced after the rename, so a reader never sees
// half a file and a failed write leaves the old file whole. Temporaries of the
// same file left by a writer that was killed are removed first (a live
// writer's temporary is locked and left alone). A symbolic link is written
// through (the link stays); an existing file keeps its mode, a new one gets
// 0666 less the umask. False when anything fails, or the path names something
// other than a regular file, or a read-only file (IsReadOnlyFile).
bool ReplaceFileContents(const std::string& path, const std::string& bytes);

// True for an existing file that is not to be changed: it has no write
// permission bit at all, or the user may not write it. A missing file is not
// read-only.
bool IsReadOnlyFile(const std::string& path);

// Reads up to count bytes, continuing after short reads and interruptions.
// The bytes read: fewer than count only at the end of the file or on an error.
size_t ReadFull(int fd, void* buffer, size_t count);
// The same at a file position, without moving the descriptor's position.
size_t ReadFullAt(int fd, uint64_t offset, void* buffer, size_t count);
// Writes all count bytes, continuing after partial writes and interruptions.
bool WriteFull(int fd, const void* data, size_t count);
// Bytes from one place, one of the parts of a gathered write.
struct WritePart {
    const void* data;
    size_t size;
};
// Writes the parts one after another with gathered writes (one system call
// when the system takes them whole), continuing like WriteFull.
bool WriteFullGathered(int fd, const WritePart* parts, size_t count);

// Calls f again while it fails with EINTR (f returns -1 and sets errno, as
// the system calls do). Not for close(), which is never repeated.
template <class F>
auto RetryOnInterrupt(F&& f) -> decltype(f()) {
    for (;;) {
        const auto r = f();
        if (!(r == -1 && errno == EINTR)) return r;
    }
}

} // namespace pyr
