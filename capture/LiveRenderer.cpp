/*
 * Turns a 16-bit raw frame into a picture and its histogram, and counts regions in a temperature
 * band. The picture is either 24-bit colour from the palette or 8-bit grey, and its rows are
 * stored bottom-up. The same pass marks each pixel in or out of the band in a 32-bit band map. On
 * the ticks that CounterRhythm grants, Count labels regions in that band map and starts or ends
 * the alarms through actions_. PictureKey and the region list raise pictureVersion_ only when what
 * is drawn changes. Allocate must size every buffer before RenderFrame draws anything.
 */
#include "capture/LiveRenderer.h"

#include "imaging/SimdClones.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace {

constexpr uint64_t kNoTick = UINT64_MAX;
// The tick is at namespace scope, so every renderer in the process shares one counter rhythm.
std::atomic<uint64_t> gCounterTick{kNoTick};

constexpr int kMixRed = 1, kMixGreen = 2, kMixBlue = 3;
// A display limit's entry of the colour table: outside the histogram.
constexpr uint16_t kNoBin = 0xFFFF;

struct Bgr {
    uint8_t b, g, r;
};

inline void Put(uint8_t* p, Bgr c) {
    p[0] = c.b;
    p[1] = c.g;
    p[2] = c.r;
}

// The colour position of a raw value strictly inside the display range.
inline int ColourLevel(int32_t v, int32_t smin, float span) {
    // For example, smin 1000, smax 2000 and v 1500 give 500 × 360 / 1000 = 180, clamped to the
    // table.
    const double k = double(float(v - smin)) * 360.0 / double(span);
    return std::clamp(int(k), 0, kColorTableEntries - 1);
}

inline int MixGrey(int32_t v, int32_t smin, float span) {
    // The same example gives 127.5, which is cut to grey 127.
    const double g = double(float(v - smin)) * 255.0 / double(span);
    return std::clamp(int(g), 0, 255);
}

// The row loops of the palette pass that run on vector lanes (also built for
// AVX2, PYR_ROW_CLONES): each raw value's place in the colour table of the
// range lo .. hi (values beyond it take the limit's place), and the band map.
PYR_ROW_CLONES void RangeIndexRow(const uint16_t* __restrict s, uint16_t* __restrict index, int32_t n, int32_t lo,
                                  int32_t hi) {
    // For lo 1000 and hi 2000, a value of 500 gives 0 and a value of 2500 gives 1000, so every
    // index stays within the hi - lo + 1 entries listed.
    for (int32_t x = 0; x < n; ++x) index[x] = uint16_t(std::clamp<int32_t>(s[x], lo, hi) - lo);
}

PYR_ROW_CLONES void BandRow(const uint16_t* __restrict s, int32_t* __restrict b, int32_t n, int32_t low,
                            int32_t high) {
    // The band includes low and excludes high, the same rule every pass uses.
    for (int32_t x = 0; x < n; ++x) b[x] = s[x] >= low && s[x] < high ? kBandIn : kBandOut;
}

} // namespace

bool CounterRhythm::Take(uint64_t now, int intervalMs) {
    uint64_t t = gCounterTick.load();
    if (t == kNoTick) {
        // The first call of the process starts the rhythm.
        gCounterTick.compare_exchange_strong(t, now);
        return false;
    }
    // A negative interval counts as 0, so every later tick fires.
    const uint64_t interval = uint64_t(std::max(intervalMs, 0));
    // With t 1000 and interval 500, now 1600 swaps in 1600 and answers true, while now 1400
    // answers false. A failed exchange reloads t, and a tick moved forward by another caller ends
    // the loop, so a given interval is granted to one caller.
    while (now > t && now - t > interval) {
        if (gCounterTick.compare_exchange_weak(t, now)) return true;
    }
    return false;
}

// The next Take restarts the rhythm and answers false.
void CounterRhythm::Reset() { gCounterTick.store(kNoTick); }

