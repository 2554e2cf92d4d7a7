/*
 * Checks how the six settings blocks are stored in one INI section. WriteSettingsBlocks fills a
 * pyr::IniFile, and ReadSettingsBlocks fills a SettingsBlocks from one. The tests compare every
 * written key with its default, round-trip non-default blocks through a saved file in the C locale
 * and in a comma-decimal locale, read odd and missing values, and check the clamps applied on
 * reading. The chart's sample interval and ReadProfileDouble's number reading are checked
 * alongside.
 */
#include "app/Settings.h"

#include "platform/Profile.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <clocale>
#include <map>
#include <string>

namespace {

// Every key of section "Option" as the six blocks write it.
std::map<std::string, std::string> WrittenKeys(const SettingsBlocks& blocks) {
    // Collecting into a std::map sorts the keys, so the comparison with the expected map does not
    // depend on the order in which the blocks write them. EXPECT_TRUE records a failed write
    // without leaving the helper.
    pyr::IniFile ini;
    EXPECT_TRUE(WriteSettingsBlocks(ini, "Option", blocks));
    std::map<std::string, std::string> keys;
    for (const std::string& k : ini.KeyNames("Option")) keys[k] = *ini.Find("Option", k);
    return keys;
}

// The three path fields get fixed values so the expected map can spell them out; all other values
// are the compiled-in defaults. Floats are written with six decimals, so -2 becomes "-2.000000".
TEST(Settings, DefaultsOfEveryBlockAsWritten) {
    SettingsBlocks blocks;
    blocks.Counter.szWave = "/opt/pyravelle/Alert.wav";
    blocks.ImageSave.AutoszDir = "/docs/Image";
    blocks.Rec.szDir = "/docs/Image";
    const std::map<std::string, std::string> expected = {
        {"Camera.Nuc.Flg", "1"}, {"Camera.Nuc.Time", "20"}, {"Camera.Nuc.Last", "0"}, {"Camera.Fps", "30"},
        {"Camera.Average.Flg", "0"}, {"Camera.Average.Count", "30"}, {"Camera.Inside.Flg", "0"},
        {"Camera.Inside.T", "55"}, {"Camera.Inside.Time", "30"}, {"Camera.Filter.Mode", "0"},
        {"Counter.Time", "1000"}, {"Counter.Mix", "0"}, {"Counter.MixType", "0"}, {"Counter.MinOn", "1"},
        {"Counter.MaxOn", "1"}, {"Counter.MinOffset", "-2.000000"}, {"Counter.MaxOffset", "2.000000"},
        {"Counter.MinSize", "5"}, {"Counter.MaxSize", "76800"}, {"Counter.LineColor", "255"},
        {"Counter.Wave", "0"}, {"Counter.szWave", "/opt/pyravelle/Alert.wav"}, {"Counter.IO", "0"},
        {"Counter.Mail", "0"}, {"Counter.MailWait", "600"}, {"Target.Max", "180"}, {"Target.Min", "150"},
        {"Target.Celsius.Max", "40.000000"}, {"Target.Celsius.Min", "30.000000"},
        {"Save.Name.Flg", "0"}, {"Save.Name.Naming", "0"}, {"Save.Name.Number", "0"}, {"Save.Name.Base", ""},
        {"Save.Name.Type", "0"}, {"Save.Auto.Flg", "0"}, {"Save.Auto.Time", "60"}, {"Save.Auto.Interval", "1"},
        {"Save.Auto.Start", "0"}, {"Save.Auto.Last", "0"}, {"Save.Auto.szDir", "/docs/Image"},
        {"Save.Auto.Naming", "0"}, {"Save.Auto.Number", "0"}, {"Save.Auto.Base", ""}, {"Save.Auto.Type", "0"},
        {"Rec.Auto", "0"}, {"Rec.Start", "0"}, {"Rec.StartT", "50"}, {"Rec.StartTMode", "0"},
        {"Rec.StartLock", "0"}, {"Rec.End", "0"}, {"Rec.EndT", "50"}, {"Rec.EndTMode", "1"},
        {"Rec.EndTime", "1"}, {"Rec.EndTimeMode", "1"}, {"Rec.EndLock", "0"}, {"Rec.szDir", "/docs/Image"},
        {"Rec.Naming", "0"}, {"Rec.Number", "0"}, {"Rec.Base", ""},
        {"Measure.Unit", "0"}, {"Measure.LineColor", "65280"}, {"Measure.LineSize", "2"},
        {"Measure.Font.lfHeight", "18"}, {"Measure.Font.lfCharSet", "128"},
        {"Measure.Font.lfFaceName", "MS UI Gothic"}, {"Measure.TextColor", "0"},
        {"Chart.Min.Time", "1"}, {"Chart.Min.TimeUnit", "0"}, {"Chart.Min.TUnit", "0"}, {"Chart.Format", "0"},
        {"Chart.Font.Min.lfHeight", "16"}, {"Chart.Font.Min.lfCharSet", "128"},
        {"Chart.Font.Min.lfFaceName", "MS UI Gothic"}, {"Chart.Font.Max.lfHeight", "16"},
        {"Chart.Font.Max.lfCharSet", "128"}, {"Chart.Font.Max.lfFaceName", "MS UI Gothic"},
        {"Chart.Font.Avg.lfHeight", "16"}, {"Chart.Font.Avg.lfCharSet", "128"},
        {"Chart.Font.Avg.lfFaceName", "MS UI Gothic"}, {"Chart.Color.Min", "16711680"},
        {"Chart.Color.Max", "255"}, {"Chart.Color.Avg", "65280"},
    };
    // Counter.IOON and Counter.IOOFF are read but never written.
    EXPECT_EQ(WrittenKeys(blocks), expected);
    // These fields have defaults but no key in the map above, so they are checked on the block
    // itself.
    EXPECT_EQ(blocks.Counter.IOON, 100);
    EXPECT_EQ(blocks.Counter.IOOFF, 0);
    EXPECT_EQ(blocks.Counter.CounterOn, 0);
    EXPECT_EQ(blocks.Capture.NucFlgLast, 1);
    EXPECT_EQ(blocks.Measure.Font.weight, 0);
}

// Gives every written field a value unlike its default, including negative numbers, non-ASCII
// paths and a base name with leading and trailing spaces. A key read into the wrong field, or a
// value trimmed on the way, would then show in the round trip.
SettingsBlocks NonDefaultBlocks() {
    SettingsBlocks b;
    b.Capture = {3, 1, 45, 0, 15, 1, 8, 1, 61, 12, 2};
    b.Counter.Time = 250;
    b.Counter.Mix = 1;
    b.Counter.MixType = 3;
    b.Counter.MinOn = 0;
    b.Counter.MaxOn = 0;
    b.Counter.MinOffset = -3.25f;
    b.Counter.MaxOffset = 4.5f;
    b.Counter.MinSize = 7;
    b.Counter.MaxSize = 1000;
    b.Counter.LineColor = 0x00ABCDEF;
    b.Counter.Wave = 1;
    b.Counter.szWave = "/snd/警報 1.wav";
    b.Counter.IO = 1;
    b.Counter.Mail = 1;
    b.Counter.MailWait = 120;
    b.Counter.TargetMax = 1;
    b.Counter.TargetMin = -1;
    b.Counter.TargetCelsiusMax = 123.5f;
    b.Counter.TargetCelsiusMin = -40.75f;
    b.ImageSave = {1, 1, 0, "base", 3, 1, 90, 5, 0, 0, "/pics/自動", 1, 0, "auto", 0, 4};
    b.Rec.Auto = 1;
    b.Rec.Start = 2;
    b.Rec.StartT = 80;
    b.Rec.StartTMode = 1;
    b.Rec.StartLock = 1;
    b.Rec.End = 2;
    b.Rec.EndT = -10;
    b.Rec.EndTMode = 0;
    b.Rec.EndTime = 30;
    b.Rec.EndTimeMode = 2;
    b.Rec.EndLock = 1;
    b.Rec.szDir = "/rec dir/";
    b.Rec.Naming = 1;
    b.Rec.Base = " padded ";
    b.Measure.Unit = 2;
    b.Measure.LineColor = 0xFF;
    b.Measure.LineSize = 4;
    b.Measure.Font.height = -20;
    b.Measure.Font.charSet = 1;
    b.Measure.Font.faceName = "Noto Sans CJK JP";
    b.Measure.TextColor = 0xFFFFFF;
    b.Chart.MinTime = 30;
    b.Chart.MinTimeUnit = 1;
    b.Chart.MinTUnit = 1;
    b.Chart.Format = 4;
    b.Chart.FontMin.height = 11;
    b.Chart.FontMax.charSet = 134;
    b.Chart.FontAvg.faceName = "DejaVu Sans";
    b.Chart.ColorMin = 1;
    b.Chart.ColorMax = 2;
    b.Chart.ColorAvg = 3;
    return b;
}

// Writes the blocks to a real file, checks some raw lines, then loads the file and reads it back.
// Each line ends in CR LF, floats keep six decimals, and LineColor 0x00ABCDEF appears in decimal
// as 11259375.
void RoundTripOptionSection() {
    const SettingsBlocks written = NonDefaultBlocks();
    pyrtest::TempDir dir;
    const std::string path = dir.file("Pyravelle.ini");
    pyr::IniFile out;
    ASSERT_TRUE(WriteSettingsBlocks(out, "Option", written));
    ASSERT_TRUE(out.Save(path));
    const std::string text = pyrtest::ReadFileBytes(path);
    EXPECT_NE(text.find("Counter.MinOffset=-3.250000\r\n"), std::string::npos);
    EXPECT_NE(text.find("Target.Celsius.Min=-40.750000\r\n"), std::string::npos);
    EXPECT_NE(text.find("Counter.LineColor=11259375\r\n"), std::string::npos);
    EXPECT_NE(text.find("Measure.Font.lfHeight=-20\r\n"), std::string::npos);

    pyr::IniFile in;
    ASSERT_TRUE(in.Load(path));
    SettingsBlocks read;
    read.Counter.CounterOn = 1;  // reading always clears it
    // The lower-case "option" still finds the section written as "Option"; otherwise the
    // comparisons below would see defaults and fail.
    ReadSettingsBlocks(in, "option", read);
    EXPECT_EQ(read.Capture, written.Capture);
    EXPECT_EQ(read.Counter, written.Counter);
    EXPECT_EQ(read.ImageSave, written.ImageSave);
    // Copying RecStartClock across lets the whole Rec block be compared in one expectation.
    read.Rec.RecStartClock = written.Rec.RecStartClock;  // not stored
    EXPECT_EQ(read.Rec, written.Rec);
    EXPECT_EQ(read.Measure, written.Measure);
    EXPECT_EQ(read.Chart, written.Chart);
}

TEST(Settings, OptionSectionRoundTrips) { RoundTripOptionSection(); }

// Both spellings of the German locale name are tried. An ASSERT failure inside the helper returns
// only from the helper, so the saved locale is still restored afterwards.
TEST(Settings, OptionSectionRoundTripsInACommaDecimalLocale) {
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr && std::setlocale(LC_ALL, "de_DE.utf8") == nullptr)
        GTEST_SKIP() << "de_DE.UTF-8 not installed";
    RoundTripOptionSection();
    std::setlocale(LC_ALL, saved.c_str());
}

