/*
 * Exercises the INI-style settings layer: the one-call ReadProfileString, ReadProfileInt and
 * WriteProfileString(s) functions, and the in-memory IniFile that shares their rules. Reads are
 * checked for case-insensitive names, trimmed and unquoted values, and for the first section of a
 * name winning. Writes are checked to keep untouched lines, end every line with CRLF, quote values
 * that would not read back unchanged, and refuse names or values that cannot be stored. Further
 * tests cover symlinks, file mode, text encoding, permissions, pipes, concurrent writers and
 * temporaries left in the folder.
 */
#include "platform/FileAccess.h"
#include "platform/Profile.h"
#include "platform/Text.h"

#include "support/FifoGuard.h"
#include "support/NoFileOverride.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using pyrtest::ReadFileBytes;
using pyrtest::TempDir;
using pyrtest::WriteFileBytes;

// Lists a folder without "." and "..", in readdir order, which is unspecified, so callers sort
// before comparing more than one entry.
std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        ::closedir(d);
    }
    return names;
}

// kSample packs the reader's edge cases: a key before any section, blanks around '=' and values,
// quotes, a second '=', an empty value, a commented key, a line without '=', blanks inside
// brackets, and a second section whose name differs only in case.
const char kSample[] =
    "; preamble comment\r\n"
    "orphan=before any section\r\n"
    "[Option]\r\n"
    "Camera.Type = 10 \r\n"
    "Path=C:\\data\\x.pyt\r\n"
    "Quoted=\"  padded  \"\r\n"
    "Single='a'\r\n"
    "Expr=a=b\r\n"
    "Empty=\r\n"
    "; note=not a key\r\n"
    "NoEquals\r\n"
    "\r\n"
    "[ Status ]\r\n"
    "Camera.Type=3\r\n"
    "[option]\r\n"
    "Camera.Type=99\r\n"
    "Late=only in second\r\n";

struct ReadCase {
    const char* section;
    const char* key;
    const char* def;
    const char* expected;
};

TEST(Profile, ReadsStringsWithProfileSemantics) {
    TempDir dir;
    const std::string path = dir.file("a.ini");
    ASSERT_TRUE(WriteFileBytes(path, kSample));
    const ReadCase cases[] = {
        {"Option", "Camera.Type", "d", "10"},      // trimmed value
        {"OPTION", "camera.type", "d", "10"},      // case-insensitive names
        {"Option", "Path", "d", "C:\\data\\x.pyt"},
        {"Option", "Quoted", "d", "  padded  "},   // quotes removed, inner blanks kept
        {"Option", "Single", "d", "a"},
        {"Option", "Expr", "d", "a=b"},            // first '=' splits
        {"Option", "Empty", "d", ""},              // present but empty: not the default
        {"Option", "; note", "d", "d"},            // comments are no keys
        {"Option", "NoEquals", "d", "d"},
        {"Option", "Missing", "dflt  ", "dflt"},   // default, trailing blanks dropped
        {"Status", "Camera.Type", "d", "3"},       // blanks inside brackets trimmed
        {"Option", "Late", "d", "d"},              // the first section of a name counts
        {"Nowhere", "Camera.Type", "d", "d"},
        {"", "orphan", "d", "d"},                  // lines before the first section
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        // A size of 260 is larger than any value in the sample, so no case here is cut short.
        EXPECT_EQ(pyr::ReadProfileString(c.section, c.key, c.def, 260, path), c.expected);
    }
    // A missing file is no error for reads: the default comes back.
    EXPECT_EQ(pyr::ReadProfileString("Option", "Path", "d", 260, dir.file("missing.ini")), "d");
}

TEST(Profile, AcceptsAnyLineEnd) {
    TempDir dir;
    const std::string path = dir.file("a.ini");
    // LF-only text, CR-only text without a final line end, and CRLF text must all split into the
    // same lines.
    for (const char* text : {"[S]\nA=1\nB=2\n", "[S]\rA=1\rB=2", "[S]\r\nA=1\r\nB=2\r\n"}) {
        ASSERT_TRUE(WriteFileBytes(path, text));
        EXPECT_EQ(pyr::ReadProfileInt("S", "A", -1, path), 1);
        EXPECT_EQ(pyr::ReadProfileInt("S", "B", -1, path), 2);
    }
}

