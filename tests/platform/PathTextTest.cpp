/*
 * Tests the path and text helpers: creating nested folders, case-insensitive substring search over
 * UTF-8 text, bounded printf-style formatting that never cuts a multi-byte character, and
 * splitting a formatted path into drive, folder, name and extension. The tests are mostly
 * table-driven and work against a TempDir, so each expectation can be read straight from its case
 * row.
 */
#include "platform/PathText.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <sys/stat.h>

using pyrtest::TempDir;
using pyrtest::WriteFileBytes;

TEST(PathText, CreateDirectoryPathAnswersWhetherTheFolderExistsAtTheEnd) {
    TempDir dir;
    // CreateDirectoryPath gives 1 when the folder exists once it returns, whether or not it made
    // it, and 0 otherwise.
    EXPECT_EQ(CreateDirectoryPath(dir.path()), 1);                       // exists
    EXPECT_EQ(CreateDirectoryPath(dir.file("one")), 1);                  // one new level
    // A trailing slash is accepted, and the stat below confirms that all three levels were made as
    // folders.
    EXPECT_EQ(CreateDirectoryPath(dir.file("two/levels/deep/")), 1);     // several new levels
    struct stat st {};
    EXPECT_EQ(::stat(dir.file("two/levels/deep").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    WriteFileBytes(dir.file("afile"), "x");
    EXPECT_EQ(CreateDirectoryPath(dir.file("afile")), 0);                // a file is not a folder
    // A path below a regular file cannot be created.
    EXPECT_EQ(CreateDirectoryPath(dir.file("afile/below")), 0);
    EXPECT_EQ(CreateDirectoryPath(""), 0);
}

// An empty part matches any text, even empty text; case folding reaches beyond ASCII, as the
// umlaut and full-width letters show, and a part longer than the text never matches.
TEST(PathText, ContainsNoCase) {
    struct Case {
        const char* text;
        const char* part;
        bool expect;
    } cases[] = {
        {"old.settings", ".set", true}, {"A.SET", ".set", true},  {"a.txt", ".set", false},
        {"anything", "", true},         {"", "", true},           {"", "a", false},
        {"ÄRGER", "ärg", true},         {"ＡＢＣ", "ｂ", true},   {"温度データ", "データ", true},
        {"ab", "abc", false},
    };
    for (const Case& c : cases) EXPECT_EQ(ContainsNoCase(c.text, c.part), c.expect) << c.text << " / " << c.part;
}

TEST(PathText, FormatToBufferNeverOverrunsAndNeverSplitsACharacter) {
    char buf[8];
    std::memset(buf, 'Z', sizeof buf);
    // Size 6 leaves 5 bytes for text: "ab" is 2 bytes and 温 is 3 in UTF-8, so "ab温" fills it
    // exactly and the digits are dropped, while buf[6] still holding 'Z' shows nothing was written
    // past the terminator at index 5.
    EXPECT_EQ(FormatToBuffer(buf, 6, "%s%d", "ab温", 12345), buf);  // "ab温12345" is 10 bytes
    EXPECT_STREQ(buf, "ab温");
    EXPECT_EQ(buf[6], 'Z');
    // Size 4 leaves 3 bytes, and 温 would need bytes 2 to 4, so it is dropped whole and "ab"
    // remains.
    FormatToBuffer(buf, 4, "%s", "ab温");
    EXPECT_STREQ(buf, "ab");
    FormatToBuffer(buf, sizeof buf, "%04d", 7);
    EXPECT_STREQ(buf, "0007");
    std::string s;
    // The std::string overload has no fixed size, so a 2000-character argument comes back
    // complete.
    EXPECT_EQ(FormatToBuffer(s, "%s\\%s", std::string(2000, 'p').c_str(), "x.set"), std::string(2000, 'p') + "\\x.set");
}

TEST(PathText, SplitPathBlock) {
    struct Case {
        const char* path;
        const char *drive, *folder, *name, *ext;
    } cases[] = {
        {"C:\\data\\x.set", "C:", "\\data\\", "x", ".set"},
        {"/home/op/a.b.pym", "", "/home/op/", "a.b", ".pym"},
        {"relative/noext", "", "relative/", "noext", ""},
        {"/folder.d/", "", "/folder.d/", "", ""},
        {".hidden", "", "", "", ".hidden"},
    };
    // The extension starts at the last dot of the name ("a.b" plus ".pym"), a dot inside a folder
    // name stays in the folder, and a name that starts with a dot is all extension.
    for (const Case& c : cases) {
        PathBlock b;
        // SplitPathBlock returns the block it filled, so the call can be used inline.
        EXPECT_EQ(&SplitPathBlock(b, "%s", c.path), &b);
        EXPECT_EQ(b.path, c.path);
        EXPECT_EQ(b.drive, c.drive) << c.path;
        EXPECT_EQ(b.folder, c.folder) << c.path;
        EXPECT_EQ(b.name, c.name) << c.path;
        EXPECT_EQ(b.extension, c.ext) << c.path;
        // Each joined field must equal the plain concatenation of its parts.
        EXPECT_EQ(b.driveFolder, std::string(c.drive) + c.folder);
        EXPECT_EQ(b.driveFolderName, std::string(c.drive) + c.folder + c.name);
        EXPECT_EQ(b.nameExtension, std::string(c.name) + c.ext);
    }
    PathBlock b;
    // The format arguments are applied before splitting, so the path becomes
    // "/data/Set/20260101.set" and the folder plus name drops only ".set".
    SplitPathBlock(b, "%sSet/%s.set", "/data/", "20260101");
    EXPECT_EQ(b.driveFolderName, "/data/Set/20260101");
}
