#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <zlib.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "PictureTools.h"
#include "imaging/ByteSource.h"
#include "imaging/PictureFiles.h"
#include "platform/ProcessMemory.h"
#include "support/BitFieldBmps.h"
#include "support/CutOffJpeg.h"
#include "support/MixedPictures.h"
#include "support/TempDir.h"

namespace {

uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
void Put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

// A picture of the depth with distinct values everywhere; wide samples stay
// within 10 bits.
ImageBuffer Pattern(int w, int h, int bpp) {
    ImageBuffer b;
    EXPECT_EQ(b.Create(w, h, bpp), 1);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = b.Row(y);
        if (bpp == 16 || bpp == 48 || bpp == 64) {
            for (int k = 0; k < w * bpp / 16; ++k) Put16(row + 2 * k, uint16_t((y * 97 + k * 31) % 1024));
        } else {
            for (int k = 0; k < w * bpp / 8; ++k) row[k] = uint8_t(y * 40 + k * 7);
        }
    }
    return b;
}

// Compares the pixel bytes of two pictures (not the padding); tolerance for
// lossy formats.
void ExpectSamePixels(const ImageBuffer& a, const ImageBuffer& b, int tolerance, const std::string& what) {
    ASSERT_EQ(a.Width(), b.Width()) << what;
    ASSERT_EQ(a.Height(), b.Height()) << what;
    ASSERT_EQ(a.Bpp(), b.Bpp()) << what;
    const int rowBytes = a.Width() * a.Bpp() / 8;
    int worst = 0;
    for (int y = 0; y < a.Height(); ++y)
        for (int k = 0; k < rowBytes; ++k) worst = std::max(worst, std::abs(int(a.Row(y)[k]) - int(b.Row(y)[k])));
    EXPECT_LE(worst, tolerance) << what;
}

TEST(PictureFiles, LosslessRoundTripsOfEveryDepth) {
    pyrtest::TempDir dir;
    const struct {
        const char* ext;
        int bpp;
    } cases[] = {
        {".png", 8},  {".png", 16},  {".png", 24},  {".png", 32},  {".png", 48},  {".png", 64},
        {".tif", 8},  {".tif", 16},  {".tiff", 24}, {".tif", 32},  {".tif", 48},  {".tif", 64},
        {".bmp", 8},  {".bmp", 24},  {".BMP", 32},
    };
    for (const auto& c : cases) {
        const ImageBuffer original = Pattern(13, 7, c.bpp);
        const std::string path = dir.file("p" + std::to_string(c.bpp) + c.ext);
        ASSERT_EQ(SaveImageFile(path, original, 60), 1) << path;
        ImageBuffer back;
        ASSERT_EQ(LoadImageFile(path, back), 1) << path;
        ExpectSamePixels(original, back, 0, path);
        // The original is not changed by the conversions on the way out.
        ExpectSamePixels(original, Pattern(13, 7, c.bpp), 0, path + " original");
    }
}

// A BMP holds colours of 8 bits per channel, and its 16-bit pixels are
// colours: 16-bit pictures (10-bit samples) go out as 8-bit grey, 48- and
// 64-bit ones as 24 bits (each sample >> 2); other tools read them so.
TEST(PictureFiles, BmpTakesWidePicturesReducedToEightBitsPerChannel) {
    pyrtest::TempDir dir;
    const struct {
        int bpp, savedBpp;
    } cases[] = {{16, 8}, {48, 24}, {64, 24}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bpp);
        const ImageBuffer original = Pattern(13, 7, c.bpp);
        const std::string path = dir.file("w" + std::to_string(c.bpp) + ".bmp");
        ASSERT_EQ(SaveImageFile(path, original, 60), 1);
        ImageBuffer back;
        ASSERT_EQ(LoadImageFile(path, back), 1);
        ASSERT_EQ(back.Bpp(), c.savedBpp);
        ASSERT_EQ(back.Width(), 13);
        ASSERT_EQ(back.Height(), 7);
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 13; ++x) {
                const uint8_t* o = original.Row(y) + x * (c.bpp / 8);
                const uint8_t* b = back.Row(y) + x * (c.savedBpp / 8);
                if (c.bpp == 16) {
                    const RgbQuad& q = back.Palette()[b[0]];
                    ASSERT_EQ(q.red, Get16(o) >> 2) << x << "," << y;
                    ASSERT_EQ(q.green, q.red);
                    ASSERT_EQ(q.blue, q.red);
                } else {
                    for (int k = 0; k < 3; ++k) ASSERT_EQ(b[k], Get16(o + 2 * k) >> 2) << x << "," << y << "," << k;
                }
            }
        // The original is not changed by the reduction.
        ExpectSamePixels(original, Pattern(13, 7, c.bpp), 0, path + " original");
    }
    // PIL reads the 48-bit picture's reduction: picture (0, 0) is memory row 6.
    const ImageBuffer wide = Pattern(13, 7, 48);
    const uint8_t* tl = wide.Row(6);
    char want[64];
    std::snprintf(want, sizeof want, "(%d, %d, %d)\n", Get16(tl + 4) >> 2, Get16(tl + 2) >> 2, Get16(tl) >> 2);
    EXPECT_EQ(pictest::RunOutput("cd '" + dir.path() + "' && " + pictest::Python() +
                                 " -c \"from PIL import Image; print(Image.open('w48.bmp').getpixel((0,0)))\""),
              want);
    // The buffer's own BMP writer takes 8, 24 and 32 bits only.
    for (int bpp : {16, 48, 64}) EXPECT_EQ(SaveBmpFile(dir.file("direct.bmp"), Pattern(3, 2, bpp)), 0) << bpp;
}

// Every reader loads a picture the same whatever was loaded into the buffer
// before: each picture of a mixed folder after each other one (another size
// and depth, a colour table), and after buffers of every depth made by hand.
TEST(PictureFiles, EveryReaderLoadsTheSameWhateverTheBufferHeld) {
    pyrtest::TempDir dir;
    const auto pictures = pyrtest::MakeMixedPictureFolder(dir);
    ASSERT_FALSE(pictures.empty());
    std::vector<ImageBuffer> fresh(pictures.size());
    for (size_t i = 0; i < pictures.size(); ++i) {
        const pyrtest::MixedPicture& p = pictures[i];
        ASSERT_EQ(LoadImageFile(dir.file(p.name), fresh[i]), 1) << p.name;
        EXPECT_EQ(fresh[i].Width(), p.width) << p.name;
        EXPECT_EQ(fresh[i].Height(), p.height) << p.name;
        EXPECT_EQ(fresh[i].Bpp(), p.loadedBpp) << p.name;
    }
    auto expectSame = [](const ImageBuffer& got, const ImageBuffer& want, const std::string& what) {
        ASSERT_EQ(got.Width(), want.Width()) << what;
        ASSERT_EQ(got.Height(), want.Height()) << what;
        ASSERT_EQ(got.Bpp(), want.Bpp()) << what;
        ASSERT_EQ(got.Stride(), want.Stride()) << what;
        EXPECT_EQ(got.HasContext(), want.HasContext()) << what;
        if (want.Bpp() == 8) {
            EXPECT_EQ(got.Palette(), want.Palette()) << what;
        }
        EXPECT_EQ(std::memcmp(got.Pixels(), want.Pixels(), want.PixelBytes()), 0) << what;
    };
    // One buffer through the whole folder, twice (the second time each picture
    // follows the last one, the first follows nothing).
    ImageBuffer reused;
    for (int pass = 0; pass < 2; ++pass)
        for (size_t i = 0; i < pictures.size(); ++i) {
            ASSERT_EQ(LoadImageFile(dir.file(pictures[i].name), reused), 1) << pictures[i].name;
            expectSame(reused, fresh[i], pictures[i].name + " in turn");
        }
    // After buffers made by hand: every depth, with a drawing context and in
    // plain memory, filled and with a colour table of its own.
    for (int bpp : {8, 16, 24, 32, 48, 64})
        for (bool memory : {false, true})
            for (size_t i = 0; i < pictures.size(); ++i) {
                ImageBuffer b;
                ASSERT_EQ(memory ? b.CreateInMemory(77, 13, bpp) : b.Create(77, 13, bpp), 1);
                std::memset(b.Pixels(), 0x5A, b.PixelBytes());
                const RgbQuad red{0, 0, 255, 0};
                for (int e = 0; e < 256; ++e) b.SetPalette(2, &red, e, 1);
                ASSERT_EQ(LoadImageFile(dir.file(pictures[i].name), b), 1);
                expectSame(b, fresh[i],
                           pictures[i].name + " after " + std::to_string(bpp) + (memory ? " bits in memory" : " bits"));
            }
}

