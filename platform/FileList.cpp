/*
 * Collects the entries of a folder, and optionally of its subfolders, into the entries vector and
 * sorts them by one of four orders. ListFiles resets entries and count, strips asterisks from the
 * filter and calls ScanDirectory, which reads a folder, sorts its names bytewise, stats each and
 * recurses depth-first as far as the depth bits allow. Every order ends in a byte comparison of
 * names, so the result does not depend on the order the system returned them.
 */
#include "platform/FileList.h"

#include "platform/PathText.h"

#include <algorithm>
#include <tuple>

#include <dirent.h>
#include <sys/stat.h>

namespace {

// An empty folder yields the bare name, matching the "." that ScanDirectory opens for it.
std::string JoinPath(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    if (folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

int Sign(int v) { return (v > 0) - (v < 0); }

unsigned char FoldAscii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

int CompareFolded(std::string_view a, std::string_view b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const unsigned char ca = FoldAscii(static_cast<unsigned char>(a[i]));
        const unsigned char cb = FoldAscii(static_cast<unsigned char>(b[i]));
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return 0;
}

// Ties of every order are broken by the folded name, then by the exact bytes, so
// the result of a listing never depends on the order the folder gave.
int TieBreak(const FileEntry& a, const FileEntry& b) {
    const int c = CompareFolded(a.name, b.name);
    if (c) return c;
    // Names equal when folded are ordered by raw bytes: "README" before "Readme", since uppercase
    // letters have lower codes.
    return Sign(a.name.compare(b.name));
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

} // namespace

// ---- listing ---------------------------------------------------------------------

int FileList::ListFiles(const std::string& folder, const std::string& filter, uint32_t flags) {
    entries.clear();
    entries.reserve(100);
    count = 0;
    std::string filterText;
    // Asterisks are removed, not used as wildcards: "*.txt" leaves ".txt", and "*" alone leaves an
    // empty text, which is what ContainsNoCase then gets for every name.
    for (char c : filter)
        if (c != '*') filterText += c;

    ScanDirectory(folder, folder, filterText, flags, 0);

    if (entries.size() > 1 && (flags & FileListFlags::SortMask)) {
        bool (*less)(const FileEntry&, const FileEntry&) = nullptr;
        // When several sort bits are set, name wins over size and size over date; any other bit of
        // SortMask alone selects the number-aware order.
        if (flags & FileListFlags::SortByName) less = FileEntryNameLess;
        else if (flags & FileListFlags::SortBySize) less = FileEntrySizeLess;
        else if (flags & FileListFlags::SortByDate) less = FileEntryDateLess;
        else less = FileEntryNumberLess;
        // Swapping the arguments reverses ties as well and keeps the comparison a strict weak
        // order, as std::sort needs.
        if (flags & FileListFlags::Descending)
            std::sort(entries.begin(), entries.end(), [less](const FileEntry& a, const FileEntry& b) { return less(b, a); });
        else
            std::sort(entries.begin(), entries.end(), less);
    }
    count = static_cast<int32_t>(entries.size());
    return count;
}

void FileList::ScanDirectory(const std::string& baseFolder, const std::string& folder,
                             const std::string& filterText, uint32_t flags, int level) {
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return;
    std::vector<std::string> names;
    while (const dirent* d = ::readdir(dir)) {
        // Skipping "." and ".." also keeps the walk from descending into the folder itself or its
        // parent.
        if (d->d_name[0] == '.') continue;  // ".", ".." and hidden names
        names.emplace_back(d->d_name);
    }
    ::closedir(dir);
    // Names are sorted bytewise first, so with no sort flags the list still has a fixed order:
    // each folder's entries in byte order, a subfolder's contents right after its own place.
    std::sort(names.begin(), names.end());

    const uint32_t depth = flags & FileListFlags::DepthMask;
    const bool listFolders = (flags & FileListFlags::ListFolders) != 0;
    for (const std::string& name : names) {
        const std::string full = JoinPath(folder, name);
        struct stat lst {};
        if (::lstat(full.c_str(), &lst) != 0) continue;
        struct stat st = lst;
        const bool link = S_ISLNK(lst.st_mode);
        // A link counts as what it points to: its target's type, size and time are used.
        if (link && ::stat(full.c_str(), &st) != 0) continue;  // dangling link
        const bool isFolder = S_ISDIR(st.st_mode);
        // A folder whose name fails the filter is still descended into; the filter decides only
        // what is added.
        const bool matches = ContainsNoCase(name, filterText);

        auto add = [&](uint64_t size, const pyr::SystemTime& time) {
            FileEntry e;
            if (flags & FileListFlags::RelativeNames) {
                // Base "docs" and full "docs/a/b.txt" give "/a/b.txt", then "a/b.txt" once the
                // slash is dropped; with base "docs/" there is no slash to drop.
                std::string rel = full.substr(std::min(full.size(), baseFolder.size()));
                if (!rel.empty() && rel.front() == '/') rel.erase(0, 1);
                e.name = rel;
            } else if (flags & FileListFlags::FullPaths) {
                e.name = full;
            } else {
                e.name = name;
            }
            e.size = size;
            e.time = time;
            e.level = level;
            entries.push_back(std::move(e));
        };

        if (isFolder) {
            // With ListFolders only folders are added, all with size 0 and a default time, so the
            // size and date orders fall back to TieBreak.
            if (listFolders && matches) add(0, pyr::SystemTime{});
            // A link to a folder is never descended into: it could lead back up the tree.
            if (depth != 0 && !link) {
                // Any depth but DepthUnlimited drops by one per level, and 0 lists without
                // descending: depth 1 lists the folder and its subfolders' entries, no further.
                const uint32_t lower = depth == FileListFlags::DepthUnlimited ? depth : depth - 1;
                ScanDirectory(baseFolder, full, filterText, (flags & ~FileListFlags::DepthMask) | lower, level + 1);
            }
        } else if (!listFolders && matches) {
            add(static_cast<uint64_t>(st.st_size),
                pyr::ToLocalTime(st.st_mtim.tv_sec, static_cast<int>(st.st_mtim.tv_nsec / 1000000)));
        }
    }
}

// ---- orders ------------------------------------------------------------------------

bool FileEntryNameLess(const FileEntry& a, const FileEntry& b) { return TieBreak(a, b) < 0; }

bool FileEntrySizeLess(const FileEntry& a, const FileEntry& b) {
    if (a.size != b.size) return a.size < b.size;
    return TieBreak(a, b) < 0;
}

bool FileEntryDateLess(const FileEntry& a, const FileEntry& b) {
    const auto& x = a.time;
    const auto& y = b.time;
    // Only these six fields form the key, from year down to second.
    const auto kx = std::tie(x.year, x.month, x.day, x.hour, x.minute, x.second);
    const auto ky = std::tie(y.year, y.month, y.day, y.hour, y.minute, y.second);
    if (kx != ky) return kx < ky;
    return TieBreak(a, b) < 0;
}

bool FileEntryNumberLess(const FileEntry& a, const FileEntry& b) {
    const int c = CompareNumberAware(a.name, b.name);
    if (c) return c < 0;
    return Sign(a.name.compare(b.name)) < 0;
}

// Names are read as a sequence of items: single characters and whole digit runs.
// A digit run sorts among the characters where a digit would ('0'..'9' are
// contiguous), and two runs compare by value; this keeps the order transitive.
int CompareNumberAware(std::string_view a, std::string_view b) {
    size_t i = 0, j = 0;
    // Example: "a007" against "a7": both runs are 7, the first is longer, so zeroTie becomes 1 and
    // "a7" sorts first unless a later item differs.
    int zeroTie = 0;  // equal numbers: the one with fewer leading zeros first
    while (i < a.size() && j < b.size()) {
        if (IsDigit(a[i]) && IsDigit(b[j])) {
            size_t ei = i, ej = j;
            while (ei < a.size() && IsDigit(a[ei])) ++ei;
            while (ej < b.size() && IsDigit(b[ej])) ++ej;
            size_t si = i, sj = j;
            while (si + 1 < ei && a[si] == '0') ++si;
            while (sj + 1 < ej && b[sj] == '0') ++sj;
            const size_t li = ei - si, lj = ej - sj;
            // Without leading zeros a longer run is a larger number, and runs of equal length
            // compare by value through their bytes, with no conversion that could overflow:
            // "file9" before "file10".
            if (li != lj) return li < lj ? -1 : 1;
            const int c = a.substr(si, li).compare(b.substr(sj, lj));
            if (c) return Sign(c);
            // Only the first difference in zero count is kept.
            if (!zeroTie && (ei - i) != (ej - j)) zeroTie = (ei - i) < (ej - j) ? -1 : 1;
            i = ei;
            j = ej;
            continue;
        }
        const unsigned char ca = static_cast<unsigned char>(a[i]);
        const unsigned char cb = static_cast<unsigned char>(b[j]);
        if (ca != cb) return ca < cb ? -1 : 1;
        ++i;
        ++j;
    }
    const bool aDone = i >= a.size(), bDone = j >= b.size();
    if (aDone != bDone) return aDone ? -1 : 1;  // a name that is a prefix of the other comes first
    return zeroTie;
}

