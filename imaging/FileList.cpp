/*
 * Lists a folder's files or folders into FileList::entries, optionally descending into subfolders,
 * keeping names that contain a filter text with case ignored, then sorts them by one of four
 * orders. ScanDirectory fills entries in sorted-name order, and ListFiles picks the comparator and
 * sets count. The open, save and folder dialogs hand their work to one globally installed
 * provider, so with none installed they report cancel. The remaining helpers create folder chains,
 * test substrings with case ignored, format text through pyr::VFormatC and split a formatted path
 * into drive, folder, name and extension.
 */
#include "imaging/FileList.h"

#include "platform/Number.h"
#include "platform/Text.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <tuple>

#include <dirent.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

namespace {

// Atomic so that installing the provider and reading it from different threads never race on the
// pointer; the provider itself is not owned.
std::atomic<FileDialogProvider*> g_dialogProvider{nullptr};

// An empty folder yields the bare name, and a folder already ending in '/' gets no second one:
// ("a/", "b") gives "a/b".
std::string JoinPath(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    if (folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

// stat follows symbolic links, so a link to a folder counts as a folder; any stat failure gives
// false.
bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Lower-case mapping of one UTF-16 unit through the Unicode tables of the C
// library's UTF-8 locale; ASCII only when that locale is missing.
char16_t LowerUnit(char16_t c) {
    // Made once, on the first call, and kept for the whole run; when it cannot be made, loc is
    // null and only ASCII is folded below.
    static const locale_t loc = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? static_cast<char16_t>(c + 32) : c;
    if (c >= 0xD800 && c <= 0xDFFF) return c;  // surrogate halves stay as they are
    if (!loc) return c;
    const wint_t l = ::towlower_l(static_cast<wint_t>(c), loc);
    // A lower case that lies outside the BMP or in the surrogate range cannot fit one unit, so the
    // character is kept.
    return l <= 0xFFFF && !(l >= 0xD800 && l <= 0xDFFF) ? static_cast<char16_t>(l) : c;
}

std::u16string LowerText(std::string_view utf8) {
    // Characters outside the BMP arrive as surrogate pairs, which LowerUnit leaves alone, so only
    // BMP characters are folded.
    std::u16string s = pyr::Utf8ToUtf16(utf8);
    for (char16_t& c : s) c = LowerUnit(c);
    return s;
}

int Sign(int v) { return (v > 0) - (v < 0); }

unsigned char FoldAscii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

// Only ASCII letters are folded; other bytes compare unsigned, and a shorter prefix sorts first:
// "ab" before "abc", and "B" after "a".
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
    // "Img" and "img" fold equal here; the exact bytes then put "Img" first because 'I' is below
    // 'i'.
    const int c = CompareFolded(a.name, b.name);
    if (c) return c;
    return Sign(a.name.compare(b.name));
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

} // namespace

// ---- dialogs -------------------------------------------------------------------

std::vector<FileDialogFilter> ParseFileDialogFilter(std::string_view filter) {
    // Any zero byte in the text makes zero the separator; otherwise '|' is used.
    const char sep = filter.find('\0') != std::string_view::npos ? '\0' : '|';
    std::vector<std::string> parts;
    size_t start = 0;
    // A trailing separator adds no empty part: "Tables|*.pyt|All|*.*|" gives four parts and so two
    // filters; an odd last part is dropped by the pair loop.
    while (start < filter.size()) {
        size_t stop = filter.find(sep, start);
        if (stop == std::string_view::npos) stop = filter.size();
        parts.emplace_back(filter.substr(start, stop - start));
        start = stop + 1;
    }
    std::vector<FileDialogFilter> out;
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].empty() && parts[i + 1].empty()) break;  // the closing empty pair
        out.push_back(FileDialogFilter{parts[i], parts[i + 1]});
    }
    return out;
}

void SetFileDialogProvider(FileDialogProvider* provider) { g_dialogProvider.store(provider); }
FileDialogProvider* GetFileDialogProvider() { return g_dialogProvider.load(); }

