// A version-1 recording of the simulated moving scene with the shipped
// table, written for the benchmarks that play one back.
//
// Threading: any thread; it only writes the file it is given.
#pragma once

#include "camera/thermo/DefaultTable.h"
#include "camera/thermo/ThermoTable.h"
#include "capture/RecordingFormat.h"
#include "sim/SimScene.h"

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace pyrbench {

// Writes `frames` frames of width x height, stepMs apart, to path; false
// when the file could not be written whole.
inline bool WriteSimRecording(const std::string& path, int32_t width, int32_t height, int frames, uint32_t stepMs) {
    ThermoTable table;
    const std::vector<ThermoPair> pts = DefaultTablePairs();
    table.SetPairs(pts.data(), pts.size());
    const RecordingHeader h =
        MakeRecordingHeader(kRecordingMagic, kRecordingVersion1, pyr::LocalTimeNow(), width, height);
    uint8_t head[kRecordingHeaderSize];
    EncodeRecordingHeader(h, head);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(head), sizeof head);
    const std::string cal = EncodeCalibrationBlock(table);
    out.write(cal.data(), std::streamsize(cal.size()));
    pyrsim::SimScene scene;
    std::vector<uint16_t> px(size_t(width) * size_t(height));
    for (int i = 0; i < frames; ++i) {
        uint8_t t[4];
        PutU32(t, uint32_t(i) * stepMs);
        out.write(reinterpret_cast<const char*>(t), 4);
        scene.Render(uint64_t(i), px.data(), width, height);
        out.write(reinterpret_cast<const char*>(px.data()), std::streamsize(px.size() * 2));
    }
    out.flush();
    return bool(out);
}

}  // namespace pyrbench
