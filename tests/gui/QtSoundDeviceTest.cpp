/*
 * Checks that the shared alarm sound, started and stopped from other threads, reaches a
 * QtSoundDevice through the application's event loop, and that a null sound plays nothing.
 */
#include "capture/gui/QtSoundDevice.h"

#include <QApplication>
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

// A WAV file of a short silence.
std::shared_ptr<const std::vector<uint8_t>> SilentWav() {
    // Builds a 44-byte header followed by 800 zero 16-bit mono samples at 8000 Hz, which is 0.1 s.
    // The byte rate is 8000 × 2 = 16000, the block align is 2, the data size is 1600 and the RIFF
    // size is 36 + 1600. Every field is written little-endian.
    auto w = std::make_shared<std::vector<uint8_t>>();
    auto put = [&](const char* s) { w->insert(w->end(), s, s + 4); };
    auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) w->push_back(uint8_t(v >> (8 * i))); };
    auto u16 = [&](uint16_t v) { w->push_back(uint8_t(v)); w->push_back(uint8_t(v >> 8)); };
    const uint32_t samples = 800;
    put("RIFF"); u32(36 + samples * 2); put("WAVE");
    put("fmt "); u32(16); u16(1); u16(1); u32(8000); u32(16000); u16(2); u16(16);
    put("data"); u32(samples * 2);
    w->insert(w->end(), samples * 2, 0);
    return w;
}

TEST(QtSoundDevice, PlaysAndStopsFromAnyThreadAndIsSilentWithoutOutput) {
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QApplication qapp{argc, argv};
    QtSoundDevice device;
    SharedAlarmSound::Instance().SetDevice(&device);
    // A capture thread starts the alarm: carried out on the device's thread.
    std::thread capture([] { SharedAlarmSound::Instance().Acquire(SilentWav()); });
    capture.join();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!device.Playing() && std::chrono::steady_clock::now() < end) QCoreApplication::processEvents();
    EXPECT_TRUE(device.Playing());
    std::thread quiet([] { SharedAlarmSound::Instance().Release(); });
    quiet.join();
    while (device.Playing() && std::chrono::steady_clock::now() < end) QCoreApplication::processEvents();
    EXPECT_FALSE(device.Playing());
    device.PlayLooped(nullptr);  // nothing to play
    EXPECT_FALSE(device.Playing());
    // The device is a local object, so the shared instance must be given null before it goes out
    // of scope.
    SharedAlarmSound::Instance().SetDevice(nullptr);
}

} // namespace
