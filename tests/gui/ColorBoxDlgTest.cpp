/*
 * Tests the colour scale box: its AUTO/MANUAL button, the palette button, drags on the bar and on
 * the target lines, the timer that follows the range, the drawn window and the strip drawn without
 * a window. The fixture builds a test app whose notifications land in sink_, a linear
 * raw-to-Celsius table and a range state with sensor and target limits. Publish points the app's
 * ColorBoxLink at that state, table and counter, and the box finds its source there, so before
 * Publish the AUTO button changes nothing. Each test then changes the state or sends clicks and
 * checks the state, the notification codes or the pixels.
 */
#include "app/gui/ColorBoxDlg.h"
#include "AppFixture.h"

#include "app/LumekApp.h"
#include "camera/thermo/ThermoTable.h"
#include "imaging/gui/QtCanvas.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>

#include <memory>
#include <utility>
#include <vector>

namespace {

class ColorBoxDlgTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A QApplication must exist before any widget is made.
        qapp_ = pyrtest::EnsureQApplication();
        InstallQtCanvas();
        app_ = pyrtest::MakeTestApp(dir_);
        // Every notification the app sends to its main window lands in sink_.
        app_->SetMainNotifySink(&sink_);
        // Raw r reads (r - 200) / 10 degrees: 20.0 at 400, 30.0 at 500.
        std::vector<ThermoPair> pts(kThermoRawLimit);
        for (int32_t r = 0; r < int32_t(kThermoRawLimit); ++r) pts[r] = {r, float(r - 200) / 10.0f};
        ASSERT_TRUE(table_.SetPairs(pts.data(), pts.size()));
        ASSERT_TRUE(table_.BuildLookup(false));
        // Sensor limits 400 and 500 read 20.0 and 30.0 degrees, and the targets 25.0 and 27.5 sit
        // at half and three quarters of that span.
        state_.SensorMax = 500;
        state_.SensorMin = 400;
        state_.TargetCelsiusMin = 25.0f;
        state_.TargetCelsiusMax = 27.5f;
    }
    // The sink is detached before the app goes, and the canvas factory is cleared last, so the
    // next test starts without it.
    void TearDown() override {
        app_->SetMainNotifySink(nullptr);
        app_.reset();
        SetImageCanvasFactory(nullptr);
    }
    void Publish() {
        app_->ColorBoxLink.Range = &state_;
        app_->ColorBoxLink.Table = &table_;
        app_->ColorBoxLink.Counter = &counter_;
        app_->ColorBoxLink.Palette = state_.Type;
    }
    static void Mouse(QWidget* w, QEvent::Type type, Qt::MouseButton button, QPoint at) {
        // On release nothing is held, and a move reports no changing button.
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
        QMouseEvent e(type, QPointF(at), w->mapToGlobal(QPointF(at)), type == QEvent::MouseMove ? Qt::NoButton : button,
                      held, Qt::NoModifier);
        QCoreApplication::sendEvent(w, &e);
    }
    std::unique_ptr<QApplication> qapp_;
    pyrtest::TempDir dir_;
    std::unique_ptr<CLumekApp> app_;
    pyrtest::NotifyRecorder sink_;
    ThermoTable table_;
    ColorTableState state_;
    CounterSettings counter_;
};

