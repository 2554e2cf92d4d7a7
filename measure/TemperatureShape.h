// Measurement shapes: regions laid on a thermal picture (labelled points, a
// cross line, a rectangle, a rotated ellipse called circle, a polygon) whose
// raw minimum, maximum and average and their temperatures are sampled frame
// after frame into a history, drawn over the picture, saved to and loaded from
// measurement files (".acp") and exported as CSV.
//
// Coordinates are picture coordinates as doubles: x counts columns to the
// right, y counts rows of the raw frame in the order its image buffer holds
// them; a pixel is addressed by truncating toward zero. A view draws a point at
// ((x - ox) * sx, (y - oy) * sy) for its origin (ox, oy) and scale (sx, sy).
//
// Threads: everything runs on the user-interface thread (or on a playback scan
// worker while the user interface waits), except DrawOutline (and
// DrawOutlineWhile) and DrawRubberBand, which a live or playback window's
// picture composer calls for every picture on a thread of its own.
// The geometry (points, the points shape's point list) is guarded by the
// shape's own lock, which the drawing and every operation that changes the
// geometry take; the history, peaks and flags belong to the user-interface
// thread and drawing never touches them.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "imaging/ImageBuffer.h"
#include "platform/Time.h"

class ThermoTable;
namespace pyr {
class IniFile;
}

// The type codes of the shapes (TypeCode).
enum ShapeTypeCode : int32_t {
    ShapeTypeDot = 1,
    ShapeTypeCrossLine = 2,
    ShapeTypeRect = 3,
    ShapeTypeCircle = 4,
    ShapeTypePolygon = 5,
};

// The toolbox tool (MeasureTool of app/LumekApp.h) that draws a shape of a
// type: ToolDot for the points shape to ToolPolygon; ToolNone for an unknown
// type. A chart is titled with its shape's word by it, however the shape came.
int ShapeTool(int32_t typeCode);

// The "Type" codes of measurement files (section "Chart").
enum MeasureFileType : int32_t {
    FileTypeDot = 0,
    FileTypeCrossLine = 1,
    FileTypeRect = 2,
    FileTypeCircle = 3,
    FileTypePolygon = 5,
};

// A handle is hit when the mouse lies closer than this in x and in y.
inline constexpr double kHandleReach = 5.0;
// The second click of a circle closer than this to the first, in x or in y, is refused.
inline constexpr double kCircleMinClickDistance = 5.0;
// Start values of a sample's raw minimum and of the live minimum peak.
inline constexpr int32_t kRawMinStart = 1000000;
inline constexpr int32_t kRawMaxStart = -1;
// Raw values that may move the peaks.
inline constexpr int32_t kPeakRawLow = 0;
inline constexpr int32_t kPeakRawHigh = 16383;
// Number of default point colours and of point labels before they repeat with a number.
inline constexpr size_t kPointColourCount = 26;
inline constexpr size_t kPointLabelCount = 26;
// The words for minimum, maximum, average and peak hold in MeasureLabelTable.
inline constexpr size_t kLabelWordMin = 26;
inline constexpr size_t kLabelWordMax = 27;
inline constexpr size_t kLabelWordAvg = 28;
inline constexpr size_t kLabelWordPeak = 29;

// The default colour of the n-th point (0x00BBGGRR), repeating every 26.
ColorRef DefaultPointColor(size_t n);
// The label of point i: "Ａ" to "Ｚ", then "Ａ2" ... (MeasureLabelTable).
std::string PointLabel(size_t i);

struct ShapePoint {
    double x = 0.0;
    double y = 0.0;
    bool operator==(const ShapePoint&) const = default;
};

