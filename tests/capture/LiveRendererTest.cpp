/*
 * Tests LiveRenderer, which turns a 16-bit raw frame into a colour or grey picture, a palette
 * histogram and a band map of the pixels inside the target temperature band, and on counting
 * frames labels band regions, reports their count and drives alarm actions. The RendererTest
 * fixture loads the default thermo table, resets the process-wide CounterRhythm and starts it at
 * now, and RenderCounting moves now by 2000 ms before each render. The helpers read the bottom-up
 * output buffers by picture coordinates. RenderPlainly recomputes picture, histogram and band map
 * pixel by pixel so the renderer can be compared against it. Further tests cover the shared alarm
 * sound's holder count, StartProgram, target clicks and the picture version.
 */
#include "capture/LiveRenderer.h"

#include "camera/thermo/DefaultTable.h"
#include "sim/SimScene.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A 16-bit raw frame (top row first) filled with one value.
ImageBuffer RawFrame(int w, int h, uint16_t value) {
    ImageBuffer b;
    b.CreateInMemory(w, h, 16);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<uint16_t*>(b.Row(y));
        for (int x = 0; x < w; ++x) row[x] = value;
    }
    return b;
}

// There is no bounds check, so callers such as Disc must keep their points inside the frame.
void SetPixel(ImageBuffer& raw, int x, int y, uint16_t v) { reinterpret_cast<uint16_t*>(raw.Row(y))[x] = v; }

// Fills a disc of picture pixels with a value.
void Disc(ImageBuffer& raw, int cx, int cy, int r, uint16_t v) {
    // Walks the square cx±r by cy±r and sets each point whose squared distance is at most r²; r 5
    // sets 81 pixels.
    for (int y = cy - r; y <= cy + r; ++y)
        for (int x = cx - r; x <= cx + r; ++x)
            if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) SetPixel(raw, x, y, v);
}

// The colour at picture pixel (x, y) as 0x00BBGGRR.
ColorRef ColourAt(const LiveRenderer& r, int x, int y) {
    const ImageBuffer& c = r.Colour();
    // Rows are stored bottom-up, so picture row y is buffer row Height-1-y; each pixel is three
    // bytes in blue, green, red order, which MakeRgb(p[2], p[1], p[0]) puts back in red, green,
    // blue order.
    const uint8_t* p = c.Row(c.Height() - 1 - y) + 3 * x;
    return MakeRgb(p[2], p[1], p[0]);
}

uint8_t GreyAt(const LiveRenderer& r, int x, int y) {
    const ImageBuffer& g = r.Grey();
    // One byte per pixel, with the same bottom-up rows as the colour buffer.
    return g.Row(g.Height() - 1 - y)[x];
}

int32_t BandAt(const LiveRenderer& r, int x, int y) {
    const ImageBuffer& b = r.BandMap();
    // One int32 per pixel, bottom-up like the pictures.
    return reinterpret_cast<const int32_t*>(b.Row(b.Height() - 1 - y))[x];
}

int HistogramTotal(const ColorTableState& s) {
    // In the colour types, pixels at or beyond the limits fall in no bin, so this total can be
    // smaller than the pixel count.
    int n = 0;
    for (const auto& h : s.Histogram) n += h;
    return n;
}

// Records each alarm action as a text line. Take returns the log and clears it, so each check sees
// only the actions since the one before.
class FakeActions : public AlarmActions {
public:
    void StartSound(std::shared_ptr<const std::vector<uint8_t>> wav) override { log.push_back("sound " + std::to_string(wav->size())); }
    void StopSound() override { log.push_back("silence"); }
    void SetDigitalOutput(uint8_t p) override { log.push_back("output " + std::to_string(p)); }
    void StartMailProgram(const std::string& program, const std::string& folder) override {
        log.push_back("mail " + program + " in " + folder);
    }
    std::vector<std::string> Take() {
        auto l = log;
        log.clear();
        return l;
    }
    std::vector<std::string> log;
};

struct RendererTest : ::testing::Test {
    void SetUp() override {
        // The rhythm is shared by every renderer in the process, so it is reset here to keep
        // earlier tests from deciding when this one counts.
        CounterRhythm::Reset();
        CounterRhythm::Take(now, 0);  // the process's first render starts the rhythm
        const std::string bytes = DefaultTableFileBytes();
        ASSERT_TRUE(table.LoadFromMemory(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 0));
        // Auto off with a fixed 1000..2000 range keeps the colour expectations independent of the
        // frame's contents.
        state.Auto = 0;
        state.SensorMin = 1000;
        state.SensorMax = 2000;
    }
    // Renders with counting on at a time when the shared rhythm lets it count.
    void RenderCounting(const ImageBuffer& raw) {
        counter.CounterOn = 1;
        r.RenderFrame(raw, table, state, counter, now += 2000);
    }
    ThermoTable table;
    ColorTableState state;
    CounterSettings counter;
    LiveRenderer r;
    uint64_t now = 100000;
};

