/*
 * Covers the text helpers: UTF-8 to UTF-16 and back, UTF-8 to little-endian UTF-16 bytes and back,
 * U+FFFD replacement of malformed input, a well-formedness check that matches exactly what
 * survives a round trip, byte and character cuts that never split a character, and user folders
 * taken from XDG variables or HOME.
 */
#include "platform/Folders.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(Text, RoundTripsJapaneseAndAstralCharacters) {
    const std::string s = "温度 °C \xF0\x9F\x94\xA5";  // includes a four-byte character
    const std::u16string u = pyr::Utf8ToUtf16(s);
    EXPECT_EQ(u.size(), 8u);  // 2 + 1 + 2 + 1 + surrogate pair
    EXPECT_EQ(pyr::Utf16ToUtf8(u), s);
    const std::string le = pyr::Utf8ToUtf16LeBytes(s);
    // Eight UTF-16 units at two bytes each give 16 bytes.
    EXPECT_EQ(le.size(), 16u);
    EXPECT_EQ(pyr::Utf16LeBytesToUtf8(reinterpret_cast<const uint8_t*>(le.data()), le.size()), s);
}

TEST(Text, MalformedInputBecomesReplacement) {
    // The literal is split after \xFF so that 'b' is not read as another hex digit of the escape.
    EXPECT_EQ(pyr::Utf8ToUtf16("a\xFF" "b"), u"a\uFFFDb");
    EXPECT_EQ(pyr::Utf8ToUtf16("\xE6\xB8"), u"\uFFFD\uFFFD");  // cut three-byte character
    // A lone high surrogate becomes EF BF BD, the UTF-8 form of U+FFFD, and the following
    // character is kept.
    EXPECT_EQ(pyr::Utf16ToUtf8(u"\xD800x"), "\xEF\xBF\xBDx");
}

// Well-formed text is exactly what survives the trip to UTF-16 and back.
TEST(Text, WellFormedUtf8IsWhatUtf16KeepsExactly) {
    const struct {
        std::string text;
        bool wellFormed;
    } cases[] = {
        {"", true},
        {"plain.bmp", true},
        {"温度 \xF0\x9F\x94\xA5.png", true},
        {"bad\xEF\xBF\xBDname.bmp", true},  // a U+FFFD written in the name
        {"bad\xE8name.bmp", false},
        {"bad\xE9name.bmp", false},
        {"\xE6\xB8", false},              // a three-byte character cut short
        {"\xC0\xAF", false},              // an overlong '/'
        {"\xED\xA0\x80", false},         // a surrogate
        {"end\xF0\x9F\x94", false},      // cut at the end
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pyr::IsWellFormedUtf8(c.text), c.wellFormed) << c.text;
        // A round trip gives back the exact input only for well-formed text.
        EXPECT_EQ(pyr::Utf16ToUtf8(pyr::Utf8ToUtf16(c.text)) == c.text, c.wellFormed) << c.text;
    }
}

TEST(Text, CutsNeverSplitACharacter) {
    const std::string s = "ab温度";  // 2 + 3 + 3 bytes
    // Four bytes would end inside 温 (bytes 2 to 4), so the cut falls back to "ab". At five bytes
    // the whole character fits.
    EXPECT_EQ(pyr::CutUtf8(s, 4), "ab");
    EXPECT_EQ(pyr::CutUtf8(s, 5), "ab温");
    EXPECT_EQ(pyr::CutUtf8(s, 100), s);
    // This cut counts characters, not bytes: three characters are "ab温".
    EXPECT_EQ(pyr::CutUtf8Chars(s, 3), "ab温");
}

TEST(Folders, FollowTheEnvironmentAndEndWithSlash) {
    ::setenv("XDG_DATA_HOME", "/x/data/", 1);
    ::setenv("XDG_DOCUMENTS_DIR", "/x/docs", 1);
    // The trailing slash in XDG_DATA_HOME is not doubled when the program's subfolder is appended.
    EXPECT_EQ(pyr::UserDataFolder(), "/x/data/Quorin/Pyravelle/");
    EXPECT_EQ(pyr::DocumentsFolder(), "/x/docs/Quorin/Pyravelle/");
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_DOCUMENTS_DIR");
    ::setenv("HOME", "/home/op", 1);
    // With the XDG variables unset, HOME/.local/share and HOME/Documents are used instead.
    EXPECT_EQ(pyr::UserDataFolder(), "/home/op/.local/share/Quorin/Pyravelle/");
    EXPECT_EQ(pyr::DocumentsFolder(), "/home/op/Documents/Quorin/Pyravelle/");
    const std::string prog = pyr::ProgramFolder();
    EXPECT_EQ(prog.back(), '/');
    // A doubled trailing slash becomes a single one.
    EXPECT_EQ(pyr::WithTrailingSlash("/a//"), "/a/");
}
