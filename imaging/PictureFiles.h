// Loading and saving pictures in image buffers: BMP (the buffer's own), GIF
// (reading only), JPEG, PNG and TIFF. Every format has the same shape:
//   Load<Format>File(path, buffer)        reads a file
//   Load<Format>Memory(data, size, buffer) reads the file's bytes from memory
//   Save<Format>File(path, buffer, ...)   writes a file
// Every function returns 1 on success and 0 on failure and never shows a
// message. A failed save leaves no file behind. Files are opened through
// platform/FileAccess.h: a named pipe, a device or a folder is refused at once.
// The functions share no state (PNG readers take turns): any thread may call
// them, each with its own buffer.
//
// Colour buffers hold blue, green, red (, alpha); the libraries' red, green,
// blue order is converted on the way. Wide buffers (16, 48, 64 bits) hold
// 10-bit samples; PNG and TIFF files carry them shifted left by 6. An 8-bit
// buffer with a colour table (ImageBuffer::HasColourTable) is a colour
// picture and every writer keeps its colours: BMP, PNG and TIFF write its
// indexes with the table, JPEG its colours in three components; an 8-bit
// buffer with the grey ramp is written grey.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "imaging/ImageBuffer.h"

// Asked between rows by a picture read that another thread may give up
// (the thumbnail loader, when its folder is left): true ends the read, which
// then fails as a damaged file does. The JPEG, PNG and TIFF readers ask; BMP
// and GIF pictures are read to their end.
using ReadGivenUp = std::function<bool()>;

// By extension, compared without regard to case: .bmp, .jpg/.jpeg, .gif,
// .png, .tif/.tiff. Any other extension gives 0.
int32_t LoadImageFile(const std::string& path, ImageBuffer& buffer, const ReadGivenUp& givenUp = {});
// By extension: .bmp, .jpg/.jpeg (progressive, the given quality), .png,
// .tif/.tiff, with the depth conversions the formats need done on a copy:
// BMP and JPEG take 16-bit pictures as 8-bit grey and 48- and 64-bit ones as
// 24 bits (JPEG 32-bit ones too); PNG and TIFF take every depth.
int32_t SaveImageFile(const std::string& path, const ImageBuffer& buffer, int32_t quality);

// A loaded picture as it is shown: a 24-bit picture (with a drawing context)
// of the same size. 8-bit pictures go through their colour table, 16-bit ones
// become grey, 32-bit ones lose their alpha, and 48- and 64-bit ones (16 bits
// per channel in the file) are reduced to 8 bits per channel. 1 or 0.
int32_t DisplayPicture(const ImageBuffer& picture, ImageBuffer& shown);

// BMP: uncompressed 1, 4, 8, 16, 24 and 32 bits, with bit fields of any
// masks for 16 and 32 bits. 1 and 4 bits load as 8; 16-bit pictures (colours,
// where a 16-bit buffer holds samples) as 24 bits; 32-bit pictures whose bit
// fields are not blue, green, red bytes as blue, green, red and alpha (0
// without an alpha mask). Every loader here replaces whatever the buffer held
// (size, depth, colour table): a picture loads the same into any buffer.
int32_t LoadBmpFile(const std::string& path, ImageBuffer& buffer);
int32_t LoadBmpMemory(const uint8_t* data, size_t size, ImageBuffer& buffer);
// 8, 24 and 32-bit buffers as they are. SaveImageFile reduces the others
// first (16 bits to 8-bit grey, 48 and 64 to 24).
int32_t SaveBmpFile(const std::string& path, const ImageBuffer& buffer);

// GIF: the first picture, 24 bits, at its place on a screen of the file's
// size (black where it is not covered or transparent).
int32_t LoadGifFile(const std::string& path, ImageBuffer& buffer);
int32_t LoadGifMemory(const uint8_t* data, size_t size, ImageBuffer& buffer);

// JPEG: one-component pictures load as 8 bits, three-component ones as 24;
// other component counts (CMYK, two components) are refused. A file cut off
// inside its picture data loads what was decoded, grey below; one cut off
// before its picture data is refused.
int32_t LoadJpegFile(const std::string& path, ImageBuffer& buffer, const ReadGivenUp& givenUp = {});
int32_t LoadJpegMemory(const uint8_t* data, size_t size, ImageBuffer& buffer);
// The picture scaled down while it is decoded to n/8 of its size (n = 1 .. 8),
// the smallest such size that is at least minWidth by minHeight (the whole
// picture when it is smaller): for thumbnails. The picture's own size goes to
// *fullWidth and *fullHeight.
int32_t LoadJpegFileReduced(const std::string& path, ImageBuffer& buffer, int32_t minWidth, int32_t minHeight,
                            int32_t* fullWidth, int32_t* fullHeight, const ReadGivenUp& givenUp = {});
// From an open stream at its position; always 24 bits; the stream stays open.
int32_t LoadJpegStream(FILE* stream, ImageBuffer& buffer);
// 8- or 24-bit buffers (8 bits with a colour table in its colours).
int32_t SaveJpegFile(const std::string& path, const ImageBuffer& buffer, int32_t quality,
                     int32_t progressive);
// Writes to an open file descriptor in 4096-byte pieces; the descriptor stays open.
int32_t SaveJpegStream(int fileHandle, const ImageBuffer& buffer, int32_t quality,
                       int32_t progressive);

// PNG readers run one at a time.
int32_t LoadPngFile(const std::string& path, ImageBuffer& buffer, const ReadGivenUp& givenUp = {});
int32_t LoadPngMemory(const uint8_t* data, size_t size, ImageBuffer& buffer);
int32_t LoadPngResource(ImageBuffer& buffer, std::string_view module, uint32_t id,
                        const char* type);
// 8, 16, 24, 32, 48 or 64 bits, written as they are (16-bit samples in the
// byte order PNG requires; 8 bits with a colour table as a palette picture).
int32_t SavePngFile(const std::string& path, const ImageBuffer& buffer);

// TIFF: 8 or 16 bits per sample, 1, 3 or 4 contiguous samples per pixel; an
// 8-bit palette picture loads with its colour map as the colour table, and
// an 8-bit buffer with a colour table is written as one.
int32_t LoadTiffFile(const std::string& path, ImageBuffer& buffer, const ReadGivenUp& givenUp = {});
int32_t LoadTiffMemory(const uint8_t* data, size_t size, ImageBuffer& buffer);
int32_t SaveTiffFile(const std::string& path, const ImageBuffer& buffer);
