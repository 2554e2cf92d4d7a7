// Environment settings for the life of a test object.
#pragma once

#include "support/TempDir.h"

#include <optional>
#include <string>

namespace pyrtest {

// Sets (or, with a null value, unsets) an environment variable and puts the
// old state back afterwards.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// A fresh device folder (PYRAVELLE_DEVICE_DIR) for one test, so devices the
// test publishes meet no others.
class ScopedDeviceFolder {
public:
    ScopedDeviceFolder() : env_("PYRAVELLE_DEVICE_DIR", dir_.path().c_str()) {}
    const std::string& path() const { return dir_.path(); }
    std::string file(const std::string& name) const { return dir_.file(name); }

private:
    TempDir dir_;
    ScopedEnv env_;
};

} // namespace pyrtest
