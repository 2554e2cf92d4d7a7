/*
 * Maps settings-file keys to the fields of six settings blocks through per-block tables of member
 * pointers and font parts. Generic template readers and writers visit each table entry's variant
 * to parse or format its value, honouring read-only and write-only keys. ReadSettingsBlocks reads
 * the six blocks and only then clamps values that serve as divisors, indexes or sizes. The rest
 * holds the setting pages' rules: parsing typed numbers, clamping stored values, keeping the
 * remembered NUC choice, and building chart interval and format texts.
 */
#include "app/Settings.h"

#include "app/Language.h"
#include "platform/Number.h"
#include "platform/Text.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <type_traits>

// Only height, weight, character set and face name are set here; every other member keeps
// LogFont's own initial value.
LogFont DefaultTextFont(int32_t height) {
    LogFont f;
    f.height = height;
    f.weight = 0;
    f.charSet = kJapaneseCharSet;
    f.faceName = "MS UI Gothic";
    return f;
}

// Compares each member one by one; the hand-written == of MeasureSettings and ChartSettings rely
// on it for their font members.
bool SameFont(const LogFont& a, const LogFont& b) {
    return a.height == b.height && a.width == b.width && a.escapement == b.escapement &&
           a.orientation == b.orientation && a.weight == b.weight && a.italic == b.italic &&
           a.underline == b.underline && a.strikeOut == b.strikeOut && a.charSet == b.charSet &&
           a.outPrecision == b.outPrecision && a.clipPrecision == b.clipPrecision && a.quality == b.quality &&
           a.pitchAndFamily == b.pitchAndFamily && a.faceName == b.faceName;
}

bool MeasureSettings::operator==(const MeasureSettings& o) const {
    return Unit == o.Unit && LineColor == o.LineColor && LineSize == o.LineSize && SameFont(Font, o.Font) &&
           TextColor == o.TextColor;
}

bool ChartSettings::operator==(const ChartSettings& o) const {
    return MinTime == o.MinTime && MinTimeUnit == o.MinTimeUnit && MinTUnit == o.MinTUnit && Format == o.Format &&
           SameFont(FontMin, o.FontMin) && SameFont(FontMax, o.FontMax) && SameFont(FontAvg, o.FontAvg) &&
           ColorMin == o.ColorMin && ColorMax == o.ColorMax && ColorAvg == o.ColorAvg;
}

// The start clock is compared field by field over all eight SystemTime members, then every other
// member of the block.
bool RecSettings::operator==(const RecSettings& o) const {
    const pyr::SystemTime& a = RecStartClock;
    const pyr::SystemTime& b = o.RecStartClock;
    const bool sameClock = a.year == b.year && a.month == b.month && a.dayOfWeek == b.dayOfWeek &&
                           a.day == b.day && a.hour == b.hour && a.minute == b.minute &&
                           a.second == b.second && a.milliseconds == b.milliseconds;
    return sameClock && Auto == o.Auto && Start == o.Start && StartT == o.StartT &&
           StartTMode == o.StartTMode && StartLock == o.StartLock && End == o.End && EndT == o.EndT &&
           EndTMode == o.EndTMode && EndTime == o.EndTime && EndTimeMode == o.EndTimeMode &&
           EndLock == o.EndLock && szDir == o.szDir && Naming == o.Naming && Number == o.Number &&
           Base == o.Base;
}

// ---------------------------------------------------------------------------
// Key tables, in the order of the blocks' fields

