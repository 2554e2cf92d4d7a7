// The chart windows and the counter result window: what they draw, their
// titles, drags, saving, activation, and how they go with their shape.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>

#include <cstdio>
#include <memory>
#include <string>

#include "app/LumekApp.h"
#include "camera/thermo/ThermoTable.h"
#include "capture/LiveRenderer.h"
#include "imaging/PictureFiles.h"
#include "imaging/gui/QtCanvas.h"
#include "measure/ShapeList.h"
#include "measure/Shapes.h"
#include "measure/gui/ChartFrame.h"
#include "measure/gui/MeasureWindows.h"
#include "measure/gui/ResultFrame.h"
#include "app/gui/FileDialogs.h"
#include "platform/Number.h"
#include "MeasureWindowFixture.h"
#include "measure/ShapeFixtures.h"
#include "RealFileDialog.h"
#include "app/gui/QtFileDialogs.h"

#include <filesystem>

namespace {

// Fixture for the chart, value table and result windows, built on the measure-window base that
// supplies the app, dir and notes used by the tests.
class ChartFrameTest : public pyrtest::MeasureWindowTest {
protected:
    // Raw-to-temperature table that every window under test converts its samples with; it is
    // filled in SetUp before any test builds a window.
    ThermoTable table;
    // The shape list the charts are built on; the tests check through it whether a destroyed chart
    // took its shape out.
    ShapeList list;

    void SetUp() override {
        MeasureWindowTest::SetUp();
        shapetest::MakeTenthTable(table);
    }
    void TearDown() override {
        // Several tests install a handler whose lambda captures a local vector by reference;
        // clearing it here keeps a later chart message from reaching that vector once the test has
        // returned.
        SetChartMessageHandler(nullptr);
        MeasureWindowTest::TearDown();
    }

    // A rectangle over a 64 x 48 frame whose values climb for 90 seconds.
    CTemperatureRect* RisingRectangle() {
        auto* r = new CTemperatureRect;
        // The vertices 10,10 and 30,30 span the rectangle, well inside the 64 x 48 frame.
        r->AddVertex(10, 10);
        r->AddVertex(30, 30);
        list.Add(r);
        ImageBuffer frame;
        frame.CreateInMemory(64, 48, 16);
        // 91 samples, s = 0 to 90, stamped 10000 ms plus one second per step, so the last one lies
        // 90 s after the first.
        for (uint32_t s = 0; s <= 90; ++s) {
            for (int y = 0; y < 48; ++y) {
                auto* row = reinterpret_cast<uint16_t*>(frame.Row(y));
                // Each second adds 4 raw units everywhere and each column adds 3 more: at s = 0
                // the raw value at x = 10 is 230, and at s = 90 the value at x = 30 is 650.
                for (int x = 0; x < 64; ++x) row[x] = uint16_t(200 + s * 4 + x * 3);  // 20 .. 62 degrees
            }
            r->TakeSample(frame, 10000 + s * 1000, table);
        }
        return r;
    }

    // Counts the pixels of exactly one colour in the half-open box [left, right) x [top, bottom),
    // with y counted from the top as on screen.
    static int CountColour(const ImageBuffer& b, const PixRect& in, ColorRef colour) {
        int n = 0;
        for (int y = in.top; y < in.bottom; ++y)
            for (int x = in.left; x < in.right; ++x) {
                // The buffer keeps its rows bottom up, so screen row y is row Height - 1 - y, and
                // each pixel is three bytes in blue, green, red order.
                const uint8_t* p = b.Row(b.Height() - 1 - y) + x * 3;
                if (p[2] == RedOf(colour) && p[1] == GreenOf(colour) && p[0] == BlueOf(colour)) ++n;
            }
        return n;
    }

