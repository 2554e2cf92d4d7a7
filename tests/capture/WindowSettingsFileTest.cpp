// The window settings file: what is written, what is read back, and which
// files are read at all.
#include "capture/WindowSettingsFile.h"
#include "platform/Profile.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <clocale>

using pyrtest::ReadFileBytes;
using pyrtest::WriteFileBytes;

// The sensor limits and CursorX come back as whole numbers (29.6 as 29, 12.9 as 12), while the
// target limits keep their fraction. The placement's fields go Max, Left, Right, Top, Bottom.
TEST(WindowSettingsFile, RoundTripKeepsWhatThePartPins) {
    pyrtest::TempDir dir;
    const std::string path = dir.file("cam.set");
    WindowSettings w;
    w.Range.SensorCelsiusMax = 29.6f;
    w.Range.SensorCelsiusMin = 18.4f;
    w.Range.TargetCelsiusMax = 41.5f;
    w.Range.TargetCelsiusMin = 38.5f;
    w.Status.CursorX = 12.9;
    w.Camera.Type = 10;
    w.Camera.Table = "/tables/TableLo.pyt";
    w.Capture.NucFlgLast = 3;
    w.Counter.CounterOn = 1;
    w.Counter.Time = 250;
    w.Rec.Base = "run";
    w.Rec.Number = 42;
    w.Measure.Font.faceName = "Face";
    w.Placement = {1, 10, 650, 20, 500};
    ASSERT_TRUE(WriteSettings(path, w));

    // "Camera.IP1" 300 comes back as its low byte.
    ASSERT_TRUE(pyr::WriteProfileString("Status", "Camera.IP1", "300", path));

    WindowSettings r;
    // Set before loading, so the 0 read back proves that loading clears the counter rather than
    // leaving a default.
    r.Counter.CounterOn = 1;
    ASSERT_TRUE(LoadWindowSettings(path, r));
    EXPECT_EQ(r.Range.SensorCelsiusMax, 29.0f);
    EXPECT_EQ(r.Range.SensorCelsiusMin, 18.0f);
    EXPECT_EQ(r.Range.TargetCelsiusMax, 41.5f);
    EXPECT_EQ(r.Range.TargetCelsiusMin, 38.5f);
    EXPECT_EQ(r.Status.CursorX, 12.0);
    // 300 - 256 = 44.
    EXPECT_EQ(r.Camera.Ip[0], 44);
    EXPECT_EQ(r.Camera.Table, "/tables/TableLo.pyt");
    EXPECT_EQ(r.Capture.NucFlgLast, 3);
    EXPECT_EQ(r.Counter.Time, 250);
    EXPECT_EQ(r.Counter.CounterOn, 0) << "reading switches the counter off";
    EXPECT_EQ(r.Rec.Base, "run");
    EXPECT_EQ(r.Rec.Number, 0) << "the number is written, never read";
    EXPECT_EQ(r.Measure.Font.faceName, "Face");
    WindowPlacementRecord p;
    LoadWindowPlacement(path, p);
    EXPECT_EQ(p.Max, 1);
    EXPECT_EQ(p.Right, 650);
    EXPECT_EQ(p.Bottom, 500);
}

TEST(WindowSettingsFile, SectionsAndKeysInTableOrder) {
    pyrtest::TempDir dir;
    const std::string path = dir.file("order.set");
    ASSERT_TRUE(WriteSettings(path, WindowSettings()));
    pyr::IniFile ini;
    ASSERT_TRUE(ini.Load(path));
    // Only these three sections are written, in this order, whatever the defaults hold.
    EXPECT_EQ(ini.SectionNames(), (std::vector<std::string>{"Option", "Status", "Window"}));
    const std::vector<std::string> option = ini.KeyNames("Option");
    const std::vector<std::string> expectStart = {"Camera.Nuc.Flg", "Camera.Nuc.FlgLast", "Camera.Nuc.Time",
                                                  "Camera.Nuc.Last", "Camera.Fps", "Camera.Average.Flg",
                                                  "Camera.Average.Count", "Counter.Time"};
    ASSERT_GE(option.size(), expectStart.size());
    EXPECT_EQ(std::vector<std::string>(option.begin(), option.begin() + 8), expectStart);
    EXPECT_EQ(option.size(), 52u);
    EXPECT_EQ(option.back(), "Measure.Font.lfFaceName");
    // Gives a key's index in Option, or option.size() when find reaches the end; the absent keys
    // below are checked that way.
    const auto at = [&](const char* key) { return std::find(option.begin(), option.end(), key) - option.begin(); };
    EXPECT_EQ(at("Save.Name.Base"), at("Save.Auto.Type") + 1);
    EXPECT_EQ(at("Measure.TextColor") + 1, at("Measure.Font.lfFaceName"));
    // Keys the window file does not hold.
    for (const char* key : {"Camera.Inside.Flg", "Counter.MinOffset", "Counter.Wave", "Target.Max", "Chart.Format"}) {
        EXPECT_EQ(at(key), long(option.size())) << key;
    }
    const std::vector<std::string> status = ini.KeyNames("Status");
    EXPECT_EQ(status.front(), "MoveCursor");
    EXPECT_EQ(status.back(), "Camera.Table");
    EXPECT_EQ(ini.KeyNames("Window"),
              (std::vector<std::string>{"Window_Max", "Window_Left", "Window_Right", "Window_Top", "Window_Bottom"}));
}

