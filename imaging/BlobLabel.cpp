#include "imaging/BlobLabel.h"
#include "imaging/ImageBuffer.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

static_assert(std::endian::native == std::endian::little,
              "16-bit samples are read in the machine's byte order");

void BlobWorkspace::Reserve(int32_t mapWidth, int32_t mapHeight) {
    const auto bound = static_cast<size_t>(LabelBound(mapWidth, mapHeight));
    if (records.size() < bound) {
        records.resize(bound);
    }
    if (parent.size() < bound) {
        parent.resize(bound);
    }
}

namespace {

// Root of a label; halves the path on the way. Every label's parent is the
// label itself or a smaller one.
inline int32_t FindRoot(int32_t* parent, int32_t label) {
    while (parent[label] != label) {
        parent[label] = parent[parent[label]];
        label = parent[label];
    }
    return label;
}

// Joins the regions of two labels under the smaller root.
inline void Join(int32_t* parent, int32_t a, int32_t b) {
    a = FindRoot(parent, a);
    b = FindRoot(parent, b);
    if (a < b) {
        parent[b] = a;
    } else if (b < a) {
        parent[a] = b;
    }
}

constexpr int32_t kOutside8[8] = {kBlobOutside, kBlobOutside, kBlobOutside, kBlobOutside,
                                   kBlobOutside, kBlobOutside, kBlobOutside, kBlobOutside};

// Eight cells outside the band: one comparison of 32 bytes, which the
// compiler makes a few whole-word compares instead of eight.
inline bool AllOutside8(const int32_t* cells) {
    return std::memcmp(cells, kOutside8, sizeof kOutside8) == 0;
}

inline uint16_t RawAt(const uint8_t* row, int32_t x) {
    uint16_t v;
    std::memcpy(&v, row + static_cast<std::ptrdiff_t>(x) * 2, sizeof v);
    return v;
}

}  // namespace