// A smooth picture, kind to a lossy format.
ImageBuffer Smooth(int w, int h, int bpp) {
    ImageBuffer b;
    EXPECT_EQ(b.Create(w, h, bpp), 1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = b.Row(y) + x * (bpp / 8);
            if (bpp == 8) {
                p[0] = uint8_t(x * 4 + y);
            } else {
                p[0] = uint8_t(x * 4);
                p[1] = uint8_t(y * 4);
                p[2] = uint8_t(128 + x - y);
            }
        }
    return b;
}

TEST(PictureFiles, JpegRoundTripsAndDepthReductions) {
    pyrtest::TempDir dir;
    for (int bpp : {8, 24}) {
        const ImageBuffer original = Smooth(40, 24, bpp);
        const std::string path = dir.file("s" + std::to_string(bpp) + ".JPG");
        ASSERT_EQ(SaveImageFile(path, original, 95), 1);
        ImageBuffer back;
        ASSERT_EQ(LoadImageFile(path, back), 1);
        ExpectSamePixels(original, back, 6, path);
    }
    // 16 bits go out as 8 (sample >> 2), 32, 48 and 64 as 24.
    ImageBuffer wide;
    ASSERT_EQ(wide.Create(16, 8, 16), 1);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) Put16(wide.Row(y) + 2 * x, uint16_t(512));
    ASSERT_EQ(SaveImageFile(dir.file("w.jpeg"), wide, 90), 1);
    ImageBuffer back;
    ASSERT_EQ(LoadImageFile(dir.file("w.jpeg"), back), 1);
    EXPECT_EQ(back.Bpp(), 8);
    EXPECT_NEAR(back.Row(3)[5], 128, 2);
    for (int bpp : {32, 48, 64}) {
        ImageBuffer b;
        ASSERT_EQ(b.Create(16, 8, bpp), 1);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 16; ++x) {
                uint8_t* p = b.Row(y) + x * (bpp / 8);
                if (bpp == 32) {
                    p[0] = 200, p[1] = 100, p[2] = 50, p[3] = 7;
                } else {
                    Put16(p, 800), Put16(p + 2, 400), Put16(p + 4, 200);
                }
            }
        const std::string path = dir.file("c" + std::to_string(bpp) + ".jpg");
        ASSERT_EQ(SaveImageFile(path, b, 90), 1) << bpp;
        ImageBuffer c;
        ASSERT_EQ(LoadImageFile(path, c), 1);
        EXPECT_EQ(c.Bpp(), 24);
        EXPECT_NEAR(c.Row(4)[3 * 8], 200, 3) << bpp;
        EXPECT_NEAR(c.Row(4)[3 * 8 + 1], 100, 3) << bpp;
        EXPECT_NEAR(c.Row(4)[3 * 8 + 2], 50, 3) << bpp;
    }
}

// A JPEG decoded for a thumbnail comes out at the smallest eighth of its size
// that covers the asked size, in the picture's colours, with the picture's
// own size reported; a picture smaller than that comes whole.
TEST(PictureFiles, ReducedJpegDecodeCoversTheAskedSize) {
    pyrtest::TempDir dir;
    struct Case { int w, h, wantW, wantH; } cases[] = {
        {640, 480, 160, 120}, {1000, 750, 250, 188}, {141, 106, 141, 106}, {100, 50, 100, 50}, {2000, 300, 750, 113},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        ImageBuffer pic;
        ASSERT_EQ(pic.Create(c.w, c.h, 24), 1);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                uint8_t* p = pic.Row(y) + 3 * x;
                p[0] = 200;  // blue
                p[1] = 90;
                p[2] = 30;   // red
            }
        const std::string path = dir.file("r" + std::to_string(c.w) + ".jpg");
        ASSERT_EQ(SaveImageFile(path, pic, 90), 1);
        ImageBuffer small;
        int32_t fw = 0, fh = 0;
        ASSERT_EQ(LoadJpegFileReduced(path, small, 140, 105, &fw, &fh), 1);
        EXPECT_EQ(small.Width(), c.wantW);
        EXPECT_EQ(small.Height(), c.wantH);
        EXPECT_EQ(fw, c.w);
        EXPECT_EQ(fh, c.h);
        ASSERT_EQ(small.Bpp(), 24);
        const uint8_t* mid = small.Row(small.Height() / 2) + 3 * (small.Width() / 2);
        EXPECT_NEAR(mid[0], 200, 6);
        EXPECT_NEAR(mid[1], 90, 6);
        EXPECT_NEAR(mid[2], 30, 6);
    }
}

// A decoder's buffer of the same size keeps its storage from one picture to
// the next, and rows are written whole: the padding of each row is zero even
// where the storage held other bytes.
TEST(PictureFiles, JpegLoadsReuseTheBufferAndWriteWholeRows) {
    pyrtest::TempDir dir;
    ImageBuffer pic;
    ASSERT_EQ(pic.Create(37, 9, 24), 1);  // rows of 111 bytes in a stride of 112
    for (int y = 0; y < 9; ++y) std::memset(pic.Row(y), 120 + y, 111);
    const std::string path = dir.file("odd.jpg");
    ASSERT_EQ(SaveImageFile(path, pic, 95), 1);
    ImageBuffer loaded;
    ASSERT_EQ(LoadImageFile(path, loaded), 1);
    ASSERT_EQ(loaded.Stride(), 112);
    const uint8_t* storage = loaded.Pixels();
    std::memset(loaded.Pixels(), 0xAB, loaded.PixelBytes());
    ASSERT_EQ(LoadImageFile(path, loaded), 1);
    EXPECT_EQ(loaded.Pixels(), storage);
    for (int y = 0; y < 9; ++y) {
        EXPECT_EQ(loaded.Row(y)[111], 0) << "row " << y;
        EXPECT_NEAR(loaded.Row(y)[50], 120 + y, 4) << "row " << y;
    }
    // Another size gets storage of its own size.
    ASSERT_EQ(pic.Create(64, 48, 24), 1);
    ASSERT_EQ(SaveImageFile(dir.file("other.jpg"), pic, 95), 1);
    ASSERT_EQ(LoadImageFile(dir.file("other.jpg"), loaded), 1);
    EXPECT_EQ(loaded.Width(), 64);
    EXPECT_EQ(loaded.PixelBytes(), size_t(64 * 3) * 48);
}