int FileList::ShowFileDialog(void* owner, std::string* pathInOut, const std::string& title,
                             const std::string& filter, int open, const char* defaultExtension,
                             int* filterIndex) {
    // Cleared first so that every cancel path leaves 0 for the caller.
    if (filterIndex) *filterIndex = 0;
    FileDialogProvider* provider = GetFileDialogProvider();
    if (!provider) return 0;
    FileDialogProvider::FileRequest request;
    request.owner = owner;
    request.initialPath = pathInOut ? *pathInOut : std::string();
    request.title = title;
    request.filters = ParseFileDialogFilter(filter);
    request.open = open != 0;
    if (defaultExtension) {
        request.defaultExtension = defaultExtension;
        // A leading dot is removed, so ".pyt" and "pyt" both reach the provider as "pyt".
        if (!request.defaultExtension.empty() && request.defaultExtension.front() == '.')
            request.defaultExtension.erase(0, 1);
    }
    std::string chosen;
    int index = 0;
    // An empty chosen path counts as cancel; on cancel neither *pathInOut nor path is changed.
    if (!provider->ChooseFile(request, chosen, index) || chosen.empty()) return 0;
    if (pathInOut) *pathInOut = chosen;
    path = chosen;
    if (filterIndex) *filterIndex = index;
    return 1;
}

int FileList::BrowseForFolder(void* owner, std::string* pathInOut, int /*length*/) {
    std::string start;
    if (pathInOut && !pathInOut->empty()) {
        start = *pathInOut;
    } else {
        // With a null buffer and size 0, getcwd allocates a buffer of the needed size, freed just
        // below; on failure nothing is written back.
        char* cwd = ::getcwd(nullptr, 0);
        if (!cwd) return 0;
        start = cwd;
        std::free(cwd);
    }
    int result = 0;
    std::string buffer = start;
    if (FileDialogProvider* provider = GetFileDialogProvider()) {
        std::string chosen;
        // A choice is accepted only when it exists as a folder at this moment.
        if (provider->ChooseFolder(owner, "フォルダを選択して下さい", start, chosen) && !chosen.empty() &&
            IsFolder(chosen)) {
            buffer = chosen;
            result = 1;
        }
    }
    // Written back even on cancel, so a result of 0 still leaves the starting folder in *pathInOut
    // and path.
    if (pathInOut) *pathInOut = buffer;
    path = buffer;
    return result;
}

// ---- listing ---------------------------------------------------------------------

int FileList::ListFiles(const std::string& folder, const std::string& filter, uint32_t flags) {
    entries.clear();
    entries.reserve(100);
    count = 0;
    std::string filterText;
    // Every '*' is dropped wherever it stands: "*.tif" becomes ".tif" and "a*b" becomes "ab", so
    // this is a substring test, not a pattern match.
    for (char c : filter)
        if (c != '*') filterText += c;

    ScanDirectory(folder, folder, filterText, flags, 0);

    if (entries.size() > 1 && (flags & FileListFlags::SortMask)) {
        bool (*less)(const FileEntry&, const FileEntry&) = nullptr;
        // When several sort bits are set, name wins over size, size over date, and date over
        // number.
        if (flags & FileListFlags::SortByName) less = FileEntryNameLess;
        else if (flags & FileListFlags::SortBySize) less = FileEntrySizeLess;
        else if (flags & FileListFlags::SortByDate) less = FileEntryDateLess;
        else less = FileEntryNumberLess;
        // Descending swaps the arguments of the chosen order, which stays a strict weak ordering.
        if (flags & FileListFlags::Descending)
            std::sort(entries.begin(), entries.end(), [less](const FileEntry& a, const FileEntry& b) { return less(b, a); });
        else
            std::sort(entries.begin(), entries.end(), less);
    }
    // Kept equal to entries.size().
    count = static_cast<int32_t>(entries.size());
    return count;
}

