// The six settings blocks of the program, their keys in section "Option" of
// the settings file, and reading/writing them. Every window keeps its own copy
// of the blocks it uses; the application object holds the defaults.
//
// The key lists are data (one table per block) so that other settings files
// (the live window's settings file) can walk the same keys.
#pragma once

#include "imaging/ImageBuffer.h"
#include "platform/Profile.h"
#include "platform/Time.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

// ColorRef (red in the low byte, green in the second, blue in the third) and
// the logical font record LogFont come with the image buffer. Of a font only
// height, character set and face name are stored; the settings' fonts keep
// every other member 0.
// Limits of the text fields, in characters including the terminator, as the
// readers apply them.
constexpr size_t kPathChars = 260;
constexpr size_t kFaceNameChars = 32;

// The Japanese character set and the default face of temperature texts.
constexpr uint8_t kJapaneseCharSet = 128;
LogFont DefaultTextFont(int32_t height);
// Every member of two font records equal.
bool SameFont(const LogFont& a, const LogFont& b);

struct CaptureSettings {
    int NucFlg = 1;          // Camera.Nuc.Flg: bit 0 periodic, bit 1 on internal temperature change
    int NucFlgLast = 1;      // previous flags; window settings files only
    int NucTime = 20;        // Camera.Nuc.Time, seconds
    int NucLast = 0;         // Camera.Nuc.Last, tick in ms; written, never read
    int Fps = 30;            // Camera.Fps
    int AverageFlg = 0;      // Camera.Average.Flg
    int AverageCount = 30;   // Camera.Average.Count
    int InsideFlg = 0;       // Camera.Inside.Flg
    int InsideT = 55;        // Camera.Inside.T, degrees Celsius
    int InsideTime = 30;     // Camera.Inside.Time, seconds
    int FilterMode = 0;      // Camera.Filter.Mode: 0 none, 1 median, 2 mean

    bool operator==(const CaptureSettings&) const = default;
};

struct CounterSettings {
    int CounterOn = 0;          // counter running in a window's copy; not stored
    int Time = 1000;            // Counter.Time, ms
    int Mix = 0;                // Counter.Mix
    int MixType = 0;            // Counter.MixType: 0 palette, 1 red, 2 green, 3 blue
    int MinOn = 1;              // Counter.MinOn
    int MaxOn = 1;              // Counter.MaxOn
    float MinOffset = -2.0f;    // Counter.MinOffset, degrees
    float MaxOffset = 2.0f;     // Counter.MaxOffset, degrees
    int MinSize = 5;            // Counter.MinSize, pixels
    int MaxSize = 76800;        // Counter.MaxSize, pixels
    ColorRef LineColor = 255;   // Counter.LineColor (red)
    int Wave = 0;               // Counter.Wave
    std::string szWave;         // Counter.szWave: program folder + "Alert.wav"
    int IO = 0;                 // Counter.IO
    uint8_t IOON = 100;         // Counter.IOON; read, never written
    uint8_t IOOFF = 0;          // Counter.IOOFF; read, never written
    int Mail = 0;               // Counter.Mail
    int MailWait = 600;         // Counter.MailWait, seconds
    int TargetMax = 180;        // Target.Max
    int TargetMin = 150;        // Target.Min
    float TargetCelsiusMax = 40.0f;  // Target.Celsius.Max
    float TargetCelsiusMin = 30.0f;  // Target.Celsius.Min

    bool operator==(const CounterSettings&) const = default;
};

