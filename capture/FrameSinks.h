// Where the capture thread hands a finished frame besides the display: the
// recording of the live window and the picture saved when a network camera's
// trigger input fires. The live window installs its implementations; tests
// install fakes.
//
// Threading: every call comes from the window's capture thread, except
// CheckRecordTrigger, which the window's 100 ms timer also calls on the
// user-interface thread. An implementation guards what both threads touch.
// No call may wait for the user-interface thread.
#pragma once

#include <cstdint>
#include <string>

class SharedFrame;
class ThermoTable;

// One processed frame (after averaging, noise filter and offset correction):
// 16-bit raw values, top row first, `stride` bytes from one row to the next.
// The pixels are valid for the duration of the call only, unless `shared` is
// set: then they are that pooled buffer's, which a sink may go on reading
// (never writing) for as long as it keeps a copy of the handle.
struct CapturedFrame {
    const uint16_t* pixels = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;
    uint64_t tick = 0;  // pyr::TickCount64 when the frame was taken
    const SharedFrame* shared = nullptr;

    const uint16_t* Row(int32_t y) const {
        return reinterpret_cast<const uint16_t*>(reinterpret_cast<const uint8_t*>(pixels) + int64_t(y) * stride);
    }
};

// The window's recording. The capture thread keeps whether it has a file open
// and under which path; the sink owns the files and the window's recording
// flag and path.
class RecordingSink {
public:
    virtual ~RecordingSink() = default;

    // The window's recording flag (0 none; non-zero: record) and path, as the
    // user-interface thread last set them.
    virtual int RecordingFlag() const = 0;
    virtual bool RecordingPathIs(const std::string& path) const = 0;
    virtual std::string RecordingPath() const = 0;

    // Starts or ends a recording by its start and end conditions.
    virtual void CheckRecordTrigger(const CapturedFrame& frame) = 0;
    // Opens the file; the frame on which it opens is not written.
    virtual int OpenRecording(int flag, const std::string& path) = 0;
    virtual int WriteRecordFrame(const CapturedFrame& frame) = 0;
    virtual int CloseRecording() = 0;
    // The table was rebuilt for a new internal temperature while recording:
    // the recording gets the new table.
    virtual void CreateRecTable(const ThermoTable& table) = 0;
};

// The picture saved for a frame that arrives while a network camera is in
// trigger mode and saving at the trigger is on.
class TriggerPictureSink {
public:
    virtual ~TriggerPictureSink() = default;
    virtual void SaveTriggerFrame(const CapturedFrame& frame) = 0;
};
