/*
 * Checks that the pyr number helpers format and parse doubles with a point as the decimal
 * separator whatever the process locale says. The CommaLocale fixture switches LC_ALL to a
 * comma-decimal locale before each of its tests and restores it afterwards. Each test first shows
 * the comma is really in effect, then runs the helpers, and the last test repeats two checks
 * outside the fixture.
 */
#include "platform/Number.h"
#include "platform/Profile.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <string>

namespace {

// Switches the whole process to a comma-decimal locale for one test, as a
// toolkit does at start from the user's environment.
class CommaLocale : public ::testing::Test {
protected:
    void SetUp() override {
        // setlocale with a null name only queries, and the result is copied into a string because
        // the returned pointer may be overwritten by the next setlocale call.
        saved_ = std::setlocale(LC_ALL, nullptr);
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"}) {
            if (std::setlocale(LC_ALL, name) != nullptr) return;
        }
        // Skips rather than fails on machines where none of the listed locales is installed.
        GTEST_SKIP() << "no comma-decimal locale installed";
    }
    void TearDown() override { std::setlocale(LC_ALL, saved_.c_str()); }

private:
    std::string saved_;
};

TEST_F(CommaLocale, FormattingUsesThePoint) {
    char plain[32];
    std::snprintf(plain, sizeof plain, "%f", 2.0);
    ASSERT_STREQ(plain, "2,000000");  // the locale really is in effect

    struct Case {
        const char* format;
        double value;
        const char* expected;
    };
    const Case cases[] = {
        {"%f", 2.0, "2.000000"},
        {"%f", -0.5, "-0.500000"},
        {"%.1f", 36.55, "36.5"},  // 36.55 is stored as 36.549999...
        {"%.2f", 1234567.891, "1234567.89"},
        {"%g", 0.25, "0.25"},
    };
    // The format is streamed on failure so a failing row can be told apart from the others.
    for (const Case& c : cases) EXPECT_EQ(pyr::FormatDouble(c.format, c.value), c.expected) << c.format;
    // One call mixes integer, double and string conversions, and only the %.1f could pick up the
    // comma under this locale.
    EXPECT_EQ(pyr::FormatC("%d;%.1f;%s", -3, 1.5, "x"), "-3;1.5;x");
    const std::string longText(300, 'a');
    // The 300-character prefix makes the expected result 305 characters long, so nothing may be
    // cut off.
    EXPECT_EQ(pyr::FormatC("%s%.3f", longText.c_str(), 1.0), longText + "1.000");

    // The locale of the process is left as it was.
    std::snprintf(plain, sizeof plain, "%.1f", 2.5);
    // The comma again shows the helpers left the process locale as they found it.
    EXPECT_STREQ(plain, "2,5");
}

TEST_F(CommaLocale, ParsingUsesThePoint) {
    struct Case {
        const char* text;
        double expected;
    };
    // ParseDouble reads the longest leading number and ignores the rest: blanks before it are
    // skipped, "3,75" stops at the comma and gives 3.0, and text with no number, empty text
    // included, gives 0.0.
    const Case cases[] = {
        {"2.5", 2.5}, {"  -1.25e2xyz", -125.0}, {"3,75", 3.0}, {"abc", 0.0}, {"", 0.0}, {".5", 0.5},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(pyr::ParseDouble(c.text), c.expected) << c.text;

    double v = 99.0;
    // Unlike ParseDouble, TryParseDouble accepts blanks around the number but needs the whole text
    // to be a number.
    EXPECT_TRUE(pyr::TryParseDouble(" 12.75 ", v));
    EXPECT_DOUBLE_EQ(v, 12.75);
    v = 99.0;
    // v must still be 99.0 after each refusal, so a failed parse never writes its output; "nan"
    // and "inf" are refused although strtod accepts them.
    for (const char* bad : {"12,75", "", "  ", "1.5x", "nan", "inf"}) {
        EXPECT_FALSE(pyr::TryParseDouble(bad, v)) << bad;
        EXPECT_DOUBLE_EQ(v, 99.0);
    }
}

TEST_F(CommaLocale, SettingsRoundTripFloats) {
    pyrtest::TempDir dir;
    const std::string path = dir.file("f.ini");
    // The value is formatted under the comma locale, stored, read back and parsed again, so a
    // comma at either end would break the round trip.
    ASSERT_TRUE(pyr::WriteProfileString("Option", "Counter.MinOffset",
                                         pyr::FormatDouble("%f", -12.5).c_str(), path));
    EXPECT_EQ(pyrtest::ReadFileBytes(path), "[Option]\r\nCounter.MinOffset=-12.500000\r\n");
    EXPECT_DOUBLE_EQ(pyr::ParseDouble(pyr::ReadProfileString("Option", "Counter.MinOffset", "0", 64, path)),
                     -12.5);
}

// A plain TEST without the fixture, so it runs in the locale the process has outside the fixture
// tests.
TEST(Number, WorksInTheCLocaleToo) {
    EXPECT_EQ(pyr::FormatDouble("%f", 2.0), "2.000000");
    EXPECT_DOUBLE_EQ(pyr::ParseDouble("1e3"), 1000.0);
}

} // namespace