bool LiveRenderer::Allocate(int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) return false;
    if (!colour_.CreateInMemory(width, height, 24) || !grey_.CreateInMemory(width, height, 8) ||
        !band_.CreateInMemory(width, height, 32))
        return false;
    grey_.SetPalette(0, nullptr, 0, 0);
    // The band map starts as out everywhere, so regions cannot be found until a pass marks pixels
    // in.
    std::fill_n(reinterpret_cast<int32_t*>(band_.Pixels()), size_t(width) * size_t(height), kBandOut);
    workspace_.Reserve(width, height);
    result_.Blobs.reserve(256);
    // One entry for each 16-bit value covers the widest range that any pass lists.
    levels_.resize(size_t(65536));
    bins_.resize(size_t(65536));
    // PaletteColourPass needs these four sets of counters to be zero when it starts, and it clears
    // the entries it sums.
    valueCounts_.assign(size_t(4) * 65536, 0u);  // zero between frames
    rowIndex_.resize(size_t(width));
    shownRegions_.reserve(256);
    // The key is reset and the version raised, so the first frame after a resize counts as a new
    // picture.
    pictureKey_ = PictureKey{};
    ++pictureVersion_;
    return true;
}

LiveRenderer::PictureKey LiveRenderer::KeyOf(const ImageBuffer& raw, const ColorTableState& state,
                                             const CounterSettings& counter, int32_t low, int32_t high) {
    PictureKey key;
    // The raw frame enters the key only by its pixel address.
    key.pixels = raw.Pixels();
    key.type = state.Type;
    key.smin = state.SensorMin;
    key.smax = state.SensorMax;
    key.autoRange = state.Auto != 0;
    // Band limits and mix type change the picture only when mixing, so otherwise they keep their
    // defaults and a new target leaves the key equal.
    if (counter.Mix) {
        key.mix = 1;
        key.mixType = counter.MixType;
        key.low = low;
        key.high = high;
    }
    // Grey types do not use the palette, so it is left out of the comparison.
    if (!IsGreyType(key.type))
        for (size_t i = 0; i < key.palette.size(); ++i) key.palette[i] = state.Palette[i];
    return key;
}

bool LiveRenderer::SamePicture(const ImageBuffer& raw, const ThermoTable& table, const ColorTableState& state,
                               const CounterSettings& counter) const {
    // With the counter on, regions can change from frame to frame, so no frame counts as the same
    // picture.
    if (counter.CounterOn) return false;
    int32_t low = 0, high = 0;
    if (counter.Mix) BandLimits(table, state.TargetCelsiusMin, state.TargetCelsiusMax, &low, &high);
    return KeyOf(raw, state, counter, low, high) == pictureKey_;
}

void LiveRenderer::NotePicture(const PictureKey& key) {
    if (key == pictureKey_) return;
    pictureKey_ = key;
    ++pictureVersion_;
}

void LiveRenderer::NoteRegions() {
    // A negative count is taken as 0, and the count is cut to the regions actually stored.
    const size_t n = std::min(size_t(std::max(result_.Count.load(), 0)), result_.Blobs.size());
    if (n == shownRegions_.size() && std::equal(shownRegions_.begin(), shownRegions_.end(), result_.Blobs.begin()))
        return;
    shownRegions_.assign(result_.Blobs.begin(), result_.Blobs.begin() + std::ptrdiff_t(n));
    ++pictureVersion_;
}

