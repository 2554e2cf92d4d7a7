// The still-image window shows pictures of every depth in their colours and
// saves them in their colours: 16-bit BMPs with and without bit fields on
// screen, a picture of 16 bits per channel saved as BMP, and a picture with a
// colour table saved as PNG, TIFF and JPEG through the save dialog. A
// JPEG cut off in its picture data shows what was decoded; any other picture
// that cannot be loaded leaves the window blank.
#include "../imaging/PictureTools.h"
#include "AppFixture.h"
#include "RealFileDialog.h"
#include "app/gui/QtFileDialogs.h"
#include "app/gui/FileDialogs.h"
#include "imaging/PictureFiles.h"
#include "imaging/gui/QtCanvas.h"
#include "measure/gui/ImageFrame.h"
#include "support/BitFieldBmps.h"
#include "support/CutOffJpeg.h"
#include "support/TempDir.h"
#include "support/WidePictures.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMessageBox>

#include <cstdlib>
#include <sstream>
#include <vector>

namespace {

// Answers the save dialog with a fixed path and filter.
struct SaveAnswer : FileDialogProvider {
    std::string path;
    int filter = 1;
    bool ChooseFile(const FileRequest&, std::string& chosen, int& index) override {
        chosen = path;
        index = filter;
        return true;
    }
    bool ChooseFolder(void*, const std::string&, const std::string&, std::string&) override { return false; }
};

class StillImagePictures : public ::testing::Test {
protected:
    void SetUp() override {
        qapp_ = pyrtest::EnsureQApplication();
        InstallQtCanvas();
        app_ = pyrtest::MakeTestApp(dir_);
        SetFileDialogProvider(&answer_);
    }
    void TearDown() override {
        SetFileDialogProvider(nullptr);
        app_.reset();
        SetImageCanvasFactory(nullptr);
    }
    // What the window's view shows at zoom 100 in a 300 x 200 window (a
    // smaller picture in its middle).
    QImage ShownAt100(CImageFrame& w, const char* grabName) {
        w.show();
        QCoreApplication::processEvents();
        w.resize(300, 200);
        QCoreApplication::processEvents();
        w.View().SetZoom(100);
        if (const char* d = std::getenv("PYR_GRAB_DIR")) w.grab().save(QString(d) + "/" + grabName);
        return w.View().viewport()->grab().toImage();
    }
    // The colour in the middle of the window's picture as shown, at zoom 100.
    QRgb ShownCentre(CImageFrame& w, const char* grabName) {
        return ShownAt100(w, grabName).pixel(w.View().ViewArea().center());
    }
    static QMessageBox* VisibleMessageBox() {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(top); box && box->isVisible()) return box;
        return nullptr;
    }

    std::unique_ptr<QApplication> qapp_;
    pyrtest::TempDir dir_;
    std::unique_ptr<CLumekApp> app_;
    SaveAnswer answer_;
};

TEST_F(StillImagePictures, SixteenBitBmpsShowTheirColours) {
    const struct {
        const char* name;
        std::string bytes;
        QRgb shown;
    } files[] = {
        // Five bits each: red 31, green 16, blue 4.
        {"rgb555.bmp", pyrtest::SolidBmp(60, 40, 16, (31u << 10) | (16u << 5) | 4u), qRgb(255, 132, 33)},
        // Bit fields 5-6-5: red 20, green 40 of 63, blue 31.
        {"rgb565.bmp", pyrtest::SolidBmp(50, 30, 16, (20u << 11) | (40u << 5) | 31u, pyrtest::kRgb565),
         qRgb(165, 162, 255)},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        ASSERT_TRUE(pyrtest::WriteFileBytes(dir_.file(f.name), f.bytes));
        CImageFrame w(*app_, dir_.file(f.name));
        ASSERT_FALSE(w.Picture().IsEmpty());
        const QRgb got = ShownCentre(w, f.name);
        EXPECT_EQ(got, f.shown) << std::hex << got;
    }
}

// A picture of 16 bits per channel saved with the BMP filter becomes a 24-bit
// BMP of its colours (each sample's top 8 bits), and nothing is reported.
TEST_F(StillImagePictures, SixteenBitsPerChannelSaveAsBmpReducedTo24Bits) {
    ASSERT_TRUE(pyrtest::WriteFileBytes(dir_.file("wide.png"), pyrtest::Png48(40, 30, 0xFFFF, 0x8000, 0x2000)));
    CImageFrame w(*app_, dir_.file("wide.png"));
    ASSERT_EQ(w.Picture().Bpp(), 48);
    EXPECT_EQ(ShownCentre(w, "wide-before-save.png"), qRgb(255, 128, 32));
    answer_.path = dir_.file("saved.png");  // the BMP filter gives the extension
    answer_.filter = 1;
    w.OnSaveAs();
    EXPECT_EQ(VisibleMessageBox(), nullptr) << "nothing to report";
    const std::string bytes = pyrtest::ReadFileBytes(dir_.file("saved.bmp"));
    ASSERT_GE(bytes.size(), 54u);
    EXPECT_EQ(bytes.substr(0, 2), "BM");
    EXPECT_EQ(uint8_t(bytes[28]), 24) << "bits per pixel";
    ImageBuffer back;
    ASSERT_EQ(LoadImageFile(dir_.file("saved.bmp"), back), 1);
    ASSERT_EQ(back.Bpp(), 24);
    ASSERT_EQ(back.Width(), 40);
    ASSERT_EQ(back.Height(), 30);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            const uint8_t* p = back.Row(y) + 3 * x;  // blue, green, red
            ASSERT_TRUE(p[2] == 255 && p[1] == 128 && p[0] == 32) << x << "," << y;
        }
    // And the saved file opens in a window of its own in the same colours.
    CImageFrame reopened(*app_, dir_.file("saved.bmp"));
    EXPECT_EQ(ShownCentre(reopened, "wide-saved-as-bmp.png"), qRgb(255, 128, 32));
}

