/*
 * Maps save kinds to file extensions, proposes a path from the saving settings, swaps in a kind's
 * extension and takes a file's stem. Only '/' counts as a folder separator, and only the last dot
 * after it counts as an extension.
 */
#include "measure/PictureSaving.h"

namespace {
constexpr const char* kExtensions[kSaveKindCount] = {".bmp", ".jpg", ".tif", ".png", ".pyi", ".csv"};
} // namespace

const char* SaveExtension(int kind) { return kind >= 0 && kind < kSaveKindCount ? kExtensions[kind] : ""; }

std::string ProposedSavePath(const ImageSaveSettings& s, const pyr::SystemTime& now) {
    std::string folder = s.AutoszDir;
    if (!folder.empty() && folder.back() == '/') folder.pop_back();
    // The trailing slash is dropped so the separator is not doubled. With "pics/", naming 1, base
    // "a" and number 7, the result is "pics/a7".
    if (s.NameNaming == 0) return folder + "/" + pyr::FileTimeStamp(now);
    if (s.NameNaming == 1) return folder + "/" + s.NameBase + std::to_string(s.NameNumber);
    return std::string();
}

std::string WithSaveExtension(const std::string& path, int kind) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a folder. "dir.v/file" with kind 3 becomes
    // "dir.v/file.png".
    const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (hasExt ? path.substr(0, dot) : path) + SaveExtension(kind);
}

std::string SaveStem(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}
