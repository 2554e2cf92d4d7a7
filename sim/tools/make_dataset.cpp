// Writes a calibration data set file for a simulated first-generation
// microbolometer camera.
//   make_dataset <file> <384|640|WxH> [seed]
// 384 gives a 384 x 288 sensor, 640 a 640 x 480 sensor; WxH any other size
// (small files for tests). The simulated camera
// opened with the same seed adds the fixed pattern this data set removes.
#include "sim/DataSetWriter.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: %s <file> <384|640|WxH> [seed]\n", argv[0]);
        return 2;
    }
    std::string size = argv[2];
    int width = 0, height = 0;
    if (size == "384") {
        width = 384;
        height = 288;
    } else if (size == "640") {
        width = 640;
        height = 480;
    } else if (std::sscanf(size.c_str(), "%dx%d", &width, &height) != 2 || width < 1 || height < 1 ||
               width > 4096 || height > 4096) {
        std::fprintf(stderr, "sensor size must be 384, 640 or WxH\n");
        return 2;
    }
    unsigned long seed = 1;
    if (argc == 4) {
        char* end = nullptr;
        seed = std::strtoul(argv[3], &end, 10);
        if (end == argv[3] || *end != '\0') {
            std::fprintf(stderr, "seed must be a number\n");
            return 2;
        }
    }
    DataSet ds = pyrsim::MakeSimulatedDataSet(width, height, static_cast<uint32_t>(seed));
    if (!pyrsim::WriteDataSetFile(argv[1], ds)) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
