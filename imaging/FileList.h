// Folder listings, the file and folder dialogs, and small path and text helpers.
//
// The dialogs themselves belong to the user interface: it installs a
// FileDialogProvider at start (SetFileDialogProvider). Without one, every
// dialog answers cancel, so the core never needs a window system.
#pragma once

#include "platform/Time.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#if defined(__GNUC__)
#define PYR_PRINTF_FL(fmtIndex, firstArg) __attribute__((format(printf, fmtIndex, firstArg)))
#else
#define PYR_PRINTF_FL(fmtIndex, firstArg)
#endif

// Listing flags of FileList::ListFiles.
namespace FileListFlags {
constexpr uint32_t DepthMask = 0x000F;        // 0 this folder only, 1..14 levels below, 15 unlimited
constexpr uint32_t DepthUnlimited = 0x000F;
constexpr uint32_t RelativeNames = 0x0010;    // names relative to the listed folder
constexpr uint32_t FullPaths = 0x0020;        // full paths
constexpr uint32_t SortByName = 0x0100;       // case-folded name
constexpr uint32_t SortBySize = 0x0200;
constexpr uint32_t SortByDate = 0x0400;       // last-write time, to the second
constexpr uint32_t SortByNumber = 0x0800;     // number-aware name ("img9" before "img10")
constexpr uint32_t SortMask = 0x0F00;
constexpr uint32_t Descending = 0x1000;
constexpr uint32_t ListFolders = 0x10000;     // list folders instead of files
} // namespace FileListFlags

// One listed file (or folder).
struct FileEntry {
    std::string name;      // bare name, relative path or full path (see the flags)
    uint64_t size = 0;     // bytes (0 for folders)
    pyr::SystemTime time;  // local time of the last write (zero for folders)
    int32_t level = 0;     // 0 for the listed folder itself, +1 per folder descended into
};

// One entry of a dialog's filter list: a description and its patterns
// separated by ';' ("*.pyt;*.dat").
struct FileDialogFilter {
    std::string description;
    std::string patterns;
};

// Parses a filter list: description and pattern texts alternating, separated by
// '|' or by zero bytes ("Tables|*.pyt;*.dat|All|*.*|"). An incomplete last pair is dropped.
std::vector<FileDialogFilter> ParseFileDialogFilter(std::string_view filter);

// What the user interface provides for the dialogs.
class FileDialogProvider {
public:
    virtual ~FileDialogProvider() = default;
    struct FileRequest {
        void* owner = nullptr;                 // owning window, or null
        std::string initialPath;               // proposed file name or path
        std::string title;
        std::vector<FileDialogFilter> filters;
        bool open = true;                      // open (true) or save (false)
        std::string defaultExtension;          // without the dot; empty for none
        // Save dialogs ask before overwriting; open dialogs offer no read-only box.
    };
    // True with the chosen path (and the 1-based index of the chosen filter, or 0
    // when unknown); false on cancel.
    virtual bool ChooseFile(const FileRequest& request, std::string& chosen, int& filterIndex) = 0;
    // Folder choice, starting at startFolder. Only folders of the file system may
    // be accepted. True with the chosen folder; false on cancel.
    virtual bool ChooseFolder(void* owner, const std::string& title, const std::string& startFolder,
                              std::string& chosen) = 0;
};

// Installs (or with null removes) the dialog provider; not owned.
void SetFileDialogProvider(FileDialogProvider* provider);
FileDialogProvider* GetFileDialogProvider();

class FileList {
public:
    FileList() = default;

    // The open or save dialog. Cancel (or no provider) -> 0. Else the chosen path
    // goes into *path (when given) and into this->path -> 1. *filterIndex, when
    // given, receives the chosen filter (1-based; 0 when unknown).
    int ShowFileDialog(void* owner, std::string* path, const std::string& title, const std::string& filter,
                       int open, const char* defaultExtension = nullptr, int* filterIndex = nullptr);
    // The folder dialog, starting at *path, or at the current folder when that is
    // missing or empty. 1 when a folder was chosen. The chosen folder, or on cancel
    // the starting folder, goes into *path (when given) and into this->path.
    // length is kept for callers' symmetry; paths are not cut.
    int BrowseForFolder(void* owner, std::string* path, int length = 260);

    // Lists folder's files whose names contain filter (without its '*'s, case
    // ignored), as the flags say, and sorts them. Returns the number of entries.
    int ListFiles(const std::string& folder, const std::string& filter, uint32_t flags);
    // The recursive scan of ListFiles (adds to entries).
    void ScanDirectory(const std::string& baseFolder, const std::string& folder, const std::string& filterText,
                       uint32_t flags, int level);

    std::string path;                 // result of the last dialog
    std::vector<FileEntry> entries;   // the listing (entries.size() == count)
    int32_t count = 0;
};

// Orders used by ListFiles; each is a strict weak ordering ("less than").
bool FileEntryNameLess(const FileEntry& a, const FileEntry& b);
bool FileEntrySizeLess(const FileEntry& a, const FileEntry& b);
bool FileEntryDateLess(const FileEntry& a, const FileEntry& b);
bool FileEntryNumberLess(const FileEntry& a, const FileEntry& b);
// Number-aware comparison of two names: <0, 0 or >0. Digit runs compare as whole
// numbers of any length (leading zeros ignored, then fewer zeros first).
int CompareNumberAware(std::string_view a, std::string_view b);

// Makes every missing folder of path. 1 when path is a folder at the end
// (it existed or was made), else 0.
int CreateDirectoryPath(const std::string& path);

// True when text contains part, case ignored (Unicode lower-case mapping). An
// empty part is contained in every text.
bool ContainsNoCase(std::string_view text, std::string_view part);

// printf-style formatting into a caller's buffer of size bytes; the text is cut
// (at a character boundary) to fit, always zero-terminated. Returns buffer.
char* FormatToBuffer(char* buffer, size_t size, const char* format, ...) PYR_PRINTF_FL(3, 4);
// printf-style formatting into a string of any length. Returns out.
std::string& FormatToBuffer(std::string& out, const char* format, ...) PYR_PRINTF_FL(2, 3);

// A path and its parts, as SplitPathBlock leaves them.
struct PathBlock {
    std::string path;             // the formatted path
    std::string drive;            // "C:" when the path begins with a drive letter, else empty
    std::string folder;           // up to and including the last '/' (or '\')
    std::string name;             // the file name without extension
    std::string extension;        // from the last '.' of the file name on
    std::string driveFolder;      // drive + folder
    std::string driveFolderName;  // drive + folder + name
    std::string nameExtension;    // name + extension
};
// Formats a path (printf style) into block and splits it. Returns block.
PathBlock& SplitPathBlock(PathBlock& block, const char* format, ...) PYR_PRINTF_FL(2, 3);
