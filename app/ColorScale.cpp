/*
 * Draws a temperature colour bar into an image buffer and turns mouse input on the scale window
 * into changes to the linked display-range record. Bar rows map to colour-table or grey levels and
 * are shaded by histogram counts; DrawScale then adds target lines and labels laid out from
 * shown_, the range last taken from the record. shown_ stays zero until TakeRange runs, and a zero
 * range draws a single centred label. Range drags keep a snapshot of shown_ and write each new
 * range through WriteRange, which converts degrees to raw values with the linked table.
 * Target-line drags write degrees straight into the record.
 */
#include "app/ColorScale.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>

#include "camera/thermo/ThermoTable.h"
#include "platform/Number.h"

namespace {

constexpr ColorRef kWhite = MakeRgb(255, 255, 255);
constexpr ColorRef kBlack = MakeRgb(0, 0, 0);
constexpr ColorRef kTargetRed = MakeRgb(255, 0, 0);
// The histogram darkens each channel of the shaded pixels by this much.
constexpr int kShadeDarkening = 50;
// Labels are laid out only for temperatures within this bound (degrees).
constexpr double kLabelLimit = 1.0e6;

// Text with a white shadow one pixel right and below, then black on top.
void DrawShadowedText(ImageBuffer& buffer, int32_t x, int32_t row, std::string_view text) {
    ImageCanvas& canvas = buffer.Canvas();
    canvas.Text(x + 1, row, text, kWhite);
    canvas.Text(x, row + 1, text, kWhite);
    canvas.Text(x + 1, row + 1, text, kWhite);
    canvas.Text(x, row, text, kBlack);
}

// The clamp at 0 keeps dark channels from wrapping: 30 becomes 0, not 236.
uint8_t Darken(uint8_t channel) { return static_cast<uint8_t>(std::max(0, channel - kShadeDarkening)); }

} // namespace

ColorScale::ColorScale(const ColorBoxLink* source) : source_(source) {
    // A grey type loads no table: the bar then falls back on type 0's colours.
    LoadColorTable(table_, ColorTypeTable0);
    // The range is not taken here; shown_ stays zero until Refresh or TakeRange.
    ReloadColorTable();
}

void ColorScale::Refresh() {
    if (source_->Range != nullptr) TakeRange();
    ReloadColorTable();
}

void ColorScale::ReloadColorTable() { LoadColorTable(table_, source_->Palette); }

void ColorScale::TakeRange() {
    const ColorTableState* record = source_->Range;
    if (record == nullptr) return;
    shown_.RawMax = record->SensorMax;
    shown_.RawMin = record->SensorMin;
    shown_.CelsiusMax = record->SensorCelsiusMax;
    shown_.CelsiusMin = record->SensorCelsiusMin;
    if (const ThermoTable* table = source_->Table) {
        // Each raw end is converted through the linked table; an end that returns kNoTemperature
        // keeps the degrees copied from the record above.
        const float tmax = table->RawToTemperature(static_cast<uint32_t>(shown_.RawMax), 1.0f);
        const float tmin = table->RawToTemperature(static_cast<uint32_t>(shown_.RawMin), 1.0f);
        if (tmax != kNoTemperature) shown_.CelsiusMax = tmax;
        if (tmin != kNoTemperature) shown_.CelsiusMin = tmin;
    }
}

bool ColorScale::SetAuto(bool on) {
    ColorTableState* record = source_->Range;
    if (record == nullptr) return false;
    record->Auto = on ? 1 : 0;
    // Retaking the range shows the record's current values at once, in either mode.
    TakeRange();
    return true;
}

// ---- drawing ------------------------------------------------------------------