struct ImageSaveSettings {
    int NameFlg = 0;         // Save.Name.Flg
    int NameNaming = 0;      // Save.Name.Naming
    int NameNumber = 0;      // Save.Name.Number; written, never read
    std::string NameBase;    // Save.Name.Base
    int NameType = 0;        // Save.Name.Type: 0 BMP, 1 JPEG, 2 TIFF, 3 PNG, 4 raw image
    int AutoFlg = 0;         // Save.Auto.Flg
    int AutoTime = 60;       // Save.Auto.Time, seconds
    int AutoInterval = 1;    // Save.Auto.Interval, seconds
    int AutoStart = 0;       // Save.Auto.Start; written, never read
    int AutoLast = 0;        // Save.Auto.Last; written, never read
    std::string AutoszDir;   // Save.Auto.szDir: DocumentsFolder + "Image"
    int AutoNaming = 0;      // Save.Auto.Naming
    int AutoNumber = 0;      // Save.Auto.Number; written, never read
    std::string AutoBase;    // Save.Auto.Base
    int SaveOnTrigger = 0;   // not stored
    int AutoType = 0;        // Save.Auto.Type

    bool operator==(const ImageSaveSettings&) const = default;
};

struct RecSettings {
    int Auto = 0;            // Rec.Auto
    int Start = 0;           // Rec.Start
    int StartT = 50;         // Rec.StartT, degrees
    int StartTMode = 0;      // Rec.StartTMode
    pyr::SystemTime RecStartClock;  // not stored; local time at construction, seconds 0
    int StartLock = 0;       // Rec.StartLock
    int End = 0;             // Rec.End
    int EndT = 50;           // Rec.EndT
    int EndTMode = 1;        // Rec.EndTMode
    int EndTime = 1;         // Rec.EndTime
    int EndTimeMode = 1;     // Rec.EndTimeMode
    int EndLock = 0;         // Rec.EndLock
    std::string szDir;       // Rec.szDir: DocumentsFolder + "Image"
    int Naming = 0;          // Rec.Naming
    int Number = 0;          // Rec.Number; written, never read
    std::string Base;        // Rec.Base

    bool operator==(const RecSettings& o) const;
};

struct MeasureSettings {
    int Unit = 0;                        // Measure.Unit: decimals 0, 1, 2
    ColorRef LineColor = 65280;          // Measure.LineColor (green)
    int LineSize = 2;                    // Measure.LineSize
    LogFont Font = DefaultTextFont(18);  // Measure.Font.*
    ColorRef TextColor = 0;              // Measure.TextColor

    bool operator==(const MeasureSettings& o) const;
};

struct ChartSettings {
    int MinTime = 1;       // Chart.Min.Time
    int MinTimeUnit = 0;   // Chart.Min.TimeUnit: 0 seconds, 1 minutes
    int MinTUnit = 0;      // Chart.Min.TUnit: 0 whole degrees, 1 one decimal
    int Format = 0;        // Chart.Format: index 0 to 5 into TimeFormatTable
    LogFont FontMin = DefaultTextFont(16);
    LogFont FontMax = DefaultTextFont(16);
    LogFont FontAvg = DefaultTextFont(16);
    ColorRef ColorMin = 16711680;  // Chart.Color.Min (blue)
    ColorRef ColorMax = 255;       // Chart.Color.Max (red)
    ColorRef ColorAvg = 65280;     // Chart.Color.Avg (green)

    bool operator==(const ChartSettings& o) const;
};

// ---------------------------------------------------------------------------
// Key tables

enum class KeyAccess { ReadWrite, ReadOnly, WriteOnly };

// Which part of a font record a key stores.
enum class FontPart { Height, CharSet, FaceName };

template <class Block>
struct FontField {
    LogFont Block::*font;
    FontPart part;
};

template <class Block>
using SettingField = std::variant<int Block::*, uint32_t Block::*, uint8_t Block::*, float Block::*,
                                  std::string Block::*, FontField<Block>>;

template <class Block>
struct SettingKey {
    const char* key;
    SettingField<Block> field;
    KeyAccess access = KeyAccess::ReadWrite;
};

std::span<const SettingKey<CaptureSettings>> CaptureSettingKeys();
std::span<const SettingKey<CounterSettings>> CounterSettingKeys();
std::span<const SettingKey<ImageSaveSettings>> ImageSaveSettingKeys();
std::span<const SettingKey<RecSettings>> RecSettingKeys();
std::span<const SettingKey<MeasureSettings>> MeasureSettingKeys();
std::span<const SettingKey<ChartSettings>> ChartSettingKeys();