// Values are read the way C number readers read them: the leading number counts, text after it is
// ignored, and text with no number gives 0 rather than the default. Counter.IOON keeps only its
// low byte (300 - 256 = 44), and a face name is cut to 31 characters.
TEST(Settings, MissingKeysKeepDefaultsAndOddValuesReadAsTheReadersGiveThem) {
    pyr::IniFile ini;
    ini.Parse("[Option]\r\n"
              "Camera.Fps=25\r\n"
              "Counter.IOON=300\r\n"
              "Counter.MinOffset=abc\r\n"
              "Counter.MaxSize=55zz\r\n"
              "Target.Celsius.Max=  12.5xyz\r\n"
              "Camera.Nuc.Last=777\r\n"
              "Measure.Font.lfFaceName=" + std::string(40, 'F') + "\r\n");
    SettingsBlocks b;
    // Set to 1 first so the read can be seen to clear it.
    b.Counter.CounterOn = 1;
    ReadSettingsBlocks(ini, "Option", b);
    EXPECT_EQ(b.Capture.Fps, 25);
    EXPECT_EQ(b.Counter.IOON, 44);             // low byte of 300
    EXPECT_FLOAT_EQ(b.Counter.MinOffset, 0.0f);  // no number
    EXPECT_EQ(b.Counter.MaxSize, 55);
    EXPECT_FLOAT_EQ(b.Counter.TargetCelsiusMax, 12.5f);
    EXPECT_EQ(b.Capture.NucLast, 0);           // written, never read
    EXPECT_EQ(b.Counter.CounterOn, 0);
    EXPECT_EQ(b.Measure.Font.faceName, std::string(31, 'F'));
    // Everything else keeps the compiled-in default.
    SettingsBlocks d;
    d.Capture.Fps = 25;
    EXPECT_EQ(b.Capture, d.Capture);
    EXPECT_EQ(b.Chart, d.Chart);
    // MinOffset ends up 0 rather than its -2 default, because its key was present, if unreadable.
    EXPECT_EQ(b.Counter.MinOffset, 0.0f);
    EXPECT_EQ(b.Counter.TargetCelsiusMin, 30.0f);
    EXPECT_EQ(b.Counter.MailWait, 600);
}