void LiveRenderer::BandLimits(const ThermoTable& table, float lowCelsius, float highCelsius, int32_t* low,
                              int32_t* high) {
    // The table's coldest and warmest temperatures, for edges it cannot convert.
    float coldest = kNoTemperature, warmest = kNoTemperature;
    // The coldest edge is the first raw value upward that converts; the warmest edge is the first
    // such value downward.
    for (uint32_t r = 0; r < kThermoRawLimit && coldest == kNoTemperature; r += 1) coldest = table.RawToTemperature(r, 1.0f);
    for (int32_t r = int32_t(kThermoRawLimit) - 1; r >= 0 && warmest == kNoTemperature; --r)
        warmest = table.RawToTemperature(uint32_t(r), 1.0f);
    auto edge = [&](float t) -> int32_t {
        const int32_t r = table.TemperatureToRaw(t);
        // A negative raw means the table cannot convert this temperature.
        if (r >= 0) return r;
        if (warmest == kNoTemperature) return 0;  // an empty table: no band
        // A temperature at or above the table's hotter end gives kThermoRawLimit, leaving the band
        // open at the top; anything else gives 0.
        return t >= std::max(coldest, warmest) ? int32_t(kThermoRawLimit) : 0;
    };
    *low = edge(lowCelsius);
    *high = edge(highCelsius);
}

void LiveRenderer::AutoRangeWindow(const ImageBuffer& raw, int32_t* minValue, int32_t* maxValue) {
    // The window starts at kAutoRangeFirst and is cut to the frame's last column and row.
    const int32_t x1 = std::min(kAutoRangeLastX, raw.Width() - 1);
    const int32_t y1 = std::min(kAutoRangeLastY, raw.Height() - 1);
    // If the window holds no pixels, mx stays -1, and followPicture reads that as keeping the
    // range.
    int32_t mx = -1, mn = 100000;
    for (int32_t y = kAutoRangeFirst; y <= y1; ++y) {
        const uint16_t* s = reinterpret_cast<const uint16_t*>(raw.Row(y));
        for (int32_t x = kAutoRangeFirst; x <= x1; ++x) {
            const int32_t v = s[x];
            mx = std::max(mx, v);
            mn = std::min(mn, v);
        }
    }
    *minValue = mn;
    *maxValue = mx;
}

void LiveRenderer::ColourPass(const ImageBuffer& raw, const ColorTableState& state, const CounterSettings& counter,
                              int32_t low, int32_t high, bool markBand) {
    const int32_t w = raw.Width(), h = raw.Height();
    const int32_t smin = state.SensorMin, smax = state.SensorMax;
    const float span = float(smax - smin);
    Bgr palette[kColorTableEntries];
    for (int i = 0; i < kColorTableEntries; ++i) {
        const ColorRef c = state.Palette[size_t(i)];
        palette[i] = {BlueOf(c), GreenOf(c), RedOf(c)};
    }
    const bool mix = counter.Mix != 0;
    const int mixType = counter.MixType;
    Bgr mixColour{0, 0, 0};
    bool mixWrites = true;
    switch (mixType) {
    case kMixRed: mixColour = {0, 0, 255}; break;
    case kMixGreen: mixColour = {0, 255, 0}; break;
    case kMixBlue: mixColour = {255, 0, 0}; break;
    default: mixWrites = mixType == 0; break;  // 0 keeps the palette colour; other values leave the pixel
    }
    // Colour positions (and mix greys) of the raw values inside the range
    // (a range may reach beyond the 16-bit values: only those are listed).
    const int32_t base = std::max(smin + 1, 0);
    const int32_t top = std::min(smax - 1, 65535);
    uint32_t* levels = levels_.data();
    for (int32_t v = base; v <= top; ++v) {
        levels[v - base] = uint32_t(ColourLevel(v, smin, span)) | (mix ? uint32_t(MixGrey(v, smin, span)) << 9 : 0u);
    }
    const Bgr black{0, 0, 0}, white{255, 255, 255};
    // Pixels beyond the limits must still be marked when mixing, because the mix decides by the
    // band.
    const bool writeBand = markBand || mix;
    // Four histograms taken in turn, so runs of one colour do not wait on
    // their own counts; summed at the end.
    int32_t* hist = spreadHistogram_.data();
    // The four histograms are cleared on each call; histogram_ itself is cleared by RenderFrame.
    std::fill(spreadHistogram_.begin(), spreadHistogram_.end(), 0);
    for (int32_t y = 0; y < h; ++y) {
        const uint16_t* s = reinterpret_cast<const uint16_t*>(raw.Row(y));
        // Raw row 0 goes to the last picture row.
        uint8_t* c = colour_.Row(h - 1 - y);
        int32_t* b = reinterpret_cast<int32_t*>(band_.Row(h - 1 - y));
        for (int32_t x = 0; x < w; ++x, c += 3) {
            const int32_t v = s[x];
            const bool inBand = v >= low && v < high;
            // Pixels at or beyond the limits get no histogram bin.
            if (v <= smin || v >= smax) [[unlikely]] {
                Put(c, v <= smin ? black : white);
                if (writeBand) b[x] = inBand ? kBandIn : kBandOut;
                continue;
            }
            const uint32_t l = levels[v - base];
            const uint32_t k = l & 0x1FF;
            // The column's low two bits choose which of the four histograms is incremented.
            ++hist[(uint32_t(x) & 3u) * (kColorTableEntries + 1) + k];
            if (mix) {
                if (inBand) {
                    if (mixWrites) Put(c, mixType == 0 ? palette[k] : mixColour);
                    b[x] = kBandIn;
                } else {
                    // Out-of-band pixels show as grey by their place in the range.
                    const uint8_t g = uint8_t(l >> 9);
                    Put(c, Bgr{g, g, g});
                    b[x] = kBandOut;
                }
            } else {
                Put(c, palette[k]);
                if (markBand) b[x] = inBand ? kBandIn : kBandOut;
            }
        }
    }
    constexpr int kBins = kColorTableEntries + 1;
    for (int i = 0; i < kColorTableEntries; ++i)
        histogram_[size_t(i)] += hist[i] + hist[kBins + i] + hist[2 * kBins + i] + hist[3 * kBins + i];
}