void ColorScale::DrawBar(ImageBuffer& buffer) const {
    const int32_t w = buffer.Width(), h = buffer.Height();
    const int32_t bytes = buffer.Bpp() / 8;
    // An empty buffer or any other pixel size draws nothing, because the loop writes three bytes
    // per pixel at a stride of bytes.
    if (buffer.IsEmpty() || (bytes != 3 && bytes != 4) || w <= 0 || h <= 0) return;
    const ColorTableState* record = source_->Range;
    const bool grey = record != nullptr && IsGreyType(record->Type);
    const int levels = grey ? kGreyLevels : kColorTableEntries;
    // Only the grey bar runs the other way for the inverted type; its levels
    // then run from 255 down to 1, still inside the histogram.
    const bool inverted = grey && source_->Palette == ColorTypeInvertedGrey;
    // The most frequent of the levels the bar shows darkens its whole row.
    int64_t most = 0;
    // The maximum covers the same indices the rows can reach: 0 to levels-1, or 1 to levels when
    // inverted.
    if (record != nullptr)
        for (int k = inverted ? 1 : 0; k < (inverted ? levels + 1 : levels); ++k)
            most = std::max<int64_t>(most, record->Histogram[k]);
    for (int32_t r = 0; r < h; ++r) {
        // Row r maps to level levels*r/h, computed in 64 bits; with h = 2*levels, row 100 gives
        // level 50, and inverted gives kGreyLevels - 50.
        int k = static_cast<int>(int64_t(levels) * r / h);
        if (inverted) k = kGreyLevels - k;
        // Grey allows kGreyLevels itself, which inverted row 0 reaches, while colour stops at the
        // last table entry.
        k = std::clamp(k, 0, grey ? kGreyLevels : kColorTableEntries - 1);
        int64_t shade = 0;
        if (most > 0 && record != nullptr)
            shade = std::clamp<int64_t>(int64_t(record->Histogram[k]) * w / most, 0, w);
        const ColorRef c = grey ? MakeRgb(uint8_t(k), uint8_t(k), uint8_t(k)) : ColorRef(table_[k]);
        // Channels are written blue first; in a 32-bit buffer the fourth byte of each pixel is
        // left untouched.
        const uint8_t plain[3] = {BlueOf(c), GreenOf(c), RedOf(c)};
        const uint8_t dark[3] = {Darken(plain[0]), Darken(plain[1]), Darken(plain[2])};
        uint8_t* p = buffer.Row(r);  // memory row 0 is the bottom row
        for (int32_t j = 0; j < w; ++j, p += bytes) {
            const uint8_t* src = j < shade ? dark : plain;
            p[0] = src[0];
            p[1] = src[1];
            p[2] = src[2];
        }
    }
}

int ColorScale::DrawScale(ImageBuffer& buffer, bool tenths) {
    DrawBar(buffer);
    // Without a record only the bar is drawn, and the 0 return tells the caller so.
    if (source_->Range == nullptr) return 0;
    DrawTargetLines(buffer);
    if (!RangeLaidOut(buffer.Height())) {
        // Nothing to spread the labels over: the one value in the middle.
        const int32_t cy = buffer.Canvas().TextExtent("0000").height;
        DrawScaleLabel(buffer, std::max(0, (buffer.Height() - cy) / 2), shown_.CelsiusMin);
    } else if (source_->Range->Auto != 0) {
        DrawAutoLabels(buffer, tenths);
    } else {
        DrawManualLabels(buffer);
    }
    return 1;
}

void ColorScale::DrawScaleLabel(ImageBuffer& buffer, int32_t row, double value) {
    const std::string text = pyr::FormatDouble("%.1f", value);
    const int32_t x = buffer.Width() / 2 - buffer.Canvas().TextExtent(text).width / 2;
    DrawShadowedText(buffer, x, row, text);
}

bool ColorScale::RangeLaidOut(int32_t height) const {
    const double tmax = shown_.CelsiusMax, tmin = shown_.CelsiusMin;
    // tmax > tmin and height >= 2 keep the divisions in RowOf and the label code meaningful, and
    // kLabelLimit keeps the int64 conversions of the manual labels in range.
    return height >= 2 && std::isfinite(tmax) && std::isfinite(tmin) && tmax > tmin &&
           std::fabs(tmax) < kLabelLimit && std::fabs(tmin) < kLabelLimit;
}

bool ColorScale::RowOf(float celsius, int32_t height, int32_t& row) const {
    if (!RangeLaidOut(height) || !std::isfinite(celsius)) return false;
    // Offset counts rows above the bottom: on a 0 to 100 degree range 200 rows tall, 25 degrees
    // gives 50, which is row 150.
    const double offset = (double(celsius) - shown_.CelsiusMin) * height / (double(shown_.CelsiusMax) - shown_.CelsiusMin);
    if (std::fabs(offset) > 4.0 * height) return false;  // far off the scale
    row = height - static_cast<int32_t>(std::trunc(offset));
    return true;
}

