/*
 * Exercises ByteSource, which loads whole files or registered resources into memory and opens
 * files to read or write, along with TableFileReader's loading. A load sets begin, cursor, end and
 * size to the bytes and closes the file again. While one object holds a file open for writing,
 * another object is refused it. Reads and writes return 1 only when every byte moved, and open
 * calls give a non-negative result on success.
 */
#include "imaging/ByteSource.h"

#include "support/FifoGuard.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using pyrtest::ReadFileBytes;
using pyrtest::TempDir;
using pyrtest::WriteFileBytes;

TEST(ByteSource, LoadsWholeFilesIncludingEmptyOnesAndRefusesMissingOnes) {
    TempDir dir;
    // Built with an explicit length so the leading zero byte stays in; comparing with Bytes() then
    // shows that loading does not stop at a zero.
    const std::string data("\x00\x01\xFFxyz", 6);
    ASSERT_TRUE(WriteFileBytes(dir.file("six.bin"), data));
    ASSERT_TRUE(WriteFileBytes(dir.file("empty.bin"), ""));

    ByteSource src;
    const uint8_t* p = src.Load(dir.file("six.bin"), "", nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(src.begin, p);
    EXPECT_EQ(src.cursor, p);
    EXPECT_EQ(src.end, p + 6);
    EXPECT_EQ(src.size, 6u);
    EXPECT_EQ(src.size64, 6u);
    EXPECT_EQ(src.Bytes(), data);
    EXPECT_FALSE(src.IsOpen());  // the file is closed again after the load

    // An empty file still gives a non-null pointer, so emptiness is told by size, not by the
    // pointer.
    ASSERT_NE(src.Load(dir.file("empty.bin"), "", nullptr), nullptr);
    EXPECT_EQ(src.end, src.begin);
    EXPECT_EQ(src.size, 0u);

    // Follows a successful load, so the checks below show that a failure also drops what was held
    // before.
    EXPECT_EQ(src.Load(dir.file("missing.bin"), "", nullptr), nullptr);
    EXPECT_EQ(src.begin, nullptr);  // a failed load holds nothing
    EXPECT_EQ(src.size, 0u);
    EXPECT_EQ(src.Load(dir.path(), "", nullptr), nullptr);  // a folder is not a file

    TableFileReader reader;
    ASSERT_NE(reader.LoadFromModule(dir.file("six.bin"), nullptr), nullptr);
    EXPECT_EQ(reader.Bytes(), data);
    EXPECT_TRUE(reader.rows.empty());
}

TEST(ByteSource, OpenWriteTruncatesOrCreatesAndHonoursExclusiveOpens) {
    TempDir dir;
    const std::string path = dir.file("out.txt");
    ASSERT_TRUE(WriteFileBytes(path, "old contents"));

    ByteSource w;
    ASSERT_GE(w.OpenWrite(path), 0);
    EXPECT_EQ(ReadFileBytes(path), "");  // truncated
    EXPECT_EQ(w.size, 0u);

    // While w holds it, no other file object may open, load or truncate it.
    ByteSource other;
    EXPECT_LT(other.OpenWrite(path), 0);
    EXPECT_LT(other.OpenRead(path), 0);
    EXPECT_EQ(other.Load(path, "", nullptr), nullptr);
    EXPECT_EQ(other.Write("x", 1), 0);
    EXPECT_EQ(other.Read(nullptr, 0), 0);
    EXPECT_EQ(other.WriteAnsi("x"), 0);

    // Write reports 1 for success, not a byte count; QuerySize then reads the file's length into
    // size.
    EXPECT_EQ(w.Write("abc", 3), 1);
    ASSERT_EQ(w.QuerySize(), 1);
    EXPECT_EQ(w.size, 3u);
    // Close returns 1 when it closed something and 0 when nothing was open.
    EXPECT_EQ(w.Close(), 1);
    EXPECT_EQ(w.Close(), 0);  // nothing open any more
    EXPECT_EQ(w.QuerySize(), 0);

    ASSERT_GE(other.OpenRead(path), 0);  // free again
    EXPECT_EQ(other.size, 3u);
    other.Close();

    ByteSource created;
    ASSERT_GE(created.OpenWrite(dir.file("new.txt")), 0);
    created.Close();
    struct stat st {};
    EXPECT_EQ(::stat(dir.file("new.txt").c_str(), &st), 0);
    EXPECT_LT(created.OpenWrite(dir.file("no/such/folder.txt")), 0);
    EXPECT_FALSE(created.IsOpen());
}

// Read returns 1 only for a full read; the optional count gives the bytes actually read even when
// it fails.
TEST(ByteSource, ReadSucceedsOnlyWhenEveryByteCame) {
    TempDir dir;
    ASSERT_TRUE(WriteFileBytes(dir.file("f"), "0123456789"));
    ByteSource src;
    ASSERT_GE(src.OpenRead(dir.file("f")), 0);
    EXPECT_EQ(src.size, 10u);

    char buf[16] = {};
    size_t got = 99;
    EXPECT_EQ(src.Read(buf, 4, &got), 1);
    EXPECT_EQ(got, 4u);
    EXPECT_EQ(std::string(buf, 4), "0123");

    // Only 6 bytes are left: asking for 8 is a short read, and that is a failure.
    EXPECT_EQ(src.Read(buf, 8, &got), 0);
    EXPECT_EQ(got, 6u);
    EXPECT_EQ(std::string(buf, 6), "456789");

    EXPECT_EQ(src.Read(buf, 1, &got), 0);  // end of file
    EXPECT_EQ(got, 0u);

    // Positioned reads do not move the position.
    ASSERT_EQ(src.Seek(2), 1);
    // ReadAt takes an absolute offset: 7 plus 3 bytes reaches exactly the end of the 10, while 8
    // leaves only 2 bytes and fails.
    EXPECT_EQ(src.ReadAt(7, buf, 3), 1);
    EXPECT_EQ(std::string(buf, 3), "789");
    EXPECT_EQ(src.ReadAt(8, buf, 3), 0);
    EXPECT_EQ(src.Tell(), 2);
    EXPECT_EQ(src.Read(buf, 1), 1);
    EXPECT_EQ(buf[0], '2');
}

TEST(ByteSource, TextWritesStopAtZeroAndNeverCutLongText) {
    TempDir dir;
    const std::string path = dir.file("t.csv");
    ByteSource out;
    EXPECT_EQ(out.WriteAnsi(""), 0);        // nothing open
    EXPECT_EQ(out.WriteFormat("%d", 1), 0);
    ASSERT_GE(out.OpenWrite(path), 0);
    EXPECT_EQ(out.WriteAnsi(""), 1);        // writes nothing, the write itself succeeds
    // The bytes after the zero never reach the file, as the expected contents show.
    EXPECT_EQ(out.WriteAnsi(std::string("温度\0hidden", 12)), 1);
    const std::string longText(3000, 'v');
    EXPECT_EQ(out.WriteFormat(",%.1f,%s\r\n", 20.25, longText.c_str()), 1);
    out.Close();
    EXPECT_EQ(ReadFileBytes(path), "温度,20.2," + longText + "\r\n");
}

// A write the system can do only in part must not be reported as done.
namespace {
// Runs in a child process. SIGXFSZ is ignored so that passing the limit fails the write instead of
// killing the process, and the 1000-byte size limit lets only part of the 4000 bytes land. Exit
// code 0 means Write returned 0 and QuerySize found exactly 1000 bytes, 1 means any other outcome,
// and 2 means a failed open.
[[noreturn]] void WriteBeyondFileSizeLimit(const std::string& path) {
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim {};
    lim.rlim_cur = lim.rlim_max = 1000;
    ::setrlimit(RLIMIT_FSIZE, &lim);
    ByteSource out;
    if (out.OpenWrite(path) < 0) std::_Exit(2);
    static char big[4000];
    const int r = out.Write(big, sizeof big);
    out.QuerySize();
    std::_Exit(r == 0 && out.size == 1000 ? 0 : 1);
}
} // namespace

// EXPECT_EXIT runs the function in a child, so the lowered limit never reaches the test process.
TEST(ByteSource, PartialWriteIsAFailure) {
    TempDir dir;
    const std::string path = dir.file("limited.bin");
    EXPECT_EXIT(WriteBeyondFileSizeLimit(path), ::testing::ExitedWithCode(0), "");
}

TEST(ByteSource, ResourcesComeFromTheRegistryOrTheResourceFolder) {
    static const uint8_t kBlob[] = {1, 2, 3, 4};
    // Registered under an empty module name; the copy below goes under a named module.
    RegisterResource("", "COLORTABLE", "157", kBlob, sizeof kBlob);
    RegisterResourceCopy("PyravelleEng", "Png", "172", std::string("png-bytes"));

    ByteSource src;
    ASSERT_EQ(src.LoadFromModule("157", "colortable"), kBlob);  // not copied; type case ignored
    EXPECT_EQ(src.size, 4u);
    EXPECT_EQ(src.Load(157u, "", "COLORTABLE"), kBlob);
    // Module and type letters match regardless of case, and Bytes() gives the copied text.
    EXPECT_EQ(src.Load(172u, "pyravelleeng", "PNG") ? std::string(src.Bytes()) : "", "png-bytes");
    EXPECT_EQ(src.Load(172u, "", "Png"), nullptr);  // other module
    EXPECT_EQ(src.LoadFromModule("158", "COLORTABLE"), nullptr);
    EXPECT_EQ(src.LoadFromModule("157", ""), nullptr);

    TempDir dir;
    ::setenv("PYRAVELLE_RESOURCE_DIR", dir.path().c_str(), 1);
    ASSERT_EQ(::mkdir(dir.file("Pyravelle").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(dir.file("Pyravelle/THERMOTABLE").c_str(), 0755), 0);
    // A resource file is found as <folder>/Pyravelle/<type>/<name>.
    ASSERT_TRUE(WriteFileBytes(dir.file("Pyravelle/THERMOTABLE/TableLo.pyt"), "table"));
    // Lies outside the type folder, reachable only by a name that climbs out with "..".
    ASSERT_TRUE(WriteFileBytes(dir.file("secret"), "outside"));
    const uint8_t* first = src.LoadFromModule("TableLo.pyt", "THERMOTABLE");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(src.Bytes(), "table");
    src.Close();
    // Kept for the program's life: the bytes stay where they were.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(first), 5), "table");
    EXPECT_EQ(src.LoadFromModule("../secret", "THERMOTABLE"), nullptr);
    EXPECT_EQ(src.LoadFromModule("..", "THERMOTABLE"), nullptr);
    ::unsetenv("PYRAVELLE_RESOURCE_DIR");
}

// A named pipe among the files is refused at once: nothing waits for a writer
// or a reader at its other end.
TEST(ByteSource, NamedPipeIsRefusedWithoutWaiting) {
    TempDir dir;
    const std::string fifo = dir.file("frames.pyt");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    pyrtest::FifoGuard guard(fifo);
    ByteSource src;
    EXPECT_EQ(src.Load(fifo, "", nullptr), nullptr);
    // Opening the pipe to read or to write returns -1 at once.
    EXPECT_EQ(src.OpenRead(fifo), -1);
    EXPECT_EQ(src.OpenWrite(fifo), -1);
    EXPECT_FALSE(src.IsOpen());
    EXPECT_FALSE(guard.fired());
}
