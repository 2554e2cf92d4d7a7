#include "measure/MeasureFile.h"

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Number.h"
#include "platform/Text.h"

namespace {

std::string LowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

// The whole of a regular file of at most limit bytes; the open does not wait
// on a named pipe.
bool ReadBoundedFile(const std::string& path, size_t limit, std::string& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && size_t(st.st_size) <= limit;
    out.clear();
    char buf[65536];
    while (ok) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
        } else if (n == 0) {
            break;
        } else if (out.size() + size_t(n) > limit) {
            ok = false;  // grew while read
        } else {
            out.append(buf, size_t(n));
        }
    }
    ::close(fd);
    if (!ok) out.clear();
    return ok;
}

} // namespace

bool LoadMeasureFile(const std::string& path, pyr::IniFile& ini) {
    std::string bytes;
    if (!ReadBoundedFile(path, kMaxMeasureFileBytes, bytes)) return false;
    ini.Parse(bytes);
    return true;
}

bool WriteMeasureFile(const std::string& path, int fileType, const char* section,
                      const std::vector<std::pair<std::string, std::string>>& keys) {
    pyr::IniFile ini;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) return false;
    } else if (!LoadMeasureFile(path, ini)) {
        return false;  // never write over a file that could not be read
    }
    return ini.SetString(kMeasureChartSection, kMeasureTypeKey, std::to_string(fileType)) &&
           ini.SetStrings(section, keys) && ini.Save(path);
}

int MeasureFileType(const pyr::IniFile& ini) {
    return ini.GetInt(kMeasureChartSection, kMeasureTypeKey, -1);
}

MeasureSection::MeasureSection(const pyr::IniFile& ini, std::string_view section) {
    exists_ = ini.HasSection(section);
    for (auto& [key, value] : ini.Entries(section)) values_.try_emplace(LowerAscii(key), std::move(value));
}

const std::string* MeasureSection::Find(std::string_view key) const {
    const auto it = values_.find(LowerAscii(key));
    return it == values_.end() ? nullptr : &it->second;
}

int MeasureSection::Int(std::string_view key, int def) const {
    const std::string* v = Find(key);
    return v && !v->empty() ? pyr::ParseProfileInt(*v) : def;
}

bool MeasureSection::Coordinate(std::string_view key, double& value) const {
    const std::string* v = Find(key);
    if (!v) {
        value = 0.0;
        return true;
    }
    value = pyr::ParseDouble(pyr::CutUtf8Chars(*v, kMeasureCoordinateChars - 1));
    return std::isfinite(value);
}