TEST_F(ColorBoxDlgTest, RefreshShowsTheModeAndTheColourButtonSendsCodeSeven) {
    CColorBoxDlg box;
    EXPECT_EQ(CColorBoxDlg::Instance(), &box);
    EXPECT_EQ(box.AutoButton()->text(), QStringLiteral("AUTO"));
    // No source yet: the AUTO button changes nothing.
    box.AutoButton()->click();
    EXPECT_TRUE(box.AutoButton()->isChecked());
    Publish();
    state_.Auto = 0;
    box.Refresh();
    EXPECT_EQ(box.AutoButton()->text(), QStringLiteral("MANUAL"));
    EXPECT_FALSE(box.AutoButton()->isChecked());
    // 30.0 is SensorMax 500 read through the table.
    EXPECT_FLOAT_EQ(box.Scale().Shown().CelsiusMax, 30.0f);
    box.AutoButton()->click();
    EXPECT_EQ(state_.Auto, 1);
    EXPECT_EQ(box.AutoButton()->text(), QStringLiteral("AUTO"));
    EXPECT_FALSE(box.ColorButton()->text().isEmpty());
    // The colour button sends only NotifyCyclePalette with 0.
    box.ColorButton()->click();
    ASSERT_EQ(sink_.codes.size(), 1u);
    EXPECT_EQ(sink_.codes[0], std::make_pair(int(NotifyCyclePalette), intptr_t(0)));
    // The main window steps the type, wrapping from 4 to 0, and reloads the box's table.
    state_.Type = NextColorTableType(4);
    app_->ColorBoxLink.Palette = state_.Type;
    // The box reloads its table from the new palette type in the link.
    box.ReloadColorTable();
    EXPECT_EQ(ColorRef(box.Scale().Table()[60]), MakeRgb(0, 0, 237));
    EXPECT_EQ(CColorBoxDlg::Instance(), &box);
}

TEST_F(ColorBoxDlgTest, DraggingTheBarInManualShiftsTheRangeAndSendsCodeFourteen) {
    state_.Auto = 0;
    Publish();
    CColorBoxDlg box;
    box.Refresh();
    QWidget* view = box.ScaleView();
    const int h = view->height();
    const QPoint press(view->width() / 2, h / 8);
    Mouse(view, QEvent::MouseButtonPress, Qt::LeftButton, press);
    EXPECT_EQ(view->cursor().shape(), Qt::OpenHandCursor);
    // Dragging down a quarter of the height moves the 10-degree span by 2.5, so 20..30 becomes
    // 22.5..32.5.
    Mouse(view, QEvent::MouseMove, Qt::LeftButton, press + QPoint(0, h / 4));
    Mouse(view, QEvent::MouseButtonRelease, Qt::LeftButton, press + QPoint(0, h / 4));
    EXPECT_NEAR(state_.SensorCelsiusMin, 22.5f, 0.1f);
    EXPECT_NEAR(state_.SensorCelsiusMax, 32.5f, 0.1f);
    ASSERT_FALSE(sink_.codes.empty());
    EXPECT_EQ(sink_.codes.back(), std::make_pair(int(NotifyPlaybackPalette), intptr_t(0)));
    // The upper target line (27.5, about half way) follows a drag in AUTO too.
    state_.Auto = 1;
    box.Refresh();
    const ShownRange& shown = box.Scale().Shown();
    // The row of 27.5 in the shown range, counted from the top; a press 2 pixels below it still
    // catches the line.
    const int lineRow = h - int((27.5 - shown.CelsiusMin) * h / (shown.CelsiusMax - shown.CelsiusMin));
    const QPoint line(view->width() / 2, lineRow + 2);
    Mouse(view, QEvent::MouseMove, Qt::NoButton, line);
    EXPECT_EQ(view->cursor().shape(), Qt::SizeVerCursor);
    const size_t codes = sink_.codes.size();
    Mouse(view, QEvent::MouseButtonPress, Qt::LeftButton, line);
    Mouse(view, QEvent::MouseMove, Qt::LeftButton, QPoint(line.x(), 0));
    Mouse(view, QEvent::MouseButtonRelease, Qt::LeftButton, QPoint(line.x(), 0));
    // Row 0 is the top of the bar, so the target becomes the shown maximum.
    EXPECT_FLOAT_EQ(state_.TargetCelsiusMax, shown.CelsiusMax);
    EXPECT_EQ(sink_.codes.size(), codes);  // a line drag tells nobody
}

