// Measurement shapes drawn over a picture through the Qt canvas.
#include "AppFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>

#include "imaging/ImageBuffer.h"
#include "imaging/PictureFiles.h"
#include "imaging/gui/QtCanvas.h"
#include "measure/ShapeList.h"
#include "measure/Shapes.h"

namespace {

class ShapeDrawingTest : public ::testing::Test {
protected:
    void SetUp() override {
        app_ = pyrtest::EnsureQApplication();
        InstallQtCanvas();
        view_.Create(320, 240, 24);
        view_.FillRect(nullptr, MakeRgb(40, 40, 40));
    }
    void TearDown() override {
        if (const char* out = std::getenv("PYR_SHAPE_DRAWING_PNG")) SavePngFile(out, view_);
        SetImageCanvasFactory(nullptr);
    }

    // Colour of picture pixel (x, y), y = 0 the top row, as 0x00BBGGRR.
    ColorRef At(int x, int y) const {
        const uint8_t* p = view_.Row(view_.Height() - 1 - y) + x * 3;
        return MakeRgb(p[2], p[1], p[0]);
    }
    int CountColour(ColorRef c) const {
        int n = 0;
        for (int y = 0; y < view_.Height(); ++y)
            for (int x = 0; x < view_.Width(); ++x) n += At(x, y) == c;
        return n;
    }

    std::unique_ptr<QApplication> app_;
    ImageBuffer view_;
};

TEST_F(ShapeDrawingTest, ShapesLandWhereTheViewPutsThem) {
    ShapeList list;
    auto* rect = new CTemperatureRect;
    rect->AddVertex(20, 20);
    rect->AddVertex(60, 50);
    list.Add(rect);
    auto* circle = new CTemperatureCircle;
    circle->AddVertex(100, 40);
    circle->AddVertex(180, 100);
    circle->AddVertex(140 + 10 * std::cos(0.5), 70 + 10 * std::sin(0.5));
    list.Add(circle);
    auto* dots = new CTemperatureDot;
    dots->AddVertex(240, 60);
    dots->AddVertex(260, 120);
    list.Add(dots);

    const ColorRef green = 0x00FF00;
    view_.SetPen(1, green);
    list.DrawAll(view_, 0, 0, 1, 1);

    // The rectangle's corners and edges, in the view's pen.
    EXPECT_EQ(At(20, 20), green);
    EXPECT_EQ(At(60, 50), green);
    EXPECT_EQ(At(40, 20), green);
    EXPECT_NE(At(40, 35), green);
    // The circle's centre handle is a black cross; the view's pen is back after it.
    EXPECT_EQ(At(140, 70), 0x000000u);
    EXPECT_EQ(view_.Pen().colour, green);
    // The points: a red and a green cross with their labels.
    EXPECT_EQ(At(237, 60), 0x0000FFu);
    EXPECT_EQ(At(260, 117), 0x00FF00u);
    EXPECT_GT(CountColour(0x0000FF), 20);
}

} // namespace
