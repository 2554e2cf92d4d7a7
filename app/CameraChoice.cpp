/*
 * Answers the camera selection dialogs' questions from the model table, a device probe and the
 * settings file: how a model is reached, which USB instances are present, which range string ids
 * to list, a model's frame geometry and the remembered new-camera choice. The settings readers
 * start from defaults and let each stored key override them, so an empty path or a missing key
 * yields the default. The save writes section "New" in one call, and the OK rule combines a
 * model's reach with a check that the table path names a regular file.
 */
#include "app/CameraChoice.h"

#include "app/Language.h"
#include "camera/device/CameraDevice.h"
#include "camera/thermo/DefaultTable.h"
#include "platform/DeviceIo.h"
#include "platform/Number.h"
#include "platform/Profile.h"

#include <filesystem>

namespace {

// Ceiling for an address octet: ReadOctet rejects values above it, while ReadWindowAddress masks
// with it to keep the low byte.
constexpr int kMaxOctet = 255;
constexpr size_t kTablePathChars = 260;
constexpr int kRangeModelK17 = 12;
constexpr uint32_t kRangeLowC = 5504, kRangeHighC = 5505, kRangeLowF = 5506, kRangeHighF = 5507;
constexpr uint32_t kRangeK17LowC = 5421, kRangeK17LowF = 5422;

// The error_code overload keeps a missing or unreadable path from throwing; any such error reads
// as false.
bool IsFile(const std::string& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

// A stored value outside 0 to 255 is replaced by def rather than truncated, so 300 gives def, not
// 44.
int ReadOctet(const std::string& path, const char* section, const std::string& key, uint8_t def) {
    const int v = pyr::ReadProfileInt(section, key, def, path);
    return v < 0 || v > kMaxOctet ? def : v;
}

} // namespace

ModelReach ReachOfModel(int cameraType) {
    const CameraModelInfo* m = CameraModelForType(cameraType);
    if (m == nullptr) return ModelReach::None;
    switch (m->transport) {
    case CameraTransport::Usb: return ModelReach::Usb;
    case CameraTransport::Lan2:
    case CameraTransport::Lan3: return ModelReach::NetAddress;
    case CameraTransport::HwAddress: return ModelReach::HwAddress;
    }
    // A model absent from the table, or a transport the switch does not name, is None, which
    // NewCameraOkAllowed refuses.
    return ModelReach::None;
}

std::vector<ProbedDevice> ProbeDevices(int cameraType, bool* unanswered) {
    std::vector<ProbedDevice> found;
    // Cleared first so that a non-USB model or an early return reports no hang.
    if (unanswered) *unanswered = false;
    if (ReachOfModel(cameraType) != ModelReach::Usb) return found;
    // The probe's one time limit: a device that does not answer ends it, and
    // says so.
    const pyr::DeviceCallLimit limit(kCameraCallLimitMs);
    CameraDevice probe;  // released again when the probe is done
    const bool made = probe.FillForCameraType(cameraType);
    // Checked right after the fill, so only the fill's time counts toward unanswered; the presence
    // loop below is not timed.
    if (unanswered) *unanswered = limit.Over();
    if (!made) return found;
    const int count = probe.GetMaxDevices();
    for (int n = 0; n < count; ++n) {
        // Labels count from 1 while instances count from 0, so instance 0 shows as "Device 1".
        if (probe.IsDevicePresent(n)) found.push_back({n, pyr::FormatC("Device %d", n + 1)});
    }
    probe.Release();
    return found;
}

std::vector<uint32_t> RangeStringIds(int cameraType, int language) {
    std::vector<uint32_t> ids;
    // Model type kRangeModelK17 swaps only the low-range ids, and the high ids are shared; English
    // adds the Fahrenheit pair, giving four entries instead of two.
    if (cameraType == kRangeModelK17) {
        ids = {kRangeK17LowC, kRangeHighC};
        if (language == kLanguageEnglish) ids.insert(ids.end(), {kRangeK17LowF, kRangeHighF});
    } else {
        ids = {kRangeLowC, kRangeHighC};
        if (language == kLanguageEnglish) ids.insert(ids.end(), {kRangeLowF, kRangeHighF});
    }
    return ids;
}

CameraSize ReadCameraSize(int cameraType, const std::string& iniPath) {
    const CameraModelInfo* m = CameraModelForType(cameraType);
    if (m == nullptr) return {};
    const CameraSizeClassInfo& info = SizeClassInfo(m->sizeClass);
    const CameraSizeKeys keys = SizeClassKeys(m->sizeClass);
    CameraSize z = info.defaults;
    if (iniPath.empty()) return z;
    z.th = pyr::ReadProfileInt(kCameraSection, keys.th, z.th, iniPath);
    z.eh = pyr::ReadProfileInt(kCameraSection, keys.eh, z.eh, iniPath);
    z.ehs = pyr::ReadProfileInt(kCameraSection, keys.ehs, z.ehs, iniPath);
    z.tv = pyr::ReadProfileInt(kCameraSection, keys.tv, z.tv, iniPath);
    z.ev = pyr::ReadProfileInt(kCameraSection, keys.ev, z.ev, iniPath);
    z.evs = pyr::ReadProfileInt(kCameraSection, keys.evs, z.evs, iniPath);
    return z;
}

NewCameraDefaults LoadNewCameraDefaults(const std::string& iniPath, const std::string& programFolder) {
    NewCameraDefaults d;
    const std::string preferred = programFolder + kDefaultTableName;
    // The preferred table becomes the fallback only when that file exists; otherwise the
    // alternative name is used without checking it.
    const std::string fallback = IsFile(preferred) ? preferred : programFolder + kDefaultTableAltName;
    d.table = iniPath.empty() ? fallback : pyr::ReadProfileString(kNewSection, "TableName", fallback, kTablePathChars, iniPath);
    // A stored but empty TableName also falls back.
    if (d.table.empty()) d.table = fallback;
    // Without a settings file, the address keeps kDefaultCameraAddress from the struct's
    // initialiser.
    if (!iniPath.empty()) d.address = ReadAddress(iniPath, kNewSection, "IP");
    return d;
}

bool SaveNewCameraDefaults(const std::string& iniPath, const NewCameraDefaults& d) {
    if (iniPath.empty()) return false;
    // One replacement of the settings file for the whole choice.
    std::vector<std::pair<std::string, std::string>> entries = {{"TableName", d.table}};
    // Octets go under IP1 to IP4, the keys LoadNewCameraDefaults reads back through ReadAddress
    // with the prefix "IP".
    for (size_t i = 0; i < d.address.size(); ++i)
        entries.emplace_back("IP" + std::to_string(i + 1), std::to_string(d.address[i]));
    return pyr::WriteProfileStrings(kNewSection, entries, iniPath);
}

std::array<uint8_t, 4> ReadAddress(const std::string& path, const char* section, const char* keyPrefix) {
    std::array<uint8_t, 4> a = kDefaultCameraAddress;
    for (size_t i = 0; i < a.size(); ++i)
        a[i] = uint8_t(ReadOctet(path, section, keyPrefix + std::to_string(i + 1), kDefaultCameraAddress[i]));
    return a;
}

std::array<uint8_t, 4> ReadWindowAddress(const std::string& settingsPath) {
    std::array<uint8_t, 4> a = kDefaultCameraAddress;
    for (size_t i = 0; i < a.size(); ++i)
        a[i] = uint8_t(pyr::ReadProfileInt("Status", "Camera.IP" + std::to_string(i + 1), kDefaultCameraAddress[i],
                                           settingsPath) & kMaxOctet);
    return a;
}

bool HasWindowSettings(const std::string& settingsPath) {
    pyr::IniFile ini;
    // A file that loads and contains the key is enough; the key's value itself is not examined.
    return ini.Load(settingsPath) && ini.Find(kWindowPlacementSection, kWindowMaxKey).has_value();
}

bool NewCameraOkAllowed(int cameraType, bool deviceChosen, const std::string& tablePath) {
    const ModelReach reach = ReachOfModel(cameraType);
    if (reach == ModelReach::None) return false;
    // Address-reached models need no device, but a USB model needs one chosen.
    if (reach == ModelReach::Usb && !deviceChosen) return false;
    return IsFile(tablePath);
}

bool ParseHexByte(const std::string& text, uint8_t* out) {
    // One or two digits keep the value within 0 to 255, so no overflow check is needed.
    if (text.empty() || text.size() > 2) return false;
    int v = 0;
    for (char c : text) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
        // For "1f": 1 first, then 1*16+15 = 31.
        v = v * 16 + d;
    }
    // out may be null when the caller only wants to validate.
    if (out) *out = uint8_t(v);
    return true;
}
