// The drawing canvas of image buffers over Qt: a QPainter on a QImage that
// wraps the buffer's own pixels, kept open while the pixels stay, with the
// texts it drew laid out once per font.
//
// Threading: a canvas draws on the thread that draws on its buffer; the
// texts it laid out are that thread's (a canvas used from another thread
// lays them out again).
#pragma once

#include <QFont>
#include <QImage>

#include <memory>

#include "imaging/ImageBuffer.h"

// Makes the canvas for one buffer (null when its depth cannot be drawn).
std::unique_ptr<ImageCanvas> MakeQtCanvas(ImageBuffer& owner);

// Makes every image buffer draw through Qt from now on. Call once after the
// application object exists.
void InstallQtCanvas();

// A font record as a Qt font: face, size in pixels (either sign of the
// height), weight, italic, underline, strike-out, no antialiasing for quality 3.
QFont QtFontOf(const LogFont& font);
// A Qt font as a font record: the members of base that Qt has no word for
// (character set, precision, ...) are kept; the height is the character height
// in pixels (negative).
LogFont LogFontOf(const QFont& font, const LogFont& base);
// A copy of a 24-bit buffer upright, for painting; null for other depths.
QImage QtImageOf(const ImageBuffer& buffer);
