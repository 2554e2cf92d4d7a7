/*
 * Holds one picture in memory: its size, depth, row stride, header fields, 256-entry colour table,
 * pen and font, and an optional drawing canvas. Every Create function checks the requested size
 * before calling Free, so a refused size leaves the old picture in place; it then sets the shape
 * and takes pixel memory. Copies and fills go through ClipBlt, which clips a top-down rectangle
 * against both buffers and gives back row numbers counted from the bottom. BMP data is decoded
 * into a temporary buffer, which TakeFrom moves in only on success. Saving writes the headers,
 * then the rows as they are stored.
 */
#include "imaging/ImageBuffer.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <iterator>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "imaging/ByteSource.h"
#include "imaging/PictureFiles.h"

namespace {

// Factory that Canvas calls to make a buffer's drawing canvas on first use. It is stored and
// loaded atomically; while it is null, every buffer draws through NullCanvas.
std::atomic<ImageCanvasFactory> g_canvasFactory{nullptr};

// Draws nothing: the canvas of a buffer without a drawing context.
class NullCanvas final : public ImageCanvas {
public:
    void MoveTo(int32_t, int32_t) override {}
    void LineTo(int32_t, int32_t) override {}
    void Polyline(const CanvasPoint*, int32_t) override {}
    void Rectangle(const PixRect&) override {}
    void Ellipse(const PixRect&) override {}
    void Text(int32_t, int32_t, std::string_view, ColorRef, const ColorRef*) override {}
    CanvasSize TextExtent(std::string_view) override { return {}; }
};

// Little-endian reads and writes done byte by byte, so they give the same result whatever the
// host's byte order or the alignment of p.
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
void PutLe16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void PutLe32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// Grey(i) has blue, green and red all equal to i. A table of Grey(0..255) is the identity table
// that HasColourTable treats as having no colour table.
RgbQuad Grey(int i) { return RgbQuad{uint8_t(i), uint8_t(i), uint8_t(i), 0}; }

// Colour of one pixel of a drawable depth (8, 16, 24, 32) as blue, green, red.
struct Bgr {
    uint8_t b, g, r;
};

// 8 bits look up the colour table. 16 bits are five bits per channel with blue lowest, each
// shifted left by 3, so 0x7FFF gives 248 in each channel. 24 and 32 bits (the default case) take
// the first three bytes; a fourth byte is ignored.
Bgr ReadColour(const uint8_t* p, int32_t bpp, const std::array<RgbQuad, 256>& palette) {
    switch (bpp) {
    case 8: {
        const RgbQuad& q = palette[p[0]];
        return {q.blue, q.green, q.red};
    }
    case 16: {
        // Five bits each of red, green and blue.
        const uint16_t v = Le16(p);
        return {uint8_t((v & 0x1F) << 3), uint8_t(((v >> 5) & 0x1F) << 3),
                uint8_t(((v >> 10) & 0x1F) << 3)};
    }
    default:
        return {p[0], p[1], p[2]};
    }
}

// Nearest colour-table entry (exact matches first), remembering the last answer.
class PaletteMatcher {
public:
    explicit PaletteMatcher(const std::array<RgbQuad, 256>& palette) : palette_(palette) {}
    // The key packs blue, green and red into 24 bits, so repeating the last colour skips the scan.
    // The scan keeps the smallest squared distance. On a tie the lower index wins, because only a
    // strictly smaller distance replaces the best. Against the grey identity table, blue 10, green
    // 20, red 30 gives index 20, since (i-10)²+(i-20)²+(i-30)² is smallest at i = 20.
    uint8_t Index(Bgr c) {
        const uint32_t key = uint32_t(c.b) | (uint32_t(c.g) << 8) | (uint32_t(c.r) << 16);
        if (haveLast_ && key == lastKey_) return lastIndex_;
        int best = 0;
        int64_t bestDist = INT64_MAX;
        for (int i = 0; i < 256; ++i) {
            const RgbQuad& q = palette_[i];
            const int db = int(q.blue) - c.b, dg = int(q.green) - c.g, dr = int(q.red) - c.r;
            const int64_t d = int64_t(db) * db + int64_t(dg) * dg + int64_t(dr) * dr;
            if (d < bestDist) {
                bestDist = d;
                best = i;
                if (d == 0) break;
            }
        }
        haveLast_ = true;
        lastKey_ = key;
        lastIndex_ = uint8_t(best);
        return lastIndex_;
    }

private:
    // A reference to the table, so the matcher must not outlive it. A colour already cached does
    // not see later changes to the table.
    const std::array<RgbQuad, 256>& palette_;
    bool haveLast_ = false;
    uint32_t lastKey_ = 0;
    uint8_t lastIndex_ = 0;
};

// 16 bits keep the top five bits of each channel (blue lowest): 200 survives the round trip as
// 200, 7 becomes 0. 32 bits write 0 to the fourth byte. Any other depth is left unwritten.
void WriteColour(uint8_t* p, int32_t bpp, Bgr c, PaletteMatcher& matcher) {
    switch (bpp) {
    case 8:
        p[0] = matcher.Index(c);
        break;
    case 16:
        PutLe16(p, uint32_t(c.b >> 3) | (uint32_t(c.g >> 3) << 5) | (uint32_t(c.r >> 3) << 10));
        break;
    case 24:
        p[0] = c.b;
        p[1] = c.g;
        p[2] = c.r;
        break;
    case 32:
        p[0] = c.b;
        p[1] = c.g;
        p[2] = c.r;
        p[3] = 0;
        break;
    default:
        break;
    }
}

// Depths that get a drawing context and go through ReadColour/WriteColour. 48 and 64 bits can be
// stored but are not drawable.
bool Drawable(int32_t bpp) { return bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32; }

}  // namespace

