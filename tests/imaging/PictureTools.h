// Runs the independent picture tools (Python with PIL, ImageMagick, the
// library command-line tools) that make and check test pictures.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/TempDir.h"

namespace pictest {

// The Python that has PIL: the system one (a user-level Python may lack it).
inline std::string Python() {
    if (const char* p = std::getenv("PYRAVELLE_PYTHON")) return p;
    return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

// Runs a Python script in the folder; true when it exits with 0.
inline bool RunPython(const pyrtest::TempDir& dir, const std::string& script) {
    const std::string file = dir.file("make.py");
    if (!pyrtest::WriteFileBytes(file, script)) return false;
    const std::string cmd = "cd '" + dir.path() + "' && " + Python() + " make.py";
    return std::system(cmd.c_str()) == 0;
}

// Runs a command and returns what it printed (stdout), with its exit status.
inline std::string RunOutput(const std::string& cmd, int* status = nullptr) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) {
        if (status) *status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int rc = pclose(p);
    if (status) *status = rc;
    return out;
}

// Reads the whitespace-separated whole numbers of a reference dump.
inline std::vector<int> ReadNumbers(const std::string& path) {
    std::ifstream in(path);
    std::vector<int> v;
    int n;
    while (in >> n) v.push_back(n);
    return v;
}

// A test suite whose pictures are made once, by the Python script that
// Derived::Script() returns, in a folder of its own; every test stops at once
// when the script failed.
template <class Derived>
class MadeByPython : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new pyrtest::TempDir;
        made_ = RunPython(*dir_, Derived::Script());
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(made_); }

    static inline pyrtest::TempDir* dir_ = nullptr;
    static inline bool made_ = false;
};

}  // namespace pictest
