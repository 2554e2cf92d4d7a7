/*
 * Fills a window's palette from the built-in colour-table resources, steps through the
 * colour-table types and maps a level to a colour. The table bytes enter the resource registry
 * once, on the first load, and LoadColorTable then reads them back through a ByteSource like any
 * other resource.
 */
#include "app/ColorTable.h"

#include <algorithm>
#include <mutex>
#include <string>

#include "imaging/ByteSource.h"
#include "res/ColorTableData.h"

namespace {

// The built-in tables enter the resource registry of the program's own module
// on first use, so they are found like any other resource.
void RegisterBuiltinColorTables() {
    // call_once makes concurrent first loads register each table exactly once.
    static std::once_flag once;
    std::call_once(once, [] {
        // Each table is registered under the program's own module name "" with its decimal id,
        // counting up from kColorTableFirstId.
        for (size_t i = 0; i < pyrres::kColorTableResourceCount; ++i)
            RegisterResource("", kColorTableResourceType,
                             std::to_string(pyrres::kColorTableFirstId + i),
                             pyrres::kColorTableData[i], pyrres::kColorTableResourceBytes);
    });
}

} // namespace

int LoadColorTable(ColorTable& destination, int type) {
    if (type < ColorTypeTable0 || type > ColorTypeTable2) return 0;
    RegisterBuiltinColorTables();
    ByteSource source;
    // Type 2, for example, reads resource 157 + 2 = 159.
    const uint8_t* p = source.Load(kColorTableResourceId + static_cast<uint32_t>(type), "", kColorTableResourceType);
    // The size check guarantees the loop below reads exactly 360 entries of 4 bytes; a short
    // resource is rejected rather than overrun.
    if (p == nullptr || source.size != kColorTableBytes) return 0;
    // Only the first three bytes of each 4-byte entry are used.
    for (int i = 0; i < kColorTableEntries; ++i, p += 4)
        destination[i] = MakeRgb(p[0], p[1], p[2]);
    return 1;
}

int NextColorTableType(int type) {
    // Type 3 gives 4; type 4 is not below 4, so it wraps to 0, as does any negative type.
    return (type >= 0 && type < kColorTableTypeCount - 1) ? type + 1 : ColorTypeTable0;
}

ColorRef ColorOfLevel(const ColorTable& table, int type, int level) {
    // A grey type clamps level 300 to 254; a table type clamps -5 to 0.
    const int k = std::clamp(level, 0, ColorTableLevels(type) - 1);
    if (!IsGreyType(type)) return table[k];
    // For the inverted ramp, k = 0 gives 255 and k = 254 gives 1.
    const auto grey = static_cast<uint8_t>(type == ColorTypeInvertedGrey ? 255 - k : k);
    return MakeRgb(grey, grey, grey);
}

// The result is ignored: if the resource cannot be read, the palette stays as it was constructed.
ColorTableState::ColorTableState() { LoadColorTable(Palette, ColorTypeTable0); }