// A file is read only if it holds Window_Max. Otherwise nothing is applied, so neither its
// Camera.Type 11 nor its Camera.Fps 5 reaches w, which keeps 8 and the default 30.
TEST(WindowSettingsFile, OnlyFilesWithWindowMaxAreReadAndTheirCameraTypeWins) {
    pyrtest::TempDir dir;
    const std::string without = dir.file("without.set");
    ASSERT_TRUE(WriteFileBytes(without, "[Status]\r\nCamera.Type=11\r\n[Option]\r\nCamera.Fps=5\r\n"));
    WindowSettings w;
    w.Camera.Type = 8;  // the dialog's choice
    EXPECT_FALSE(HasWindowSettings(without));
    EXPECT_FALSE(LoadWindowSettings(without, w));
    EXPECT_EQ(w.Camera.Type, 8);
    EXPECT_EQ(w.Capture.Fps, 30);
    EXPECT_FALSE(LoadWindowSettings(dir.file("missing.set"), w));

    const std::string with = dir.file("with.set");
    ASSERT_TRUE(WriteFileBytes(with, "[Status]\r\nCamera.Type=11\r\n[Window]\r\nWindow_Max=0\r\n"));
    // With Window_Max present, the file's Camera.Type replaces the dialog's 8.
    ASSERT_TRUE(LoadWindowSettings(with, w));
    EXPECT_EQ(w.Camera.Type, 11);
    EXPECT_EQ(w.Capture.Fps, 30) << "a missing key keeps the current value";
}

// Switches to a comma-decimal locale when one exists, writes and reads back, and restores the
// saved locale before checking. The copy into before is needed because a later setlocale call may
// overwrite the string it returned.
TEST(WindowSettingsFile, FloatsAreWrittenInTheCLocale) {
    const std::string before = std::setlocale(LC_ALL, nullptr);
    const bool comma = std::setlocale(LC_ALL, "de_DE.UTF-8") || std::setlocale(LC_ALL, "fr_FR.UTF-8");
    pyrtest::TempDir dir;
    const std::string path = dir.file("c.set");
    WindowSettings w;
    w.Range.TargetCelsiusMax = 38.5f;
    ASSERT_TRUE(WriteSettings(path, w));
    WindowSettings r;
    ASSERT_TRUE(LoadWindowSettings(path, r));
    std::setlocale(LC_ALL, before.c_str());
    // The float is written with a dot and six decimals, whatever the locale was during the write.
    EXPECT_NE(ReadFileBytes(path).find("ColorTable.Target.Celsius.Max=38.500000\r\n"), std::string::npos);
    EXPECT_EQ(r.Range.TargetCelsiusMax, 38.5f);
    if (!comma) GTEST_LOG_(INFO) << "no comma-decimal locale here; checked in the C locale only";
}

// The callback gets the current file's name without folder or extension and returns a new path or
// nothing. current changes only when the write succeeds, so a cancel or a path in a missing folder
// leaves old.set.
TEST(WindowSettingsFile, SaveAsksForTheNameAndKeepsItOnlyOnSuccess) {
    pyrtest::TempDir dir;
    std::string current = dir.file("old.set");
    WindowSettings w;
    std::string proposed;
    EXPECT_FALSE(SaveSettingsFile(current, w, [&](const std::string& name) {
        proposed = name;
        return std::optional<std::string>();
    }));
    EXPECT_EQ(proposed, "old");
    EXPECT_EQ(current, dir.file("old.set"));
    EXPECT_FALSE(SaveSettingsFile(current, w, [&](const std::string&) {
        return std::optional<std::string>(dir.file("no/folder.set"));
    }));
    EXPECT_EQ(current, dir.file("old.set"));
    ASSERT_TRUE(SaveSettingsFile(current, w, [&](const std::string&) {
        return std::optional<std::string>(dir.file("new.set"));
    }));
    EXPECT_EQ(current, dir.file("new.set"));
    EXPECT_TRUE(HasWindowSettings(current));
}