    // Delivers the event straight to the widget with no event loop; for a move the changing button
    // is NoButton, while buttons says what is held.
    void SendMouse(QWidget& w, QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
        QMouseEvent e(type, QPointF(at), w.mapToGlobal(QPointF(at)),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(&w, &e);
    }
};

} // namespace

TEST_F(ChartFrameTest, ANewCurveChartShowsTwoMinutesAndAHundredDegreesWithItsCurves) {
    CTemperatureRect* r = RisingRectangle();
    r->MinShow = 0;  // two curves: maximum and average
    CChartFrame chart("Camera 1 rect", &list, r, &table, 1.0f);
    // A new chart takes its fixed client size and the default ranges.
    EXPECT_EQ(chart.width(), kChartClientWidth);
    EXPECT_EQ(chart.height(), kChartClientHeight);
    EXPECT_EQ(chart.Ranges(), ChartRanges{});
    EXPECT_EQ(chart.PlotRect().left, 50);
    // The plot starts 50 pixels in and ends where the narrow legend begins.
    EXPECT_EQ(chart.PlotRect().right, 600 - kLegendWidthNarrow);
    chart.Render();
    const ImageBuffer& b = chart.BackBuffer();
    const PixRect plot = chart.PlotRect();
    // Over 100 pixels shows that a curve was drawn without tying the test to its exact path.
    EXPECT_GT(CountColour(b, plot, r->MaxColor), 100);
    EXPECT_GT(CountColour(b, plot, r->AvgColor), 100);
    // MinShow = 0 must keep the minimum curve out entirely.
    EXPECT_EQ(CountColour(b, plot, r->MinColor), 0);
    // Nothing of the curves outside the plot.
    const PixRect below{0, plot.bottom + 1, plot.right, chart.height()};
    EXPECT_EQ(CountColour(b, below, r->MaxColor), 0);
    // The picture always goes to the temporary folder; PYRAVELLE_KEEP_GRABS names an extra folder
    // for a copy to look at.
    SavePngFile(dir.file("chart.png"), b);
    const char* keep = std::getenv("PYRAVELLE_KEEP_GRABS");
    if (keep) SavePngFile(std::string(keep) + "/chart.png", b);
    // The widget's own grab shows the same picture, whether its worker has
    // drawn it yet or not (a chart of few curves is then drawn at once).
    const QImage grab = chart.grab().toImage().convertToFormat(QImage::Format_RGB888);
    ASSERT_EQ(grab.size(), QSize(600, 300));
    // RGB888 keeps red, green, blue from the top down, so each grabbed pixel is compared with the
    // buffer's mirrored row and swapped bytes; the first mismatch stops the test and reports its
    // position.
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 600; ++x) {
            const uchar* g = grab.constScanLine(y) + 3 * x;
            const uint8_t* p = b.Row(b.Height() - 1 - y) + 3 * x;
            ASSERT_TRUE(g[0] == p[2] && g[1] == p[1] && g[2] == p[0]) << "(" << x << ", " << y << ")";
        }
}

TEST_F(ChartFrameTest, TheTitleAlwaysShowsTheFirstSamplesClockAndTheElapsedTimeOnceThereIsASample) {
    auto* r = new CTemperatureRect;
    r->AddVertex(1, 1);
    r->AddVertex(5, 5);
    list.Add(r);
    CChartFrame chart("Cam rect", &list, r, &table, 1.0f);
    // Before the first sample: the clock's place is there, the elapsed time
    // (which counts from that sample) is not.
    chart.TimerTick();
    // Before any sample the title ends in the bracketed clock and a space, whether or not
    // ShowElapsed is set.
    EXPECT_EQ(chart.windowTitle().toStdString(), "Cam rect [00:00:00] ");
    r->ShowElapsed = 0;
    chart.TimerTick();
    EXPECT_EQ(chart.windowTitle().toStdString(), "Cam rect [00:00:00] ");
    r->ShowElapsed = 1;
    ImageBuffer frame;
    frame.CreateInMemory(8, 8, 16);
    // One sample at 1000 ms; the elapsed times below count from it.
    r->TakeSample(frame, 1000, table);
    r->FirstClock = pyr::SystemTime{2026, 12, 1, 14, 9, 5, 7, 0};
    struct Case {
        uint32_t now;
        std::string elapsed;
    } cases[] = {{61000, pyr::FormatC(LoadLangString(5510).c_str(), "Cam rect [09:05:07] ", 60)},
                 {62000, pyr::FormatC(LoadLangString(5509).c_str(), "Cam rect [09:05:07] ", 1, 1)},
                 {3602000, pyr::FormatC(LoadLangString(5508).c_str(), "Cam rect [09:05:07] ", 1, 0, 1)}};
    for (const Case& c : cases) EXPECT_EQ(chart.TimerTitle(c.now), c.elapsed) << c.now;
    r->ShowElapsed = 0;
    // With ShowElapsed cleared only the name and the clock remain, even after a sample.
    EXPECT_EQ(chart.TimerTitle(62000), "Cam rect [09:05:07] ");
}

