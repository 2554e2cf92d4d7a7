// Starting this test program again as a process of its own (to run one test
// there): the environment it is given. Made before the fork, since between
// fork and exec a copy of a threaded process may only make async-signal-safe
// calls (no allocation, no setenv).
//
// Threading: the test's thread.
#pragma once

#include <string>
#include <unistd.h>
#include <vector>

namespace pyrtest {

// This process's environment with each of vars ("NAME=value") in place of
// the variable of that name.
inline std::vector<std::string> EnvironmentWith(const std::vector<std::string>& vars) {
    std::vector<std::string> env = vars;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const std::string& v : vars) {
            const std::string name = v.substr(0, v.find('=') + 1);
            if (entry.rfind(name, 0) == 0) replaced = true;
        }
        if (!replaced) env.push_back(entry);
    }
    return env;
}

// The null-terminated pointers execve takes, into env (which outlives them).
inline std::vector<char*> EnvironmentPointers(std::vector<std::string>& env) {
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    return envp;
}

} // namespace pyrtest
