/*
 * Checks the GIF loader against pictures that a Python script draws and saves with PIL, each
 * paired with a text dump of PIL's own reading. The GifFile fixture hands that script to
 * pictest::MadeByPython through Script(), and the tests then find the pictures and dumps under
 * dir_. ExpectPixels compares a loaded ImageBuffer with a dump pixel by pixel at a given offset.
 * The cases cover interlaced row order, transparency loaded into reused buffers, a local colour
 * table on a larger screen, and the refusal of cut, oversized or foreign data.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "PictureTools.h"
#include "imaging/ImageBuffer.h"
#include "imaging/PictureFiles.h"
#include "support/TempDir.h"

namespace {

// Buffers keep rows bottom-up, so picture row y is memory row Height() - 1 - y. In the 20-row
// interlaced picture, row 0 is memory row 19. Each pixel takes Bpp() / 8 bytes.
const uint8_t* At(const ImageBuffer& b, int x, int y) {
    return b.Row(b.Height() - 1 - y) + x * (b.Bpp() / 8);
}

// Pictures made by PIL; "*.txt" holds PIL's own reading: "w h" then
// "r g b a" per pixel, top row first.
const char* kMakeGifs = R"PY(
from PIL import Image

def dump(im, name):
    im = im.convert('RGBA')
    with open(name + '.txt', 'w') as f:
        f.write('%d %d\n' % im.size)
        for y in range(im.size[1]):
            for x in range(im.size[0]):
                f.write('%d %d %d %d\n' % im.getpixel((x, y)))

# Interlaced: 7 x 20, each row its own colour, so a row out of place shows.
im = Image.new('P', (7, 20))
pal = []
for i in range(20):
    pal += [i * 12, 255 - i * 12, (i * 37) % 256]
im.putpalette(pal + [0] * (768 - len(pal)))
for y in range(20):
    for x in range(7):
        im.putpixel((x, y), y if x != 3 else (y + 1) % 20)
im.save('interlaced.gif', interlace=True)
dump(Image.open('interlaced.gif'), 'interlaced')

# Transparent: index 0 is see-through.
t = Image.new('P', (4, 3))
t.putpalette([0, 0, 0, 250, 10, 20, 30, 200, 40] + [0] * (768 - 9))
for y in range(3):
    for x in range(4):
        t.putpixel((x, y), (x + y) % 3)
t.save('transparent.gif', transparency=0)
dump(Image.open('transparent.gif'), 'transparent')

# Local palette: the global table is moved behind the image descriptor and a
# decoy global table put in its place; the image sits at (2, 1) on a larger
# logical screen.
p = Image.new('P', (3, 2))
p.putpalette([10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120] + [0] * (768 - 12))
for y in range(2):
    for x in range(3):
        p.putpixel((x, y), (x + 2 * y) % 4)
p.save('plain.gif')
dump(Image.open('plain.gif'), 'plain')
b = bytearray(open('plain.gif', 'rb').read())
flags = b[10]
assert flags & 0x80
size_bits = flags & 7
n = 3 * (2 << size_bits)
table = bytes(b[13:13 + n])
b[13:13 + n] = bytes([1, 2, 3]) * (n // 3)
b[6:8] = (5).to_bytes(2, 'little')
b[8:10] = (3).to_bytes(2, 'little')
i = 13 + n
while b[i] == 0x21:
    i += 2
    while b[i]:
        i += b[i] + 1
    i += 1
assert b[i] == 0x2C
b[i + 1:i + 3] = (2).to_bytes(2, 'little')
b[i + 3:i + 5] = (1).to_bytes(2, 'little')
b[i + 9] = 0x80 | size_bits
b[i + 10:i + 10] = table
open('local.gif', 'wb').write(bytes(b))
)PY";

class GifFile : public pictest::MadeByPython<GifFile> {
public:
    static const char* Script() { return kMakeGifs; }

protected:
    // Checks every pixel against PIL's reading; transparent ones must show `under`.
    static void ExpectPixels(const ImageBuffer& b, const std::string& name, int left, int top,
                             const uint8_t under[3]) {
        // The dump is "w h" followed by four numbers per pixel, so a 7 x 20 picture must give
        // exactly 2 + 4 * 140 = 562 numbers.
        const auto v = pictest::ReadNumbers(dir_->file(name + ".txt"));
        ASSERT_GE(v.size(), 2u);
        const int w = v[0], h = v[1];
        ASSERT_EQ(v.size(), size_t(2 + 4 * w * h));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int* e = &v[size_t(2 + 4 * (y * w + x))];
                const uint8_t* p = At(b, left + x, top + y);
                // Buffer pixels are blue, green, red, while the dump is red, green, blue, alpha,
                // and under is given in buffer order. A dump alpha of 0 means PIL saw the pixel as
                // transparent, so the buffer must hold under there.
                const int r = e[3] ? e[0] : under[2], g = e[3] ? e[1] : under[1],
                          bl = e[3] ? e[2] : under[0];
                EXPECT_TRUE(p[2] == r && p[1] == g && p[0] == bl)
                    << name << " (" << x << "," << y << ")";
            }
    }
};

// Each picture row has its own palette colour and column 3 carries the next row's colour, so a row
// from the wrong interlace pass fails ExpectPixels. The loader returns 1 on success and gives a
// 24-bit buffer.
TEST_F(GifFile, InterlacedPictureComesOutInRowOrder) {
    ImageBuffer b;
    ASSERT_EQ(LoadGifFile(dir_->file("interlaced.gif"), b), 1);
    EXPECT_EQ(b.Bpp(), 24);
    EXPECT_EQ(b.Width(), 7);
    EXPECT_EQ(b.Height(), 20);
    const uint8_t black[3] = {0, 0, 0};
    ExpectPixels(b, "interlaced", 0, 0, black);
}

// Transparent pixels are black, and a picture loads the same whatever the
// buffer held before (another size or depth, a colour table).
TEST_F(GifFile, TransparentPixelsAreBlackWhateverTheBufferHeld) {
    ImageBuffer fresh;
    ASSERT_EQ(LoadGifFile(dir_->file("transparent.gif"), fresh), 1);
    const uint8_t black[3] = {0, 0, 0};
    ExpectPixels(fresh, "transparent", 0, 0, black);

    // These buffers differ from the result in size, in depth (8 bits with pixels set to 77, 64
    // bits without a drawing context) and in content. After loading, each must have a context and
    // match the fresh load byte for byte.
    ImageBuffer white, grey, wide;
    ASSERT_EQ(white.Create(6, 5, 24), 1);
    white.FillRect(nullptr, MakeRgb(255, 255, 255));
    ASSERT_EQ(grey.Create(3, 9, 8), 1);
    std::memset(grey.Pixels(), 77, grey.PixelBytes());
    ASSERT_EQ(wide.Create(2, 2, 64), 1);
    for (ImageBuffer* b : {&white, &grey, &wide}) {
        ASSERT_EQ(LoadGifFile(dir_->file("transparent.gif"), *b), 1);
        EXPECT_EQ(b->Width(), 4);
        EXPECT_EQ(b->Height(), 3);
        EXPECT_EQ(b->Bpp(), 24);
        EXPECT_TRUE(b->HasContext());
        ExpectPixels(*b, "transparent", 0, 0, black);
        ASSERT_EQ(b->PixelBytes(), fresh.PixelBytes());
        EXPECT_EQ(std::memcmp(b->Pixels(), fresh.Pixels(), fresh.PixelBytes()), 0);
    }
}

// The script filled the global table with a decoy colour and put the real table after the image
// descriptor, on a 5 x 3 screen with the image at (2, 1). PIL's reading of the unmoved picture is
// checked at that offset.
TEST_F(GifFile, LocalPaletteAndPlaceOnTheScreen) {
    ImageBuffer b;
    ASSERT_EQ(LoadGifFile(dir_->file("local.gif"), b), 1);
    EXPECT_EQ(b.Width(), 5);
    EXPECT_EQ(b.Height(), 3);
    const uint8_t black[3] = {0, 0, 0};
    ExpectPixels(b, "plain", 2, 1, black);
    // Outside the image the screen is black.
    EXPECT_EQ(At(b, 0, 0)[0], 0);
    EXPECT_EQ(At(b, 1, 2)[2], 0);
}

TEST_F(GifFile, DamagedFilesAreRefused) {
    const std::string good = pyrtest::ReadFileBytes(dir_->file("interlaced.gif"));
    ASSERT_GT(good.size(), 40u);
    // Cuts at 0, inside the six-byte signature, right after the 13-byte header and screen
    // descriptor, inside the data and just before the end must all give 0.
    for (size_t cut : {size_t(0), size_t(5), size_t(13), size_t(30), good.size() - 4}) {
        const std::string s = good.substr(0, cut);
        ImageBuffer b;
        EXPECT_EQ(LoadGifMemory(reinterpret_cast<const uint8_t*>(s.data()), s.size(), b), 0) << cut;
    }
    // A logical screen of 65535 x 65535 is more than any picture taken.
    std::string huge = good;
    // Bytes 6 to 9 hold the little-endian screen width and height, as the script writes them. The
    // refused load must leave the buffer empty.
    huge[6] = huge[7] = huge[8] = huge[9] = '\xFF';
    ImageBuffer big;
    EXPECT_EQ(LoadGifMemory(reinterpret_cast<const uint8_t*>(huge.data()), huge.size(), big), 0);
    EXPECT_TRUE(big.IsEmpty());
    const std::string bmp = "BM not a gif at all";
    ImageBuffer b;
    EXPECT_EQ(LoadGifMemory(reinterpret_cast<const uint8_t*>(bmp.data()), bmp.size(), b), 0);
    EXPECT_EQ(LoadGifFile(dir_->file("missing.gif"), b), 0);
}

}  // namespace
