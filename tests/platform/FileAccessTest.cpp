/*
 * Exercises the pyr file-access helpers: opening files for reading and writing, whole-file reads
 * under a size bound, full and positioned reads, full and gathered writes that carry on after
 * partial transfers, and retrying calls that fail with EINTR. A shared helper builds a named pipe,
 * a bound socket, the temp folder and /dev/zero side by side, and the reader and writer tests
 * check that each is refused with a stated errno. The pipe is always the first entry, and a
 * FifoGuard on it reports through fired() that an open waited for the pipe's other end. The
 * gathered-write test interrupts the writer with SIGUSR1 so that its writes end short.
 */
#include "platform/FileAccess.h"

#include "support/FifoGuard.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using pyrtest::TempDir;

namespace {

// One non-regular target: the label printed with failed expectations, its path, and the errno the
// open helpers must leave.
struct NotAFile {
    const char* what;
    std::string path;
    int error;  // errno of the refusal
};

// A named pipe, a folder, a device and a socket beside each other.
std::vector<NotAFile> Hostiles(const TempDir& dir) {
    // Opening a FIFO for reading without O_NONBLOCK waits for a writer, so this entry shows
    // whether the helpers check the file type without waiting.
    const std::string fifo = dir.file("pipe");
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string sock = dir.file("sock");
    // Binding to a path leaves a socket file on disk, and it stays there after the descriptor is
    // closed below.
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path has a fixed size, so a path that does not fit skips the bind. The copy writes no
    // terminator, and the zeroed addr plus the size check keep the path terminated.
    if (sock.size() < sizeof addr.sun_path) {
        sock.copy(addr.sun_path, sock.size());
        EXPECT_EQ(::bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    }
    ::close(s);
    // Order matters: the tests take hostiles[0] as the pipe for the guard, and the writer test
    // skips the entry labelled "device". Only the folder expects EISDIR.
    return {{"named pipe", fifo, EINVAL},
            {"folder", dir.path(), EISDIR},
            {"device", "/dev/zero", EINVAL},
            {"socket", sock, EINVAL}};
}

} // namespace

TEST(FileAccess, ReadersRefuseAnythingButARegularFileAtOnce) {
    TempDir dir;
    const auto hostiles = Hostiles(dir);
    pyrtest::FifoGuard guard(hostiles[0].path);
    for (const NotAFile& h : hostiles) {
        // Clearing errno first stops a value left by an earlier call from passing the check.
        errno = 0;
        EXPECT_EQ(pyr::OpenFileRead(h.path), -1) << h.what;
        EXPECT_EQ(errno, h.error) << h.what;
        // Starting from "old" shows that a refused whole-file read leaves the string empty.
        std::string text = "old";
        EXPECT_FALSE(pyr::ReadWholeFile(h.path, text)) << h.what;
        EXPECT_TRUE(text.empty()) << h.what;
        std::vector<uint8_t> bytes(3);
        EXPECT_FALSE(pyr::ReadWholeFile(h.path, bytes)) << h.what;
        EXPECT_EQ(pyr::OpenStreamRead(h.path), nullptr) << h.what;
    }
    EXPECT_FALSE(guard.fired()) << "a reader waited for the pipe's other end";
}

TEST(FileAccess, WritersRefuseAPipeAFolderOrASocketButTakeACharacterDevice) {
    TempDir dir;
    const auto hostiles = Hostiles(dir);
    pyrtest::FifoGuard guard(hostiles[0].path);
    for (const NotAFile& h : hostiles) {
        // Writers are expected to accept character devices, so /dev/zero is left out here and
        // /dev/null is opened for writing after the loop.
        if (std::string(h.what) == "device") continue;
        errno = 0;
        EXPECT_EQ(pyr::OpenFileWrite(h.path, O_TRUNC), -1) << h.what;
        EXPECT_EQ(errno, h.error) << h.what;
        EXPECT_EQ(pyr::OpenStreamWrite(h.path), nullptr) << h.what;
    }
    EXPECT_FALSE(guard.fired()) << "a writer waited for the pipe's other end";
    const int fd = pyr::OpenFileWrite("/dev/null", O_TRUNC);
    EXPECT_GE(fd, 0);
    if (fd >= 0) ::close(fd);
}

TEST(FileAccess, OpenedFilesBlockAndCloseOnExec) {
    TempDir dir;
    ASSERT_TRUE(pyrtest::WriteFileBytes(dir.file("a"), "abc"));
    // The write call creates "b" with O_EXCL and mode 0600, and the checks below depend on that
    // creation.
    for (const int fd : {pyr::OpenFileRead(dir.file("a")), pyr::OpenFileWrite(dir.file("b"), O_EXCL, 0600)}) {
        ASSERT_GE(fd, 0);
        // Both descriptors must be in blocking mode and have close-on-exec set.
        EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
        EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
        ::close(fd);
    }
    errno = 0;
    // "b" already exists from the loop, so a second exclusive create must fail with EEXIST.
    EXPECT_EQ(pyr::OpenFileWrite(dir.file("b"), O_EXCL), -1);  // the flags are honoured
    EXPECT_EQ(errno, EEXIST);
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("b").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    errno = 0;
    EXPECT_EQ(pyr::OpenFileRead(dir.file("missing")), -1);
    EXPECT_EQ(errno, ENOENT);
    // An empty path must also be refused.
    EXPECT_EQ(pyr::OpenFileRead(""), -1);
}

TEST(FileAccess, WholeFileReadsAreBounded) {
    TempDir dir;
    const std::string big(200000, 'x');  // several pieces of the read loop
    ASSERT_TRUE(pyrtest::WriteFileBytes(dir.file("big"), big));
    ASSERT_TRUE(pyrtest::WriteFileBytes(dir.file("empty"), ""));
    // Each case runs through both the string and the byte-vector overloads of ReadWholeFile with
    // the same limit.
    struct Case {
        const char* name;
        uint64_t limit;
        bool ok;
    } cases[] = {
        {"big", pyr::kWholeFileLimit, true},
        {"big", big.size(), true},       // exactly at the bound
        {"big", big.size() - 1, false},  // one byte over
        {"big", 0, false},
        {"big", UINT64_MAX, true},
        {"empty", 0, true},
    };
    // With a 200000-byte file, a limit of 200000 passes and 199999 fails with EFBIG. A limit of 0
    // fails for it but passes for the empty file, which is no larger than the bound.
    for (const Case& c : cases) {
        std::string text;
        std::vector<uint8_t> bytes;
        errno = 0;
        EXPECT_EQ(pyr::ReadWholeFile(dir.file(c.name), text, c.limit), c.ok) << c.name << " " << c.limit;
        if (!c.ok) {
            EXPECT_EQ(errno, EFBIG);
        }
        EXPECT_EQ(pyr::ReadWholeFile(dir.file(c.name), bytes, c.limit), c.ok) << c.name << " " << c.limit;
        // A refused read must leave both outputs empty, and a successful one must match the file
        // byte for byte.
        const std::string want = c.ok ? pyrtest::ReadFileBytes(dir.file(c.name)) : std::string();
        EXPECT_EQ(text, want);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), want);
    }
    std::string text;
    // stat reports size 0 for files under /proc, so the read must run until the end of the file
    // for "Name:" to appear.
    EXPECT_TRUE(pyr::ReadWholeFile("/proc/self/status", text));  // no size given by the system
    EXPECT_NE(text.find("Name:"), std::string::npos);
}

