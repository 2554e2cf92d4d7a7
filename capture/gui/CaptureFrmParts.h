// What the files of the live window (CaptureFrm*.cpp) share: the words and
// colours they draw and title with.
//
// Threading: plain constants and functions, any thread.
#pragma once

#include "imaging/ImageBuffer.h"

#include <QImage>

#include <cstdint>
#include <string>

namespace capture_frm {

inline constexpr uint32_t kShapeWordBase = 5401;  // + tool: the shape's word in chart titles
inline constexpr float kMissingTemperature = -999.0f;
inline constexpr int kPaletteTypeLastColour = 2;  // types 0 to 2 show the colour picture

} // namespace capture_frm
