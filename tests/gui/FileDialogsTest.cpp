/*
 * These tests check that the file and folder dialogs, and the replace check, go through a dialog
 * provider installed with SetFileDialogProvider. FakeDialogs records each request and gives
 * scripted answers. The provider is global state, so each test installs the fake and sets the
 * provider back to null before it ends. With no provider, ShowFileDialog cancels and
 * MayWriteChosenFile refuses to replace an existing file.
 */
#include "app/gui/FileDialogs.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <unistd.h>

#include <sys/stat.h>

using pyrtest::TempDir;

namespace {
// Records what each call was asked. It cancels when answer is false; otherwise it returns give
// and, for files, filter index 2.
struct FakeDialogs : FileDialogProvider {
    bool answer = true;
    std::string give;
    FileRequest last;
    std::string lastTitle, lastStart;
    bool ChooseFile(const FileRequest& r, std::string& chosen, int& index) override {
        last = r;
        if (!answer) return false;
        chosen = give;
        index = 2;
        return true;
    }
    bool ChooseFolder(void*, const std::string& title, const std::string& start, std::string& chosen) override {
        lastTitle = title;
        lastStart = start;
        if (!answer) return false;
        chosen = give;
        return true;
    }
    std::vector<std::string> asked;
    bool replace = false;
    // Records every path asked about and answers with replace.
    bool ConfirmReplace(void*, const std::string&, const std::string& path) override {
        asked.push_back(path);
        return replace;
    }
};
} // namespace

TEST(FileDialogs, DialogsGoThroughTheProviderAndCancelWithoutOne) {
    // With no provider, the file dialog returns 0 and leaves the caller's path untouched.
    SetFileDialogProvider(nullptr);
    std::string path = "/keep/me.set";
    EXPECT_EQ(ShowFileDialog(nullptr, &path, "Save", "Settings|*.set|", 0, "set"), 0);
    EXPECT_EQ(path, "/keep/me.set");

    TempDir dir;
    FakeDialogs fake;
    SetFileDialogProvider(&fake);
    fake.give = dir.file("chosen.pyt");
    int index = 0;
    // The filter uses NUL separators, and sizeof keeps the final terminator, so the string holds
    // every separator. It must split into two description and pattern pairs.
    static const char kRaw[] = "テーブルファイル\0*.pyt;*.dat\0All\0*.*\0";
    const std::string kFilter(kRaw, sizeof kRaw);
    // The provider's path and index are passed back, and the request starts from the previous
    // path.
    EXPECT_EQ(ShowFileDialog(nullptr, &path, "Open", kFilter, 1,
                                  nullptr, &index),
              1);
    EXPECT_EQ(path, fake.give);
    EXPECT_EQ(index, 2);
    EXPECT_EQ(fake.last.initialPath, "/keep/me.set");
    ASSERT_EQ(fake.last.filters.size(), 2u);
    EXPECT_EQ(fake.last.filters[0].description, "テーブルファイル");
    EXPECT_EQ(fake.last.filters[0].patterns, "*.pyt;*.dat");
    EXPECT_TRUE(fake.last.open);

    // Folder dialog: cancel hands back the starting folder and answers 0.
    fake.answer = false;
    std::string folder = dir.path();
    // Cancelling returns 0 and leaves the folder as it was; the provider was started in that
    // folder with the default title.
    EXPECT_EQ(BrowseForFolder(nullptr, &folder, 260), 0);
    EXPECT_EQ(folder, dir.path());
    EXPECT_EQ(fake.lastStart, dir.path());
    EXPECT_EQ(fake.lastTitle, "フォルダを選択して下さい");
    fake.answer = true;
    fake.give = dir.path() + "picked";
    ::mkdir(fake.give.c_str(), 0755);
    std::string empty;
    EXPECT_EQ(BrowseForFolder(nullptr, &empty, 260), 1);  // starts in the current folder
    EXPECT_EQ(empty, fake.give);
    SetFileDialogProvider(nullptr);
}

// A save that writes another file than the one its dialog answered asks
// about that file when something is there under its name (a dangling link
// or a pipe too), and takes the answer; without a provider nothing is
// replaced.
TEST(FileDialogs, AFileOtherThanTheChosenOneIsReplacedOnlyWhenTheOperatorSaysSo) {
    TempDir dir;
    const std::string there = dir.file("there.bmp"), link = dir.file("link.bmp"), pipe = dir.file("pipe.bmp");
    ASSERT_TRUE(pyrtest::WriteFileBytes(there, "x"));
    ASSERT_EQ(::symlink(dir.file("nowhere").c_str(), link.c_str()), 0);
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::string chosen = dir.file("typed.abc");
    const struct {
        std::string written;
        bool replace;    // the operator's answer
        bool asked;
        bool may;
    } cases[] = {
        {chosen, false, false, true},              // the dialog asked itself
        {dir.file("new.bmp"), false, false, true}, // nothing there
        {there, false, true, false},
        {there, true, true, true},
        {link, false, true, false},
        {pipe, false, true, false},
    };
    FakeDialogs fake;
    SetFileDialogProvider(&fake);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        fake.asked.clear();
        fake.replace = c.replace;
        EXPECT_EQ(MayWriteChosenFile(nullptr, "Save", chosen, c.written), c.may);
        EXPECT_EQ(fake.asked, c.asked ? std::vector<std::string>{c.written} : std::vector<std::string>{});
    }
    SetFileDialogProvider(nullptr);
    // With no provider, an existing file is refused and a new one allowed.
    EXPECT_FALSE(MayWriteChosenFile(nullptr, "Save", chosen, there));
    EXPECT_TRUE(MayWriteChosenFile(nullptr, "Save", chosen, dir.file("new.bmp")));
}
