// The chart windows of a measurement shape, children of the main window's
// document area: CChartFrame plots the shape's minimum, maximum and average
// (or its points) over time with a legend, mouse panning and axis stretching,
// and saves the history as CSV, the shape as a measurement file or the chart
// as a PNG picture; CChartTFrame shows the newest values of a live-value shape
// as a large table. Both draw through the shape's chart operations into a
// back buffer.
//
// A chart points into its source window's shape list. It keeps the list's
// life token: once the list (and with it the window and its table) is gone, or
// the shape is no longer in the list, the chart uses none of them and closes.
// Closing a chart removes its shape from the list and deletes it.
//
// The curve chart's picture is made away from the user-interface thread: the
// axes and legend are drawn and the curves gathered from the shape on the
// user-interface thread, and a worker of the chart's own draws the curves
// (thousands of them for a large points shape) over that and hands the
// picture over; painting puts the newest picture on the screen. The value
// table does the same with its texts (a value for each of thousands of
// points): they are gathered with their places on the user-interface thread,
// and a new picture is asked for only when they changed.
//
// Threading: user-interface thread only, but for the charts' workers, which
// read only what was handed to them.
#pragma once

#include <QBasicTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/Settings.h"
#include "app/gui/ChildWindow.h"
#include "imaging/ImageBuffer.h"
#include "measure/ChartAxes.h"
#include "measure/TemperatureShape.h"

class PictureComposer;
class ShapeList;
class ThermoTable;

// Client sizes on the first show, the curve chart's smallest frame and timer periods.
inline constexpr int kChartClientWidth = 600;
inline constexpr int kChartClientHeight = 300;
inline constexpr int kChartTClientWidth = 500;
inline constexpr int kChartTClientHeight = 90;
inline constexpr int kChartMinFrameWidth = 300;
inline constexpr int kChartMinFrameHeight = 180;
inline constexpr int kChartTimerMs = 1000;
inline constexpr int kChartTTimerMs = 100;

// What a chart shares with the value table: the shape it shows and where it
// came from, the title, the back buffer, activation and closing.
class ChartFrameBase : public QWidget, public ChartChild {
    Q_OBJECT
public:
    ChartFrameBase(const std::string& title, ShapeList* list, CTemperatureBase* shape, const ThermoTable* table,
                   float emissivity, QWidget* parent = nullptr);
    ~ChartFrameBase() override;

    QWidget* Widget() override { return this; }
    MeasureListRef MeasureList() const override { return list_; }
    void OnActivated() override;

    // The shape while its list lives and still holds it, else null.
    CTemperatureBase* Shape() const;
    // The table while the shape's list (and window) lives, else null.
    const ThermoTable* Table() const;
    const std::string& Title() const { return title_; }
    float Emissivity() const { return emissivity_; }
    ::ChartSettings& Settings() { return settings_; }
    // The picture of the whole client area as last drawn (24 bits).
    const ImageBuffer& BackBuffer() const { return back_; }
    // Draws the client area into the back buffer now.
    void Render();

protected:
    // Draws the client area (cx by cy) into the back buffer, which has that size.
    virtual void Draw(ImageBuffer& dc, int cx, int cy) = 0;
    // The buttons of the toolbox this chart enables (ids 2000 to 2023).
    virtual std::vector<int> EnabledButtons() const = 0;
    // Closes the window (its frame in the document area, or itself).
    void CloseWindow();
    // One timer tick: nothing to show any more closes the window.
    bool ShapeGoneCloses();

    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    // Makes a buffer of w x h (24 bits) unless it has that size; false when it cannot.
    static bool SizeBuffer(ImageBuffer& buffer, int w, int h);

    std::string title_;
    ImageBuffer back_;
    QBasicTimer timer_;

private:
    ShapeList* list_;
    std::weak_ptr<const void> listAlive_;
    CTemperatureBase* shape_;
    const ThermoTable* table_;
    float emissivity_;
    ::ChartSettings settings_;
};

// The curve chart.
class CChartFrame final : public ChartFrameBase {
    Q_OBJECT
public:
    CChartFrame(const std::string& title, ShapeList* list, CTemperatureBase* shape, const ThermoTable* table,
                float emissivity, QWidget* parent = nullptr);
    ~CChartFrame() override;

    // Asks the worker for a picture of the chart as it stands. One picture is
    // under way at a time: what changes meanwhile is served by one more
    // picture once it is done. A chart that looks as it did in the picture
    // asked for last (a tick without a new sample or a scroll) is not drawn
    // again; the window is only repainted.
    void Recompose();
    // Pictures the worker finished so far.
    uint64_t PicturesComposed() const;
    // True when the newest finished picture has the window's size and no
    // change has asked for another since it was asked for: the window shows
    // the chart as it stood at its last change.
    bool PictureUpToDate() const;

    ChildKind Kind() const override { return ChildKind::Chart; }
    // Code 8: the chart settings dialog on a copy of the settings.
    void OnSettings() override;
    // Code 9: CSV, measurement file or PNG picture, as the save dialog chooses.
    void OnSave() override;

