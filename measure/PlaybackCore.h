// The recording player without a window: opens a recording (".pym") or raw
// image (".pyi") through the recording reader, runs the playback clock over an
// injected millisecond clock (16 ms ticks, speeds -32 to 32 without 0, loop at
// the end and wrap in reverse, seeks, jumps), renders each shown frame like the
// live window does (its colour and grey passes, no alarm band and no counter),
// feeds the shapes sampled per shown frame, and saves the current frame as a
// raw image (its CSV goes through measure/AreaCsv.h). The scan worker
// (PlaybackScan) and the AVI frame source (PlaybackAviSource) read the same recording by frame index with buffers of
// their own, so they never disturb what the window shows.
//
// Frames are read by index (the reader keeps no file position). The clock
// holds the index of the next frame to read, and when that frame's time has
// been read ahead it is "pending" until due; a time of 0 is a time like any
// other.
//
// Threads: one PlaybackCore belongs to the user-interface thread. A running
// scan or AVI source reads the core's reader (positioned reads, safe from any
// thread) and, for the scan, the shapes it was given; while one runs the
// window does not tick, close or change those shapes.
#pragma once

#include "app/ColorTable.h"
#include "app/LumekApp.h"
#include "app/Settings.h"
#include "capture/LiveRenderer.h"
#include "capture/RecordingReader.h"
#include "imaging/ImageBuffer.h"
#include "measure/ShapeList.h"
#include "platform/Time.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// The clock ticks every 16 ms and shows a frame up to 15 ms early.
inline constexpr int kPlaybackTickMs = 16;
inline constexpr int kPlaybackEarlyMs = 15;
// The title is refreshed every 100 ms.
inline constexpr int kPlaybackTitleTickMs = 100;
// The navigator's preview follows a playing recording at most once a second.
inline constexpr int kPlaybackPreviewMs = 1000;
// The picture of a file that was not accepted.
inline constexpr int32_t kRejectedWidth = 320;
inline constexpr int32_t kRejectedHeight = 240;
// The fastest playback, forward and reverse.
inline constexpr int kPlaybackMaxSpeed = 32;

// The milliseconds the clock reads; tests replace it.
struct PlaybackClock {
    std::function<uint64_t()> nowMs;
    static PlaybackClock System();
};

// The next speed on the ladder -32 .. -1, 1 .. 32 (doubling; no 0).
int NextPlaybackSpeed(int speed, int direction);

// The words of the title's time text: hours, minutes, seconds and the
// "in progress" mark (strings 5603, 5602, 5601, 5611).
struct PlaybackTitleWords {
    std::string hours = "時間";
    std::string minutes = "分";
    std::string seconds = "秒";
    std::string tail = "中";
};
// The window title: a file of one frame (or none) shows its name alone;
// otherwise the name, the shown and the whole length, and the clock time of
// the shown frame (the start time plus the shown whole seconds).
std::string PlaybackTitle(const std::string& name, int64_t frameCount, uint32_t frameTimeMs,
                          uint32_t lastFrameTimeMs, const pyr::SystemTime& start, const PlaybackTitleWords& words);

class PlaybackCore {
public:
    explicit PlaybackCore(PlaybackClock clock = PlaybackClock::System());
    ~PlaybackCore();
    PlaybackCore(const PlaybackCore&) = delete;
    PlaybackCore& operator=(const PlaybackCore&) = delete;

    // Opens a file. A recording starts playing at frame 0 at once; a raw
    // image is read whole into memory, shown with its own automatic range and
    // its file closed; anything else (or a file held open elsewhere) is
    // rejected: a black 320 x 240 picture and no frames. False when rejected.
    bool Open(const std::string& path);
    // The same over a source (tests, fuzzing); a raw image source is read as
    // it is.
    bool Open(std::unique_ptr<RecordingSource> source, std::unique_ptr<RecordingSource> side = nullptr);