TEST(Profile, ParsesIntegersLikeTheWindowsReader) {
    struct Case {
        const char* value;
        int expected;
    };
    // Blanks are skipped, then an optional sign and leading digits are read up to the first other
    // character: "55zz" gives 55, "3.9" gives 3, "0x10" gives 0 because 'x' ends it, and "- 5"
    // gives 0 because a blank may not follow the sign; values wrap modulo 2^32, so 4294967295
    // becomes -1.
    const Case cases[] = {
        {"42", 42},  {"55zz", 55}, {"zz", 0},     {"-12", -12}, {"+7", 7},
        {"  8  ", 8}, {"- 5", 0},  {"3.9", 3},    {"\"5\"", 5}, {"0x10", 0},
        {"4294967295", -1},        // wraps at 32 bits
        {"-2147483648", INT32_MIN},
    };
    TempDir dir;
    const std::string path = dir.file("n.ini");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        ASSERT_TRUE(WriteFileBytes(path, std::string("[N]\r\nK=") + c.value + "\r\n"));
        EXPECT_EQ(pyr::ReadProfileInt("N", "K", 777, path), c.expected);
        if (c.value[0] != '"') {  // quotes are removed by the file reader only
            EXPECT_EQ(pyr::ParseProfileInt(c.value), c.expected);
        }
    }
    ASSERT_TRUE(WriteFileBytes(path, "[N]\r\nEmpty=\r\n"));
    EXPECT_EQ(pyr::ReadProfileInt("N", "Empty", 777, path), 777);  // empty value: the default
    EXPECT_EQ(pyr::ReadProfileInt("N", "Missing", -5, path), -5);
    EXPECT_EQ(pyr::ReadProfileInt("N", "K", 9, dir.file("none.ini")), 9);
}

TEST(Profile, StringReadsHonourTheBufferLimit) {
    TempDir dir;
    const std::string path = dir.file("s.ini");
    ASSERT_TRUE(WriteFileBytes(path, "[S]\r\nA=abcdef\r\nJ=温度計測\r\n"));
    EXPECT_EQ(pyr::ReadProfileString("S", "A", "", 4, path), "abc");      // size includes the terminator
    // 温度計測 is four characters, and a size of 3 leaves room for two plus the terminator, so the cut
    // falls between characters.
    EXPECT_EQ(pyr::ReadProfileString("S", "J", "", 3, path), "温度");     // counted in characters
    // Size 1 leaves room only for the terminator and size 0 for nothing, and both give empty text.
    EXPECT_EQ(pyr::ReadProfileString("S", "A", "", 1, path), "");
    EXPECT_EQ(pyr::ReadProfileString("S", "A", "", 0, path), "");
    // A default is cut to the same limit as a value found in the file.
    EXPECT_EQ(pyr::ReadProfileString("S", "X", "defaults", 4, path), "def");

    // Fixed byte buffer: never split a character, always terminate.
    char buf[8];
    std::fill(std::begin(buf), std::end(buf), 'x');
    // This overload returns the bytes written without the terminator, and a third 3-byte character
    // would make 9, more than the 7 allowed.
    EXPECT_EQ(pyr::ReadProfileString("S", "J", "", buf, sizeof buf, path), 6u);  // 7 bytes allowed, 2 whole characters fit
    EXPECT_STREQ(buf, "温度");
    // Three bytes leave 2 for text, so "abcdef" becomes "ab".
    EXPECT_EQ(pyr::ReadProfileString("S", "A", "", buf, 3, path), 2u);
    EXPECT_STREQ(buf, "ab");
    // The default may be the buffer's own content (read "into the field itself").
    std::snprintf(buf, sizeof buf, "keep");
    // buf serves as both default and destination, and the default must come through intact.
    EXPECT_EQ(pyr::ReadProfileString("S", "Missing", buf, buf, sizeof buf, path), 4u);
    EXPECT_STREQ(buf, "keep");
}