void LiveRenderer::PaletteColourPass(const ImageBuffer& raw, const ColorTableState& state, int32_t low,
                                     int32_t high, bool markBand) {
    // Every raw value of the display range, limits included, in one table:
    // its colour (blue, green, red in the low three bytes) and its histogram
    // bin; the limits are black and white and have no bin. A range reaching
    // beyond the 16-bit values lists only those.
    const int32_t w = raw.Width(), h = raw.Height();
    const int32_t smin = state.SensorMin, smax = state.SensorMax;
    const float span = float(smax - smin);
    // Unlike ColourPass, this table includes the limits themselves, cut to 16-bit values.
    const int32_t lo = std::clamp(smin, 0, 65535), hi = std::clamp(smax, 0, 65535);
    const int32_t n = hi - lo + 1;
    uint32_t* colours = levels_.data();
    uint16_t* bins = bins_.data();
    uint32_t palette[kColorTableEntries];
    for (int i = 0; i < kColorTableEntries; ++i) {
        const ColorRef c = state.Palette[size_t(i)];
        // The bytes are blue, green, red from the lowest up, the order the picture's bytes are
        // stored in.
        palette[i] = uint32_t(BlueOf(c)) | uint32_t(GreenOf(c)) << 8 | uint32_t(RedOf(c)) << 16;
    }
    for (int32_t v = lo; v <= hi; ++v) {
        if (v <= smin || v >= smax) {
            // The limits are black (0) and white (0xFFFFFF), and kNoBin keeps them out of the
            // histogram.
            colours[v - lo] = v <= smin ? 0u : 0xFFFFFFu;
            bins[v - lo] = kNoBin;
            continue;
        }
        const int k = ColourLevel(v, smin, span);
        colours[v - lo] = palette[k];
        bins[v - lo] = uint16_t(k);
    }

    // Pixels are counted per raw value in four sets of counters, one for
    // each column modulo 4, so neighbouring pixels of one value (a flat part
    // of the scene) do not wait on each other's increment; the sets are added
    // into the colour bins at the end.
    // The counters are zero between frames: the sum below clears what it read.
    constexpr size_t stride = 65536;
    uint32_t* counts = valueCounts_.data();
    uint32_t* c0 = counts;
    uint32_t* c1 = counts + stride;
    uint32_t* c2 = counts + 2 * stride;
    uint32_t* c3 = counts + 3 * stride;
    uint32_t* sets[4] = {c0, c1, c2, c3};
    uint16_t* index = rowIndex_.data();
    for (int32_t y = 0; y < h; ++y) {
        const uint16_t* s = reinterpret_cast<const uint16_t*>(raw.Row(y));
        uint8_t* c = colour_.Row(h - 1 - y);
        // The table places are worked out for the whole row first, on vector
        // lanes; the lookups and counts below are one pixel at a time.
        RangeIndexRow(s, index, w, lo, hi);
        int32_t x = 0;
        // Four pixels are twelve bytes: three little-endian words, stored without overlap.
        static_assert(std::endian::native == std::endian::little);
        for (; x + 4 <= w; x += 4) {
            const int32_t i0 = index[x], i1 = index[x + 1], i2 = index[x + 2], i3 = index[x + 3];
            const uint32_t k0 = colours[i0], k1 = colours[i1], k2 = colours[i2], k3 = colours[i3];
            // The top byte of every colour is zero, so the shifts do not collide. The first word
            // holds b0 g0 r0 b1 g1 r1 b2 g2 and the last holds r2 b3 g3 r3.
            const uint64_t first = uint64_t(k0 | k1 << 24) | uint64_t(k1 >> 8 | k2 << 16) << 32;
            const uint32_t last = k2 >> 16 | k3 << 8;
            std::memcpy(c + 3 * x, &first, 8);
            std::memcpy(c + 3 * x + 8, &last, 4);
            ++c0[i0];
            ++c1[i1];
            ++c2[i2];
            ++c3[i3];
        }
        // The last pixels of the row still use the counter set of their column modulo 4.
        for (; x < w; ++x) {
            const int32_t i = index[x];
            const uint32_t col = colours[i];
            c[3 * x] = uint8_t(col);
            c[3 * x + 1] = uint8_t(col >> 8);
            c[3 * x + 2] = uint8_t(col >> 16);
            ++sets[x & 3][i];
        }
        // In this pass the band map is written only when counting.
        if (markBand) BandRow(s, reinterpret_cast<int32_t*>(band_.Row(h - 1 - y)), w, low, high);
    }
    // Every index is below n, so only these entries can be non-zero; clearing them keeps the
    // counters zero for the next frame.
    for (int32_t i = 0; i < n; ++i) {
        if (bins[i] != kNoBin) histogram_[bins[i]] += int32_t(c0[i] + c1[i] + c2[i] + c3[i]);
        c0[i] = c1[i] = c2[i] = c3[i] = 0;
    }
}

