// Picture files by extension.
#include "imaging/PictureFiles.h"

#include "imaging/Filters.h"
#include "imaging/ImageOps.h"

#include <cctype>

namespace {

// The path's extension in lower case, with its dot ("" when none).
std::string Extension(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = path.substr(dot);
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// A copy of the picture made by an image operation into a plain buffer.
bool Converted(const ImageBuffer& from, ImageOp op, int32_t bpp, ImageBuffer& to) {
    if (!to.CreateInMemory(from.Width(), from.Height(), bpp)) return false;
    return to.ApplyImageOp(op, &from, nullptr, nullptr, nullptr, 0, 0) == ImgOpOk;
}

// The depth a picture of bpp bits is reduced to for a format that holds only
// 8-bit samples: wide grey to 8 bits, wide colour to 24; 0 for the depths
// ImgOpToDisplayDepth does not reduce.
int32_t DisplayDepthOf(int32_t bpp) {
    switch (bpp) {
    case 16: return 8;
    case 32:
    case 48:
    case 64: return 24;
    default: return 0;
    }
}

}  // namespace

int32_t LoadImageFile(const std::string& path, ImageBuffer& buffer, const ReadGivenUp& givenUp) {
    const std::string ext = Extension(path);
    if (ext == ".bmp") return LoadBmpFile(path, buffer);
    if (ext == ".jpg" || ext == ".jpeg") return LoadJpegFile(path, buffer, givenUp);
    if (ext == ".gif") return LoadGifFile(path, buffer);
    if (ext == ".png") return LoadPngFile(path, buffer, givenUp);
    if (ext == ".tif" || ext == ".tiff") return LoadTiffFile(path, buffer, givenUp);
    return 0;
}

int32_t SaveImageFile(const std::string& path, const ImageBuffer& buffer, int32_t quality) {
    const std::string ext = Extension(path);
    const int32_t bpp = buffer.Bpp();
    if (ext == ".bmp") {
        // A BMP holds colours of up to 8 bits per channel, and its 16-bit
        // pixels are colours, not samples: wide pictures go out reduced.
        if (bpp != 16 && bpp != 48 && bpp != 64) return SaveBmpFile(path, buffer);
        ImageBuffer reduced;
        if (!Converted(buffer, ImgOpToDisplayDepth, DisplayDepthOf(bpp), reduced)) return 0;
        return SaveBmpFile(path, reduced);
    }
    if (ext == ".jpg" || ext == ".jpeg") {
        if (bpp == 8 || bpp == 24) return SaveJpegFile(path, buffer, quality, 1);
        const int32_t to = DisplayDepthOf(bpp);
        if (to == 0) return 0;
        ImageBuffer reduced;
        if (!Converted(buffer, ImgOpToDisplayDepth, to, reduced)) return 0;
        return SaveJpegFile(path, reduced, quality, 1);
    }
    if (ext == ".png") {
        if (bpp == 8 || bpp == 24 || bpp == 32) return SavePngFile(path, buffer);
        if (bpp != 16 && bpp != 48 && bpp != 64) return 0;
        ImageBuffer packed;
        if (!Converted(buffer, ImgOpPackWide, bpp, packed)) return 0;
        return SavePngFile(path, packed);
    }
    if (ext == ".tif" || ext == ".tiff") return SaveTiffFile(path, buffer);
    return 0;
}

int32_t DisplayPicture(const ImageBuffer& picture, ImageBuffer& shown) {
    if (picture.IsEmpty() || picture.Width() <= 0 || picture.Height() <= 0) return 0;
    if (picture.Bpp() == 24) {
        shown = picture;
        return shown.IsEmpty() ? 0 : 1;
    }
    if (!shown.Create(picture.Width(), picture.Height(), 24)) return 0;
    switch (picture.Bpp()) {
    case 16: return shown.ApplyPixelOp(Packed10ToGrey24, picture, nullptr, 0, 0, nullptr, nullptr) ? 1 : 0;
    case 48:
    case 64:
        return shown.ApplyImageOp(ImgOpToDisplayDepth, &picture, nullptr, nullptr, nullptr, 0, 0) == ImgOpOk ? 1 : 0;
    default: return shown.DrawBitsFrom(picture, nullptr, 0, 0) ? 1 : 0;
    }
}