namespace {

using KA = KeyAccess;

// NucLast is write-only: the tick is saved but never read back. NucFlgLast has no key in this
// table.
const SettingKey<CaptureSettings> kCaptureKeys[] = {
    {"Camera.Nuc.Flg", &CaptureSettings::NucFlg},
    {"Camera.Nuc.Time", &CaptureSettings::NucTime},
    {"Camera.Nuc.Last", &CaptureSettings::NucLast, KA::WriteOnly},
    {"Camera.Fps", &CaptureSettings::Fps},
    {"Camera.Average.Flg", &CaptureSettings::AverageFlg},
    {"Camera.Average.Count", &CaptureSettings::AverageCount},
    {"Camera.Inside.Flg", &CaptureSettings::InsideFlg},
    {"Camera.Inside.T", &CaptureSettings::InsideT},
    {"Camera.Inside.Time", &CaptureSettings::InsideTime},
    {"Camera.Filter.Mode", &CaptureSettings::FilterMode},
};

// IOON and IOOFF are read-only byte fields, read but never written back. CounterOn has no key, so
// the reader clears it before reading.
const SettingKey<CounterSettings> kCounterKeys[] = {
    {"Counter.Time", &CounterSettings::Time},
    {"Counter.Mix", &CounterSettings::Mix},
    {"Counter.MixType", &CounterSettings::MixType},
    {"Counter.MinOn", &CounterSettings::MinOn},
    {"Counter.MaxOn", &CounterSettings::MaxOn},
    {"Counter.MinOffset", &CounterSettings::MinOffset},
    {"Counter.MaxOffset", &CounterSettings::MaxOffset},
    {"Counter.MinSize", &CounterSettings::MinSize},
    {"Counter.MaxSize", &CounterSettings::MaxSize},
    {"Counter.LineColor", &CounterSettings::LineColor},
    {"Counter.Wave", &CounterSettings::Wave},
    {"Counter.szWave", &CounterSettings::szWave},
    {"Counter.IO", &CounterSettings::IO},
    {"Counter.IOON", &CounterSettings::IOON, KA::ReadOnly},
    {"Counter.IOOFF", &CounterSettings::IOOFF, KA::ReadOnly},
    {"Counter.Mail", &CounterSettings::Mail},
    {"Counter.MailWait", &CounterSettings::MailWait},
    {"Target.Max", &CounterSettings::TargetMax},
    {"Target.Min", &CounterSettings::TargetMin},
    {"Target.Celsius.Max", &CounterSettings::TargetCelsiusMax},
    {"Target.Celsius.Min", &CounterSettings::TargetCelsiusMin},
};

// Counters and timestamps are write-only, so values left in the file never overwrite a window's
// own. SaveOnTrigger has no key.
const SettingKey<ImageSaveSettings> kImageSaveKeys[] = {
    {"Save.Name.Flg", &ImageSaveSettings::NameFlg},
    {"Save.Name.Naming", &ImageSaveSettings::NameNaming},
    {"Save.Name.Number", &ImageSaveSettings::NameNumber, KA::WriteOnly},
    {"Save.Name.Base", &ImageSaveSettings::NameBase},
    {"Save.Name.Type", &ImageSaveSettings::NameType},
    {"Save.Auto.Flg", &ImageSaveSettings::AutoFlg},
    {"Save.Auto.Time", &ImageSaveSettings::AutoTime},
    {"Save.Auto.Interval", &ImageSaveSettings::AutoInterval},
    {"Save.Auto.Start", &ImageSaveSettings::AutoStart, KA::WriteOnly},
    {"Save.Auto.Last", &ImageSaveSettings::AutoLast, KA::WriteOnly},
    {"Save.Auto.szDir", &ImageSaveSettings::AutoszDir},
    {"Save.Auto.Naming", &ImageSaveSettings::AutoNaming},
    {"Save.Auto.Number", &ImageSaveSettings::AutoNumber, KA::WriteOnly},
    {"Save.Auto.Base", &ImageSaveSettings::AutoBase},
    {"Save.Auto.Type", &ImageSaveSettings::AutoType},
};

// RecStartClock has no key; only Rec.Number is write-only.
const SettingKey<RecSettings> kRecKeys[] = {
    {"Rec.Auto", &RecSettings::Auto},
    {"Rec.Start", &RecSettings::Start},
    {"Rec.StartT", &RecSettings::StartT},
    {"Rec.StartTMode", &RecSettings::StartTMode},
    {"Rec.StartLock", &RecSettings::StartLock},
    {"Rec.End", &RecSettings::End},
    {"Rec.EndT", &RecSettings::EndT},
    {"Rec.EndTMode", &RecSettings::EndTMode},
    {"Rec.EndTime", &RecSettings::EndTime},
    {"Rec.EndTimeMode", &RecSettings::EndTimeMode},
    {"Rec.EndLock", &RecSettings::EndLock},
    {"Rec.szDir", &RecSettings::szDir},
    {"Rec.Naming", &RecSettings::Naming},
    {"Rec.Number", &RecSettings::Number, KA::WriteOnly},
    {"Rec.Base", &RecSettings::Base},
};

// Of the font only three parts are keys; each FontField names the font member and the part one key
// stores.
const SettingKey<MeasureSettings> kMeasureKeys[] = {
    {"Measure.Unit", &MeasureSettings::Unit},
    {"Measure.LineColor", &MeasureSettings::LineColor},
    {"Measure.LineSize", &MeasureSettings::LineSize},
    {"Measure.Font.lfHeight", FontField<MeasureSettings>{&MeasureSettings::Font, FontPart::Height}},
    {"Measure.Font.lfCharSet", FontField<MeasureSettings>{&MeasureSettings::Font, FontPart::CharSet}},
    {"Measure.Font.lfFaceName", FontField<MeasureSettings>{&MeasureSettings::Font, FontPart::FaceName}},
    {"Measure.TextColor", &MeasureSettings::TextColor},
};

using CF = FontField<ChartSettings>;
const SettingKey<ChartSettings> kChartKeys[] = {
    {"Chart.Min.Time", &ChartSettings::MinTime},
    {"Chart.Min.TimeUnit", &ChartSettings::MinTimeUnit},
    {"Chart.Min.TUnit", &ChartSettings::MinTUnit},
    {"Chart.Format", &ChartSettings::Format},
    {"Chart.Font.Min.lfHeight", CF{&ChartSettings::FontMin, FontPart::Height}},
    {"Chart.Font.Min.lfCharSet", CF{&ChartSettings::FontMin, FontPart::CharSet}},
    {"Chart.Font.Min.lfFaceName", CF{&ChartSettings::FontMin, FontPart::FaceName}},
    {"Chart.Font.Max.lfHeight", CF{&ChartSettings::FontMax, FontPart::Height}},
    {"Chart.Font.Max.lfCharSet", CF{&ChartSettings::FontMax, FontPart::CharSet}},
    {"Chart.Font.Max.lfFaceName", CF{&ChartSettings::FontMax, FontPart::FaceName}},
    {"Chart.Font.Avg.lfHeight", CF{&ChartSettings::FontAvg, FontPart::Height}},
    {"Chart.Font.Avg.lfCharSet", CF{&ChartSettings::FontAvg, FontPart::CharSet}},
    {"Chart.Font.Avg.lfFaceName", CF{&ChartSettings::FontAvg, FontPart::FaceName}},
    {"Chart.Color.Min", &ChartSettings::ColorMin},
    {"Chart.Color.Max", &ChartSettings::ColorMax},
    {"Chart.Color.Avg", &ChartSettings::ColorAvg},
};

// Reads an integer key with the current value as default.
int ReadInt(const pyr::IniFile& ini, std::string_view section, const char* key, int current) {
    return ini.GetInt(section, key, current);
}

} // namespace