TEST(Profile, WriteCreatesFileAndSection) {
    TempDir dir;
    const std::string path = dir.file("new.ini");
    // The file does not exist yet, and the write creates it with the section header.
    ASSERT_TRUE(pyr::WriteProfileString("Option", "Lang.Select", "2", path));
    EXPECT_EQ(ReadFileBytes(path), "[Option]\r\nLang.Select=2\r\n");
    // A new section goes to the end of the file, after the existing ones.
    ASSERT_TRUE(pyr::WriteProfileString("Camera", "IP1", "192", path));
    EXPECT_EQ(ReadFileBytes(path), "[Option]\r\nLang.Select=2\r\n[Camera]\r\nIP1=192\r\n");
    // Lookups ignore case, so "camera" and "ip1" find what was written as "Camera" and "IP1".
    EXPECT_EQ(pyr::ReadProfileInt("camera", "ip1", 0, path), 192);
}

TEST(Profile, WriteReplacesInPlaceAppendsAtSectionEndAndKeepsOtherLines) {
    TempDir dir;
    const std::string path = dir.file("a.ini");
    // The source has LF line ends only, and the expected bytes show every line, edited or not,
    // coming back with CRLF.
    ASSERT_TRUE(WriteFileBytes(path,
                               "; top\n"
                               "[A]\n"
                               "One=1\n"
                               "; between\n"
                               "Two = 2\n"
                               "\n"
                               "[B]\n"
                               "X=y\n"));
    ASSERT_TRUE(pyr::WriteProfileString("a", "TWO", "22", path));    // in place, stored spelling kept
    ASSERT_TRUE(pyr::WriteProfileString("A", "Three", "3", path));   // after the last line, before the blank
    ASSERT_TRUE(pyr::WriteProfileString("B", "Z", "last", path));    // end of file
    // The edited key loses the blanks around '=' ("Two = 2" becomes "Two=22"), while the other
    // lines keep their text.
    EXPECT_EQ(ReadFileBytes(path),
              "; top\r\n"
              "[A]\r\n"
              "One=1\r\n"
              "; between\r\n"
              "Two=22\r\n"
              "Three=3\r\n"
              "\r\n"
              "[B]\r\n"
              "X=y\r\n"
              "Z=last\r\n");
}

TEST(Profile, NullValueDeletesKeyAndNullKeyDeletesSection) {
    TempDir dir;
    const std::string path = dir.file("d.ini");
    ASSERT_TRUE(WriteFileBytes(path, "[A]\r\nK=1\r\nL=2\r\n[B]\r\nM=3\r\n[C]\r\nN=4\r\n"));
    // A null value removes one key, matched without case, and a null key removes the whole section
    // with its header.
    ASSERT_TRUE(pyr::WriteProfileString("A", "k", nullptr, path));
    ASSERT_TRUE(pyr::WriteProfileString("b", nullptr, nullptr, path));
    EXPECT_EQ(ReadFileBytes(path), "[A]\r\nL=2\r\n[C]\r\nN=4\r\n");
    // Deleting an absent key succeeds and leaves the bytes as they were.
    EXPECT_TRUE(pyr::WriteProfileString("A", "Absent", nullptr, path));   // nothing to do
    EXPECT_EQ(ReadFileBytes(path), "[A]\r\nL=2\r\n[C]\r\nN=4\r\n");
    // Deleting from a missing file does not create it.
    EXPECT_TRUE(pyr::WriteProfileString("A", "K", nullptr, dir.file("none.ini")));
    EXPECT_TRUE(pyr::WriteProfileString("A", nullptr, nullptr, dir.file("none.ini")));
    EXPECT_EQ(::access(dir.file("none.ini").c_str(), F_OK), -1);
    // A null section is refused when a value is given.
    EXPECT_FALSE(pyr::WriteProfileString(nullptr, "K", "v", path));
}

