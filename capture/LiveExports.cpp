/*
 * Builds the names and types of saved pictures. Folder and name are joined with one slash, and
 * length is counted in UTF-8 characters against kSavePathChars. Extensions map to type indexes in
 * either direction. Numbered names are looked up on disk, so an existing file is passed over and
 * never overwritten.
 */
#include "capture/LiveExports.h"

#include "platform/FileAccess.h"

#include <algorithm>
#include <filesystem>

namespace {

constexpr const char* kExtensions[kSaveTypeCount] = {".bmp", ".jpg", ".tif", ".png", ".pyi", ".csv"};

size_t Utf8Chars(const std::string& s) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted, so "é" (two
    // bytes) counts as one.
    return size_t(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

bool Exists(const std::string& path) {
    std::error_code ec;
    // The link itself is checked, so a link whose target is gone still counts as an existing file.
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

std::string Joined(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    // An empty folder gives the bare name; a trailing slash is not doubled.
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

} // namespace

bool SavePathFits(const std::string& path) { return Utf8Chars(path) <= kSavePathChars; }

const char* SaveTypeExtension(int type) { return type >= 0 && type < kSaveTypeCount ? kExtensions[type] : ""; }

int SaveTypeOfPath(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    // Only ASCII letters are lowered, so "A.JPEG" gives ".jpeg" and type 1; a path without an
    // extension gives -1.
    if (ext == ".jpeg") return SaveTypeJpeg;
    if (ext == ".tiff") return SaveTypeTiff;
    for (int i = 0; i < kSaveTypeCount; ++i)
        if (ext == kExtensions[i]) return i;
    return -1;
}

std::optional<std::string> NextPicturePath(const std::string& folder, int naming, const std::string& base,
                                           int* number, const std::string& extension, const pyr::SystemTime& now) {
    // Any naming other than 0 takes the numbered branch.
    if (naming == 0) {
        const std::string path = Joined(folder, pyr::FileTimeStamp(now) + extension);
        if (!SavePathFits(path)) return std::nullopt;
        return path;
    }
    int n = number ? *number : 0;
    for (int attempt = 0; attempt < kNumberedNameAttempts; ++attempt, ++n) {
        const std::string path = Joined(folder, base + std::to_string(n) + extension);
        // A path too long for one number ends the search instead of trying the next number.
        if (!SavePathFits(path)) return std::nullopt;
        if (Exists(path)) continue;
        // For example, with *number 5 and base5 and base6 already on disk, the result ends in 7
        // and *number becomes 7. With a null number, the search starts at 0 and nothing is
        // reported back.
        if (number) *number = n;
        return path;
    }
    return std::nullopt;
}
