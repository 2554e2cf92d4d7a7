// Files for the fuzz targets whose readers take a path: one scratch folder
// per fuzzing process and the input written into it.
//
// Threading: a fuzz target runs its inputs one at a time on one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace pyrfuzz {

// A folder made once per process under /tmp, named after the target; ends
// with '/'. Aborts when it cannot be made.
inline std::string ScratchFolder(const char* target) {
    static std::string folder = [target] {
        std::string pattern = std::string("/tmp/fuzz-") + target + "-XXXXXX";
        const char* made = ::mkdtemp(pattern.data());
        if (!made) std::abort();
        return std::string(made) + "/";
    }();
    return folder;
}

// Writes the input whole as the file at path; false when it could not.
inline bool WriteInput(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

} // namespace pyrfuzz