// ---------------------------------------------------------------------------
// Reading and writing

// The float reader of the settings files: the default formatted with "%f" is
// the default text, the key is read as text of at most 63 characters and
// converted like atof in the C locale (text that is no number gives 0).
double ReadProfileDouble(const pyr::IniFile& ini, std::string_view section, std::string_view key, double def);
double ReadProfileDouble(std::string_view section, std::string_view key, double def, const std::string& path);

// The text a field is written as: "%d" for ints and colours, unsigned decimal
// for bytes, "%f" for floats, strings as they are.
template <class Block>
std::string FormatSettingValue(const Block& block, const SettingField<Block>& field);

// Reads every readable key of a table, each with the field's current value as
// default. Integers wrap like the profile reader, bytes keep their low 8 bits,
// texts are limited to 259 characters (face names 31).
template <class Block>
void ReadSettingKeys(const pyr::IniFile& ini, std::string_view section, Block& block,
                     std::span<const SettingKey<Block>> keys);
// Writes every writable key of a table. False when a key cannot be stored.
template <class Block>
bool WriteSettingKeys(pyr::IniFile& ini, std::string_view section, const Block& block,
                      std::span<const SettingKey<Block>> keys);

// The six blocks together, as the application object and the option dialog
// keep them.
struct SettingsBlocks {
    CaptureSettings Capture;
    CounterSettings Counter;
    ImageSaveSettings ImageSave;
    RecSettings Rec;
    MeasureSettings Measure;
    ChartSettings Chart;
};

// Reads the six blocks from a section in key-table order, clears CounterOn and
// clamps the values that serve as divisors, indexes or sizes (ClampSettings).
void ReadSettingsBlocks(const pyr::IniFile& ini, std::string_view section, SettingsBlocks& blocks);
// Writes every writable key of the six blocks to a section.
bool WriteSettingsBlocks(pyr::IniFile& ini, std::string_view section, const SettingsBlocks& blocks);

// Largest Chart.Min.Time whose interval in milliseconds still fits a 32-bit
// int, for its unit: seconds (unit 0, and the units that ignore the value) or
// minutes (unit 1).
constexpr int kMaxChartMinTimeSeconds = INT32_MAX / 1000;
constexpr int kMaxChartMinTimeMinutes = INT32_MAX / 60000;
constexpr int MaxChartMinTime(int unit) {
    return unit == 1 ? kMaxChartMinTimeMinutes : kMaxChartMinTimeSeconds;
}

// Clamps: Camera.Fps and Camera.Average.Count at least 1, Camera.Nuc.Time as
// ClampNucTime, Counter.Time at least 1, Chart.Format 0 to 5, Chart.Min.Time 0
// to MaxChartMinTime of its unit.
void ClampSettings(SettingsBlocks& blocks);

// A new shape's sampling interval in ms from the chart settings: unit 0
// (seconds) Chart.Min.Time * 1000, 500 when it is 0; unit 1 (minutes)
// Chart.Min.Time * 60000, 30000 when 0; any other unit 1000.
int ShapeSampleIntervalMs(const ChartSettings& chart);

// ---------------------------------------------------------------------------
// What the setting pages store: typed values made usable, and the rules of
// the controls that do more than copy a number. Plain functions over the
// blocks, so the rules hold whoever stores a page.

// A number typed into an edit, read as a signed integer: leading white space,
// an optional sign and the digits that follow; text that starts with no number
// gives 0, and a number beyond the int range gives the nearest int.
int ParseTypedInt(std::string_view text);
// A temperature typed into an edit ("%.1f" shown), read in the C locale like
// atof; text that is no number, and infinities and NaN, give 0.
float ParseTypedDecimal(std::string_view text);
// The text of a temperature edit: "%.1f" in the C locale.
std::string FormatTypedDecimal(float value);