TEST_F(RendererTest, LimitsAreBlackAndWhiteAndOutsideTheHistogram) {
    ASSERT_TRUE(r.Allocate(8, 4));
    ImageBuffer raw = RawFrame(8, 4, 1500);
    struct Case { uint16_t v; ColorRef colour; int bin; } cases[] = {
        {0, MakeRgb(0, 0, 0), -1},
        {1000, MakeRgb(0, 0, 0), -1},
        {2000, MakeRgb(255, 255, 255), -1},
        {65535, MakeRgb(255, 255, 255), -1},
        {1001, state.Palette[0], 0},
        {1500, state.Palette[180], 180},
        {1999, state.Palette[359], 359},
    };
    // Bins are (v-1000)*360/1000 truncated: 1001 gives 0.36, so bin 0; 1500 gives bin 180; 1999
    // gives 359.64, so bin 359.
    for (size_t i = 0; i < std::size(cases); ++i) SetPixel(raw, int(i), 0, cases[i].v);
    r.RenderFrame(raw, table, state, counter, now);
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(ColourAt(r, int(i), 0), cases[i].colour) << cases[i].v;
    // 32 pixels, 4 at the limits; the rest at 1500 or in their own bins.
    EXPECT_EQ(HistogramTotal(state), 28);
    EXPECT_EQ(state.Histogram[0], 1);
    EXPECT_EQ(state.Histogram[359], 1);
    // Row 0 sets 7 of the 32 pixels. The 25 untouched ones at 1500, plus the 1500 case, make 26 in
    // bin 180.
    EXPECT_EQ(state.Histogram[180], 26);
    // The picture is stored bottom-up: raw row 0 is the colour buffer's last row.
    EXPECT_EQ(r.Colour().Row(3)[0], 0);
}

TEST_F(RendererTest, AutomaticRangeOfAUniformFrame) {
    ASSERT_TRUE(r.Allocate(320, 240));
    state.Auto = 1;
    ImageBuffer raw = RawFrame(320, 240, 1000);
    // Outside the window the picture does not count.
    SetPixel(raw, 5, 5, 9000);
    SetPixel(raw, 300, 100, 9000);
    r.RenderFrame(raw, table, state, counter, now);
    // A uniform 1000 gives a range of 1000±50. The 9000 pixels at (5,5) and (300,100) lie outside
    // the window the range is taken from, so they do not widen it.
    EXPECT_EQ(state.SensorMin, 950);
    EXPECT_EQ(state.SensorMax, 1050);
    ImageBuffer cold = RawFrame(320, 240, 20);
    r.RenderFrame(cold, table, state, counter, now);
    // For 20 the lower limit stops at 0 instead of going to -30, while the upper limit is 20+50.
    EXPECT_EQ(state.SensorMin, 0);
    EXPECT_EQ(state.SensorMax, 70);
}

TEST_F(RendererTest, GreyAndInvertedGrey) {
    ASSERT_TRUE(r.Allocate(6, 2));
    ImageBuffer raw = RawFrame(6, 2, 1000);
    const uint16_t values[6] = {500, 1000, 1004, 1500, 2000, 3000};
    for (int i = 0; i < 6; ++i) SetPixel(raw, i, 0, values[i]);
    // Grey is (v-1000)*255/1000, truncated and clamped to 0..255: 1004 gives 1.02, so 1, and 1500
    // gives 127; the inverted values are 255 minus these, 254 and 128.
    struct Case { int type; uint8_t grey[6]; } cases[] = {
        {ColorTypeGrey, {0, 0, 1, 127, 255, 255}},
        {ColorTypeInvertedGrey, {255, 255, 254, 128, 0, 0}},
    };
    for (const Case& c : cases) {
        state.Type = c.type;
        r.RenderFrame(raw, table, state, counter, now);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(GreyAt(r, i, 0), c.grey[i]) << "type " << c.type << " v " << values[i];
        EXPECT_EQ(HistogramTotal(state), 12);  // the grey pass counts every pixel
        // Bin 0 holds the 500 and 1000 of row 0 plus the six 1000s of row 1, which makes 8;
        // inverting moves them all to bin 255.
        EXPECT_EQ(state.Histogram[c.type == ColorTypeGrey ? 0 : 255], 8);
    }
}