    // Saves to a path by filter (1 CSV, 2 measurement file, 3 PNG picture), the
    // filter's extension forced; true when written.
    bool SaveAs(const std::string& path, int filter);
    // The path written for a chosen path and filter: the filter's extension
    // added unless the path ends with it.
    static std::string ChartSavePath(const std::string& path, int filter);
    // What the timer does each second: title, drag end, scroll, repaint.
    void TimerTick();
    // The title the timer sets ("name [hh:mm:ss] " and the elapsed time).
    std::string TimerTitle(uint32_t nowMs) const;

    const ChartRanges& Ranges() const { return ranges_; }
    void SetRanges(const ChartRanges& r) { ranges_ = r; }
    const PixRect& PlotRect() const { return plot_; }
    int DragZone() const { return dragZone_; }

    // The settings dialog the program supplies (true on OK, the settings then
    // changed); without one the command does nothing.
    using SettingsDialog = std::function<bool(QWidget* owner, ::ChartSettings& settings)>;
    static void SetSettingsDialog(SettingsDialog dialog);

protected:
    void Draw(ImageBuffer& dc, int cx, int cy) override;
    std::vector<int> EnabledButtons() const override;
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    // What the worker draws from: the chart without its curves, and the
    // curves. Not changed once posted.
    struct PictureJob {
        ImageBuffer frame;  // in memory, no drawing context
        ChartCurves curves;

        // Whether both give the same picture.
        bool SameAs(const PictureJob& other) const;
    };

    void Layout();
    void DrawAxes(ImageBuffer& dc, int cy);
    // All but the curves: the strip under the mouse, the axes, the legend.
    void DrawFrame(ImageBuffer& dc, int cx, int cy);
    // The shape's curves in the plot; false when there is no shape.
    bool GatherCurves(ChartCurves& out);
    PixRect LegendRect(int cx) const;
    void SetCursorFor(int zone, int x, int y);
    // Draws the frame, gathers the curves and hands them to the worker.
    void PostPicture();
    // The worker's side: the posted job's frame with its curves drawn over it.
    bool ComposePicture(ImageBuffer& back);
    // On this thread after the worker finished a picture.
    void PictureComposed();
    // frame_ made ready to measure the legend's text with; false when it cannot be.
    bool MeasuringBuffer();

    ChartRanges ranges_;
    PixRect plot_{};
    int hoverZone_ = ZoneOutside;
    int dragZone_ = ZoneOutside;
    double pressX_ = 0.0;
    double pressY_ = 0.0;
    ChartRanges saved_;

    ImageBuffer frame_;  // the chart without its curves; also measures the legend's text for hit tests
    bool pictureWanted_ = false;    // the chart changed since the newest picture was asked for
    bool pictureUnderWay_ = false;  // a picture is posted and not yet finished
    std::mutex jobLock_;
    std::shared_ptr<const PictureJob> job_;         // posted, not yet taken by the worker
    std::shared_ptr<const PictureJob> lastPosted_;  // the newest job posted (this thread only)
    std::unique_ptr<PictureComposer> composer_;  // last: it ends first
};

// The value table of a live-value shape.
class CChartTFrame final : public ChartFrameBase {
    Q_OBJECT
public:
    CChartTFrame(const std::string& title, ShapeList* list, CTemperatureBase* shape, const ThermoTable* table,
                 float emissivity, QWidget* parent = nullptr);

    ~CChartTFrame() override;

    ChildKind Kind() const override { return ChildKind::ValueTableChart; }
    // What the timer does every 100 ms: title, and a new picture when the table changed.
    void TimerTick();
    // Asks the worker for a picture of the table as it stands, unless the
    // picture asked for last shows the same. One picture is under way at a
    // time: what changes meanwhile is served by one more once it is done.
    void Recompose();
    // Pictures the worker finished so far.
    uint64_t PicturesComposed() const;
    // True when the picture on the screen is of the window's size and no
    // newer one is asked for or under way.
    bool PictureUpToDate() const;

protected:
    void Draw(ImageBuffer& dc, int cx, int cy) override;
    std::vector<int> EnabledButtons() const override;
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // What the worker draws: the table's cells on white at the window's size.
    struct TableJob {
        int width = 0;
        int height = 0;
        std::shared_ptr<const ValueTableCells> cells;
    };

    // The table's cells for the window's size, measured on the back buffer;
    // false when there is no shape or no buffer.
    bool GatherCells(ValueTableCells& out);
    // Gathers the cells and hands them to the worker when they changed.
    void PostPicture();
    // The worker's side: the posted job drawn.
    bool ComposePicture(ImageBuffer& back);
    // On this thread after the worker finished a picture.
    void PictureComposed();

    TableJob posted_;               // the cells of the picture asked for last
    bool pictureWanted_ = false;    // the table may have changed since the newest picture was asked for
    bool pictureUnderWay_ = false;  // a picture is posted and not yet finished
    std::mutex jobLock_;
    std::unique_ptr<TableJob> job_;              // posted, not yet taken by the worker
    std::unique_ptr<PictureComposer> composer_;  // last: it ends first
};

// Where messages to the user go (default: a warning box); tests replace it.
void SetChartMessageHandler(std::function<void(const std::string&)> handler);
