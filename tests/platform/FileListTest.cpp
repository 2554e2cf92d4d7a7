/*
 * Tests FileList::ListFiles and its comparators: name filtering, depth and naming flags, listing
 * folders, sizes above 4 GB, and sorting by name, size, date and numbers within names. The Tree
 * fixture builds a nested folder with a folder link and a link back to the root, and the
 * parameterised cases pair flag sets with the names and levels they must produce. Results are read
 * through entries and count after each call. A final test checks every comparator for
 * irreflexivity, totality and transitivity on awkward names.
 */
#include "platform/FileList.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

using pyrtest::TempDir;
using pyrtest::WriteFileBytes;
namespace F = FileListFlags;

namespace {

// Collects the entry names in the order the list holds them.
std::vector<std::string> Names(const FileList& list) {
    std::vector<std::string> out;
    for (const FileEntry& e : list.entries) out.push_back(e.name);
    return out;
}

// Sets both the access and the modification time to whole seconds.
void SetMtime(const std::string& path, time_t seconds) {
    struct timeval tv[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimes(path.c_str(), tv), 0);
}

// Folder layout used by the listing tests:
//   a.set  old.settings  B.SET  a.txt  .hidden.set
//   sub/c.set  sub/deep/d.set  sub/deep/deeper/e.set
//   link -> sub   (a folder link; never descended into)
struct Tree {
    TempDir dir;
    std::string root;
    Tree() {
        root = dir.path() + "root";
        ::mkdir(root.c_str(), 0755);
        ::mkdir((root + "/sub").c_str(), 0755);
        ::mkdir((root + "/sub/deep").c_str(), 0755);
        ::mkdir((root + "/sub/deep/deeper").c_str(), 0755);
        // Each file holds one byte.
        for (const char* f : {"a.set", "old.settings", "B.SET", "a.txt", ".hidden.set", "sub/c.set",
                              "sub/deep/d.set", "sub/deep/deeper/e.set"})
            WriteFileBytes(root + "/" + f, "x");
        (void)::symlink((root + "/sub").c_str(), (root + "/link").c_str());
        (void)::symlink(root.c_str(), (root + "/sub/up").c_str());  // a loop if it were followed
    }
};

} // namespace

TEST(FileList, FilterMatchesAnywhereInTheNameIgnoringCaseAndSkipsDotNames) {
    Tree t;
    FileList list;
    // "*.set" matches a.set, B.SET and old.settings, because ".set" may appear anywhere and case
    // is ignored. .hidden.set is a dot name and is skipped, and with depth 0 sub/c.set is not
    // reached.
    EXPECT_EQ(list.ListFiles(t.root, "*.set", F::SortByName), 3);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"a.set", "B.SET", "old.settings"}));
    EXPECT_EQ(list.count, 3);
    // The four root files are a.set, old.settings, B.SET and a.txt. The folder link and the sub
    // folder are not files.
    EXPECT_EQ(list.ListFiles(t.root, "", 0), 4);  // every file, none of the dot names
    // A missing folder yields 0 and clears the entries left by the previous call.
    EXPECT_EQ(list.ListFiles(t.root + "/missing", "*", 0), 0);
    EXPECT_TRUE(list.entries.empty());
}

struct ListCase {
    const char* what;
    // The low bits carry the depth, as the cases OR 1 or 2 with the named flags.
    uint32_t flags;
    std::vector<std::string> names;  // as listed (relative to the tree's root when full paths)
    std::vector<int> levels;         // in the order of names
};

void PrintTo(const ListCase& c, std::ostream* os) { *os << c.what; }

class ListFlags : public ::testing::TestWithParam<ListCase> {};

