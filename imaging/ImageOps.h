// Image operations over picture descriptors: frame averaging, conversions
// between the wide sample formats of picture files and the buffer formats,
// a colour gradient and the scaled copy the windows draw with.
//
// Every operation has the shape op(destination, source or null, parameter
// block or null, extra1, extra2) -> ImgOpResult, checks its arguments in a
// fixed order and touches nothing before the checks pass. None allocates.
#pragma once

#include <cstdint>

// One picture handed to an operation. Rows are memory rows: row 0 is the
// first row in memory (the bottom row of a bottom-up buffer).
struct ImageDesc {
    uint32_t size = 40;       // declared size; below 40 is refused
    int32_t width = 0;        // pixels per row
    int32_t height = 0;       // rows
    int32_t stride = 0;       // bytes per row
    int32_t bpp = 0;          // bits per pixel
    uint8_t* pixels = nullptr;  // memory row 0
    int32_t roiLeft = 0;      // region of interest; right and bottom exclusive
    int32_t roiTop = 0;
    int32_t roiRight = 0;
    int32_t roiBottom = 0;
};

constexpr uint32_t kImageDescSize = 40;

// Parameter kinds and the sizes their blocks must reach.
enum ImageOpKind : uint32_t {
    ImgOpKindDefault = 1,     // "use the operation's defaults", accepted everywhere
    ImgOpKindResize = 3,
    ImgOpKindGradient = 9,
    ImgOpKindConversion = 10,
    ImgOpKindAveraging = 11,
};

constexpr uint32_t kImgOpDefaultSize = 12;
constexpr uint32_t kImgOpResizeSize = 20;
constexpr uint32_t kImgOpGradientSize = 20;
constexpr uint32_t kImgOpConversionSize = 12;
constexpr uint32_t kImgOpAveragingSize = 20;

struct ImgOpResizeFields {
    uint32_t flip;           // 0: rows anchored at the region's bottom, 1: at its top
    uint32_t interpolation;  // 0: nearest neighbour
    int32_t opacity;         // percent, for 32-bit sources
};

struct ImgOpGradientFields {
    uint32_t reserved;
    uint8_t start[4];  // blue, green, red, reserved
    uint8_t end[4];
};

struct ImgOpAveragingFields {
    uint32_t reserved;
    int32_t count;
    uint32_t reserved2;
};

// The parameter block: size and kind, then the kind's fields. Only the member
// named by the kind is meaningful.
struct ImageOpParams {
    uint32_t size = kImgOpDefaultSize;
    uint32_t kind = ImgOpKindDefault;
    union {
        uint32_t reserved;
        ImgOpResizeFields resize;
        ImgOpGradientFields gradient;
        ImgOpAveragingFields averaging;
    };
    ImageOpParams() : resize{0, 0, 0} {}
};

// The default blocks of each kind.
ImageOpParams ImgOpDefaultParams();  // {12, 1, 0}
ImageOpParams ImgOpResizeParams(uint32_t flip = 0, uint32_t interpolation = 0,
                                int32_t opacity = 100);
ImageOpParams ImgOpGradientParams(uint8_t startBlue = 0, uint8_t startGreen = 0,
                                  uint8_t startRed = 0, uint8_t endBlue = 255,
                                  uint8_t endGreen = 255, uint8_t endRed = 255);
ImageOpParams ImgOpConversionParams();            // {12, 10, 0}
ImageOpParams ImgOpAveragingParams(int32_t count = 0);  // {20, 11, 0, count, 0}

enum ImgOpResult : int32_t {
    ImgOpOk = 0,
    ImgOpNothingGiven = 1,   // a needed descriptor (or everything) missing
    ImgOpWrongKind = 2,
    ImgOpTooSmall = 3,       // descriptor below 40 bytes or block below its kind's size
    ImgOpBadWidth = 4,
    ImgOpBadHeight = 5,
    ImgOpBadStride = 6,
    ImgOpBadDepth = 7,       // also a depth or pair of depths the operation does not handle
    ImgOpNoPixels = 8,
    ImgOpBadRegion = 9,
    ImgOpUnsupported = 12,
};

using ImageOp = ImgOpResult (*)(const ImageDesc* dst, const ImageDesc* src,
                                const ImageOpParams* params, int32_t extra1, int32_t extra2);

// Checks one descriptor: width, height, stride, depth, pixels, region, in that
// order; the first failure wins. A stride too short for one row of the region's
// picture also gives ImgOpBadStride (after the other checks).
ImgOpResult ImgOpValidateDesc(const ImageDesc* desc);

// Averaging (kind 11). 32 <- 16: accumulator += sample, accumulator -= sample
// (unsigned 32-bit, wrapping). 16 <- 32: sample = accumulator / count.
ImgOpResult ImgOpAccumAdd(const ImageDesc* dst, const ImageDesc* src,
                          const ImageOpParams* params, int32_t extra1, int32_t extra2);
ImgOpResult ImgOpAccumSubtract(const ImageDesc* dst, const ImageDesc* src,
                               const ImageOpParams* params, int32_t extra1, int32_t extra2);
ImgOpResult ImgOpAccumDivide(const ImageDesc* dst, const ImageDesc* src,
                             const ImageOpParams* params, int32_t extra1, int32_t extra2);

// Conversions (kind 10).
// Wide samples (16, 48, 64 bits) >> 6; 8, 24, 32 bits copied from a source, or
// left alone in place (no source).
ImgOpResult ImgOpUnpackWide(const ImageDesc* dst, const ImageDesc* src,
                            const ImageOpParams* params, int32_t extra1, int32_t extra2);
// As ImgOpUnpackWide, with red and blue exchanged for colour depths.
ImgOpResult ImgOpUnpackWideSwap(const ImageDesc* dst, const ImageDesc* src,
                                const ImageOpParams* params, int32_t extra1, int32_t extra2);
// 8<-8, 24<-24 copy; 8<-16 sample >> 2; 24<-32 alpha dropped; 24<-48/64 >> 2.
ImgOpResult ImgOpToDisplayDepth(const ImageDesc* dst, const ImageDesc* src,
                                const ImageOpParams* params, int32_t extra1, int32_t extra2);
// Equal depths: 8, 24, 32 copied; 16, 48, 64 samples << 6.
ImgOpResult ImgOpPackWide(const ImageDesc* dst, const ImageDesc* src,
                          const ImageOpParams* params, int32_t extra1, int32_t extra2);
// Equal depths: rows reversed, red and blue exchanged, wide samples << 6.
ImgOpResult ImgOpFlipRows(const ImageDesc* dst, const ImageDesc* src,
                          const ImageOpParams* params, int32_t extra1, int32_t extra2);

// Horizontal ramp from the start to the end colour over a 24-bit region (kind 9).
ImgOpResult ImgOpGradient(const ImageDesc* dst, const ImageDesc* src,
                          const ImageOpParams* params, int32_t extra1, int32_t extra2);

// Scaled copy of the source region onto the destination region (kind 3):
// 8<-8, 24<-8, 24<-24, 24<-32 (alpha compositing with the block's opacity).
// Regions are given top-down and anchored at their left and bottom edges.
ImgOpResult ImgOpResize(const ImageDesc* dst, const ImageDesc* src,
                        const ImageOpParams* params, int32_t extra1, int32_t extra2);
