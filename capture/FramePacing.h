// Pacing of a live window's capture thread and its frame-rate controller.
//
// The frame period P is kept in tenths of a millisecond. Each pass sleeps
// P / 10 ms plus, in the passes the 10 x 10 table marks, one more millisecond,
// so the mean sleep over ten passes is P / 10 ms with a millisecond sleep.
// Once a second the measured rate adjusts P: the first second after a change
// is not used (state 1), then P is computed from the measurement (state 2),
// stepped by 1 ms until it swings between two values (state 3), then stepped
// by 0.1 ms (state 4).
//
// Threading: plain values; the capture thread owns a FramePacer, and the
// window reads its period and state through the session's atomics.
#pragma once

#include <cstdint>

// The shortest and longest frame period, in tenths of a millisecond.
inline constexpr int kMinFramePeriod = 10;
inline constexpr int kMaxFramePeriod = 10000;
// The frame rate a window uses when "Camera.Fps" holds 0 or less.
inline constexpr int kDefaultFps = 10;
// The measured rate is compared with the target to within this.
inline constexpr double kFpsTolerance = 0.1;

// Frame-rate controller states.
enum FrameRateState : int {
    RateStateWaitFirst = 1,   // the first second after a change is not used
    RateStateCompute = 2,     // the next second sets P from the measurement
    RateStateCoarse = 3,      // 1 ms steps
    RateStateFine = 4,        // 0.1 ms steps
};

// "Camera.Fps" as the pipeline uses it: 0 or less counts as kDefaultFps.
constexpr int EffectiveFps(int fps) { return fps > 0 ? fps : kDefaultFps; }
// A period kept inside kMinFramePeriod .. kMaxFramePeriod ("Fps.WaitTime").
int ClampFramePeriod(int64_t period);
// The seed of a new window: the larger of 10 and int(100.0 / fps).
int InitialFramePeriod(int fps);
// The period the settings dialog sets for a new rate: the larger of 10 and
// int(1000.0 / fps).
int FramePeriodForFps(int fps);

// 1 when pass `dither` (0 to 9) of a period whose tenths are `tenths` (0 to 9)
// sleeps one millisecond more.
int PacingExtraMs(int tenths, int dither);

class FramePacer {
public:
    explicit FramePacer(int period = kMinFramePeriod) : period_(ClampFramePeriod(period)) {}

    // The sleep of the next pass in ms; moves the dither position when the
    // period has tenths.
    uint32_t NextSleepMs();

    // One once-a-second measurement: adjusts the period toward the target
    // rate (see the class comment) when they differ by more than the
    // tolerance. The period never leaves kMinFramePeriod .. kMaxFramePeriod.
    void OnMeasuredRate(double rate, int targetFps);

    // A new period (settings dialog, window settings file) and a restart of
    // the controller (resize, zoom, new "Camera.Fps").
    void SetPeriod(int period) { period_ = ClampFramePeriod(period); }
    void Restart() { state_ = RateStateWaitFirst; }

    int Period() const { return period_; }
    int State() const { return state_; }
    int Dither() const { return dither_; }

private:
    int period_;
    int dither_ = 0;
    int state_ = RateStateWaitFirst;
    int history_[4] = {0, 0, 0, 0};  // h0 newest .. h3 oldest, the periods of state 3
};