TEST_F(RendererTest, EqualLimitsAndTinyFramesAreSafe) {
    struct Case { int w, h, type, autoOn; } cases[] = {
        {1, 1, 0, 1}, {3, 2, 3, 1}, {9, 9, 4, 0}, {12, 12, 0, 0}, {2, 30, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " type " << c.type);
        LiveRenderer tiny;
        ASSERT_TRUE(tiny.Allocate(c.w, c.h));
        state.Type = c.type;
        state.Auto = c.autoOn;
        state.SensorMin = 1200;
        state.SensorMax = 1200;
        ImageBuffer raw = RawFrame(c.w, c.h, 1200);
        counter.CounterOn = 1;
        // Each case renders twice with counting on, with now moving 5000 ms per render, on limits
        // of no span and on frames down to one pixel; the count must stay 0 and nothing may fail.
        tiny.RenderFrame(raw, table, state, counter, now += 5000);
        tiny.RenderFrame(raw, table, state, counter, now += 5000);
        EXPECT_EQ(tiny.Result().Count, 0);
        EXPECT_EQ(state.SensorMin, 1200);  // too small for the range window: kept
    }
}

TEST_F(RendererTest, MixColoursMarkTheBandOnEveryCall) {
    ASSERT_TRUE(r.Allocate(4, 1));
    const int32_t inBand = table.TemperatureToRaw(35.0f);
    state.TargetCelsiusMin = 30.0f;
    state.TargetCelsiusMax = 40.0f;
    state.SensorMin = 0;
    state.SensorMax = 16000;
    ImageBuffer raw = RawFrame(4, 1, uint16_t(table.TemperatureToRaw(20.0f)));
    SetPixel(raw, 1, 0, uint16_t(inBand));
    counter.Mix = 1;
    struct Case { int mixType; ColorRef colour; } cases[] = {
        {1, MakeRgb(255, 0, 0)}, {2, MakeRgb(0, 255, 0)}, {3, MakeRgb(0, 0, 255)},
    };
    // Mix types 1, 2 and 3 paint band pixels pure red, green and blue.
    for (const Case& c : cases) {
        counter.MixType = c.mixType;
        r.RenderFrame(raw, table, state, counter, now);  // the counter is off: marking still happens
        EXPECT_EQ(ColourAt(r, 1, 0), c.colour) << c.mixType;
        // Outside the band, mix mode draws grey from (v-0)*255/16000, with v passed through float
        // first.
        const int g = int(double(float(table.TemperatureToRaw(20.0f))) * 255.0 / 16000.0);
        EXPECT_EQ(ColourAt(r, 0, 0), MakeRgb(uint8_t(g), uint8_t(g), uint8_t(g)));
        EXPECT_EQ(BandAt(r, 1, 0), kBandIn);
        EXPECT_EQ(BandAt(r, 0, 0), kBandOut);
    }
    counter.MixType = 0;
    r.RenderFrame(raw, table, state, counter, now);
    // Mix type 0 leaves band pixels in their palette colour, bin v*360/16000 truncated.
    const int k = int(double(float(inBand)) * 360.0 / 16000.0);
    EXPECT_EQ(ColourAt(r, 1, 0), ColorRef(state.Palette[size_t(k)]));
}

TEST_F(RendererTest, CountingRunsOncePerIntervalAcrossWindows) {
    LiveRenderer a, b;
    ASSERT_TRUE(a.Allocate(40, 40));
    ASSERT_TRUE(b.Allocate(40, 40));
    state.TargetCelsiusMin = 30.0f;
    state.TargetCelsiusMax = 40.0f;
    ImageBuffer raw = RawFrame(40, 40, uint16_t(table.TemperatureToRaw(20.0f)));
    Disc(raw, 20, 20, 5, uint16_t(table.TemperatureToRaw(35.0f)));
    counter.CounterOn = 1;
    counter.Time = 1000;
    ColorTableState stateB;
    // SetUp started the rhythm at 100000; resetting lets this table start it at 0.
    CounterRhythm::Reset();
    // The first call of the process starts the rhythm; then one count per
    // second, by whichever window renders first after it.
    struct Step { uint64_t t; bool windowA; bool counts; } steps[] = {
        {0, true, false}, {10, false, false}, {500, true, false}, {1001, false, true}, {1002, true, false},
        {1500, true, false}, {2002, true, true}, {2003, false, false}, {3500, true, true},
    };
    int countsA = 0, countsB = 0;
    for (const Step& s : steps) {
        LiveRenderer& w = s.windowA ? a : b;
        // -1 marks a render that did not count, so it cannot be confused with a count of 0.
        w.Result().Count = -1;
        // Window B has its own stateB; the two windows share only the process-wide rhythm.
        w.RenderFrame(raw, table, s.windowA ? state : stateB, counter, s.t);
        const bool counted = w.Result().Count != -1;
        EXPECT_EQ(counted, s.counts) << "t " << s.t;
        if (counted) {
            // The single 35 °C disc inside the 30..40 band forms one region.
            EXPECT_EQ(w.Result().Count, 1);
        }
        (s.windowA ? countsA : countsB) += counted;
    }
    EXPECT_EQ(countsA, 2);
    EXPECT_EQ(countsB, 1);
}