// With the program's allocator choice (made at its start) the decoder's
// buffers of a progressive picture come from the process's own memory on the
// next load: loading the picture again faults in almost no fresh pages (the
// library's default settings fault in several hundred every time).
TEST(PictureFiles, ProgressiveLoadsReuseTheDecodersMemory) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's allocator keeps memory its own way";
#else
    ASSERT_TRUE(pyr::KeepFreedMemoryForReuse());
    pyrtest::TempDir dir;
    const std::string path = dir.file("progressive.jpg");
    ASSERT_EQ(SaveImageFile(path, Pattern(680, 480, 24), 60), 1);
    auto faults = [] {
        rusage u{};
        getrusage(RUSAGE_THREAD, &u);
        return long(u.ru_minflt);
    };
    {
        ImageBuffer first;
        ASSERT_EQ(LoadImageFile(path, first), 1);
    }
    constexpr int kLoads = 5;
    const long before = faults();
    for (int i = 0; i < kLoads; ++i) {
        ImageBuffer b;
        ASSERT_EQ(LoadImageFile(path, b), 1);
    }
    EXPECT_LT((faults() - before) / kLoads, 20);
#endif
}

TEST(PictureFiles, ExtensionsDecide) {
    pyrtest::TempDir dir;
    const ImageBuffer pic = Smooth(8, 8, 24);
    EXPECT_EQ(SaveImageFile(dir.file("a.gif"), pic, 60), 0);
    EXPECT_EQ(SaveImageFile(dir.file("a.jpe"), pic, 60), 0);
    EXPECT_EQ(SaveImageFile(dir.file("a"), pic, 60), 0);
    EXPECT_EQ(SaveImageFile(dir.file("a.png.txt"), pic, 60), 0);
    ASSERT_EQ(SaveImageFile(dir.file("a.jpg"), pic, 60), 1);
    ASSERT_EQ(std::rename(dir.file("a.jpg").c_str(), dir.file("b.jpe").c_str()), 0);
    ImageBuffer b;
    EXPECT_EQ(LoadImageFile(dir.file("b.jpe"), b), 0);
    // A ".jpg" that is not a JPEG.
    ASSERT_EQ(SaveImageFile(dir.file("c.png"), pic, 60), 1);
    ASSERT_EQ(std::rename(dir.file("c.png").c_str(), dir.file("c.jpg").c_str()), 0);
    EXPECT_EQ(LoadImageFile(dir.file("c.jpg"), b), 0);
    EXPECT_EQ(LoadImageFile(dir.file("missing.png"), b), 0);
    EXPECT_EQ(LoadImageFile(dir.file("missing.tif"), b), 0);
    // Depths a format cannot take.
    ImageBuffer empty;
    EXPECT_EQ(SaveImageFile(dir.file("e.png"), empty, 60), 0);
    EXPECT_EQ(SaveJpegFile(dir.file("x.jpg"), Smooth(4, 4, 24), 60, 0), 1);
    ImageBuffer odd;
    ASSERT_EQ(odd.Create(4, 4, 32), 1);
    EXPECT_EQ(SaveJpegFile(dir.file("y.jpg"), odd, 60, 0), 0);
}

// ---------------------------------------------------------------------------
// Files read by other tools

std::string RunTool(const std::string& cmd) { return pictest::RunOutput(cmd + " 2>&1"); }

TEST(PictureFiles, PngWrittenHereReadsTheSameElsewhere) {
    pyrtest::TempDir dir;
    ImageBuffer wide;
    ASSERT_EQ(wide.Create(3, 2, 16), 1);
    Put16(wide.Row(1), 1023);  // top-left
    Put16(wide.Row(0) + 4, 1);  // bottom-right
    ASSERT_EQ(SaveImageFile(dir.file("w.png"), wide, 0), 1);
    ImageBuffer colour;
    ASSERT_EQ(colour.Create(2, 1, 32), 1);
    const uint8_t bgra[8] = {1, 2, 3, 4, 250, 251, 252, 253};
    std::memcpy(colour.Row(0), bgra, 8);
    ASSERT_EQ(SaveImageFile(dir.file("c.png"), colour, 0), 1);

    EXPECT_NE(RunTool("pngcheck -v '" + dir.file("w.png") + "'").find("16-bit grayscale"), std::string::npos);
    EXPECT_NE(RunTool("pngcheck '" + dir.file("c.png") + "'").find("OK"), std::string::npos);
    const std::string out = RunTool("cd '" + dir.path() + "' && " + pictest::Python() +
                                " -c \"from PIL import Image; w=Image.open('w.png'); c=Image.open('c.png');"
                                " print(w.mode, w.getpixel((0,0)), w.getpixel((2,1)), c.mode, c.getpixel((0,0)),"
                                " c.getpixel((1,0)))\"");
    EXPECT_EQ(out, "I 65472 64 RGBA (3, 2, 1, 4) (252, 251, 250, 253)\n");
}

TEST(PictureFiles, TiffWrittenHereCarriesItsTagsAndOneStrip) {
    pyrtest::TempDir dir;
    ImageBuffer pic = Pattern(321, 4, 24);
    ASSERT_EQ(SaveTiffFile(dir.file("a.tif"), pic), 1);
    const std::string info = RunTool("tiffinfo '" + dir.file("a.tif") + "'");
    EXPECT_NE(info.find("Image Width: 321 Image Length: 4"), std::string::npos) << info;
    EXPECT_NE(info.find("Bits/Sample: 8"), std::string::npos) << info;
    EXPECT_NE(info.find("Samples/Pixel: 3"), std::string::npos) << info;
    EXPECT_NE(info.find("Photometric Interpretation: RGB color"), std::string::npos) << info;
    EXPECT_NE(info.find("Compression Scheme: None"), std::string::npos) << info;
    EXPECT_NE(info.find("Planar Configuration: single image plane"), std::string::npos) << info;
    const std::string dump = RunTool("tiffdump '" + dir.file("a.tif") + "'");
    EXPECT_NE(dump.find("StripByteCounts (279) LONG (4) 1<3852>"), std::string::npos) << dump;  // 4 x 963
    EXPECT_NE(dump.find("RowsPerStrip (278) SHORT (3) 1<4>"), std::string::npos) << dump;

    ImageBuffer wide;
    ASSERT_EQ(wide.Create(2, 2, 16), 1);
    Put16(wide.Row(1), 1023);
    ASSERT_EQ(SaveTiffFile(dir.file("w.tif"), wide), 1);
    const std::string out = RunTool("cd '" + dir.path() + "' && " + pictest::Python() +
                                " -c \"from PIL import Image; a=Image.open('a.tif'); w=Image.open('w.tif');"
                                " print(a.getpixel((0,0)), a.getpixel((320,3)), w.getpixel((0,0)))\"");
    // Picture (0, 0) is memory row 3; its first bytes are blue, green, red.
    const uint8_t* tl = pic.Row(3);
    const uint8_t* br = pic.Row(0) + 320 * 3;
    char want[128];
    std::snprintf(want, sizeof want, "(%d, %d, %d) (%d, %d, %d) 65472\n", tl[2], tl[1], tl[0], br[2], br[1], br[0]);
    EXPECT_EQ(out, want);
}