// The tables are exposed as spans so other settings files can walk the same keys.
std::span<const SettingKey<CaptureSettings>> CaptureSettingKeys() { return kCaptureKeys; }
std::span<const SettingKey<CounterSettings>> CounterSettingKeys() { return kCounterKeys; }
std::span<const SettingKey<ImageSaveSettings>> ImageSaveSettingKeys() { return kImageSaveKeys; }
std::span<const SettingKey<RecSettings>> RecSettingKeys() { return kRecKeys; }
std::span<const SettingKey<MeasureSettings>> MeasureSettingKeys() { return kMeasureKeys; }
std::span<const SettingKey<ChartSettings>> ChartSettingKeys() { return kChartKeys; }

// ---------------------------------------------------------------------------

double ReadProfileDouble(const pyr::IniFile& ini, std::string_view section, std::string_view key, double def) {
    // A missing key returns def after a round trip through "%f" text, so it keeps six decimals:
    // -2.0 reads back as -2.0, but 0.0000004 comes back as 0. The 64 is the text limit including
    // the terminator.
    const std::string defText = pyr::FormatDouble("%f", def);
    return pyr::ParseDouble(ini.GetString(section, key, defText, 64));
}

double ReadProfileDouble(std::string_view section, std::string_view key, double def, const std::string& path) {
    // Same rule as above, read straight from the file at path.
    const std::string defText = pyr::FormatDouble("%f", def);
    return pyr::ParseDouble(pyr::ReadProfileString(section, key, defText, 64, path));
}

