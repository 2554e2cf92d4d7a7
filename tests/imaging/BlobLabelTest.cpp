/*
 * Checks LabelBlobs. It finds 8-connected regions of band cells in an int32 map, writes labels
 * into that map, and reports each region's count, centre, box and sum of two-byte raw samples,
 * taken from a frame whose rows run the other way up to the map's. Scene builds a map together
 * with a matching raw frame, stored either top-down or bottom-up. Its Label calls LabelBlobs with
 * one workspace shared by every Scene in the program. The fixed tests each pin down one rule, and
 * a final test compares 400 random maps against a plain flood fill written here.
 */
#include "imaging/BlobLabel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// A band map with its raw frame. The frame is stored with its rows in the
// opposite order to the map (map row y is frame row height - 1 - y), either
// top-down with a positive stride or bottom-up with a negative one.
struct Scene {
    int32_t width;
    int32_t height;
    std::vector<int32_t> map;
    std::vector<uint8_t> frame;
    // Bytes per storage row are two per sample plus 6 spare bytes, so a labeller that stepped by
    // width times two instead of the stride would read the wrong samples.
    int32_t frameStride;
    bool frameBottomUp;

    // Every map cell starts outside and every raw byte starts at 0; a 4 × 3 scene, for example,
    // has a frame of 3 rows of 14 bytes.
    Scene(int32_t w, int32_t h, bool bottomUp = false)
        : width(w), height(h), map(static_cast<size_t>(w) * h, kBlobOutside),
          frame(static_cast<size_t>(h) * (w * 2 + 6), 0), frameStride(w * 2 + 6),
          frameBottomUp(bottomUp) {}

    // Cells are row-major with y = 0 as the first row; there is no bounds check, so callers keep 0
    // ≤ x < width and 0 ≤ y < height.
    int32_t& Cell(int32_t x, int32_t y) { return map[static_cast<size_t>(y) * width + x]; }
    void Band(int32_t x, int32_t y) { Cell(x, y) = kBlobInBand; }

    // Sample of map cell (x, y).
    uint8_t* RawCell(int32_t x, int32_t y) {
        // Worked: with height 5, map row 0 is storage row 4 when top-down and storage row 0 when
        // bottom-up; through Frame()'s pixels and stride, it is frame row 4 in both layouts.
        const int32_t memRow = frameBottomUp ? y : height - 1 - y;  // storage row in the block
        return frame.data() + static_cast<size_t>(memRow) * frameStride + x * 2;
    }
    // memcpy moves the two bytes in host order, both when writing and when reading back.
    void SetRaw(int32_t x, int32_t y, uint16_t v) { std::memcpy(RawCell(x, y), &v, 2); }
    uint16_t Raw(int32_t x, int32_t y) {
        uint16_t v;
        std::memcpy(&v, RawCell(x, y), 2);
        return v;
    }

    // For bottom-up storage, pixels points at the last storage row and the stride is negative, so
    // frame row r, at pixels + r × stride, is storage row height - 1 - r.
    BlobRawFrame Frame() {
        BlobRawFrame f;
        f.width = width;
        f.height = height;
        f.bytesPerPixel = 2;
        if (frameBottomUp) {
            f.pixels = frame.data() + static_cast<size_t>(height - 1) * frameStride;
            f.stride = -frameStride;
        } else {
            f.pixels = frame.data();
            f.stride = frameStride;
        }
        return f;
    }

    // The defaults are wide enough that the size and aspect bounds never refuse the small shapes
    // used here; with no region, the whole map minus its one-cell ring is scanned.
    int32_t Label(std::vector<BlobResult>& out, const PixRect* region = nullptr,
                  int32_t minPixels = 0, int32_t maxPixels = 1000000,
                  int32_t maxAspect = 10000000) {
        // Being static inside a member function, this workspace serves every Scene in every test
        // of the program, so each test also runs on a workspace left by earlier calls of other
        // sizes.
        static BlobWorkspace shared;  // one workspace kept across calls, as the counter does
        return LabelBlobs(map.data(), width, height, Frame(), region, minPixels, maxPixels,
                          maxAspect, shared, out);
    }
};

