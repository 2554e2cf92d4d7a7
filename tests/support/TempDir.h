// A fresh folder for one test, removed with everything in it afterwards.
#pragma once

#include <string>

namespace pyrtest {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The folder, ending with '/'.
    const std::string& path() const { return path_; }
    // path() + name.
    std::string file(const std::string& name) const { return path_ + name; }

private:
    std::string path_;
};

// Writes bytes to a file (creating or truncating it); true on success.
bool WriteFileBytes(const std::string& path, const std::string& bytes);
// Reads a whole file; an empty string when it cannot be read.
std::string ReadFileBytes(const std::string& path);

} // namespace pyrtest