// One entry of an area shape's history. Temperatures are converted with
// emissivity 1.0; a pixel whose temperature is missing (-999) counts in the
// raw values but not in the temperatures. With no pixel counted the
// temperatures are 0; with pixels but none with a temperature they are -999.
struct TemperatureSample {
    int32_t PixelCount = 0;
    int64_t RawSum = 0;
    float TempSum = 0.0f;
    int32_t RawMin = kRawMinStart;
    int32_t RawMax = kRawMaxStart;
    int32_t RawAvg = 0;        // RawSum / PixelCount, truncated
    float TempMin = 0.0f;
    float TempMax = 0.0f;
    float TempAvg = 0.0f;      // TempSum / TempCount
    uint32_t TimeMs = 0;
    int32_t TempCount = 0;     // counted pixels that have a temperature
    // The table the sample was taken with (a recording may change tables from
    // frame to frame); the charts convert its raw values with it. Owned by the
    // shape's window, which outlives the shape; null for a sample made elsewhere.
    const ThermoTable* Table = nullptr;
};

// One reading of a point.
struct DotReading {
    int32_t Raw = 0;
    float Temp = 0.0f;
    uint32_t TimeMs = 0;
    const ThermoTable* Table = nullptr;  // as TemperatureSample::Table
};

// One point of the points shape.
struct DotPoint {
    double X = 0.0;
    double Y = 0.0;
    ColorRef Color = 0;
    int32_t Show = 1;
    std::vector<DotReading> Readings;
};

// Chart layout passed to the chart operations (the chart windows fill them in).
struct ChartFonts {
    LogFont Min;
    LogFont Max;
    LogFont Avg;
};

// A chart's curves as lines through the pixels of its plot: what PlotCurves
// draws, gathered from a shape's history on the shape's thread and drawn on
// any thread (it refers to nothing of the shape or its tables).
struct ChartCurves {
    PixRect plot{};
    std::vector<CanvasPoint> points;  // every curve's points, one curve after another
    std::vector<size_t> ends;         // curve i runs to points[ends[i] - 1]
    std::vector<ColorRef> colours;    // curve i's colour
    bool leaveOutCovered = false;     // many curves: leave out those under later ones

    void Clear();
    // Draws the curves in order, each 2 pixels wide, inside the plot (to
    // which the caller clips); the picture is that of drawing every curve.
    void Draw(ImageBuffer& dc) const;
};

// A value table as DrawValueTable draws it: the header words, the table's
// lines and the values, each where it goes, gathered from a shape on the
// shape's thread and drawn on any thread (it refers to nothing of the shape
// or its tables). What cannot show in the picture it was gathered for is
// left out: a header whose cell is empty or outside the picture, a line
// drawn before at the same place or outside, a value whose text lies
// outside; the picture is that of drawing all of them.
struct ValueTableCells {
    struct Word {
        int32_t x = 0;
        int32_t y = 0;
        std::string text;
        ColorRef colour = 0;
        PixRect clip{};  // headers only: the header's cell
    };
    std::vector<Word> headers;     // in the picture's own font, each clipped to its cell
    std::vector<int32_t> columnXs; // a line from top to bottom at each
    int32_t top = 0;
    int32_t bottom = 0;
    PixRect underHeaders{};        // the line under the headers: left to right at top
    bool drawn = false;            // false: nothing at all (no table)
    LogFont valueFont;             // the values' font
    std::vector<Word> values;

    void Clear();
    // Draws the table on the caller's canvas (its font afterwards: the
    // values' font when it had none of its own, as drawing the table left it).
    void Draw(ImageBuffer& dc) const;
    // Whether the two draw the same picture.
    bool operator==(const ValueTableCells& other) const;
};

// Puts the view's pen back when a shape has drawn with pens of its own.
class PenKeeper {
public:
    explicit PenKeeper(ImageBuffer& dc);
    ~PenKeeper();
    PenKeeper(const PenKeeper&) = delete;
    PenKeeper& operator=(const PenKeeper&) = delete;

private:
    ImageBuffer& dc_;
    bool had_;
    PenSpec pen_;
};

class CTemperatureBase {
public:
    CTemperatureBase(const CTemperatureBase&) = delete;
    CTemperatureBase& operator=(const CTemperatureBase&) = delete;