void SetImageCanvasFactory(ImageCanvasFactory factory) { g_canvasFactory.store(factory); }

// Reads the 40-byte header at fixed little-endian offsets, so b must hold at least 40 bytes.
// Width, height and resolution are taken as signed, so a negative height (rows stored top-down)
// survives.
BitmapInfoHeader ReadBitmapInfoHeader(const uint8_t* b) {
    BitmapInfoHeader h;
    h.size = Le32(b);
    h.width = int32_t(Le32(b + 4));
    h.height = int32_t(Le32(b + 8));
    h.planes = Le16(b + 12);
    h.bitCount = Le16(b + 14);
    h.compression = Le32(b + 16);
    h.sizeImage = Le32(b + 20);
    h.xPelsPerMeter = int32_t(Le32(b + 24));
    h.yPelsPerMeter = int32_t(Le32(b + 28));
    h.clrUsed = Le32(b + 32);
    h.clrImportant = Le32(b + 36);
    return h;
}

void WriteBitmapInfoHeader(const BitmapInfoHeader& h, uint8_t* b) {
    PutLe32(b, h.size);
    PutLe32(b + 4, uint32_t(h.width));
    PutLe32(b + 8, uint32_t(h.height));
    PutLe16(b + 12, h.planes);
    PutLe16(b + 14, h.bitCount);
    PutLe32(b + 16, h.compression);
    PutLe32(b + 20, h.sizeImage);
    PutLe32(b + 24, uint32_t(h.xPelsPerMeter));
    PutLe32(b + 28, uint32_t(h.yPelsPerMeter));
    PutLe32(b + 32, h.clrUsed);
    PutLe32(b + 36, h.clrImportant);
}

// ---------------------------------------------------------------------------
// Life

ImageBuffer::ImageBuffer() {
    // Identity grey table, so an 8-bit buffer with no table of its own shows its samples as grey.
    for (int i = 0; i < 256; ++i) palette_[i] = Grey(i);
}

// Delegates to the default constructor so the table and fields are set before CopyFrom runs.
ImageBuffer::ImageBuffer(const ImageBuffer& other) : ImageBuffer() { CopyFrom(other); }

ImageBuffer& ImageBuffer::operator=(const ImageBuffer& other) {
    if (this != &other) CopyFrom(other);
    return *this;
}

ImageBuffer::~ImageBuffer() { Free(); }

// Releases the canvas and the pixels, then resets the shape, header, pen, font and colour table to
// the state of a new buffer. Always returns 0.
int32_t ImageBuffer::Free() {
    if (canvas_) canvas_->Release();
    pixels_.reset();
    context_ = false;
    width_ = height_ = stride_ = 0;
    bpp_ = 0;
    header_ = BitmapInfoHeader{};
    hasPen_ = false;
    pen_ = PenSpec{};
    hasFont_ = false;
    font_ = LogFont{};
    for (int i = 0; i < 256; ++i) palette_[i] = Grey(i);
    return 0;
}

// Bytes per row rounded up to a multiple of 4: width 5 at 24 bits needs 15 bytes and gets 16.
// Gives -1 for a non-positive input or a stride above INT32_MAX. The depth is divided by 8, so
// callers pass whole-byte depths.
int64_t ImageBuffer::StrideFor(int64_t width, int32_t bpp) {
    if (width <= 0 || bpp <= 0) return -1;
    const int64_t s = (width * (bpp / 8) + 3) & ~int64_t(3);
    return s > INT32_MAX ? -1 : s;
}

bool ImageBuffer::IsSupportedDepth(int32_t bpp) {
    return bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32 || bpp == 48 || bpp == 64;
}

// Keeps an existing pixel block, which CreateForWriting uses to reuse memory of equal size. The
// nothrow allocation turns a failure into false instead of an exception. A size of zero or above
// kMaxImageBytes is refused.
bool ImageBuffer::Allocate(bool clear) {
    const size_t bytes = size_t(height_) * size_t(stride_);
    if (bytes == 0 || bytes > kMaxImageBytes) return false;
    if (!pixels_) pixels_.reset(new (std::nothrow) uint8_t[bytes]);
    if (!pixels_) return false;
    if (clear) std::memset(pixels_.get(), 0, bytes);
    return true;
}

// If allocation fails, everything is freed, so the buffer ends up empty. An 8-bit drawable buffer
// takes its colour table from colourSource, or the identity grey table when there is none.
int32_t ImageBuffer::CreateSection(const ImageBuffer* colourSource, bool clear) {
    if (!Allocate(clear)) {
        Free();
        return 0;
    }
    // 48 and 64 bits have no drawing context; they live in plain memory.
    context_ = Drawable(bpp_);
    if (context_ && bpp_ == 8) {
        if (colourSource)
            SetPalette(2, colourSource->palette_.data(), 0, 256);
        else
            SetPalette(0, nullptr, 0, 0);
    }
    return 1;
}