void ColorScale::DrawTargetLines(ImageBuffer& buffer) const {
    const CounterSettings* counter = source_->Counter;
    const ColorTableState* record = source_->Range;
    if (counter == nullptr || record == nullptr) return;
    int32_t rows[2];
    int n = 0;
    // rows holds at most two entries, one for each enabled line that has a row.
    if (counter->MinOn && RowOf(record->TargetCelsiusMin, buffer.Height(), rows[n])) ++n;
    if (counter->MaxOn && RowOf(record->TargetCelsiusMax, buffer.Height(), rows[n])) ++n;
    if (n == 0) return;
    const int32_t right = buffer.Width() - 1;
    // Each line is drawn red on its row, then white one row below.
    for (const auto& [colour, below] : {std::pair{kTargetRed, 0}, std::pair{kWhite, 1}}) {
        // If the pen cannot be set, the remaining drawing is skipped.
        if (!buffer.SetStyledPen(PenSolid, 1, colour)) return;
        ImageCanvas& canvas = buffer.Canvas();
        for (int i = 0; i < n; ++i) {
            canvas.MoveTo(0, rows[i] + below);
            canvas.LineTo(right, rows[i] + below);
        }
    }
}

void ColorScale::DrawAutoLabels(ImageBuffer& buffer, bool tenths) const {
    const int32_t h = buffer.Height();
    const int32_t cy = buffer.Canvas().TextExtent("0000").height;
    const double tmin = shown_.CelsiusMin, span = double(shown_.CelsiusMax) - tmin;
    DrawScaleLabel(buffer, 0, shown_.CelsiusMax);
    // Tenth n of the height from the top carries the value (10 - n) tenths up the range.
    for (int n = tenths ? 1 : 2; n <= 9; n += tenths ? 1 : 2)
        DrawScaleLabel(buffer, h * n / 10 - cy / 2, tmin + span * (10 - n) / 10.0);
    DrawScaleLabel(buffer, h - cy, tmin);
}

void ColorScale::DrawManualLabels(ImageBuffer& buffer) const {
    ImageCanvas& canvas = buffer.Canvas();
    const int32_t h = buffer.Height();
    const CanvasSize size = canvas.TextExtent("000");
    const int32_t x = buffer.Width() / 2 - size.width / 2;
    const double tmin = shown_.CelsiusMin, tmax = shown_.CelsiusMax;
    // Example: h = 200 over 21.5 to 41.5 degrees gives e = 10; a text height of 11 gives f = 1.6,
    // so labels step by 2 degrees.
    const double e = h / (tmax - tmin);          // rows per degree
    const double f = (size.height + 5) / e;      // degrees per label
    const int32_t top = h - size.height / 2;
    // Labels lie at least five rows apart, so a scale holds fewer than h of them.
    int budget = h;
    // Whole-degree labels are used when one label needs at least half a degree; otherwise they
    // fall on tenths.
    if (f >= 0.5) {
        // f above 1 becomes the whole number past its truncation (1.6 gives 2); from 0.5 to 1 the
        // step is 1.
        const int64_t step = f > 1.0 ? static_cast<int64_t>(f) + 1 : 1;
        const auto last = static_cast<int64_t>(std::trunc(tmax));
        // Starts at the first multiple of step above trunc(tmin): tmin 21.5 with step 2 gives
        // 2*(21/2+1) = 22, then 24 and so on up to trunc(tmax).
        for (int64_t v = step * (static_cast<int64_t>(std::trunc(tmin)) / step + 1); v <= last && budget-- > 0;
             v += step) {
            // Rows count up from top, which sits half a label above the bottom; v = 22 with tmin
            // 21.5 and e = 10 lands 5 rows above top.
            const int32_t row = top - static_cast<int32_t>(std::trunc((double(v) - tmin) * e));
            DrawShadowedText(buffer, x, row, pyr::FormatC("%d", static_cast<int>(v)));
        }
    } else {
        // Steps are in tenths: 1, 2 or 5 means labels every 0.1, 0.2 or 0.5 degrees.
        const int64_t step = f < 0.1 ? 1 : f < 0.2 ? 2 : 5;  // tenths of a degree
        // Scaling the range by ten lets the same integer loop serve tenths; the row formula
        // divides by ten again.
        const double m = 10.0 * tmin, n = 10.0 * tmax;
        const auto last = static_cast<int64_t>(std::trunc(n));
        for (int64_t v = step * (static_cast<int64_t>(std::trunc(m)) / step + 1); v <= last && budget-- > 0;
             v += step) {
            const int32_t row = top - static_cast<int32_t>(std::trunc((double(v) - m) / 10.0 * e));
            DrawShadowedText(buffer, x, row, pyr::FormatDouble("%.1f", double(v) / 10.0));
        }
    }
}