bool Same(const BlobResult& a, const BlobResult& b) {
    return a.pixelCount == b.pixelCount && a.centreX == b.centreX && a.centreY == b.centreY &&
           a.left == b.left && a.bottom == b.bottom && a.right == b.right && a.top == b.top &&
           a.rawSum == b.rawSum;
}

// Fields print in the order the brace initialisers below use: count, centre, left, bottom, right,
// top, sum.
std::string Show(const BlobResult& r) {
    return "{n " + std::to_string(r.pixelCount) + " c " + std::to_string(r.centreX) + "," +
           std::to_string(r.centreY) + " l " + std::to_string(r.left) + " b " +
           std::to_string(r.bottom) + " r " + std::to_string(r.right) + " t " +
           std::to_string(r.top) + " sum " + std::to_string(r.rawSum) + "}";
}

// Band cells on the one-cell border are never scanned, yet come back as kBlobOutside; out starts
// with 3 entries and must come back cleared.
TEST(BlobLabel, NoBandPixelGivesNothingAndSetsRing) {
    Scene s(6, 5);
    std::fill(s.map.begin(), s.map.end(), kBlobOutside);
    // Ring cells start as band pixels; they are never labelled.
    for (int32_t x = 0; x < 6; ++x) {
        s.Band(x, 0);
        s.Band(x, 4);
    }
    for (int32_t y = 0; y < 5; ++y) {
        s.Band(0, y);
        s.Band(5, y);
    }
    std::vector<BlobResult> out(3);
    EXPECT_EQ(s.Label(out), 0);
    EXPECT_TRUE(out.empty());
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 6; ++x) EXPECT_EQ(s.Cell(x, y), kBlobOutside) << x << "," << y;
}

TEST(BlobLabel, SinglePixel) {
    Scene s(20, 20);
    s.Band(10, 10);
    s.SetRaw(10, 10, 4321);
    std::vector<BlobResult> out;
    ASSERT_EQ(s.Label(out, nullptr, 0, 100, 10000000), 1);
    // Brace order is count, centreX, centreY, left, bottom, right, top, rawSum. Vertical values
    // are height - y, so row 10 of a 20-row map gives 10.
    const BlobResult want{1, 10, 10, 10, 10, 10, 10, 4321};
    EXPECT_TRUE(Same(out[0], want)) << Show(out[0]);
    EXPECT_EQ(s.Cell(10, 10), 0);  // labels start at 0
}

TEST(BlobLabel, RingPixelsNeverLabelled) {
    // A bar from the ring into the inside: only its inner part counts.
    for (bool withRegion : {false, true}) {
        Scene s(8, 6);
        // Cell 0 of the bar lies on the ring, so only columns 1 to 3 count and the left edge is 1.
        for (int32_t x = 0; x < 4; ++x) s.Band(x, 2);
        s.Band(7, 3);  // right column, ring only
        const PixRect whole{0, 0, 8, 6};
        std::vector<BlobResult> out;
        // A region covering the whole map gives the same result, so a region never brings the ring
        // back into the scan.
        ASSERT_EQ(s.Label(out, withRegion ? &whole : nullptr), 1);
        EXPECT_EQ(out[0].pixelCount, 3);
        EXPECT_EQ(out[0].left, 1);
        EXPECT_EQ(s.Cell(0, 2), kBlobOutside);
        EXPECT_EQ(s.Cell(7, 3), kBlobOutside);
    }
}

TEST(BlobLabel, UShapeIsOneRegion) {
    // Two arms start separate labels on the first row and meet at the bottom.
    Scene s(12, 10);
    for (int32_t y = 2; y <= 6; ++y) {
        s.Band(3, y);
        s.Band(7, y);
    }
    for (int32_t x = 4; x <= 6; ++x) s.Band(x, 6);
    std::vector<BlobResult> out;
    ASSERT_EQ(s.Label(out), 1);
    // The two arms hold 5 cells each, and columns 4 to 6 of row 6 add 3, for 13 in all.
    EXPECT_EQ(out[0].pixelCount, 13);
    EXPECT_EQ(out[0].left, 3);
    EXPECT_EQ(out[0].right, 7);
    // bottom is height minus the smallest row and top is height minus the largest, so the first
    // row scanned has the larger vertical value.
    EXPECT_EQ(out[0].bottom, 10 - 2);
    EXPECT_EQ(out[0].top, 10 - 6);
}