TEST_F(RendererTest, CounterFindsTheScenesWarmBodies) {
    const int w = 320, h = 240;
    ASSERT_TRUE(r.Allocate(w, h));
    pyrsim::SceneOptions o;
    o.noiseRaw = 2.0;
    pyrsim::SimScene scene(o);
    ImageBuffer raw = RawFrame(w, h, 0);
    const uint64_t frame = 40;
    std::vector<uint16_t> pixels(size_t(w) * h);
    scene.Render(frame, pixels.data(), w, h);
    // The scene's pixels come top row first and are copied row by row, 2 bytes per pixel.
    for (int y = 0; y < h; ++y) std::memcpy(raw.Row(y), pixels.data() + size_t(y) * w, size_t(w) * 2);
    state.Auto = 1;
    state.TargetCelsiusMin = 31.0f;
    state.TargetCelsiusMax = 37.0f;
    counter.MinSize = 20;
    RenderCounting(raw);
    // The bodies' centres, as the scene places them.
    std::vector<std::pair<double, double>> centres;
    for (int b = 0; b < o.bodies; ++b) {
        // px and py are each body's sine periods in frames and phase its offset; the centre is the
        // frame's middle plus 0.36 of the width and 0.32 of the height times the sines.
        const double px = 240.0 + 70.0 * b, py = 330.0 + 50.0 * b;
        const double phase = 1.3 * b + 0.1 * o.seed;
        centres.push_back({w * (0.5 + 0.36 * std::sin(6.283185307179586 * frame / px + phase)),
                           h * (0.5 + 0.32 * std::sin(6.283185307179586 * frame / py + 2.0 * phase))});
    }
    ASSERT_EQ(r.Result().Count, o.bodies);
    for (const auto& [cx, cy] : centres) {
        bool found = false;
        for (const BlobResult& b : r.Result().Blobs) {
            // Rows count from the top plus one.
            found = found || (std::abs(b.centreX - cx) <= 2.0 && std::abs(b.centreY - 1 - cy) <= 2.0);
        }
        EXPECT_TRUE(found) << cx << ", " << cy;
    }
}

TEST_F(RendererTest, BandIsMarkedAtTheDisplayLimitsAndForGreyTypes) {
    ASSERT_TRUE(r.Allocate(40, 40));
    state.TargetCelsiusMin = 30.0f;
    state.TargetCelsiusMax = 40.0f;
    ImageBuffer raw = RawFrame(40, 40, uint16_t(table.TemperatureToRaw(20.0f)));
    Disc(raw, 20, 20, 5, uint16_t(table.TemperatureToRaw(35.0f)));
    struct Case { int type; int32_t smin, smax; } cases[] = {
        {0, 0, 100},          // every pixel white: at the limit
        {0, 16000, 16383},    // every pixel black
        {3, 0, 16383},        // grey with a fixed range
        {4, 100, 100},        // inverted grey, no span
    };
    for (const Case& c : cases) {
        state.Type = c.type;
        state.SensorMin = c.smin;
        state.SensorMax = c.smax;
        RenderCounting(raw);
        // The band is marked from raw values against the target temperatures, not from what is
        // displayed, so the disc stays one region whether every pixel shows white or black, or the
        // type is grey.
        EXPECT_EQ(r.Result().Count, 1) << "type " << c.type << " " << c.smin << ".." << c.smax;
    }
}

TEST_F(RendererTest, BandEdgesBeyondTheTable) {
    ASSERT_TRUE(r.Allocate(40, 40));
    state.SensorMin = 0;
    state.SensorMax = 16383;
    ImageBuffer raw = RawFrame(40, 40, uint16_t(table.TemperatureToRaw(20.0f)));
    Disc(raw, 12, 12, 4, 16383);  // the hottest the table knows
    Disc(raw, 28, 28, 4, 0);      // the coldest
    struct Case { float lo, hi; int count; } cases[] = {
        {100.0f, 900.0f, 1},    // upper edge above the table: up to the top
        {-300.0f, -50.0f, 0},   // both below: nothing
        {-300.0f, 0.0f, 1},     // lower edge below the table: from 0
        {-300.0f, 900.0f, 1},   // everything: one region of the whole inside
    };
    for (const Case& c : cases) {
        state.TargetCelsiusMin = c.lo;
        state.TargetCelsiusMax = c.hi;
        RenderCounting(raw);
        EXPECT_EQ(r.Result().Count, c.count) << c.lo << ".." << c.hi;
    }
}

