// Every reader that takes a path, handed a named pipe, a device or a folder,
// refuses at once: none waits for a pipe's other end or reads a device for ever.
#include "app/LumekApp.h"
#include "app/ResourceModule.h"
#include "camera/thermo/DataSet.h"
#include "camera/thermo/ThermoTable.h"
#include "imaging/ByteSource.h"
#include "imaging/ImageBuffer.h"
#include "imaging/PictureFiles.h"
#include "platform/FileAccess.h"
#include "platform/Profile.h"

#include "support/FifoGuard.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

// Pairs the name printed on a failure with a call that turns each reader's own success signal into
// a bool: a non-null pointer, a non-negative descriptor, a nonzero count, true, a value present,
// or an integer that differs from its default.
struct Reader {
    const char* name;
    std::function<bool(const std::string&)> read;  // true when it read something
};

// Built once as a function-local static, and each lambda makes fresh objects on every call, so no
// reader carries state from one hostile path to the next.
const std::vector<Reader>& Readers() {
    static const std::vector<Reader> readers = {
        {"ReadWholeFile", [](const std::string& p) { std::string s; return pyr::ReadWholeFile(p, s); }},
        {"ByteSource::Load", [](const std::string& p) { ByteSource b; return b.Load(p, "", nullptr) != nullptr; }},
        {"ByteSource::OpenRead", [](const std::string& p) { ByteSource b; return b.OpenRead(p) >= 0; }},
        {"LoadBmpFile", [](const std::string& p) { ImageBuffer i; return LoadBmpFile(p, i) != 0; }},
        {"LoadGifFile", [](const std::string& p) { ImageBuffer i; return LoadGifFile(p, i) != 0; }},
        {"LoadJpegFile", [](const std::string& p) { ImageBuffer i; return LoadJpegFile(p, i) != 0; }},
        {"LoadPngFile", [](const std::string& p) { ImageBuffer i; return LoadPngFile(p, i) != 0; }},
        {"LoadTiffFile", [](const std::string& p) { ImageBuffer i; return LoadTiffFile(p, i) != 0; }},
        {"LoadImageFile", [](const std::string& p) { ImageBuffer i; return LoadImageFile(p, i) != 0; }},
        {"ThermoTable::Load", [](const std::string& p) { ThermoTable t; return t.Load(p, 0); }},
        {"ThermoTable::LoadV4000", [](const std::string& p) { ThermoTable t; return t.LoadV4000(p); }},
        {"ReadDataSetFile", [](const std::string& p) { return ReadDataSetFile(p, 160, 120).has_value(); }},
        {"IniFile::Load", [](const std::string& p) { pyr::IniFile f; return f.Load(p); }},
        {"ReadProfileInt", [](const std::string& p) { return pyr::ReadProfileInt("s", "k", -5, p) != -5; }},
        {"ResourceModule::LoadFile", [](const std::string& p) { ResourceModule m; return m.LoadFile(p); }},
        {"CopyFileNoOverwrite",
         [](const std::string& p) {
             // A new temporary folder on each call means the destination never exists yet, so a
             // refusal can only come from the source path.
             pyrtest::TempDir out;
             return CopyFileNoOverwrite(p, out.file("copy"));
         }},
    };
    return readers;
}

} // namespace

TEST(NamedPipeReaders, EveryReaderRefusesAPipeADeviceOrAFolderAtOnce) {
    pyrtest::TempDir dir;
    // A pipe per picture extension, so the loaders that go by the name reach
    // each format's own reader.
    std::vector<std::string> pipes;
    // The plain "pipe" has no extension, so it reaches the loaders that do not go by the name.
    for (const char* name : {"pipe", "pipe.bmp", "pipe.gif", "pipe.jpg", "pipe.png", "pipe.tif"}) {
        pipes.push_back(dir.file(name));
        ASSERT_EQ(::mkfifo(pipes.back().c_str(), 0600), 0);
    }
    // Each pipe gets its own guard, held through unique_ptr so no guard is moved while the vector
    // grows; fired() is read only after every reader has run.
    std::vector<std::unique_ptr<pyrtest::FifoGuard>> guards;
    for (const std::string& p : pipes) guards.push_back(std::make_unique<pyrtest::FifoGuard>(p));

    // Besides the pipes, /dev/zero is a device that never reaches an end, and the folder itself is
    // a path that exists but holds no bytes to read.
    std::vector<std::string> hostile = pipes;
    hostile.push_back("/dev/zero");
    hostile.push_back(dir.path());
    // Sixteen readers times eight paths makes 128 checks, and each failure names both the reader
    // and the path.
    for (const Reader& r : Readers())
        for (const std::string& path : hostile) EXPECT_FALSE(r.read(path)) << r.name << " read " << path;
    // Guards and pipes were filled in the same order, so index i names the pipe that guard i
    // watched.
    for (size_t i = 0; i < guards.size(); ++i)
        EXPECT_FALSE(guards[i]->fired()) << "a reader waited on " << pipes[i];
}

TEST(NamedPipeReaders, SaversRefuseAPipeAtOnce) {
    pyrtest::TempDir dir;
    ImageBuffer pic;
    ASSERT_NE(pic.Create(8, 4, 24), 0);
    for (const char* name : {"s.bmp", "s.jpg", "s.png", "s.tif"}) {
        const std::string path = dir.file(name);
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        pyrtest::FifoGuard guard(path);
        // SaveImageFile signals refusal with 0 and OpenWrite with a negative value, and both are
        // checked against the same pipe under one guard.
        EXPECT_EQ(SaveImageFile(path, pic, 80), 0) << name;
        ByteSource out;
        EXPECT_LT(out.OpenWrite(path), 0) << name;
        EXPECT_FALSE(guard.fired()) << "a writer waited on " << name;
        struct stat st {};
        // lstat looks at the path itself, so S_ISFIFO shows that neither writer put a regular file
        // in the pipe's place.
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << name << ": the pipe is left as it was";
    }
}
