// The picture object of the program: pixels of 8, 16, 24, 32, 48 or 64 bits
// per pixel in bottom-up memory rows (memory row 0 is the bottom row of the
// picture), with a 256-entry colour table, the selected pen and font, and a
// drawing canvas for lines, shapes and text.
//
// Pixel work (fills, block transfers, colour conversions, image operations,
// pixel callbacks, BMP files) is plain code here. Lines and text go through an
// ImageCanvas, which the GUI side supplies (see SetImageCanvasFactory); without
// one, drawing does nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "imaging/ImageOps.h"
#include "imaging/PixelOp.h"

// A colour as 0x00BBGGRR.
using ColorRef = uint32_t;
constexpr ColorRef MakeRgb(uint8_t r, uint8_t g, uint8_t b) {
    return ColorRef(r) | (ColorRef(g) << 8) | (ColorRef(b) << 16);
}
constexpr uint8_t RedOf(ColorRef c) { return uint8_t(c); }
constexpr uint8_t GreenOf(ColorRef c) { return uint8_t(c >> 8); }
constexpr uint8_t BlueOf(ColorRef c) { return uint8_t(c >> 16); }

// One colour-table entry: blue, green, red, reserved.
struct RgbQuad {
    uint8_t blue = 0;
    uint8_t green = 0;
    uint8_t red = 0;
    uint8_t reserved = 0;
    bool operator==(const RgbQuad&) const = default;
};

// The 40-byte picture header, kept with the buffer and written to BMP files.
struct BitmapInfoHeader {
    uint32_t size = 40;
    int32_t width = 0;
    int32_t height = 0;
    uint16_t planes = 0;
    uint16_t bitCount = 0;
    uint32_t compression = 0;
    uint32_t sizeImage = 0;
    int32_t xPelsPerMeter = 0;
    int32_t yPelsPerMeter = 0;
    uint32_t clrUsed = 0;
    uint32_t clrImportant = 0;
};

constexpr size_t kBitmapInfoHeaderBytes = 40;
constexpr size_t kBitmapFileHeaderBytes = 14;

// Reads and writes the header field by field, little-endian (40 bytes).
BitmapInfoHeader ReadBitmapInfoHeader(const uint8_t* bytes);
void WriteBitmapInfoHeader(const BitmapInfoHeader& header, uint8_t* bytes);

enum PenStyle : int32_t {
    PenSolid = 0,
    PenDash = 1,
    PenDot = 2,
    PenDashDot = 3,
    PenDashDotDot = 4,
    PenNull = 5,
};

struct PenSpec {
    int32_t style = PenSolid;
    int32_t width = 1;
    ColorRef colour = 0;
};

// A font description. height < 0: character height in pixels; height > 0:
// cell height; 0: a default size. Face name in UTF-8.
struct LogFont {
    int32_t height = 0;
    int32_t width = 0;
    int32_t escapement = 0;   // tenths of a degree
    int32_t orientation = 0;
    int32_t weight = 400;     // 400 normal, 700 bold
    uint8_t italic = 0;
    uint8_t underline = 0;
    uint8_t strikeOut = 0;
    uint8_t charSet = 1;
    uint8_t outPrecision = 0;
    uint8_t clipPrecision = 0;
    uint8_t quality = 0;      // 3: no antialiasing
    uint8_t pitchAndFamily = 0;
    std::string faceName;
};

struct CanvasPoint {
    int32_t x = 0;
    int32_t y = 0;
};

struct CanvasSize {
    int32_t width = 0;
    int32_t height = 0;
};

class ImageBuffer;