    RecordingKind Kind() const { return reader_.Kind(); }
    bool IsRejected() const { return reader_.Kind() == RecordingKind::None; }
    const std::string& Error() const { return error_; }
    const RecordingReader& Reader() const { return reader_; }
    int32_t FrameCount() const { return frameCount_; }
    // The frame shown (its pixels are in Raw).
    int32_t ShownFrame() const { return shown_; }
    // The frame the clock reads next.
    int32_t NextFrame() const { return next_; }
    int Speed() const { return speed_; }
    bool IsPlaying() const { return playing_; }
    // Play, the speed, jumps and the AVI export need at least two frames.
    bool CanPlay() const { return frameCount_ >= 2; }
    uint32_t FrameTime() const { return frameTime_; }
    uint32_t LastFrameTime() const { return lastFrameTime_; }
    const pyr::SystemTime& StartTime() const { return startTime_; }
    int32_t Width() const { return raw_.Width(); }
    int32_t Height() const { return raw_.Height(); }

    // ---- the clock ----
    // Starts the clock, or brings a playing clock back to speed 1.
    void Play();
    // Stops the clock; the pending frame is kept and the speed becomes 1.
    void Pause();
    // One step on the speed ladder while playing (the clock is rescaled so the
    // recording goes on from where it is); the new speed, or 0 when paused.
    int StepSpeed(int direction);
    // Shows frame n (clamped to the frames) and reads on from it.
    void SeekFrame(int64_t n);
    // Shows the first frame at least seconds later (or the last one earlier)
    // than the shown one, stopping at the ends; resumes play when playing.
    void Jump(int seconds);
    // One tick of the clock: true when a frame was shown.
    bool Tick();

    // ---- the picture ----
    // Maps Raw into Colour or Grey with the window's range; always 1.
    int RenderFrame();
    const ImageBuffer& Raw() const { return raw_; }
    const ImageBuffer& Colour() const { return renderer_.Colour(); }
    const ImageBuffer& Grey() const { return renderer_.Grey(); }
    // Colour for colour-table types 0 to 2, Grey for 3 and 4.
    const ImageBuffer& Shown() const;
    // Changes with every render and whenever the pictures are made again:
    // the pixels of Colour and Grey stay as they are while it stays.
    uint64_t PictureVersion() const { return pictureVersion_; }
    ColorTableState& ColorState() { return colorState_; }
    const ColorTableState& ColorState() const { return colorState_; }
    // The table in use (an empty table when the file has none), and its slot.
    ThermoTable& Table();
    const ThermoTable& Table() const;
    int CurrentTable() const { return currentTable_; }
    // The colour-scale link of this window (range, table in use, palette).
    ColorBoxLink& Link() { return link_; }
    // Called when a shown frame switched the table (the window tells the
    // colour scale, code 28).
    std::function<void()> onTableChanged;

    ShapeList& Shapes() { return shapes_; }

    // ---- saving the current frame ----
    // A raw image of the shown raw frame with the table in use. False (with
    // *error) when nothing is shown or the file cannot be written.
    bool SaveRawImage(const std::string& path, std::string* error = nullptr) const;

    // The milliseconds now, from the clock.
    uint64_t Now() const { return clock_.nowMs(); }

private:
    friend class PlaybackScan;
    friend class PlaybackAviSource;

    void Reject(const std::string& why);
    bool OpenReader(std::unique_ptr<RecordingSource> source, std::unique_ptr<RecordingSource> side,
                    std::vector<uint8_t> memory);
    // Reads frame index into Raw and switches the table; false when it could
    // not be read (Raw unchanged then).
    bool ShowFrame(int64_t index, uint32_t* time);
    void SwitchTable(uint32_t number);
    bool ReadTime(int64_t index, uint32_t* time) const;
    // Reads the time of the next frame into the pending slot; false when it
    // could not be read.
    bool ReadPending();
    void Anchor(uint32_t recordingTime);
    void SampleLiveShapes();