// ---- mouse --------------------------------------------------------------------

void ColorScale::SetScaleSize(int32_t width, int32_t height) {
    // Negative sizes become 0, which makes Inside false everywhere and stops PointerMove.
    width_ = std::max(0, width);
    height_ = std::max(0, height);
}

bool ColorScale::Inside(int32_t x, int32_t y) const { return x >= 0 && y >= 0 && x < width_ && y < height_; }

bool ColorScale::NearTarget(int which, int32_t y) const {
    const CounterSettings* counter = source_->Counter;
    const ColorTableState* record = source_->Range;
    if (counter == nullptr || record == nullptr) return false;
    // which is 1 for the lower line and 2 for the upper one; a disabled line cannot be grabbed.
    const bool on = which == 1 ? counter->MinOn != 0 : counter->MaxOn != 0;
    int32_t row = 0;
    // The grab zone reaches fewer than kTargetGrabRows rows to either side of the line's row on
    // the window's own height_.
    return on && RowOf(which == 1 ? record->TargetCelsiusMin : record->TargetCelsiusMax, height_, row) &&
           std::abs(int64_t(y) - row) < kTargetGrabRows;
}

void ColorScale::BeginRangeDrag(int mode, int32_t x, int32_t y) {
    rangeDrag_ = mode;
    dragX_ = x;
    dragY_ = y;
    // Moves are computed from this snapshot of the press, so rounding does not build up across
    // events.
    dragStart_ = shown_;
}

void ColorScale::LeftDown(int32_t x, int32_t y) {
    const ColorTableState* record = source_->Range;
    // Presses are ignored during a range drag. A target line near the pointer wins over a range
    // drag, and range drags start only in MANUAL and inside the scale.
    if (record == nullptr || rangeDrag_ != 0) return;
    if (NearTarget(1, y))
        lineDrag_ = 1;
    else if (NearTarget(2, y))
        lineDrag_ = 2;
    else if (record->Auto == 0 && Inside(x, y))
        BeginRangeDrag(1, x, y);
}

void ColorScale::RightDown(int32_t x, int32_t y) {
    const ColorTableState* record = source_->Range;
    // The right button starts nothing while either kind of drag is active.
    if (record == nullptr || rangeDrag_ != 0 || lineDrag_ != 0) return;
    if (record->Auto == 0 && Inside(x, y)) BeginRangeDrag(2, x, y);
}

bool ColorScale::WriteRange(float celsiusMax, float celsiusMin, bool minMoves) {
    ColorTableState* record = source_->Range;
    const ThermoTable* table = source_->Table;
    if (record == nullptr || table == nullptr || !std::isfinite(celsiusMax) || !std::isfinite(celsiusMin)) return false;
    int32_t rawMax = table->TemperatureToRaw(celsiusMax);
    // A shift converts both ends, while a stretch converts only the top and keeps the current raw
    // minimum. If rawMax comes out equal to rawMin, say both 100, it is raised to 101 below.
    const int32_t rawMin = minMoves ? table->TemperatureToRaw(celsiusMin) : shown_.RawMin;
    if (rawMax < 0 || rawMin < 0) return false;  // beyond the table: the range stays where it was
    rawMax = std::max(rawMax, rawMin + 1);        // the renderer divides by the raw span
    shown_ = ShownRange{rawMax, rawMin, celsiusMax, celsiusMin};
    record->SensorMax = rawMax;
    record->SensorMin = rawMin;
    record->SensorCelsiusMax = celsiusMax;
    record->SensorCelsiusMin = celsiusMin;
    return true;
}

