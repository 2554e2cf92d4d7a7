/*
 * Decodes PNG bytes with libpng's simplified API into top-down BGRA pixels, then copies such a
 * picture into a bottom-up 24-bit ImageBuffer with its alpha blended onto white.
 */
#include "app/Logo.h"

#include "imaging/ImageBuffer.h"

#include <png.h>

LogoPicture DecodeLogoPng(std::string_view png) {
    LogoPicture pic;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    // A failed header read returns the empty picture.
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return pic;
    // The size is checked before the pixel buffer is allocated, so a huge declared size never
    // allocates.
    if (image.width == 0 || image.height == 0 || image.width > 8192 || image.height > 8192) {
        png_image_free(&image);
        return pic;
    }
    // BGRA is requested whatever the file's own format, so the later conversion always sees 4
    // bytes per pixel.
    image.format = PNG_FORMAT_BGRA;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    // A row stride of 0 asks for tightly packed rows, matching PNG_IMAGE_SIZE.
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return pic;
    }
    pic.width = static_cast<int>(image.width);
    pic.height = static_cast<int>(image.height);
    pic.bgra = std::move(pixels);
    return pic;
}

bool LogoToImageBuffer(const LogoPicture& picture, ImageBuffer& buffer) {
    if (picture.empty() || !buffer.Create(picture.width, picture.height, 24)) return false;
    for (int y = 0; y < picture.height; ++y) {
        const uint8_t* src = picture.bgra.data() + static_cast<size_t>(y) * picture.width * 4;
        // Source row y goes to buffer row height-1-y to turn top-down into bottom-up.
        uint8_t* dst = buffer.Row(picture.height - 1 - y);
        for (int x = 0; x < picture.width; ++x, src += 4, dst += 3) {
            const unsigned a = src[3];
            // Rounded blend onto white: a = 0 gives 255, a = 255 keeps the colour, and c = 0 with
            // a = 128 gives (32385 + 127) / 255 = 127.
            for (int k = 0; k < 3; ++k) dst[k] = static_cast<uint8_t>((src[k] * a + 255u * (255u - a) + 127u) / 255u);
        }
    }
    return true;
}