TEST(Profile, ValuesReadBackAsWritten) {
    // Blanks and quotes around a value would be lost by the reader; the writer
    // quotes such values so that they come back unchanged.
    const char* values[] = {"\t", " ", "  both  ", "\"q\"", "'s'", "a\"b", "", "C:\\x y\\", "温度 ;=[]"};
    TempDir dir;
    const std::string path = dir.file("v.ini");
    // Each value overwrites the same key, so each read checks only the latest write.
    for (const char* v : values) {
        SCOPED_TRACE(v);
        ASSERT_TRUE(pyr::WriteProfileString("S", "K", v, path));
        EXPECT_EQ(pyr::ReadProfileString("S", "K", "default", 260, path), v);
    }
    ASSERT_TRUE(pyr::WriteProfileString("S", "Plain", "abc", path));
    EXPECT_NE(ReadFileBytes(path).find("Plain=abc\r\n"), std::string::npos);  // ordinary values unquoted
}

TEST(Profile, RefusesNamesAndValuesThatCannotBeStored) {
    struct Case {
        const char* section;
        const char* key;
        const char* value;
    };
    // A line break in a value, a key with '=' or starting with '[' or ';', an empty key, and a
    // section name with ']' or a line break would all read back differently, so each write must
    // fail.
    const Case cases[] = {
        {"S", "K", "two\r\nlines"}, {"S", "K", "a\nb"},   {"S", "K=1", "v"}, {"S", "[K", "v"},
        {"S", ";K", "v"},           {"S", "", "v"},       {"S]", "K", "v"},  {"S\n", "K", "v"},
    };
    TempDir dir;
    const std::string path = dir.file("r.ini");
    ASSERT_TRUE(WriteFileBytes(path, "[S]\r\nK=old\r\n"));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "|" + c.key + "|" + c.value);
        EXPECT_FALSE(pyr::WriteProfileString(c.section, c.key, c.value, path));
        // The bytes are compared after each refusal, so a refused write may never leave a partial
        // edit.
        EXPECT_EQ(ReadFileBytes(path), "[S]\r\nK=old\r\n");
    }
}

TEST(Profile, WriteFailuresAreReported) {
    TempDir dir;
    // A missing parent folder is not created.
    EXPECT_FALSE(pyr::WriteProfileString("S", "K", "v", dir.file("no/such/folder/x.ini")));
    ASSERT_EQ(::mkdir(dir.file("adir").c_str(), 0755), 0);
    // A folder as target, and an empty path below, both fail.
    EXPECT_FALSE(pyr::WriteProfileString("S", "K", "v", dir.file("adir")));
    EXPECT_FALSE(pyr::WriteProfileString("S", "K", "v", ""));
    if (::geteuid() != 0) {  // root reads and writes anyway
        const std::string locked = dir.file("locked/x.ini");
        ASSERT_EQ(::mkdir(dir.file("locked").c_str(), 0755), 0);
        ASSERT_TRUE(WriteFileBytes(locked, "[S]\r\nK=1\r\n"));
        // Only the folder is made read-only, so the write must fail because of the folder, and the
        // file must keep its old bytes.
        ASSERT_EQ(::chmod(dir.file("locked").c_str(), 0555), 0);
        EXPECT_FALSE(pyr::WriteProfileString("S", "K", "2", locked));
        EXPECT_EQ(ReadFileBytes(locked), "[S]\r\nK=1\r\n");
        ::chmod(dir.file("locked").c_str(), 0755);
    }
}

TEST(Profile, WritesAreAtomicAndKeepModeAndLinks) {
    TempDir dir;
    const std::string path = dir.file("p.ini");
    ASSERT_TRUE(WriteFileBytes(path, "[S]\r\nK=1\r\n"));
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    // The link is relative to its own folder, and each write below goes through it.
    ASSERT_EQ(::symlink("p.ini", dir.file("link.ini").c_str()), 0);
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(pyr::WriteProfileString("S", "K", std::to_string(i).c_str(), dir.file("link.ini")));
    // The target holds the last value and the lstat below still finds a link, so the writes
    // followed the link rather than replacing it with a plain file.
    EXPECT_EQ(ReadFileBytes(path), "[S]\r\nK=4\r\n");
    struct stat st;
    ASSERT_EQ(::lstat(dir.file("link.ini").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The 0600 mode set before the writes survives all five of them.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    auto names = FolderEntries(dir.path());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"link.ini", "p.ini"}));  // no temporary left behind
}