TEST_F(ChartFrameTest, DraggingTheTemperatureAxisStretchesItAndLeavingItsZoneEndsTheDrag) {
    CTemperatureRect* r = RisingRectangle();
    CChartFrame chart("c", &list, r, &table, 1.0f);
    const PixRect plot = chart.PlotRect();  // 50, 10, 520, 250: 240 high
    const int h = plot.bottom - plot.top;
    // x = 20 is left of the plot, in the temperature axis' zone, and pressing there at half height
    // starts that drag.
    SendMouse(chart, QEvent::MouseButtonPress, QPoint(20, plot.top + h / 2), Qt::LeftButton);
    EXPECT_EQ(chart.DragZone(), ZoneTemperatureAxis);
    SendMouse(chart, QEvent::MouseMove, QPoint(20, plot.top + h / 4), Qt::LeftButton);
    EXPECT_EQ(chart.Ranges().YMax, 666);
    // The drag keeps its zone while the pointer stays over the axis.
    EXPECT_EQ(chart.DragZone(), ZoneTemperatureAxis);
    // Up into the plot: the move applies, then the drag ends.
    SendMouse(chart, QEvent::MouseMove, QPoint(60, plot.top), Qt::LeftButton);
    EXPECT_EQ(chart.DragZone(), ZoneOutside);
    const int yMax = chart.Ranges().YMax;
    SendMouse(chart, QEvent::MouseMove, QPoint(20, plot.top + 5), Qt::LeftButton);
    // Once the drag has ended, moving back over the axis with the button held changes nothing.
    EXPECT_EQ(chart.Ranges().YMax, yMax);
    SendMouse(chart, QEvent::MouseButtonRelease, QPoint(20, plot.top + 5), Qt::NoButton);
    // The time axis: pressed at 60 s, dragged to the plot's right end: 0 to 60 s.
    chart.SetRanges(ChartRanges{});
    const int w = plot.right - plot.left;
    // The time axis' zone lies below the plot; the press is at the plot's horizontal middle.
    SendMouse(chart, QEvent::MouseButtonPress, QPoint(plot.left + w / 2, plot.bottom + 20), Qt::LeftButton);
    SendMouse(chart, QEvent::MouseMove, QPoint(plot.right - 1, plot.bottom + 20), Qt::LeftButton);
    EXPECT_NEAR(chart.Ranges().XMax, 60, 1);
    // Dragged onto the axis' start: never less than two seconds, no division by nothing.
    SendMouse(chart, QEvent::MouseMove, QPoint(plot.left, plot.bottom + 20), Qt::LeftButton);
    EXPECT_GE(chart.Ranges().XMax, chart.Ranges().XMin + kChartMinSpan);
}