ColorScale::MoveResult ColorScale::PointerMove(int32_t x, int32_t y) {
    ColorTableState* record = source_->Range;
    if (record == nullptr || height_ <= 0) {
        // Without a record or a size, any drag in progress is dropped.
        rangeDrag_ = lineDrag_ = 0;
        return MoveResult::None;
    }
    const bool inside = Inside(x, y);
    if (rangeDrag_ == 1) {
        // Dragging down raises the range.
        const double d = (y - dragY_) * (double(shown_.CelsiusMax) - shown_.CelsiusMin) / height_;
        const bool moved = WriteRange(float(dragStart_.CelsiusMax + d), float(dragStart_.CelsiusMin + d), true);
        // Leaving the rectangle ends the drag after this final write.
        if (!inside) rangeDrag_ = 0;
        return moved ? MoveResult::RangeChanged : MoveResult::None;
    }
    if (rangeDrag_ == 2) {
        // The temperature under the pointer at the press stays under it.
        const double rowNow = std::clamp(y, 0, height_ - 1);
        const double tmin0 = dragStart_.CelsiusMin, tmax0 = dragStart_.CelsiusMax;
        // With tmin0 0, tmax0 10 and height 100, a press at row 50 (5 degrees) moved to row 75
        // gives top = 10*50/25 = 20, where row 75 again reads 5 degrees.
        double top = tmin0 + (tmax0 - tmin0) * (height_ - dragY_) / (height_ - rowNow);
        top = std::max(top, tmin0 + kMinStretchSpan);
        // Passing the shown minimum with minMoves false leaves the bottom end's raw value
        // unchanged.
        const bool moved = WriteRange(float(top), shown_.CelsiusMin, false);
        if (!inside) rangeDrag_ = 0;
        return moved ? MoveResult::RangeChanged : MoveResult::None;
    }
    if (lineDrag_ != 0) {
        if (!inside) {
            lineDrag_ = 0;
            return MoveResult::None;
        }
        const double tmin = shown_.CelsiusMin, span = double(shown_.CelsiusMax) - tmin;
        // Row 0 maps to the shown maximum and row height_ to the minimum.
        const auto t = static_cast<float>(tmin + double(height_ - y) * span / height_);
        // Target degrees go into the record without any table conversion, so only a redraw is
        // reported, not a range change.
        if (lineDrag_ == 1)
            record->TargetCelsiusMin = t;
        else
            record->TargetCelsiusMax = t;
        return MoveResult::Redraw;
    }
    return MoveResult::None;
}

void ColorScale::LeftUp() {
    // Each button ends only its own range drag; left up also ends any target-line drag.
    if (rangeDrag_ == 1) rangeDrag_ = 0;
    lineDrag_ = 0;
}

void ColorScale::RightUp() {
    if (rangeDrag_ == 2) rangeDrag_ = 0;
}

bool ColorScale::TimerTick(bool pointerInside) {
    bool repaint = false;
    if (const ColorTableState* record = source_->Range) {
        // In AUTO the scale follows the record; a repaint is asked for whenever a record exists.
        if (record->Auto != 0) TakeRange();
        repaint = true;
    }
    if (rangeDrag_ != 0 && !pointerInside) rangeDrag_ = 0;
    return repaint;
}

ScaleCursor ColorScale::CursorAt(int32_t x, int32_t y) const {
    const ColorTableState* record = source_->Range;
    if (record == nullptr) return ScaleCursor::Arrow;
    const bool inside = Inside(x, y);
    // A target line under or being dragged by the pointer takes precedence over the range-drag
    // shapes.
    if (NearTarget(1, y) || NearTarget(2, y) || (inside && lineDrag_ != 0)) return ScaleCursor::SizeVertical;
    if (inside && record->Auto == 0)
        return rangeDrag_ == 2 ? ScaleCursor::SplitVertical : ScaleCursor::OpenHand;
    return ScaleCursor::Arrow;
}

// ---- window-less use ------------------------------------------------------------

int DrawColorScaleStrip(ImageBuffer& strip, const ColorBoxLink& source, int32_t height) {
    // Create returning anything other than 1 counts as failure; the strip is always 24-bit.
    if (height <= 0 || strip.Create(kColorScaleStripWidth, height, 24) != 1) return 0;
    ColorScale scale(&source);
    scale.Refresh();
    // Taller strips get the odd-tenth AUTO labels.
    scale.DrawScale(strip, height >= kColorScaleTenthsHeight);
    return 1;
}

int ComposeWithColorScale(ImageBuffer& out, const ImageBuffer& picture, const ColorBoxLink& source) {
    if (picture.IsEmpty()) return 0;
    ImageBuffer strip;
    // The strip is made as tall as the picture, so the two sit side by side.
    if (!DrawColorScaleStrip(strip, source, picture.Height())) return 0;
    if (out.Create(picture.Width() + kColorScaleStripWidth, picture.Height(), 24) != 1) return 0;
    // The strip goes at x 0 first, then the picture is drawn to its right.
    if (out.DrawBitsFrom(strip, nullptr, 0, 0) <= 0) return 0;
    return out.DrawBitsFrom(picture, nullptr, kColorScaleStripWidth, 0) > 0 ? 1 : 0;
}
