// What the tests that record a live session need: a simulated thermal camera
// (type 8, 100 frames per second) published in a fresh device folder, the
// default raw-to-temperature table written into a folder, and the camera
// description and capture settings of a live session over them. Also a
// bounded poll for what the capture thread does.
//
// Threading: built and used on the test's thread.
#pragma once

#include "app/CameraSelection.h"
#include "app/Settings.h"
#include "camera/device/CameraKind.h"
#include "camera/thermo/DefaultTable.h"
#include "sim/SimModels.h"
#include "support/Env.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace pyrtest {

// True once done() holds; false when thirty seconds pass first (a loaded
// machine only makes the wait longer).
inline bool PollUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class LiveRecordingCamera {
public:
    static constexpr int kCameraType = 8;

    // Publishes the camera and writes the table into dir; Ready() tells
    // whether both were done.
    explicit LiveRecordingCamera(const TempDir& dir) {
        pyrsim::SimCameraConfig config;
        config.framesPerSecond = 100;
        config.replyTimeoutMs = 500;
        sim_ = pyrsim::MakeSimUsbCamera(kCameraType, config, 0);
        const std::string tablePath = dir.file("TableLo.pyt");
        ready_ = WriteFileBytes(tablePath, DefaultTableFileBytes()) && sim_ && sim_->Publish();

        camera.Type = kCameraType;
        camera.Table = tablePath;
        camera.Range = 1;
        camera.Size = SizeClassInfo(CameraModelForType(kCameraType)->sizeClass).defaults;
        capture.Fps = 60;
        capture.NucFlg = 0;
    }

    bool Ready() const { return ready_; }

    CameraSelection camera;
    CaptureSettings capture;

private:
    ScopedDeviceFolder folder_;
    std::unique_ptr<pyrsim::SimCamera> sim_;
    bool ready_ = false;
};

} // namespace pyrtest