TEST_F(ChartFrameTest, ClickingALegendWordHidesItsCurve) {
    CTemperatureRect* r = RisingRectangle();
    CChartFrame chart("c", &list, r, &table, 1.0f);
    // The chart is drawn once before the click and once after it, so the two pictures can be told
    // apart.
    chart.Render();
    const PixRect plot = chart.PlotRect();
    const int mid = (plot.top + plot.bottom) / 2;
    // The average's word sits just above the middle, 10 right of the legend's edge.
    SendMouse(chart, QEvent::MouseButtonPress, QPoint(plot.right + 14, mid - 4), Qt::LeftButton);
    SendMouse(chart, QEvent::MouseButtonRelease, QPoint(plot.right + 14, mid - 4), Qt::NoButton);
    // The click clears AvgShow, and the next render leaves no pixel of the average's colour in the
    // plot.
    EXPECT_EQ(r->AvgShow, 0);
    chart.Render();
    EXPECT_EQ(CountColour(chart.BackBuffer(), plot, r->AvgColor), 0);
}

TEST_F(ChartFrameTest, ClosingAChartDeletesItsShapeFromTheList) {
    CTemperatureRect* r = RisingRectangle();
    auto chart = std::make_unique<CChartFrame>("c", &list, r, &table, 1.0f);
    chart->show();
    ASSERT_TRUE(list.Contains(r));
    chart->close();
    // Closing tells the app to disable the toolbox; the shape is checked gone only after the chart
    // object itself is destroyed.
    EXPECT_TRUE(notes.Has(NotifyDisableToolBox));
    chart.reset();
    EXPECT_FALSE(list.Contains(r));
    // The rectangle was the only shape, so the list ends empty.
    EXPECT_EQ(list.Count(), 0u);
}

TEST_F(ChartFrameTest, AChartWhoseListIsGoneTouchesNothingAndCloses) {
    auto gone = std::make_unique<ShapeList>();
    auto* r = new CTemperatureRect;
    r->AddVertex(1, 1);
    r->AddVertex(5, 5);
    gone->Add(r);
    CChartFrame chart("c", gone.get(), r, &table, 1.0f);
    // A curve chart and a value table on the same shape, to show that both kinds let go of it.
    CChartTFrame values("v", gone.get(), r, &table, 1.0f);
    chart.show();
    values.show();
    gone.reset();  // the source window went without closing its charts
    // After the list is gone the chart holds neither the shape nor the table.
    EXPECT_EQ(chart.Shape(), nullptr);
    EXPECT_EQ(chart.Table(), nullptr);
    // Rendering and ticking afterwards must not touch the freed shape, and by the end both windows
    // are hidden.
    chart.Render();
    values.Render();
    chart.TimerTick();
    values.TimerTick();
    EXPECT_FALSE(chart.isVisible());
    EXPECT_FALSE(values.isVisible());
    // A shape removed from a living list is let go of the same way.
    auto* other = new CTemperatureRect;
    list.Add(other);
    CChartFrame second("c2", &list, other, &table, 1.0f);
    second.show();
    // RemoveAndDelete frees the shape while its list lives on; after the next tick that chart is
    // hidden too.
    list.RemoveAndDelete(other);
    second.TimerTick();
    EXPECT_FALSE(second.isVisible());
}

TEST_F(ChartFrameTest, SavingForcesTheChosenKindsExtension) {
    CTemperatureRect* r = RisingRectangle();
    CChartFrame chart("c", &list, r, &table, 1.0f);
    // Filter 3 writes a PNG: the bare name gets .png, and the loaded picture has the chart's
    // 600-pixel width.
    EXPECT_TRUE(chart.SaveAs(dir.file("picture"), 3));
    ImageBuffer loaded;
    EXPECT_EQ(LoadImageFile(dir.file("picture.png"), loaded), 1);
    EXPECT_EQ(loaded.Width(), 600);
    // A name that already ends in .PNG, in upper case, is written under that name.
    EXPECT_TRUE(chart.SaveAs(dir.file("same.PNG"), 3));
    EXPECT_TRUE(std::filesystem::exists(dir.file("same.PNG")));
    EXPECT_TRUE(chart.SaveAs(dir.file("table.png"), 1));  // CSV chosen: ".csv" is added
    EXPECT_TRUE(std::filesystem::exists(dir.file("table.png.csv")));
    // Filter 2 writes the shape file under .acp.
    EXPECT_TRUE(chart.SaveAs(dir.file("shape"), 2));
    EXPECT_TRUE(std::filesystem::exists(dir.file("shape.acp")));
    // A folder that does not exist makes SaveAs return false.
    EXPECT_FALSE(chart.SaveAs(dir.file("no/such/folder/x"), 3));
}

