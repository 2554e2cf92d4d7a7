// What the alarm counter does when it finds objects: a looped sound, the
// camera's digital output and the start of the external mail program. The
// renderer calls an AlarmActions; the live window supplies one that reaches
// the sound device, its camera and the system, tests supply fakes.
//
// The sound is shared by every live window of the process: each window that
// is in an alarm holds the sound once (SharedAlarmSound counts them), and the
// sound stops only when the last of them goes quiet, so one window's silence
// never silences another window's alarm.
//
// Threading: AlarmActions are called by the renderer, under the window's
// frame lock, on its capture thread or on the user-interface thread; they
// must not wait for the user-interface thread. SharedAlarmSound and
// StartProgram are safe on any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class AlarmActions {
public:
    virtual ~AlarmActions() = default;
    // The window's alarm starts and ends its sound (the whole WAV file's bytes,
    // played in a loop).
    virtual void StartSound(std::shared_ptr<const std::vector<uint8_t>> wav) = 0;
    virtual void StopSound() = 0;
    // Counter.IOON / Counter.IOOFF on the camera's digital output.
    virtual void SetDigitalOutput(uint8_t pattern) = 0;
    // Starts the mail program (no arguments, the folder as working directory).
    virtual void StartMailProgram(const std::string& program, const std::string& folder) = 0;
};

// The device that plays a looped WAV from memory; silent without an audio
// device. Installed by the program (Qt Multimedia); none installed: silence.
class SoundDevice {
public:
    virtual ~SoundDevice() = default;
    virtual void PlayLooped(std::shared_ptr<const std::vector<uint8_t>> wav) = 0;
    virtual void Stop() = 0;
};

// The process's alarm sound, held by the windows that are in an alarm.
class SharedAlarmSound {
public:
    static SharedAlarmSound& Instance();

    void SetDevice(SoundDevice* device);
    // One more window in an alarm; the first starts the sound with its bytes.
    void Acquire(std::shared_ptr<const std::vector<uint8_t>> wav);
    // One window fewer; the last stops the sound.
    void Release();
    int Holders() const;

private:
    mutable std::mutex lock_;
    SoundDevice* device_ = nullptr;
    int holders_ = 0;
};

// Starts a program by its path with no arguments and `folder` as working
// directory, without a shell; the child is reaped in the background. False
// when it could not be started.
bool StartProgram(const std::string& program, const std::string& folder);