template <class Block>
std::string FormatSettingValue(const Block& block, const SettingField<Block>& field) {
    // Each if constexpr branch handles one variant alternative. A uint32_t field is printed
    // through int, so 4294967295 is written as "-1"; the reader's cast back to uint32_t restores
    // it.
    return std::visit(
        [&](const auto& f) -> std::string {
            using F = std::decay_t<decltype(f)>;
            if constexpr (std::is_same_v<F, int Block::*>) {
                return pyr::FormatC("%d", block.*f);
            } else if constexpr (std::is_same_v<F, uint32_t Block::*>) {
                return pyr::FormatC("%d", static_cast<int>(block.*f));
            } else if constexpr (std::is_same_v<F, uint8_t Block::*>) {
                return pyr::FormatC("%u", static_cast<unsigned>(block.*f));
            } else if constexpr (std::is_same_v<F, float Block::*>) {
                return pyr::FormatDouble("%f", static_cast<double>(block.*f));
            } else if constexpr (std::is_same_v<F, std::string Block::*>) {
                return block.*f;
            } else {
                // The remaining alternative is FontField: one part of the named font member.
                const LogFont& font = block.*(f.font);
                switch (f.part) {
                case FontPart::Height:
                    return pyr::FormatC("%d", font.height);
                case FontPart::CharSet:
                    return pyr::FormatC("%u", static_cast<unsigned>(font.charSet));
                case FontPart::FaceName:
                    return font.faceName;
                }
                // Reached only for a FontPart value outside the enumerators.
                return std::string();
            }
        },
        field);
}

template <class Block>
void ReadSettingKeys(const pyr::IniFile& ini, std::string_view section, Block& block,
                     std::span<const SettingKey<Block>> keys) {
    for (const SettingKey<Block>& k : keys) {
        // Write-only keys are skipped, so the field keeps its value in memory.
        if (k.access == KeyAccess::WriteOnly) continue;
        std::visit(
            [&](const auto& f) {
                using F = std::decay_t<decltype(f)>;
                if constexpr (std::is_same_v<F, int Block::*>) {
                    // The current value is the default, so a missing key leaves the field as it
                    // was.
                    block.*f = ReadInt(ini, section, k.key, block.*f);
                } else if constexpr (std::is_same_v<F, uint32_t Block::*>) {
                    block.*f = static_cast<uint32_t>(ReadInt(ini, section, k.key, static_cast<int>(block.*f)));
                } else if constexpr (std::is_same_v<F, uint8_t Block::*>) {
                    // Only the low 8 bits are kept: 300 is stored as 44.
                    block.*f = static_cast<uint8_t>(ReadInt(ini, section, k.key, block.*f) & 0xFF);
                } else if constexpr (std::is_same_v<F, float Block::*>) {
                    // The float goes through the "%f" default rule of ReadProfileDouble.
                    block.*f = static_cast<float>(ReadProfileDouble(ini, section, k.key, block.*f));
                } else if constexpr (std::is_same_v<F, std::string Block::*>) {
                    // Texts are limited to kPathChars including the terminator.
                    block.*f = ini.GetString(section, k.key, block.*f, kPathChars);
                } else {
                    LogFont& font = block.*(f.font);
                    switch (f.part) {
                    case FontPart::Height:
                        font.height = ReadInt(ini, section, k.key, font.height);
                        break;
                    case FontPart::CharSet:
                        font.charSet = static_cast<uint8_t>(ReadInt(ini, section, k.key, font.charSet) & 0xFF);
                        break;
                    case FontPart::FaceName:
                        // Face names are limited to kFaceNameChars including the terminator.
                        font.faceName = ini.GetString(section, k.key, font.faceName, kFaceNameChars);
                        break;
                    }
                }
            },
            k.field);
    }
}