TEST_F(ChartFrameTest, ActivationSetsTheToolboxButtons) {
    CTemperatureRect* r = RisingRectangle();
    CChartFrame chart("c", &list, r, &table, 1.0f);
    CChartTFrame values("v", &list, r, &table, 1.0f);
    struct Case {
        ChartFrameBase* window;
        std::vector<int> enabled;
    } cases[] = {{&chart, {2000, 2001, 2013, 2014, 2018, 2022}}, {&values, {2000, 2001, 2018, 2022}}};
    for (const Case& c : cases) {
        notes.codes.clear();
        // Every state is preset to 7, so activation must rewrite each of the 24 entries to 0 or 1.
        for (int& s : app->ToolButtonState) s = 7;
        c.window->OnActivated();
        // Exactly two notifications, in this order: the child-activated note, then the one that
        // applies the button states.
        ASSERT_EQ(notes.codes.size(), 2u);
        EXPECT_EQ(notes.codes[0].first, NotifyChildActivated);
        // The window is compared as a ChildWindow*, the base it was sent as; with several bases
        // that pointer can differ from the frame's own address.
        EXPECT_EQ(notes.codes[0].second, reinterpret_cast<intptr_t>(static_cast<ChildWindow*>(c.window)));
        EXPECT_EQ(notes.codes[1].first, NotifyApplyButtonStates);
        // Ids 2000 to 2023 map to entries 0 to 23; the listed ids must be 1 and all others 0, so
        // the curve chart turns on two more than the value table (2013 and 2014).
        for (int id = 2000; id < 2024; ++id) {
            const bool on = std::find(c.enabled.begin(), c.enabled.end(), id) != c.enabled.end();
            EXPECT_EQ(app->ToolButtonState[id - 2000], on ? 1 : 0) << id;
        }
    }
}

TEST_F(ChartFrameTest, ValueTableShowsTheLiveValuesAndItsPeakResets) {
    auto* r = new CTemperatureRect;
    r->AddVertex(1, 1);
    r->AddVertex(5, 5);
    r->Live = 1;
    list.Add(r);
    ImageBuffer frame;
    frame.CreateInMemory(8, 8, 16);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) reinterpret_cast<uint16_t*>(frame.Row(y))[x] = uint16_t(300 + x);
    // The sample is taken before the window is made, so its first render already shows values.
    r->TakeSample(frame, 0, table);
    CChartTFrame values("v", &list, r, &table, 1.0f);
    EXPECT_EQ(values.width(), kChartTClientWidth);
    EXPECT_EQ(values.height(), kChartTClientHeight);
    values.Render();
    const PixRect all{0, 0, 500, 90};
    EXPECT_GT(CountColour(values.BackBuffer(), all, r->MaxColor), 20);
    const char* keep = std::getenv("PYRAVELLE_KEEP_GRABS");
    if (keep) SavePngFile(std::string(keep) + "/valuetable.png", values.BackBuffer());
    // A click in the peak column below its header resets the peaks.
    SendMouse(values, QEvent::MouseButtonRelease, QPoint(450, 60), Qt::NoButton);
    EXPECT_EQ(r->PeakMax, kRawMaxStart);
}