namespace {
// Width and height must be positive, the depth supported, the stride representable and the total
// within kMaxImageBytes. It runs before Free, so a refused request changes nothing.
bool CheckedSize(int32_t width, int32_t height, int32_t bpp, int64_t* stride) {
    if (width <= 0 || height <= 0 || !ImageBuffer::IsSupportedDepth(bpp)) return false;
    *stride = ImageBuffer::StrideFor(width, bpp);
    if (*stride < 0) return false;
    return uint64_t(*stride) * uint64_t(height) <= kMaxImageBytes;
}
}  // namespace

// Mirrors the shape into the header. The other header fields keep what Free left them.
void ImageBuffer::SetShape(int32_t width, int32_t height, int32_t bpp, int32_t stride) {
    header_.planes = 1;
    header_.width = width;
    header_.height = height;
    header_.bitCount = uint16_t(bpp);
    width_ = width;
    height_ = height;
    stride_ = stride;
    bpp_ = uint16_t(bpp);
}

// A refused size keeps the old picture; an accepted one discards it. The new pixels are zeroed.
int32_t ImageBuffer::Create(int32_t width, int32_t height, int32_t bpp) {
    int64_t stride;
    if (!CheckedSize(width, height, bpp, &stride)) return 0;
    Free();
    SetShape(width, height, bpp, int32_t(stride));
    header_.compression = 0;
    return CreateSection(nullptr);
}

// When the new byte count equals the old one, the old block is kept and not cleared. Its contents
// are then the previous bytes until written. Otherwise the block is freshly allocated and also
// left uncleared.
int32_t ImageBuffer::CreateForWriting(int32_t width, int32_t height, int32_t bpp) {
    int64_t stride;
    if (!CheckedSize(width, height, bpp, &stride)) return 0;
    const size_t oldBytes = pixels_ ? PixelBytes() : 0;
    std::unique_ptr<uint8_t[]> keep = std::move(pixels_);
    Free();
    SetShape(width, height, bpp, int32_t(stride));
    header_.compression = 0;
    if (keep && oldBytes == PixelBytes()) pixels_ = std::move(keep);
    keep.reset();
    return CreateSection(nullptr, false);
}

// The header is copied before Free because it may point at this buffer's own header_, which Free
// resets. A negative (top-down) height is refused. The stride is computed, not taken from
// sizeImage.
int32_t ImageBuffer::CreateFromHeader(const BitmapInfoHeader* header) {
    if (!header || header->width <= 0 || header->height <= 0) return 0;
    int64_t stride;
    if (!CheckedSize(header->width, header->height, header->bitCount, &stride)) return 0;
    const BitmapInfoHeader copy = *header;
    Free();
    header_ = copy;
    width_ = copy.width;
    height_ = copy.height;
    bpp_ = copy.bitCount;
    stride_ = int32_t(stride);
    return CreateSection(nullptr);
}

// Copying from itself is refused, since Free would wipe the fields before they are read. The
// shape, header and, for 8 bits, the colour table are taken; the pixels are zeroed, not copied.
int32_t ImageBuffer::CreateLike(const ImageBuffer* other) {
    if (!other || other->width_ <= 0 || other->height_ <= 0 || other->bpp_ == 0) return 0;
    if (other == this) return 0;
    Free();
    header_ = other->header_;
    width_ = other->width_;
    height_ = other->height_;
    stride_ = other->stride_;
    bpp_ = other->bpp_;
    return CreateSection(other);
}

// Skips CreateSection, so context_ stays false as Free left it. The buffer can be a source for
// DrawBitsFrom or a pixel operation, but it cannot draw or Blt.
int32_t ImageBuffer::CreateInMemory(int32_t width, int32_t height, int32_t bpp) {
    int64_t stride;
    if (!CheckedSize(width, height, bpp, &stride)) return 0;
    Free();
    SetShape(width, height, bpp, int32_t(stride));
    if (!Allocate()) {
        Free();
        return 0;
    }
    return 1;
}

// Copying onto itself reports whether pixels exist. A source with a drawing context, or without
// pixels, goes through CreateLike and BltFrom. A plain-memory source is copied byte for byte with
// its header and table. An empty source fails in CreateLike.
int32_t ImageBuffer::CopyFrom(const ImageBuffer& other) {
    if (&other == this) return pixels_ ? 1 : 0;
    if (other.context_ || !other.pixels_) {
        if (!CreateLike(&other)) return 0;
        return BltFrom(other, nullptr, 0, 0) ? 1 : 0;
    }
    if (!CreateInMemory(other.width_, other.height_, other.bpp_)) return 0;
    header_ = other.header_;
    palette_ = other.palette_;
    std::memcpy(pixels_.get(), other.pixels_.get(), PixelBytes());
    return 1;
}

