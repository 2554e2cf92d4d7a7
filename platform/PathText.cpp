#include "platform/PathText.h"

#include "platform/Number.h"
#include "platform/Text.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <cwctype>

#include <locale.h>
#include <sys/stat.h>
#include <wctype.h>

namespace {

bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Lower-case mapping of one UTF-16 unit through the Unicode tables of the C
// library's UTF-8 locale; ASCII only when that locale is missing.
char16_t LowerUnit(char16_t c) {
    static const locale_t loc = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? static_cast<char16_t>(c + 32) : c;
    if (c >= 0xD800 && c <= 0xDFFF) return c;  // surrogate halves stay as they are
    if (!loc) return c;
    const wint_t l = ::towlower_l(static_cast<wint_t>(c), loc);
    return l <= 0xFFFF && !(l >= 0xD800 && l <= 0xDFFF) ? static_cast<char16_t>(l) : c;
}

std::u16string LowerText(std::string_view utf8) {
    std::u16string s = pyr::Utf8ToUtf16(utf8);
    for (char16_t& c : s) c = LowerUnit(c);
    return s;
}

} // namespace

int CreateDirectoryPath(const std::string& path) {
    if (path.empty()) return 0;
    if (IsFolder(path)) return 1;
    // Make each missing level in turn: "/a", "/a/b", ...
    for (size_t pos = path.find('/', 1); ; pos = path.find('/', pos + 1)) {
        const std::string prefix = path.substr(0, pos);
        if (!prefix.empty() && prefix.back() != '/') {
            if (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) return 0;
            if (!IsFolder(prefix)) return 0;
        }
        if (pos == std::string::npos) break;
    }
    return IsFolder(path) ? 1 : 0;
}

bool ContainsNoCase(std::string_view text, std::string_view part) {
    if (part.empty()) return true;
    const std::u16string t = LowerText(text);
    const std::u16string p = LowerText(part);
    return t.find(p) != std::u16string::npos;
}

// The formatters work in the C locale, as the C library's formatter does until
// a program changes its locale: a toolkit that switches the process to the
// user's locale must not turn "36.5" into "36,5" in a file name or a file.
char* FormatToBuffer(char* buffer, size_t size, const char* format, ...) {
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
    block = PathBlock{};
    block.path = pyr::VFormatC(format, args);
    va_end(args);

    std::string_view rest = block.path;
    if (rest.size() >= 2 && rest[1] == ':' &&
        ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z'))) {
        block.drive = std::string(rest.substr(0, 2));
        rest.remove_prefix(2);
    }
    const size_t sep = rest.find_last_of("/\\");
    std::string_view file = rest;
    if (sep != std::string_view::npos) {
        block.folder = std::string(rest.substr(0, sep + 1));
        file = rest.substr(sep + 1);
    }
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
