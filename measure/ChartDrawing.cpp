// The chart operations of the shapes: curves, legend, value table and their
// hit tests. The area shapes share one implementation (three series: minimum,
// maximum, average, and the value table's peak hold); the points shape draws
// one series per point.
#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/LumekApp.h"
#include "camera/thermo/ThermoTable.h"
#include "measure/CurveCover.h"
#include "measure/Shapes.h"
#include "platform/Number.h"

namespace {

constexpr ColorRef kHiddenGrey = 0xA8A8A8;
constexpr ColorRef kHaloGrey = 0xC0C0C0;
constexpr ColorRef kTableLineColour = 0x000000;
constexpr int32_t kCurveWidth = 2;  // curves are 2 pixels wide
constexpr int32_t kLegendIndent = 10;
constexpr int32_t kLegendOffset = 50;  // the minimum's row lies this far below the middle, the maximum's above
constexpr int32_t kDotRowPitch = 30;
constexpr int32_t kDotHitWidths = 3;   // a point's legend row answers over three times its label's width
constexpr int32_t kFontStep = 2;
constexpr int32_t kValueTableColumns = 4;
constexpr const char* kMeasureText = "0000";
constexpr int kUnitWhole = 0;
constexpr int kUnitTenth = 1;

ColorRef ShownColour(ColorRef colour, int32_t show) { return show ? colour : kHiddenGrey; }

// A raw value converted with the table it was taken with, else the given one.
float Convert(const ThermoTable* own, const ThermoTable* given, int32_t raw, float emissivity) {
    const ThermoTable* table = own ? own : given;
    if (table == nullptr || raw < 0) return kNoTemperature;
    return table->RawToTemperature(uint32_t(raw), emissivity);
}

// A temperature in the chart's unit: nothing when it is missing or the unit
// is unknown.
std::string ValueText(float t, int unit) {
    if (unit != kUnitWhole && unit != kUnitTenth) return std::string();
    if (t == kNoTemperature) return std::string();
    return pyr::FormatDouble(unit == kUnitWhole ? "%.0f" : "%.1f", t);
}

// A screen coordinate kept inside what the canvas takes.
int32_t Pixel(double v) {
    constexpr double kLimit = 1 << 28;
    if (!(v > -kLimit)) return -(1 << 28);
    if (!(v < kLimit)) return 1 << 28;
    return int32_t(v);
}

// Collects a curve's points, keeping of every run of points in one pixel
// column only the first, the lowest, the highest and the last: the line
// through them covers the same pixels as the line through all of them.
class ColumnDecimator {
public:
    // Appends to out.
    explicit ColumnDecimator(std::vector<CanvasPoint>& out) : out_(out), start_(out.size()) {}

    void Add(int32_t x, int32_t y) {
        if (have_ && x == x_) {
            lo_ = std::min(lo_, y);
            hi_ = std::max(hi_, y);
            last_ = y;
            return;
        }
        Flush();
        have_ = true;
        x_ = x;
        first_ = lo_ = hi_ = last_ = y;
    }

    void Flush() {
        if (!have_) return;
        have_ = false;
        Push(first_);
        Push(lo_);
        Push(hi_);
        Push(last_);
    }

private:
    void Push(int32_t y) {
        if (out_.size() > start_ && out_.back().x == x_ && out_.back().y == y) return;
        out_.push_back({x_, y});
    }

    std::vector<CanvasPoint>& out_;
    size_t start_;  // this curve's first point in out_
    bool have_ = false;
    int32_t x_ = 0, first_ = 0, lo_ = 0, hi_ = 0, last_ = 0;
};

// A curve kCurveWidth pixels wide: the one-pixel line through the points
// drawn once for every pixel of a kCurveWidth square. A wide pen's outline
// costs a great deal more to fill for the zigzags of a decimated curve; the
// pixels are the same.
void DrawCurveLine(ImageBuffer& dc, std::vector<CanvasPoint>& points, ColorRef colour) {
    static_assert(kCurveWidth == 2, "the steps below walk a 2 x 2 square");
    // From each offset to the next: (0, 0), (1, 0), (0, 1), (1, 1).
    constexpr CanvasPoint kSteps[4] = {{0, 0}, {1, 0}, {-1, 1}, {1, 0}};
    if (points.size() < 2) return;
    dc.SetPen(1, colour);
    ImageCanvas& c = dc.Canvas();
    for (const CanvasPoint& step : kSteps) {
        if (step.x || step.y)
            for (CanvasPoint& p : points) {
                p.x += step.x;
                p.y += step.y;
            }
        c.Polyline(points.data(), int32_t(points.size()));
    }
}

// The plot's scales and the mapping of one reading to a point.
struct PlotFrame {
    int left, bottom, xmin, ymin;
    double sx, sy;
    uint32_t t0;
    // Readings d ms after t0 with d / 1000 below xmin are before the axis,
    // with d / 1000 above xmax past it: d below skipBelow, d from endAt on.
    int64_t skipBelow, endAt;