TEST_F(ChartFrameTest, TheCreatorsMakeChartsOnlyForShapesOfTheirList) {
    WindowCreators creators;
    AddMeasureWindowCreators(creators);
    CTemperatureRect* r = RisingRectangle();
    CTemperatureRect stranger;
    ASSERT_TRUE(creators.chart);
    // A shape that is not in the given list, or no list at all, makes the creator return nullptr.
    EXPECT_EQ(creators.chart(ChartParams{false, "t", &list, &stranger, &table, 1.0f}), nullptr);
    EXPECT_EQ(creators.chart(ChartParams{false, "t", nullptr, r, &table, 1.0f}), nullptr);
    auto curve = creators.chart(ChartParams{false, "t", &list, r, &table, 1.0f});
    ASSERT_NE(curve, nullptr);
    EXPECT_EQ(curve->Kind(), ChildKind::Chart);
    EXPECT_EQ(curve->MeasureList(), &list);
    // release stops the unique pointer from destroying the chart here; deleteLater hands that to
    // Qt's event loop.
    curve.release()->Widget()->deleteLater();  // keeps the shape: deleted below with the list
    CounterResult counter;
    auto result = creators.result(ResultParams{"Cam", &counter});
    ASSERT_NE(result, nullptr);
    // The window hands back the very counter it was given, by address.
    EXPECT_EQ(result->CounterResult(), &counter);
}

TEST_F(ChartFrameTest, ResultWindowDrawsTheCountInRedOrSilverNineTenthsHigh) {
    // The count's font is nine tenths of the height, truncated: 100 gives 90, and 37 gives 33.3,
    // so 33.
    EXPECT_EQ(CResultFrame::CountFont(100).height, 90);
    EXPECT_EQ(CResultFrame::CountFont(100).faceName, kResultFontFace);
    EXPECT_EQ(CResultFrame::CountFont(37).height, 33);
    CounterResult counter;
    CResultFrame window("Cam", &counter);
    EXPECT_EQ(window.width(), kResultClientWidth);
    EXPECT_EQ(window.height(), kResultClientHeight);
    EXPECT_EQ(window.windowTitle(), "Cam");
    const PixRect all{0, 0, 300, 100};
    window.Render();
    // A fresh counter is drawn in the zero colour only; once Count is 3 only the count colour
    // appears.
    EXPECT_GT(CountColour(window.BackBuffer(), all, kResultZeroColour), 50);
    EXPECT_EQ(CountColour(window.BackBuffer(), all, kResultCountColour), 0);
    counter.Count = 3;
    window.Render();
    EXPECT_GT(CountColour(window.BackBuffer(), all, kResultCountColour), 50);
    EXPECT_EQ(CountColour(window.BackBuffer(), all, kResultZeroColour), 0);
    const char* keep = std::getenv("PYRAVELLE_KEEP_GRABS");
    if (keep) SavePngFile(std::string(keep) + "/result.png", window.BackBuffer());
    // Activation: camera, NUC, trigger and monitoring buttons only.
    window.OnActivated();
    for (int id = 2000; id < 2024; ++id) {
        // Exactly ids 2000, 2001, 2022 and 2023 must end up on.
        const bool on = id == 2000 || id == 2001 || id == 2022 || id == 2023;
        EXPECT_EQ(app->ToolButtonState[id - 2000], on ? 1 : 0) << id;
    }
    EXPECT_TRUE(notes.Has(NotifyApplyButtonStates));
}

namespace {

// Answers every save dialog with one path and filter, remembering the request.
struct ChosenFile final : FileDialogProvider {
    std::string path;
    int filter = 0;
    FileRequest asked;
    // Always accepts: keeps a copy of the request for the test to inspect and hands back the
    // preset path and filter index.
    bool ChooseFile(const FileRequest& request, std::string& chosen, int& filterIndex) override {
        asked = request;
        chosen = path;
        filterIndex = filter;
        return true;
    }
    // A folder choice is always declined.
    bool ChooseFolder(void*, const std::string&, const std::string&, std::string&) override { return false; }
};

} // namespace