// A 4-bit BMP whose pixels are index 9 of its own colour table, (15, 7, 32):
// shown in that colour, and saved through the save dialog as PNG, TIFF or
// JPEG it keeps it, as another program reads the files (not the grey 9).
TEST_F(StillImagePictures, PictureWithAColourTableIsSavedInItsColours) {
    std::vector<pyrtest::BmpColour> table(16, pyrtest::BmpColour{200, 200, 200});
    table[9] = {15, 7, 32};
    ASSERT_TRUE(pyrtest::WriteFileBytes(dir_.file("pal4.bmp"),
                                        pyrtest::IndexedBmp(60, 40, 4, table, [](int32_t, int32_t) { return 9; })));
    CImageFrame w(*app_, dir_.file("pal4.bmp"));
    ASSERT_EQ(w.Picture().Bpp(), 8);
    EXPECT_EQ(ShownCentre(w, "pal4.png"), qRgb(15, 7, 32));
    QtFileDialogProvider qtDialogs;
    SetFileDialogProvider(&qtDialogs);
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(dir_.file("out"))));
    LastStillImageFolder() = dir_.file("out");  // the dialog opens there
    const struct {
        int filter;
        const char* written;
        const char* mode;
        int tolerance;
    } saves[] = {{4, "saved.png", "P", 0}, {3, "saved.tif", "P", 0}, {2, "saved.jpg", "RGB", 6}};
    for (const auto& save : saves) {
        SCOPED_TRACE(save.written);
        pyrtest::TypedSave answer;
        answer.filter = save.filter;
        answer.typed = "saved";
        answer.Arm();
        w.OnSaveAs();
        EXPECT_EQ(VisibleMessageBox(), nullptr) << "nothing to report";
        const std::string out =
            pictest::RunOutput("cd '" + dir_.file("out") + "' && " + pictest::Python() +
                               " -c \"from PIL import Image; im = Image.open('" + save.written +
                               "'); print(im.mode, *im.convert('RGB').getpixel((30, 20)))\" 2>&1");
        std::istringstream fields(out);
        std::string mode;
        int r = -1, g = -1, b = -1;
        fields >> mode >> r >> g >> b;
        EXPECT_EQ(mode, save.mode) << out;
        EXPECT_NEAR(r, 15, save.tolerance) << out;
        EXPECT_NEAR(g, 7, save.tolerance) << out;
        EXPECT_NEAR(b, 32, save.tolerance) << out;
    }
    SetFileDialogProvider(&answer_);
}

// A JPEG cut off inside its picture data shows what was decoded with grey
// rows below; a PNG cut off (its reader fails part way) shows nothing at
// all, as a file that is missing: what a failed read left behind is not shown.
TEST_F(StillImagePictures, CutOffJpegShowsWhatWasDecodedAndOtherFailedLoadsShowNothing) {
    ASSERT_TRUE(pyrtest::WriteFileBytes(dir_.file("cut.jpg"), pyrtest::CutOffJpeg(120, 90, MakeRgb(200, 40, 10))));
    ImageBuffer pic;
    ASSERT_EQ(pic.Create(120, 90, 24), 1);
    for (int y = 0; y < 90; ++y)
        for (int x = 0; x < 120; ++x) {
            uint8_t* p = pic.Row(y) + 3 * x;
            p[0] = uint8_t(x * 2), p[1] = uint8_t(y * 3), p[2] = uint8_t(x ^ y);
        }
    ASSERT_EQ(SaveImageFile(dir_.file("whole.png"), pic, 0), 1);
    const std::string png = pyrtest::ReadFileBytes(dir_.file("whole.png"));
    ASSERT_TRUE(pyrtest::WriteFileBytes(dir_.file("cut.png"), png.substr(0, png.size() * 3 / 4)));

    CImageFrame cut(*app_, dir_.file("cut.jpg"));
    ASSERT_EQ(cut.Picture().Width(), 120);
    ASSERT_EQ(cut.Picture().Height(), 90);
    const QImage shown = ShownAt100(cut, "cut-jpeg.png");
    const QPoint centre = cut.View().ViewArea().center();  // the picture's centre
    const QRgb top = shown.pixel(centre + QPoint(0, -40));
    EXPECT_NEAR(qRed(top), 200, 8);
    EXPECT_NEAR(qGreen(top), 40, 8);
    EXPECT_NEAR(qBlue(top), 10, 8);
    EXPECT_EQ(shown.pixel(centre + QPoint(0, 40)), qRgb(128, 128, 128));

    CImageFrame damaged(*app_, dir_.file("cut.png"));
    CImageFrame missing(*app_, dir_.file("missing.png"));
    EXPECT_TRUE(damaged.Picture().IsEmpty());
    EXPECT_TRUE(ShownAt100(damaged, "cut-png.png") == ShownAt100(missing, "missing-png.png"))
        << "the damaged picture's window is as blank as a missing one's";
    // Nothing to save either.
    answer_.path = dir_.file("nothing.bmp");
    answer_.filter = 1;
    damaged.OnSaveAs();
    EXPECT_TRUE(pyrtest::ReadFileBytes(dir_.file("nothing.bmp")).empty());
    if (QMessageBox* box = VisibleMessageBox()) box->close();
}

} // namespace