// Moves the pixel block without copying and frees other afterwards. Other's canvas is not carried
// over; other.Free releases it.
void ImageBuffer::TakeFrom(ImageBuffer& other) {
    Free();
    header_ = other.header_;
    context_ = other.context_;
    pixels_ = std::move(other.pixels_);
    width_ = other.width_;
    height_ = other.height_;
    stride_ = other.stride_;
    bpp_ = other.bpp_;
    palette_ = other.palette_;
    other.Free();
}

// ---------------------------------------------------------------------------
// Drawing

int32_t ImageBuffer::CopyPixelsFrom(const ImageBuffer& source, const PixRect* sourceRect,
                                    int32_t x, int32_t y) {
    if (!pixels_ || !source.pixels_ || !Drawable(bpp_) || !Drawable(source.bpp_)) return 0;
    PixRect region = source.RectOrWhole(sourceRect);
    // Clips both rectangles. It turns x, y and the region rows into row numbers counted from the
    // bottom, which is how Row is indexed here.
    if (!ClipBlt(source, region, x, y)) return 0;
    const int32_t rows = region.bottom - region.top;
    const int32_t cols = region.right - region.left;
    const int32_t db = bpp_ / 8, sb = source.bpp_ / 8;
    // Equal depths copy raw bytes, and for 8 bits so do equal colour tables. memmove allows source
    // and destination to be the same buffer.
    const bool sameBytes = bpp_ == source.bpp_ && (bpp_ != 8 || palette_ == source.palette_);
    PaletteMatcher matcher(palette_);
    for (int32_t k = 0; k < rows; ++k) {
        uint8_t* d = Row(y + k) + int64_t(x) * db;
        const uint8_t* s = source.Row(region.top + k) + int64_t(region.left) * sb;
        if (sameBytes) {
            std::memmove(d, s, size_t(cols) * size_t(db));
            continue;
        }
        // Otherwise each pixel passes through blue, green, red: a 24-bit source into 8 bits takes
        // the nearest table entry, and 16 bits lose each channel's low three bits.
        for (int32_t j = 0; j < cols; ++j)
            WriteColour(d + j * db, bpp_, ReadColour(s + j * sb, source.bpp_, source.palette_),
                        matcher);
    }
    // The number of rows copied, which DrawBitsFrom returns as its result.
    return rows;
}

int32_t ImageBuffer::BltFrom(const ImageBuffer& source, const PixRect* sourceRect, int32_t x,
                             int32_t y) {
    // Both buffers need a drawing context. DrawBitsFrom checks only the destination, so it also
    // accepts plain-memory sources of a drawable depth.
    if (!context_ || !source.context_) return 0;
    return CopyPixelsFrom(source, sourceRect, x, y) > 0 ? 1 : 0;
}

int32_t ImageBuffer::DrawBitsFrom(const ImageBuffer& source, const PixRect* sourceRect, int32_t x,
                                  int32_t y) {
    if (!context_) return 0;
    return CopyPixelsFrom(source, sourceRect, x, y);
}

// The rectangle is in top-down coordinates and is clipped to the buffer. An empty result still
// counts as success. The colour is converted once and then copied into each pixel. In a buffer 10
// rows high, row 0 is stored in Row(9).
int32_t ImageBuffer::FillRect(const PixRect* rect, ColorRef colour) {
    if (!context_ || !pixels_) return 0;
    PixRect r = RectOrWhole(rect);
    r.left = std::max(r.left, 0);
    r.top = std::max(r.top, 0);
    r.right = std::min(r.right, width_);
    r.bottom = std::min(r.bottom, height_);
    if (r.left >= r.right || r.top >= r.bottom) return 1;
    const int32_t b = bpp_ / 8;
    PaletteMatcher matcher(palette_);
    uint8_t pixel[4] = {0, 0, 0, 0};
    WriteColour(pixel, bpp_, Bgr{BlueOf(colour), GreenOf(colour), RedOf(colour)}, matcher);
    for (int32_t row = r.top; row < r.bottom; ++row) {
        uint8_t* p = Row(height_ - 1 - row) + int64_t(r.left) * b;
        for (int32_t j = r.left; j < r.right; ++j, p += b) std::memcpy(p, pixel, size_t(b));
    }
    return 1;
}

int32_t ImageBuffer::SetPen(int32_t width, ColorRef colour) {
    return SetStyledPen(PenSolid, width, colour);
}

int32_t ImageBuffer::SetStyledPen(int32_t style, int32_t width, ColorRef colour) {
    hasPen_ = false;
    pen_ = PenSpec{};
    // A style outside PenSolid .. PenNull, or a buffer without a context, leaves no pen and
    // returns 0. Only the specification is stored.
    if (!context_ || style < PenSolid || style > PenNull) return 0;
    pen_ = PenSpec{style, width, colour};
    hasPen_ = true;
    return 1;
}

int32_t ImageBuffer::SelectFont(const LogFont& font) {
    hasFont_ = false;
    font_ = LogFont{};
    if (!context_) return 0;
    font_ = font;
    hasFont_ = true;
    return 1;
}

// True only for 8 bits when some entry's blue, green or red differs from the grey identity; the
// reserved byte is not compared.
bool ImageBuffer::HasColourTable() const {
    if (bpp_ != 8) return false;
    for (int i = 0; i < 256; ++i) {
        const RgbQuad& q = palette_[size_t(i)];
        if (q.blue != i || q.green != i || q.red != i) return true;
    }
    return false;
}

