/*
 * Reads and edits INI-style profile files as a list of lines that keep their original text, so a
 * rewrite changes only the lines touched. Parse splits the decoded bytes into lines and Classify
 * tags each as a section header, a key or another line. Lookups walk from a header to the next
 * header, and edits rewrite or insert lines that Serialize joins with CRLF in the file's original
 * encoding. The per-call functions load a fresh IniFile under one process-wide mutex, and writes
 * go through RewriteProfile, which reads, changes and replaces the file in one locked step.
 */
#include "platform/Profile.h"

#include "platform/FileAccess.h"
#include "platform/Text.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <unordered_map>
#include <sys/stat.h>
#include <unistd.h>

namespace pyr {

namespace {

// Returned by FindSection and FindKey when nothing matches.
constexpr size_t npos = static_cast<size_t>(-1);

// Only spaces and tabs are blanks; line breaks never reach Trim because Parse splits lines at
// them.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

std::string_view TrimRight(std::string_view s) {
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// Strips one matching pair of outer quotes; "'a\"" and a lone "\"" stay as they are.
std::string_view Unquote(std::string_view s) {
    if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front())
        return s.substr(1, s.size() - 2);
    return s;
}

bool HasLineBreak(std::string_view s) {
    return s.find_first_of("\r\n") != std::string_view::npos;
}

// bufferChars counts a terminator slot like a C buffer: 0 gives empty, SIZE_MAX means no limit,
// and 5 keeps at most 4 whole characters.
std::string Limit(std::string_view text, size_t bufferChars) {
    if (bufferChars == 0) return std::string();
    if (bufferChars == SIZE_MAX) return std::string(text);
    return std::string(CutUtf8Chars(text, bufferChars - 1));
}

// Only a file that is not there is missing; anything else at the path (and
// any doubt) counts as a file that could not be read.
bool IsMissing(const std::string& path) {
    struct stat st;
    // ENOTDIR arises when a part of the path is a file; any other stat error, such as a denied
    // permission, counts as unreadable.
    return ::stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

// Serialises the per-call functions within the process, so two threads writing
// keys of the same file never lose each other's change.
std::mutex& ProfileMutex() {
    static std::mutex m;
    return m;
}

} // namespace

// Takes an optional sign and the leading digits after trimming, stopping at the first non-digit:
// "12abc" gives 12 and "abc" gives 0. The digits accumulate in uint32_t and wrap modulo 2^32, so
// "4294967295" gives -1.
int ParseProfileInt(std::string_view text) {
    text = Trim(text);
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    uint32_t v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        v = v * 10u + static_cast<uint32_t>(text[i] - '0');
    if (negative) v = 0u - v;
    return static_cast<int>(v);  // two's complement wrap, as the Windows reader
}

// ---------------------------------------------------------------------------
// IniFile

void IniFile::Classify(Line& line) {
    // Reset first, so reclassifying an edited line never keeps a stale name or value.
    line.kind = Kind::Other;
    line.name.clear();
    line.value.clear();
    const std::string_view t = Trim(line.text);
    if (t.empty()) return;
    if (t.front() == '[') {
        std::string_view inner = t.substr(1);
        // The last ']' closes the name: "[a]b]" gives "a]b", and a header without ']' takes the
        // rest of the line.
        const size_t close = inner.rfind(']');
        if (close != std::string_view::npos) inner = inner.substr(0, close);
        line.kind = Kind::Section;
        line.name = std::string(Trim(inner));
        return;
    }
    // Only a ';' at the first non-blank character starts a comment; a later ';' belongs to the
    // value.
    if (t.front() == ';') return;
    const size_t eq = t.find('=');
    // The first '=' splits, so "a=b=c" gives key "a" and value "b=c". Lines without '=' or with an
    // empty key stay Other, and their text is still written back.
    if (eq == std::string_view::npos) return;
    const std::string_view key = Trim(t.substr(0, eq));
    if (key.empty()) return;
    line.kind = Kind::Key;
    line.name = std::string(key);
    // Trimmed, then unquoted: a line ending in "= \" x \" " gives the value " x ".
    line.value = std::string(Unquote(Trim(t.substr(eq + 1))));
}

void IniFile::Parse(std::string_view bytes) {
    lines_.clear();
    // A file without a byte order mark is treated as plain UTF-8.
    encoding_ = Encoding::Utf8;
    std::string converted;
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        encoding_ = Encoding::Utf16Le;
        // converted owns the decoded text, so bytes stays valid while the lines are cut from it.
        converted = Utf16LeBytesToUtf8(reinterpret_cast<const uint8_t*>(bytes.data()) + 2, bytes.size() - 2);
        bytes = converted;
    } else if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
               static_cast<unsigned char>(bytes[1]) == 0xFF) {
        // Big-endian UTF-16: swap to little-endian; written back as UTF-16LE.
        encoding_ = Encoding::Utf16Le;
        std::string swapped(bytes.substr(2));
        // An odd trailing byte stays unswapped.
        for (size_t i = 0; i + 1 < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
        converted = Utf16LeBytesToUtf8(reinterpret_cast<const uint8_t*>(swapped.data()), swapped.size());
        bytes = converted;
    } else if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        encoding_ = Encoding::Utf8Bom;
        bytes.remove_prefix(3);
    }
    size_t start = 0;
    while (start < bytes.size()) {
        // Lines end at CR, LF or CRLF, with CRLF counted once. A final break adds no empty line:
        // "a\r\n" gives one line, while "a\n\n" gives "a" and "".
        size_t end = bytes.find_first_of("\r\n", start);
        Line line;
        if (end == std::string_view::npos) {
            line.text = std::string(bytes.substr(start));
            start = bytes.size();
        } else {
            line.text = std::string(bytes.substr(start, end - start));
            start = end + 1;
            if (bytes[end] == '\r' && start < bytes.size() && bytes[start] == '\n') ++start;
        }
        Classify(line);
        lines_.push_back(std::move(line));
    }
}