TEST(BlobLabel, LeftAndUpperRightLabelsAreJoined) {
    // Labels 0 to 3 on row 1 (3 at column 20), 4 to 7 on row 2 (7 at column
    // 18); the pixel at (19, 2) has label 7 on its left and label 3 above to
    // its right, and nothing else links them.
    Scene s(24, 5);
    for (int32_t x : {2, 4, 6, 20}) s.Band(x, 1);
    for (int32_t x : {10, 12, 14, 18, 19}) s.Band(x, 2);
    s.SetRaw(20, 1, 100);
    s.SetRaw(18, 2, 10);
    s.SetRaw(19, 2, 1);
    std::vector<BlobResult> out;
    // Eight provisional labels, two of them joined, leave seven results, each kept at the index of
    // its first label.
    ASSERT_EQ(s.Label(out), 7);
    // The map keeps the provisional labels: joining does not rewrite cells already labelled.
    EXPECT_EQ(s.Cell(20, 1), 3);
    EXPECT_EQ(s.Cell(18, 2), 7);
    // Worked: cells (20,1), (18,2) and (19,2) give count 3, centreX 57 / 3 = 19, centreY 5 - 5 / 3
    // = 4, left 18, right 20, bottom 5 - 1, top 5 - 2, and sum 100 + 10 + 1 = 111, all under the
    // lower label 3.
    const BlobResult joined{3, 19, 5 - 1, 18, 5 - 1, 20, 5 - 2, 111};
    EXPECT_TRUE(Same(out[3], joined)) << Show(out[3]);
    for (const auto& r : out) EXPECT_NE(r.rawSum, 10u) << "label 7 reported on its own";
}

struct SizeCase {
    int32_t pixels, minPixels, maxPixels;
    bool reported;
};

// A region is reported only when minPixels < count < maxPixels, so a 5-cell bar fails both at
// minimum 5 and at maximum 5.
TEST(BlobLabel, SizeBoundsAreStrict) {
    const SizeCase cases[] = {
        {5, 5, 100, false}, {5, 4, 100, true}, {5, 0, 5, false}, {5, 0, 6, true},
        {1, 0, 2, true},    {1, 1, 2, false},
    };
    for (const auto& c : cases) {
        Scene s(12, 4);
        for (int32_t x = 1; x <= c.pixels; ++x) s.Band(x, 2);
        std::vector<BlobResult> out;
        EXPECT_EQ(s.Label(out, nullptr, c.minPixels, c.maxPixels), c.reported ? 1 : 0)
            << c.pixels << " in (" << c.minPixels << ", " << c.maxPixels << ")";
    }
}

struct AspectCase {
    int32_t w, h;  // box of band pixels
    int32_t maxAspect;
    bool reported;
};

// Spans are the last minus the first column and row, each raised to at least 1; a region is
// reported only when maxAspect exceeds the larger span divided by the smaller.
TEST(BlobLabel, AspectLimit) {
    const AspectCase cases[] = {
        {1, 10, 9, false},  // width 0 counts as 1, height 9: ratio 9
        {1, 10, 10, true},
        {10, 1, 9, false},
        {10, 1, 10, true},
        {3, 7, 4, true},    // 6 / 2 = 3
        {3, 7, 3, false},
        {1, 1, 2, true},    // 1 / 1
        {1, 1, 1, false},
    };
    for (const auto& c : cases) {
        Scene s(16, 16);
        for (int32_t y = 2; y < 2 + c.h; ++y)
            for (int32_t x = 2; x < 2 + c.w; ++x) s.Band(x, y);
        std::vector<BlobResult> out;
        EXPECT_EQ(s.Label(out, nullptr, 0, 1000, c.maxAspect), c.reported ? 1 : 0)
            << c.w << "x" << c.h << " limit " << c.maxAspect;
    }
}