TEST(FileAccess, FullReadsAndWritesCarryOnAcrossPieces) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    const std::string data = "0123456789";
    // The ten bytes go into the pipe in two calls of 4 and 6 bytes.
    ASSERT_TRUE(pyr::WriteFull(p[1], data.data(), 4));
    ASSERT_TRUE(pyr::WriteFull(p[1], data.data() + 4, 6));
    ::close(p[1]);
    char got[16] = {};
    // The 16-byte request is more than the 10 bytes available before the closed write end, so
    // ReadFull returns the shorter count instead of failing.
    EXPECT_EQ(pyr::ReadFull(p[0], got, sizeof got), data.size());  // stops at the end
    EXPECT_EQ(std::string(got, data.size()), data);
    ::close(p[0]);

    TempDir dir;
    ASSERT_TRUE(pyrtest::WriteFileBytes(dir.file("f"), data));
    const int fd = pyr::OpenFileRead(dir.file("f"));
    ASSERT_GE(fd, 0);
    char at[4] = {};
    // Offset 7 in a 10-byte file leaves 3 bytes, so the 4-byte request returns 3.
    EXPECT_EQ(pyr::ReadFullAt(fd, 7, at, sizeof at), 3u);
    EXPECT_EQ(std::string(at, 3), "789");
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 0);  // the position did not move
    // An offset far past the end returns zero bytes rather than an error.
    EXPECT_EQ(pyr::ReadFullAt(fd, UINT64_MAX, at, 1), 0u);
    EXPECT_FALSE(pyr::WriteFull(fd, "x", 1));  // opened for reading
    ::close(fd);
}

