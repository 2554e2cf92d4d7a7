// Connected regions of the alarm counter's band map.
//
// The counter marks every pixel of a frame in a 32-bit label map as in the
// alarm band or outside it; LabelBlobs finds the 8-connected regions of band
// pixels and reports each region that passes the size and shape limits once,
// with its pixel count, centre, bounding box and the sum of its raw samples.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/PixelOp.h"

// Label-map values on entry. LabelBlobs writes labels 0 .. 500000 into the
// band pixels it scans; any other value counts as outside the band.
inline constexpr int32_t kBlobInBand = 1000000;
inline constexpr int32_t kBlobOutside = 2000000;
inline constexpr int32_t kBlobMaxLabel = 500000;

// One reported region. Columns are map columns; rows are given as the map's
// height minus the map row, which for a map stored bottom-up is the picture
// row counted from the top plus one.
struct BlobResult {
    int32_t pixelCount = 0;
    int32_t centreX = 0;   // mean column, truncated
    int32_t centreY = 0;   // height - mean map row (truncated)
    int32_t left = 0;      // leftmost column
    int32_t bottom = 0;    // height - lowest map row
    int32_t right = 0;     // rightmost column
    int32_t top = 0;       // height - highest map row
    uint64_t rawSum = 0;   // sum of the raw samples of the region's pixels
    bool operator==(const BlobResult&) const = default;
};

// The raw 16-bit frame whose samples are summed per region: pixels of memory
// row 0 and the byte distance from one memory row to the next (negative for a
// frame stored bottom-up). Map row y reads frame row (map height - 1 - y).
struct BlobRawFrame {
    const uint8_t* pixels = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;
    int32_t bytesPerPixel = 2;
};

// Working tables of LabelBlobs. The caller keeps one per counter and hands it
// to every call, so the tables are allocated once for the frame size and
// reused; a workspace serves one call at a time.
class BlobWorkspace {
public:
    struct Record {
        int64_t count = 0;
        int64_t sumX = 0;
        int64_t sumY = 0;
        uint64_t rawSum = 0;
        int32_t minX = 0;
        int32_t minY = 0;
        int32_t maxX = 0;
        int32_t maxY = 0;
    };

    // Labels a map of this size can need: new labels are never 8-neighbours
    // of one another, so at most one starts in each 2 x 2 block.
    static int64_t LabelBound(int32_t mapWidth, int32_t mapHeight) {
        return (int64_t{mapWidth} + 1) / 2 * ((int64_t{mapHeight} + 1) / 2) + 1;
    }

    // Makes room for a map of this size (grows only).
    void Reserve(int32_t mapWidth, int32_t mapHeight);

    std::vector<Record> records;
    std::vector<int32_t> parent;
};

// Labels the band pixels of the map and reports the regions whose pixel count
// lies strictly between minPixels and maxPixels, whose bounding box's aspect
// ratio (longer side / shorter side, a side of 0 counted as 1) is below
// maxAspect, and that do not reach 1600 columns and 1200 rows together.
//
// The map's outer ring is always set to kBlobOutside; only the region (map
// columns and rows, right and bottom exclusive; none = the whole map) inside
// the ring is scanned, and two band pixels belong to one region when they are
// 8-neighbours inside it. Band pixels scanned get working labels, other
// scanned cells that hold neither kBlobInBand nor kBlobOutside are set to
// kBlobOutside; the caller fills the map again before the next call. Results
// come in the order of each region's first pixel, row by row.
//
// Returns the number of results, or -1 (results empty, map untouched) when
// the map is missing or empty, its size could need more than kBlobMaxLabel + 1
// labels, or the raw frame is missing, not 16-bit, or smaller than the map.
int32_t LabelBlobs(int32_t* labelMap, int32_t mapWidth, int32_t mapHeight,
                   const BlobRawFrame& rawFrame, const PixRect* region, int32_t minPixels,
                   int32_t maxPixels, int32_t maxAspect, BlobWorkspace& workspace,
                   std::vector<BlobResult>& results);

class ImageBuffer;
// The same over a window's buffers: a 32-bit band map stored bottom-up and a
// 16-bit raw frame of at least the map's size whose memory rows run top row
// first (so map row y is picture row height - 1 - y). -1 as above, also for
// buffers of another depth.
int32_t LabelBlobs(ImageBuffer& labelMap, const ImageBuffer& rawFrame, const PixRect* region,
                   int32_t minPixels, int32_t maxPixels, int32_t maxAspect, BlobWorkspace& workspace,
                   std::vector<BlobResult>& results);
