/*
 * Converts between UTF-8, UTF-16 and little-endian UTF-16 bytes, one code point at a time, through
 * one decoder and two encoders. DecodeUtf8 maps every malformed, overlong, surrogate or
 * out-of-range sequence to U+FFFD and consumes a single byte, so the conversions never fail and
 * always advance. IsWellFormedUtf8 and CutUtf8Chars reuse that decoder. The ASCII helpers change
 * only the letters A to Z and leave every other byte as it is.
 */
#include "platform/Text.h"

namespace pyr {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at text[i], advancing i; malformed input yields U+FFFD
// and consumes one byte.
char32_t DecodeUtf8(std::string_view text, size_t& i) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) { ++i; return b0; }
    int extra;
    char32_t cp;
    char32_t min;
    // The lead byte gives the sequence length and its payload bits. 0xC3 matches 110xxxxx, so one
    // continuation byte follows and cp starts at 0x03. Lone continuation bytes and leads of 0xF8
    // and above fall to the replacement case.
    if ((b0 & 0xE0) == 0xC0) { extra = 1; cp = b0 & 0x1F; min = 0x80; }
    else if ((b0 & 0xF0) == 0xE0) { extra = 2; cp = b0 & 0x0F; min = 0x800; }
    else if ((b0 & 0xF8) == 0xF0) { extra = 3; cp = b0 & 0x07; min = 0x10000; }
    else { ++i; return kReplacement; }
    // The last continuation byte would sit at i + extra, so a sequence cut off by the end of the
    // text decodes as U+FFFD.
    if (i + extra >= text.size()) { ++i; return kReplacement; }
    for (int k = 1; k <= extra; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80) { ++i; return kReplacement; }
        // For C3 A9 the loop computes (0x03 << 6) | 0x29 = 0xE9.
        cp = (cp << 6) | (b & 0x3F);
    }
    // min rejects overlong forms such as C0 80 for U+0000. The upper bound rejects values past
    // U+10FFFF, which an F4 90 lead or an F5 to F7 lead can produce.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) { ++i; return kReplacement; }
    i += extra + 1;
    return cp;
}

void AppendUtf8(std::string& out, char32_t cp) {
    // U+00E9 takes the two-byte branch and becomes C3 A9. The only caller passes values no higher
    // than U+10FFFF.
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

void AppendUtf16(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        // For U+1F600, cp becomes 0xF600, the high unit is 0xD800 + 0x3D = 0xD83D, and the low
        // unit is 0xDC00 + 0x200 = 0xDE00.
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

} // namespace

std::u16string Utf8ToUtf16(std::string_view utf8) {
    std::u16string out;
    // No code point takes more UTF-16 units than it has UTF-8 bytes, and a replaced byte yields
    // one unit. So this reserve is never exceeded.
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) AppendUtf16(out, DecodeUtf8(utf8, i));
    return out;
}

bool IsWellFormedUtf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        const size_t at = i;
        // A malformed byte decodes as U+FFFD and is consumed alone; a
        // U+FFFD written in the text takes its three bytes.
        if (DecodeUtf8(text, i) == kReplacement && i - at == 1) return false;
    }
    return true;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
    std::string out;
    // Each UTF-16 unit yields at least one byte, so this reserve is only a lower bound.
    out.reserve(utf16.size());
    for (size_t i = 0; i < utf16.size(); ++i) {
        char32_t cp = utf16[i];
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
                // D83D DE00 combines to 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and the low unit
                // is skipped.
                cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
                ++i;
            } else {
                cp = kReplacement;
            }
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            cp = kReplacement;
        }
        AppendUtf8(out, cp);
    }
    return out;
}

std::string Utf16LeBytesToUtf8(const uint8_t* bytes, size_t length) {
    std::u16string u;
    u.reserve(length / 2);
    for (size_t i = 0; i + 1 < length; i += 2)
        u.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
    return Utf16ToUtf8(u);
}

std::string Utf8ToUtf16LeBytes(std::string_view utf8) {
    const std::u16string u = Utf8ToUtf16(utf8);
    std::string out;
    out.reserve(u.size() * 2);
    for (char16_t c : u) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
    }
    return out;
}

std::string_view CutUtf8(std::string_view utf8, size_t maxBytes) {
    if (utf8.size() <= maxBytes) return utf8;
    size_t end = maxBytes;
    // Step back over continuation bytes so the cut lands before a lead byte.
    while (end > 0 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) --end;
    return utf8.substr(0, end);
}

std::string_view CutUtf8Chars(std::string_view utf8, size_t maxChars) {
    size_t i = 0;
    // Each decode step counts as one character, so a malformed byte counts as one too.
    for (size_t n = 0; n < maxChars && i < utf8.size(); ++n) DecodeUtf8(utf8, i);
    return utf8.substr(0, i);
}

std::string AsciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool EqualsNoCaseAscii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

} // namespace pyr