TEST(BlobLabel, VeryLargeRegionIsNotReported) {
    // The outline of a box: refused only when it spans 1600 columns and 1200
    // rows together.
    struct Case {
        int32_t spanX, spanY;
        bool reported;
    };
    const Case cases[] = {{1600, 1200, false}, {1599, 1200, true}, {1600, 1199, true}};
    for (const auto& c : cases) {
        // 1603 × 1203 is the smallest map whose interior holds an outline of columns 1 to 1601 and
        // rows 1 to 1201 without touching the ring.
        Scene s(1603, 1203);
        for (int32_t x = 1; x <= 1 + c.spanX; ++x) {
            s.Band(x, 1);
            s.Band(x, 1 + c.spanY);
        }
        for (int32_t y = 1; y <= 1 + c.spanY; ++y) {
            s.Band(1, y);
            s.Band(1 + c.spanX, y);
        }
        std::vector<BlobResult> out;
        // The size and aspect bounds are set wide so that only the span rule can refuse the
        // outline.
        EXPECT_EQ(s.Label(out, nullptr, 0, 100000000, 10000000), c.reported ? 1 : 0)
            << c.spanX << "x" << c.spanY;
    }
}

TEST(BlobLabel, RawSumsAreSixtyFourBit) {
    // 300 × 300 cells of 65535 sum to 5 898 150 000, past what 32 bits hold; the bottom-up frame
    // also takes the negative-stride path.
    Scene s(302, 302, true);
    for (int32_t y = 1; y <= 300; ++y)
        for (int32_t x = 1; x <= 300; ++x) {
            s.Band(x, y);
            s.SetRaw(x, y, 65535);
        }
    std::vector<BlobResult> out;
    ASSERT_EQ(s.Label(out, nullptr, 0, 1000000), 1);
    EXPECT_EQ(out[0].pixelCount, 90000);
    EXPECT_EQ(out[0].rawSum, 90000ull * 65535ull);
    EXPECT_EQ(out[0].centreX, 150);  // (1 + 300) / 2 truncated
    EXPECT_EQ(out[0].centreY, 302 - 150);
}

TEST(BlobLabel, RegionLimitsScanAndConnectivity) {
    // Two blobs joined only through a row outside the region are two regions;
    // band pixels outside the region are left as they are.
    Scene s(12, 12);
    for (int32_t y = 3; y <= 8; ++y) {
        s.Band(3, y);
        s.Band(6, y);
    }
    for (int32_t x = 3; x <= 6; ++x) s.Band(x, 8);
    s.Band(9, 2);
    // Region fields are left, top, right, bottom, with right and bottom exclusive. The scan covers
    // rows 3 to 7 and columns 2 to 9, so the joining row 8 and the cell at (9, 2) lie outside.
    const PixRect region{2, 3, 10, 8};
    std::vector<BlobResult> out;
    ASSERT_EQ(s.Label(out, &region), 2);
    // Columns 3 and 6 each keep rows 3 to 7 inside the region: 5 cells each.
    EXPECT_EQ(out[0].pixelCount, 5);
    EXPECT_EQ(out[1].pixelCount, 5);
    EXPECT_EQ(s.Cell(4, 8), kBlobInBand);
    EXPECT_EQ(s.Cell(9, 2), kBlobInBand);
}

TEST(BlobLabel, StaleLabelsCountAsOutside) {
    // Cells left labelled by an earlier call (or holding anything else) must
    // not join regions.
    Scene s(10, 6);
    s.Band(2, 2);
    s.Band(4, 2);
    s.Cell(3, 2) = 0;  // a stale label between two band pixels
    s.Cell(3, 3) = 7;
    s.Cell(5, 1) = -5;
    std::vector<BlobResult> out;
    // Only cells equal to kBlobInBand are taken, so the stale 0 between (2,2) and (4,2) does not
    // bridge them.
    ASSERT_EQ(s.Label(out), 2);
    EXPECT_EQ(out[0].pixelCount, 1);
    EXPECT_EQ(out[1].pixelCount, 1);
    // Non-band cells the scan passes over are set to kBlobOutside.
    EXPECT_EQ(s.Cell(3, 2), kBlobOutside);
    EXPECT_EQ(s.Cell(3, 3), kBlobOutside);
}