// Lines, shapes and text on a buffer, with its selected pen and font.
// Coordinates are picture coordinates: (0, 0) is the top-left pixel. Lines
// cover both end points; rectangles and ellipses take (left, top, right,
// bottom) with right and bottom exclusive and draw their outline inside it.
class ImageCanvas {
public:
    virtual ~ImageCanvas() = default;
    virtual void MoveTo(int32_t x, int32_t y) = 0;
    virtual void LineTo(int32_t x, int32_t y) = 0;
    virtual void Polyline(const CanvasPoint* points, int32_t count) = 0;
    virtual void Rectangle(const PixRect& rect) = 0;
    virtual void Ellipse(const PixRect& rect) = 0;
    // Text whose top-left corner is at (x, y); the background is left
    // unchanged unless one is given.
    virtual void Text(int32_t x, int32_t y, std::string_view utf8, ColorRef colour,
                      const ColorRef* background = nullptr) = 0;
    virtual CanvasSize TextExtent(std::string_view utf8) = 0;
    // Limits every following drawing to (left, top, right, bottom), right and
    // bottom exclusive; null draws everywhere again.
    virtual void SetClip(const PixRect* rect) { (void)rect; }
    // The buffer's pixels go (freed, or the buffer is made again): nothing
    // may be drawn on them any more. What the canvas keeps beyond the pixels
    // (fonts, laid-out texts) may stay for the buffer's next pixels.
    virtual void Release() {}
};

// Clips a buffer's canvas to a rectangle while it lives, then draws everywhere again.
class CanvasClip {
public:
    CanvasClip(ImageCanvas& canvas, const PixRect& rect) : canvas_(canvas) { canvas_.SetClip(&rect); }
    ~CanvasClip() { canvas_.SetClip(nullptr); }
    CanvasClip(const CanvasClip&) = delete;
    CanvasClip& operator=(const CanvasClip&) = delete;

private:
    ImageCanvas& canvas_;
};

// Makes the canvas of a buffer that has a drawing context. Installed once by
// the GUI side; null means no drawing.
using ImageCanvasFactory = std::unique_ptr<ImageCanvas> (*)(ImageBuffer& owner);
void SetImageCanvasFactory(ImageCanvasFactory factory);

class ImageBuffer {
public:
    ImageBuffer();
    ImageBuffer(const ImageBuffer& other);
    ImageBuffer& operator=(const ImageBuffer& other);
    ~ImageBuffer();

    int32_t Free();

    int32_t Create(int32_t width, int32_t height, int32_t bpp);
    // Create for a caller that then writes every byte of every row, row
    // padding included (a decoder): the pixels are not cleared, and the
    // buffer's present storage is kept when it has the same number of bytes.
    int32_t CreateForWriting(int32_t width, int32_t height, int32_t bpp);
    int32_t CreateFromHeader(const BitmapInfoHeader* header);
    int32_t CreateLike(const ImageBuffer* other);
    int32_t CreateInMemory(int32_t width, int32_t height, int32_t bpp);
    int32_t CopyFrom(const ImageBuffer& other);

    // Drawing.
    int32_t BltFrom(const ImageBuffer& source, const PixRect* sourceRect, int32_t x, int32_t y);
    int32_t DrawBitsFrom(const ImageBuffer& source, const PixRect* sourceRect, int32_t x, int32_t y);
    int32_t FillRect(const PixRect* rect, ColorRef colour);
    int32_t SetPen(int32_t width, ColorRef colour);
    int32_t SetStyledPen(int32_t style, int32_t width, ColorRef colour);
    int32_t SelectFont(const LogFont& font);
    // Mode 0: grey ramp over all 256 entries; mode 2: count entries from
    // first (kept inside the table); other modes do nothing.
    int32_t SetPalette(int32_t mode, const RgbQuad* entries, int32_t first, int32_t count);
    // The canvas for lines, shapes and text; a canvas that draws nothing when
    // the buffer has no drawing context or no canvas factory is installed.
    // The canvas lives as long as the buffer: freeing or making the buffer
    // again releases its hold on the pixels (ImageCanvas::Release), so a
    // picture made again for every frame keeps what its canvas learnt.
    ImageCanvas& Canvas();
    bool HasCanvas() const { return canvas_ != nullptr; }

    // Pixel computation.
    int32_t ApplyImageOp(ImageOp op, const ImageBuffer* source, const ImageOpParams* params,
                         const PixRect* destRoi, const PixRect* sourceRoi, int32_t extra1,
                         int32_t extra2);
    int32_t ApplyPixelOp(PixelOp op, const ImageBuffer& source, const PixRect* sourceRect,
                         int32_t x, int32_t y, void* extra1, void* extra2);
    int32_t ApplyStretchOp(StretchOp op, const ImageBuffer& source, const PixRect* sourceRect,
                           const PixRect* destRect, void* extra1, void* extra2);