TEST_F(RendererTest, AlarmActionsFollowTheCount) {
    FakeActions actions;
    r.SetAlarmActions(&actions);
    AlarmConfig config;
    // A 44-byte sound makes the log read "sound 44".
    config.wav = std::make_shared<std::vector<uint8_t>>(44, 0);
    config.mailProgram = "/data/m.exe";
    config.mailFolder = "/data/";
    r.SetAlarmConfig(config);
    ASSERT_TRUE(r.Allocate(40, 40));
    state.TargetCelsiusMin = 30.0f;
    state.TargetCelsiusMax = 40.0f;
    counter.Wave = 1;
    counter.IO = 1;
    // IOON is written to the digital output when an alarm starts and IOOFF when it ends.
    counter.IOON = 7;
    counter.IOOFF = 2;
    counter.Mail = 1;
    counter.MailWait = 600;
    ImageBuffer quiet = RawFrame(40, 40, uint16_t(table.TemperatureToRaw(20.0f)));
    ImageBuffer alarm = quiet;
    Disc(alarm, 20, 20, 5, uint16_t(table.TemperatureToRaw(35.0f)));

    RenderCounting(alarm);
    // The first alarming count starts sound, output and mail, in that order.
    EXPECT_EQ(actions.Take(), (std::vector<std::string>{"sound 44", "output 7", "mail /data/m.exe in /data/"}));
    RenderCounting(alarm);  // the episode goes on: nothing again
    EXPECT_TRUE(actions.Take().empty());
    RenderCounting(quiet);
    EXPECT_EQ(actions.Take(), (std::vector<std::string>{"silence", "output 2"}));
    RenderCounting(alarm);  // a new episode within ten minutes of the mail
    EXPECT_EQ(actions.Take(), (std::vector<std::string>{"sound 44", "output 7"}));
    // now is in milliseconds, so this covers MailWait's 600 seconds since the last mail.
    now += 600 * 1000;
    RenderCounting(alarm);  // ten minutes on, the same episode mails now
    EXPECT_EQ(actions.Take(), (std::vector<std::string>{"mail /data/m.exe in /data/"}));
    // The counter switched off ends the alarm on the next render.
    counter.CounterOn = 0;
    r.RenderFrame(alarm, table, state, counter, now += 10);
    EXPECT_EQ(actions.Take(), (std::vector<std::string>{"silence", "output 2"}));
    // Both the sound and output flags are cleared once the alarm ends.
    EXPECT_FALSE(r.SoundPlaying());
    EXPECT_FALSE(r.OutputOn());
}

TEST_F(RendererTest, TargetClicksMoveTheBandToTheirMean) {
    state.SensorMin = table.TemperatureToRaw(10.0f);
    state.SensorMax = table.TemperatureToRaw(50.0f);
    const uint16_t v30 = uint16_t(table.TemperatureToRaw(30.0f));
    const uint16_t v34 = uint16_t(table.TemperatureToRaw(34.0f));
    r.TargetClick(v30, table, state, counter);
    r.TargetClick(v34, table, state, counter);
    const float t30 = table.RawToTemperature(v30, 1.0f), t34 = table.RawToTemperature(v34, 1.0f);
    // The band becomes the mean of the clicked temperatures, here about 32 °C, ±2 °C, and the raw
    // edges TargetMin and TargetMax follow it.
    EXPECT_NEAR(state.TargetCelsiusMax, (t30 + t34) / 2 + 2.0f, 1e-4);
    EXPECT_NEAR(state.TargetCelsiusMin, (t30 + t34) / 2 - 2.0f, 1e-4);
    EXPECT_GT(state.TargetMax, state.TargetMin);
    EXPECT_EQ(r.TargetCount(), 2u);
    // No temperature under the click, or no span: ignored.
    r.TargetClick(20000, table, state, counter);
    state.SensorMax = state.SensorMin;
    // A raw value with no temperature, or a range with no span, adds no click.
    r.TargetClick(v30, table, state, counter);
    EXPECT_EQ(r.TargetCount(), 2u);
    r.ResetTargets();
    EXPECT_EQ(r.TargetCount(), 0u);
}

class FakeSoundDevice : public SoundDevice {
public:
    void PlayLooped(std::shared_ptr<const std::vector<uint8_t>>) override { ++plays; }
    void Stop() override { ++stops; }
    int plays = 0, stops = 0;
};

// Instance is shared by the whole process: the device plays only for the first holder, stops only
// when the last holder releases, and a Release with no holder is ignored.
TEST(SharedAlarmSound, OneWindowsSilenceLeavesAnothersAlarm) {
    FakeSoundDevice device;
    SharedAlarmSound& s = SharedAlarmSound::Instance();
    s.SetDevice(&device);
    auto wav = std::make_shared<std::vector<uint8_t>>(10, 1);
    s.Acquire(wav);
    s.Acquire(wav);
    EXPECT_EQ(device.plays, 1);
    s.Release();
    EXPECT_EQ(device.stops, 0);
    s.Release();
    EXPECT_EQ(device.stops, 1);
    s.Release();  // nothing held: nothing happens
    EXPECT_EQ(device.stops, 1);
    // The device is cleared so that no later test reaches this stack object.
    s.SetDevice(nullptr);
}