TEST(Profile, ConcurrentWritersLoseNothing) {
    TempDir dir;
    const std::string path = dir.file("c.ini");
    // Two threads write 40 distinct keys each into their own section of one file, and if one
    // write's read-modify-write overlapped the other's, keys just added could be dropped.
    auto writer = [&](const char* section) {
        for (int i = 0; i < 40; ++i) {
            const std::string n = std::to_string(i);
            const std::string key = std::string(1, 'K').append(n);
            EXPECT_TRUE(pyr::WriteProfileString(section, key.c_str(), n.c_str(), path));
        }
    };
    std::thread a(writer, "A"), b(writer, "B");
    a.join();
    b.join();
    // Counting the keys through IniFile afterwards shows that no write was lost.
    pyr::IniFile ini;
    ASSERT_TRUE(ini.Load(path));
    EXPECT_EQ(ini.KeyNames("A").size(), 40u);
    EXPECT_EQ(ini.KeyNames("B").size(), 40u);
    EXPECT_EQ(ini.GetInt("B", "K39", -1), 39);
}

TEST(Profile, ReadsUtf16AndKeepsTheEncodingOnWrite) {
    TempDir dir;
    const std::string path = dir.file("u.ini");
    const std::string text = "[Option]\r\nName=温度\r\n";
    // A little-endian UTF-16 file with its byte order mark; the read returns UTF-8.
    ASSERT_TRUE(WriteFileBytes(path, "\xFF\xFE" + pyr::Utf8ToUtf16LeBytes(text)));
    EXPECT_EQ(pyr::ReadProfileString("Option", "Name", "", 260, path), "温度");
    ASSERT_TRUE(pyr::WriteProfileString("Option", "More", "ü", path));
    // After the write the file is still UTF-16LE with its mark, and the new key is converted back
    // from UTF-8.
    EXPECT_EQ(ReadFileBytes(path), "\xFF\xFE" + pyr::Utf8ToUtf16LeBytes("[Option]\r\nName=温度\r\nMore=ü\r\n"));

    // Big-endian with mark is read as well.
    std::string be = pyr::Utf8ToUtf16LeBytes(text);
    // Swapping each byte pair turns the little-endian bytes into big-endian ones.
    for (size_t i = 0; i + 1 < be.size(); i += 2) std::swap(be[i], be[i + 1]);
    ASSERT_TRUE(WriteFileBytes(path, "\xFE\xFF" + be));
    EXPECT_EQ(pyr::ReadProfileString("Option", "Name", "", 260, path), "温度");

    // A UTF-8 mark is kept.
    ASSERT_TRUE(WriteFileBytes(path, "\xEF\xBB\xBF[A]\r\nK=1\r\n"));
    EXPECT_EQ(pyr::ReadProfileInt("A", "K", 0, path), 1);
    ASSERT_TRUE(pyr::WriteProfileString("A", "K", "2", path));
    // The UTF-8 mark is still in front of the first section after the rewrite.
    EXPECT_EQ(ReadFileBytes(path), "\xEF\xBB\xBF[A]\r\nK=2\r\n");
}

