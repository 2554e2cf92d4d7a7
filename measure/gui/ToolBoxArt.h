// The toolbox's picture sheet, drawn by the program: 120 by 630 pixels, 24
// bits, cut into cells of 30 by 30. Columns 0 and 30 hold the pictures as
// they normally look, columns 60 and 90 the same pictures pressed; row 300
// of column 0 is the camera button while the camera is off.
//
// Threading: user-interface thread (QPainter).
#pragma once

#include "imaging/ImageBuffer.h"

inline constexpr int kToolSheetWidth = 120;
inline constexpr int kToolSheetHeight = 630;
inline constexpr int kToolCell = 30;
inline constexpr int kToolPressedShift = 60;
// A disabled picture is the picture with this taken off every colour channel.
inline constexpr int kToolDisabledDarken = 128;

// Draws the sheet into a new 24-bit buffer.
ImageBuffer MakeToolBoxSheet();
// The disabled sheet: every channel of every pixel less 128, at least 0.
ImageBuffer MakeDisabledSheet(const ImageBuffer& sheet);
