/*
 * Keeps one looped alarm sound for the whole process and starts outside programs without a shell.
 * SharedAlarmSound counts holders under one mutex: the first Acquire starts the WAV looping, the
 * last Release stops it, and swapping the device stops the old one if anyone still holds the
 * sound. StartProgram spawns the path with no arguments, optionally in another working directory,
 * and a detached thread reaps the child.
 */
#include "capture/AlarmActions.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

extern char** environ;

SharedAlarmSound& SharedAlarmSound::Instance() {
    static SharedAlarmSound sound;
    return sound;
}

void SharedAlarmSound::SetDevice(SoundDevice* device) {
    std::lock_guard<std::mutex> g(lock_);
    if (device_ && holders_ > 0) device_->Stop();
    device_ = device;
}

void SharedAlarmSound::Acquire(std::shared_ptr<const std::vector<uint8_t>> wav) {
    std::lock_guard<std::mutex> g(lock_);
    // Only the first holder's bytes play; later holders' WAVs are dropped. A device installed
    // while the sound is held starts nothing until the count falls to zero and rises again.
    if (holders_++ == 0 && device_) device_->PlayLooped(std::move(wav));
}

void SharedAlarmSound::Release() {
    std::lock_guard<std::mutex> g(lock_);
    // An unmatched Release is ignored, so the count never goes below zero.
    if (holders_ == 0) return;
    if (--holders_ == 0 && device_) device_->Stop();
}

int SharedAlarmSound::Holders() const {
    std::lock_guard<std::mutex> g(lock_);
    return holders_;
}

bool StartProgram(const std::string& program, const std::string& folder) {
    if (program.empty()) return false;
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return false;
    if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    // The argument list is the program alone: nothing of it is ever parsed.
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = -1;
    const int r = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (r != 0) return false;
    std::thread([pid] {
        int status = 0;
        // Retried only on EINTR; reaping keeps the finished child from lingering as a zombie.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}