int32_t LabelBlobs(int32_t* labelMap, int32_t mapWidth, int32_t mapHeight,
                   const BlobRawFrame& rawFrame, const PixRect* region, int32_t minPixels,
                   int32_t maxPixels, int32_t maxAspect, BlobWorkspace& workspace,
                   std::vector<BlobResult>& results) {
    results.clear();
    if (labelMap == nullptr || mapWidth <= 0 || mapHeight <= 0 ||
        BlobWorkspace::LabelBound(mapWidth, mapHeight) > int64_t{kBlobMaxLabel} + 1 ||
        rawFrame.pixels == nullptr || rawFrame.bytesPerPixel != 2 ||
        rawFrame.width < mapWidth || rawFrame.height < mapHeight ||
        (rawFrame.stride >= 0 ? rawFrame.stride : -int64_t{rawFrame.stride}) <
            int64_t{rawFrame.width} * 2) {
        return -1;
    }
    const std::ptrdiff_t w = mapWidth;
    const auto at = [&](int32_t x, int32_t y) -> int32_t& { return labelMap[y * w + x]; };

    // The outer ring never belongs to a region.
    for (int32_t x = 0; x < mapWidth; ++x) {
        at(x, 0) = kBlobOutside;
        at(x, mapHeight - 1) = kBlobOutside;
    }
    for (int32_t y = 0; y < mapHeight; ++y) {
        at(0, y) = kBlobOutside;
        at(mapWidth - 1, y) = kBlobOutside;
    }

    // Scan the region inside the ring.
    PixRect r = region != nullptr ? *region : PixRect{0, 0, mapWidth, mapHeight};
    r.left = std::max(r.left, 1);
    r.top = std::max(r.top, 1);
    r.right = std::min(r.right, mapWidth - 1);
    r.bottom = std::min(r.bottom, mapHeight - 1);
    if (r.left >= r.right || r.top >= r.bottom) {
        return 0;
    }

    workspace.Reserve(mapWidth, mapHeight);
    BlobWorkspace::Record* rec = workspace.records.data();
    int32_t* parent = workspace.parent.data();
    int32_t next = 0;  // the next new label

    for (int32_t y = r.top; y < r.bottom; ++y) {
        int32_t* row = labelMap + y * w;
        // Cells of the row above count only inside the region: they have been
        // scanned, so every band pixel there holds a label of this call.
        const int32_t* up = y > r.top ? row - w : nullptr;
        const uint8_t* raw = rawFrame.pixels + static_cast<std::ptrdiff_t>(mapHeight - 1 - y) *
                                                   rawFrame.stride;
        for (int32_t x = r.left; x < r.right; ++x) {
            // Most of a frame lies outside the band: pass over eight such
            // cells at a time.
            while (x + 8 <= r.right && AllOutside8(row + x)) {
                x += 8;
            }
            if (x >= r.right) {
                break;
            }
            const int32_t v = row[x];
            if (v != kBlobInBand) {
                if (v != kBlobOutside) {
                    row[x] = kBlobOutside;
                }
                continue;
            }
            // A label of this call lies in 0 .. next - 1; anything else is no label.
            const auto isLabel = [next](int32_t m) {
                return static_cast<uint32_t>(m) < static_cast<uint32_t>(next);
            };
            const int32_t none = -1;
            const int32_t a = up != nullptr && x > r.left ? up[x - 1] : none;      // upper left
            const int32_t b = up != nullptr ? up[x] : none;                        // above
            const int32_t c = up != nullptr && x + 1 < r.right ? up[x + 1] : none;  // upper right
            const int32_t d = x > r.left ? row[x - 1] : none;                      // left
            int32_t label;
            if (isLabel(b)) {
                // The cell above touches the other three already.
                label = b;
            } else if (isLabel(c)) {
                label = c;
                if (isLabel(a)) {
                    Join(parent, a, c);
                } else if (isLabel(d)) {
                    Join(parent, d, c);
                }
            } else if (isLabel(a)) {
                label = a;
            } else if (isLabel(d)) {
                label = d;
            } else {
                label = next++;
                parent[label] = label;
                rec[label] = {0, 0, 0, 0, x, y, x, y};
            }
            row[x] = label;
            BlobWorkspace::Record& e = rec[label];
            e.count += 1;
            e.sumX += x;
            e.sumY += y;
            e.rawSum += RawAt(raw, x);
            e.minX = std::min(e.minX, x);
            e.maxX = std::max(e.maxX, x);
            e.maxY = y;  // rows only grow during the scan
        }
    }

    // Fold every label into its parent, highest first: parents are smaller,
    // so each chain is followed to its root.
    for (int32_t j = next - 1; j >= 0; --j) {
        const int32_t p = parent[j];
        if (p == j) {
            continue;
        }
        BlobWorkspace::Record& to = rec[p];
        const BlobWorkspace::Record& from = rec[j];
        to.count += from.count;
        to.sumX += from.sumX;
        to.sumY += from.sumY;
        to.rawSum += from.rawSum;
        to.minX = std::min(to.minX, from.minX);
        to.minY = std::min(to.minY, from.minY);
        to.maxX = std::max(to.maxX, from.maxX);
        to.maxY = std::max(to.maxY, from.maxY);
    }

    for (int32_t j = 0; j < next; ++j) {
        if (parent[j] != j) {
            continue;
        }
        const BlobWorkspace::Record& e = rec[j];
        if (!(minPixels < e.count && e.count < maxPixels)) {
            continue;
        }
        const int32_t bw = std::max(e.maxX - e.minX, 1);
        const int32_t bh = std::max(e.maxY - e.minY, 1);
        const double ratio =
            static_cast<double>(std::max(bw, bh)) / static_cast<double>(std::min(bw, bh));
        if (!(static_cast<double>(maxAspect) > ratio)) {
            continue;
        }
        if (bw >= 1600 && bh >= 1200) {
            continue;
        }
        BlobResult out;
        out.pixelCount = static_cast<int32_t>(e.count);
        out.centreX = static_cast<int32_t>(e.sumX / e.count);
        out.centreY = mapHeight - static_cast<int32_t>(e.sumY / e.count);
        out.left = e.minX;
        out.bottom = mapHeight - e.minY;
        out.right = e.maxX;
        out.top = mapHeight - e.maxY;
        out.rawSum = e.rawSum;
        results.push_back(out);
    }
    return static_cast<int32_t>(results.size());
}

int32_t LabelBlobs(ImageBuffer& labelMap, const ImageBuffer& rawFrame, const PixRect* region,
                   int32_t minPixels, int32_t maxPixels, int32_t maxAspect, BlobWorkspace& workspace,
                   std::vector<BlobResult>& results) {
    if (labelMap.Bpp() != 32 || rawFrame.Bpp() != 16 || labelMap.IsEmpty() || rawFrame.IsEmpty() ||
        labelMap.Stride() != labelMap.Width() * 4) {
        results.clear();
        return -1;
    }
    BlobRawFrame raw;
    raw.pixels = rawFrame.Pixels();
    raw.width = rawFrame.Width();
    raw.height = rawFrame.Height();
    raw.stride = rawFrame.Stride();
    raw.bytesPerPixel = 2;
    return LabelBlobs(reinterpret_cast<int32_t*>(labelMap.Pixels()), labelMap.Width(), labelMap.Height(), raw,
                      region, minPixels, maxPixels, maxAspect, workspace, results);
}