TEST_F(ChartFrameTest, SaveCommandAsksWithTheChartsNameAndTellsAFailure) {
    CTemperatureRect* r = RisingRectangle();
    r->FirstClock = pyr::SystemTime{2026, 12, 1, 14, 9, 5, 7, 0};
    // The slash in the title must not reach the suggested file name.
    CChartFrame chart("Cam 1/rect", &list, r, &table, 1.0f);
    ChosenFile dialog;
    dialog.path = dir.file("saved");
    dialog.filter = 3;
    // The provider is installed for all file dialogs and is cleared at the end of the test.
    SetFileDialogProvider(&dialog);
    std::vector<std::string> told;
    SetChartMessageHandler([&](const std::string& m) { told.push_back(m); });
    // OnSave asks through the installed provider, then saves with its answer: filter 3 turns saved
    // into saved.png.
    chart.OnSave();
    EXPECT_EQ(dialog.asked.title, LoadLangString(5401));
    EXPECT_FALSE(dialog.asked.open);
    // The dialog offers csv as the default extension and three filters, whichever filter is then
    // picked.
    EXPECT_EQ(dialog.asked.defaultExtension, "csv");
    EXPECT_EQ(dialog.asked.filters.size(), 3u);
    // The documents folder, the title made fit for a file name and the first sample's clock.
    EXPECT_EQ(dialog.asked.initialPath, app->DocumentsFolder + "Cam 1_rect [090507]");
    EXPECT_TRUE(std::filesystem::exists(dir.file("saved.png")));
    // A save that succeeds sends no message.
    EXPECT_TRUE(told.empty());
    // A path into a missing folder makes the save fail; the message must quote the language text
    // and the full path with .png added.
    dialog.path = dir.file("missing/folder/saved");
    chart.OnSave();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find(LoadLangString(5512)), std::string::npos);
    EXPECT_NE(told[0].find(dir.file("missing/folder/saved.png")), std::string::npos) << "the file it tried to write";
    // Clearing the provider keeps later tests from reaching this local object.
    SetFileDialogProvider(nullptr);
}

TEST_F(ChartFrameTest, ABareNameSavedThroughQtsDialogGetsTheChosenKindsExtensionOnce) {
    CTemperatureRect* r = RisingRectangle();
    CChartFrame chart("rect", &list, r, &table, 1.0f);
    // The real Qt dialogs are used here; each TypedSave answers the next one by typing a bare name
    // and picking a filter.
    QtFileDialogProvider qtDialogs;
    SetFileDialogProvider(&qtDialogs);
    std::vector<std::string> told;
    SetChartMessageHandler([&](const std::string& m) { told.push_back(m); });
    // The dialog opens in the documents folder, where the names are typed.
    const std::string docs = app->DocumentsFolder;
    std::filesystem::create_directories(docs);
    // rect1.csv already exists, so saving rect1 as a shape must neither raise a question nor
    // change that file.
    ASSERT_TRUE(pyrtest::WriteFileBytes(docs + "rect1.csv", "an older table\n"));
    // Filters 2, 3 and 1 choose shape, picture and table, each typed with no extension.
    const std::pair<int, const char*> saves[] = {{2, "rect1"}, {3, "chart2"}, {1, "table"}};
    for (const auto& [filter, name] : saves) {
        SCOPED_TRACE(name);
        pyrtest::TypedSave answer;
        answer.filter = filter;
        answer.typed = QString::fromUtf8(name);
        answer.Arm();
        chart.OnSave();
        EXPECT_TRUE(answer.typedName);
        EXPECT_TRUE(answer.question.isEmpty()) << answer.question.toStdString();
    }
    SetFileDialogProvider(nullptr);
    EXPECT_TRUE(told.empty());
    ShapeList loaded;
    ASSERT_NE(loaded.CreateFromFile(docs + "rect1.acp"), nullptr);
    ImageBuffer picture;
    EXPECT_EQ(LoadImageFile(docs + "chart2.png", picture), 1);
    // The table is written with CRLF line ends.
    EXPECT_NE(pyrtest::ReadFileBytes(docs + "table.csv").find("\r\n"), std::string::npos);
    EXPECT_EQ(pyrtest::ReadFileBytes(docs + "rect1.csv"), "an older table\n");
    // No name may carry the csv default extension followed by a second one.
    for (const char* doubled : {"rect1.csv.acp", "chart2.csv.png", "table.csv.csv"})
        EXPECT_FALSE(std::filesystem::exists(docs + doubled)) << doubled;
}