    PlaybackClock clock_;
    RecordingReader reader_;
    std::vector<uint8_t> memoryFile_;  // a raw image, read whole
    std::string error_;
    ImageBuffer raw_;
    LiveRenderer renderer_;
    CounterSettings noCounter_;
    ColorTableState colorState_;
    ThermoTable emptyTable_;
    ColorBoxLink link_;
    ShapeList shapes_;

    int32_t frameCount_ = 0;
    int32_t shown_ = 0;
    int32_t next_ = 0;
    bool pending_ = false;
    uint32_t pendingTime_ = 0;
    bool playing_ = false;
    int speed_ = 1;
    uint64_t anchorTick_ = 0;
    int64_t anchorTime_ = 0;
    uint32_t frameTime_ = 0;
    uint32_t lastFrameTime_ = 0;
    pyr::SystemTime startTime_;
    int currentTable_ = 0;
    uint64_t pictureVersion_ = 0;
};

// The scan: feeds every frame of the recording to the shapes that asked for
// it, each when a sample is due (a frame is read when any of them is due),
// with the frames' recording times. It runs on its own thread with its own
// frame buffer; Progress and Total may be read at any time; Cancel stops it
// after the frame under way. Shapes keep what they were given when cancelled.
class PlaybackScan {
public:
    PlaybackScan(const PlaybackCore& core, std::vector<CTemperatureBase*> shapes);
    ~PlaybackScan();  // cancels and waits
    PlaybackScan(const PlaybackScan&) = delete;
    PlaybackScan& operator=(const PlaybackScan&) = delete;

    // Starts the worker thread.
    void Start();
    // Runs the scan on the calling thread (the worker's body).
    void ScanWorker();
    void Cancel() { cancel_.store(true); }
    // Waits for the worker's end.
    void Wait();
    bool Done() const { return done_.load(); }
    bool Cancelled() const { return cancel_.load(); }
    int64_t Progress() const { return progress_.load(); }
    int64_t Total() const { return total_.load(); }
    // The frames done and the frames in all, as a progress window watches
    // them from another thread.
    std::atomic<int>* ProgressCounter() { return &progress_; }
    std::atomic<int>* TotalCounter() { return &total_; }
    // Frames that were read (for the tests and the benchmark).
    int64_t FramesRead() const { return framesRead_.load(); }
    // Frames that could not be read (a cut or failing file).
    int64_t FramesFailed() const { return framesFailed_.load(); }

private:
    const PlaybackCore& core_;
    std::vector<CTemperatureBase*> shapes_;
    ImageBuffer raw_;
    std::atomic<int> total_{0};  // a recording holds at most INT32_MAX frames
    std::atomic<int> progress_{0};
    std::atomic<int64_t> framesRead_{0};
    std::atomic<int64_t> framesFailed_{0};
    std::atomic<bool> cancel_{false};
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// The frames of a recording for the AVI export, from frame 0 on, each with
// the 40-pixel colour scale at its left: its own frame index, raw buffer,
// renderer and display-range copy (taken from the window when made), so the
// window's picture and position stay as they are.
class PlaybackAviSource {
public:
    explicit PlaybackAviSource(const PlaybackCore& core);

    int64_t FrameCount() const { return core_.FrameCount(); }
    // Width of the frames written (picture width + 40) and their height.
    int32_t Width() const;
    int32_t Height() const;
    // Frames per second: 1000 / ((t_last - t_first) / frames), at least 1.
    uint32_t FramesPerSecond() const;
    // Reads the next frame into target (24-bit, Width x Height): 1, or 0 when
    // the frame cannot be read (a short read; the position still moves past
    // it) or none is left; Error() says why.
    int ReadAviFrame(ImageBuffer& target);
    int64_t Position() const { return index_; }
    const std::string& Error() const { return error_; }

private:
    const PlaybackCore& core_;
    ImageBuffer raw_;
    LiveRenderer renderer_;
    CounterSettings noCounter_;
    ColorTableState colorState_;
    ColorBoxLink link_;
    int currentTable_ = 0;
    int64_t index_ = 0;
    std::string error_;
};