// Mode 0 restores grey. Mode 2 copies entries[i - first] into slots clamped to 0 .. 256, worked in
// 64 bits so first + count cannot overflow: first = -2, count = 5 fills slots 0 .. 2 from
// entries[2 .. 4]. Other modes change nothing. Always returns 1.
int32_t ImageBuffer::SetPalette(int32_t mode, const RgbQuad* entries, int32_t first,
                                int32_t count) {
    if (mode == 0) {
        for (int i = 0; i < 256; ++i) palette_[i] = Grey(i);
    } else if (mode == 2 && entries) {
        const int64_t from = std::clamp<int64_t>(first, 0, 256);
        const int64_t to = std::clamp<int64_t>(int64_t(first) + count, from, 256);
        for (int64_t i = from; i < to; ++i) palette_[size_t(i)] = entries[i - first];
    }
    return 1;
}

// Buffers without a context or pixels, and any buffer before a factory is set, get the shared
// NullCanvas. A made canvas is kept until Free releases it. If the factory returns null, it is
// asked again on the next call.
ImageCanvas& ImageBuffer::Canvas() {
    static NullCanvas none;
    if (!context_ || !pixels_) return none;
    if (!canvas_) {
        if (ImageCanvasFactory f = g_canvasFactory.load()) canvas_ = f(*this);
    }
    return canvas_ ? *canvas_ : none;
}

// ---------------------------------------------------------------------------
// Pixel computation

ImageDesc ImageBuffer::Describe(const PixRect* roi) const {
    // The ROI is passed as given, not clipped. The pixel pointer loses const so operations can
    // write through the descriptor; it is null for an empty buffer.
    ImageDesc d;
    d.size = kImageDescSize;
    d.width = width_;
    d.height = height_;
    d.stride = stride_;
    d.bpp = bpp_;
    d.pixels = const_cast<uint8_t*>(pixels_.get());
    const PixRect r = RectOrWhole(roi);
    d.roiLeft = r.left;
    d.roiTop = r.top;
    d.roiRight = r.right;
    d.roiBottom = r.bottom;
    return d;
}

int32_t ImageBuffer::ApplyImageOp(ImageOp op, const ImageBuffer* source,
                                  const ImageOpParams* params, const PixRect* destRoi,
                                  const PixRect* sourceRoi, int32_t extra1, int32_t extra2) {
    // A missing operation counts as success here, unlike ApplyPixelOp and ApplyStretchOp, which
    // return 0. When params is null, the local defaults are used; they live until op returns.
    if (!op) return 1;
    const ImageDesc dst = Describe(destRoi);
    ImageDesc src;
    if (source) src = source->Describe(sourceRoi);
    const ImageOpParams defaults = ImgOpDefaultParams();
    return op(&dst, source ? &src : nullptr, params ? params : &defaults, extra1, extra2);
}

int32_t ImageBuffer::ApplyPixelOp(PixelOp op, const ImageBuffer& source, const PixRect* sourceRect,
                                  int32_t x, int32_t y, void* extra1, void* extra2) {
    // The region is clipped and turned into bottom-counted rows by ClipBlt before the callback
    // sees it. Depths are passed as whole bytes per pixel.
    if (!op || !pixels_ || !source.pixels_) return 0;
    PixRect region = source.RectOrWhole(sourceRect);
    if (!ClipBlt(source, region, x, y)) return 0;
    return op(pixels_.get(), source.pixels_.get(), region, x, y, bpp_ / 8, source.bpp_ / 8,
              stride_, source.stride_, extra1, extra2);
}

int32_t ImageBuffer::ApplyStretchOp(StretchOp op, const ImageBuffer& source,
                                    const PixRect* sourceRect, const PixRect* destRect,
                                    void* extra1, void* extra2) {
    // Neither rectangle is clipped here; the callback gets both picture sizes to keep its own
    // limits. A buffer without pixels passes a null pointer.
    if (!op) return 0;
    const PixRect d = RectOrWhole(destRect);
    const PixRect s = source.RectOrWhole(sourceRect);
    return op(pixels_.get(), source.pixels_.get(), d, s, width_, height_, source.width_,
              source.height_, bpp_ / 8, source.bpp_ / 8, stride_, source.stride_, extra1, extra2);
}

// ---------------------------------------------------------------------------
// Rectangles

PixRect ImageBuffer::RectOrWhole(const PixRect* rect) const {
    if (rect) return *rect;
    return PixRect{0, 0, width_, height_};
}

// Returns left, top, width and height in the same struct: {10, 20, 30, 50} becomes {10, 20, 20,
// 30}.
PixRect ImageBuffer::RectToOriginSize(const PixRect* rect) const {
    if (!rect) return PixRect{0, 0, width_, height_};
    return PixRect{rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top};
}