    // -1 before the axis, 1 past it (the series ends), 0 inside.
    int Where(uint32_t timeMs) const {
        const int64_t d = timeMs - t0;
        if (d < skipBelow) return -1;
        return d >= endAt ? 1 : 0;
    }
    int32_t X(uint32_t timeMs) const {
        const uint32_t d = timeMs - t0;
        return left + Pixel((d / 1000.0 - xmin) * sx);
    }
    int32_t Y(float t) const { return bottom - Pixel((double(t) * 10.0 - ymin) * sy); }
};

bool MakePlotFrame(int left, int top, int right, int bottom, int ymin, int ymax, int xmin, int xmax, uint32_t t0,
                   PlotFrame& f) {
    if (xmax <= xmin || ymax <= ymin) return false;
    f = PlotFrame{left,
                  bottom,
                  xmin,
                  ymin,
                  double(right - left) / (double(xmax) - xmin),
                  double(bottom - top) / (double(ymax) - ymin),
                  t0,
                  xmin > 0 ? int64_t(xmin) * 1000 : 0,
                  xmax >= 0 ? (int64_t(xmax) + 1) * 1000 : 0};
    return true;
}

// The first of n readings not before the axis, each at timeOf(i): found by
// halving while the readings ascend in time from t0 (inOrder), else 0 (each
// reading is then looked at).
template <class TimeOf>
size_t FirstOnAxis(const PlotFrame& f, size_t n, TimeOf timeOf, bool inOrder) {
    if (!inOrder) return 0;
    size_t lo = 0, hi = n;
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (f.Where(timeOf(mid)) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// Collects one curve, decimated, appending it to points: the readings get(i)
// for i from first below n, each (time, raw, table).
template <class Get>
void CollectCurve(const PlotFrame& f, size_t first, size_t n, Get get, const ThermoTable* table, float emissivity,
                  std::vector<CanvasPoint>& points) {
    ColumnDecimator curve(points);
    for (size_t i = first; i < n; ++i) {
        uint32_t timeMs;
        int32_t raw;
        const ThermoTable* own;
        get(i, timeMs, raw, own);
        const int where = f.Where(timeMs);
        if (where < 0) continue;
        if (where > 0) break;
        const float t = Convert(own, table, raw, emissivity);
        if (t == kNoTemperature) continue;
        curve.Add(f.X(timeMs), f.Y(t));
    }
    curve.Flush();
}

// One series of an area shape.
struct AreaSeries {
    size_t word;
    int32_t offset;  // legend row, from the middle
    int32_t TemperatureSample::*raw;
    ColorRef colour;
    int32_t* show;
};

// The value table's columns: header cells h0 high on top of columns w wide.
struct TableLayout {
    int32_t h0;
    int32_t w;
    PixRect Header(int left, int top, int i) const { return {left + i * w, top, left + (i + 1) * w, top + h0}; }
};

bool Inside(const PixRect& r, int x, int y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

// Gathers a value table into cells as it is drawn into dc, leaving out what
// cannot show in dc's picture: headers, lines and values that lie outside
// it, headers whose cell is empty (more columns than pixels) and lines at
// the place of one before.
class TableGatherer {
public:
    TableGatherer(ValueTableCells& out, ImageBuffer& dc, int left, int top, int right, int bottom,
                  const TableLayout& t)
        : out_(out), dc_(dc), left_(left), top_(top), bottom_(bottom), t_(t) {
        out_.Clear();
        out_.drawn = true;
        out_.top = top;
        out_.bottom = bottom;
        out_.underHeaders = PixRect{left, top + t.h0, right, top + t.h0};
    }

    // Whether column i's header cell can show anything.
    bool HeaderShows(int i) const {
        const PixRect cell = t_.Header(left_, top_, i);
        return cell.right > cell.left && cell.bottom > cell.top && Meets(cell.left, cell.top, cell.right, cell.bottom);
    }

    // The header word of a column: centred, or from the column's left edge
    // clipped to the cell when it is wider.
    void Header(int i, const std::string& word, ColorRef colour) {
        if (!HeaderShows(i)) return;
        const PixRect cell = t_.Header(left_, top_, i);
        const CanvasSize size = dc_.Canvas().TextExtent(word);
        const int32_t w = cell.right - cell.left;
        const int32_t x = size.width > w ? cell.left : cell.left + (w - size.width) / 2;
        out_.headers.push_back({x, cell.top, word, colour, cell});
    }

    // The lines at the columns' right edges (the one under the headers is always there).
    void Lines(int columns) {
        if (std::max(top_, bottom_) < 0 || std::min(top_, bottom_) >= dc_.Height()) return;
        for (int i = 0; i < columns; ++i) {
            const int32_t x = left_ + (i + 1) * t_.w;
            if (x < 0 || x >= dc_.Width()) continue;
            if (!out_.columnXs.empty() && out_.columnXs.back() == x) continue;
            out_.columnXs.push_back(x);
        }
    }

    // The values centred in their columns below the headers, in the largest
    // font (from the first of the chart's fonts) in which the fitting text
    // fits a column and the height left; the buffer's own font when none does.
    void Values(const LogFont& base, const std::vector<std::string>& texts, const std::vector<ColorRef>& colours,
                size_t fitIndex) {
        ImageCanvas& c = dc_.Canvas();
        const bool hadFont = dc_.HasFont();
        const LogFont saved = dc_.Font();
        const int32_t available = bottom_ - top_ - t_.h0;
        bool fitted = false;
        for (int32_t height = available; height > 0; height -= kFontStep) {
            LogFont font = base;
            font.height = height;
            dc_.SelectFont(font);
            const CanvasSize size = c.TextExtent(texts[fitIndex]);
            if (size.width <= t_.w && size.height <= available) {
                fitted = true;
                break;
            }
        }
        if (!fitted) dc_.SelectFont(hadFont ? saved : LogFont{});
        out_.valueFont = dc_.Font();
        // Of many points the values are few different texts: each is measured once.
        std::unordered_map<std::string, CanvasSize> sizes;
        const int32_t y = top_ + t_.h0;
        for (size_t i = 0; i < texts.size(); ++i) {
            if (texts[i].empty()) continue;
            auto known = sizes.find(texts[i]);
            if (known == sizes.end()) known = sizes.emplace(texts[i], c.TextExtent(texts[i])).first;
            const CanvasSize size = known->second;
            const int32_t x = left_ + int32_t(i) * t_.w + (t_.w - size.width) / 2;
            // A glyph may reach a little past its text's box: a text height around it is kept.
            const int32_t m = std::max(size.height, 1);
            if (!Meets(x - m, y - m, x + size.width + m, y + size.height + m)) continue;
            out_.values.push_back({x, y, texts[i], colours[i], PixRect{}});
        }
        dc_.SelectFont(hadFont ? saved : LogFont{});
    }

private:
    // Whether (left, top, right, bottom) reaches into dc's picture.
    bool Meets(int32_t left, int32_t top, int32_t right, int32_t bottom) const {
        return right > 0 && left < dc_.Width() && bottom > 0 && top < dc_.Height();
    }

    ValueTableCells& out_;
    ImageBuffer& dc_;
    int left_, top_, bottom_;
    TableLayout t_;
};

} // namespace

// ---------------------------------------------------------------------------
// Curves gathered for drawing

void ChartCurves::Clear() {
    plot = PixRect{};
    points.clear();
    ends.clear();
    colours.clear();
    leaveOutCovered = false;
}

void ChartCurves::Draw(ImageBuffer& dc) const {
    const size_t n = colours.size();
    std::vector<char> shows(n, 1);
    if (leaveOutCovered) {
        CurveCover cover(plot);
        for (size_t i = n; i-- > 0;) {
            const size_t start = i == 0 ? 0 : ends[i - 1];
            shows[i] = cover.AddBehind(points.data() + start, ends[i] - start);
        }
    }
    PenKeeper keep(dc);
    std::vector<CanvasPoint> curve;
    for (size_t i = 0; i < n; ++i) {
        if (!shows[i]) continue;
        const size_t start = i == 0 ? 0 : ends[i - 1];
        curve.assign(points.begin() + long(start), points.begin() + long(ends[i]));
        DrawCurveLine(dc, curve, colours[i]);
    }
}

// ---------------------------------------------------------------------------
// Value tables gathered for drawing

void ValueTableCells::Clear() { *this = ValueTableCells{}; }

namespace {

bool SameRect(const PixRect& a, const PixRect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

bool SameWords(const std::vector<ValueTableCells::Word>& a, const std::vector<ValueTableCells::Word>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& p, const auto& q) {
        return p.x == q.x && p.y == q.y && p.colour == q.colour && SameRect(p.clip, q.clip) && p.text == q.text;
    });
}

} // namespace

bool ValueTableCells::operator==(const ValueTableCells& o) const {
    return drawn == o.drawn && top == o.top && bottom == o.bottom && SameRect(underHeaders, o.underHeaders) &&
           columnXs == o.columnXs && SameFont(valueFont, o.valueFont) && SameWords(headers, o.headers) &&
           SameWords(values, o.values);
}

void ValueTableCells::Draw(ImageBuffer& dc) const {
    if (!drawn) return;
    ImageCanvas& c = dc.Canvas();
    for (const Word& h : headers) {
        CanvasClip clip(c, h.clip);
        c.Text(h.x, h.y, h.text, h.colour);
    }
    {
        PenKeeper keep(dc);
        dc.SetPen(1, kTableLineColour);
        for (int32_t x : columnXs) {
            c.MoveTo(x, top);
            c.LineTo(x, bottom);
        }
        c.MoveTo(underHeaders.left, underHeaders.top);
        c.LineTo(underHeaders.right, underHeaders.top);
    }
    const bool hadFont = dc.HasFont();
    const LogFont saved = dc.Font();
    dc.SelectFont(valueFont);
    for (const Word& v : values) c.Text(v.x, v.y, v.text, v.colour);
    dc.SelectFont(hadFont ? saved : LogFont{});
}

// ---------------------------------------------------------------------------
// Area shapes

namespace {

std::array<AreaSeries, 3> SeriesOf(CTemperatureBase& s) {
    return {{{kLabelWordMin, kLegendOffset, &TemperatureSample::RawMin, s.MinColor, &s.MinShow},
             {kLabelWordMax, -kLegendOffset, &TemperatureSample::RawMax, s.MaxColor, &s.MaxShow},
             {kLabelWordAvg, 0, &TemperatureSample::RawAvg, s.AvgColor, &s.AvgShow}}};
}

} // namespace

int CTemperatureBase::PlotCurves(ImageBuffer& dc, int left, int top, int right, int bottom, int ymin, int ymax,
                                 int xmin, int xmax, const ThermoTable* table, float emissivity) {
    ChartCurves curves;
    const int result = GatherCurves(curves, left, top, right, bottom, ymin, ymax, xmin, xmax, table, emissivity);
    curves.Draw(dc);
    return result;
}

int CTemperatureBase::GatherCurves(ChartCurves& out, int left, int top, int right, int bottom, int ymin, int ymax,
                                   int xmin, int xmax, const ThermoTable* table, float) {
    out.Clear();
    out.plot = PixRect{left, top, right, bottom};
    PlotFrame f;
    if (history_.empty() || !MakePlotFrame(left, top, right, bottom, ymin, ymax, xmin, xmax,
                                           history_.front().TimeMs, f))
        return 1;
    // One pass over the history feeds the three curves.
    const std::array<AreaSeries, 3> series = SeriesOf(*this);
    std::array<std::vector<CanvasPoint>, 3> points;
    ColumnDecimator curves[3] = {ColumnDecimator(points[0]), ColumnDecimator(points[1]), ColumnDecimator(points[2])};
    const bool shown[3] = {*series[0].show != 0, *series[1].show != 0, *series[2].show != 0};
    const size_t first = FirstOnAxis(
        f, history_.size(), [&](size_t i) { return history_[i].TimeMs; }, SampleTimesInOrder());
    for (size_t k = first; k < history_.size(); ++k) {
        const TemperatureSample& s = history_[k];
        const int where = f.Where(s.TimeMs);
        if (where < 0) continue;
        if (where > 0) break;
        const int32_t x = f.X(s.TimeMs);
        for (int i = 0; i < 3; ++i) {
            if (!shown[i]) continue;
            const float t = Convert(s.Table, table, s.*series[size_t(i)].raw, 1.0f);
            if (t != kNoTemperature) curves[i].Add(x, f.Y(t));
        }
    }
    for (int i = 0; i < 3; ++i) {
        curves[i].Flush();
        if (!shown[i]) continue;
        out.points.insert(out.points.end(), points[size_t(i)].begin(), points[size_t(i)].end());
        out.ends.push_back(out.points.size());
        out.colours.push_back(series[size_t(i)].colour);
    }
    return 1;
}

int CTemperatureBase::DrawLegend(ImageBuffer& dc, int x, int top, int, int bottom, const ThermoTable* table, float,
                                 int unit) {
    ImageCanvas& c = dc.Canvas();
    const int mid = (top + bottom) / 2;
    for (const AreaSeries& series : SeriesOf(*this)) {
        const std::string& word = MeasureLabelTable[series.word];
        const CanvasSize size = c.TextExtent(word);
        const ColorRef colour = ShownColour(series.colour, *series.show);
        c.Text(x + kLegendIndent, mid - size.height + series.offset, word, colour);
        if (table == nullptr || history_.empty()) continue;
        const TemperatureSample& newest = history_.back();
        const std::string value = ValueText(Convert(newest.Table, table, newest.*series.raw, 1.0f), unit);
        if (value.empty()) continue;
        const CanvasSize valueSize = c.TextExtent(value);
        c.Text(x + kLegendIndent + (size.width - valueSize.width) / 2, mid + series.offset, value, colour);
    }
    return 1;
}

int CTemperatureBase::HitLegend(ImageBuffer& dc, int x, int top, int, int bottom, int mx, int my, int toggle) {
    ImageCanvas& c = dc.Canvas();
    const int mid = (top + bottom) / 2;
    int index = 0;
    for (const AreaSeries& series : SeriesOf(*this)) {
        ++index;
        const CanvasSize size = c.TextExtent(MeasureLabelTable[series.word]);
        const PixRect box{x + kLegendIndent, mid + series.offset - size.height, x + kLegendIndent + size.width,
                          mid + series.offset + size.height};
        if (!Inside(box, mx, my)) continue;
        if (toggle == 1) *series.show = !*series.show;
        return index;
    }
    return 0;
}

int CTemperatureBase::DrawValueTable(ImageBuffer& dc, int left, int top, int right, int bottom,
                                     const ThermoTable* table, float emissivity, int unit, const ChartFonts& fonts) {
    ValueTableCells cells;
    const int drawn = GatherValueTable(cells, dc, left, top, right, bottom, table, emissivity, unit, fonts);
    cells.Draw(dc);
    return drawn;
}

int CTemperatureBase::GatherValueTable(ValueTableCells& out, ImageBuffer& dc, int left, int top, int right,
                                       int bottom, const ThermoTable* table, float, int unit,
                                       const ChartFonts& fonts) {
    out.Clear();
    if (history_.empty()) return 1;
    const TableLayout t{dc.Canvas().TextExtent(kMeasureText).height, (right - left) / kValueTableColumns};
    TableGatherer gather(out, dc, left, top, right, bottom, t);
    const TemperatureSample& s = history_.front();
    const auto series = SeriesOf(*this);
    const int32_t raws[kValueTableColumns] = {s.RawMin, s.RawMax, s.RawAvg, PeakMax};
    std::vector<std::string> texts;
    std::vector<ColorRef> colours;
    for (int i = 0; i < kValueTableColumns; ++i) {
        const bool peak = i == kValueTableColumns - 1;
        const ColorRef colour = peak ? ShownColour(PeakColor, PeakShow)
                                     : ShownColour(series[size_t(i)].colour, *series[size_t(i)].show);
        gather.Header(i, MeasureLabelTable[peak ? kLabelWordPeak : series[size_t(i)].word], colour);
        texts.push_back(ValueText(Convert(s.Table, table, raws[i], 1.0f), unit));
        colours.push_back(colour);
    }
    gather.Lines(kValueTableColumns);
    gather.Values(fonts.Min, texts, colours, 1);
    return 1;
}

int CTemperatureBase::HitValueTable(ImageBuffer& dc, int left, int top, int right, int bottom, int mx, int my,
                                    int toggle) {
    if (history_.empty()) return 0;
    const TableLayout t{dc.Canvas().TextExtent(kMeasureText).height, (right - left) / kValueTableColumns};
    int32_t* shows[kValueTableColumns] = {&MinShow, &MaxShow, &AvgShow, &PeakShow};
    for (int i = 0; i < kValueTableColumns; ++i) {
        if (!Inside(t.Header(left, top, i), mx, my)) continue;
        if (toggle == 1) *shows[i] = !*shows[i];
        return i + 1;
    }
    const PixRect peakColumn{left + (kValueTableColumns - 1) * t.w, top + t.h0, left + kValueTableColumns * t.w,
                             bottom};
    if (toggle == 1 && Inside(peakColumn, mx, my)) {
        PeakMin = kRawMinStart;
        PeakMax = kRawMaxStart;
        return kValueTableColumns;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Points shape (the point list changes only on this thread, which reads it here without the lock)

int CTemperatureDot::GatherCurves(ChartCurves& out, int left, int top, int right, int bottom, int ymin, int ymax,
                                  int xmin, int xmax, const ThermoTable* table, float emissivity) {
    out.Clear();
    out.plot = PixRect{left, top, right, bottom};
    // Of many points most curves lie under those drawn after them: only the
    // ones that may show are drawn.
    out.leaveOutCovered = true;
    if (dots_.empty() || dots_.front().Readings.empty()) return 0;
    PlotFrame f;
    if (!MakePlotFrame(left, top, right, bottom, ymin, ymax, xmin, xmax, dots_.front().Readings.front().TimeMs, f))
        return 1;
    // Every shown point's curve, in drawing order.
    const bool inOrder = SampleTimesInOrder();
    for (const DotPoint& p : dots_) {
        if (!p.Show) continue;
        const auto get = [&](size_t i, uint32_t& timeMs, int32_t& raw, const ThermoTable*& own) {
            const DotReading& r = p.Readings[i];
            timeMs = r.TimeMs;
            raw = r.Raw;
            own = r.Table;
        };
        const size_t first =
            FirstOnAxis(f, p.Readings.size(), [&](size_t i) { return p.Readings[i].TimeMs; }, inOrder);
        CollectCurve(f, first, p.Readings.size(), get, table, emissivity, out.points);
        out.ends.push_back(out.points.size());
        out.colours.push_back(p.Color);
    }
    return 1;
}

namespace {

// The offset of the first of n legend rows from the middle.
int64_t DotRowsOffset(size_t n) { return -int64_t(kDotRowPitch) * int64_t(n / 2) + (n % 2 == 0 ? kDotRowPitch / 2 : 0); }

// The top of legend row i of n rows, each h high, centred on mid.
int32_t DotRowTop(int mid, int32_t h, size_t n, size_t i) {
    return int32_t(mid - h / 2 + DotRowsOffset(n) + int64_t(kDotRowPitch) * int64_t(i));
}

int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// The rows [first, last) of n whose text (about h high, with its one-pixel
// halo) may reach into top to bottom: of thousands of points a legend shows a
// few rows, and only those are measured and written. The margin of two text
// heights and a row keeps every row that reaches in.
std::pair<size_t, size_t> DotRowsWithin(int mid, int top, int bottom, int32_t h, size_t n) {
    const int64_t margin = 2 * int64_t(std::max(h, 0)) + kDotRowPitch;
    const int64_t base = mid + DotRowsOffset(n);
    const int64_t first = std::max<int64_t>(0, FloorDiv(top - base - margin, kDotRowPitch));
    const int64_t last = std::min<int64_t>(int64_t(n), FloorDiv(bottom - base + margin, kDotRowPitch) + 1);
    return {size_t(first), size_t(std::max(first, last))};
}

} // namespace

int CTemperatureDot::DrawLegend(ImageBuffer& dc, int x, int top, int, int bottom, const ThermoTable* table,
                                float emissivity, int unit) {
    ImageCanvas& c = dc.Canvas();
    const int mid = (top + bottom) / 2;
    // The caller clips the legend to top .. bottom: rows outside it are not written.
    const auto [first, last] = DotRowsWithin(mid, top, bottom, c.TextExtent(kMeasureText).height, dots_.size());
    for (size_t i = first; i < last; ++i) {
        const DotPoint& p = dots_[i];
        std::string text = PointLabel(i);
        if (table != nullptr && !p.Readings.empty()) {
            const DotReading& newest = p.Readings.back();
            const float t = Convert(newest.Table, table, newest.Raw, emissivity);
            if (t == kNoTemperature) continue;  // a point without its temperature leaves its row empty
            const std::string value = ValueText(t, unit);
            if (!value.empty()) text += " " + value;
        }
        const int32_t y = DotRowTop(mid, c.TextExtent(text).height, dots_.size(), i);
        const int32_t tx = x + kLegendIndent;
        if (p.Show) {
            c.Text(tx - 1, y, text, kHaloGrey);
            c.Text(tx + 1, y, text, kHaloGrey);
            c.Text(tx, y - 1, text, kHaloGrey);
            c.Text(tx, y + 1, text, kHaloGrey);
            c.Text(tx, y, text, p.Color);
        } else {
            c.Text(tx, y, text, kHiddenGrey);
        }
    }
    return 1;
}

int CTemperatureDot::HitLegend(ImageBuffer& dc, int x, int top, int, int bottom, int mx, int my, int toggle) {
    ImageCanvas& c = dc.Canvas();
    const int mid = (top + bottom) / 2;
    const auto [first, last] = DotRowsWithin(mid, my, my + 1, c.TextExtent(kMeasureText).height, dots_.size());
    for (size_t i = first; i < last; ++i) {
        const CanvasSize size = c.TextExtent(PointLabel(i));
        const int32_t y = DotRowTop(mid, size.height, dots_.size(), i);
        const PixRect row{x + kLegendIndent, y, x + kLegendIndent + kDotHitWidths * size.width, y + size.height};
        if (!Inside(row, mx, my)) continue;
        if (toggle == 1) dots_[i].Show = !dots_[i].Show;
        return int(i) + 1;
    }
    return 0;
}

int CTemperatureDot::GatherValueTable(ValueTableCells& out, ImageBuffer& dc, int left, int top, int right,
                                      int bottom, const ThermoTable* table, float emissivity, int unit,
                                      const ChartFonts& fonts) {
    out.Clear();
    if (dots_.empty() || dots_.front().Readings.empty()) return 0;
    const int n = int(dots_.size());
    const TableLayout t{dc.Canvas().TextExtent(kMeasureText).height, (right - left) / n};
    TableGatherer gather(out, dc, left, top, right, bottom, t);
    std::vector<std::string> texts;
    std::vector<ColorRef> colours;
    texts.reserve(size_t(n));
    colours.reserve(size_t(n));
    for (int i = 0; i < n; ++i) {
        const DotPoint& p = dots_[size_t(i)];
        const ColorRef colour = ShownColour(p.Color, p.Show);
        // Of more points than pixels across, no header shows: no label is made for them.
        if (gather.HeaderShows(i)) gather.Header(i, PointLabel(size_t(i)), colour);
        const float temp = p.Readings.empty()
                               ? kNoTemperature
                               : Convert(p.Readings.front().Table, table, p.Readings.front().Raw, emissivity);
        texts.push_back(ValueText(temp, unit));
        colours.push_back(colour);
    }
    gather.Lines(n);
    gather.Values(fonts.Min, texts, colours, 0);
    return 1;
}

int CTemperatureDot::HitValueTable(ImageBuffer& dc, int left, int top, int right, int, int mx, int my,
                                   int toggle) {
    if (dots_.empty() || dots_.front().Readings.empty()) return 0;
    const int n = int(dots_.size());
    const TableLayout t{dc.Canvas().TextExtent(kMeasureText).height, (right - left) / n};
    for (int i = 0; i < n; ++i) {
        if (!Inside(t.Header(left, top, i), mx, my)) continue;
        if (toggle == 1) dots_[size_t(i)].Show = !dots_[size_t(i)].Show;
        return i + 1;
    }
    return 0;
}
