// Text conversions. Text is UTF-8 inside the program; some file formats store
// UTF-16LE, and a few fixed-size fields must be cut without splitting a character.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pyr {

// UTF-8 to UTF-16; malformed bytes become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);
// True when every byte belongs to a well-formed character, so Utf8ToUtf16
// keeps the text exactly (a file name of other bytes does not).
bool IsWellFormedUtf8(std::string_view text);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view utf16);

// Little-endian UTF-16 bytes (no byte-order mark expected; an odd last byte is
// dropped) to UTF-8, and back.
std::string Utf16LeBytesToUtf8(const uint8_t* bytes, size_t length);
std::string Utf8ToUtf16LeBytes(std::string_view utf8);

// The longest prefix of at most maxBytes bytes that ends on a character boundary.
std::string_view CutUtf8(std::string_view utf8, size_t maxBytes);
// The longest prefix of at most maxChars characters (code points).
std::string_view CutUtf8Chars(std::string_view utf8, size_t maxChars);

// ASCII-only case folding, for keys and file extensions.
std::string AsciiLower(std::string_view text);
bool EqualsNoCaseAscii(std::string_view a, std::string_view b);

} // namespace pyr
