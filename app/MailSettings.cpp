/*
 * Reads and writes the mail section's six keys through an IniFile, driven by one table that pairs
 * each key name with its MailSettings member, so loading and saving cover the same keys in the
 * same order. Saving loads the existing file first so its other lines survive, then makes the file
 * owner-only before writing.
 */
#include "app/MailSettings.h"

#include "platform/FileAccess.h"
#include "platform/Profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>
#include <vector>

namespace {

constexpr mode_t kPrivateMode = 0600;

// The keys in the order they are written, with their fields.
struct MailKey {
    const char* name;
    std::string MailSettings::*field;
};
// Member pointers let one loop read or write every field, so a key added here is loaded and saved
// alike.
constexpr MailKey kMailKeys[] = {
    {"username", &MailSettings::username}, {"password", &MailSettings::password}, {"host", &MailSettings::host},
    {"addr", &MailSettings::addr},         {"from", &MailSettings::from},         {"to", &MailSettings::to},
};

// The file exists afterwards with no permission for group or others.
bool MakePrivate(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) return false;
        const int fd = pyr::OpenFileWrite(path, O_EXCL, kPrivateMode);
        if (fd < 0) return false;
        return ::close(fd) == 0;
    }
    if (!S_ISREG(st.st_mode)) return false;
    if ((st.st_mode & 077) == 0) return true;
    // Masking with 07700 clears every group and other bit while keeping the owner's and the
    // special bits; mode 0644 becomes 0600.
    return ::chmod(path.c_str(), st.st_mode & 07700) == 0;
}

} // namespace

std::string MailSettingsPath(const std::string& dataFolder) { return dataFolder + kMailSettingsFileName; }

MailSettings LoadMailSettings(const std::string& path, const MailSettings& defaults) {
    MailSettings out = defaults;
    pyr::IniFile ini;
    ini.Load(path);
    for (const MailKey& key : kMailKeys)
        out.*key.field = ini.GetString(kMailSection, key.name, defaults.*key.field, kMailFieldChars);
    return out;
}

bool SaveMailSettings(const std::string& path, const MailSettings& settings) {
    pyr::IniFile ini;
    ini.Load(path);
    if (ini.loadState() == pyr::IniFile::LoadState::Unreadable) return false;
    std::vector<std::pair<std::string, std::string>> entries;
    for (const MailKey& key : kMailKeys) entries.emplace_back(key.name, settings.*key.field);
    if (!ini.SetStrings(kMailSection, entries)) return false;
    // The file is made private before the password is written into it.
    if (!MakePrivate(path)) return false;
    return ini.Save(path);
}

int ClampMailWait(int seconds) { return seconds < 0 ? 0 : seconds; }