// Each refusal returns -1, clears out and leaves the map as it was.
TEST(BlobLabel, RefusesBadArguments) {
    Scene s(8, 8);
    s.Band(3, 3);
    std::vector<BlobResult> out(2);
    BlobWorkspace ws;
    const std::vector<int32_t> before = s.map;

    // In turn: a frame shorter or narrower than the map, 3-byte samples, a stride below 8 × 2
    // bytes, a null frame, a null map and a zero width.
    BlobRawFrame small = s.Frame();
    small.height = 7;
    EXPECT_EQ(LabelBlobs(s.map.data(), 8, 8, small, nullptr, 0, 100, 100, ws, out), -1);
    small = s.Frame();
    small.width = 7;
    EXPECT_EQ(LabelBlobs(s.map.data(), 8, 8, small, nullptr, 0, 100, 100, ws, out), -1);
    BlobRawFrame wide = s.Frame();
    wide.bytesPerPixel = 3;
    EXPECT_EQ(LabelBlobs(s.map.data(), 8, 8, wide, nullptr, 0, 100, 100, ws, out), -1);
    BlobRawFrame thin = s.Frame();
    thin.stride = 8;  // rows shorter than 8 samples
    EXPECT_EQ(LabelBlobs(s.map.data(), 8, 8, thin, nullptr, 0, 100, 100, ws, out), -1);
    BlobRawFrame none = s.Frame();
    none.pixels = nullptr;
    EXPECT_EQ(LabelBlobs(s.map.data(), 8, 8, none, nullptr, 0, 100, 100, ws, out), -1);
    EXPECT_EQ(LabelBlobs(nullptr, 8, 8, s.Frame(), nullptr, 0, 100, 100, ws, out), -1);
    EXPECT_EQ(LabelBlobs(s.map.data(), 0, 8, s.Frame(), nullptr, 0, 100, 100, ws, out), -1);
    // A map that could need more labels than the map values hold (the map
    // and frame are not read when refused).
    const BlobRawFrame huge{s.frame.data(), 2002, 1000, 4004, 2};
    EXPECT_EQ(LabelBlobs(s.map.data(), 2002, 1000, huge, nullptr, 0, 100, 100, ws, out), -1);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(s.map, before);

    // A larger frame is fine: map row y reads frame row 7 - y.
    std::vector<uint8_t> big(9 * 20, 0);
    // Sets the first byte of the sample that map cell (3, 3) reads: frame row 7 - 3 = 4, byte 3 ×
    // 2. Rows count from the map's height, so the frame's ninth row is never read.
    big[(7 - 3) * 20 + 3 * 2] = 9;
    const BlobRawFrame large{big.data(), 9, 9, 20, 2};
    ASSERT_EQ(LabelBlobs(s.map.data(), 8, 8, large, nullptr, 0, 100, 100, ws, out), 1);
    EXPECT_EQ(out[0].rawSum, 9u);
}

// Independent reference: plain 8-neighbour flood fill over the scanned area.
std::vector<BlobResult> FloodReference(Scene& s, const std::vector<int32_t>& mapIn, PixRect r,
                                       int32_t minPixels, int32_t maxPixels, int32_t maxAspect) {
    // The region is clipped to the map minus its one-cell ring, as the labeller clips it; right
    // and bottom stay exclusive.
    const int32_t w = s.width;
    const int32_t h = s.height;
    r.left = std::max(r.left, 1);
    r.top = std::max(r.top, 1);
    r.right = std::min(r.right, w - 1);
    r.bottom = std::min(r.bottom, h - 1);
    // seen marks cells already pushed, so each band cell is counted once.
    std::vector<char> seen(mapIn.size(), 0);
    auto inBand = [&](int32_t x, int32_t y) {
        return x >= r.left && x < r.right && y >= r.top && y < r.bottom &&
               mapIn[static_cast<size_t>(y) * w + x] == kBlobInBand;
    };
    std::vector<BlobResult> out;
    // Regions come out in the order their first cell is met, scanning rows from the first and
    // columns from the left; LabelBlobs must report them in that same order to match below.
    for (int32_t y = r.top; y < r.bottom; ++y) {
        for (int32_t x = r.left; x < r.right; ++x) {
            if (!inBand(x, y) || seen[static_cast<size_t>(y) * w + x]) continue;
            int64_t n = 0, sx = 0, sy = 0;
            uint64_t sum = 0;
            int32_t x0 = x, x1 = x, y0 = y, y1 = y;
            std::vector<std::pair<int32_t, int32_t>> stack{{x, y}};
            seen[static_cast<size_t>(y) * w + x] = 1;
            while (!stack.empty()) {
                auto [px, py] = stack.back();
                stack.pop_back();
                ++n;
                sx += px;
                sy += py;
                sum += s.Raw(px, py);
                x0 = std::min(x0, px);
                x1 = std::max(x1, px);
                y0 = std::min(y0, py);
                y1 = std::max(y1, py);
                for (int32_t dy = -1; dy <= 1; ++dy)
                    for (int32_t dx = -1; dx <= 1; ++dx) {
                        const int32_t qx = px + dx;
                        const int32_t qy = py + dy;
                        if (inBand(qx, qy) && !seen[static_cast<size_t>(qy) * w + qx]) {
                            seen[static_cast<size_t>(qy) * w + qx] = 1;
                            stack.push_back({qx, qy});
                        }
                    }
            }
            // The same span, aspect and strict size rules as the fixed tests apply; vertical
            // values are height - y, and centres are truncated by integer division.
            const int32_t bw = std::max(x1 - x0, 1);
            const int32_t bh = std::max(y1 - y0, 1);
            const double ratio = double(std::max(bw, bh)) / double(std::min(bw, bh));
            if (n > minPixels && n < maxPixels && double(maxAspect) > ratio) {
                out.push_back({static_cast<int32_t>(n), static_cast<int32_t>(sx / n),
                               h - static_cast<int32_t>(sy / n), x0, h - y0, x1, h - y1, sum});
            }
        }
    }
    return out;
}