// Pictures with a colour table of each depth (1-, 4- and 8-bit BMPs, loaded
// as 8 bits with their table) keep their colours in every format they are
// saved in, as another program reads them: BMP, PNG and TIFF as palette
// pictures, JPEG in three components. Blocks of 16 x 16 pixels, one index
// each, so JPEG's subsampled colours are whole at each block's centre.
TEST(PictureFiles, PicturesWithAColourTableAreSavedInTheirColours) {
    pyrtest::TempDir dir;
    using pyrtest::BmpColour;
    constexpr int kBlock = 16, kAcross = 4, kDown = 2;
    const std::vector<BmpColour> colours = {{15, 7, 32},   {200, 40, 10}, {10, 200, 60}, {250, 250, 0},
                                            {30, 60, 220}, {128, 0, 128}, {0, 0, 0},     {255, 255, 255}};
    struct Case {
        int bits;
        int tableSize;
        // The table entry of each block's colour.
        std::function<int(int block)> entry;
    } cases[] = {
        {1, 2, [](int block) { return block % 2; }},
        {4, 16, [](int block) { return 15 - block; }},
        {8, 256, [](int block) { return 99 + 17 * block; }},  // (15, 7, 32) at index 99: not grey 99
    };
    for (const Case& c : cases) {
        std::vector<BmpColour> table(size_t(c.tableSize), BmpColour{9, 9, 9});
        for (int block = 0; block < kAcross * kDown; ++block)
            if (c.bits > 1 || block < 2) table[size_t(c.entry(block))] = colours[size_t(block)];
        // A 1-bit picture has two colours: blocks take them in turn.
        auto colourOf = [&](int block) { return table[size_t(c.entry(block))]; };
        const std::string bmp = pyrtest::IndexedBmp(kBlock * kAcross, kBlock * kDown, c.bits, table,
                                                    [&](int32_t x, int32_t y) {
                                                        return uint8_t(c.entry(y / kBlock * kAcross + x / kBlock));
                                                    });
        const std::string source = dir.file("in" + std::to_string(c.bits) + ".bmp");
        ASSERT_TRUE(pyrtest::WriteFileBytes(source, bmp));
        ImageBuffer picture;
        ASSERT_EQ(LoadImageFile(source, picture), 1) << c.bits;
        ASSERT_EQ(picture.Bpp(), 8);
        ASSERT_TRUE(picture.HasColourTable()) << c.bits;

        std::string names;
        for (const char* ext : {"png", "tif", "jpg", "bmp"}) {
            const std::string name = "out" + std::to_string(c.bits) + "." + ext;
            ASSERT_EQ(SaveImageFile(dir.file(name), picture, 90), 1) << name;
            names += "'" + name + "',";
        }
        // Another program's reading: the mode and each block's centre colour.
        const std::string out = RunTool(
            "cd '" + dir.path() + "' && " + pictest::Python() + " -c \"from PIL import Image\n" +
            "for n in [" + names + "]:\n" +
            "  im = Image.open(n); rgb = im.convert('RGB')\n" +
            "  print(n, im.mode, ' '.join('%d,%d,%d' % rgb.getpixel((" + std::to_string(kBlock) + " * (b % " +
            std::to_string(kAcross) + ") + 8, " + std::to_string(kBlock) + " * (b // " + std::to_string(kAcross) +
            ") + 8)) for b in range(" + std::to_string(kAcross * kDown) + ")))\"");
        std::istringstream lines(out);
        int seen = 0;
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            std::string name, mode;
            fields >> name >> mode;
            SCOPED_TRACE(line);
            const bool jpeg = name.find(".jpg") != std::string::npos;
            EXPECT_EQ(mode, jpeg ? "RGB" : "P");
            for (int block = 0; block < kAcross * kDown; ++block) {
                int r = -1, g = -1, b = -1;
                char comma;
                fields >> r >> comma >> g >> comma >> b;
                const BmpColour want = colourOf(block);
                const int tolerance = jpeg ? 8 : 0;
                EXPECT_NEAR(r, want.red, tolerance) << "block " << block;
                EXPECT_NEAR(g, want.green, tolerance) << "block " << block;
                EXPECT_NEAR(b, want.blue, tolerance) << "block " << block;
            }
            ++seen;
        }
        EXPECT_EQ(seen, 4) << out;

        // And this program reads each file back in the same colours.
        for (const char* ext : {"png", "tif", "jpg", "bmp"}) {
            const std::string name = "out" + std::to_string(c.bits) + "." + ext;
            ImageBuffer back, shown;
            ASSERT_EQ(LoadImageFile(dir.file(name), back), 1) << name;
            ASSERT_EQ(DisplayPicture(back, shown), 1) << name;
            for (int block = 0; block < kAcross * kDown; ++block) {
                const int x = kBlock * (block % kAcross) + 8, y = kBlock * (block / kAcross) + 8;
                const uint8_t* px = shown.Row(shown.Height() - 1 - y) + 3 * x;
                const BmpColour want = colourOf(block);
                const int tolerance = std::string(ext) == "jpg" ? 8 : 0;
                EXPECT_NEAR(px[2], want.red, tolerance) << name << " block " << block;
                EXPECT_NEAR(px[1], want.green, tolerance) << name << " block " << block;
                EXPECT_NEAR(px[0], want.blue, tolerance) << name << " block " << block;
            }
        }
    }
}

// A palette TIFF another program wrote loads with its colour map: each pixel
// in its colour, not its index as grey.
TEST(PictureFiles, PaletteTiffMadeElsewhereLoadsInItsColours) {
    pyrtest::TempDir dir;
    const std::string out = RunTool("cd '" + dir.path() + "' && " + pictest::Python() +
                                    " -c \"from PIL import Image\n"
                                    "im = Image.new('P', (6, 2)); im.putpalette([15, 7, 32, 200, 40, 10] + [0] * 762)\n"
                                    "im.putpixel((4, 1), 1); im.save('pal.tif'); print(im.mode)\"");
    ASSERT_EQ(out, "P\n");
    ImageBuffer b, shown;
    ASSERT_EQ(LoadImageFile(dir.file("pal.tif"), b), 1);
    EXPECT_EQ(b.Bpp(), 8);
    EXPECT_TRUE(b.HasColourTable());
    ASSERT_EQ(DisplayPicture(b, shown), 1);
    const uint8_t* index0 = shown.Row(1) + 3 * 0;  // picture (0, 0): blue, green, red
    const uint8_t* index1 = shown.Row(0) + 3 * 4;  // picture (4, 1)
    EXPECT_EQ((std::array<int, 3>{index0[2], index0[1], index0[0]}), (std::array<int, 3>{15, 7, 32}));
    EXPECT_EQ((std::array<int, 3>{index1[2], index1[1], index1[0]}), (std::array<int, 3>{200, 40, 10}));
}

