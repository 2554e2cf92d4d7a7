// Folder listings: a folder's files (or folders), optionally with the levels
// below, sorted by name, size, date or number-aware name. A FileList belongs
// to one thread at a time; the orders are plain functions.
#pragma once

#include "platform/Time.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

class FileList {
public:
    FileList() = default;

    // Lists folder's files whose names contain filter (without its '*'s, case
    // ignored), as the flags say, and sorts them. Returns the number of entries.
    int ListFiles(const std::string& folder, const std::string& filter, uint32_t flags);
    // The recursive scan of ListFiles (adds to entries).
    void ScanDirectory(const std::string& baseFolder, const std::string& folder, const std::string& filterText,
                       uint32_t flags, int level);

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