int32_t ImageBuffer::ClipBlt(const ImageBuffer& source, PixRect& region, int32_t& x,
                             int32_t& y) const {
    // On failure, the outputs are reset to empty, so no half-clipped values reach the caller.
    auto fail = [&]() {
        region = PixRect{};
        x = y = 0;
        return 0;
    };
    // 64-bit arithmetic, so x plus the region width cannot overflow.
    const int64_t dw = width_, dh = height_, sw = source.width_, sh = source.height_;
    int64_t rl = region.left, rt = region.top, rr = region.right, rb = region.bottom;
    int64_t dl = x, dt = y, dr = x + (rr - rl), db = y + (rb - rt);
    if (dr <= 0 || db <= 0 || dl >= dw || dt >= dh) return fail();
    // Clip the destination rectangle to this buffer, moving the region along.
    if (dl < 0) { rl -= dl; dl = 0; }
    if (dt < 0) { rt -= dt; dt = 0; }
    if (dr > dw) { rr -= dr - dw; dr = dw; }
    if (db > dh) { rb -= db - dh; db = dh; }
    if (rr <= 0 || rb <= 0 || rl >= sw || rt >= sh) return fail();
    // Clip the region to the source, moving the destination along.
    if (rl < 0) { dl -= rl; rl = 0; }
    if (rt < 0) { dt -= rt; rt = 0; }
    if (rr > sw) { dr -= rr - sw; rr = sw; }
    if (rb > sh) { db -= rb - sh; rb = sh; }
    if (rl >= rr || rt >= rb || dl >= dr || dt >= db) return fail();
    // Checked again because moving the destination edges during the source clip can empty it or
    // push it outside.
    if (dr <= 0 || db <= 0 || dl >= dw || dt >= dh) return fail();
    // Destination 100×100, source 50×50, region {0,0,50,50}, x = -10, y = 80. This clips to source
    // columns 10 .. 50 and rows 0 .. 20, destination columns 0 .. 40 and rows 80 .. 100. The
    // outputs are x = 0, y = 100 - 100 = 0, region top = 50 - 20 = 30, bottom = 50.
    x = int32_t(dl);
    y = int32_t(dh - db);
    region.left = int32_t(rl);
    region.right = int32_t(rr);
    region.top = int32_t(sh - rb);
    region.bottom = int32_t(sh - rt);
    return 1;
}

// ---------------------------------------------------------------------------
// BMP pictures