// An 8-bit picture with the grey ramp (a camera's grey picture) stays grey in
// every format, whatever picture of another kind was saved before.
TEST(PictureFiles, GreyPicturesStayGrey) {
    pyrtest::TempDir dir;
    ImageBuffer coloured;
    ASSERT_EQ(coloured.Create(16, 8, 8), 1);
    const RgbQuad red{0, 0, 255, 0};
    coloured.SetPalette(2, &red, 3, 1);
    EXPECT_TRUE(coloured.HasColourTable());
    const ImageBuffer grey = Smooth(16, 8, 8);
    EXPECT_FALSE(grey.HasColourTable());
    ImageBuffer again;
    ASSERT_EQ(again.CreateLike(&coloured), 1);
    again.SetPalette(0, nullptr, 0, 0);
    EXPECT_FALSE(again.HasColourTable()) << "the grey ramp set again";
    EXPECT_FALSE(Smooth(16, 8, 24).HasColourTable());
    for (const char* name : {"g.png", "g.tif", "g.jpg", "g.bmp"}) ASSERT_EQ(SaveImageFile(dir.file(name), grey, 95), 1);
    const std::string out = RunTool("cd '" + dir.path() + "' && " + pictest::Python() +
                                    " -c \"from PIL import Image; print(' '.join(Image.open(n).mode + ':' + "
                                    "str(Image.open(n).convert('L').getpixel((5, 2))) for n in "
                                    "['g.png', 'g.tif', 'g.jpg', 'g.bmp']))\"");
    // Picture row 2 is memory row 5: the value 5 * 4 + 5.
    const int v = grey.Row(5)[5];
    std::istringstream fields(out);
    for (const char* name : {"g.png", "g.tif", "g.jpg", "g.bmp"}) {
        std::string field;
        fields >> field;
        const size_t colon = field.find(':');
        ASSERT_NE(colon, std::string::npos) << out;
        EXPECT_EQ(field.substr(0, colon), "L") << name;
        EXPECT_NEAR(std::stoi(field.substr(colon + 1)), v, 3) << name;
    }
}

// A JPEG cut off inside its picture data gives what was decoded, grey below;
// one cut off before its picture data is refused.
TEST(PictureFiles, CutOffJpegGivesWhatWasDecodedWithGreyRowsBelow) {
    pyrtest::TempDir dir;
    const std::string whole = pyrtest::SolidJpeg(64, 64, MakeRgb(200, 40, 10));  // baseline: one scan, top to bottom
    ASSERT_TRUE(pyrtest::WriteFileBytes(dir.file("whole.jpg"), whole));
    ImageBuffer full;
    ASSERT_EQ(LoadImageFile(dir.file("whole.jpg"), full), 1);
    const size_t data = pyrtest::JpegPictureDataStart(whole);
    ASSERT_LT(data + 40, whole.size());
    const size_t sos = whole.find("\xFF\xDA");

    for (const size_t cut : {size_t(2), size_t(30), sos}) {
        ASSERT_TRUE(pyrtest::WriteFileBytes(dir.file("cut.jpg"), whole.substr(0, cut)));
        ImageBuffer b;
        EXPECT_EQ(LoadImageFile(dir.file("cut.jpg"), b), 0) << "cut at " << cut;
    }
    // Without its end-of-image marker only: the whole picture.
    ASSERT_TRUE(pyrtest::WriteFileBytes(dir.file("cut.jpg"), whole.substr(0, whole.size() - 2)));
    ImageBuffer nearly;
    ASSERT_EQ(LoadImageFile(dir.file("cut.jpg"), nearly), 1);
    ExpectSamePixels(full, nearly, 0, "without its end marker");
    // Cut in the middle of the picture data: the top as decoded, grey rows below.
    const std::string cut = pyrtest::CutOffJpeg(64, 64, MakeRgb(200, 40, 10));
    ASSERT_EQ(cut, whole.substr(0, data + (whole.size() - data) / 2));
    ASSERT_TRUE(pyrtest::WriteFileBytes(dir.file("cut.jpg"), cut));
    for (bool memory : {false, true}) {
        SCOPED_TRACE(memory ? "from memory" : "from the file");
        ImageBuffer half;
        if (memory) {
            ASSERT_EQ(LoadJpegMemory(reinterpret_cast<const uint8_t*>(cut.data()), cut.size(), half), 1);
        } else {
            ASSERT_EQ(LoadImageFile(dir.file("cut.jpg"), half), 1);
        }
        ASSERT_EQ(half.Width(), 64);
        ASSERT_EQ(half.Height(), 64);
        const uint8_t* top = half.Row(63) + 3 * 10;  // blue, green, red
        const uint8_t* topFull = full.Row(63) + 3 * 10;
        EXPECT_EQ(top[0], topFull[0]);
        EXPECT_EQ(top[1], topFull[1]);
        EXPECT_EQ(top[2], topFull[2]);
        for (int x : {0, 31, 63}) {
            const uint8_t* bottom = half.Row(0) + 3 * x;
            EXPECT_NEAR(bottom[0], 128, 1) << x;
            EXPECT_NEAR(bottom[1], 128, 1) << x;
            EXPECT_NEAR(bottom[2], 128, 1) << x;
        }
    }
}

// A read that another thread gives up ends between rows and fails; one never
// given up is asked after every row and loads as usual.
TEST(PictureFiles, ReadsGivenUpEndBetweenRows) {
    pyrtest::TempDir dir;
    const ImageBuffer pic = Smooth(40, 30, 24);
    ASSERT_EQ(SaveImageFile(dir.file("p.png"), pic, 0), 1);
    ASSERT_EQ(SaveImageFile(dir.file("p.tif"), pic, 0), 1);
    ASSERT_EQ(SaveJpegFile(dir.file("baseline.jpg"), pic, 90, 0), 1);
    ASSERT_EQ(SaveJpegFile(dir.file("progressive.jpg"), pic, 90, 1), 1);
    ASSERT_EQ(std::system(("convert '" + dir.file("p.png") + "' -interlace PNG 'PNG24:" + dir.file("interlaced.png") +
                           "'").c_str()),
              0);
    for (const char* name : {"p.png", "interlaced.png", "p.tif", "baseline.jpg", "progressive.jpg"}) {
        SCOPED_TRACE(name);
        int asked = 0;
        ImageBuffer whole;
        ASSERT_EQ(LoadImageFile(dir.file(name), whole, [&] { return ++asked, false; }), 1);
        EXPECT_GE(asked, 30) << "once a row at least";
        ImageBuffer plain;
        ASSERT_EQ(LoadImageFile(dir.file(name), plain), 1);
        ExpectSamePixels(plain, whole, 0, name);
        for (int at : {1, 5}) {
            int calls = 0;
            ImageBuffer b;
            EXPECT_EQ(LoadImageFile(dir.file(name), b, [&] { return ++calls >= at; }), 0) << at;
            EXPECT_EQ(calls, at) << "not asked again once given up";
        }
    }
    int calls = 0;
    ImageBuffer reduced;
    int32_t w = 0, h = 0;
    EXPECT_EQ(LoadJpegFileReduced(dir.file("progressive.jpg"), reduced, 10, 8, &w, &h, [&] { return ++calls >= 2; }),
              0);
    EXPECT_EQ(calls, 2);
}