bool IniFile::Load(const std::string& path) {
    // Kept even when reading fails, so Save can refuse to overwrite this path after an unreadable
    // load.
    loadedPath_ = path;
    std::string bytes;
    if (!ReadWholeFile(path, bytes)) {
        lines_.clear();
        encoding_ = Encoding::Utf8;
        loadState_ = IsMissing(path) ? LoadState::Missing : LoadState::Unreadable;
        return false;
    }
    Parse(bytes);
    loadState_ = LoadState::Read;
    return true;
}

std::string IniFile::Serialize() const {
    std::string text;
    for (const Line& line : lines_) {
        text += line.text;
        // Every line, the last one included, is followed by CRLF, whatever breaks the file had.
        text += "\r\n";
    }
    switch (encoding_) {
    case Encoding::Utf8:
        return text;
    case Encoding::Utf8Bom:
        return "\xEF\xBB\xBF" + text;
    case Encoding::Utf16Le:
        // UTF-16 input of either byte order is written back little-endian behind FF FE.
        return "\xFF\xFE" + Utf8ToUtf16LeBytes(text);
    }
    return text;
}

bool IniFile::Save(const std::string& path) const {
    // Never write over a file that was there but could not be read: its
    // content would be lost.
    if (loadState_ == LoadState::Unreadable && path == loadedPath_) return false;
    // A missing file, or any other path, is written normally.
    return ReplaceFileContents(path, Serialize());
}

size_t IniFile::FindSection(std::string_view section) const {
    section = Trim(section);
    for (size_t i = 0; i < lines_.size(); ++i)
        if (lines_[i].kind == Kind::Section && EqualsNoCaseAscii(lines_[i].name, section)) return i;
    return npos;
}

size_t IniFile::SectionEnd(size_t header) const {
    size_t i = header + 1;
    while (i < lines_.size() && lines_[i].kind != Kind::Section) ++i;
    return i;
}