template <class Block>
bool WriteSettingKeys(pyr::IniFile& ini, std::string_view section, const Block& block,
                      std::span<const SettingKey<Block>> keys) {
    bool ok = true;
    for (const SettingKey<Block>& k : keys) {
        // Read-only keys are never written, so values already in the file stay as they are.
        if (k.access == KeyAccess::ReadOnly) continue;
        // The call comes before "&& ok", so every key is still attempted after one fails.
        ok = ini.SetString(section, k.key, FormatSettingValue(block, k.field)) && ok;
    }
    return ok;
}

// The templates are defined in this file, so these explicit instantiations give other files the
// six block types; a new block type needs its own line here.
#define PYR_SETTINGS_INSTANTIATE(Block)                                                                  \
    template std::string FormatSettingValue<Block>(const Block&, const SettingField<Block>&);           \
    template void ReadSettingKeys<Block>(const pyr::IniFile&, std::string_view, Block&,                  \
                                         std::span<const SettingKey<Block>>);                            \
    template bool WriteSettingKeys<Block>(pyr::IniFile&, std::string_view, const Block&,                 \
                                          std::span<const SettingKey<Block>>);

PYR_SETTINGS_INSTANTIATE(CaptureSettings)
PYR_SETTINGS_INSTANTIATE(CounterSettings)
PYR_SETTINGS_INSTANTIATE(ImageSaveSettings)
PYR_SETTINGS_INSTANTIATE(RecSettings)
PYR_SETTINGS_INSTANTIATE(MeasureSettings)
PYR_SETTINGS_INSTANTIATE(ChartSettings)
#undef PYR_SETTINGS_INSTANTIATE

// ---------------------------------------------------------------------------

void ClampSettings(SettingsBlocks& b) {
    // Frame rate and averaging count are kept at least 1 because they serve as divisors.
    b.Capture.Fps = std::max(b.Capture.Fps, 1);
    b.Capture.AverageCount = std::max(b.Capture.AverageCount, 1);
    ClampNucTime(b.Capture);
    b.Counter.Time = std::max(b.Counter.Time, 1);
    // The format is an index into a six-entry table.
    b.Chart.Format = std::clamp(b.Chart.Format, 0, 5);
    // The limit depends on the unit, so the interval in milliseconds stays inside int.
    b.Chart.MinTime = std::clamp(b.Chart.MinTime, 0, MaxChartMinTime(b.Chart.MinTimeUnit));
}

void ReadSettingsBlocks(const pyr::IniFile& ini, std::string_view section, SettingsBlocks& b) {
    ReadSettingKeys(ini, section, b.Capture, CaptureSettingKeys());
    // CounterOn has no key, so it is cleared here; a reused block never keeps a running counter.
    b.Counter.CounterOn = 0;
    ReadSettingKeys(ini, section, b.Counter, CounterSettingKeys());
    ReadSettingKeys(ini, section, b.ImageSave, ImageSaveSettingKeys());
    ReadSettingKeys(ini, section, b.Rec, RecSettingKeys());
    ReadSettingKeys(ini, section, b.Measure, MeasureSettingKeys());
    ReadSettingKeys(ini, section, b.Chart, ChartSettingKeys());
    // Clamping comes after every read, so it also covers values kept from before.
    ClampSettings(b);
}

