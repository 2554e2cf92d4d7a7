// Feeds arbitrary bytes to the measurement file reader as an ".acp" file: a
// shape that loads is sampled, drawn, saved and read again, and must come back
// with the same type and points.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "FuzzFiles.h"
#include "camera/thermo/ThermoTable.h"
#include "imaging/ImageBuffer.h"
#include "measure/ShapeList.h"
#include "measure/Shapes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string folder = pyrfuzz::ScratchFolder("acp");
    const std::string in = folder + "in.acp", out = folder + "out.acp";
    if (!pyrfuzz::WriteInput(in, data, size)) return 0;
    ShapeList list;
    CTemperatureBase* shape = list.CreateFromFile(in);
    if (shape) {
        static ThermoTable table;
        static ImageBuffer frame = [] {
            ImageBuffer f;
            f.CreateInMemory(64, 48, 16);
            for (int32_t y = 0; y < 48; ++y)
                for (int32_t x = 0; x < 64; ++x) reinterpret_cast<uint16_t*>(f.Row(y))[x] = uint16_t(x * 100 + y);
            return f;
        }();
        shape->Live = size % 2;
        (void)shape->TakeSample(frame, 1000, table);
        (void)shape->TakeSample(frame, 2000, table);
        ImageBuffer view;
        view.Create(64, 48, 24);
        list.DrawAll(view, 0, 0, 1, 1);
        (void)shape->HitVertex(10, 10);

        ::unlink(out.c_str());
        if (shape->SaveToFile(out) == 1) {
            ShapeList again;
            CTemperatureBase* back = again.CreateFromFile(out);
            if (!back || back->TypeCode != shape->TypeCode || back->PointCount() != shape->PointCount()) std::abort();
        }
    }
    return 0;
}