size_t IniFile::FindKey(size_t header, std::string_view key) const {
    key = Trim(key);
    if (key.empty()) return npos;
    const size_t end = SectionEnd(header);
    for (size_t i = header + 1; i < end; ++i)
        if (lines_[i].kind == Kind::Key && EqualsNoCaseAscii(lines_[i].name, key)) return i;
    return npos;
}

std::optional<std::string> IniFile::Find(std::string_view section, std::string_view key) const {
    const size_t header = FindSection(section);
    if (header == npos) return std::nullopt;
    const size_t at = FindKey(header, key);
    if (at == npos) return std::nullopt;
    return lines_[at].value;
}

std::string IniFile::GetString(std::string_view section, std::string_view key, std::string_view def,
                               size_t bufferChars) const {
    const std::optional<std::string> v = Find(section, key);
    // A found value is used as it is; only the default is trimmed on the right. Both then go
    // through Limit.
    return Limit(v ? std::string_view(*v) : TrimRight(def), bufferChars);
}

int IniFile::GetInt(std::string_view section, std::string_view key, int def) const {
    const std::optional<std::string> v = Find(section, key);
    // "key=" counts as unset and gives def, while a value without digits, such as "key=x", gives
    // 0.
    if (!v || v->empty()) return def;
    return ParseProfileInt(*v);
}

namespace {

bool StorableSection(std::string_view section) {
    // A line break would split the header when it is read back; ']' is refused as well.
    return !HasLineBreak(section) && section.find(']') == std::string_view::npos;
}

bool StorableKey(std::string_view key, std::string_view value) {
    if (key.empty() || HasLineBreak(key) || HasLineBreak(value)) return false;
    // Refuses keys that Classify would read back as a header ('['), a comment (';') or a key split
    // at an earlier '='.
    return key.front() != '[' && key.front() != ';' && key.find('=') == std::string_view::npos;
}

// A value that the reader would trim or unquote is stored in quotes.
std::string StoredValue(std::string_view value) {
    std::string stored(value);
    // Values with outer blanks, or with matching outer quotes of their own, are quoted so the
    // reader restores them. The value "\"x\"" is stored as "\"\"x\"\"", and unquoting gives
    // "\"x\"" again.
    if (!value.empty() &&
        (IsBlank(value.front()) || IsBlank(value.back()) || Unquote(value).size() != value.size())) {
        stored.insert(stored.begin(), '"');
        stored.push_back('"');
    }
    return stored;
}

} // namespace

size_t IniFile::FindOrAddSection(std::string_view section) {
    size_t header = FindSection(section);
    if (header == npos) {
        Line head;
        // A new section is appended as "[name]" at the end of the file.
        head.text.reserve(section.size() + 2);
        head.text.push_back('[');
        head.text.append(section);
        head.text.push_back(']');
        Classify(head);
        lines_.push_back(std::move(head));
        header = lines_.size() - 1;
    }
    return header;
}

size_t IniFile::AppendPosition(size_t header) const {
    size_t insert = SectionEnd(header);
    while (insert > header + 1 && Trim(lines_[insert - 1].text).empty()) --insert;
    return insert;
}

