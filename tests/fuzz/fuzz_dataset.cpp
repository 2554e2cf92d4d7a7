// Feeds arbitrary bytes to the calibration data set reader, for both sensor
// sizes, and to the NUC table block reader on its own.
#include "camera/thermo/DataSet.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (auto ds = ParseDataSet(data, size, 384, 288)) {
        // Touch what the camera would apply.
        volatile double sink = ds->calibration.gain.back() + ds->table.temperatures.front();
        (void)sink;
    }
    (void)ParseDataSet(data, size, 4, 3);
    NucTableSet set;
    set.Reset(4, 3);
    (void)ParseNucTables(set, data, size);
    return 0;
}