TEST(StartProgram, RunsTheProgramInItsFolderWithoutAShell) {
    pyrtest::TempDir dir;
    // A name full of shell syntax is only a name.
    const std::string program = dir.file("m; touch hacked.exe");
    // The script writes its argument count into started, so "0\n" shows it ran with no arguments,
    // inside the given folder.
    ASSERT_TRUE(pyrtest::WriteFileBytes(program, "#!/bin/sh\necho \"$#\" > started\n"));
    ASSERT_EQ(::chmod(program.c_str(), 0700), 0);
    ASSERT_TRUE(StartProgram(program, dir.path()));
    // The file is polled every 5 ms for up to 10 s until the program has written it.
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (pyrtest::ReadFileBytes(dir.file("started")) != "0\n" && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(pyrtest::ReadFileBytes(dir.file("started")), "0\n");
    EXPECT_EQ(pyrtest::ReadFileBytes(dir.file("hacked.exe")), "");
    // A program that does not exist makes StartProgram return false.
    EXPECT_FALSE(StartProgram(dir.file("missing.exe"), dir.path()));
}

} // namespace

namespace {

// The renderer's picture, histogram and band map worked out pixel by pixel
// from the rules, without tables or split counters.
struct PlainRender {
    std::vector<ColorRef> colour;   // picture pixels, top row first
    std::vector<uint8_t> grey;
    // -1 marks cells the rules leave alone, so they are never compared.
    std::vector<int32_t> band;      // written only where the rules write it
    std::array<int32_t, kColorTableEntries> histogram{};
};

// Grey types scale v-smin by 255/(smax-smin) in integer maths, invert if needed, clamp, and count
// every pixel. Colour types mark the band in mix mode, draw the limits black and white without a
// bin, and otherwise take a 0..359 bin. The callers' ranges all have smax > smin.
PlainRender RenderPlainly(const std::vector<uint16_t>& f, const ColorTableState& s, bool mix, int mixType,
                          int32_t low, int32_t high) {
    PlainRender out;
    out.colour.assign(f.size(), 0xFFFFFFFFu);
    out.grey.assign(f.size(), 0);
    out.band.assign(f.size(), -1);
    const int32_t smin = s.SensorMin, smax = s.SensorMax;
    const int type = s.Type;
    for (size_t i = 0; i < f.size(); ++i) {
        const int32_t v = f[i];
        // The band is half-open: low is inside, high is not.
        const bool inBand = v >= low && v < high;
        if (type >= ColorTypeGrey) {
            int32_t k = (v - smin) * 255 / (smax - smin);
            if (type == ColorTypeInvertedGrey) k = 255 - k;
            k = std::clamp(k, 0, 255);
            out.grey[i] = uint8_t(k);
            ++out.histogram[size_t(k)];
            continue;
        }
        if (mix) out.band[i] = inBand ? kBandIn : kBandOut;
        if (v <= smin) { out.colour[i] = MakeRgb(0, 0, 0); continue; }
        if (v >= smax) { out.colour[i] = MakeRgb(255, 255, 255); continue; }
        // The differences pass through float before double, so the expected bin includes float
        // rounding; with 1000..2000, v 1500 gives 500*360/1000 = 180.
        const int k = std::clamp(int(double(float(v - smin)) * 360.0 / double(float(smax - smin))), 0, 359);
        ++out.histogram[size_t(k)];
        if (!mix) { out.colour[i] = s.Palette[size_t(k)]; continue; }
        if (inBand) {
            // Mix type 0 keeps the palette colour, and 1 to 3 pick red, green or blue.
            const ColorRef m[] = {s.Palette[size_t(k)], MakeRgb(255, 0, 0), MakeRgb(0, 255, 0), MakeRgb(0, 0, 255)};
            out.colour[i] = m[mixType];
        } else {
            const int g = std::clamp(int(double(float(v - smin)) * 255.0 / double(float(smax - smin))), 0, 255);
            out.colour[i] = MakeRgb(uint8_t(g), uint8_t(g), uint8_t(g));
        }
    }
    return out;
}

} // namespace