TEST_P(ListFlags, DepthNamesLevelsAndFolders) {
    const ListCase& c = GetParam();
    Tree t;
    FileList list;
    // SortByName is always added so the expected order is fixed. The case-insensitive order puts
    // a.set, B.SET, c.set and old.settings in that sequence.
    const int n = list.ListFiles(t.root, "*.set", c.flags | F::SortByName);
    std::vector<std::string> names = Names(list);
    // Full paths are rewritten as "<root>/..." so that the expectations do not depend on the temp
    // folder. When RelativeNames is also set, the names are already relative and are left as they
    // are.
    if (c.flags & F::FullPaths && !(c.flags & F::RelativeNames))
        for (std::string& s : names) {
            ASSERT_EQ(s.rfind(t.root + "/", 0), 0u) << s;
            s = "<root>/" + s.substr(t.root.size() + 1);
        }
    EXPECT_EQ(n, static_cast<int>(c.names.size()));
    EXPECT_EQ(names, c.names);
    std::vector<int> levels;
    for (const FileEntry& e : list.entries) levels.push_back(e.level);
    EXPECT_EQ(levels, c.levels);
}

// At depth 1 only sub/c.set comes from below the root. Neither "link" nor "sub/up" is entered,
// otherwise c.set would be listed twice and the walk would loop.
INSTANTIATE_TEST_SUITE_P(
    FileList, ListFlags,
    ::testing::Values(
        ListCase{"this folder", 0, {"a.set", "B.SET", "old.settings"}, {0, 0, 0}},
        ListCase{"one level, bare names", 1, {"a.set", "B.SET", "c.set", "old.settings"}, {0, 0, 1, 0}},
        ListCase{"two levels, relative", 2 | F::RelativeNames,
                 {"a.set", "B.SET", "old.settings", "sub/c.set", "sub/deep/d.set"}, {0, 0, 0, 1, 2}},
        ListCase{"unlimited, relative (links not followed)", F::DepthUnlimited | F::RelativeNames,
                 {"a.set", "B.SET", "old.settings", "sub/c.set", "sub/deep/d.set", "sub/deep/deeper/e.set"},
                 {0, 0, 0, 1, 2, 3}},
        ListCase{"full paths", F::FullPaths, {"<root>/a.set", "<root>/B.SET", "<root>/old.settings"}, {0, 0, 0}},
        ListCase{"relative wins over full", F::RelativeNames | F::FullPaths | 1,
                 {"a.set", "B.SET", "old.settings", "sub/c.set"}, {0, 0, 0, 1}}),
    [](const auto& info) { return std::to_string(info.index); });

TEST(FileList, ListsFoldersInsteadOfFilesWithoutEnteringFolderLinks) {
    Tree t;
    FileList list;
    list.ListFiles(t.root, "", F::ListFolders | F::DepthUnlimited | F::RelativeNames | F::SortByName);
    // The two links are listed as folders but never entered. Entering "sub/up" would start again
    // from the root.
    EXPECT_EQ(Names(list), (std::vector<std::string>{"link", "sub", "sub/deep", "sub/deep/deeper", "sub/up"}));
    // Folder entries carry size 0.
    for (const FileEntry& e : list.entries) EXPECT_EQ(e.size, 0u);
}

TEST(FileList, KeepsSizesAbove4GB) {
    TempDir dir;
    const std::string path = dir.file("huge.bin");
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // 5 GiB + 7 = 5368709127 bytes, which does not fit in 32 bits.
    const uint64_t size = (5ull << 30) + 7;  // sparse: takes no room
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
    FileList list;
    ASSERT_EQ(list.ListFiles(dir.path(), "", 0), 1);
    EXPECT_EQ(list.entries[0].size, size);
}

