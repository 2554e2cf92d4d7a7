// pyravelle-camsim run as a child process by a test: its output read as it
// comes, signals sent to it (a stop, a continue, a kill), its end awaited
// with a bound. PYRAVELLE_CAMSIM_PROGRAM names the program.
//
// Threading: the test's thread; StartBeside spawns from a thread of its own,
// which has ended when it returns.
#pragma once

#include "platform/Socket.h"
#include "platform/Sync.h"

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pyrtest {

// The simulator as a child process with its standard output and error in a pipe.
class Camsim {
public:
    // Spawned without copying the test program's memory (no fork), so the
    // test's other threads run on undisturbed.
    bool Start(const std::vector<std::string>& args) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
        std::vector<char*> argv;
        std::string program = PYRAVELLE_CAMSIM_PROGRAM;
        argv.push_back(program.data());
        std::vector<std::string> copy = args;
        for (std::string& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (rc != 0) {
            pid_ = -1;
            ::close(fds[0]);
            return false;
        }
        out_ = fds[0];
        return true;
    }

    // Start from a thread of its own. posix_spawn holds the thread that calls
    // it until the child runs the program, which on a loaded machine takes a
    // good part of a second: a test whose thread must go on answering (a
    // window's) passes its own bounded wait that processes events, given the
    // condition to wait for.
    bool StartBeside(const std::vector<std::string>& args, const std::function<bool(std::function<bool()>)>& wait) {
        std::atomic<int> started{-1};
        std::thread spawner([&] { started.store(Start(args) ? 1 : 0); });
        wait([&] { return started.load() != -1; });
        // posix_spawn returns once the child runs (or could not run): the
        // join is bounded by that, whatever the wait gave.
        spawner.join();
        return started.load() == 1;
    }

    // How long the simulator may take to get ready: it writes the calibrated
    // cameras' data sets (megabytes each) before it publishes anything, which
    // a sanitizer build on a machine loaded with twice as many jobs as cores
    // has been seen to take over 30 s for.
    static constexpr int kReadyWithinMs = 120000;

    // Waits until the simulator says it runs (every camera published).
    bool WaitUntilRunning(int timeoutMs = kReadyWithinMs) { return WaitFor("running until interrupted", timeoutMs); }

    // Reads output until a line holding `text` arrives; false at end of
    // output or after the time limit.
    bool WaitFor(const std::string& text, int timeoutMs) {
        const uint64_t end = pyr::TickCount64() + static_cast<uint64_t>(timeoutMs);
        while (output_.find(text) == std::string::npos) {
            const uint64_t now = pyr::TickCount64();
            if (now >= end) return false;
            if (ReadMore(static_cast<int>(end - now)) == Read::End) return false;
        }
        return true;
    }

    // Sends the signal and waits (bounded) for the exit; the exit status, or
    // -1 when the process did not end in time.
    int Stop(int sig, int timeoutMs) {
        if (pid_ <= 0) return -1;
        ::kill(pid_, sig);
        const uint64_t end = pyr::TickCount64() + static_cast<uint64_t>(timeoutMs);
        while (pyr::TickCount64() < end) {
            if (const int status = ExitStatus(); status != -1) return status;
            pyr::SleepMs(20);
        }
        return -1;
    }

    // The exit status once the process has ended (it is reaped then), -1 at
    // once while it runs: a test whose thread must go on answering (a
    // window's) waits for the exit with its own bounded wait that processes
    // events. Once reaped, it keeps answering the same status.
    int ExitStatus() {
        if (pid_ <= 0) return exitStatus_;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_) return -1;
        pid_ = -1;
        exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return exitStatus_;
    }

    // "" while the simulator runs; else how it ended, for a test's failure
    // message (a signal the test did not send was sent by someone else: a
    // simulator ended from outside serves nothing, which no program could
    // help).
    std::string EndedHow() {
        const int status = ExitStatus();
        if (status == -1) return {};
        if (status > 128)
            return "the simulator ended by signal " + std::to_string(status - 128) + " (" + ::strsignal(status - 128) +
                   ")";
        // It has ended: what is left in the pipe is there already.
        while (ReadMore(0) == Read::Some) {
        }
        return "the simulator ended with exit code " + std::to_string(status) + ": " + output_;
    }

    int WaitExit(int timeoutMs) { return Stop(0, timeoutMs); }

    // Sends a signal without waiting (SIGSTOP freezes it, SIGCONT lets it go on).
    bool Signal(int sig) { return pid_ > 0 && ::kill(pid_, sig) == 0; }

    // Waits (bounded) until a SIGSTOP has frozen the process: from then on it
    // reads nothing.
    bool WaitFrozen(int timeoutMs) {
        if (pid_ <= 0) return false;
        const uint64_t end = pyr::TickCount64() + static_cast<uint64_t>(timeoutMs);
        for (;;) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG | WUNTRACED) == pid_ && WIFSTOPPED(status)) return true;
            if (pyr::TickCount64() >= end) return false;
            pyr::SleepMs(5);
        }
    }

    ~Camsim() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
    }

    const std::string& output() const { return output_; }

private:
    enum class Read { Some, Nothing, End };
    // Appends what the simulator wrote, waiting up to timeoutMs for it.
    Read ReadMore(int timeoutMs) {
        if (out_ < 0) return Read::End;
        pollfd p{out_, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) return Read::Nothing;
        char buf[512];
        const ssize_t n = ::read(out_, buf, sizeof buf);
        if (n <= 0) return Read::End;
        output_.append(buf, static_cast<size_t>(n));
        return Read::Some;
    }

    pid_t pid_ = -1;
    int exitStatus_ = -1;  // once reaped
    int out_ = -1;
    std::string output_;
};

// The address printed on the "published network" line that mentions `tag`.
inline uint32_t PrintedAddress(const std::string& output, const std::string& tag) {
    size_t pos = 0;
    while ((pos = output.find("published network ", pos)) != std::string::npos) {
        const size_t end = output.find('\n', pos);
        const std::string line = output.substr(pos, end - pos);
        pos = end;
        if (line.find(tag) == std::string::npos) continue;
        const size_t start = std::string("published network ").size();
        uint32_t address = 0;
        if (pyr::ParseIpv4(line.substr(start, line.find(' ', start) - start), &address)) return address;
    }
    return 0;
}

} // namespace pyrtest