    // ---- the virtual operations, in their order ----
    virtual ~CTemperatureBase();
    // Moves handle index to (x, y); 1 when moved, else 0.
    virtual int SetVertex(int index, double x, double y);
    // One click of the creation; 1 when the shape is complete.
    virtual int AddVertex(double x, double y) = 0;
    // The finished shape's outline with the view's pen.
    virtual void DrawOutline(ImageBuffer& dc, double ox, double oy, double sx, double sy) const = 0;
    // The same for a drawing that may be called off: a shape of many parts
    // (the points shape's thousands of points) stops between its parts once
    // goOn reads 0; any other shape draws whole.
    virtual void DrawOutlineWhile(ImageBuffer& dc, double ox, double oy, double sx, double sy,
                                  const std::atomic<int>& goOn) const {
        (void)goOn;
        DrawOutline(dc, ox, oy, sx, sy);
    }
    // The shape while it is being drawn; (mx, my) the mouse in picture coordinates.
    virtual void DrawRubberBand(ImageBuffer& dc, double ox, double oy, double sx, double sy,
                                double mx, double my) const = 0;
    // Takes a sample of a 16-bit raw frame when one is due: 1 taken, 0 not due.
    virtual int TakeSample(const ImageBuffer& frame, uint32_t timeMs, const ThermoTable& table);
    // Accumulates the shape's pixels of the frame into the sample; 1.
    virtual int ComputeStats(const ImageBuffer& frame, TemperatureSample& sample,
                             const ThermoTable& table) = 0;
    // Index of the handle under (x, y), or -1.
    virtual int HitVertex(double x, double y) const;
    // Prepares what sampling needs for a frame of this size (the polygon's mask); 1.
    virtual int Fill(const ImageBuffer& frame);
    // Whether a sample is due at timeMs.
    virtual bool IsSampleDue(uint32_t timeMs) const;
    // Chart operations: seconds by which a curve chart shifts its time axis so
    // that the newest sample stays at three quarters of it.
    virtual int ChartScroll(int xmin, int xmax) const;
    // The curves, legend and value table of the chart windows and their hit
    // tests (measure/ChartDrawing.cpp). Raw values are converted with the table
    // each sample was taken with (the given table when it has none); the area
    // shapes with emissivity 1.0, the points shape with the chart's. Drawing
    // reads the history and never writes into it; the hit tests with toggle 1
    // flip a series' Show flag (the value table's peak column also resets the
    // peaks).
    // PlotCurves: the shown series over time, decimated to the pixel columns,
    // inside (left, top, right, bottom), to which the caller clips; a curve
    // that lies wholly under those drawn after it is left out (the picture
    // is the same). It draws what GatherCurves gathers.
    virtual int PlotCurves(ImageBuffer& dc, int left, int top, int right, int bottom, int ymin,
                           int ymax, int xmin, int xmax, const ThermoTable* table, float emissivity);
    // What PlotCurves draws, gathered into out (its storage kept) to be drawn
    // later, on any thread; the same result as PlotCurves. Readings before
    // the axis are found by a binary search while the samples came in time
    // order (SampleTimesInOrder), else by looking at each.
    virtual int GatherCurves(ChartCurves& out, int left, int top, int right, int bottom, int ymin,
                             int ymax, int xmin, int xmax, const ThermoTable* table, float emissivity);
    virtual int DrawLegend(ImageBuffer& dc, int x, int top, int right, int bottom,
                           const ThermoTable* table, float emissivity, int unit);
    virtual int HitLegend(ImageBuffer& dc, int x, int top, int right, int bottom, int mx, int my,
                          int toggle);
    virtual int HitValueTable(ImageBuffer& dc, int left, int top, int right, int bottom, int mx,
                              int my, int toggle);
    // Writes the history as CSV (unit 0 whole degrees, 1 one decimal; format
    // 0 to 5 of the time texts). 1 when the file was written, else 0 (nothing
    // to write, or it could not be written; an existing file then stays).
    virtual int ExportCsv(const std::string& path, const ThermoTable* table, float emissivity,
                          int unit, int format) const;
    int DrawValueTable(ImageBuffer& dc, int left, int top, int right, int bottom, const ThermoTable* table,
                       float emissivity, int unit, const ChartFonts& fonts);
    // What DrawValueTable draws into dc (which measures the text and bounds
    // what can be seen), gathered into out; DrawValueTable is this and
    // out.Draw. Same result.
    virtual int GatherValueTable(ValueTableCells& out, ImageBuffer& dc, int left, int top, int right, int bottom,
                                 const ThermoTable* table, float emissivity, int unit, const ChartFonts& fonts);
    // Reads the shape's section of a measurement file into a new shape; 1 when
    // read, 0 when the file or its section is refused (the shape unchanged).
    virtual int LoadFromFile(const std::string& path) = 0;
    // Writes the shape into a measurement file, keeping the file's other
    // keys; 1 when written, 0 when the shape cannot be saved or the file
    // could not be read or written.
    virtual int SaveToFile(const std::string& path) const = 0;