// Crafted frames (noise around the range, runs of one value, both limits,
// values far outside, rows whose width is no multiple of four) rendered by the
// renderer and by the rules pixel by pixel give the same picture, histogram
// and band map, for ranges that reach below 0 and beyond the 16-bit values.
TEST_F(RendererTest, PictureAndHistogramMatchThePlainComputation) {
    const int32_t low = table.TemperatureToRaw(30.0f), high = table.TemperatureToRaw(40.0f);
    ASSERT_GT(low, 0);
    ASSERT_GT(high, low);
    state.TargetCelsiusMin = 30.0f;
    state.TargetCelsiusMax = 40.0f;
    struct Size { int w, h; } sizes[] = {{1, 1}, {3, 2}, {7, 5}, {640, 480}};
    struct Range { int32_t smin, smax; } ranges[] = {
        {1000, 2000}, {low - 40, high + 40}, {0, 65585}, {-100, 300}, {65000, 70000}, {5, 6}, {4000, 16383}};
    uint32_t seed = 1;
    // A fixed seed makes every run use the same frames.
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    for (const Size& sz : sizes) {
        LiveRenderer renderer;
        ASSERT_TRUE(renderer.Allocate(sz.w, sz.h));
        ImageBuffer raw;
        raw.CreateInMemory(sz.w, sz.h, 16);
        for (const Range& rg : ranges) {
            std::vector<uint16_t> f(size_t(sz.w) * size_t(sz.h));
            const int32_t centre = std::clamp((rg.smin + rg.smax) / 2, 0, 65535);
            for (size_t i = 0; i < f.size(); ++i) {
                const uint32_t r = next() >> 8;
                // r%8 picks a kind of pixel: 0 any value, 1 and 2 the limits clamped into 16 bits,
                // 3 from low-1 through high around the band edges, and the rest a run that repeats
                // the previous pixel or lies within ±16 of the range's centre.
                switch (r % 8) {
                case 0: f[i] = uint16_t(r >> 3); break;                                          // anywhere
                case 1: f[i] = uint16_t(std::clamp(rg.smin, 0, 65535)); break;                  // the limits
                case 2: f[i] = uint16_t(std::clamp(rg.smax, 0, 65535)); break;
                case 3: f[i] = uint16_t(std::clamp(low + int32_t(r >> 3) % (high - low + 2) - 1, 0, 65535)); break;
                default: f[i] = i > 0 && (r & 8) ? f[i - 1] : uint16_t(std::clamp(centre + int32_t(r >> 4) % 33 - 16, 0, 65535)); break;
                }
            }
            for (int y = 0; y < sz.h; ++y) std::memcpy(raw.Row(y), f.data() + size_t(y) * size_t(sz.w), size_t(sz.w) * 2);
            for (int type = 0; type <= 4; ++type) {
                for (int mixType = -1; mixType <= 3; ++mixType) {
                    // Grey types ignore mix colours, so for them only mixType -1 runs.
                    if (type >= ColorTypeGrey && mixType > -1) continue;
                    SCOPED_TRACE(testing::Message() << sz.w << "x" << sz.h << " range " << rg.smin << ".." << rg.smax
                                                    << " type " << type << " mix " << mixType);
                    state.Type = type;
                    state.Auto = 0;
                    state.SensorMin = rg.smin;
                    state.SensorMax = rg.smax;
                    counter.CounterOn = 0;
                    // mixType -1 means mix off, and MixType is then sent as 0.
                    counter.Mix = mixType >= 0;
                    counter.MixType = std::max(mixType, 0);
                    renderer.RenderFrame(raw, table, state, counter, now);
                    const PlainRender p = RenderPlainly(f, state, mixType >= 0, counter.MixType, low, high);
                    int colourDiffs = 0, greyDiffs = 0, bandDiffs = 0;
                    for (int y = 0; y < sz.h; ++y)
                        for (int x = 0; x < sz.w; ++x) {
                            const size_t i = size_t(y) * size_t(sz.w) + size_t(x);
                            if (type < ColorTypeGrey) colourDiffs += ColourAt(renderer, x, y) != p.colour[i];
                            else greyDiffs += GreyAt(renderer, x, y) != p.grey[i];
                            if (p.band[i] != -1) bandDiffs += BandAt(renderer, x, y) != p.band[i];
                        }
                    EXPECT_EQ(colourDiffs, 0);
                    EXPECT_EQ(greyDiffs, 0);
                    EXPECT_EQ(bandDiffs, 0);
                    for (size_t k = 0; k < p.histogram.size(); ++k)
                        ASSERT_EQ(state.Histogram[k], p.histogram[k]) << "bin " << k;
                    // The counting check runs only for colour types without mix.
                    if (type >= ColorTypeGrey || mixType >= 0) continue;
                    // A counting frame marks every cell of the band map; the
                    // labelling then gives the band's cells their region
                    // numbers and clears the map's outer ring.
                    counter.CounterOn = 1;
                    renderer.RenderFrame(raw, table, state, counter, now += 2000);
                    // Labelling happens only when the frame is wider and taller than twice
                    // kCounterBorder; only then is the outer ring cleared, and those cells are
                    // skipped.
                    const bool labelled = sz.w > 2 * kCounterBorder && sz.h > 2 * kCounterBorder;
                    for (int y = 0; y < sz.h; ++y)
                        for (int x = 0; x < sz.w; ++x) {
                            if (labelled && (x == 0 || y == 0 || x == sz.w - 1 || y == sz.h - 1)) continue;
                            const int32_t v = f[size_t(y) * size_t(sz.w) + size_t(x)];
                            // Away from that ring, a cell must differ from kBandOut exactly when
                            // its value lies in the band.
                            bandDiffs += (BandAt(renderer, x, y) != kBandOut) != (v >= low && v < high);
                        }
                    EXPECT_EQ(bandDiffs, 0);
                    counter.CounterOn = 0;
                }
            }
        }
        // The automatic range follows the window of the frame it saw.
        state.Type = 0;
        state.Auto = 1;
        counter.Mix = 0;
        std::vector<uint16_t> f(size_t(sz.w) * size_t(sz.h), 3000);
        // In frames bigger than 300x220, the pixels at (100,100) and (60,50) lie inside the range
        // window.
        if (sz.w > 300 && sz.h > 220) { f[size_t(100) * size_t(sz.w) + 100] = 65535; f[size_t(50) * size_t(sz.w) + 60] = 7; }
        for (int y = 0; y < sz.h; ++y) std::memcpy(raw.Row(y), f.data() + size_t(y) * size_t(sz.w), size_t(sz.w) * 2);
        state.SensorMin = 1000;
        state.SensorMax = 2000;
        renderer.RenderFrame(raw, table, state, counter, now);
        if (sz.w > 300 && sz.h > 220) {
            // The range's maximum, 65535+50, lies beyond 16 bits, and the minimum, 7-50, clamps to
            // 0.
            EXPECT_EQ(state.SensorMax, 65535 + 50);
            EXPECT_EQ(state.SensorMin, 0);
            // The next frame is rendered with a range beyond the 16-bit values.
            renderer.RenderFrame(raw, table, state, counter, now);
            const PlainRender p = RenderPlainly(f, state, false, 0, low, high);
            EXPECT_EQ(ColourAt(renderer, 100, 100), p.colour[size_t(100) * size_t(sz.w) + 100]);
        }
    }
}

