// Runs test code as a user whom file permissions bind. A root test process
// reads and writes any file whatever its mode; the code then runs on a thread
// of its own that has given up the capabilities that override file
// permissions (capabilities belong to a thread). Other users run it in place.
#pragma once

#include <functional>

namespace pyrtest {

// Runs f bound by file permissions and waits for it. False (f not run) when
// the capabilities could not be given up.
bool RunBoundByFilePermissions(const std::function<void()>& f);

} // namespace pyrtest