void LiveRenderer::GreyPass(const ImageBuffer& raw, int type, int32_t smin, int32_t smax, int32_t low,
                            int32_t high, bool markBand) {
    const int32_t w = raw.Width(), h = raw.Height();
    // A range without a span is taken as one raw value wide.
    const int32_t divisor = smax != smin ? smax - smin : 1;
    const bool inverted = type == ColorTypeInvertedGrey;
    auto level = [&](int32_t v) {
        // With smin 1000, smax 2000 and v 1500, k is 127, or 128 inverted. smin may exceed smax:
        // the divisor is then negative, and the table bounds below use min and max.
        int32_t k = (v - smin) * 255 / divisor;
        if (inverted) k = 255 - k;
        return std::clamp(k, 0, 255);
    };
    const int32_t lo = std::clamp(std::min(smin, smax), 0, 65535);
    const int32_t hi = std::clamp(std::max(smin, smax), 0, 65535);
    uint32_t* levels = levels_.data();
    // Values outside the table are worked out directly and clamped to 0 or 255.
    for (int32_t v = lo; v <= hi; ++v) levels[v - lo] = uint32_t(level(v));
    for (int32_t y = 0; y < h; ++y) {
        const uint16_t* s = reinterpret_cast<const uint16_t*>(raw.Row(y));
        uint8_t* g = grey_.Row(h - 1 - y);
        int32_t* b = reinterpret_cast<int32_t*>(band_.Row(h - 1 - y));
        for (int32_t x = 0; x < w; ++x) {
            const int32_t v = s[x];
            const int32_t k = v >= lo && v <= hi ? int32_t(levels[v - lo]) : level(v);
            g[x] = uint8_t(k);
            ++histogram_[size_t(k)];
            if (markBand) b[x] = v >= low && v < high ? kBandIn : kBandOut;
        }
    }
}