TEST(BlobLabel, MatchesFloodFillOnRandomMasks) {
    // A fixed seed, so every run builds the same 400 cases.
    std::mt19937 rng(20261214);
    BlobWorkspace ws;  // reused across sizes
    for (int round = 0; round < 400; ++round) {
        // Widths run 3 to 48 and heights 3 to 40; odd rounds store the frame bottom-up.
        const int32_t w = 3 + static_cast<int32_t>(rng() % 46);
        const int32_t h = 3 + static_cast<int32_t>(rng() % 38);
        Scene s(w, h, round % 2 == 1);
        const uint32_t density = 5 + rng() % 70;  // percent of band pixels
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                if (rng() % 100 < density) s.Band(x, y);
                // Every cell gets a raw value, band or not, so a sum that took in a non-band cell
                // would differ.
                s.SetRaw(x, y, static_cast<uint16_t>(rng()));
            }
        PixRect region{0, 0, w, h};
        const bool withRegion = round % 3 == 0;
        // On every third round the region's edges may lie up to one cell outside the map on any
        // side, or several cells inside it.
        if (withRegion) {
            region = {static_cast<int32_t>(rng() % 6) - 1, static_cast<int32_t>(rng() % 6) - 1,
                      w - static_cast<int32_t>(rng() % 6) + 1, h - static_cast<int32_t>(rng() % 6) + 1};
        }
        // The size and aspect bounds tighten on rounds divisible by 4, 5 and 7, so their
        // combinations also occur.
        const int32_t minPixels = round % 4 == 0 ? static_cast<int32_t>(rng() % 4) : 0;
        const int32_t maxPixels = round % 5 == 0 ? 2 + static_cast<int32_t>(rng() % 30) : 1000000;
        const int32_t maxAspect = round % 7 == 0 ? 1 + static_cast<int32_t>(rng() % 5) : 10000000;

        // The reference reads the map as it was, since LabelBlobs writes labels into s.map.
        const std::vector<int32_t> mapIn = s.map;
        const auto want = FloodReference(s, mapIn, region, minPixels, maxPixels, maxAspect);
        std::vector<BlobResult> got;
        // ws is separate from the Scene's static workspace, and is reused here across every size.
        const int32_t n = LabelBlobs(s.map.data(), w, h, s.Frame(), withRegion ? &region : nullptr,
                                     minPixels, maxPixels, maxAspect, ws, got);
        ASSERT_EQ(n, static_cast<int32_t>(want.size())) << "round " << round;
        ASSERT_EQ(got.size(), want.size());
        for (size_t k = 0; k < want.size(); ++k)
            ASSERT_TRUE(Same(got[k], want[k]))
                << "round " << round << " result " << k << ": " << Show(got[k]) << " vs "
                << Show(want[k]);
    }
}

}  // namespace
