/*
 * Reads and writes a live window's settings file through an INI file object. Five blocks of
 * application settings go to "Option" through key tables built once from the application's key
 * lists. The display and camera state goes to "Status" through a list of slots that point into the
 * record. The placement goes to "Window". Loading reads nothing unless the file holds the "Window"
 * max key, and each read passes the record's current value as its default. Writing first loads any
 * existing file so lines it does not touch stay, and it reports false if any single set or the
 * final save fails.
 */
#include "capture/WindowSettingsFile.h"

#include "platform/Number.h"
#include "platform/Profile.h"

#include <cmath>
#include <string_view>
#include <variant>
#include <vector>

namespace {

// A window file's keys of one block: the application's entries for those
// names, in the window file's order, plus keys only window files have.
template <class Block>
std::vector<SettingKey<Block>> WindowKeys(std::span<const SettingKey<Block>> appKeys,
                                          std::initializer_list<std::string_view> names,
                                          std::initializer_list<SettingKey<Block>> extra = {}) {
    // Keys come out in the order of names, not of appKeys. A name matched in both appKeys and
    // extra, or more than once in either, is pushed once per match. A name found in neither is
    // dropped without notice, so it is never read or written.
    std::vector<SettingKey<Block>> keys;
    for (std::string_view name : names) {
        for (const SettingKey<Block>& k : appKeys) {
            if (name == k.key) keys.push_back(k);
        }
        for (const SettingKey<Block>& k : extra) {
            if (name == k.key) keys.push_back(k);
        }
    }
    return keys;
}

// Built on first call and kept for the program's life. Camera.Nuc.FlgLast comes from the extra
// list, bound to NucFlgLast; each other name is stored only if CaptureSettingKeys has an entry of
// that name.
const std::vector<SettingKey<CaptureSettings>>& CaptureKeys() {
    static const auto keys = WindowKeys<CaptureSettings>(
        CaptureSettingKeys(),
        {"Camera.Nuc.Flg", "Camera.Nuc.FlgLast", "Camera.Nuc.Time", "Camera.Nuc.Last", "Camera.Fps",
         "Camera.Average.Flg", "Camera.Average.Count"},
        {{"Camera.Nuc.FlgLast", &CaptureSettings::NucFlgLast}});
    return keys;
}

const std::vector<SettingKey<CounterSettings>>& CounterKeys() {
    static const auto keys = WindowKeys<CounterSettings>(
        CounterSettingKeys(), {"Counter.Time", "Counter.Mix", "Counter.MixType", "Counter.MinOn", "Counter.MaxOn",
                               "Counter.MinSize", "Counter.MaxSize", "Counter.LineColor"});
    return keys;
}

const std::vector<SettingKey<ImageSaveSettings>>& ImageSaveKeys() {
    static const auto keys = WindowKeys<ImageSaveSettings>(
        ImageSaveSettingKeys(),
        {"Save.Name.Flg", "Save.Name.Naming", "Save.Name.Number", "Save.Name.Type", "Save.Auto.Flg", "Save.Auto.Time",
         "Save.Auto.Interval", "Save.Auto.Start", "Save.Auto.Last", "Save.Auto.Naming", "Save.Auto.Number",
         "Save.Auto.Type", "Save.Name.Base", "Save.Auto.szDir", "Save.Auto.Base"});
    return keys;
}

const std::vector<SettingKey<RecSettings>>& RecKeys() {
    static const auto keys = WindowKeys<RecSettings>(
        RecSettingKeys(), {"Rec.Auto", "Rec.Start", "Rec.StartT", "Rec.StartTMode", "Rec.StartLock", "Rec.End",
                           "Rec.EndT", "Rec.EndTMode", "Rec.EndTime", "Rec.EndTimeMode", "Rec.EndLock", "Rec.Naming",
                           "Rec.Number", "Rec.szDir", "Rec.Base"});
    return keys;
}

const std::vector<SettingKey<MeasureSettings>>& MeasureKeys() {
    static const auto keys = WindowKeys<MeasureSettings>(
        MeasureSettingKeys(), {"Measure.Unit", "Measure.LineColor", "Measure.LineSize", "Measure.Font.lfHeight",
                               "Measure.Font.lfCharSet", "Measure.TextColor", "Measure.Font.lfFaceName"});
    return keys;
}

// Section "Status": where each key lives and how it is stored.
enum class StatusKind { Int, Whole, Celsius, Byte, Text };
using StatusField = std::variant<int*, double*, pyr::Relaxed<int32_t>*, pyr::Relaxed<float>*, uint8_t*, std::string*>;
// One "Status" key: the field of a WindowSettings record it reads and writes, and the kind that
// chooses how the value is written as text.
struct StatusSlot {
    const char* key;
    StatusField field;
    StatusKind kind;
};

// Builds the slots afresh on each call with pointers into w, so the list must not be used after w
// is gone. The order here is the order the keys are read and written. Whole marks fields written
// truncated to an integer; Celsius marks fields written with a fraction.
std::vector<StatusSlot> StatusSlots(WindowSettings& w) {
    using K = StatusKind;
    WindowStatus& s = w.Status;
    ColorTableState& c = w.Range;
    CameraSelection& cam = w.Camera;
    return {
        {"MoveCursor", &s.MoveCursor, K::Int},
        {"Flg.Cursor.x", &s.CursorX, K::Whole},
        {"Flg.Cursor.y", &s.CursorY, K::Whole},
        {"Flg.Cross.x", &s.CrossX, K::Whole},
        {"Flg.Cross.y", &s.CrossY, K::Whole},
        {"ColorTable.Auto", &c.Auto, K::Int},
        {"ColorTable.Type", &c.Type, K::Int},
        {"ColorTable.ResetTimer", &c.ResetTimer, K::Int},
        {"ColorTable.Sensor.Max", &c.SensorMax, K::Int},
        {"ColorTable.Sensor.Min", &c.SensorMin, K::Int},
        {"ColorTable.Sensor.Celsius.Max", &c.SensorCelsiusMax, K::Whole},
        {"ColorTable.Sensor.Celsius.Min", &c.SensorCelsiusMin, K::Whole},
        {"ColorTable.Target.Max", &c.TargetMax, K::Int},
        {"ColorTable.Target.Min", &c.TargetMin, K::Int},
        {"ColorTable.Target.Celsius.Max", &c.TargetCelsiusMax, K::Celsius},
        {"ColorTable.Target.Celsius.Min", &c.TargetCelsiusMin, K::Celsius},
        {"Image.Scale", &s.ImageScale, K::Int},
        {"Image.Pos.x", &s.ImagePosX, K::Whole},
        {"Image.Pos.y", &s.ImagePosY, K::Whole},
        {"Fps.WaitTime", &s.FpsWaitTime, K::Int},
        {"Camera.Type", &cam.Type, K::Int},
        {"Camera.IP1", &cam.Ip[0], K::Byte},
        {"Camera.IP2", &cam.Ip[1], K::Byte},
        {"Camera.IP3", &cam.Ip[2], K::Byte},
        {"Camera.IP4", &cam.Ip[3], K::Byte},
        {"Camera.Range", &cam.Range, K::Int},
        {"Camera.Size.TH", &cam.Size.th, K::Int},
        {"Camera.Size.EH", &cam.Size.eh, K::Int},
        {"Camera.Size.EHS", &cam.Size.ehs, K::Int},
        {"Camera.Size.TV", &cam.Size.tv, K::Int},
        {"Camera.Size.EV", &cam.Size.ev, K::Int},
        {"Camera.Size.EVS", &cam.Size.evs, K::Int},
        {"Camera.Table", &cam.Table, K::Text},
    };
}

// The integer part of a value that is stored whole, kept inside int.
int WholePart(double v) {
    // NaN and infinities become 0, and values beyond int's range clamp to its ends before the
    // cast. The cast truncates toward zero: 3.9 gives 3, -3.9 gives -3, and 1e12 gives 2147483647.
    if (!std::isfinite(v)) return 0;
    if (v >= 2147483647.0) return 2147483647;
    if (v <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int>(v);
}

// std::visit picks the branch by the pointer's type: strings are written as they are, bytes as
// unsigned decimals, and every other field through double. Only Celsius keeps its fraction; a
// cursor at 12.7 is written as "12".
std::string FormatStatus(const StatusSlot& k) {
    return std::visit(
        [&](auto* f) -> std::string {
            using F = std::remove_pointer_t<decltype(f)>;
            if constexpr (std::is_same_v<F, std::string>) {
                return *f;
            } else if constexpr (std::is_same_v<F, uint8_t>) {
                return pyr::FormatC("%u", static_cast<unsigned>(*f));
            } else {
                const double v = static_cast<double>(*f);
                if (k.kind == StatusKind::Celsius) return pyr::FormatDouble("%f", v);
                return pyr::FormatC("%d", WholePart(v));
            }
        },
        k.field);
}

void ReadStatus(const pyr::IniFile& ini, WindowSettings& w) {
    const char* section = kWindowStatusSection;
    for (const StatusSlot& k : StatusSlots(w)) {
        std::visit(
            [&](auto* f) {
                using F = std::remove_pointer_t<decltype(f)>;
                // Each branch passes the field's current value as the default, so a missing key
                // leaves it unchanged. A byte keeps only the low eight bits of the stored integer,
                // so 300 reads back as 44. A Celsius value is read as a double and narrowed to
                // float.
                if constexpr (std::is_same_v<F, std::string>) {
                    *f = ini.GetString(section, k.key, *f, kPathChars);
                } else if constexpr (std::is_same_v<F, uint8_t>) {
                    *f = static_cast<uint8_t>(ini.GetInt(section, k.key, *f) & 0xFF);
                } else if (k.kind == StatusKind::Celsius) {
                    *f = static_cast<float>(ReadProfileDouble(ini, section, k.key, static_cast<double>(*f)));
                } else {
                    // Fractions stored whole come back as integers.
                    *f = ini.GetInt(section, k.key, WholePart(static_cast<double>(*f)));
                }
            },
            k.field);
    }
}

} // namespace

bool LoadWindowSettings(const std::string& path, WindowSettings& w) {
    pyr::IniFile ini;
    // Without a loadable file or the "Window" max key, w is left as it was and false is returned.
    if (!ini.Load(path) || !ini.Find(kWindowPlacementSection, kWindowMaxKey)) return false;
    const char* option = kWindowOptionSection;
    ReadSettingKeys<CaptureSettings>(ini, option, w.Capture, CaptureKeys());
    // Applied after the read, so a Camera.Nuc.Time value taken from the file is clamped
    // (ClampNucTime) before any use.
    ClampNucTime(w.Capture);
    // Set before the counter keys are read, so the counter stays off unless one of those keys sets
    // it.
    w.Counter.CounterOn = 0;
    ReadSettingKeys<CounterSettings>(ini, option, w.Counter, CounterKeys());
    ReadSettingKeys<ImageSaveSettings>(ini, option, w.ImageSave, ImageSaveKeys());
    ReadSettingKeys<RecSettings>(ini, option, w.Rec, RecKeys());
    ReadSettingKeys<MeasureSettings>(ini, option, w.Measure, MeasureKeys());
    ReadStatus(ini, w);
    return true;
}

void LoadWindowPlacement(const std::string& path, WindowPlacementRecord& p) {
    pyr::IniFile ini;
    // Load's result is ignored; each field passes its current value as the default, so keys the
    // file lacks leave the field as it was.
    ini.Load(path);
    const char* section = kWindowPlacementSection;
    p.Max = ini.GetInt(section, kWindowMaxKey, p.Max);
    p.Left = ini.GetInt(section, "Window_Left", p.Left);
    p.Right = ini.GetInt(section, "Window_Right", p.Right);
    p.Top = ini.GetInt(section, "Window_Top", p.Top);
    p.Bottom = ini.GetInt(section, "Window_Bottom", p.Bottom);
}

bool WriteSettings(const std::string& path, const WindowSettings& w) {
    pyr::IniFile ini;
    // An existing file is loaded first so its other sections and keys are written back. A load
    // failure is ignored, and the file then starts empty.
    ini.Load(path);
    const char* option = kWindowOptionSection;
    bool ok = WriteSettingKeys<CaptureSettings>(ini, option, w.Capture, CaptureKeys());
    // The call comes before "&& ok" so every block is still written after an earlier failure.
    ok = WriteSettingKeys<CounterSettings>(ini, option, w.Counter, CounterKeys()) && ok;
    ok = WriteSettingKeys<ImageSaveSettings>(ini, option, w.ImageSave, ImageSaveKeys()) && ok;
    ok = WriteSettingKeys<RecSettings>(ini, option, w.Rec, RecKeys()) && ok;
    ok = WriteSettingKeys<MeasureSettings>(ini, option, w.Measure, MeasureKeys()) && ok;
    // The slots are only read here.
    for (const StatusSlot& k : StatusSlots(const_cast<WindowSettings&>(w))) {
        ok = ini.SetString(kWindowStatusSection, k.key, FormatStatus(k)) && ok;
    }
    const WindowPlacementRecord& p = w.Placement;
    const char* section = kWindowPlacementSection;
    // Any nonzero Max is written as 1.
    ok = ini.SetString(section, kWindowMaxKey, pyr::FormatC("%d", p.Max ? 1 : 0)) && ok;
    ok = ini.SetString(section, "Window_Left", pyr::FormatC("%d", p.Left)) && ok;
    ok = ini.SetString(section, "Window_Right", pyr::FormatC("%d", p.Right)) && ok;
    ok = ini.SetString(section, "Window_Top", pyr::FormatC("%d", p.Top)) && ok;
    ok = ini.SetString(section, "Window_Bottom", pyr::FormatC("%d", p.Bottom)) && ok;
    // The save is tried even when a set failed; either failure makes the result false.
    return ini.Save(path) && ok;
}

bool SaveSettingsFile(std::string& settingsPath, const WindowSettings& w, const SettingsFileChooser& choose,
                      std::string* failedPath) {
    if (!choose) return false;
    std::string name = settingsPath;
    // The folder is cut at the last '/' before the extension is looked for, so a dot in a folder
    // name is not taken as one: "/data/v1.2/cam.set" proposes "cam". A name without a dot stays
    // whole.
    if (const size_t slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
    if (const size_t dot = name.rfind('.'); dot != std::string::npos) name.erase(dot);
    const std::optional<std::string> chosen = choose(name);
    // An empty answer counts as a cancel.
    if (!chosen || chosen->empty()) return false;
    if (!WriteSettings(*chosen, w)) {
        if (failedPath) *failedPath = *chosen;
        return false;
    }
    // Changed only after a successful write, so a failed save keeps the old path.
    settingsPath = *chosen;
    return true;
}