bool IniFile::SetStrings(std::string_view section, const std::vector<std::pair<std::string, std::string>>& entries) {
    section = Trim(section);
    // Every entry is checked before any line changes, so one unstorable entry leaves the file
    // untouched.
    if (!StorableSection(section)) return false;
    for (const auto& [key, value] : entries)
        if (!StorableKey(Trim(key), value)) return false;

    const size_t header = FindOrAddSection(section);
    const size_t insert = AppendPosition(header);
    // Existing keys by name (the first of equal ones), then the new ones in order.
    std::unordered_map<std::string, size_t> existing;
    for (size_t i = header + 1; i < insert; ++i)
        if (lines_[i].kind == Kind::Key) existing.try_emplace(AsciiLower(lines_[i].name), i);
    std::vector<Line> added;
    std::unordered_map<std::string, size_t> addedAt;
    for (const auto& [rawKey, value] : entries) {
        const std::string_view key = Trim(rawKey);
        const std::string name = AsciiLower(key);
        const std::string stored = StoredValue(value);
        if (const auto it = existing.find(name); it != existing.end()) {
            Line& line = lines_[it->second];
            // Keeps the key spelling already stored. value holds the raw text, which is what
            // Classify would read back from the stored form.
            line.text = line.name + "=" + stored;
            line.value = value;
        } else if (const auto at = addedAt.find(name); at != addedAt.end()) {
            Line& line = added[at->second];
            line.text = line.name + "=" + stored;
            line.value = value;
        } else {
            Line line;
            line.text = std::string(key) + "=" + stored;
            Classify(line);
            addedAt.emplace(name, added.size());
            added.push_back(std::move(line));
        }
    }
    // All edits to existing lines happen before this single block insert, so their indices (all
    // below insert) stay valid.
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insert), std::make_move_iterator(added.begin()),
                  std::make_move_iterator(added.end()));
    return true;
}

bool IniFile::SetString(std::string_view section, std::string_view key, std::string_view value) {
    section = Trim(section);
    key = Trim(key);
    if (!StorableSection(section) || !StorableKey(key, value)) return false;
    const std::string stored = StoredValue(value);

    const size_t header = FindOrAddSection(section);
    const size_t at = FindKey(header, key);
    if (at != npos) {
        Line& line = lines_[at];
        line.text = line.name + "=" + stored;  // keeps the stored spelling of the key
        line.value = std::string(value);
        return true;
    }
    // Append after the last non-blank line of the section.
    const size_t insert = AppendPosition(header);
    Line line;
    line.text = std::string(key) + "=" + stored;
    Classify(line);
    // An unknown key goes after the section's last non-blank line.
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insert), std::move(line));
    return true;
}

bool IniFile::DeleteKey(std::string_view section, std::string_view key) {
    const size_t header = FindSection(section);
    if (header == npos) return false;
    const size_t at = FindKey(header, key);
    if (at == npos) return false;
    // Only the first matching key is removed; a duplicate after it becomes the visible one.
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(at));
    return true;
}

bool IniFile::DeleteSection(std::string_view section) {
    const size_t header = FindSection(section);
    if (header == npos) return false;
    const size_t end = SectionEnd(header);
    // Removes the header and every line up to the next header, comments and blank lines included,
    // but only for the first section of that name.
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(header),
                 lines_.begin() + static_cast<std::ptrdiff_t>(end));
    return true;
}

bool IniFile::HasSection(std::string_view section) const {
    return FindSection(section) != npos;
}

std::vector<std::string> IniFile::SectionNames() const {
    std::vector<std::string> names;
    for (const Line& line : lines_) {
        if (line.kind != Kind::Section) continue;
        bool seen = false;
        // A section that appears several times is listed once, in its first spelling.
        for (const std::string& n : names) seen = seen || EqualsNoCaseAscii(n, line.name);
        if (!seen) names.push_back(line.name);
    }
    return names;
}

std::vector<std::string> IniFile::KeyNames(std::string_view section) const {
    std::vector<std::string> names;
    const size_t header = FindSection(section);
    if (header == npos) return names;
    const size_t end = SectionEnd(header);
    for (size_t i = header + 1; i < end; ++i)
        if (lines_[i].kind == Kind::Key) names.push_back(lines_[i].name);
    return names;
}

std::vector<std::pair<std::string, std::string>> IniFile::Entries(std::string_view section) const {
    std::vector<std::pair<std::string, std::string>> entries;
    const size_t header = FindSection(section);
    if (header == npos) return entries;
    const size_t end = SectionEnd(header);
    for (size_t i = header + 1; i < end; ++i)
        if (lines_[i].kind == Kind::Key) entries.emplace_back(lines_[i].name, lines_[i].value);
    return entries;
}