TEST(PictureFiles, JpegWrittenHereIsProgressiveWithTheQualityTables) {
    pyrtest::TempDir dir;
    const ImageBuffer pic = Smooth(32, 16, 24);
    ASSERT_EQ(SaveImageFile(dir.file("q.jpg"), pic, 60), 1);
    ASSERT_EQ(SaveJpegFile(dir.file("b.jpg"), pic, 60, 0), 1);
    // The reference: the library's own command-line coder at quality 60.
    std::string ppm = "P6 32 16 255\n";
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x) {
            const uint8_t* p = pic.Row(15 - y) + 3 * x;
            ppm += char(p[2]), ppm += char(p[1]), ppm += char(p[0]);
        }
    ASSERT_TRUE(pyrtest::WriteFileBytes(dir.file("r.ppm"), ppm));
    ASSERT_EQ(std::system(("cjpeg -quality 60 -outfile '" + dir.file("r.jpg") + "' '" + dir.file("r.ppm") + "'").c_str()), 0);
    const std::string out = RunTool("cd '" + dir.path() + "' && " + pictest::Python() +
                                " -c \"from PIL import Image; q=Image.open('q.jpg'); b=Image.open('b.jpg');"
                                " r=Image.open('r.jpg'); print(q.info.get('progressive', 0), b.info.get('progressive', 0),"
                                " q.quantization == r.quantization, q.size, q.mode,"
                                " max(abs(a-c) for a,c in zip(q.getpixel((31,0)), (144, 60, 124))) <= 8)\"");
    EXPECT_EQ(out, "1 0 True (32, 16) RGB True\n") << out;
    // djpeg decodes it too.
    EXPECT_EQ(std::system(("djpeg -outfile /dev/null '" + dir.file("q.jpg") + "'").c_str()), 0);
}

// ---------------------------------------------------------------------------
// Files made by other tools

const char* kMakePictures = R"PY(
from PIL import Image
import os, subprocess

def dump(im, name):
    with open(name + '.txt', 'w') as f:
        f.write('%d %d\n' % im.size)
        for y in range(im.size[1]):
            for x in range(im.size[0]):
                v = im.getpixel((x, y))
                if not isinstance(v, tuple):
                    v = (v,)
                f.write(' '.join(str(c) for c in v) + '\n')

rgb = Image.new('RGB', (11, 5))
for y in range(5):
    for x in range(11):
        rgb.putpixel((x, y), (x * 20, y * 50, 255 - x * 3))
rgb.save('rgb.png'); dump(rgb, 'rgb')
rgba = rgb.convert('RGBA'); rgba.putpixel((2, 1), (9, 8, 7, 6))
rgba.save('rgba.png'); dump(rgba, 'rgba')
pal = Image.new('P', (4, 2)); pal.putpalette([10, 20, 30, 40, 50, 60, 70, 80, 90] + [0] * 759)
for x in range(4):
    pal.putpixel((x, 0), x % 3); pal.putpixel((x, 1), (x + 1) % 3)
pal.save('paltrns.png', transparency=1); dump(Image.open('paltrns.png').convert('RGBA'), 'paltrns')
g2 = Image.new('L', (5, 2))
for x in range(5):
    g2.putpixel((x, 0), [0, 85, 170, 255, 85][x]); g2.putpixel((x, 1), [255, 170, 85, 0, 0][x])
g2.save('grey8.png')
convert = '/usr/bin/convert' if os.path.exists('/usr/bin/convert') else 'convert'
subprocess.check_call([convert, 'grey8.png', '-depth', '2', 'grey2.png'])
dump(Image.open('grey2.png').convert('L'), 'grey2')
g16 = Image.new('I;16', (3, 2))
for x in range(3):
    g16.putpixel((x, 0), (x + 1) * 64 * 100); g16.putpixel((x, 1), 65472 - x * 64)
g16.save('grey16.png'); dump(g16, 'grey16')
la = Image.new('LA', (2, 1)); la.putpixel((0, 0), (100, 255)); la.putpixel((1, 0), (200, 50))
la.save('la.png'); dump(la.convert('RGBA'), 'la')
subprocess.check_call([convert, 'rgb.png', '-interlace', 'PNG', 'PNG24:interlaced.png'])

rgb.save('rgb.tif'); rgb.save('lzw.tif', compression='tiff_lzw')
rgba.save('rgba.tif'); g16.save('grey16.tif')
Image.new('1', (8, 2)).save('bilevel.tif')
rgb.save('rgb.jpg', quality=95); dump(Image.open('rgb.jpg'), 'rgbjpg')
grey = rgb.convert('L'); grey.save('grey.jpg', quality=95); dump(Image.open('grey.jpg'), 'greyjpg')
rgb.convert('CMYK').save('cmyk.jpg')
)PY";

class MadeElsewhere : public pictest::MadeByPython<MadeElsewhere> {
public:
    static const char* Script() { return kMakePictures; }

protected:
    // Compares the buffer with the reference dump: channels per pixel in the
    // dump (1 grey, 3 RGB, 4 RGBA); `shift` applies to 16-bit grey.
    static void Expect(const ImageBuffer& b, const std::string& dumpName, int channels, int tolerance) {
        const auto v = pictest::ReadNumbers(dir_->file(dumpName + ".txt"));
        ASSERT_GE(v.size(), 2u);
        const int w = v[0], h = v[1];
        ASSERT_EQ(b.Width(), w) << dumpName;
        ASSERT_EQ(b.Height(), h) << dumpName;
        ASSERT_EQ(v.size(), size_t(2 + channels * w * h)) << dumpName;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int* e = &v[size_t(2 + channels * (y * w + x))];
                const uint8_t* p = b.Row(h - 1 - y) + x * (b.Bpp() / 8);
                int got[4] = {0, 0, 0, 0};
                if (b.Bpp() == 8) {
                    got[0] = p[0];
                } else if (b.Bpp() == 16) {
                    got[0] = Get16(p);
                } else {
                    got[0] = p[2], got[1] = p[1], got[2] = p[0];
                    if (b.Bpp() == 32) got[3] = p[3];
                }
                for (int k = 0; k < channels; ++k) {
                    const int want = b.Bpp() == 16 ? (e[k] >> 6) : e[k];
                    EXPECT_LE(std::abs(got[k] - want), tolerance)
                        << dumpName << " (" << x << "," << y << ") channel " << k;
                }
            }
    }
};