    // ---- geometry ----
    // A copy of the points, taken under the lock.
    std::vector<ShapePoint> Points() const;
    size_t PointCount() const;
    // Whether a sample has been taken (FirstTime is then valid, even when 0).
    bool HasFirstSample() const { return hasFirstSample_; }
    // Whether every sample so far came no earlier than the one before and
    // within 2^32 ms of the first (the history's times then ascend from its
    // first entry, and so do each point's readings): a player going back in
    // its recording samples out of order.
    bool SampleTimesInOrder() const { return timesInOrder_; }
    // The history as a chart plots it: contiguous, oldest first.
    const std::vector<TemperatureSample>& History() const { return history_; }
    void ClearHistory();

    // ---- fields, used in place by the windows ----
    const int32_t TypeCode;
    int32_t Live = 0;            // 1: keep only the newest sample and track the peaks
    int32_t PeakMin = kRawMinStart;
    int32_t PeakMax = kRawMaxStart;
    int32_t RawLow = kPeakRawLow;
    int32_t RawHigh = kPeakRawHigh;
    ColorRef MinColor = 0xFF0000;
    int32_t MinShow = 1;
    ColorRef MaxColor = 0x0000FF;
    int32_t MaxShow = 1;
    ColorRef AvgColor = 0x00FF00;
    int32_t AvgShow = 1;
    ColorRef PeakColor = 0x0000FF;
    int32_t PeakShow = 1;
    int32_t IntervalMs = 0;
    uint32_t FirstTime = 0;
    uint32_t LastTime = 0;
    int64_t SampleCount = 0;
    pyr::SystemTime FirstClock;
    int32_t ShowElapsed = 1;

protected:
    explicit CTemperatureBase(int32_t typeCode) : TypeCode(typeCode) {}

    // A picture coordinate truncated toward zero to a pixel index (kept
    // inside the 32-bit range).
    static int32_t PixelCoord(double v);
    // Screen position of a picture coordinate, truncated.
    static int32_t ScreenX(double x, double ox, double sx);
    static int32_t ScreenY(double y, double oy, double sy);

    // Shift of a time axis xmin to xmax for a history spanning span seconds.
    static int ScrollForSpan(int64_t span, int xmin, int xmax);
    // Records a taken sample's time (first time and clock, count, last time).
    void NoteSampleTaken(uint32_t timeMs);

    // Measurement file helpers shared by the area shapes: the points and the
    // six series keys in one section. requiredPoints < 0: any number, with
    // "Count" written first.
    int SaveAreaShape(const std::string& path, int32_t fileType, const char* section,
                      int requiredPoints) const;
    int LoadAreaShape(const std::string& path, const char* section, int fixedPoints);
    // Whether points may be stored and read back: finite numbers (a point
    // may lie left of or above the picture).
    static bool StorablePoints(const std::vector<ShapePoint>& points);
    // Called with the lock held after the geometry changed.
    virtual void GeometryChanged() {}

    mutable std::mutex lock_;
    std::vector<ShapePoint> points_;
    std::vector<TemperatureSample> history_;

private:
    bool hasFirstSample_ = false;
    bool timesInOrder_ = true;   // kept through ClearHistory: a points shape keeps its readings
    int64_t elapsedAtLast_ = 0;  // ms from the first sample to the newest
};
