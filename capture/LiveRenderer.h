// The live window's renderer and alarm counter: turns the 16-bit raw frame
// into the false-colour (or grey) picture between the display minimum and
// maximum, builds the histogram the colour scale shows, follows the picture
// with the automatic display range, marks the pixels of the alarm band in the
// band map, counts their regions within the size limits and drives the alarm
// actions (looped sound, digital output, mail program).
//
// Counting runs at most once per "Counter.Time" ms on one rhythm shared by
// every live window of the process (CounterRhythm): the first counting window
// to render after the interval counts.
//
// Threading: one renderer per window. RenderFrame, TargetClick and the
// accessors run under the window's frame lock (the capture thread and the
// 100 ms timer both render); the renderer itself takes no lock. The histogram
// and the display range go to the window's ColorTableState, whose fields are
// relaxed values the colour scale may read at any time.
#pragma once

#include "app/ColorTable.h"
#include "app/Settings.h"
#include "camera/thermo/ThermoTable.h"
#include "capture/AlarmActions.h"
#include "imaging/BlobLabel.h"
#include "imaging/ImageBuffer.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The counter's result: the object count and the regions found. The count
// is written by whichever thread renders and read by the result window on the
// user-interface thread, so it is atomic; the regions belong to the renderer.
struct CounterResult {
    std::atomic<int> Count{0};
    std::vector<BlobResult> Blobs;
};

// Band-map values (the labelling reads them).
inline constexpr int32_t kBandIn = kBlobInBand;
inline constexpr int32_t kBandOut = kBlobOutside;
// The labelling skips this border of the map.
inline constexpr int32_t kCounterBorder = 5;
// Regions longer than this many times their width are never objects.
inline constexpr int32_t kCounterMaxAspect = 10000000;
// The automatic range looks at columns and rows 21 to 299 and 21 to 219 (a
// 320 x 240 frame less a 20-pixel border), within the frame.
inline constexpr int32_t kAutoRangeFirst = 21;
inline constexpr int32_t kAutoRangeLastX = 299;
inline constexpr int32_t kAutoRangeLastY = 219;
// The automatic range leaves this margin around the values it saw.
inline constexpr int32_t kAutoRangeMargin = 50;

// The process-wide counting rhythm.
class CounterRhythm {
public:
    // True when more than intervalMs passed since the last counting call of
    // any window: that call counts and the rhythm restarts at now. The first
    // call of the process only starts the rhythm.
    static bool Take(uint64_t now, int intervalMs);
    // Forgets the rhythm (tests).
    static void Reset();
};

// What the alarm actions need besides the settings.
struct AlarmConfig {
    std::shared_ptr<const std::vector<uint8_t>> wav;  // the alarm sound file; null or empty: no sound
    std::string mailProgram;                          // "<data folder>m.exe"
    std::string mailFolder;                           // the data folder
};

class LiveRenderer {
public:
    // Makes the colour (24-bit), grey (8-bit) and band-map (32-bit) buffers
    // and the labelling workspace for the frame size, so no counted frame
    // allocates. False when a buffer cannot be made.
    bool Allocate(int32_t width, int32_t height);

    // Renders the raw frame (16 bits, top row first, the allocated size).
    // Always 1.
    int RenderFrame(const ImageBuffer& raw, const ThermoTable& table, ColorTableState& state,
                    const CounterSettings& counter, uint64_t now);

    // Tool 20: a click on a picture pixel of raw value v adds a target and
    // moves the alarm band to the mean of the targets. A pixel without a
    // temperature, or a display range without a span, is ignored.
    void TargetClick(uint16_t v, const ThermoTable& table, ColorTableState& state, const CounterSettings& counter);
    // Notification 24: the targets are forgotten.
    void ResetTargets() { targets_.clear(); }
    size_t TargetCount() const { return targets_.size(); }

    // The alarm actions and their inputs (the window's; null: none).
    void SetAlarmActions(AlarmActions* actions) { actions_ = actions; }
    void SetAlarmConfig(AlarmConfig config) { alarm_ = std::move(config); }
    // Ends the alarm at once (window closing, counter settings switched off).
    void EndAlarm(const CounterSettings& counter);

    // The smallest and largest raw value inside the automatic range's window
    // (clamped to the frame); *maxValue < 0 when the window is empty.
    static void AutoRangeWindow(const ImageBuffer& raw, int32_t* minValue, int32_t* maxValue);