TEST_F(MadeElsewhere, PngPictures) {
    const struct {
        const char* file;
        const char* dump;
        int bpp, channels;
    } cases[] = {
        {"rgb.png", "rgb", 24, 3},          {"rgba.png", "rgba", 32, 4},
        {"paltrns.png", "paltrns", 32, 4},  {"grey2.png", "grey2", 8, 1},
        {"grey16.png", "grey16", 16, 1},    {"la.png", "la", 32, 4},
        {"interlaced.png", "rgb", 24, 3},
    };
    for (const auto& c : cases) {
        ImageBuffer b;
        ASSERT_EQ(LoadImageFile(dir_->file(c.file), b), 1) << c.file;
        EXPECT_EQ(b.Bpp(), c.bpp) << c.file;
        Expect(b, c.dump, c.channels, 0);
    }
    // The same bytes from memory and from the resources.
    const std::string bytes = pyrtest::ReadFileBytes(dir_->file("rgba.png"));
    ImageBuffer m;
    ASSERT_EQ(LoadPngMemory(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), m), 1);
    Expect(m, "rgba", 4, 0);
    RegisterResourceCopy("", "PNG", "4321", bytes);
    ImageBuffer r;
    ASSERT_EQ(LoadPngResource(r, "", 4321, "PNG"), 1);
    Expect(r, "rgba", 4, 0);
    EXPECT_EQ(LoadPngResource(r, "", 4322, "PNG"), 0);
}

TEST_F(MadeElsewhere, TiffPictures) {
    const struct {
        const char* file;
        const char* dump;
        int bpp, channels;
    } cases[] = {
        {"rgb.tif", "rgb", 24, 3}, {"lzw.tif", "rgb", 24, 3},
        {"rgba.tif", "rgba", 32, 4}, {"grey16.tif", "grey16", 16, 1},
    };
    for (const auto& c : cases) {
        ImageBuffer b;
        ASSERT_EQ(LoadImageFile(dir_->file(c.file), b), 1) << c.file;
        EXPECT_EQ(b.Bpp(), c.bpp) << c.file;
        Expect(b, c.dump, c.channels, 0);
        const std::string bytes = pyrtest::ReadFileBytes(dir_->file(c.file));
        ImageBuffer m;
        ASSERT_EQ(LoadTiffMemory(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), m), 1);
        Expect(m, c.dump, c.channels, 0);
    }
    // One bit per sample is not taken.
    ImageBuffer b;
    EXPECT_EQ(LoadImageFile(dir_->file("bilevel.tif"), b), 0);
}

TEST_F(MadeElsewhere, JpegPictures) {
    ImageBuffer c;
    ASSERT_EQ(LoadImageFile(dir_->file("rgb.jpg"), c), 1);
    EXPECT_EQ(c.Bpp(), 24);
    Expect(c, "rgbjpg", 3, 1);
    ImageBuffer g;
    ASSERT_EQ(LoadImageFile(dir_->file("grey.jpg"), g), 1);
    EXPECT_EQ(g.Bpp(), 8);
    EXPECT_EQ(g.Palette()[77], (RgbQuad{77, 77, 77, 0}));
    Expect(g, "greyjpg", 1, 1);
    // Four components are refused, not loaded blank.
    ImageBuffer k;
    EXPECT_EQ(LoadImageFile(dir_->file("cmyk.jpg"), k), 0);

    // From an open stream: always 24 bits, the stream stays open.
    FILE* f = std::fopen(dir_->file("grey.jpg").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    ImageBuffer s;
    EXPECT_EQ(LoadJpegStream(f, s), 1);
    EXPECT_EQ(s.Bpp(), 24);
    EXPECT_EQ(std::fseek(f, 0, SEEK_SET), 0);
    std::fclose(f);
}

TEST(PictureFiles, JpegThroughAnOpenDescriptorAndStream) {
    pyrtest::TempDir dir;
    const ImageBuffer pic = Pattern(100, 50, 24);  // many 4096-byte pieces
    const int fd = ::open(dir.file("s.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "head", 4), 4);
    ASSERT_EQ(SaveJpegStream(fd, pic, 90, 1), 1);
    ASSERT_EQ(::write(fd, "tail", 4), 4);  // still open
    ::close(fd);
    // The same bytes as the file writer makes.
    ASSERT_EQ(SaveJpegFile(dir.file("f.jpg"), pic, 90, 1), 1);
    const std::string file = pyrtest::ReadFileBytes(dir.file("f.jpg"));
    const std::string bytes = pyrtest::ReadFileBytes(dir.file("s.bin"));
    ASSERT_GT(file.size(), 4096u);
    EXPECT_EQ(bytes, "head" + file + "tail");

    FILE* f = std::fopen(dir.file("s.bin").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fseek(f, 4, SEEK_SET), 0);
    ImageBuffer fromStream, fromFile;
    EXPECT_EQ(LoadJpegStream(f, fromStream), 1);
    std::fclose(f);
    ASSERT_EQ(LoadJpegFile(dir.file("f.jpg"), fromFile), 1);
    ExpectSamePixels(fromFile, fromStream, 0, "stream");
    EXPECT_EQ(SaveJpegStream(-1, pic, 60, 0), 0);
}

TEST(PictureFiles, FailedWritesAreReportedAndLeaveNoFile) {
    pyrtest::TempDir dir;
    const ImageBuffer pic = Pattern(200, 100, 24);
    // A link to a device that is always full: every write fails, and removing
    // the partial file removes only the link.
    for (const char* name : {"f.jpg", "f.png", "f.tif", "f.bmp"}) {
        const std::string path = dir.file(name);
        ASSERT_EQ(::symlink("/dev/full", path.c_str()), 0);
        EXPECT_EQ(SaveImageFile(path, pic, 60), 0) << name;
        // The two written through the C library's streams remove what they began.
        if (std::string(name) == "f.jpg" || std::string(name) == "f.png") {
            struct stat st;
            EXPECT_NE(::lstat(path.c_str(), &st), 0) << name << " left behind";
        }
        ::unlink(path.c_str());
    }
    const int fd = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(SaveJpegStream(fd, pic, 60, 1), 0);
    ::close(fd);
    EXPECT_EQ(SaveImageFile(dir.file("no/such/folder/a.png"), pic, 60), 0);
}

TEST(PictureFiles, HostileFilesAreRefused) {
    pyrtest::TempDir dir;
    const ImageBuffer pic = Pattern(30, 20, 24);
    ASSERT_EQ(SaveImageFile(dir.file("g.png"), pic, 0), 1);
    ASSERT_EQ(SaveImageFile(dir.file("g.jpg"), pic, 60), 1);
    ASSERT_EQ(SaveImageFile(dir.file("g.tif"), pic, 0), 1);
    const std::string png = pyrtest::ReadFileBytes(dir.file("g.png"));
    const std::string jpg = pyrtest::ReadFileBytes(dir.file("g.jpg"));
    const std::string tif = pyrtest::ReadFileBytes(dir.file("g.tif"));

    auto loads = [&](const std::string& name, const std::string& bytes) {
        EXPECT_TRUE(pyrtest::WriteFileBytes(dir.file(name), bytes));
        ImageBuffer b;
        return LoadImageFile(dir.file(name), b);
    };
    // Cut short at several places.
    for (size_t cut : {size_t(10), size_t(40), png.size() / 2, png.size() - 13})
        EXPECT_EQ(loads("cut.png", png.substr(0, cut)), 0) << cut;
    // A JPEG cut off inside its picture data loads (CutOffJpegGivesWhatWasDecoded...).
    for (size_t cut : {size_t(2), size_t(30)}) EXPECT_EQ(loads("cut.jpg", jpg.substr(0, cut)), 0) << cut;
    for (size_t cut : {size_t(8), tif.size() / 2, tif.size() - 20})
        EXPECT_EQ(loads("cut.tif", tif.substr(0, cut)), 0) << cut;

    // A PNG whose header chunk is damaged, or says width 0, or a huge size.
    std::string badCrc = png;
    badCrc[20] ^= 0x55;
    EXPECT_EQ(loads("crc.png", badCrc), 0);
    // Wrong sizes with the chunk's check value made right by zlib's crc.
    auto withIhdr = [&](uint32_t w, uint32_t h, uint8_t depth, uint8_t type) {
        std::string s = png;
        auto put32 = [&](size_t at, uint32_t v) {
            for (int k = 0; k < 4; ++k) s[at + k] = char(uint8_t(v >> (24 - 8 * k)));
        };
        put32(16, w);
        put32(20, h);
        s[24] = char(depth);
        s[25] = char(type);
        const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(s.data() + 12), 17));
        put32(29, crc);
        return s;
    };
    EXPECT_EQ(loads("w0.png", withIhdr(0, 20, 8, 2)), 0);
    EXPECT_EQ(loads("huge.png", withIhdr(60000, 60000, 8, 2)), 0);
    EXPECT_EQ(loads("bigger.png", withIhdr(31, 20, 8, 2)), 0);
    EXPECT_EQ(loads("depth.png", withIhdr(30, 20, 7, 2)), 0);
    // The memory reader never reads past its block.
    ImageBuffer m;
    EXPECT_EQ(LoadPngMemory(reinterpret_cast<const uint8_t*>(png.data()), png.size() - 1, m), 0);
    EXPECT_EQ(LoadPngMemory(reinterpret_cast<const uint8_t*>(png.data()), 7, m), 0);
    EXPECT_EQ(LoadPngMemory(nullptr, 100, m), 0);

    // TIFFs with layouts that are not taken, or a width the strip cannot hold.
    auto withTag = [&](uint16_t tag, uint16_t value) {
        std::string s = tif;
        const uint32_t ifd = uint32_t(uint8_t(s[4])) | uint32_t(uint8_t(s[5])) << 8 |
                             uint32_t(uint8_t(s[6])) << 16 | uint32_t(uint8_t(s[7])) << 24;
        const uint16_t n = uint16_t(uint8_t(s[ifd]) | uint8_t(s[ifd + 1]) << 8);
        for (uint16_t i = 0; i < n; ++i) {
            const size_t e = ifd + 2 + 12 * i;
            if ((uint8_t(s[e]) | uint8_t(s[e + 1]) << 8) == tag) {
                s[e + 8] = char(value & 0xFF);
                s[e + 9] = char(value >> 8);
            }
        }
        return s;
    };
    EXPECT_EQ(loads("s2.tif", withTag(277, 2)), 0);  // two samples per pixel
    EXPECT_EQ(loads("planes.tif", withTag(284, 2)), 0);  // separate planes
    EXPECT_EQ(loads("w.tif", withTag(256, 40000)), 0);
    // Garbage with the right names.
    EXPECT_EQ(loads("z.png", std::string(100, '\0')), 0);
    EXPECT_EQ(loads("z.jpg", std::string("\xFF\xD8") + std::string(100, 'x')), 0);
    EXPECT_EQ(loads("z.tif", std::string("II*\0", 4) + std::string(100, '\xFF')), 0);
}

TEST(PictureFiles, PngReadersTakeTurns) {
    pyrtest::TempDir dir;
    const ImageBuffer pic = Pattern(64, 48, 32);
    ASSERT_EQ(SavePngFile(dir.file("t.png"), pic), 1);
    const std::string bytes = pyrtest::ReadFileBytes(dir.file("t.png"));
    std::vector<std::thread> threads;
    std::vector<int> good(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                ImageBuffer b;
                const int ok = (i % 2) ? LoadPngFile(dir.file("t.png"), b)
                                       : LoadPngMemory(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), b);
                if (ok && b.PixelBytes() == pic.PixelBytes() &&
                    std::memcmp(b.Pixels(), pic.Pixels(), pic.PixelBytes()) == 0)
                    ++good[size_t(t)];
            }
        });
    for (auto& th : threads) th.join();
    for (int g : good) EXPECT_EQ(g, 5);
}

}  // namespace