// Limits of the values a page stores. Below or above them the rest of the
// program cannot use a value, so Store brings it inside.
constexpr int kTypedMinNucTimeSeconds = 5;
constexpr int kTypedMinFps = 1;
constexpr int kTypedMaxFps = 60;
constexpr int kTypedMinAverageCount = 2;
constexpr int kTypedMaxAverageCount = 60;
constexpr int kTypedMinInsideTimeSeconds = 5;
constexpr int kTypedMinCounterTimeMs = 100;
constexpr int kTypedMinCounterSize = 1;
constexpr int kTypedMinIntervalOrTime = 1;
constexpr int kTypedMaxChartIntervalPosition = 60;
constexpr int kTypedMinMeasureLineSize = 1;
constexpr int kTypedMaxMeasureLineSize = 20;

// Camera.Nuc.Time at least kTypedMinNucTimeSeconds, wherever it is read: a
// NUC pauses the picture for a second, so a shorter period (0 starts one at
// every tick) would leave the picture frozen for good.
void ClampNucTime(CaptureSettings& s);
// Camera page: Camera.Nuc.Time at least 5, Camera.Fps 1 to 60, the averaging
// count 2 to 60, Camera.Inside.Time at least 5.
void ClampTypedValues(CaptureSettings& s);
// Monitoring page: Counter.Time at least 100, Counter.MinSize at least 1,
// Counter.MaxSize at least Counter.MinSize.
void ClampTypedValues(CounterSettings& s);
// Saving page: the duration and interval of automatic saving at least 1.
void ClampTypedValues(ImageSaveSettings& s);
// Recording page: the elapsed end time at least 1.
void ClampTypedValues(RecSettings& s);
// Measurement page: line width 1 to 20.
void ClampTypedValues(MeasureSettings& s);
// Chart page: Chart.Min.Time 0 to 60 (the spin's range), Chart.Format 0 to 5.
void ClampTypedValues(ChartSettings& s);

// The camera page's correction boxes: periodic (bit 0), on a change of the
// internal temperature (bit 1) and off. With the off box checked the two
// boxes show (and keep) the remembered choice Camera.Nuc.FlgLast.
struct NucBoxes {
    bool periodic = false;
    bool onTemperature = false;
    bool off = false;
    bool operator==(const NucBoxes&) const = default;
};
NucBoxes NucBoxesFromSettings(const CaptureSettings& s);
// A click on the periodic or temperature box also sets or clears that bit of
// the remembered choice.
void RememberNucBox(CaptureSettings& s, int bit, bool checked);
// Store: off gives Camera.Nuc.Flg 0 and keeps the remembered choice; else the
// flags of the two boxes, remembered as well.
void StoreNucBoxes(CaptureSettings& s, const NucBoxes& boxes);

// The recording start clock as its picker shows it: the clock itself from the
// year 1900 on (day of the week and milliseconds dropped), an earlier year
// gives the start of the epoch in local time.
pyr::SystemTime RecStartClockForPicker(const pyr::SystemTime& clock);

// The chart page's sampling interval spin (0 to 60): position 0 shows "0.5",
// others "%d"; typed text sets the position to its integer value, inside the
// spin's range ("0.5" gives 0).
std::string ChartIntervalText(int position);
int ChartIntervalFromText(std::string_view text);
// Item i (0 to 5) of the chart page's time format list: entry i of
// TimeFormatTable filled with 1 hour 23 minutes 45 seconds (1, 23, 45; 83, 45;
// 5025). A format that does not take the numbers of its entry is replaced by
// the plain "%d:%d:%d", "%d:%d" or "%d" before use.
std::string ChartFormatSample(int index, std::string_view format);

// Default of the monitoring page: the whole default block except whether the
// counter runs, which stays the window's own.
CounterSettings CounterDefaultsKeepingState(const CounterSettings& defaults, const CounterSettings& current);