bool WriteSettingsBlocks(pyr::IniFile& ini, std::string_view section, const SettingsBlocks& b) {
    // Each block is written even after an earlier one fails; ok reports whether any failed.
    bool ok = WriteSettingKeys(ini, section, b.Capture, CaptureSettingKeys());
    ok = WriteSettingKeys(ini, section, b.Counter, CounterSettingKeys()) && ok;
    ok = WriteSettingKeys(ini, section, b.ImageSave, ImageSaveSettingKeys()) && ok;
    ok = WriteSettingKeys(ini, section, b.Rec, RecSettingKeys()) && ok;
    ok = WriteSettingKeys(ini, section, b.Measure, MeasureSettingKeys()) && ok;
    ok = WriteSettingKeys(ini, section, b.Chart, ChartSettingKeys()) && ok;
    return ok;
}

int ShapeSampleIntervalMs(const ChartSettings& chart) {
    // A window's copy may hold any typed value: keep the product inside int.
    const int64_t t = std::clamp(chart.MinTime, 0, MaxChartMinTime(chart.MinTimeUnit));
    switch (chart.MinTimeUnit) {
    case 0:
        return t == 0 ? 500 : static_cast<int>(t * 1000);
    case 1:
        return t == 0 ? 30000 : static_cast<int>(t * 60000);
    default:
        return 1000;
    }
}

// ---------------------------------------------------------------------------
// What the setting pages store

int ParseTypedInt(std::string_view text) {
    // White space, then an optional sign, then the digits: "+12abc" gives 12 and "abc" gives 0.
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // The value saturates at INT_MAX + 1 so that "-2147483648" reaches INT_MIN exactly and
        // long digit strings cannot overflow int64_t. The final clamp turns a positive 2147483648
        // into INT_MAX.
        if (value > int64_t(INT_MAX) + 1) value = int64_t(INT_MAX) + 1;  // saturate, keep reading digits
    }
    if (negative) value = -value;
    return static_cast<int>(std::clamp<int64_t>(value, INT_MIN, INT_MAX));
}

float ParseTypedDecimal(std::string_view text) {
    const double v = pyr::ParseDouble(text);
    // NaN and infinities give 0; the clamp keeps finite doubles inside the float range before the
    // cast.
    if (!std::isfinite(v)) return 0.0f;
    const double limit = 3.0e38;  // inside float
    return static_cast<float>(std::clamp(v, -limit, limit));
}

std::string FormatTypedDecimal(float value) { return pyr::FormatDouble("%.1f", value); }

void ClampNucTime(CaptureSettings& s) { s.NucTime = std::max(s.NucTime, kTypedMinNucTimeSeconds); }

void ClampTypedValues(CaptureSettings& s) {
    // NUC time is clamped first, with the same rule the settings reader applies.
    ClampNucTime(s);
    s.Fps = std::clamp(s.Fps, kTypedMinFps, kTypedMaxFps);
    s.AverageCount = std::clamp(s.AverageCount, kTypedMinAverageCount, kTypedMaxAverageCount);
    s.InsideTime = std::max(s.InsideTime, kTypedMinInsideTimeSeconds);
}

void ClampTypedValues(CounterSettings& s) {
    // MinSize is raised before MaxSize is compared to it, so MinSize 0 with MaxSize 0 ends as 1
    // and 1.
    s.Time = std::max(s.Time, kTypedMinCounterTimeMs);
    s.MinSize = std::max(s.MinSize, kTypedMinCounterSize);
    s.MaxSize = std::max(s.MaxSize, s.MinSize);
}

void ClampTypedValues(ImageSaveSettings& s) {
    s.AutoTime = std::max(s.AutoTime, kTypedMinIntervalOrTime);
    s.AutoInterval = std::max(s.AutoInterval, kTypedMinIntervalOrTime);
}

void ClampTypedValues(RecSettings& s) { s.EndTime = std::max(s.EndTime, kTypedMinIntervalOrTime); }