// Reading raises Fps, Average.Count and Counter.Time to at least 1 and Camera.Nuc.Time to at least
// 5, and keeps Chart.Format within 0..5. It raises a negative Chart.Min.Time to 0 and caps it so
// the interval in milliseconds fits an int: 2147483 in seconds (2147483 × 1000 ≤ INT_MAX), and
// 35791 in minutes (35791 × 60000 = 2147460000; 35792 would overflow). TimeUnit 2 gets the seconds
// cap.
TEST(Settings, DivisorsIndexesAndSizesAreClampedWhenRead) {
    const auto fps = [](const SettingsBlocks& b) { return b.Capture.Fps; };
    const auto format = [](const SettingsBlocks& b) { return b.Chart.Format; };
    const auto minTime = [](const SettingsBlocks& b) { return b.Chart.MinTime; };
    const struct {
        const char* lines;  // section "Option"
        int expected;
        // A plain function pointer, so each row's captureless lambda can pick the field it checks.
        int (*get)(const SettingsBlocks&);
    } cases[] = {
        {"Camera.Fps=0", 1, fps},
        {"Camera.Fps=-7", 1, fps},
        {"Camera.Average.Count=0", 1, [](const SettingsBlocks& b) { return b.Capture.AverageCount; }},
        {"Counter.Time=-1", 1, [](const SettingsBlocks& b) { return b.Counter.Time; }},
        // A NUC pauses the picture for a second: a shorter period would freeze it.
        {"Camera.Nuc.Time=0", 5, [](const SettingsBlocks& b) { return b.Capture.NucTime; }},
        {"Camera.Nuc.Time=-30", 5, [](const SettingsBlocks& b) { return b.Capture.NucTime; }},
        {"Camera.Nuc.Time=6", 6, [](const SettingsBlocks& b) { return b.Capture.NucTime; }},
        {"Chart.Format=9", 5, format},
        {"Chart.Format=-2", 0, format},
        {"Chart.Format=5", 5, format},
        // Chart.Min.Time: the interval in milliseconds fits an int, in its unit.
        {"Chart.Min.Time=99999999", 2147483, minTime},
        {"Chart.Min.Time=86400", 86400, minTime},  // a day in seconds
        {"Chart.Min.Time=-3", 0, minTime},
        {"Chart.Min.TimeUnit=1\r\nChart.Min.Time=99999999", 35791, minTime},
        {"Chart.Min.TimeUnit=1\r\nChart.Min.Time=1440", 1440, minTime},  // a day in minutes
        {"Chart.Min.TimeUnit=2\r\nChart.Min.Time=99999999", 2147483, minTime},
        {"Camera.Fps=60", 60, fps},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        pyr::IniFile ini;
        // Each case is parsed as its own Option section with CR LF line ends, and SCOPED_TRACE
        // attaches the lines to any failure.
        ini.Parse(std::string("[Option]\r\n") + c.lines + "\r\n");
        SettingsBlocks b;
        ReadSettingsBlocks(ini, "Option", b);
        EXPECT_EQ(c.get(b), c.expected);
    }
}

