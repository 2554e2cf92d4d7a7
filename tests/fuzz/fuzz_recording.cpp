// Feeds arbitrary bytes to the recording reader as a recording (with and
// without a side file made of the same bytes) and reads every frame it
// reports, bounded.
#include "capture/RecordingReader.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (int withSide = 0; withSide < 2; ++withSide) {
        RecordingReader reader;
        auto side = withSide ? std::make_unique<MemoryRecordingSource>(data, size) : nullptr;
        if (!reader.Open(std::make_unique<MemoryRecordingSource>(data, size), std::move(side))) continue;
        std::vector<uint8_t> pixels(static_cast<size_t>(reader.FrameBytes()));
        const uint64_t n = reader.FrameCount() < 8 ? reader.FrameCount() : 8;
        for (uint64_t i = 0; i < n; ++i) {
            RecordingFrameRecord rec;
            (void)reader.ReadFrame(i, rec, pixels.data());
            if (const ThermoTable* t = reader.Table(rec.tableNumber ? rec.tableNumber : 1)) {
                volatile float v = t->RawToTemperature(pixels.empty() ? 0 : pixels[0], 1.0f);
                (void)v;
            }
        }
    }
    return 0;
}
