// The still-image window shows pictures of every depth in their colours and
// saves them as BMP: 16-bit BMPs with and without bit fields on screen, and a
// picture of 16 bits per channel saved as BMP through the save dialog.
#include "AppFixture.h"
#include "app/gui/FileDialogs.h"
#include "imaging/PictureFiles.h"
#include "imaging/gui/QtCanvas.h"
#include "measure/gui/ImageFrame.h"
#include "support/BitFieldBmps.h"
#include "support/TempDir.h"
#include "support/WidePictures.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMessageBox>

#include <cstdlib>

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
    // The colour in the middle of the window's picture as shown, at zoom 100.
    QRgb ShownCentre(CImageFrame& w, const char* grabName) {
        w.show();
        QCoreApplication::processEvents();
        w.resize(300, 200);
        QCoreApplication::processEvents();
        w.View().SetZoom(100);
        const QImage grab = w.View().viewport()->grab().toImage();
        if (const char* d = std::getenv("PYR_GRAB_DIR")) w.grab().save(QString(d) + "/" + grabName);
        return grab.pixel(w.View().ViewArea().center());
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

} // namespace
