// Colour tables of the false-colour display and the display-range record of a
// picture window.
//
// A ColorTable holds 360 colour values (0x00BBGGRR), entry 0 the coldest. There
// are five colourings, the colour-table types: 0, 1 and 2 are the built-in
// tables (resources "COLORTABLE" 157, 158 and 159), 3 is a grey ramp (dark for
// cold) and 4 the inverted grey ramp; the colour change steps through them and
// wraps from 4 to 0.
//
// Threads: a ColorTableState belongs to its live or playback window, and the
// window's capture thread, the colour scale and the user-interface thread read
// and write its fields without a lock; every field is therefore a Relaxed
// value (see platform/Relaxed.h): each read and write stands alone. The
// functions here are safe on any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "imaging/ImageBuffer.h"
#include "platform/Relaxed.h"

inline constexpr int kColorTableEntries = 360;
inline constexpr size_t kColorTableBytes = kColorTableEntries * 4;
// Levels of the grey colourings (grey 0 to 254, inverted 255 to 1).
inline constexpr int kGreyLevels = 255;

// The colour-table types.
enum ColorTableType : int {
    ColorTypeTable0 = 0,  // black, blue, green, yellow, red, near white
    ColorTypeTable1 = 1,  // black, magenta, blue, green, yellow, red, near white
    ColorTypeTable2 = 2,  // black, blue, magenta, orange, yellow, near white
    ColorTypeGrey = 3,
    ColorTypeInvertedGrey = 4,
};
inline constexpr int kColorTableTypeCount = 5;
// Resource "COLORTABLE" id of type 0; types 1 and 2 follow.
inline constexpr uint32_t kColorTableResourceId = 157;
inline constexpr const char* kColorTableResourceType = "COLORTABLE";

using ColorTable = std::array<pyr::Relaxed<ColorRef>, kColorTableEntries>;

// For types 0, 1 and 2 fills the destination from the type's resource and
// answers 1. For any other type, or when the resource cannot be read (missing
// or not 1,440 bytes), answers 0 and leaves the destination as it was: a
// window that switches to a grey type keeps its previous colours.
int LoadColorTable(ColorTable& destination, int type);

// The type after this one: 0, 1, 2, 3, 4, then 0 again; a type outside 0 to 4
// steps to 0.
int NextColorTableType(int type);
// Types 3 and 4 are computed grey ramps.
inline bool IsGreyType(int type) { return type >= ColorTypeGrey; }
// Levels of a colouring: 360 for the tables, 255 for the grey ramps.
inline int ColorTableLevels(int type) { return IsGreyType(type) ? kGreyLevels : kColorTableEntries; }
// The colour of a level: entry level of the table (types 0 to 2), grey level
// (type 3) or grey 255 - level (type 4). The level is clamped to the type's
// levels first.
ColorRef ColorOfLevel(const ColorTable& table, int type, int level);

// The display-range record of one live or playback window. The fields after
// the histogram are stored under the keys "ColorTable.<name>" of the window's
// settings file (Sensor.Celsius.Max for SensorCelsiusMax and so on). The
// constructor gives the defaults of a new window, with type 0's colours.
struct ColorTableState {
    ColorTableState();

    ColorTable Palette;                                    // the window's current colours
    std::array<pyr::Relaxed<int32_t>, kColorTableEntries> Histogram{};  // per entry (grey: per level)
    pyr::Relaxed<int32_t> Auto = 1;                        // 1 the range follows each picture, 0 manual
    pyr::Relaxed<int32_t> Type = ColorTypeTable0;          // 0 to 4
    pyr::Relaxed<int32_t> ResetTimer = 30;                 // stored only
    pyr::Relaxed<int32_t> SensorMax = 1800;                // display range, raw
    pyr::Relaxed<int32_t> SensorMin = 0;
    pyr::Relaxed<float> SensorCelsiusMax = 30.0f;          // display range, degrees
    pyr::Relaxed<float> SensorCelsiusMin = 18.0f;
    pyr::Relaxed<int32_t> TargetMax = 180;                 // alarm band as colour positions
    pyr::Relaxed<int32_t> TargetMin = 150;
    pyr::Relaxed<float> TargetCelsiusMax = 40.0f;          // alarm band, degrees (upper line)
    pyr::Relaxed<float> TargetCelsiusMin = 30.0f;          // (lower line)
};