TEST(IniFile, LoadsOnceAndAnswersManyReads) {
    pyr::IniFile ini;
    // Parse takes the text directly, so these checks need no file.
    ini.Parse(kSample);
    // Each section name appears once, in file order: "[ Status ]" is listed trimmed and the later
    // "[option]" adds no entry.
    EXPECT_EQ(ini.SectionNames(), (std::vector<std::string>{"Option", "Status"}));
    // Only keys of the first [Option] are listed, in file order, and the comment and "NoEquals"
    // lines are not keys.
    EXPECT_EQ(ini.KeyNames("option"),
              (std::vector<std::string>{"Camera.Type", "Path", "Quoted", "Single", "Expr", "Empty"}));
    EXPECT_EQ(ini.GetInt("Status", "Camera.Type", 0), 3);
    EXPECT_TRUE(ini.HasSection("STATUS"));
    // Find gives an empty optional for "Late" because lookups stop at the first section of a name.
    EXPECT_FALSE(ini.Find("Option", "Late").has_value());

    // Edits in memory, then one save; untouched bytes survive apart from line ends.
    ASSERT_TRUE(ini.SetString("Status", "New", "1"));
    ASSERT_TRUE(ini.DeleteSection("option"));  // removes the first [Option] only
    // With the first [Option] gone, the second one now answers lookups.
    EXPECT_EQ(ini.GetString("Option", "Late", ""), "only in second");
    TempDir dir;
    ASSERT_TRUE(ini.Save(dir.file("x.ini")));
    // Lines before the first section survive, "[ Status ]" keeps its inner blanks, "New" is added
    // at the end of its section, and the blank line after "NoEquals" goes with the deleted
    // section.
    EXPECT_EQ(ReadFileBytes(dir.file("x.ini")),
              "; preamble comment\r\n"
              "orphan=before any section\r\n"
              "[ Status ]\r\n"
              "Camera.Type=3\r\n"
              "New=1\r\n"
              "[option]\r\n"
              "Camera.Type=99\r\n"
              "Late=only in second\r\n");
    pyr::IniFile missing;
    // Loading a missing file fails and leaves the object empty.
    EXPECT_FALSE(missing.Load(dir.file("none.ini")));
    EXPECT_TRUE(missing.empty());
}

} // namespace

// A settings path that names a pipe reads as a missing file and is not written,
// without waiting for the pipe's other end.
TEST(Profile, NamedPipeIsNeitherWaitedForNorReplaced) {
    // Opening a FIFO for reading blocks until a writer appears, so a read that opened the pipe
    // like a plain file would hang the test.
    TempDir dir;
    const std::string fifo = dir.file("w.set");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    pyrtest::FifoGuard guard(fifo);
    EXPECT_EQ(pyr::ReadProfileInt("Status", "Window_Max", 7, fifo), 7);
    EXPECT_EQ(pyr::ReadProfileString("Status", "Name", "none", 64, fifo), "none");
    EXPECT_FALSE(pyr::WriteProfileString("Status", "Name", "x", fifo));
    struct stat st;
    // The pipe is still a pipe afterwards and was not replaced by a regular file.
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_FALSE(guard.fired());
}

TEST(Profile, SetStringsEqualsSetStringOneByOne) {
    const std::string text = "[A]\r\nx=1\r\n\r\n[B]\r\nKey=old\r\nkey=second\r\nother=keep\r\n\r\n[C]\r\ny=2\r\n";
    // The entries hit an existing key under another case, a value that needs quotes, and one new
    // key twice in different case, so the batch must treat the repeat as an update of the key it
    // just added.
    const std::vector<std::pair<std::string, std::string>> entries = {
        {"KEY", "new"}, {"added", " padded "}, {"Added", "again"}, {"z", "last"}};
    // Exact spelling, another case, and a missing section that has to be created.
    for (const char* section : {"B", "b", "D"}) {
        SCOPED_TRACE(section);
        pyr::IniFile one, many;
        one.Parse(text);
        many.Parse(text);
        for (const auto& [k, v] : entries) ASSERT_TRUE(one.SetString(section, k, v));
        ASSERT_TRUE(many.SetStrings(section, entries));
        // Comparing the serialised text checks placement and quoting as well as values.
        EXPECT_EQ(many.Serialize(), one.Serialize());
    }
    // One key that cannot be stored: nothing changes.
    pyr::IniFile ini;
    ini.Parse(text);
    // The valid "fine" comes first, yet the bad key still fails the whole batch.
    EXPECT_FALSE(ini.SetStrings("B", {{"fine", "1"}, {"bad=key", "2"}}));
    EXPECT_FALSE(ini.SetStrings("B]", {{"fine", "1"}}));
    // The text is unchanged byte for byte, so nothing of either refused batch remains.
    EXPECT_EQ(ini.Serialize(), text);
}

