// Layout of the resource module files (the language modules and the program's
// own built-in resources). Little-endian, field by field:
//
//   8 bytes   magic "PYRRMOD1"
//   u32       entry count
//   entries:  u32 type, u32 id, u32 length, then length bytes of data
//
// Strings and menus are UTF-8 text; pictures are PNG files.
#pragma once

#include <cstdint>

namespace pyrres {

inline constexpr char kMagic[8] = {'P', 'Y', 'R', 'R', 'M', 'O', 'D', '1'};

enum EntryType : uint32_t {
    kString = 1,     // one string of the string table
    kMenu = 2,       // menu description (see docs/resource-modules.md)
    kPng = 3,        // picture of resource type "Png"
    kDialogText = 4, // texts of one dialog: lines "control id<TAB>text"
};

// Limits a reader enforces on untrusted module files.
inline constexpr uint32_t kMaxEntries = 65536;
inline constexpr uint32_t kMaxEntryBytes = 16u << 20;

} // namespace pyrres