// ---------------------------------------------------------------------------
// Per-call functions

int ReadProfileInt(std::string_view section, std::string_view key, int def, const std::string& path) {
    std::lock_guard<std::mutex> lock(ProfileMutex());
    IniFile ini;
    // A failed load leaves ini empty, so the default comes back for a missing or unreadable file
    // alike.
    ini.Load(path);
    return ini.GetInt(section, key, def);
}

std::string ReadProfileString(std::string_view section, std::string_view key, std::string_view def,
                              size_t bufferChars, const std::string& path) {
    std::lock_guard<std::mutex> lock(ProfileMutex());
    IniFile ini;
    ini.Load(path);
    return ini.GetString(section, key, def, bufferChars);
}

size_t ReadProfileString(std::string_view section, std::string_view key, std::string_view def,
                         char* buffer, size_t bufferBytes, const std::string& path) {
    if (buffer == nullptr || bufferBytes == 0) return 0;
    // Copy the default first: it may live in the buffer itself.
    const std::string fallback(def);
    std::string value;
    {
        std::lock_guard<std::mutex> lock(ProfileMutex());
        IniFile ini;
        ini.Load(path);
        value = ini.GetString(section, key, fallback);
    }
    // The cut is counted in bytes here and keeps only whole UTF-8 characters within bufferBytes -
    // 1.
    const std::string_view cut = CutUtf8(value, bufferBytes - 1);
    value.resize(cut.size());
    std::copy(value.begin(), value.end(), buffer);
    buffer[value.size()] = '\0';
    // The length excludes the terminator.
    return value.size();
}

namespace {

// Reads the file, lets change alter it, and writes it back in one
// replacement when its bytes changed. change returns false when it cannot
// make its change (nothing is written), nullopt when there was nothing to
// change (a missing file stays missing). A file that exists but cannot be
// read is never replaced.
template <class Change>
bool RewriteProfile(const std::string& path, Change change) {
    std::lock_guard<std::mutex> lock(ProfileMutex());
    std::string before;
    IniFile ini;
    if (ReadWholeFile(path, before)) {
        ini.Parse(before);
    } else {
        // An unreadable file leaves no partial bytes behind, so a missing file counts as empty.
        before.clear();
        // A file that exists but cannot be read must not be replaced by one
        // holding only the new keys.
        if (!IsMissing(path)) return false;
    }
    // nullopt means there was nothing to change and is success without a write; false means the
    // change was refused.
    const std::optional<bool> changed = change(ini);
    if (!changed) return true;
    if (!*changed) return false;
    // Rewriting identical bytes would only cost a file replacement.
    if (!before.empty() && ini.Serialize() == before) return true;
    return ini.Save(path);
}

} // namespace

bool WriteProfileString(const char* section, const char* key, const char* value,
                        const std::string& path) {
    if (section == nullptr) return false;
    return RewriteProfile(path, [&](IniFile& ini) -> std::optional<bool> {
        // A null key deletes the whole section and a null value deletes the key; deleting
        // something absent succeeds without writing.
        if (key == nullptr) return ini.DeleteSection(section) ? std::optional<bool>(true) : std::nullopt;
        if (value == nullptr) return ini.DeleteKey(section, key) ? std::optional<bool>(true) : std::nullopt;
        // A section or key that cannot be stored gives false, and nothing is written.
        return ini.SetString(section, key, value);
    });
}

bool WriteProfileStrings(const char* section, const std::vector<std::pair<std::string, std::string>>& entries,
                         const std::string& path) {
    if (section == nullptr) return false;
    // An empty list succeeds without touching the file.
    if (entries.empty()) return true;
    return RewriteProfile(path, [&](IniFile& ini) -> std::optional<bool> { return ini.SetStrings(section, entries); });
}

} // namespace pyr
