// The rules the setting pages store by, without a window.
#include "app/Settings.h"

#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <string>

namespace {

TEST(SettingPageRules, OffBoxKeepsTheRememberedChoiceAndShowsItAgain) {
    CaptureSettings s;
    s.NucFlg = 3;
    s.NucFlgLast = 3;
    // With NucFlg 3 both bit boxes come out checked, and the third field, off, comes out
    // unchecked.
    NucBoxes boxes = NucBoxesFromSettings(s);
    EXPECT_EQ(boxes, (NucBoxes{true, true, false}));

    // Checking off zeroes NucFlg but leaves NucFlgLast at 3, which is what lets the two boxes show
    // checked again when the page reopens.
    boxes.off = true;
    StoreNucBoxes(s, boxes);
    EXPECT_EQ(s.NucFlg, 0);
    EXPECT_EQ(s.NucFlgLast, 3);
    // Reopened: off, with the two boxes showing the remembered bits.
    EXPECT_EQ(NucBoxesFromSettings(s), (NucBoxes{true, true, true}));

    // Unchecking the periodic box, then checking off: remembered without bit 0.
    CaptureSettings t;
    t.NucFlg = 3;
    t.NucFlgLast = 3;
    // RememberNucBox clears bit 0 from the remembered value at once, so storing with off checked
    // afterwards leaves NucFlgLast at 2 rather than 3.
    RememberNucBox(t, 0, false);
    StoreNucBoxes(t, {false, true, true});
    EXPECT_EQ(t.NucFlg, 0);
    EXPECT_EQ(t.NucFlgLast, 2);

    // Off unchecked again: the boxes are the flags and the remembered choice.
    StoreNucBoxes(t, {true, false, false});
    EXPECT_EQ(t.NucFlg, 1);
    EXPECT_EQ(t.NucFlgLast, 1);
}

// Each row sets one field on a default block, clamps it and compares the result. The rows pin
// lower limits such as 5 for Camera.Nuc.Time, 2 for Camera.Average.Count and 100 for Counter.Time.
// They also pin upper limits such as 60 for Camera.Fps and Chart.Min.Time, and 5 for Chart.Format,
// while 4000 shows Camera.Nuc.Time is not capped at that size.
TEST(SettingPageRules, TypedValuesAreBroughtInsideWhatTheProgramCanUse) {
    struct Case {
        const char* what;
        int typed;
        int stored;
        // Captureless lambdas convert to this plain function pointer, which lets one table hold
        // setters for different settings structs.
        int (*store)(int);
    };
    const Case cases[] = {
        {"Camera.Nuc.Time", 3, 5, [](int v) { CaptureSettings s; s.NucTime = v; ClampTypedValues(s); return s.NucTime; }},
        {"Camera.Nuc.Time", 4000, 4000, [](int v) { CaptureSettings s; s.NucTime = v; ClampTypedValues(s); return s.NucTime; }},
        {"Camera.Fps", 0, 1, [](int v) { CaptureSettings s; s.Fps = v; ClampTypedValues(s); return s.Fps; }},
        {"Camera.Fps", 99, 60, [](int v) { CaptureSettings s; s.Fps = v; ClampTypedValues(s); return s.Fps; }},
        {"Camera.Average.Count", 1, 2, [](int v) { CaptureSettings s; s.AverageCount = v; ClampTypedValues(s); return s.AverageCount; }},
        {"Camera.Average.Count", 61, 60, [](int v) { CaptureSettings s; s.AverageCount = v; ClampTypedValues(s); return s.AverageCount; }},
        {"Camera.Inside.Time", 0, 5, [](int v) { CaptureSettings s; s.InsideTime = v; ClampTypedValues(s); return s.InsideTime; }},
        {"Counter.Time", 50, 100, [](int v) { CounterSettings s; s.Time = v; ClampTypedValues(s); return s.Time; }},
        {"Counter.MinSize", 0, 1, [](int v) { CounterSettings s; s.MinSize = v; ClampTypedValues(s); return s.MinSize; }},
        {"Save.Auto.Time", 0, 1, [](int v) { ImageSaveSettings s; s.AutoTime = v; ClampTypedValues(s); return s.AutoTime; }},
        {"Save.Auto.Interval", -3, 1, [](int v) { ImageSaveSettings s; s.AutoInterval = v; ClampTypedValues(s); return s.AutoInterval; }},
        {"Rec.EndTime", 0, 1, [](int v) { RecSettings s; s.EndTime = v; ClampTypedValues(s); return s.EndTime; }},
        {"Measure.LineSize", 0, 1, [](int v) { MeasureSettings s; s.LineSize = v; ClampTypedValues(s); return s.LineSize; }},
        {"Chart.Min.Time", 61, 60, [](int v) { ChartSettings s; s.MinTime = v; ClampTypedValues(s); return s.MinTime; }},
        {"Chart.Format", 9, 5, [](int v) { ChartSettings s; s.Format = v; ClampTypedValues(s); return s.Format; }},
    };
    for (const Case& c : cases) EXPECT_EQ(c.store(c.typed), c.stored) << c.what << " typed " << c.typed;
}

// MinSize is raised to at least 1, and MaxSize never ends below it: 10 over 3 stores 10 and 10,
// and -5 over 7 stores 1 and 7.
TEST(SettingPageRules, CounterSizesKeepTheirOrder) {
    const struct {
        int minSize, maxSize, storedMin, storedMax;
    } cases[] = {{0, 0, 1, 1}, {10, 3, 10, 10}, {-5, 7, 1, 7}, {5, 76800, 5, 76800}};
    for (const auto& c : cases) {
        CounterSettings s;
        s.MinSize = c.minSize;
        s.MaxSize = c.maxSize;
        ClampTypedValues(s);
        EXPECT_EQ(s.MinSize, c.storedMin) << c.minSize << "/" << c.maxSize;
        EXPECT_EQ(s.MaxSize, c.storedMax) << c.minSize << "/" << c.maxSize;
    }
}

// ParseTypedInt skips leading blanks and takes an optional sign. It stops at the first non-digit
// ("3.9" gives 3), gives 0 when no digit comes, and saturates at INT_MAX or INT_MIN instead of
// wrapping.
TEST(SettingPageRules, TypedNumbersReadLikeTheDialogsRead) {
    const struct {
        const char* text;
        int value;
    } ints[] = {{"12", 12},     {"  -7x", -7},          {"+5", 5},  {"abc", 0},
                {"", 0},        {"99999999999", INT_MAX}, {"-99999999999", INT_MIN}, {"3.9", 3}};
    for (const auto& c : ints) EXPECT_EQ(ParseTypedInt(c.text), c.value) << '"' << c.text << '"';

    // ParseTypedDecimal gives 0 for text without a number, and also for NaN, infinity and values
    // out of float range such as 1e999.
    const struct {
        const char* text;
        float value;
    } decimals[] = {{"37.5", 37.5f}, {" -2.25", -2.25f}, {"abc", 0.0f}, {"nan", 0.0f}, {"inf", 0.0f}, {"1e999", 0.0f}};
    for (const auto& c : decimals) EXPECT_EQ(ParseTypedDecimal(c.text), c.value) << '"' << c.text << '"';
}

TEST(SettingPageRules, DecimalsAreShownAndReadInTheCLocaleWhateverTheUsersLocale) {
    // The next setlocale call may overwrite the string this one returns, so the old name is copied
    // before switching.
    const std::string old = std::setlocale(LC_NUMERIC, nullptr);
    // Only a comma-decimal locale proves anything here, so machines without one skip instead of
    // failing.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "no German locale";
    const std::string shown = FormatTypedDecimal(40.0f);
    const float read = ParseTypedDecimal("37.5");
    // Restored right after the two calls, so only the formatting and the parsing run under the
    // German locale.
    std::setlocale(LC_NUMERIC, old.c_str());
    EXPECT_EQ(shown, "40.0");
    EXPECT_EQ(read, 37.5f);
}

// Position 0 shows as half a second. Reading text back takes the leading integer and clamps it to
// 0..60, so "0.5" and "-3" give 0, "70" gives 60 and "12s" gives 12.
TEST(SettingPageRules, ChartIntervalShowsHalfASecondAtZeroAndTakesTypedIntegers) {
    EXPECT_EQ(ChartIntervalText(0), "0.5");
    EXPECT_EQ(ChartIntervalText(1), "1");
    EXPECT_EQ(ChartIntervalText(60), "60");
    const struct {
        const char* text;
        int position;
    } typed[] = {{"7", 7}, {"0.5", 0}, {"70", 60}, {"-3", 0}, {"abc", 0}, {"12s", 12}};
    for (const auto& c : typed) EXPECT_EQ(ChartIntervalFromText(c.text), c.position) << c.text;
}

// 5025 seconds is 1 h 23 min 45 s, or 83 min 45 s. A format whose conversions differ from its
// entry's (a %s, an extra %d, a %n) is not used: entry 0 falls back to 1:23:45, entry 1 to 83:45
// and entry 2 to the bare 5025. A %% is accepted as a literal percent sign.
TEST(SettingPageRules, TimeFormatItemsShowOneHourTwentyThreeMinutesFortyFive) {
    const struct {
        int index;
        const char* format;
        const char* shown;
    } cases[] = {
        {0, "%d h %d min %d s", "1 h 23 min 45 s"},
        {1, "%d min %d s", "83 min 45 s"},
        {2, "%d s", "5025 s"},
        {3, "%d:%d:%d", "1:23:45"},
        {4, "%d:%d", "83:45"},
        {5, "%d", "5025"},
        // Formats that do not take their entry's numbers are never used as such.
        {0, "%s h %d min %d s", "1:23:45"},
        {1, "%d min %d s %d", "83:45"},
        {2, "%n", "5025"},
        {5, "%d%%", "5025%"},
    };
    for (const auto& c : cases) EXPECT_EQ(ChartFormatSample(c.index, c.format), c.shown) << c.format;
}

// A year before 1900 is shown as the local time at time 0. A later clock is kept as it is, except
// that its milliseconds become 0.
TEST(SettingPageRules, StartClockBefore1900IsTheEpoch) {
    pyr::SystemTime old;
    old.year = 1601;
    old.month = 1;
    old.day = 1;
    // The expected fields come from the same conversion of 0, so the check holds in any time zone.
    const pyr::SystemTime epoch = pyr::ToLocalTime(0);
    const pyr::SystemTime shown = RecStartClockForPicker(old);
    EXPECT_EQ(shown.year, epoch.year);
    EXPECT_EQ(shown.month, epoch.month);
    EXPECT_EQ(shown.day, epoch.day);
    EXPECT_EQ(shown.hour, epoch.hour);
    EXPECT_EQ(shown.minute, epoch.minute);

    pyr::SystemTime now{2026, 12, 1, 14, 9, 30, 15, 250};
    const pyr::SystemTime kept = RecStartClockForPicker(now);
    EXPECT_EQ(kept.year, 2026);
    EXPECT_EQ(kept.day, 14);
    EXPECT_EQ(kept.hour, 9);
    EXPECT_EQ(kept.second, 15);
    EXPECT_EQ(kept.milliseconds, 0);
}

// Whatever CounterOn the window holds, 0 or 1, it survives, while szWave and Time come from the
// defaults.
TEST(SettingPageRules, MonitoringDefaultsKeepTheWindowsCounterState) {
    CounterSettings defaults;
    defaults.szWave = "/opt/pyravelle/Alert.wav";
    defaults.Time = 2000;
    for (int on : {0, 1}) {
        CounterSettings window;
        window.CounterOn = on;
        window.szWave = "/home/op/beep.wav";
        window.Time = 300;
        const CounterSettings s = CounterDefaultsKeepingState(defaults, window);
        EXPECT_EQ(s.CounterOn, on);
        EXPECT_EQ(s.szWave, defaults.szWave);
        EXPECT_EQ(s.Time, 2000);
    }
}

} // namespace