void ClampTypedValues(MeasureSettings& s) {
    s.LineSize = std::clamp(s.LineSize, kTypedMinMeasureLineSize, kTypedMaxMeasureLineSize);
}

void ClampTypedValues(ChartSettings& s) {
    // 60 is the top of the spin's range, not the unit limit that ClampSettings uses.
    s.MinTime = std::clamp(s.MinTime, 0, kTypedMaxChartIntervalPosition);
    s.Format = std::clamp(s.Format, 0, 5);
}

NucBoxes NucBoxesFromSettings(const CaptureSettings& s) {
    NucBoxes b;
    // When off (NucFlg 0), the boxes show the remembered bits: NucFlg 0 with NucFlgLast 3 gives
    // off, periodic and onTemperature all checked.
    const int bits = s.NucFlg == 0 ? s.NucFlgLast : s.NucFlg;
    b.off = s.NucFlg == 0;
    b.periodic = (bits & 1) != 0;
    b.onTemperature = (bits & 2) != 0;
    return b;
}

void RememberNucBox(CaptureSettings& s, int bit, bool checked) {
    // Only NucFlgLast changes; bit is 0 or 1, and NucFlg waits for StoreNucBoxes.
    const int mask = 1 << bit;
    s.NucFlgLast = checked ? (s.NucFlgLast | mask) : (s.NucFlgLast & ~mask);
}

void StoreNucBoxes(CaptureSettings& s, const NucBoxes& boxes) {
    if (boxes.off) {
        s.NucFlg = 0;
        return;
    }
    // Periodic alone gives 1, both boxes give 3, and neither box gives 0; the result is also
    // remembered in NucFlgLast.
    s.NucFlg = (boxes.periodic ? 1 : 0) | (boxes.onTemperature ? 2 : 0);
    s.NucFlgLast = s.NucFlg;
}

pyr::SystemTime RecStartClockForPicker(const pyr::SystemTime& clock) {
    // A year before 1900 shows local time at epoch second 0.
    if (clock.year < 1900) return pyr::ToLocalTime(0);
    pyr::SystemTime t = clock;
    t.dayOfWeek = 0;
    t.milliseconds = 0;
    return t;
}

std::string ChartIntervalText(int position) {
    // The spin's position 0 stands for half a second, which ShapeSampleIntervalMs turns into 500
    // ms.
    return position == 0 ? std::string("0.5") : pyr::FormatC("%d", position);
}

int ChartIntervalFromText(std::string_view text) {
    // "0.5" is read as the integer 0 and maps back to position 0; values past 60 stop at 60.
    return std::clamp(ParseTypedInt(text), 0, kTypedMaxChartIntervalPosition);
}

std::string ChartFormatSample(int index, std::string_view format) {
    // 1 hour 23 minutes 45 seconds, as each pair of entries counts it.
    static const char* const kPlain[3] = {"%d:%d:%d", "%d:%d", "%d"};
    // The index is taken modulo 3 and kept non-negative: 4 gives 1, and -1 gives 2.
    const int kind = ((index % 3) + 3) % 3;
    std::string f(format);
    // A format that FormatsCompatible rejects for this kind's arguments is replaced by the plain
    // format before it is filled.
    if (!FormatsCompatible(f, kPlain[kind])) f = kPlain[kind];
    switch (kind) {
    case 0: return pyr::FormatC(f.c_str(), 1, 23, 45);
    // 83 minutes 45 seconds, the same span in minutes; 5025 is the same span in seconds.
    case 1: return pyr::FormatC(f.c_str(), 83, 45);
    default: return pyr::FormatC(f.c_str(), 5025);
    }
}

CounterSettings CounterDefaultsKeepingState(const CounterSettings& defaults, const CounterSettings& current) {
    // A copy of the defaults in which only CounterOn is taken from the window's block.
    CounterSettings s = defaults;
    s.CounterOn = current.CounterOn;
    return s;
}