// Every format reads the same picture from its file and from the file's bytes
// in memory, and the memory readers take exactly the bytes they are given.
TEST(PictureFiles, EveryFormatReadsFromFileAndFromMemoryAlike) {
    pyrtest::TempDir dir;
    using FileLoader = int32_t (*)(const std::string&, ImageBuffer&);
    using MemoryLoader = int32_t (*)(const uint8_t*, size_t, ImageBuffer&);
    const struct {
        const char* name;
        int bpp;
        FileLoader file;
        MemoryLoader memory;
    } cases[] = {
        {"p.bmp", 24, LoadBmpFile, LoadBmpMemory},
        {"p.bmp", 8, LoadBmpFile, LoadBmpMemory},
        {"p.jpg", 24, [](const std::string& p, ImageBuffer& b) { return LoadJpegFile(p, b); }, LoadJpegMemory},
        {"p.jpg", 8, [](const std::string& p, ImageBuffer& b) { return LoadJpegFile(p, b); }, LoadJpegMemory},
        {"p.png", 32, [](const std::string& p, ImageBuffer& b) { return LoadPngFile(p, b); }, LoadPngMemory},
        {"p.tif", 48, [](const std::string& p, ImageBuffer& b) { return LoadTiffFile(p, b); }, LoadTiffMemory},
    };
    for (const auto& c : cases) {
        const std::string what = std::string(c.name) + " " + std::to_string(c.bpp);
        const std::string path = dir.file(c.name);
        ASSERT_EQ(SaveImageFile(path, Smooth(40, 24, c.bpp == 48 ? 24 : c.bpp), 90), 1) << what;
        if (c.bpp == 48) {
            ASSERT_EQ(SaveTiffFile(path, Pattern(40, 24, 48)), 1);
        }
        const std::string bytes = pyrtest::ReadFileBytes(path);
        const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
        ImageBuffer fromFile, fromMemory, cut;
        ASSERT_EQ(c.file(path, fromFile), 1) << what;
        ASSERT_EQ(c.memory(data, bytes.size(), fromMemory), 1) << what;
        EXPECT_EQ(fromFile.Bpp(), c.bpp) << what;
        ExpectSamePixels(fromFile, fromMemory, 0, what);
        // A JPEG cut off in its picture data loads what was decoded (its own test).
        if (std::string(c.name) != "p.jpg") EXPECT_EQ(c.memory(data, bytes.size() / 2, cut), 0) << what << " cut in half";
        EXPECT_EQ(c.memory(nullptr, bytes.size(), cut), 0) << what << " without data";
        EXPECT_EQ(c.file(dir.file("missing"), cut), 0) << what;
    }
    // GIF has no saver; its memory reader is checked with pictures made elsewhere.
    ImageBuffer gif;
    EXPECT_EQ(LoadGifMemory(reinterpret_cast<const uint8_t*>("GIF89a"), 6, gif), 0);
    EXPECT_EQ(LoadGifFile(dir.file("missing.gif"), gif), 0);
}
