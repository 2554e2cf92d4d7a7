/*
 * Adapts Qt Multimedia to the SoundDevice interface to loop a WAV held in memory. Calls made from
 * another thread are queued onto the object's own thread. StartOnOwnThread always tears down the
 * previous player first; StopOnOwnThread deletes the player, output and buffer and drops the
 * bytes.
 */
#include "capture/gui/QtSoundDevice.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QBuffer>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QMetaObject>
#include <QThread>

QtSoundDevice::QtSoundDevice(QObject* parent) : QObject(parent) {}

QtSoundDevice::~QtSoundDevice() { StopOnOwnThread(); }

void QtSoundDevice::PlayLooped(std::shared_ptr<const std::vector<uint8_t>> wav) {
    if (QThread::currentThread() == thread()) {
        StartOnOwnThread(std::move(wav));
        return;
    }
    // The shared_ptr moves into the queued lambda, so the bytes live until it runs.
    QMetaObject::invokeMethod(this, [this, wav = std::move(wav)]() mutable { StartOnOwnThread(std::move(wav)); },
                              Qt::QueuedConnection);
}

void QtSoundDevice::Stop() {
    if (QThread::currentThread() == thread()) {
        StopOnOwnThread();
        return;
    }
    QMetaObject::invokeMethod(this, [this] { StopOnOwnThread(); }, Qt::QueuedConnection);
}

bool QtSoundDevice::Playing() const { return playing_; }

void QtSoundDevice::StartOnOwnThread(std::shared_ptr<const std::vector<uint8_t>> wav) {
    StopOnOwnThread();
    if (!wav || wav->empty()) return;
    // Set before the output check, so Playing is true even when nothing can be heard.
    playing_ = true;
    // Without an audio output there is nothing to play on: stay silent.
    if (QMediaDevices::defaultAudioOutput().isNull()) return;
    // Held until StopOnOwnThread; the buffer below is filled from these bytes.
    wav_ = std::move(wav);
    buffer_ = new QBuffer(this);
    buffer_->setData(reinterpret_cast<const char*>(wav_->data()), qsizetype(wav_->size()));
    buffer_->open(QIODevice::ReadOnly);
    output_ = new QAudioOutput(this);
    player_ = new QMediaPlayer(this);
    player_->setAudioOutput(output_);
    player_->setLoops(QMediaPlayer::Infinite);
    player_->setSourceDevice(buffer_);
    player_->play();
}

void QtSoundDevice::StopOnOwnThread() {
    playing_ = false;
    if (player_) {
        // Stopped and deleted before the output and the buffer it uses.
        player_->stop();
        delete player_;
        player_ = nullptr;
    }
    delete output_;
    output_ = nullptr;
    delete buffer_;
    buffer_ = nullptr;
    wav_.reset();
}
