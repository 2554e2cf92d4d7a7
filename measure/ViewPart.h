// The visible part of a picture as a picture view paints it: the source
// rectangle from (scrollX, scrollY) of size (width / z, height / z) scaled to
// width x height by nearest neighbour into a 24-bit buffer, from an 8-bit grey
// or a 24-bit colour picture (both bottom-up image buffers).
//
// Threads: a plain function, any thread.
#pragma once

#include "imaging/ImageBuffer.h"

#include <cstdint>

// False (part unchanged) for an empty or unsupported picture or part size.
bool ComposeViewPart(const ImageBuffer& picture, double scrollX, double scrollY, double zoom, int32_t width,
                     int32_t height, ImageBuffer& part);