    // A packed device-independent bitmap (header, colour table, pixels) in
    // memory, read like a BMP file (imaging/PictureFiles.h): the buffer takes
    // the picture's size, depth and colour table, whatever it held before.
    // Data comes with its length; nothing past it is read. Picture
    // files (BMP, GIF, JPEG, PNG, TIFF) are read and written by the functions
    // of imaging/PictureFiles.h.
    int32_t LoadPackedDib(const uint8_t* packed, size_t size);
    // The bitmap resource of that id and type of the program module.
    int32_t LoadBitmapResource(uint32_t id, const char* type);

    // Rectangle utilities.
    PixRect RectOrWhole(const PixRect* rect) const;
    PixRect RectToOriginSize(const PixRect* rect) const;
    // Clips a source region and a destination point against this buffer
    // (destination) and the source; on success the region's rows and y are
    // memory rows. 1 on success, 0 (region and point zeroed) otherwise.
    int32_t ClipBlt(const ImageBuffer& source, PixRect& region, int32_t& x, int32_t& y) const;

    // Access.
    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    int32_t Stride() const { return stride_; }
    int32_t Bpp() const { return bpp_; }
    uint8_t* Pixels() { return pixels_.get(); }
    const uint8_t* Pixels() const { return pixels_.get(); }
    // Memory row r (0 is the bottom row of the picture).
    uint8_t* Row(int32_t r) { return pixels_.get() + int64_t(r) * stride_; }
    const uint8_t* Row(int32_t r) const { return pixels_.get() + int64_t(r) * stride_; }
    size_t PixelBytes() const { return size_t(height_) * size_t(stride_); }
    const BitmapInfoHeader& Header() const { return header_; }
    const std::array<RgbQuad, 256>& Palette() const { return palette_; }
    // True for an 8-bit picture whose colour table is not the grey ramp: its
    // pixels are indexes into the table, and it is a colour picture (picture
    // files write it in its colours). Grey 8-bit pictures (the grey ramp, the
    // table every new 8-bit buffer starts with) and other depths: false.
    bool HasColourTable() const;
    bool HasContext() const { return context_; }
    bool IsEmpty() const { return !pixels_; }
    const PenSpec& Pen() const { return pen_; }
    bool HasPen() const { return hasPen_; }
    const LogFont& Font() const { return font_; }
    bool HasFont() const { return hasFont_; }
    // The descriptor an image operation gets for this buffer.
    ImageDesc Describe(const PixRect* roi) const;

    // Bytes per row for a width and depth (a multiple of 4), or -1 when it
    // does not fit a 32-bit number.
    static int64_t StrideFor(int64_t width, int32_t bpp);
    static bool IsSupportedDepth(int32_t bpp);

private:
    friend int32_t LoadBmpMemory(const uint8_t* data, size_t size, ImageBuffer& buffer);
    friend int32_t SaveBmpFile(const std::string& path, const ImageBuffer& buffer);
    int32_t LoadBmpImage(const uint8_t* fileImage, size_t size);
    int32_t SaveBmpFile(const std::string& path) const;

    // Size and depth of a new picture, in the header and the fields (checked by the caller).
    void SetShape(int32_t width, int32_t height, int32_t bpp, int32_t stride);
    int32_t CreateSection(const ImageBuffer* colourSource, bool clear = true);
    // New pixels of the shape's size, cleared unless told not to.
    bool Allocate(bool clear = true);
    void TakeFrom(ImageBuffer& other);
    int32_t CopyPixelsFrom(const ImageBuffer& source, const PixRect* sourceRect, int32_t x,
                           int32_t y);

    BitmapInfoHeader header_;
    bool context_ = false;
    std::unique_ptr<uint8_t[]> pixels_;
    int32_t width_ = 0;
    int32_t height_ = 0;
    int32_t stride_ = 0;
    uint16_t bpp_ = 0;
    std::array<RgbQuad, 256> palette_{};
    PenSpec pen_;
    bool hasPen_ = false;
    LogFont font_;
    bool hasFont_ = false;
    std::unique_ptr<ImageCanvas> canvas_;
};

// The largest pixel block a buffer allocates (1 GiB).
constexpr size_t kMaxImageBytes = size_t(1) << 30;
// The largest picture (width x height) any picture-file reader accepts.
constexpr uint64_t kMaxPicturePixels = uint64_t(1) << 26;
