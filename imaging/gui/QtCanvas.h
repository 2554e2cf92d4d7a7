// The drawing canvas of image buffers over Qt: a QPainter on a QImage that
// wraps the buffer's own pixels.
#pragma once

#include <memory>

#include "imaging/ImageBuffer.h"

// Makes the canvas for one buffer (null when its depth cannot be drawn).
std::unique_ptr<ImageCanvas> MakeQtCanvas(ImageBuffer& owner);

// Makes every image buffer draw through Qt from now on. Call once after the
// application object exists.
void InstallQtCanvas();
