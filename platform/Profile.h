// Settings (INI) files, read and written with the profile semantics the rest
// of the program relies on:
//  - a missing file, section or key gives the caller's default;
//  - section and key names are compared without regard to (ASCII) case;
//  - names and values are trimmed of surrounding blanks; a value enclosed in a
//    pair of matching quotes (' or ") loses the quotes;
//  - integers read like the Windows reader: optional sign and the leading
//    digits ("55zz" gives 55, "zz" gives 0; an empty value gives the default);
//  - writes create the file and the section, replace an existing key in place,
//    append a new key at the end of its section, and keep every other line;
//  - lines end with CR LF; text is UTF-8 (a UTF-16 file with a byte-order mark
//    is read too, and written back in UTF-16LE with its mark);
//  - writes go to a temporary file that is renamed over the old one, so a
//    reader never sees half a file, and the folder is synced after the rename;
//    temporaries left behind by a writer that was killed are removed by the
//    next save; failures are reported;
//  - nothing is ever written over a file that exists but could not be read,
//    nor over a read-only file.
//
// IniFile holds one file in memory for many reads and writes (load once, save
// once); the free functions load and save the file on every call and are
// serialised within the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pyr {

// The profile integer conversion of a value text: optional blanks, an optional
// sign, then decimal digits up to the first non-digit; no digits gives 0. The
// arithmetic wraps at 32 bits like the Windows reader.
int ParseProfileInt(std::string_view text);

class IniFile {
public:
    enum class Encoding { Utf8, Utf8Bom, Utf16Le };

    // How the last Load went.
    enum class LoadState { NotLoaded, Read, Missing, Unreadable };

    IniFile() = default;

    // Reads a file. A missing file gives an empty object and false; the object
    // is empty as well when the file exists but cannot be read (permissions,
    // an I/O error, not a regular file), and Save then refuses to write over it.
    bool Load(const std::string& path);
    // Parses file bytes (UTF-8, UTF-8 with mark, UTF-16LE/BE with mark).
    void Parse(std::string_view bytes);
    // The file bytes: every line ended by CR LF, in the encoding it was read in.
    std::string Serialize() const;
    // Writes the file atomically (temporary file in the same folder, then
    // rename, then the folder synced: ReplaceFileContents). Folders are not
    // created. Refused (false) over the file this object's Load found
    // unreadable and over a read-only file (IsReadOnlyFile). False when
    // anything fails; the old file is then left as it was.
    bool Save(const std::string& path) const;

    // The trimmed, unquoted value of a key, or nothing when the section or the
    // key is missing. The first matching section and key count.
    std::optional<std::string> Find(std::string_view section, std::string_view key) const;
    // The value or the default, at most bufferChars - 1 characters when
    // bufferChars is given (the fixed-buffer limit of the profile reader:
    // bufferChars 0 gives ""). Trailing blanks of the default are dropped.
    std::string GetString(std::string_view section, std::string_view key, std::string_view def,
                          size_t bufferChars = SIZE_MAX) const;
    // ParseProfileInt of the value; the default when the key is missing or empty.
    int GetInt(std::string_view section, std::string_view key, int def) const;

    // Sets a key, creating the section at the end of the file and the key at
    // the end of its section when missing. False (nothing changed) for names
    // that cannot be stored: an empty key, a section name with ']', a key that
    // starts with '[' or ';' or holds '=', any name or value with a line break.
    // A value with surrounding blanks or surrounding matching quotes is stored
    // in double quotes so that it reads back as it was given.
    bool SetString(std::string_view section, std::string_view key, std::string_view value);
    // Sets many keys of one section in one pass, as SetString each in order
    // would. False (nothing changed) when any name or value cannot be stored.
    bool SetStrings(std::string_view section, const std::vector<std::pair<std::string, std::string>>& entries);
    // Removes a key line / a section with all its lines. True when something
    // was removed.
    bool DeleteKey(std::string_view section, std::string_view key);
    bool DeleteSection(std::string_view section);

    bool HasSection(std::string_view section) const;
    // Section names in file order (each once, first spelling), and the key
    // names of a section in file order.
    std::vector<std::string> SectionNames() const;
    std::vector<std::string> KeyNames(std::string_view section) const;
    // Every key of a section with its value (trimmed and unquoted), in file
    // order, in one pass over the section.
    std::vector<std::pair<std::string, std::string>> Entries(std::string_view section) const;

    LoadState loadState() const { return loadState_; }
    Encoding encoding() const { return encoding_; }
    bool empty() const { return lines_.empty(); }

private:
    enum class Kind { Other, Section, Key };
    struct Line {
        std::string text;  // the line as stored, without its line end
        Kind kind = Kind::Other;
        std::string name;  // section or key name, trimmed
        std::string value; // key value, trimmed and unquoted
    };

    // Index of the first section header with that name, or npos.
    size_t FindSection(std::string_view section) const;
    // One past the last line of the section whose header is at index header.
    size_t SectionEnd(size_t header) const;
    size_t FindKey(size_t header, std::string_view key) const;
    // The section's header line, added at the end of the file when missing.
    size_t FindOrAddSection(std::string_view section);
    // Where a new key of the section goes: after its last non-blank line.
    size_t AppendPosition(size_t header) const;
    static void Classify(Line& line);

    std::vector<Line> lines_;
    Encoding encoding_ = Encoding::Utf8;
    LoadState loadState_ = LoadState::NotLoaded;
    std::string loadedPath_;  // the path of the last Load
};

// Per-call functions over a file path.

// Integer of a key, or def when the file, section or key is missing.
int ReadProfileInt(std::string_view section, std::string_view key, int def, const std::string& path);
// Text of a key, or def; at most bufferChars - 1 characters (see IniFile::GetString).
std::string ReadProfileString(std::string_view section, std::string_view key, std::string_view def,
                              size_t bufferChars, const std::string& path);
// Fixed-buffer form: copies at most bufferBytes - 1 bytes, never splitting a
// character, and always terminates the buffer (when bufferBytes > 0). Returns
// the number of bytes copied.
size_t ReadProfileString(std::string_view section, std::string_view key, std::string_view def,
                         char* buffer, size_t bufferBytes, const std::string& path);

// Writes a key. A null value deletes the key; a null key deletes the whole
// section (section must not be null). Creates the file when needed (not its
// folder). True when the file now holds what was asked.
bool WriteProfileString(const char* section, const char* key, const char* value,
                        const std::string& path);
// Writes many keys of one section, as WriteProfileString each in order would,
// in a single replacement of the file (none when its bytes would not change).
// False, with nothing written, when a name or value cannot be stored or the
// file cannot be read or written.
bool WriteProfileStrings(const char* section, const std::vector<std::pair<std::string, std::string>>& entries,
                         const std::string& path);

} // namespace pyr