void LiveRenderer::EndAlarm(const CounterSettings& counter) {
    // Only what this renderer started is stopped, as its flags record. Without actions_ the flags
    // are still cleared.
    if (soundPlaying_) {
        if (actions_) actions_->StopSound();
        soundPlaying_ = false;
    }
    if (outputOn_) {
        if (actions_) actions_->SetDigitalOutput(counter.IOOFF);
        outputOn_ = false;
    }
    // Clearing this lets the next run of regions start mail again, subject to MailWait.
    mailStarted_ = false;
}

void LiveRenderer::Count(const ImageBuffer& raw, const CounterSettings& counter, uint64_t now) {
    const int32_t w = band_.Width(), h = band_.Height();
    int32_t n = 0;
    // Regions are sought only inside a kCounterBorder-wide margin; a frame too small for that
    // margin has none.
    if (w > 2 * kCounterBorder && h > 2 * kCounterBorder) {
        const PixRect region{kCounterBorder, kCounterBorder, w - kCounterBorder, h - kCounterBorder};
        n = LabelBlobs(band_, raw, &region, counter.MinSize, counter.MaxSize, kCounterMaxAspect, workspace_,
                       result_.Blobs);
    } else {
        result_.Blobs.clear();
    }
    result_.Count = std::max(n, 0);
    if (result_.Count == 0) {
        EndAlarm(counter);
        return;
    }
    // Each alarm starts once per run of counts with regions, and EndAlarm runs when a count finds
    // none.
    if (counter.Wave && !soundPlaying_ && alarm_.wav && !alarm_.wav->empty()) {
        if (actions_) actions_->StartSound(alarm_.wav);
        soundPlaying_ = true;
    }
    if (counter.IO && !outputOn_) {
        if (actions_) actions_->SetDigitalOutput(counter.IOON);
        outputOn_ = true;
    }
    if (counter.Mail && !mailStarted_) {
        // For example, a MailWait of 30 gives 30000 in now's units. The first mail ever starts at
        // once; later ones start only when more than that has passed since the last.
        const uint64_t wait = uint64_t(std::max(counter.MailWait, 0)) * 1000u;
        if (!mailEverStarted_ || (now > lastMail_ && now - lastMail_ > wait)) {
            lastMail_ = now;
            mailEverStarted_ = true;
            if (actions_) actions_->StartMailProgram(alarm_.mailProgram, alarm_.mailFolder);
            mailStarted_ = true;
        }
    }
}