// Many keys of a section in one write give the bytes that writing them one
// by one gives, in a single replacement of the file; a write that changes
// nothing replaces nothing, and one key that cannot be stored writes none.
TEST(Profile, WriteProfileStringsIsOneReplacementOfTheKeysOneByOne) {
    TempDir dir;
    const std::string text = "[New]\r\nTableName=old\r\n\r\n[Other]\r\nx=1\r\n";
    const std::vector<std::pair<std::string, std::string>> entries = {
        {"TableName", "/prog/TableLo.pyt"}, {"IP1", "192"}, {"IP2", "168"}, {"IP3", "1"}, {"IP4", "100"}};
    // The inode number shows whether the path now names a different file, and it is 0 when stat
    // fails.
    auto inode = [](const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? st.st_ino : ino_t(0);
    };
    struct Case {
        const char* name;
        const char* start;  // null: no file yet
    };
    // The missing case checks that a batch creates the file and section just as the first single
    // write does.
    const Case cases[] = {{"existing", text.c_str()}, {"missing", nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string one = dir.file(std::string(c.name) + "-one.ini");
        const std::string many = dir.file(std::string(c.name) + "-many.ini");
        if (c.start) {
            ASSERT_TRUE(WriteFileBytes(one, c.start));
            ASSERT_TRUE(WriteFileBytes(many, c.start));
        }
        for (const auto& [k, v] : entries) ASSERT_TRUE(pyr::WriteProfileString("New", k.c_str(), v.c_str(), one));
        ASSERT_TRUE(pyr::WriteProfileStrings("New", entries, many));
        EXPECT_EQ(ReadFileBytes(many), ReadFileBytes(one));
        // The same keys again: the file is not replaced.
        const ino_t before = inode(many);
        ASSERT_TRUE(pyr::WriteProfileStrings("New", entries, many));
        // Equal inodes show that the repeated batch did not replace the file.
        EXPECT_EQ(inode(many), before);
        // A key that cannot be stored: nothing is written.
        const std::string kept = ReadFileBytes(many);
        // IP1 alone could be stored, but the bad key fails the batch and leaves every byte as it
        // was.
        EXPECT_FALSE(pyr::WriteProfileStrings("New", {{"IP1", "10"}, {"bad=key", "1"}}, many));
        EXPECT_EQ(ReadFileBytes(many), kept);
    }
}

// A file that exists but cannot be read, and a read-only file, are never
// written over: neither by a whole-file save after a failed load nor by a
// single key. Their bytes stay as they were.
TEST(Profile, UnreadableAndReadOnlyFilesAreKeptByteForByte) {
    TempDir dir;
    const std::string original = "[Other]\r\nKeep=me\r\n[S]\r\nK=1\r\n";
    struct Case {
        const char* name;
        mode_t mode;
        pyr::IniFile::LoadState state;
        bool readOnly;
    };
    // Files with mode 0000 or write-only 0200 load as Unreadable, a 0444 file loads but is
    // read-only, and only the 0644 file both loads and may be written.
    const Case cases[] = {
        {"unreadable", 0000, pyr::IniFile::LoadState::Unreadable, true},
        {"write-only", 0200, pyr::IniFile::LoadState::Unreadable, false},
        {"read-only", 0444, pyr::IniFile::LoadState::Read, true},
        {"writable", 0644, pyr::IniFile::LoadState::Read, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string(c.name) + ".ini");
        ASSERT_TRUE(WriteFileBytes(path, original));
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        ASSERT_TRUE(pyrtest::RunBoundByFilePermissions([&] {
            EXPECT_EQ(pyr::IsReadOnlyFile(path), c.readOnly);
            pyr::IniFile ini;
            EXPECT_EQ(ini.Load(path), c.state == pyr::IniFile::LoadState::Read);
            EXPECT_EQ(ini.loadState(), c.state);
            // SetString works in memory even after a failed load, so the protection of the file
            // has to come from Save itself.
            ASSERT_TRUE(ini.SetString("S", "K", "2"));
            // A save may succeed only when the file was read and is not read-only, so a failed
            // load never leads to overwriting the file with partial contents.
            const bool writable = c.state == pyr::IniFile::LoadState::Read && !c.readOnly;
            EXPECT_EQ(ini.Save(path), writable);
            EXPECT_EQ(pyr::WriteProfileString("S", "K", "3", path), writable);
            EXPECT_EQ(pyr::WriteProfileStrings("S", {{"K", "3"}}, path), writable);
        }));
        ::chmod(path.c_str(), 0644);
        // Mode 0644 is restored first so the bytes can be read back, and only the writable file
        // shows the last single-key value, K=3, with its other section kept.
        if (std::string(c.name) != "writable") EXPECT_EQ(ReadFileBytes(path), original);
        else EXPECT_EQ(ReadFileBytes(path), "[Other]\r\nKeep=me\r\n[S]\r\nK=3\r\n");
    }
    // A missing file is missing, not unreadable, and may be created.
    pyr::IniFile fresh;
    // A missing file is Missing rather than Unreadable, so a later Save may create it.
    EXPECT_FALSE(fresh.Load(dir.file("none.ini")));
    EXPECT_EQ(fresh.loadState(), pyr::IniFile::LoadState::Missing);
    EXPECT_FALSE(pyr::IsReadOnlyFile(dir.file("none.ini")));
    ASSERT_TRUE(fresh.SetString("S", "K", "1"));
    EXPECT_TRUE(fresh.Save(dir.file("none.ini")));
}

// Temporaries left by a writer killed between writing and renaming are removed
// by the next save; a temporary still held by a live writer, and names that
// only look alike, are left alone.
TEST(Profile, SaveRemovesTemporariesOfKilledWriters) {
    TempDir dir;
    const std::string path = dir.file("p.ini");
    ASSERT_TRUE(WriteFileBytes(path, "[S]\r\nK=1\r\n"));
    // Among these names only the unlocked ones shaped as ".p.ini." plus six characters are
    // expected to go: ".short" has five, ".bak" adds a suffix, ".q.ini" belongs to another file
    // and "p.ini.Ab3xZ9" lacks the leading dot.
    for (const char* name : {".p.ini.Ab3xZ9", ".p.ini.000000", ".p.ini.live01", ".p.ini.short", ".q.ini.Ab3xZ9",
                             "p.ini.Ab3xZ9", ".p.ini.Ab3xZ9.bak"})
        ASSERT_TRUE(WriteFileBytes(dir.file(name), "half a file"));
    const int live = ::open(dir.file(".p.ini.live01").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(live, 0);
    // This file's name matches the pattern, but it is held under an exclusive flock, and the save
    // must leave it alone.
    ASSERT_EQ(::flock(live, LOCK_EX), 0);

    ASSERT_TRUE(pyr::WriteProfileString("S", "K", "2", path));
    auto names = FolderEntries(dir.path());
    std::sort(names.begin(), names.end());
    // Of the seven files, only ".p.ini.Ab3xZ9" and ".p.ini.000000" are gone.
    EXPECT_EQ(names, (std::vector<std::string>{".p.ini.Ab3xZ9.bak", ".p.ini.live01", ".p.ini.short", ".q.ini.Ab3xZ9",
                                               "p.ini", "p.ini.Ab3xZ9"}));
    EXPECT_EQ(ReadFileBytes(path), "[S]\r\nK=2\r\n");
    ::close(live);
}

// Savers of one file in separate objects (and so without the per-call lock)
// never take each other's temporary for a stale one: every save succeeds and
// nothing is left behind.
TEST(Profile, ConcurrentSavesOfOneFileAllSucceed) {
    TempDir dir;
    const std::string path = dir.file("c.ini");
    // Each pass uses a fresh IniFile, so the three threads, 60 saves each, only meet through the
    // file system.
    auto saver = [&](const char* value) {
        for (int i = 0; i < 60; ++i) {
            pyr::IniFile ini;
            ASSERT_TRUE(ini.SetString("S", "K", value));
            EXPECT_TRUE(ini.Save(path)) << value << " " << i;
        }
    };
    std::thread a(saver, "a"), b(saver, "b"), c(saver, "c");
    a.join();
    b.join();
    c.join();
    // Exactly one entry remains, so no saver left a temporary behind or removed another's.
    EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"c.ini"});
    const std::string v = pyr::ReadProfileString("S", "K", "", 8, path);
    // The save that finishes last decides the value, so any of the three counts as correct.
    EXPECT_TRUE(v == "a" || v == "b" || v == "c") << v;
}
