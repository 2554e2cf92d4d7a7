// Frames, a temperature table and a recording canvas for the shape tests.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "camera/thermo/ThermoTable.h"
#include "imaging/ImageBuffer.h"

namespace shapetest {

// A table whose temperature is raw / 10 degrees (raw 250 is 25.0) between
// raw 1 and 16000, -999 elsewhere.
inline void MakeTenthTable(ThermoTable& table) {
    const ThermoPair points[3] = {{1, 0.1f}, {8000, 800.0f}, {16000, 1600.0f}};
    table.SetPairs(points, 3);
    table.BuildLookup(true);
}

// A 16-bit frame whose pixel (x, y) holds value(x, y).
inline ImageBuffer MakeFrame(int32_t width, int32_t height, const std::function<uint16_t(int32_t, int32_t)>& value) {
    ImageBuffer frame;
    frame.CreateInMemory(width, height, 16);
    for (int32_t y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<uint16_t*>(frame.Row(y));
        for (int32_t x = 0; x < width; ++x) row[x] = value(x, y);
    }
    return frame;
}

inline ImageBuffer FlatFrame(int32_t width, int32_t height, uint16_t v) {
    return MakeFrame(width, height, [v](int32_t, int32_t) { return v; });
}

// What a canvas was asked to draw, one text line per call.
struct CanvasLog {
    std::vector<std::string> calls;
};

class RecordingCanvas final : public ImageCanvas {
public:
    RecordingCanvas(ImageBuffer& owner, CanvasLog& log) : owner_(owner), log_(log) {}
    void MoveTo(int32_t x, int32_t y) override { Note("move " + Xy(x, y)); }
    void LineTo(int32_t x, int32_t y) override { Note("line " + Xy(x, y)); }
    void Polyline(const CanvasPoint* p, int32_t n) override {
        std::string s = "poly";
        for (int32_t i = 0; i < n; ++i) s += " " + Xy(p[i].x, p[i].y);
        Note(s);
    }
    void Rectangle(const PixRect&) override { Note("rect"); }
    void Ellipse(const PixRect&) override { Note("ellipse"); }
    void Text(int32_t x, int32_t y, std::string_view utf8, ColorRef colour, const ColorRef*) override {
        Note("text " + Xy(x, y) + " " + std::string(utf8) + " " + std::to_string(colour));
    }
    CanvasSize TextExtent(std::string_view) override { return {10, 12}; }

private:
    static std::string Xy(int32_t x, int32_t y) { return std::to_string(x) + "," + std::to_string(y); }
    // Each call notes the pen it was drawn with.
    void Note(const std::string& what) {
        const PenSpec& pen = owner_.Pen();
        log_.calls.push_back(what + " pen " + std::to_string(pen.width) + ":" + std::to_string(pen.colour));
    }
    ImageBuffer& owner_;
    CanvasLog& log_;
};

// Installs the recording canvas for one test.
class CanvasRecorder {
public:
    CanvasRecorder() {
        current = &log;
        SetImageCanvasFactory([](ImageBuffer& owner) -> std::unique_ptr<ImageCanvas> {
            return std::make_unique<RecordingCanvas>(owner, *current);
        });
    }
    ~CanvasRecorder() {
        SetImageCanvasFactory(nullptr);
        current = nullptr;
    }
    CanvasLog log;
    static inline CanvasLog* current = nullptr;
};

} // namespace shapetest
