// Writes the default raw-to-temperature table the program ships.
// Usage: pyravelle-make-table <output path>
#include "camera/thermo/DefaultTable.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output path>\n", argv[0]);
        return 2;
    }
    const std::string bytes = DefaultTableFileBytes();
    // The table goes to a sibling .tmp file and is renamed over the output only after a full write
    // and close, so the output never holds a partial table.
    const std::string tmp = std::string(argv[1]) + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) {
        std::perror(tmp.c_str());
        return 1;
    }
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (std::fclose(f) != 0 || !ok || std::rename(tmp.c_str(), argv[1]) != 0) {
        std::perror(argv[1]);
        // Any failed write, close or rename removes the temporary file and exits 1.
        std::remove(tmp.c_str());
        return 1;
    }
    return 0;
}
