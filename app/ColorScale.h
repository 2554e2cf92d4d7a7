// The colour scale: a vertical bar in a picture window's colours, shaded by
// its histogram, with temperature labels and the alarm target lines, drawn into
// a 24-bit image buffer; and the range and target-line drags of the colour
// scale window. No window here: the tool window (app/gui/ColorBoxDlg.h)
// forwards its mouse input and paints the buffer, and saved pictures get their
// 40-pixel scale from DrawColorScaleStrip.
//
// A scale shows the window named by a ColorBoxLink: its display-range record
// (Range, null while there is none), its raw-to-temperature table, its counter
// block (null for playback: no target lines) and its colour-table type.
//
// Threads: one ColorScale per user. The tool window's lives on the
// user-interface thread; a window-less one is made for one drawing on the
// thread that saves the picture (a live window's capture thread too). It reads
// the linked ColorTableState, ThermoTable and CounterSettings without a lock.
#pragma once

#include <cstdint>
#include <string_view>

#include "app/ColorTable.h"
#include "app/LumekApp.h"
#include "imaging/ImageBuffer.h"

// Width of the scale placed left of saved pictures and AVI frames.
inline constexpr int32_t kColorScaleStripWidth = 40;
// Saved pictures at least this tall get the labels at odd tenths too.
inline constexpr int32_t kColorScaleTenthsHeight = 300;
// A target line can be grabbed this close (fewer rows).
inline constexpr int32_t kTargetGrabRows = 5;
// A stretched range keeps at least this span (degrees).
inline constexpr float kMinStretchSpan = 0.1f;

// The range a scale shows.
struct ShownRange {
    int32_t RawMax = 0;
    int32_t RawMin = 0;
    float CelsiusMax = 0.0f;
    float CelsiusMin = 0.0f;
};

// Pointer shapes over the colour scale window.
enum class ScaleCursor { Arrow, SizeVertical, SplitVertical, OpenHand };

class ColorScale {
public:
    // The link must outlive the scale; its table of the link's type is loaded.
    explicit ColorScale(const ColorBoxLink* source);

    const ColorBoxLink& Source() const { return *source_; }

    // Takes the shown range from the linked record (TakeRange) when there is
    // one, then loads the table of the link's type.
    void Refresh();
    // Loads the scale's own table for the link's type (unchanged for grey).
    void ReloadColorTable();
    // Copies the record's display range and turns both raw ends into degrees
    // through the linked table; an end whose temperature is missing keeps the
    // record's stored degrees. Nothing without a record.
    void TakeRange();
    // Switches the linked record between AUTO (1) and MANUAL (0) and takes its
    // range. False when there is no record.
    bool SetAuto(bool on);

    // Draws the bar, the target lines and the labels into a 24-bit buffer;
    // tenths adds the AUTO labels at odd tenths. 0 when there is no record
    // (bar only), else 1.
    int DrawScale(ImageBuffer& buffer, bool tenths);
    // The bar with its histogram shading alone (24- or 32-bit buffers).
    void DrawBar(ImageBuffer& buffer) const;
    // One "%.1f" label centred on the buffer, its top at row.
    static void DrawScaleLabel(ImageBuffer& buffer, int32_t row, double value);

    // ---- mouse, in the scale's own pixels (row 0 at the top) ----
    enum class MoveResult {
        None,          // nothing changed
        Redraw,        // a target line moved
        RangeChanged,  // the display range moved: tell the main window (code 14)
    };
    // The scale rectangle's size, for the pointer tests and drags.
    void SetScaleSize(int32_t width, int32_t height);
    void LeftDown(int32_t x, int32_t y);
    void RightDown(int32_t x, int32_t y);
    MoveResult PointerMove(int32_t x, int32_t y);
    void LeftUp();
    void RightUp();
    // The repaint timer: follows the record in AUTO and ends a range drag when
    // the pointer has left the scale. True when the window should repaint.
    bool TimerTick(bool pointerInside);
    ScaleCursor CursorAt(int32_t x, int32_t y) const;

    const ShownRange& Shown() const { return shown_; }
    const ColorTable& Table() const { return table_; }
    // 0 none, 1 shift (left button), 2 stretch (right button).
    int RangeDrag() const { return rangeDrag_; }
    // 0 none, 1 the lower line, 2 the upper line.
    int LineDrag() const { return lineDrag_; }

private:
    bool Inside(int32_t x, int32_t y) const;
    // Whether the shown range can be laid over height rows (no empty,
    // inverted or unbounded span, at least two rows).
    bool RangeLaidOut(int32_t height) const;
    // Row of a temperature on a scale of that height; false when off any scale.
    bool RowOf(float celsius, int32_t height, int32_t& row) const;
    bool NearTarget(int which, int32_t y) const;
    void DrawTargetLines(ImageBuffer& buffer) const;
    void DrawAutoLabels(ImageBuffer& buffer, bool tenths) const;
    void DrawManualLabels(ImageBuffer& buffer) const;
    void BeginRangeDrag(int mode, int32_t x, int32_t y);
    // Converts and writes a new range to the record (the raw minimum kept
    // unless minMoves); false (nothing written) when the degrees have no raw
    // value in the table.
    bool WriteRange(float celsiusMax, float celsiusMin, bool minMoves);

    const ColorBoxLink* source_;
    ColorTable table_{};
    ShownRange shown_;
    int32_t width_ = 0;
    int32_t height_ = 0;
    int rangeDrag_ = 0;
    double dragX_ = 0.0;
    double dragY_ = 0.0;
    ShownRange dragStart_;
    int lineDrag_ = 0;
};

// The window-less scale of a saved picture: strip becomes a 24-bit buffer
// kColorScaleStripWidth wide and height tall holding the scale of the given
// source (the saving window's own link), with tenths labels from
// kColorScaleTenthsHeight rows. 0 when the strip could not be made.
int DrawColorScaleStrip(ImageBuffer& strip, const ColorBoxLink& source, int32_t height);

// The picture with the scale at its left: out becomes a 24-bit buffer
// kColorScaleStripWidth wider than the picture, the scale at x 0 and the
// picture at x kColorScaleStripWidth. 0 when it could not be made.
int ComposeWithColorScale(ImageBuffer& out, const ImageBuffer& picture, const ColorBoxLink& source);
