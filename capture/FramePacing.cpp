/*
 * Turns a frame rate into a frame period in tenths of a millisecond and drives FramePacer with it.
 * NextSleepMs spreads a period's tenths over ten dithered passes, and OnMeasuredRate moves the
 * controller through its states from a once-a-second rate. Both use the same period_, so a period
 * the controller sets takes effect on the next sleep.
 */
#include "capture/FramePacing.h"

#include <algorithm>
#include <cmath>

namespace {

// Row r (the period's tenths) marks r of its ten passes.
constexpr uint8_t kPacingTable[10][10] = {
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {1, 0, 0, 0, 0, 1, 0, 0, 0, 0},
    {1, 0, 0, 0, 1, 0, 0, 1, 0, 0},
    {1, 0, 1, 0, 0, 1, 0, 1, 0, 0},
    {1, 0, 1, 0, 1, 0, 1, 0, 1, 0},
    {1, 1, 0, 1, 0, 1, 1, 0, 1, 0},
    {1, 1, 0, 1, 1, 0, 1, 1, 1, 0},
    {1, 1, 1, 1, 0, 1, 1, 1, 1, 0},
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 0},
};

} // namespace

int ClampFramePeriod(int64_t period) {
    return int(std::clamp<int64_t>(period, kMinFramePeriod, kMaxFramePeriod));
}

int InitialFramePeriod(int fps) { return ClampFramePeriod(int64_t(100.0 / EffectiveFps(fps))); }

int FramePeriodForFps(int fps) { return ClampFramePeriod(int64_t(1000.0 / EffectiveFps(fps))); }

int PacingExtraMs(int tenths, int dither) {
    // Out-of-range arguments give no extra millisecond instead of reading outside the table.
    if (tenths < 0 || tenths > 9 || dither < 0 || dither > 9) return 0;
    return kPacingTable[tenths][dither];
}

uint32_t FramePacer::NextSleepMs() {
    const int ms = period_ / 10;
    const int tenths = period_ % 10;
    if (tenths == 0) return uint32_t(ms);
    const int extra = PacingExtraMs(tenths, dither_);
    // The position cycles 0 to 9, so over ten passes a period of 125 sleeps 12 ms five times and
    // 13 ms five times, a mean of 12.5 ms.
    dither_ = dither_ >= 9 ? 0 : dither_ + 1;
    return uint32_t(ms + extra);
}

void FramePacer::OnMeasuredRate(double rate, int targetFps) {
    const int t = EffectiveFps(targetFps);
    // A rate within the tolerance, or a NaN rate, changes nothing, not even the state.
    if (!(std::fabs(rate - double(float(t))) > kFpsTolerance)) return;
    switch (state_) {
    case RateStateWaitFirst:
        state_ = RateStateCompute;
        break;
    case RateStateCompute: {
        state_ = RateStateCoarse;
        // The sleep that leaves, of the target frame time, what each frame
        // took besides sleeping. No finite answer (a rate of 0) gives the
        // shortest period.
        const double busy = (1000.0 - double(period_ / 10) * rate) / rate;
        // Period 1000 (100 ms), target 10 and rate 8 give busy = (1000 - 800) / 8 = 25 ms and p =
        // 10 * (1000 - 250) / 10 = 750.
        const double p = 10.0 * (1000.0 - t * busy) / t;
        period_ = std::isfinite(p) ? ClampFramePeriod(int64_t(std::clamp(p, -1e9, 1e9))) : kMinFramePeriod;
        break;
    }
    case RateStateCoarse:
        period_ = ClampFramePeriod(int64_t(period_) + (rate > t ? 10 : -10));
        history_[3] = history_[2];
        history_[2] = history_[1];
        history_[1] = history_[0];
        history_[0] = period_;
        // This fires once the last four periods alternate A, B, A, B. The zero-filled start can't
        // match, because every period is at least 10.
        if (history_[3] == history_[1] && history_[2] == history_[0]) state_ = RateStateFine;
        break;
    default:
        period_ = ClampFramePeriod(int64_t(period_) + (rate > t ? 1 : -1));
        break;
    }
    period_ = ClampFramePeriod(period_);
}