struct FakeShape {
    int IntervalMs = -1;
};

// Unit 0 multiplies by 1000 and unit 1 by 60000. A time of 0 or below gives 500 ms in seconds and
// 30000 ms in minutes, and units 2 and -1 give 1000 here. Times past the read caps are cut to
// those caps, so 2000000000 minutes gives 2147460000 instead of overflowing.
TEST(Settings, ShapeSampleIntervalForEachUnit) {
    const struct {
        int time, unit, expected;
    } cases[] = {
        {0, 0, 500}, {1, 0, 1000}, {15, 0, 15000}, {0, 1, 30000}, {2, 1, 120000},
        {0, 2, 1000}, {7, -1, 1000}, {35791, 1, 2147460000}, {86400, 0, 86400000},
        {2147483, 0, 2147483000}, {-5, 0, 500}, {-5, 1, 30000},
        // a window copy holding a typed value never overflows
        {2000000000, 0, 2147483000}, {2000000000, 1, 2147460000}, {35792, 1, 2147460000},
    };
    for (const auto& c : cases) {
        ChartSettings chart;
        chart.MinTime = c.time;
        chart.MinTimeUnit = c.unit;
        EXPECT_EQ(ShapeSampleIntervalMs(chart), c.expected) << c.time << " " << c.unit;
    }
}

// "abc" reads as 0, " -1.5e1" as -15 despite the blank and the exponent, and "2,5" as 2, since the
// comma ends the number. The default comes back only for a missing key or a missing file.
TEST(Settings, ReadProfileDoubleFollowsTheFloatReader) {
    pyrtest::TempDir dir;
    const std::string path = dir.file("f.ini");
    ASSERT_TRUE(pyrtest::WriteFileBytes(path, "[S]\r\nA=abc\r\nB= -1.5e1\r\nC=2,5\r\n"));
    EXPECT_DOUBLE_EQ(ReadProfileDouble("S", "A", 7.0, path), 0.0);
    EXPECT_DOUBLE_EQ(ReadProfileDouble("S", "B", 7.0, path), -15.0);
    EXPECT_DOUBLE_EQ(ReadProfileDouble("S", "C", 7.0, path), 2.0);
    EXPECT_DOUBLE_EQ(ReadProfileDouble("S", "Missing", 7.25, path), 7.25);
    EXPECT_DOUBLE_EQ(ReadProfileDouble("S", "A", 7.0, dir.file("none.ini")), 7.0);
}

} // namespace
