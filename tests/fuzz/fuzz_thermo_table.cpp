// Feeds arbitrary bytes to the thermo table reader: every layout, every table
// index the first byte picks, the version-4000 reader, and the lookups after it.
#include "camera/thermo/ThermoTable.h"
#include "camera/thermo/ThermoTableFile.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int32_t index = size > 0 ? static_cast<int32_t>(static_cast<int8_t>(data[0])) : 0;
    ThermoTableFile file;
    (void)ParseThermoTableFile(data, size, index, file);

    static float sensor = 21.5f;
    ThermoTable table;
    table.cameraType = size > 1 ? 8 + data[1] % 6 : 12;
    table.sensorTemperature = &sensor;
    if (table.LoadFromMemory(data, size, index)) {
        volatile float sink = 0.0f;
        for (uint32_t r = 0; r < kThermoRawLimit; r += 97) sink = sink + table.RawToTemperature(r, 0.9f);
        (void)table.TemperatureToRaw(25.0f);
        (void)table.GetPairs();
    }
    (void)table.LoadV4000FromMemory(data, size);
    return 0;
}