// A gathered write into a pipe that the reader empties a little at a time
// while a signal interrupts the writer again and again (each interruption
// after some bytes ends that system call short) goes on inside a part and
// across parts, and skips empty ones.
TEST(FileAccess, GatheredWritesCarryOnAcrossShortWrites) {
    struct sigaction quiet {}, before{};
    quiet.sa_handler = [](int) {};
    sigemptyset(&quiet.sa_mask);
    quiet.sa_flags = 0;  // no restart: an interrupted write returns what it wrote
    ASSERT_EQ(::sigaction(SIGUSR1, &quiet, &before), 0);
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    // 300000 bytes is far more than a pipe holds, so the writer blocks many times and each signal
    // can cut a write short.
    std::string big(300000, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = char('a' + i % 26);
    const std::string head = "HEAD", tail = "TAIL";
    // The list includes a null part of length zero and a non-null part of length zero, and both
    // must be skipped.
    const pyr::WritePart parts[] = {{head.data(), head.size()}, {nullptr, 0}, {big.data(), big.size()},
                                    {tail.data(), 0},           {tail.data(), tail.size()}};
    std::atomic<bool> done{false};
    bool ok = false;
    std::thread writer([&] {
        // A call with no parts must also report success.
        ok = pyr::WriteFullGathered(p[1], parts, std::size(parts)) && pyr::WriteFullGathered(p[1], parts, 0);
        done = true;
        ::close(p[1]);
    });
    std::string got;
    // Small reads drain the pipe a little at a time, so the writer keeps resuming partway through
    // a part.
    char chunk[7000];
    for (;;) {
        const ssize_t n = ::read(p[0], chunk, sizeof chunk);
        if (n <= 0) break;
        got.append(chunk, size_t(n));
        // Each read sends another signal while the writer has not finished.
        if (!done) ::pthread_kill(writer.native_handle(), SIGUSR1);
    }
    writer.join();
    ::close(p[0]);
    ::sigaction(SIGUSR1, &before, nullptr);
    EXPECT_TRUE(ok);
    // Only the size is printed on failure, because the strings are hundreds of kilobytes.
    EXPECT_TRUE(got == head + big + tail) << got.size();

    TempDir dir;
    ASSERT_TRUE(pyrtest::WriteFileBytes(dir.file("f"), "x"));
    const int fd = pyr::OpenFileRead(dir.file("f"));
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(pyr::WriteFullGathered(fd, parts, std::size(parts)));  // opened for reading
    ::close(fd);
}

TEST(FileAccess, RetryOnInterruptRepeatsOnlyInterruptedCalls) {
    int calls = 0;
    // Fails with EINTR on the first two calls and returns 7 on the third.
    auto interruptedTwice = [&]() -> int {
        if (++calls <= 2) {
            errno = EINTR;
            return -1;
        }
        return 7;
    };
    EXPECT_EQ(pyr::RetryOnInterrupt(interruptedTwice), 7);
    EXPECT_EQ(calls, 3);
    calls = 0;
    // Any error other than EINTR must be returned after one call, with errno left as the callee
    // set it.
    auto fails = [&]() -> long {
        ++calls;
        errno = EIO;
        return -1;
    };
    EXPECT_EQ(pyr::RetryOnInterrupt(fails), -1);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(errno, EIO);
}