void FileList::ScanDirectory(const std::string& baseFolder, const std::string& folder,
                             const std::string& filterText, uint32_t flags, int level) {
    // An empty folder means the current folder; a folder that cannot be opened adds nothing, and
    // in a recursive scan it is simply skipped.
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return;
    std::vector<std::string> names;
    while (const dirent* d = ::readdir(dir)) {
        // Such names are never listed and never descended into.
        if (d->d_name[0] == '.') continue;  // ".", ".." and hidden names
        names.emplace_back(d->d_name);
    }
    ::closedir(dir);
    // Sorted bytewise, so an unsorted listing has a fixed order, with a folder's contents placed
    // right where that folder comes.
    std::sort(names.begin(), names.end());

    const uint32_t depth = flags & FileListFlags::DepthMask;
    const bool listFolders = (flags & FileListFlags::ListFolders) != 0;
    for (const std::string& name : names) {
        const std::string full = JoinPath(folder, name);
        struct stat lst {};
        // lstat tells whether the name is a link and stat reads its target; a name gone since
        // readdir is skipped.
        if (::lstat(full.c_str(), &lst) != 0) continue;
        struct stat st = lst;
        const bool link = S_ISLNK(lst.st_mode);
        if (link && ::stat(full.c_str(), &st) != 0) continue;  // dangling link
        const bool isFolder = S_ISDIR(st.st_mode);
        // The filter tests only the bare name; folders are descended into whether they match or
        // not.
        const bool matches = ContainsNoCase(name, filterText);

        auto add = [&](uint64_t size, const pyr::SystemTime& time) {
            FileEntry e;
            if (flags & FileListFlags::RelativeNames) {
                // RelativeNames wins over FullPaths: base "/data" and full "/data/sub/a.tif" give
                // "/sub/a.tif", then "sub/a.tif".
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
            // Folders are listed with size 0 and a zero time.
            if (listFolders && matches) add(0, pyr::SystemTime{});
            // A link to a folder is never descended into: it could lead back up the tree.
            if (depth != 0 && !link) {
                // Depth 2 passes 1 to children and 0 to grandchildren, which are then scanned but
                // not descended; 15 is passed on unchanged.
                const uint32_t lower = depth == FileListFlags::DepthUnlimited ? depth : depth - 1;
                ScanDirectory(baseFolder, full, filterText, (flags & ~FileListFlags::DepthMask) | lower, level + 1);
            }
        } else if (!listFolders && matches) {
            // Nanoseconds become whole milliseconds: 999999999 ns gives 999.
            add(static_cast<uint64_t>(st.st_size),
                pyr::ToLocalTime(st.st_mtim.tv_sec, static_cast<int>(st.st_mtim.tv_nsec / 1000000)));
        }
    }
}

// ---- orders ------------------------------------------------------------------------

bool FileEntryNameLess(const FileEntry& a, const FileEntry& b) { return TieBreak(a, b) < 0; }

// Equal sizes fall back to the folded name, then to the exact bytes.
bool FileEntrySizeLess(const FileEntry& a, const FileEntry& b) {
    if (a.size != b.size) return a.size < b.size;
    return TieBreak(a, b) < 0;
}

bool FileEntryDateLess(const FileEntry& a, const FileEntry& b) {
    const auto& x = a.time;
    const auto& y = b.time;
    // Only year through second are compared, so times in the same second fall to the name
    // tie-break.
    const auto kx = std::tie(x.year, x.month, x.day, x.hour, x.minute, x.second);
    const auto ky = std::tie(y.year, y.month, y.day, y.hour, y.minute, y.second);
    if (kx != ky) return kx < ky;
    return TieBreak(a, b) < 0;
}

// Unlike the other orders, case is not folded; exact bytes break a tie of number-aware equality.
bool FileEntryNumberLess(const FileEntry& a, const FileEntry& b) {
    const int c = CompareNumberAware(a.name, b.name);
    if (c) return c < 0;
    return Sign(a.name.compare(b.name)) < 0;
}

// Names are read as a sequence of items: single characters and whole digit runs.
// A digit run sorts among the characters where a digit would ('0'..'9' are
// contiguous), and two runs compare by value; this keeps the order transitive.
int CompareNumberAware(std::string_view a, std::string_view b) {
    // "img9" against "img10": the letters match, then the digit runs "9" and "10" differ in length
    // 1 against 2, giving -1.
    size_t i = 0, j = 0;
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
            if (li != lj) return li < lj ? -1 : 1;
            // Equal lengths with no leading zeros make byte order equal numeric order.
            const int c = a.substr(si, li).compare(b.substr(sj, lj));
            if (c) return Sign(c);
            // Only the first difference in leading zeros is kept: "a07" against "a7" leaves
            // zeroTie 1, so "a7" comes first unless a later character decides.
            if (!zeroTie && (ei - i) != (ej - j)) zeroTie = (ei - i) < (ej - j) ? -1 : 1;
            i = ei;
            j = ej;
            continue;
        }
        // A digit against a non-digit compares as plain bytes, which places the whole run where
        // its first digit would sort.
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

// ---- paths and text ------------------------------------------------------------------

int CreateDirectoryPath(const std::string& path) {
    if (path.empty()) return 0;
    if (IsFolder(path)) return 1;
    // Make each missing level in turn: "/a", "/a/b", ...
    for (size_t pos = path.find('/', 1); ; pos = path.find('/', pos + 1)) {
        const std::string prefix = path.substr(0, pos);
        if (!prefix.empty() && prefix.back() != '/') {
            // EEXIST is tolerated, and the IsFolder check then rejects a plain file standing where
            // a folder should be.
            if (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) return 0;
            if (!IsFolder(prefix)) return 0;
        }
        if (pos == std::string::npos) break;
    }
    return IsFolder(path) ? 1 : 0;
}

bool ContainsNoCase(std::string_view text, std::string_view part) {
    if (part.empty()) return true;
    // Both texts are converted and lowered on every call; an empty text holds no non-empty part.
    const std::u16string t = LowerText(text);
    const std::u16string p = LowerText(part);
    return t.find(p) != std::u16string::npos;
}

// The formatters work in the C locale, as the C library's formatter does until
// a program changes its locale: a toolkit that switches the process to the
// user's locale must not turn "36.5" into "36,5" in a file name or a file.
char* FormatToBuffer(char* buffer, size_t size, const char* format, ...) {
    // A null or zero-size buffer is returned without being written.
    if (!buffer || size == 0) return buffer;
    buffer[0] = '\0';
    if (!format) return buffer;
    va_list args;
    va_start(args, format);
    const std::string text = pyr::VFormatC(format, args);
    va_end(args);
    // Cut to fit, never leaving half a character at the end.
    const std::string_view cut = pyr::CutUtf8(text, size - 1);
    std::memcpy(buffer, cut.data(), cut.size());
    buffer[cut.size()] = '\0';
    return buffer;
}

std::string& FormatToBuffer(std::string& out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    out = pyr::VFormatC(format, args);
    va_end(args);
    return out;
}

PathBlock& SplitPathBlock(PathBlock& block, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // Reset first, so no part of an earlier split remains.
    block = PathBlock{};
    block.path = pyr::VFormatC(format, args);
    va_end(args);

    std::string_view rest = block.path;
    // A drive is only a letter followed by ':', as in "C:".
    if (rest.size() >= 2 && rest[1] == ':' &&
        ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z'))) {
        block.drive = std::string(rest.substr(0, 2));
        rest.remove_prefix(2);
    }
    // "C:/img/a.b.tif" gives folder "/img/" and file "a.b.tif", which splits below into name "a.b"
    // and extension ".tif".
    const size_t sep = rest.find_last_of("/\\");
    std::string_view file = rest;
    if (sep != std::string_view::npos) {
        block.folder = std::string(rest.substr(0, sep + 1));
        file = rest.substr(sep + 1);
    }
    // ".cfg" gives an empty name and extension ".cfg"; a file without a dot gets an empty
    // extension.
    const size_t dot = file.rfind('.');
    if (dot != std::string_view::npos) {
        block.name = std::string(file.substr(0, dot));
        block.extension = std::string(file.substr(dot));
    } else {
        block.name = std::string(file);
    }
    block.driveFolder = block.drive + block.folder;
    block.driveFolderName = block.driveFolder + block.name;
    block.nameExtension = block.name + block.extension;
    return block;
}