TEST(FileList, SortsBySizeAndDateBothWays) {
    TempDir dir;
    WriteFileBytes(dir.file("big"), std::string(300, 'x'));
    WriteFileBytes(dir.file("small"), "x");
    WriteFileBytes(dir.file("mid"), std::string(20, 'x'));
    WriteFileBytes(dir.file("mid2"), std::string(20, 'x'));
    // The times are all different except that "mid" and "mid2" share one.
    SetMtime(dir.file("big"), 1500000000);
    SetMtime(dir.file("small"), 1600000000);
    SetMtime(dir.file("mid"), 1400000000);
    SetMtime(dir.file("mid2"), 1400000000);
    FileList list;
    list.ListFiles(dir.path(), "", F::SortBySize);
    // "mid" and "mid2" are both 20 bytes, and the tie is broken by name. Descending reverses the
    // whole order, the tie included.
    EXPECT_EQ(Names(list), (std::vector<std::string>{"small", "mid", "mid2", "big"}));
    list.ListFiles(dir.path(), "", F::SortBySize | F::Descending);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"big", "mid2", "mid", "small"}));
    // With FullPaths each name equals the full path built by dir.file.
    list.ListFiles(dir.path(), "", F::SortByDate | F::Descending | F::FullPaths);  // as the settings list does
    ASSERT_EQ(list.count, 4);
    EXPECT_EQ(list.entries[0].name, dir.file("small"));
    EXPECT_EQ(list.entries[1].name, dir.file("big"));
    // The stored time is the local-time breakdown of the modification time, compared field by
    // field.
    const pyr::SystemTime expect = pyr::ToLocalTime(1600000000);
    EXPECT_EQ(list.entries[0].time.year, expect.year);
    EXPECT_EQ(list.entries[0].time.hour, expect.hour);
    EXPECT_EQ(list.entries[0].time.second, expect.second);
    // The first sort key given wins: name before size.
    list.ListFiles(dir.path(), "", F::SortByName | F::SortBySize);
    // Name order, big, mid, mid2, small, differs from size order, so it shows which key was used.
    EXPECT_EQ(Names(list), (std::vector<std::string>{"big", "mid", "mid2", "small"}));
}

// A digit run is compared by its whole value, so 9 sorts before 10. file15 and file015 share the
// value 15 and still get a fixed order, and a name that ends sorts before a longer one, so img
// precedes img1.
TEST(FileList, NumberAwareOrderComparesWholeDigitRuns) {
    TempDir dir;
    for (const char* f : {"img10", "img9", "img1", "file105", "file15", "file015", "img", "img09x"})
        WriteFileBytes(dir.file(f), "x");
    FileList list;
    list.ListFiles(dir.path(), "", F::SortByNumber);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"file15", "file015", "file105", "img", "img1", "img9",
                                                     "img09x", "img10"}));
    list.ListFiles(dir.path(), "", F::SortByNumber | F::Descending);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"img10", "img09x", "img9", "img1", "img", "file105",
                                                     "file015", "file15"}));
}

TEST(FileList, EveryOrderIsAStrictWeakOrdering) {
    // The names cover leading zeros, digit runs too long for 64 bits, non-ASCII text, punctuation
    // next to digits and the empty string.
    const std::vector<std::string> names = {"", "a", "A", "a1", "a01", "a001", "a1b", "a10", "a9", "a_", "a/",
                                            "a:", "9", "10", "010", "x99999999999999999999999", "x1000000000000000000000000",
                                            "温度2", "温度10", "B", "b2"};
    // Sizes repeat every three entries and years every two, so the size and date comparators must
    // break ties to pass the totality check.
    std::vector<FileEntry> entries;
    for (size_t i = 0; i < names.size(); ++i) {
        FileEntry e;
        e.name = names[i];
        e.size = i % 3;
        e.time.year = static_cast<uint16_t>(2000 + i % 2);
        entries.push_back(e);
    }
    for (auto less : {FileEntryNameLess, FileEntrySizeLess, FileEntryDateLess, FileEntryNumberLess}) {
        for (const FileEntry& a : entries) {
            EXPECT_FALSE(less(a, a)) << a.name;
            for (const FileEntry& b : entries) {
                if (&a != &b) {
                    EXPECT_NE(less(a, b), less(b, a)) << a.name << " / " << b.name;  // total
                }
                for (const FileEntry& c : entries) {
                    if (less(a, b) && less(b, c)) {
                        EXPECT_TRUE(less(a, c)) << a.name << " < " << b.name << " < " << c.name;
                    }
                }
            }
        }
    }
    EXPECT_LT(CompareNumberAware("img9", "img10"), 0);
    EXPECT_LT(CompareNumberAware("file15", "file105"), 0);
    EXPECT_GT(CompareNumberAware("file105", "file15"), 0);
    // A 23-digit run must sort before a 25-digit one even though neither fits in a 64-bit integer.
    EXPECT_LT(CompareNumberAware("x99999999999999999999999", "x1000000000000000000000000"), 0);
    EXPECT_EQ(CompareNumberAware("same7", "same7"), 0);
}
