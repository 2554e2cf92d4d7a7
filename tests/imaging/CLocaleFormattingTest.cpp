// The printf-style file helpers format numbers with a point whatever locale a
// toolkit has switched the process to: CSV files written with a comma
// delimiter, and names built from numbers, must not change with the user.
#include "imaging/ByteSource.h"
#include "platform/PathText.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <string>

namespace {

class CommaDecimalLocale : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = std::setlocale(LC_ALL, nullptr);
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"}) {
            if (std::setlocale(LC_ALL, name) != nullptr) {
                char probe[16];
                std::snprintf(probe, sizeof probe, "%.1f", 1.5);
                ASSERT_STREQ(probe, "1,5");  // the locale really is in effect
                return;
            }
        }
        GTEST_SKIP() << "no comma-decimal locale installed";
    }
    void TearDown() override { std::setlocale(LC_ALL, saved_.c_str()); }

private:
    std::string saved_;
};

} // namespace

TEST_F(CommaDecimalLocale, FileTextAndNamesUseThePoint) {
    pyrtest::TempDir dir;
    const std::string path = dir.file("area.csv");
    ByteSource out;
    ASSERT_GE(out.OpenWrite(path), 0);
    EXPECT_EQ(out.WriteFormat("%.1f,%.1f,%d\r\n", 36.25, -5.0, 7), 1);
    const std::string longText(2000, 'v');  // beyond any small buffer
    EXPECT_EQ(out.WriteFormat("%s,%f\r\n", longText.c_str(), 2.0), 1);
    out.Close();
    EXPECT_EQ(pyrtest::ReadFileBytes(path), "36.2,-5.0,7\r\n" + longText + ",2.000000\r\n");

    char buf[16];
    EXPECT_STREQ(FormatToBuffer(buf, sizeof buf, "%.1f deg", 21.5), "21.5 deg");
    EXPECT_STREQ(FormatToBuffer(buf, 5, "%.2f", 1234.5), "1234");  // cut to the buffer
    std::string s;
    EXPECT_EQ(FormatToBuffer(s, "x%.3f", 0.5), "x0.500");
    PathBlock block;
    SplitPathBlock(block, "/data/t%.1f.csv", 20.5);
    EXPECT_EQ(block.name, "t20.5");
    EXPECT_EQ(block.extension, ".csv");
}
