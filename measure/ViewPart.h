// The visible part of a picture as a picture view paints it: the drawn pixel
// (i, j) of the part shows picture pixel (int(originX + i / scaleX),
// int(originY + j / scaleY)), the very mapping the view gives the mouse
// (ViewGeometry::ClientToImage), into a 24-bit buffer of width x height, from
// an 8-bit grey or a 24-bit colour picture (both bottom-up image buffers).
//
// Threads: a plain function, any thread.
#pragma once

#include "imaging/ImageBuffer.h"

#include <cstdint>

// The picture index that drawn index i shows along one axis of the given size:
// int(origin + i / scale), kept inside the picture.
int32_t ViewPictureIndex(double origin, double scale, int32_t i, int32_t size);

// False (part unchanged) for an empty or unsupported picture, part size or scale.
bool ComposeViewPart(const ImageBuffer& picture, double originX, double originY, double scaleX, double scaleY,
                     int32_t width, int32_t height, ImageBuffer& part);