TEST_F(ColorBoxDlgTest, TimerFollowsTheRangeInAuto) {
    Publish();
    CColorBoxDlg box;
    box.Refresh();
    // 600 reads 40.0 degrees, so the wait ends once the timer has refreshed the box.
    state_.SensorMax = 600;  // the window's next picture widened its range
    EXPECT_TRUE(pyrtest::WaitForEvents([&] { return box.Scale().Shown().CelsiusMax == 40.0f; }));
}

TEST_F(ColorBoxDlgTest, GrabOfTheWindowShowsTheBarAndItsLines) {
    Publish();
    state_.Histogram[180] = 10;
    CColorBoxDlg box;
    box.Refresh();
    box.show();
    const QImage shot = box.grab().toImage().convertToFormat(QImage::Format_RGB32);
    shot.save(QString::fromStdString(dir_.file("colorbox.png")));
    if (const char* keep = std::getenv("PYRAVELLE_KEEP_GRABS")) shot.save(QString::fromUtf8(keep) + "/colorbox.png");
    const QRect scale = box.ScaleView()->geometry();
    const int h = scale.height();
    // The bottom row is the coldest entry (black), half way up the table's middle, shaded.
    EXPECT_EQ(shot.pixelColor(scale.right() - 1, scale.bottom()).rgb(), QColor(0, 0, 0).rgb());
    const ColorRef mid = state_.Palette[180];
    // (h * 180 + 359) / 360 is h * 180 / 360 rounded up: the row of entry 180 counted from the
    // bottom.
    const int midRow = scale.bottom() - (h * 180 + 359) / 360;
    EXPECT_EQ(shot.pixelColor(scale.right() - 1, midRow), QColor(RedOf(mid) - 50, GreenOf(mid) - 50, 0));
    // The lower target line: red at its row, white below, across the width.
    const int row = scale.top() + h - h / 2;
    EXPECT_EQ(shot.pixelColor(scale.left() + 1, row), QColor(255, 0, 0));
    EXPECT_EQ(shot.pixelColor(scale.right(), row + 1), QColor(255, 255, 255));
}

TEST_F(ColorBoxDlgTest, WindowlessStripDrawsLinesAndLabelsFromTheSaversOwnState) {
    // Another window is active; the saving window passes its own link.
    ColorTableState other;
    // This other state is the one published as active, with another palette type, so any pixel
    // taken from it would show.
    other.Type = 3;
    app_->ColorBoxLink.Range = &other;
    app_->ColorBoxLink.Palette = 3;
    ColorBoxLink mine{&state_, &table_, &counter_, 0};
    ImageBuffer strip;
    ASSERT_EQ(DrawColorScaleStrip(strip, mine, 320), 1);
    auto at = [&](int x, int y) {
        const uint8_t* p = strip.Row(strip.Height() - 1 - y) + 3 * x;
        return MakeRgb(p[2], p[1], p[0]);
    };
    // Target lines at 25.0 (row 160) and 27.5 (row 80), red then white below.
    for (int x : {0, 2, 37, 39}) {
        EXPECT_EQ(at(x, 160), MakeRgb(255, 0, 0)) << x;
        EXPECT_EQ(at(x, 161), MakeRgb(255, 255, 255)) << x;
        EXPECT_EQ(at(x, 80), MakeRgb(255, 0, 0)) << x;
    }
    // Beside the labels the bar is the saver's colour table, not grey.
    EXPECT_EQ(at(0, 319), ColorRef(state_.Palette[0]));
    // Row 250 lies 69 rows above the bottom: 360 * 69 / 320 is 77 in integer division, so entry
    // 77.
    EXPECT_EQ(at(1, 250), ColorRef(state_.Palette[360 * (319 - 250) / 320]));
    // Labels leave black and white text pixels in the middle of the strip.
    int black = 0;
    // Columns 5 to 34 hold the labels; more than 50 black pixels there shows they were drawn.
    for (int y = 0; y < 320; ++y)
        for (int x = 5; x < 35; ++x) black += at(x, y) == 0 ? 1 : 0;
    EXPECT_GT(black, 50);
}

} // namespace
