/*
 * Checks the BMP reader and writer of the imaging library against files made by other tools and
 * against bytes built by hand. Python with PIL, and ImageMagick's convert where a case needs it,
 * write sample pictures into a temporary folder, along with text files giving each pixel's colour.
 * The tests load those pictures and compare them pixel by pixel through ColourAt. Other tests save
 * buffers and compare the bytes, read them back here and through PIL, and feed damaged headers,
 * which must be refused with the buffer left empty. The helpers read and write little-endian
 * 32-bit fields and map picture coordinates, with y = 0 at the top, onto the buffer's bottom-up
 * rows.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "PictureTools.h"
#include "support/BitFieldBmps.h"
#include "imaging/ByteSource.h"
#include "imaging/ImageBuffer.h"
#include "imaging/PictureFiles.h"
#include "support/TempDir.h"

namespace {

// Buffer row 0 is the picture's bottom row, so picture row y is buffer row Height - 1 - y; bytes
// per pixel is Bpp / 8, so only whole-byte depths fit here.
uint8_t* At(ImageBuffer& b, int x, int y) {
    return b.Row(b.Height() - 1 - y) + x * (b.Bpp() / 8);
}

// Reads a little-endian 32-bit field at byte offset at, as BMP headers store them.
uint32_t U32(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (int k = 3; k >= 0; --k) v = (v << 8) | uint8_t(s[at + k]);
    return v;
}

// Writes v little-endian at offset at; the string must already be at least at + 4 bytes long.
void PutU32(std::string& s, size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) s[at + k] = char(uint8_t(v >> (8 * k)));
}

// The colour of picture pixel (x, y) as red, green, blue, alpha.
struct Rgba {
    int r, g, b, a;
};

// 8-bit pixels are palette indices, 24-bit pixels are stored blue, green, red, and any other depth
// is read as blue, green, red, alpha; pictures without alpha report 255.
Rgba ColourAt(ImageBuffer& b, int x, int y) {
    const uint8_t* p = At(b, x, y);
    switch (b.Bpp()) {
    case 8: {
        const RgbQuad& q = b.Palette()[p[0]];
        return {q.red, q.green, q.blue, 255};
    }
    case 24:
        return {p[2], p[1], p[0], 255};
    default:
        return {p[2], p[1], p[0], p[3]};
    }
}

// Reads "w h" then w*h lines "r g b a" written by the reference decoder.
std::vector<Rgba> ReadExpected(const std::string& path, int* w, int* h) {
    // After the size come the pixels row by row from the top, in PIL's coordinates, so entry y × w
    // + x matches ColourAt(b, x, y).
    std::ifstream in(path);
    std::vector<Rgba> v;
    in >> *w >> *h;
    for (int i = 0; i < *w * *h; ++i) {
        Rgba c;
        in >> c.r >> c.g >> c.b >> c.a;
        v.push_back(c);
    }
    return v;
}

// Makes a 24-bit, a paletted 8-bit, a grey, a 1-bit and a 4-bit picture, plus a 32-bit one with
// alpha set to half. Then it writes each one's size and RGBA values as PIL reads them, with alpha
// 255 for pictures that have none.
const char* kMakeBmps = R"PY(
from PIL import Image
import subprocess, os

rgb = Image.new('RGB', (5, 3))
for y in range(3):
    for x in range(5):
        rgb.putpixel((x, y), (x * 50, y * 80, 255 - x * 10))
rgb.save('rgb24.bmp')
rgb.save('rgb.png')
rgb.quantize(colors=7).save('pal8.bmp')
grey = Image.new('L', (6, 2))
for x in range(6):
    grey.putpixel((x, 0), x * 40)
    grey.putpixel((x, 1), 255 - x * 40)
grey.save('grey8.bmp')
bw = Image.new('1', (9, 2))
for x in range(9):
    bw.putpixel((x, 0), 255 if x % 3 == 0 else 0)
    bw.putpixel((x, 1), 255 if x == 8 else 0)
bw.save('bw1.bmp')
convert = '/usr/bin/convert' if os.path.exists('/usr/bin/convert') else 'convert'
rgb.quantize(colors=8).save('q.png')
subprocess.check_call([convert, 'q.png', '-type', 'Palette', '-colors', '8', '-depth', '4', 'BMP3:pal4.bmp'])
subprocess.check_call([convert, 'rgb.png', '-alpha', 'set', '-channel', 'A', '-evaluate', 'set', '50%',
                       '+channel', 'BMP:argb32.bmp'])

for name in ['rgb24', 'pal8', 'grey8', 'bw1', 'pal4', 'argb32']:
    im = Image.open(name + '.bmp')
    alpha = im.mode == 'RGBA'
    im = im.convert('RGBA')
    with open(name + '.txt', 'w') as f:
        f.write('%d %d\n' % im.size)
        for y in range(im.size[1]):
            for x in range(im.size[0]):
                r, g, b, a = im.getpixel((x, y))
                f.write('%d %d %d %d\n' % (r, g, b, a if alpha else 255))
)PY";

TEST(BmpFile, LoadsPicturesWrittenByOtherTools) {
    pyrtest::TempDir dir;
    ASSERT_TRUE(pictest::RunPython(dir, kMakeBmps));
    const struct {
        const char* name;
        int bpp;
    } files[] = {{"rgb24", 24}, {"pal8", 8}, {"grey8", 8}, {"bw1", 8}, {"pal4", 8}, {"argb32", 32}};
    for (const auto& f : files) {
        ImageBuffer b;
        ASSERT_EQ(LoadBmpFile(dir.file(std::string(f.name) + ".bmp"), b), 1) << f.name;
        EXPECT_EQ(b.Bpp(), f.bpp) << f.name;
        EXPECT_TRUE(b.HasContext()) << f.name;
        // The loaded header's height is positive.
        EXPECT_GT(b.Header().height, 0);
        int w = 0, h = 0;
        const auto expected = ReadExpected(dir.file(std::string(f.name) + ".txt"), &w, &h);
        ASSERT_EQ(b.Width(), w) << f.name;
        ASSERT_EQ(b.Height(), h) << f.name;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const Rgba got = ColourAt(b, x, y);
                const Rgba& e = expected[size_t(y * w + x)];
                EXPECT_TRUE(got.r == e.r && got.g == e.g && got.b == e.b && got.a == e.a)
                    << f.name << " (" << x << "," << y << ") got " << got.r << " " << got.g << " "
                    << got.b << " " << got.a << " want " << e.r << " " << e.g << " " << e.b << " "
                    << e.a;
            }
    }
}

TEST(BmpFile, SavesByteForByte) {
    pyrtest::TempDir dir;
    ImageBuffer b;
    ASSERT_EQ(b.Create(3, 2, 24), 1);
    // 3 pixels × 3 bytes = 9, padded to a 12-byte stride. Filling both rows, padding included,
    // with 1 to 24 shows the padding bytes are written as the buffer holds them.
    for (int i = 0; i < b.Stride() * 2; ++i) b.Pixels()[i] = uint8_t(i + 1);
    ASSERT_EQ(SaveBmpFile(dir.file("a.bmp"), b), 1);
    const std::string f = pyrtest::ReadFileBytes(dir.file("a.bmp"));
    std::string want;
    auto u16 = [&](uint32_t v) { want += char(v & 0xFF), want += char(v >> 8); };
    auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
    want += "BM";
    // The file header gives size 54 + 24 = 78, two reserved zeros and pixels at 54. The info
    // header gives size 40, width 3, height 2, 1 plane, 24 bits, no compression, and zero for the
    // image size, resolutions and colour counts.
    u32(78), u16(0), u16(0), u32(54);
    u32(40), u32(3), u32(2), u16(1), u16(24), u32(0), u32(0), u32(0), u32(0), u32(0), u32(0);
    for (int i = 0; i < 24; ++i) want += char(i + 1);
    EXPECT_EQ(f, want);

    // 8 bits: the 1024-byte colour table before the pixels.
    ImageBuffer g;
    // Width 5 pads to a stride of 8, so the file is 14 + 40 + 1024 + 8 = 1086 bytes.
    ASSERT_EQ(g.Create(5, 1, 8), 1);
    const RgbQuad red{0, 0, 255, 0};
    // RgbQuad runs blue, green, red, reserved, so this is pure red; the check below finds it at
    // entry 3.
    g.SetPalette(2, &red, 3, 1);
    g.Pixels()[4] = 3;
    ASSERT_EQ(SaveBmpFile(dir.file("g.bmp"), g), 1);
    const std::string s = pyrtest::ReadFileBytes(dir.file("g.bmp"));
    ASSERT_EQ(s.size(), 1078u + 8u);
    EXPECT_EQ(U32(s, 2), 1086u);
    EXPECT_EQ(U32(s, 10), 1078u);
    // Entry 3 read as a little-endian field: red 255 sits in its third byte.
    EXPECT_EQ(U32(s, 54 + 4 * 3), 0x00FF0000u);
    // An entry the test never set keeps the buffer's own table value: grey 200 at index 200.
    EXPECT_EQ(U32(s, 54 + 4 * 200), 0x00C8C8C8u);
    // The fifth pixel of the single row, 4 bytes after the pixel offset.
    EXPECT_EQ(uint8_t(s[1078 + 4]), 3);

    // Saving over an existing file replaces it; wide pictures are refused.
    ASSERT_EQ(SaveBmpFile(dir.file("g.bmp"), b), 1);
    EXPECT_EQ(pyrtest::ReadFileBytes(dir.file("g.bmp")).size(), 78u);
    ImageBuffer wide;
    ASSERT_EQ(wide.Create(2, 2, 48), 1);
    // 48-bit buffers, empty buffers and paths in a missing folder each return 0.
    EXPECT_EQ(SaveBmpFile(dir.file("w.bmp"), wide), 0);
    ImageBuffer empty;
    EXPECT_EQ(SaveBmpFile(dir.file("e.bmp"), empty), 0);
    EXPECT_EQ(SaveBmpFile(dir.file("missing/x.bmp"), b), 0);
}

TEST(BmpFile, SavedFilesReadBackHereAndElsewhere) {
    pyrtest::TempDir dir;
    ImageBuffer c;
    ASSERT_EQ(c.Create(5, 3, 24), 1);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            uint8_t* p = At(c, x, y);
            p[0] = uint8_t(x * 20);  // blue
            p[1] = uint8_t(y * 70);
            p[2] = uint8_t(200 - x);
        }
    ASSERT_EQ(SaveBmpFile(dir.file("c.bmp"), c), 1);
    ImageBuffer back;
    ASSERT_EQ(LoadBmpFile(dir.file("c.bmp"), back), 1);
    ASSERT_EQ(back.Bpp(), 24);
    EXPECT_EQ(std::memcmp(back.Pixels(), c.Pixels(), c.PixelBytes()), 0);

    const std::string out = pictest::RunOutput(
        "cd '" + dir.path() + "' && " + pictest::Python() +
        " -c \"from PIL import Image; im=Image.open('c.bmp'); print(im.size, im.getpixel((4,2)), "
        "im.getpixel((0,0)))\"");
    // Worked: pixel (4, 2) was stored blue 80, green 140, red 196, and PIL gives it as (196, 140,
    // 80). Pixel (0, 0), top left, is red 200 only, which shows At's bottom-up mapping matches the
    // file's row order.
    EXPECT_EQ(out, "(5, 3) (196, 140, 80) (200, 0, 0)\n");
}

// A small 8-bit BMP made here: w x h, the given table entries, pixel i = i.
std::string Make8Bit(int w, int h, uint32_t clrUsed, int entries) {
    // Rows pad up to a multiple of 4 bytes, so width 5 would give 8.
    const int stride = (w + 3) & ~3;
    std::string s(14 + 40 + 4 * entries + stride * h, '\0');
    s[0] = 'B';
    s[1] = 'M';
    PutU32(s, 2, uint32_t(s.size()));
    // The pixels follow the 54 header bytes and the table directly.
    PutU32(s, 10, uint32_t(14 + 40 + 4 * entries));
    PutU32(s, 14, 40);
    PutU32(s, 18, uint32_t(w));
    PutU32(s, 22, uint32_t(h));
    // Plane count 1 sits at offset 26 and the 8 bits at 28; the compression field at 30 stays 0.
    s[26] = 1;
    s[28] = 8;
    // The colour count at offset 46 is given separately, so it may differ from the entries
    // actually written.
    PutU32(s, 46, clrUsed);
    // Entry i holds the bytes 3(i+1), 2(i+1), i+1, 0, in blue, green, red, reserved order.
    for (int i = 0; i < entries; ++i) PutU32(s, 54 + 4 * i, 0x00010203u * uint32_t(i + 1));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) s[54 + 4 * entries + y * stride + x] = char(y * w + x);
    return s;
}

TEST(BmpFile, ShortColourTablesAndTopDownRows) {
    pyrtest::TempDir dir;
    const std::string s = Make8Bit(4, 2, 16, 16);
    ImageBuffer b;
    ASSERT_EQ(LoadBmpMemory(reinterpret_cast<const uint8_t*>(s.data()), s.size(), b), 1);
    // Entry 15 is 16 × (3, 2, 1) = 48, 32, 16; entries past the 16 the file gives load as zero,
    // not as a default table.
    EXPECT_EQ(b.Palette()[15], (RgbQuad{3 * 16, 2 * 16, 16, 0}));
    EXPECT_EQ(b.Palette()[16], (RgbQuad{0, 0, 0, 0}));
    EXPECT_EQ(b.Palette()[255], (RgbQuad{0, 0, 0, 0}));
    // In a bottom-up file, stored row 1 becomes buffer row 1: 1 × 4 + 3 = 7.
    EXPECT_EQ(b.Row(1)[3], 7);

    // The same rows stored top-down (negative height) land the other way up.
    std::string t = s;
    // Height -2, written as a 32-bit field, marks the rows as stored top-down.
    PutU32(t, 22, uint32_t(-2));
    ImageBuffer d;
    ASSERT_EQ(LoadBmpMemory(reinterpret_cast<const uint8_t*>(t.data()), t.size(), d), 1);
    EXPECT_EQ(d.Height(), 2);
    EXPECT_EQ(d.Header().height, 2);
    // In a top-down file the second stored row is the picture's bottom row, so it lands in buffer
    // row 0.
    EXPECT_EQ(d.Row(0)[3], 7);
    EXPECT_EQ(d.Row(1)[0], 0);

    // Through a file, with pixels placed further on than the table ends.
    std::string gap = s;
    // Six filler bytes go between the table and the pixels, with the pixel offset and file size
    // moved to match, so the loader must go by the offset rather than read on after the table.
    gap.insert(54 + 64, 6, '\x55');
    PutU32(gap, 10, 54 + 64 + 6);
    PutU32(gap, 2, uint32_t(gap.size()));
    ASSERT_TRUE(pyrtest::WriteFileBytes(dir.file("gap.bmp"), gap));
    ImageBuffer e;
    ASSERT_EQ(LoadBmpFile(dir.file("gap.bmp"), e), 1);
    EXPECT_EQ(e.Row(1)[3], 7);
    EXPECT_EQ(e.Row(0)[0], 0);
    // A missing file returns 0.
    EXPECT_EQ(LoadBmpFile(dir.file("none.bmp"), e), 0);
}

TEST(BmpFile, BitmapResourcesArePackedBitmaps) {
    const std::string file = Make8Bit(4, 2, 16, 16);
    // The resource holds the file without its 14-byte file header, the packed form
    // LoadBitmapResource reads.
    RegisterResourceCopy("", "BITMAP", "812", file.substr(14));
    ImageBuffer b;
    ASSERT_EQ(b.LoadBitmapResource(812, "BITMAP"), 1);
    EXPECT_EQ(b.Width(), 4);
    EXPECT_EQ(b.Row(1)[3], 7);
    // Entry 1 is 2 × (3, 2, 1).
    EXPECT_EQ(b.Palette()[1], (RgbQuad{6, 4, 2, 0}));
    ImageBuffer c;
    // An unknown id and a null type both return 0.
    EXPECT_EQ(c.LoadBitmapResource(813, "BITMAP"), 0);
    EXPECT_EQ(c.LoadBitmapResource(812, nullptr), 0);
}

// What a buffer held before (nothing, another size, depth or colour table, a
// wide picture, a picture with its pen and font) makes no difference: the
// file and the packed bitmap load as they do into a new buffer.
TEST(BmpFile, LoadsTheSameWhateverTheBufferHeld) {
    const std::string s = Make8Bit(4, 2, 16, 16);
    // A 3 × 5 16-bit file with 5-6-5 bit fields; it loads at 24 bits, so the depth must change
    // away from what each earlier buffer held.
    const std::string wide565 = pyrtest::SolidBmp(3, 5, 16, 0xF81F, pyrtest::kRgb565);
    struct Before {
        const char* name;
        std::function<void(ImageBuffer&)> make;
    } befores[] = {
        {"empty", [](ImageBuffer&) {}},
        {"24 bits, larger", [](ImageBuffer& b) {
             // A larger 24-bit buffer with a fill and a pen; after loading, the pen must be gone.
             ASSERT_EQ(b.Create(321, 77, 24), 1);
             b.FillRect(nullptr, MakeRgb(9, 9, 9));
             b.SetPen(3, MakeRgb(1, 2, 3));
         }},
        {"8 bits, another table", [](ImageBuffer& b) {
             ASSERT_EQ(b.Create(2, 9, 8), 1);
             const RgbQuad red{0, 0, 255, 0};
             // Every table entry is set to red, so the loaded table must replace all 256 entries,
             // not just the file's 16.
             for (int i = 0; i < 256; ++i) b.SetPalette(2, &red, i, 1);
             std::memset(b.Pixels(), 200, b.PixelBytes());
         }},
        {"48 bits", [](ImageBuffer& b) { ASSERT_EQ(b.Create(6, 6, 48), 1); }},
        {"32 bits in plain memory", [](ImageBuffer& b) { ASSERT_EQ(b.CreateInMemory(4, 2, 32), 1); }},
    };
    const struct {
        const char* name;
        const std::string* bytes;
        bool packed;
    } files[] = {{"8-bit file", &s, false}, {"8-bit packed", &s, true}, {"5-6-5 file", &wide565, false}};
    for (const auto& f : files) {
        auto load = [&](ImageBuffer& b) {
            const auto* data = reinterpret_cast<const uint8_t*>(f.bytes->data());
            // A packed load starts after the 14-byte file header, whose size it no longer counts.
            return f.packed ? b.LoadPackedDib(data + 14, f.bytes->size() - 14)
                            : LoadBmpMemory(data, f.bytes->size(), b);
        };
        // The reference: the same bytes loaded into a buffer that never held anything.
        ImageBuffer fresh;
        ASSERT_EQ(load(fresh), 1) << f.name;
        for (const Before& before : befores) {
            SCOPED_TRACE(std::string(f.name) + " after " + before.name);
            ImageBuffer b;
            before.make(b);
            ASSERT_EQ(load(b), 1);
            EXPECT_EQ(b.Width(), fresh.Width());
            EXPECT_EQ(b.Height(), fresh.Height());
            EXPECT_EQ(b.Bpp(), fresh.Bpp());
            EXPECT_EQ(b.Stride(), fresh.Stride());
            EXPECT_TRUE(b.HasContext());
            EXPECT_FALSE(b.HasPen());
            // The whole table must compare equal, including entries past the file's own.
            EXPECT_EQ(b.Palette(), fresh.Palette());
            EXPECT_EQ(b.Header().width, fresh.Header().width);
            EXPECT_EQ(b.Header().bitCount, fresh.Header().bitCount);
            ASSERT_EQ(b.PixelBytes(), fresh.PixelBytes());
            EXPECT_EQ(std::memcmp(b.Pixels(), fresh.Pixels(), b.PixelBytes()), 0);
        }
    }
}

// 16-bit pictures, with or without bit fields, and 32-bit ones with any
// masks, load in their colours: channels of n bits widen to 8 as
// round(v x 255 / (2^n - 1)).
TEST(BmpFile, BitFieldsAndSixteenBitPicturesLoadInTheirColours) {
    using pyrtest::SolidBmp;
    // Each case fills one colour everywhere, so every pixel must give the same RGBA.
    const struct {
        const char* name;
        std::string bytes;
        int bpp;
        Rgba want;
    } cases[] = {
        // 5-5-5 without bit fields: red 31, green 16, blue 4.
        {"5-5-5", SolidBmp(7, 3, 16, (31u << 10) | (16u << 5) | 4u), 24, {255, 132, 33, 255}},
        {"5-5-5 bit fields", SolidBmp(7, 3, 16, (1u << 10) | (30u << 5) | 15u, pyrtest::kRgb555Fields), 24,
         {8, 247, 123, 255}},
        // 5-6-5: red 20, green 40 of 63, blue 31.
        {"5-6-5", SolidBmp(6, 4, 16, (20u << 11) | (40u << 5) | 31u, pyrtest::kRgb565), 24, {165, 162, 255, 255}},
        // 4-4-4-4 with alpha: alpha 15, red 12, green 6, blue 3; the alpha of a 16-bit picture is not kept.
        {"4-4-4-4", SolidBmp(5, 2, 16, 0xFC63, pyrtest::kArgb4444), 24, {204, 102, 51, 255}},
        // Red, green, blue, alpha bytes from the top: 32 bits with alpha.
        {"8-8-8-8 in another order", SolidBmp(3, 3, 32, 0x10C08040, pyrtest::kRgba8888), 32, {16, 192, 128, 64}},
        // Ten bits each: red 1023, green 512, blue 0.
        {"10-10-10", SolidBmp(4, 2, 32, (1023u << 20) | (512u << 10), pyrtest::kRgb101010), 32, {255, 128, 0, 0}},
    };
    // Worked from the rule above: 5-5-5 green 16 gives round(16 × 255 / 31) = round(131.6) = 132
    // and blue 4 gives round(32.9) = 33; 5-6-5 red 20 gives round(164.5) = 165 and green 40 of 63
    // gives round(161.9) = 162.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ImageBuffer b;
        ASSERT_EQ(LoadBmpMemory(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), b), 1);
        // 16-bit pictures load at 24 bits and 32-bit ones stay at 32; only the 32-bit ones have
        // alpha checked.
        EXPECT_EQ(b.Bpp(), c.bpp);
        EXPECT_TRUE(b.HasContext());
        for (int y = 0; y < b.Height(); ++y)
            for (int x = 0; x < b.Width(); ++x) {
                const Rgba got = ColourAt(b, x, y);
                ASSERT_TRUE(got.r == c.want.r && got.g == c.want.g && got.b == c.want.b &&
                            (c.bpp != 32 || got.a == c.want.a))
                    << "(" << x << "," << y << ") got " << got.r << " " << got.g << " " << got.b << " " << got.a;
            }
    }
}

// ImageMagick's 16-bit subtypes, read as PIL reads them (PIL knows no 4-4-4-4:
// that one against the colour asked for, within one step of four bits: 17).
TEST(BmpFile, ImageMagicksSixteenBitPicturesLoadAsOtherToolsReadThem) {
    pyrtest::TempDir dir;
    // convert writes each 16-bit subtype, with alpha set for ARGB4444. PIL's reading of RGB565 and
    // RGB555, and of the source picture itself, is written out for comparison.
    ASSERT_TRUE(pictest::RunPython(dir, R"PY(
from PIL import Image
import subprocess, os
convert = '/usr/bin/convert' if os.path.exists('/usr/bin/convert') else 'convert'
src = Image.new('RGB', (6, 4))
for y in range(4):
    for x in range(6):
        src.putpixel((x, y), (x * 45, 255 - y * 60, (x * y * 37) % 256))
src.save('src.png')
for sub in ['RGB565', 'RGB555', 'ARGB4444']:
    args = [convert, 'src.png'] + (['-alpha', 'set'] if sub == 'ARGB4444' else [])
    subprocess.check_call(args + ['-define', 'bmp:subtype=' + sub, sub + '.bmp'])
for name in ['src', 'RGB565', 'RGB555']:
    im = Image.open(name + ('.png' if name == 'src' else '.bmp')).convert('RGBA')
    with open(name + '.txt', 'w') as f:
        f.write('%d %d\n' % im.size)
        for y in range(im.size[1]):
            for x in range(im.size[0]):
                f.write('%d %d %d %d\n' % im.getpixel((x, y)))
)PY"));
    const struct {
        const char* name;
        const char* expected;
        int tolerance;
    } files[] = {{"RGB565", "RGB565", 1}, {"RGB555", "RGB555", 1}, {"ARGB4444", "src", 17}};
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        ImageBuffer b;
        ASSERT_EQ(LoadBmpFile(dir.file(std::string(f.name) + ".bmp"), b), 1);
        // All three subtypes load at 24 bits.
        EXPECT_EQ(b.Bpp(), 24);
        int w = 0, h = 0;
        const auto expected = ReadExpected(dir.file(std::string(f.expected) + ".txt"), &w, &h);
        ASSERT_EQ(b.Width(), w);
        ASSERT_EQ(b.Height(), h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const Rgba got = ColourAt(b, x, y);
                const Rgba& e = expected[size_t(y * w + x)];
                EXPECT_TRUE(std::abs(got.r - e.r) <= f.tolerance && std::abs(got.g - e.g) <= f.tolerance &&
                            std::abs(got.b - e.b) <= f.tolerance)
                    << "(" << x << "," << y << ") got " << got.r << " " << got.g << " " << got.b << " want "
                    << e.r << " " << e.g << " " << e.b;
            }
    }
}

TEST(BmpFile, RefusesDamagedAndUnsupportedFiles) {
    ImageBuffer good;
    ASSERT_EQ(good.Create(7, 3, 24), 1);
    pyrtest::TempDir dir;
    ASSERT_EQ(SaveBmpFile(dir.file("g.bmp"), good), 1);
    const std::string base = pyrtest::ReadFileBytes(dir.file("g.bmp"));
    // 7 pixels × 3 bytes = 21 bytes, padded to 24, times 3 rows, after the 54 header bytes.
    ASSERT_EQ(base.size(), 54u + 3 * 24);

    struct Damage {
        const char* name;
        size_t at;
        uint32_t value;
        size_t cut;  // keep only this many bytes (0: all)
    } cases[] = {
        {"pixels cut short", 0, 0, base.size() - 1},
        {"header cut short", 0, 0, 40},
        {"not BM", 0, 0x4D43, 0},
        {"run-length compressed", 30, 1, 0},
        {"embedded format", 30, 4, 0},
        {"bit fields on 24 bits", 30, 3, 0},
        {"too many colours", 46, 300, 0},
        {"pixel offset past the end", 10, 5000, 0},
        {"pixel offset inside the header", 10, 20, 0},
        {"header size past the end", 14, 0x10000, 0},
        {"header size too small", 14, 12, 0},
        {"zero width", 18, 0, 0},
        {"negative width", 18, uint32_t(-7), 0},
        {"zero height", 22, 0, 0},
        {"huge height", 22, 0x7FFFFFF0, 0},
        {"48 bits", 28, 48, 0},
        {"2 bits", 28, 2, 0},
    };
    for (const auto& c : cases) {
        std::string s = base;
        if (c.cut) s.resize(c.cut);
        // An offset of 0 with a value replaces the two signature bytes; an offset of 0 without one
        // only cuts the file.
        if (c.at == 0 && c.value) {
            s[0] = char(c.value);
            s[1] = char(c.value >> 8);
        } else if (c.at) {
            // The bit count is a 16-bit field, so only two bytes are written; a 4-byte write would
            // also change the compression at offset 30.
            if (c.at == 28)
                s[28] = char(c.value), s[29] = 0;
            else
                PutU32(s, c.at, c.value);
        }
        ImageBuffer b;
        EXPECT_EQ(LoadBmpMemory(reinterpret_cast<const uint8_t*>(s.data()), s.size(), b), 0) << c.name;
        // A refused load must leave the buffer empty.
        EXPECT_TRUE(b.IsEmpty()) << c.name;
    }
    // Width and height whose product of row bytes and rows overflows 64 bits.
    std::string huge = base;
    PutU32(huge, 18, 0x7FFFFFF0);
    PutU32(huge, 22, 0x6C5A1234);
    // 32 bits; the bit count's second byte is already 0 from the saved 24.
    huge[28] = 32;
    ImageBuffer h;
    EXPECT_EQ(LoadBmpMemory(reinterpret_cast<const uint8_t*>(huge.data()), huge.size(), h), 0);
    // Bit fields whose masks are not one run of bits, or lie outside a 16-bit pixel.
    for (const pyrtest::BmpMasks& masks :
         {pyrtest::BmpMasks{0xF0F0, 0x0F00, 0x000F, 0}, pyrtest::BmpMasks{0x1F0000, 0x03E0, 0x001F, 0}}) {
        // The first set of masks is not one run of bits; in the second, the red mask lies above
        // bit 15.
        const std::string odd = pyrtest::SolidBmp(3, 2, 16, 0x1234, masks);
        ImageBuffer o;
        EXPECT_EQ(LoadBmpMemory(reinterpret_cast<const uint8_t*>(odd.data()), odd.size(), o), 0) << masks[0];
        EXPECT_TRUE(o.IsEmpty());
    }
    // Bit fields cut off before their masks.
    const std::string fields = pyrtest::SolidBmp(3, 2, 16, 0x1234, pyrtest::kRgb565);
    ImageBuffer cut;
    // 48 bytes hold the 40-byte info header and 8 bytes more, too few for the masks that must
    // follow it.
    EXPECT_EQ(cut.LoadPackedDib(reinterpret_cast<const uint8_t*>(fields.data()) + 14, 48), 0);
    ImageBuffer b;
    // Null data is refused even when a size is given.
    EXPECT_EQ(LoadBmpMemory(nullptr, 100, b), 0);
    EXPECT_EQ(b.LoadPackedDib(nullptr, 0), 0);
    // A packed bitmap is the file without its first 14 bytes.
    EXPECT_EQ(b.LoadPackedDib(reinterpret_cast<const uint8_t*>(base.data()) + 14, base.size() - 14), 1);
    EXPECT_EQ(b.Width(), 7);
}

}  // namespace
