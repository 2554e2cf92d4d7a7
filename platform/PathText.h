// Small path and text helpers the whole program shares: making a folder path,
// a case-insensitive substring test, printf-style formatting into a caller's
// buffer (always in the C locale) and splitting a path into its parts.
// Plain functions without shared state: callable from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#if defined(__GNUC__)
#define PYR_PRINTF_FL(fmtIndex, firstArg) __attribute__((format(printf, fmtIndex, firstArg)))
#else
#define PYR_PRINTF_FL(fmtIndex, firstArg)
#endif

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
