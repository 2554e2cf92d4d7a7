#include "support/NoFileOverride.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace pyrtest {

namespace {

// Drops the permission-overriding capabilities of the calling thread from its
// effective, permitted and inheritable sets (the permitted set too, or access()
// would take them back for a real root user).
bool DropFileOverride() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
        const unsigned bit = 1u << (cap % 32);
        data[cap / 32].effective &= ~bit;
        data[cap / 32].permitted &= ~bit;
        data[cap / 32].inheritable &= ~bit;
    }
    return ::syscall(SYS_capset, &header, data) == 0;
}

} // namespace

bool RunBoundByFilePermissions(const std::function<void()>& f) {
    if (::geteuid() != 0) {
        f();
        return true;
    }
    bool ran = false;
    std::thread t([&] {
        if (!DropFileOverride()) return;
        ran = true;
        f();
    });
    t.join();
    return ran;
}

} // namespace pyrtest
