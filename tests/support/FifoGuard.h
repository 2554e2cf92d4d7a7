// For tests that hand a named pipe to code that must not wait on it: once a
// time has passed, the guard keeps opening and closing the pipe's other end, so
// an open or a read that waits after all comes back and the test can fail
// instead of hanging. fired() tells whether it had to.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace pyrtest {

class FifoGuard {
public:
    explicit FifoGuard(std::string path, int afterMs = 10000)
        : path_(std::move(path)), thread_([this, afterMs] { Run(afterMs); }) {}
    ~FifoGuard() {
        stop_.store(true);
        thread_.join();
    }
    FifoGuard(const FifoGuard&) = delete;
    FifoGuard& operator=(const FifoGuard&) = delete;

    bool fired() const { return fired_.load(); }

private:
    void Run(int afterMs) {
        const auto start = std::chrono::steady_clock::now();
        while (!stop_.load()) {
            if (std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(afterMs)) {
                fired_.store(true);
                const int fd = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) ::close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    std::string path_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> fired_{false};
    std::thread thread_;
};

} // namespace pyrtest
