// The alarm's sound device: plays the WAV bytes of the alarm sound from memory
// in a loop through Qt Multimedia, and is silent when the system has no audio
// output. The program installs one in SharedAlarmSound at start.
//
// Threading: created on the user-interface thread; PlayLooped and Stop may be
// called from any thread (the capture threads render and count) and are
// carried out on the thread the device lives on.
#pragma once

#include "capture/AlarmActions.h"

#include <QObject>

#include <memory>
#include <vector>

class QAudioOutput;
class QBuffer;
class QMediaPlayer;

class QtSoundDevice : public QObject, public SoundDevice {
    Q_OBJECT

public:
    explicit QtSoundDevice(QObject* parent = nullptr);
    ~QtSoundDevice() override;

    void PlayLooped(std::shared_ptr<const std::vector<uint8_t>> wav) override;
    void Stop() override;
    // True while a sound is meant to play (whether or not it can be heard).
    bool Playing() const;

private:
    void StartOnOwnThread(std::shared_ptr<const std::vector<uint8_t>> wav);
    void StopOnOwnThread();

    QMediaPlayer* player_ = nullptr;
    QAudioOutput* output_ = nullptr;
    QBuffer* buffer_ = nullptr;
    std::shared_ptr<const std::vector<uint8_t>> wav_;  // the bytes the buffer reads
    bool playing_ = false;
};
