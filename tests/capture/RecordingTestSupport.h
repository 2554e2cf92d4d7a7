// Helpers of the recording tests: frames, tables, a fake clock, and a small
// independent reader of the file layouts.
#pragma once

#include "capture/Recorder.h"

#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace rectest {

// A frame of width x height whose pixels are value + x + y * width (mod 2^16).
struct Frame {
    uint32_t width;
    uint32_t height;
    std::vector<uint16_t> pixels;
    Frame(uint32_t w, uint32_t h, uint16_t value) : width(w), height(h), pixels(size_t{w} * h) {
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint16_t>(value + i);
    }
    void Fill(uint16_t v) { std::fill(pixels.begin(), pixels.end(), v); }
    CapturedFrame View() const {
        CapturedFrame f;
        f.pixels = pixels.data();
        f.width = int32_t(width);
        f.height = int32_t(height);
        f.stride = int32_t(width * 2);
        return f;
    }
};

// Feeds a recorder the way the live session's capture thread does: a capture
// that starts with the flag set opens at once; on every frame the trigger is
// checked, then the frame is written, or the take closed and (re)opened when
// the flag or path changed (the frame on which it opens is not written).
struct SessionFeed {
    explicit SessionFeed(Recorder& recorder) : r(recorder) {}
    Recorder& r;
    int open = 0;
    std::string path;

    void Begin() {
        if (r.RecordingFlag()) {
            open = r.RecordingFlag();
            path = r.RecordingPath();
            r.OpenRecording(open, path);
        }
    }
    void Frame(const CapturedFrame& frame) {
        r.CheckRecordTrigger(frame);
        if (open == 1 && r.RecordingFlag() == 1 && r.RecordingPathIs(path)) {
            r.WriteRecordFrame(frame);
            return;
        }
        if (open == 1) {
            r.CloseRecording();
            path = r.RecordingPath();
            open = 0;
        }
        if (const int flag = r.RecordingFlag()) {
            open = flag;
            path = r.RecordingPath();
            r.OpenRecording(open, path);
        }
    }
    void Stop() {
        if (open == 1) r.CloseRecording();
        open = 0;
    }
};

// A table of n points from raw 100 to 16000, linear: raw r is r / 100 degrees.
inline void MakeLinearTable(ThermoTable& t, int n, float offset = 0.0f) {
    std::vector<ThermoPair> pairs;
    for (int i = 0; i < n; ++i) {
        const int raw = 100 + i * 15900 / (n - 1);
        pairs.push_back(ThermoPair{raw, raw / 100.0f});
    }
    t.SetPairs(pairs.data(), pairs.size());
    t.BuildLookup(true);
    t.offset.store(offset);
}

// A clock the test moves by hand.
struct FakeClock {
    std::mutex m;
    uint64_t tick = 1000;
    pyr::SystemTime local{2026, 12, 1, 14, 9, 59, 0, 0};
    RecorderClock Clock() {
        return RecorderClock{[this] {
                                 std::lock_guard<std::mutex> l(m);
                                 return tick;
                             },
                             [this] {
                                 std::lock_guard<std::mutex> l(m);
                                 return local;
                             }};
    }
    void Advance(uint64_t ms) {
        std::lock_guard<std::mutex> l(m);
        tick += ms;
    }
    void SetLocal(int h, int mi, int s) {
        std::lock_guard<std::mutex> l(m);
        local.hour = uint16_t(h);
        local.minute = uint16_t(mi);
        local.second = uint16_t(s);
    }
};

// Collects reports (they may arrive on the writer thread).
struct Reports {
    std::mutex m;
    std::vector<RecordingReport> list;
    Recorder::ReportHandler Handler() {
        return [this](const RecordingReport& r) {
            std::lock_guard<std::mutex> l(m);
            list.push_back(r);
        };
    }
    size_t Count() {
        std::lock_guard<std::mutex> l(m);
        return list.size();
    }
    std::vector<RecordingReport> Copy() {
        std::lock_guard<std::mutex> l(m);
        return list;
    }
};

inline uint32_t U32(const std::string& b, size_t at) {
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
}
inline uint16_t U16(const std::string& b, size_t at) { return uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8); }
inline float F32(const std::string& b, size_t at) {
    const uint32_t u = U32(b, at);
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

} // namespace rectest
