#include "app/MailSettings.h"

#include "platform/Profile.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

mode_t ModeOf(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

MailSettings Sample() {
    MailSettings m;
    m.username = "taro";
    m.password = " s3cret ";  // blanks around it survive the file
    m.host = "smtp.example.com";
    m.addr = "192.0.2.10:587";
    m.from = "camera@example.com";
    m.to = "operator@example.com";
    return m;
}

TEST(MailSettings, WritesTheSixKeysOfSectionMailAndReadsThemBack) {
    pyrtest::TempDir dir;
    const std::string path = MailSettingsPath(dir.path());
    EXPECT_EQ(path, dir.file("m.ini"));
    EXPECT_EQ(LoadMailSettings(path), MailSettings{});  // no file: empty fields
    ASSERT_TRUE(pyrtest::WriteFileBytes(path, "[other]\r\nkeep=1\r\n[mail]\r\nhost=old\r\nextra=2\r\n"));
    ASSERT_TRUE(SaveMailSettings(path, Sample()));
    EXPECT_EQ(LoadMailSettings(path), Sample());
    EXPECT_EQ(pyr::ReadProfileString("mail", "addr", "", 256, path), "192.0.2.10:587");
    EXPECT_EQ(pyr::ReadProfileString("other", "keep", "", 256, path), "1");
    EXPECT_EQ(pyr::ReadProfileString("mail", "extra", "", 256, path), "2");
}

TEST(MailSettings, LongValuesAreReadUpTo255Characters) {
    pyrtest::TempDir dir;
    const std::string path = dir.file("m.ini");
    ASSERT_TRUE(pyrtest::WriteFileBytes(path, "[mail]\r\nto=" + std::string(400, 'a') + "\r\n"));
    EXPECT_EQ(LoadMailSettings(path).to, std::string(255, 'a'));
}

TEST(MailSettings, TheFileHoldingThePasswordIsReadableByTheUserOnly) {
    pyrtest::TempDir dir;
    const mode_t oldMask = ::umask(022);
    const std::string fresh = dir.file("m.ini");
    ASSERT_TRUE(SaveMailSettings(fresh, Sample()));
    EXPECT_EQ(ModeOf(fresh), 0600u);
    // A file others could read is made private before the password goes in.
    const std::string open = dir.file("open.ini");
    ASSERT_TRUE(pyrtest::WriteFileBytes(open, "[mail]\r\n"));
    ASSERT_EQ(::chmod(open.c_str(), 0644), 0);
    ASSERT_TRUE(SaveMailSettings(open, Sample()));
    EXPECT_EQ(ModeOf(open), 0600u);
    ::umask(oldMask);
}

TEST(MailSettings, FailuresWriteNothing) {
    pyrtest::TempDir dir;
    // A value with a line break cannot be stored: the file is not even made.
    MailSettings bad = Sample();
    bad.password = "a\nb";
    EXPECT_FALSE(SaveMailSettings(dir.file("m.ini"), bad));
    EXPECT_NE(::access(dir.file("m.ini").c_str(), F_OK), 0);
    // A read-only file is left as it was.
    const std::string ro = dir.file("ro.ini");
    ASSERT_TRUE(pyrtest::WriteFileBytes(ro, "[mail]\r\nto=x\r\n"));
    ASSERT_EQ(::chmod(ro.c_str(), 0400), 0);
    if (::access(ro.c_str(), W_OK) != 0) {  // not when the tests run as root
        EXPECT_FALSE(SaveMailSettings(ro, Sample()));
        EXPECT_EQ(pyrtest::ReadFileBytes(ro), "[mail]\r\nto=x\r\n");
    }
    // A folder in the file's place.
    ASSERT_EQ(::mkdir(dir.file("dir.ini").c_str(), 0700), 0);
    EXPECT_FALSE(SaveMailSettings(dir.file("dir.ini"), Sample()));
    // No folder to hold it.
    EXPECT_FALSE(SaveMailSettings(dir.file("missing/m.ini"), Sample()));
}

TEST(MailSettings, QuietTimeIsNeverNegative) {
    EXPECT_EQ(ClampMailWait(-1), 0);
    EXPECT_EQ(ClampMailWait(0), 0);
    EXPECT_EQ(ClampMailWait(120), 120);
}

} // namespace