namespace {

// Header compression codes: uncompressed pixels, and pixels read through bit-field masks.
constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiBitfields = 3;
// Where the bit-field masks lie: red, green and blue right after the 40-byte
// header (inside the longer headers), alpha after them in headers of at
// least 56 bytes.
constexpr size_t kMaskOffset = kBitmapInfoHeaderBytes;
constexpr size_t kAlphaMaskOffset = kMaskOffset + 12;
constexpr uint32_t kAlphaMaskHeaderBytes = 56;
// The masks of a 16-bit picture without bit fields: five bits each.
constexpr uint32_t kRgb555Masks[3] = {0x7C00, 0x03E0, 0x001F};
// The masks of a 32-bit picture whose bytes are blue, green, red, reserved.
constexpr uint32_t kByteMasks[3] = {0xFF0000, 0xFF00, 0xFF};

// One colour channel of a pixel read through its bit-field mask and widened
// (or narrowed) to 8 bits.
class ChannelMask {
public:
    ChannelMask() = default;
    // shift_ is the position of the lowest set bit and max_ the largest value the run can hold:
    // 0x7C00 gives shift 10 and max 31.
    explicit ChannelMask(uint32_t mask) : mask_(mask) {
        if (!mask) return;
        shift_ = std::countr_zero(mask);
        const int bits = std::popcount(mask);
        max_ = bits == 32 ? UINT32_MAX : (uint32_t(1) << bits) - 1;
    }
    // A mask is one run of set bits (or none).
    bool Valid() const { return !mask_ || (mask_ >> shift_) == max_; }
    // Rounded scaling to 0 .. 255: a 5-bit value of 31 gives (31·255 + 15) / 31 = 255, and 16
    // gives 132. max_ starts at 1, so a default mask never divides by zero.
    uint8_t Of(uint32_t pixel) const {
        if (!mask_) return 0;
        const uint64_t v = (pixel & mask_) >> shift_;
        return uint8_t((v * 255 + max_ / 2) / max_);
    }

private:
    uint32_t mask_ = 0;
    int shift_ = 0;
    uint32_t max_ = 1;
};

// Reads a packed bitmap into `out`, a new buffer. 1 and 4 bits load as 8,
// 8, 24 and 32 bits as they are; 16-bit pictures (whose pixels are colours,
// while a 16-bit buffer holds samples) load as 24 bits in their colours, and
// 32-bit pictures with other bit fields than blue, green, red bytes as 32
// bits in blue, green, red and alpha (0 without an alpha mask).
// pixelOffset < 0: the pixels follow the colour table.
bool DecodeDib(const uint8_t* data, size_t size, int64_t pixelOffset, ImageBuffer& out) {
    if (!data || size < kBitmapInfoHeaderBytes) return false;
    BitmapInfoHeader h = ReadBitmapInfoHeader(data);
    // The header must be at least 40 bytes and lie inside the data.
    if (h.size < kBitmapInfoHeaderBytes || h.size > size) return false;
    // INT32_MIN is refused because negating it overflows.
    if (h.width <= 0 || h.height == 0 || h.height == INT32_MIN) return false;
    const bool topDown = h.height < 0;
    const int32_t height = topDown ? -h.height : h.height;
    const int32_t bits = h.bitCount;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return false;

    int64_t tableOffset = h.size;
    uint32_t masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha
    if (h.compression == kBiBitfields) {
        if (bits != 16 && bits != 32) return false;
        // With a 40-byte header, the three masks follow it and push the colour table 12 bytes
        // further on; longer headers already contain them.
        if (h.size == kBitmapInfoHeaderBytes) tableOffset += 12;
        if (int64_t(size) < int64_t(kMaskOffset + 12)) return false;
        for (int k = 0; k < 3; ++k) masks[k] = Le32(data + kMaskOffset + 4 * k);
        if (h.size >= kAlphaMaskHeaderBytes) masks[3] = Le32(data + kAlphaMaskOffset);
    } else if (h.compression == kBiRgb) {
        // Without bit fields, 16 bits read as 5-5-5 and 32 bits as blue, green, red bytes.
        if (bits == 16) std::copy(std::begin(kRgb555Masks), std::end(kRgb555Masks), masks);
        if (bits == 32) std::copy(std::begin(kByteMasks), std::end(kByteMasks), masks);
    } else {
        return false;  // run-length and embedded formats are not read
    }
    ChannelMask channels[4];
    for (int k = 0; k < 4; ++k) {
        // A 16-bit pixel has no bits above its lowest 16.
        if (bits == 16 && (masks[k] >> 16)) return false;
        channels[k] = ChannelMask(masks[k]);
        if (!channels[k].Valid()) return false;
    }
    // 32-bit blue, green, red bytes are taken as they are, the fourth byte too.
    const bool byteColours = bits == 32 && masks[0] == kByteMasks[0] && masks[1] == kByteMasks[1] &&
                             masks[2] == kByteMasks[2];
    const bool throughMasks = bits == 16 || (bits == 32 && !byteColours);

    // A non-zero clrUsed wins even above 8 bits, where the table is only skipped over. Otherwise 4
    // bits give 16 entries (64 bytes).
    uint32_t entries = 0;
    if (h.clrUsed != 0)
        entries = h.clrUsed;
    else if (bits <= 8)
        entries = 1u << bits;
    if (entries > 256) return false;
    if (tableOffset + int64_t(entries) * 4 > int64_t(size)) return false;
    // A negative offset means the pixels come right after the table.
    if (pixelOffset < 0) pixelOffset = tableOffset + int64_t(entries) * 4;
    if (pixelOffset > int64_t(size)) return false;

    // File rows are padded to 32 bits: width 10 at 4 bits gives (40 + 31) / 32 · 4 = 8 bytes.
    const int64_t fileStride = ((int64_t(bits) * h.width + 31) / 32) * 4;
    // The pixels must fit in the data (divided, so nothing can overflow).
    if (fileStride <= 0 || height > (int64_t(size) - pixelOffset) / fileStride) return false;

    // The stored header is 40 bytes with a positive height. 1 and 4 bits become 8, and 16 becomes
    // 24.
    BitmapInfoHeader nh = h;
    nh.size = kBitmapInfoHeaderBytes;
    nh.height = height;
    nh.planes = 1;
    nh.bitCount = uint16_t(bits < 8 ? 8 : bits == 16 ? 24 : bits);
    nh.compression = kBiRgb;
    const int64_t stride = ImageBuffer::StrideFor(h.width, nh.bitCount);
    if (stride < 0) return false;
    nh.sizeImage = uint32_t(std::min<int64_t>(stride * height, UINT32_MAX));
    // clrUsed is kept only for 8-bit output, the only depth with a table.
    if (nh.bitCount != 8) nh.clrUsed = nh.clrImportant = 0;
    if (!out.CreateFromHeader(&nh)) return false;

    if (bits <= 8) {
        // Zero-initialised, so slots beyond the file's entries are black.
        std::array<RgbQuad, 256> table{};
        for (uint32_t i = 0; i < entries; ++i) {
            const uint8_t* e = data + tableOffset + 4 * i;
            table[i] = RgbQuad{e[0], e[1], e[2], e[3]};
        }
        out.SetPalette(2, table.data(), 0, 256);
    }

    const uint8_t* pixels = data + pixelOffset;
    const int32_t outBytes = nh.bitCount / 8;
    for (int32_t r = 0; r < height; ++r) {
        const uint8_t* s = pixels + fileStride * r;
        // Top-down files are flipped as rows are copied, so the buffer always has one row order.
        uint8_t* d = out.Row(topDown ? height - 1 - r : r);
        if (throughMasks) {
            for (int32_t x = 0; x < h.width; ++x, d += outBytes) {
                // Buffer bytes are blue, green, red: blue comes from mask 2 and red from mask 0.
                const uint32_t v = bits == 16 ? Le16(s + 2 * x) : Le32(s + 4 * x);
                d[0] = channels[2].Of(v);
                d[1] = channels[1].Of(v);
                d[2] = channels[0].Of(v);
                if (outBytes == 4) d[3] = channels[3].Of(v);
            }
        } else if (bits >= 8) {
            std::memcpy(d, s, size_t(h.width) * (bits / 8));
        } else {
            const int perByte = 8 / bits;
            const int mask = (1 << bits) - 1;
            for (int32_t x = 0; x < h.width; ++x) {
                // Leftmost pixels are in the high bits. At 4 bits, x = 0 shifts by 4 and x = 1 by
                // 0; at 1 bit, x = 0 shifts by 7.
                const int shift = 8 - bits * (1 + x % perByte);
                d[x] = uint8_t((s[x / perByte] >> shift) & mask);
            }
        }
    }
    return true;
}

}  // namespace