// The picture version a stopped window's tick reads: the same frame rendered
// again with nothing changed keeps it; each change of what the picture or
// the counter's boxes show moves it, whatever the change before it was.
TEST_F(RendererTest, PictureVersionMovesOnlyWhenThePictureOrTheRegionsChange) {
    const int w = 64, h = 48;
    ASSERT_TRUE(r.Allocate(w, h));
    ImageBuffer raw = RawFrame(w, h, uint16_t(table.TemperatureToRaw(25.0f)));
    Disc(raw, 20, 20, 5, uint16_t(table.TemperatureToRaw(34.0f)));
    ImageBuffer other = RawFrame(w, h, uint16_t(table.TemperatureToRaw(25.0f)));
    state.SensorMin = table.TemperatureToRaw(20.0f);
    state.SensorMax = table.TemperatureToRaw(40.0f);
    state.TargetCelsiusMin = 30.0f;
    state.TargetCelsiusMax = 38.0f;
    counter.MinSize = 1;
    const ImageBuffer* shown = &raw;
    // Every render moves now by 10 ms, and the cases run in order, each one starting from the
    // state the earlier ones left.
    auto render = [&] { r.RenderFrame(*shown, table, state, counter, now += 10); };
    struct Case {
        const char* what;
        std::function<void()> change;
        bool moves;
    };
    // Changes the picture does not show leave the version alone: the band without mix colours,
    // palette entries while grey, and a count that finds the same regions again.
    const Case cases[] = {
        {"nothing", [] {}, false},
        {"the range", [&] { state.SensorMax = state.SensorMax + 100; }, true},
        {"the colours", [&] { state.Palette[7] = state.Palette[7] ^ 0x00FFFFFF; }, true},
        {"the band without mix colours", [&] { state.TargetCelsiusMax = 39.0f; }, false},
        {"mix colours on", [&] { counter.Mix = 1; }, true},
        {"the band with mix colours", [&] { state.TargetCelsiusMin = 29.0f; }, true},
        {"the mix colour", [&] { counter.MixType = 2; }, true},
        {"mix colours off", [&] { counter.Mix = 0; }, true},
        {"another frame", [&] { shown = &other; }, true},
        {"the same frame back", [&] { shown = &raw; }, true},
        {"grey", [&] { state.Type = 3; }, true},
        {"the colours while grey", [&] { state.Palette[8] = state.Palette[8] ^ 0x00FFFFFF; }, false},
        {"counting the same regions", [&] { RenderCounting(raw); }, true},  // the first count finds the disc
        {"counting them again", [&] { RenderCounting(raw); }, false},
        {"counting with the band off the disc",
         [&] {
             state.TargetCelsiusMin = 35.0f;
             RenderCounting(raw);
         },
         true},
        {"the buffers made again", [&] { ASSERT_TRUE(r.Allocate(w, h)); }, true},
    };
    // Two renders first, so the first case starts from a settled version.
    render();
    render();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint64_t before = r.PictureVersion();
        c.change();
        render();
        EXPECT_EQ(r.PictureVersion() != before, c.moves);
        // Rendered again with nothing changed: the version stays.
        const uint64_t after = r.PictureVersion();
        render();
        EXPECT_EQ(r.PictureVersion(), after);
    }
}