    // Changes whenever a render may have given another picture (colour or
    // grey) or other counted regions than the render before it, and when the
    // buffers are made; the same frame rendered again with the same range,
    // colours and band keeps it. Read under the window's frame lock.
    uint64_t PictureVersion() const { return pictureVersion_; }
    // True when rendering `raw` again would give the last render's picture,
    // histogram and range: the caller knows that it is the frame rendered
    // last, unchanged, and the range, the automatic range, the colour type,
    // the palette and the band's mix colours are as that render found them.
    // Never while the counter is on: counting and the alarm actions follow
    // the counter's rhythm.
    bool SamePicture(const ImageBuffer& raw, const ThermoTable& table, const ColorTableState& state,
                     const CounterSettings& counter) const;

    const ImageBuffer& Colour() const { return colour_; }
    const ImageBuffer& Grey() const { return grey_; }
    const ImageBuffer& BandMap() const { return band_; }
    const CounterResult& Result() const { return result_; }
    CounterResult& Result() { return result_; }
    bool SoundPlaying() const { return soundPlaying_; }
    bool OutputOn() const { return outputOn_; }
    bool MailStarted() const { return mailStarted_; }

private:
    // What a render's picture depends on besides the frame's pixels.
    struct PictureKey {
        const uint8_t* pixels = nullptr;  // the frame rendered
        int32_t type = -1, smin = 0, smax = 0;
        bool autoRange = false;  // the render moves the range to the frame's
        int32_t mix = 0, mixType = 0, low = 0, high = 0;  // the band's colours (mix colours only)
        std::array<ColorRef, kColorTableEntries> palette{};
        bool operator==(const PictureKey&) const = default;
    };
    // The key of a render of raw with these inputs (low and high: the band's
    // raw edges, read only with mix colours).
    static PictureKey KeyOf(const ImageBuffer& raw, const ColorTableState& state, const CounterSettings& counter,
                            int32_t low, int32_t high);
    // The version changes when the key or the counted regions do.
    void NotePicture(const PictureKey& key);
    void NoteRegions();

    struct Target {
        int32_t upper = 0;
        int32_t lower = 0;
        float upperCelsius = 0;
        float lowerCelsius = 0;
    };
    // Raw band edges: a temperature above the table maps to the top of the
    // raw range, below it to 0.
    static void BandLimits(const ThermoTable& table, float lowCelsius, float highCelsius, int32_t* low, int32_t* high);

    void ColourPass(const ImageBuffer& raw, const ColorTableState& state, const CounterSettings& counter,
                    int32_t low, int32_t high, bool markBand);
    // The colour pass without mix colours and with a span: one table lookup per pixel.
    void PaletteColourPass(const ImageBuffer& raw, const ColorTableState& state, int32_t low, int32_t high,
                           bool markBand);
    void GreyPass(const ImageBuffer& raw, int type, int32_t smin, int32_t smax, int32_t low, int32_t high,
                  bool markBand);
    void Count(const ImageBuffer& raw, const CounterSettings& counter, uint64_t now);

    ImageBuffer colour_;
    ImageBuffer grey_;
    ImageBuffer band_;
    BlobWorkspace workspace_;
    CounterResult result_;
    std::array<int32_t, kColorTableEntries> histogram_{};
    std::array<int32_t, 4 * (kColorTableEntries + 1)> spreadHistogram_{};  // four histograms and a bin for the limits
    std::vector<uint16_t> bins_;    // histogram bin per raw value of the range
    std::vector<uint32_t> valueCounts_;  // pixels per raw value of the range, four sets of 65536 (zero between frames)
    std::vector<uint32_t> levels_;  // colour position and mix grey (or grey level) per raw value of the range
    std::vector<uint16_t> rowIndex_;  // the palette pass's table places of one row
    std::vector<Target> targets_;
    PictureKey pictureKey_;                // the last render's
    std::vector<BlobResult> shownRegions_;  // the regions of the last count (object-count first entries)
    uint64_t pictureVersion_ = 0;

    AlarmActions* actions_ = nullptr;
    AlarmConfig alarm_;
    bool soundPlaying_ = false;
    bool outputOn_ = false;
    bool mailStarted_ = false;
    bool mailEverStarted_ = false;
    uint64_t lastMail_ = 0;
};