// A loaded picture replaces whatever the buffer held: its size, depth and
// colour table are the file's, whatever was loaded before.
int32_t ImageBuffer::LoadPackedDib(const uint8_t* packed, size_t size) {
    // Decoding into a temporary leaves this buffer unchanged when the data is refused.
    ImageBuffer picture;
    if (!DecodeDib(packed, size, -1, picture)) return 0;
    TakeFrom(picture);
    return 1;
}

int32_t ImageBuffer::LoadBmpImage(const uint8_t* fileImage, size_t size) {
    if (!fileImage || size < kBitmapFileHeaderBytes + kBitmapInfoHeaderBytes) return 0;
    if (Le16(fileImage) != 19778) return 0;  // "BM"
    // File offset of the pixels, from the 14-byte file header.
    const uint32_t offBits = Le32(fileImage + 10);
    const uint8_t* dib = fileImage + kBitmapFileHeaderBytes;
    const size_t dibSize = size - kBitmapFileHeaderBytes;
    // The pixels start where the file header says; an offset inside the
    // headers is refused.
    if (offBits < kBitmapFileHeaderBytes + kBitmapInfoHeaderBytes) return 0;
    ImageBuffer picture;
    // Made relative to the start of the header. The check above keeps it at 40 or more, so
    // DecodeDib never falls back to its own offset.
    if (!DecodeDib(dib, dibSize, int64_t(offBits) - int64_t(kBitmapFileHeaderBytes), picture)) return 0;
    TakeFrom(picture);
    return 1;
}

int32_t LoadBmpMemory(const uint8_t* data, size_t size, ImageBuffer& buffer) {
    return buffer.LoadBmpImage(data, size);
}

// The whole file is read into memory first. If the read fails, the result is 0 and the buffer is
// untouched.
int32_t LoadBmpFile(const std::string& path, ImageBuffer& buffer) {
    ByteSource file;
    if (!file.Load(path, "", nullptr)) return 0;
    return LoadBmpMemory(file.begin, size_t(file.end - file.begin), buffer);
}

int32_t SaveBmpFile(const std::string& path, const ImageBuffer& buffer) { return buffer.SaveBmpFile(path); }

// A resource holds a packed header with no file header, so the pixels follow its colour table.
int32_t ImageBuffer::LoadBitmapResource(uint32_t id, const char* type) {
    if (!type) return 0;
    ByteSource resource;
    if (!resource.Load(id, "", type)) return 0;
    return LoadPackedDib(resource.begin, size_t(resource.end - resource.begin));
}

int32_t ImageBuffer::SaveBmpFile(const std::string& path) const {
    // A BMP holds no samples of more than 8 bits: 16-bit pixels in a BMP are
    // colours, and there are no 48- or 64-bit BMPs.
    if (!pixels_ || (bpp_ != 8 && bpp_ != 24 && bpp_ != 32)) return 0;
    // 54 is the 14-byte file header plus the 40-byte header written at byte 14. 1078 adds 256
    // table entries of 4 bytes each.
    const uint32_t offset = bpp_ <= 8 ? 1078 : 54;
    const uint64_t pixelBytes = uint64_t(height_) * uint64_t(stride_);
    const uint64_t fileSize = offset + pixelBytes;
    // The size must fit the 32-bit file-size field.
    if (fileSize > UINT32_MAX) return 0;
    std::vector<uint8_t> head(offset, 0);
    head[0] = 'B';
    head[1] = 'M';
    PutLe32(&head[2], uint32_t(fileSize));
    PutLe32(&head[10], offset);
    // The header as kept, with the fields that describe the pixels made true.
    BitmapInfoHeader h = header_;
    h.size = kBitmapInfoHeaderBytes;
    h.width = width_;
    h.height = height_;
    h.planes = 1;
    h.bitCount = bpp_;
    h.compression = kBiRgb;
    WriteBitmapInfoHeader(h, &head[14]);
    // All 256 entries are written, whatever clrUsed says.
    if (bpp_ <= 8) {
        for (int i = 0; i < 256; ++i) {
            uint8_t* e = &head[54 + 4 * i];
            e[0] = palette_[i].blue;
            e[1] = palette_[i].green;
            e[2] = palette_[i].red;
            e[3] = palette_[i].reserved;
        }
    }
    ByteSource file;
    if (file.OpenWrite(path) < 0) return 0;
    // Close is called even after a failed write, and its result counts too.
    bool ok = file.Write(head.data(), head.size()) == 1;
    ok = ok && file.Write(pixels_.get(), size_t(pixelBytes)) == 1;
    ok = (file.Close() == 1) && ok;
    return ok ? 1 : 0;
}