int LiveRenderer::RenderFrame(const ImageBuffer& raw, const ThermoTable& table, ColorTableState& state,
                              const CounterSettings& counter, uint64_t now) {
    // A frame whose shape does not match Allocate's is not drawn, and the answer is still 1.
    if (raw.IsEmpty() || raw.Bpp() != 16 || raw.Width() != colour_.Width() || raw.Height() != colour_.Height())
        return 1;
    const bool counterOn = counter.CounterOn != 0;
    // Take is called only with the counter on, so the rhythm advances only then.
    const bool count = counterOn && CounterRhythm::Take(now, counter.Time);
    if (!counterOn) EndAlarm(counter);
    int32_t low = 0, high = 0;
    // Without counting or mixing, low and high stay 0, so no pixel is in the band.
    if (count || counter.Mix) BandLimits(table, state.TargetCelsiusMin, state.TargetCelsiusMax, &low, &high);

    histogram_.fill(0);
    const PictureKey key = KeyOf(raw, state, counter, low, high);
    const int type = key.type;
    const bool autoOn = key.autoRange;
    // The key is noted before auto range changes state, so it holds the range this frame is drawn
    // with.
    NotePicture(key);
    auto followPicture = [&] {
        int32_t mn = 0, mx = 0;
        AutoRangeWindow(raw, &mn, &mx);
        if (mx < 0) return;  // a frame too small for the window keeps its range
        // For example, a window of 1200 to 1800 with margin m gives the range 1200 - m to 1800 +
        // m, neither end below 0.
        state.SensorMax = std::max(mx + kAutoRangeMargin, 0);
        state.SensorMin = std::max(mn - kAutoRangeMargin, 0);
    };
    // The table pass needs no mix and a positive span; anything else goes through ColourPass.
    if (!IsGreyType(type)) {
        if (!counter.Mix && state.SensorMax > state.SensorMin)
            PaletteColourPass(raw, state, low, high, count);
        else
            ColourPass(raw, state, counter, low, high, count);
        // Colour pictures take the new range from the next frame on, while grey pictures use it
        // for this frame.
        if (autoOn) followPicture();
    } else {
        if (autoOn) followPicture();
        GreyPass(raw, type, state.SensorMin, state.SensorMax, low, high, count);
    }
    for (size_t i = 0; i < histogram_.size(); ++i) state.Histogram[i] = histogram_[i];
    if (count) {
        // Count reads the band map this frame has just written, since markBand equals count.
        Count(raw, counter, now);
        NoteRegions();
    }
    return 1;
}

void LiveRenderer::TargetClick(uint16_t v, const ThermoTable& table, ColorTableState& state,
                               const CounterSettings& counter) {
    const float t = table.RawToTemperature(v, 1.0f);
    const int32_t smin = state.SensorMin, smax = state.SensorMax;
    const float tmax = table.RawToTemperature(uint32_t(std::max(smax, 0)), 1.0f);
    const float tmin = table.RawToTemperature(uint32_t(std::max(smin, 0)), 1.0f);
    // No temperature under the click, or a range without a span: nothing to aim at.
    if (t == kNoTemperature || tmax == kNoTemperature || tmin == kNoTemperature || tmax == tmin || smax == smin) return;
    // k is the click's colour position as ColourLevel works it, but without the clamp.
    const int32_t k = int32_t(double(float(int32_t(v) - smin)) * 360.0 / double(float(smax - smin)));
    // s is colour positions per degree: tmin 20 and tmax 40 give 18, so a MaxOffset of 2 adds 36.
    const double s = 360.0 / double(tmax - tmin);
    targets_.push_back({k + int32_t(counter.MaxOffset * s), k + int32_t(counter.MinOffset * s), t + counter.MaxOffset,
                        t + counter.MinOffset});
    int64_t upper = 0, lower = 0;
    double upperC = 0, lowerC = 0;
    // Every click so far is averaged; the integer means truncate toward zero.
    for (const Target& g : targets_) {
        upper += g.upper;
        lower += g.lower;
        upperC += g.upperCelsius;
        lowerC += g.lowerCelsius;
    }
    const auto n = int64_t(targets_.size());
    state.TargetMax = int32_t(upper / n);
    state.TargetMin = int32_t(lower / n);
    state.TargetCelsiusMax = float(upperC / double(n));
    state.TargetCelsiusMin = float(lowerC / double(n));
}
