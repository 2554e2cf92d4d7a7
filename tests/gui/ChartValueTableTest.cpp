// The value table of a points shape is drawn by the window's worker from the
// texts it can show: what the window shows is the table drawn whole, for a
// few points (large fitted values), some tens (values wider than their
// columns) and 1,500 (more columns than pixels at every size here, as with
// the largest file's 10,000), through resizes, new samples, a hidden point
// and another unit.
#include <gtest/gtest.h>

#include <QImage>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "MeasureWindowFixture.h"
#include "measure/ShapeFixtures.h"
#include "camera/thermo/ThermoTable.h"
#include "imaging/PictureFiles.h"
#include "measure/ShapeList.h"
#include "measure/Shapes.h"
#include "measure/gui/ChartFrame.h"
#include "support/LiveWindowFixture.h"

namespace {

constexpr ColorRef kWhite = 0xFFFFFF;
// The table drawn whole lies this far inside a larger picture on every side:
// the values that reach past the window's edges are drawn there too.
constexpr int kMargin = 300;

class ChartValueTableTest : public pyrtest::MeasureWindowTest, public ::testing::WithParamInterface<int> {
protected:
    ThermoTable table;
    ShapeList list;

    void SetUp() override {
        MeasureWindowTest::SetUp();
        shapetest::MakeTenthTable(table);
    }

    // One sample of a frame of one row, point i reading raw(i).
    template <class Raw>
    void Sample(CTemperatureDot& dots, uint32_t timeMs, Raw raw) {
        const int n = int(dots.DotCount());
        ImageBuffer frame;
        ASSERT_EQ(frame.CreateInMemory(n, 1, 16), 1);
        auto* row = reinterpret_cast<uint16_t*>(frame.Row(0));
        for (int i = 0; i < n; ++i) row[i] = uint16_t(raw(i));
        dots.TakeSample(frame, timeMs, table);
    }

    // The window's picture as the operator sees it (grabbed), bottom row first.
    static bool Grab(QWidget& w, ImageBuffer& out) {
        const QImage shown = w.grab().toImage().convertToFormat(QImage::Format_RGB888);
        if (shown.size() != w.size() || out.Create(shown.width(), shown.height(), 24) != 1) return false;
        for (int y = 0; y < shown.height(); ++y) {
            const uchar* from = shown.constScanLine(y);
            uint8_t* to = out.Row(shown.height() - 1 - y);
            for (int x = 0; x < shown.width(); ++x) {
                to[3 * x] = from[3 * x + 2];
                to[3 * x + 1] = from[3 * x + 1];
                to[3 * x + 2] = from[3 * x];
            }
        }
        return true;
    }

    // The table drawn whole into a picture kMargin larger on every side, cut
    // to the window's w x h.
    ImageBuffer WholeTable(CTemperatureDot& dots, const ChartSettings& s, int w, int h) {
        ImageBuffer large, cut;
        EXPECT_EQ(large.Create(w + 2 * kMargin, h + 2 * kMargin, 24), 1);
        large.FillRect(nullptr, kWhite);
        dots.DrawValueTable(large, kMargin, kMargin, kMargin + w, kMargin + h, &table, 1.0f, s.MinTUnit,
                            ChartFonts{s.FontMin, s.FontMax, s.FontAvg});
        EXPECT_EQ(cut.Create(w, h, 24), 1);
        for (int y = 0; y < h; ++y)
            std::memcpy(cut.Row(h - 1 - y), large.Row(large.Height() - 1 - (kMargin + y)) + 3 * kMargin,
                        size_t(w) * 3);
        return cut;
    }

    static std::string FirstDifference(const ImageBuffer& a, const ImageBuffer& b) {
        if (a.Width() != b.Width() || a.Height() != b.Height()) return "another size";
        for (int y = 0; y < a.Height(); ++y)
            for (int x = 0; x < a.Width(); ++x)
                if (std::memcmp(a.Row(a.Height() - 1 - y) + 3 * x, b.Row(b.Height() - 1 - y) + 3 * x, 3) != 0)
                    return "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
        return std::string();
    }

    // Pixels of the picture that are not white below the headers' row.
    static int InkedBelow(const ImageBuffer& b, int top) {
        int inked = 0;
        for (int y = top; y < b.Height(); ++y)
            for (int x = 0; x < b.Width(); ++x) {
                const uint8_t* p = b.Row(b.Height() - 1 - y) + 3 * x;
                inked += p[0] != 0xFF || p[1] != 0xFF || p[2] != 0xFF;
            }
        return inked;
    }
};

TEST_P(ChartValueTableTest, TheShownTableIsTheTableDrawnWholeAfterEveryChange) {
    const int n = GetParam();
    auto* dots = new CTemperatureDot;
    for (int i = 0; i < n; ++i) dots->AddVertex(i, 0);
    dots->Live = 1;
    list.Add(dots);
    uint32_t now = 1000;
    Sample(*dots, now, [](int i) { return 200 + (i % 7) * 13; });  // 20.0 to 27.8 degrees
    CChartTFrame values("values", &list, dots, &table, 1.0f);
    const struct Step {
        const char* what;
        std::function<void()> change;
    } steps[] = {
        {"first shown", [&] { values.show(); }},
        {"made wider and taller", [&] { values.resize(1300, 140); }},
        {"new values", [&] {
             Sample(*dots, now += 100, [](int i) { return 310 + (i % 5) * 41; });
             values.TimerTick();
         }},
        {"made small", [&] { values.resize(90, 40); }},
        {"a point hidden", [&] {
             dots->GetPoint(n - 1).Show = 0;
             values.Recompose();
         }},
        {"one decimal", [&] {
             values.Settings().MinTUnit = 1;
             values.TimerTick();
         }},
        {"back to the first size", [&] { values.resize(kChartTClientWidth, kChartTClientHeight); }},
        {"the same values again", [&] {
             Sample(*dots, now += 100, [](int i) { return 310 + (i % 5) * 41; });
             values.TimerTick();
         }},
    };
    for (const Step& step : steps) {
        step.change();
        ASSERT_TRUE(pyrtest::WaitFor([&] { return values.PictureUpToDate(); }, 120000)) << step.what;
        ImageBuffer shown;
        ASSERT_TRUE(Grab(values, shown)) << step.what;
        const ImageBuffer whole = WholeTable(*dots, values.Settings(), values.width(), values.height());
        EXPECT_EQ(FirstDifference(shown, whole), "") << step.what << ": first difference";
        EXPECT_GT(InkedBelow(shown, values.height() / 2), 10) << step.what << ": the values show";
        // PYRAVELLE_KEEP_GRABS names a folder that keeps the pictures to look at.
        if (const char* keep = std::getenv("PYRAVELLE_KEEP_GRABS"))
            SavePngFile(std::string(keep) + "/valuetable-" + std::to_string(n) + "-" + step.what + ".png", shown);
    }
}

INSTANTIATE_TEST_SUITE_P(Points, ChartValueTableTest, ::testing::Values(3, 60, 1500));

} // namespace
