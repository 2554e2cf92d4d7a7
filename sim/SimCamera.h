// A simulated USB camera: publishes the device "Base-N" through the device
// server and answers its pipes as a camera behind its driver does.
//
//   pipe 0  takes 64-byte command blocks; each is logged in order and handed
//           to OnCommand.
//   pipe 1  gives, for every command with a reply, two 64-byte blocks: a
//           decoy first, then the real reply.
//   pipe 2  gives frames of exactly the requested length, paced at the frame
//           rate, carrying the moving scene (or a test pattern) in raw 14-bit
//           values, 16-bit little-endian or 8-bit (raw >> 6) by the depth last
//           set with SimCmd::SetBitDepth.
//
// A camera model is a subclass: the device base name and sensor size in the
// config, and overrides of OnCommand (answers to commands and registers) and,
// when its frames differ, RenderFrame. Tests drive a camera deterministically
// (manual frame release, test pattern) and inject faults.
//
// A subclass must call Shutdown() at the start of its destructor, so that no
// connection thread runs its overrides while it is being destroyed.
#pragma once

#include "camera/sdk/CommandBlock.h"
#include "driver/public/CamDrvIoctl.h"
#include "platform/DeviceServer.h"
#include "sim/SimFacts.h"
#include "sim/SimScene.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace pyrsim {

struct SimCameraConfig {
    std::string baseName = "SimCam";  // device base name of the model
    int instance = 0;                 // the N of "Base-N"
    int sensorWidth = 320;
    int sensorHeight = 240;
    // Where the camera's picture lies in a frame row by row: a video converter
    // sends blanking columns and rows around it, which carry no scene. A
    // width of 0 means the whole frame is picture.
    int pictureX = 0;
    int pictureY = 0;
    int pictureWidth = 0;
    int pictureHeight = 0;
    double framesPerSecond = 30.0;    // 0: a frame whenever one is read
    // How long a read on pipe 1 waits for a reply block before it fails
    // (the driver's transfer time-out).
    uint32_t replyTimeoutMs = 3000;
    bool logStartFrames = false;      // also log every SimCmd::StartFrame block
    size_t logLimit = 100000;         // oldest blocks are dropped beyond this
    SceneOptions scene;
};

class SimCamera : public pyr::DeviceHandler {
public:
    explicit SimCamera(SimCameraConfig config = {});
    ~SimCamera() override;
    SimCamera(const SimCamera&) = delete;
    SimCamera& operator=(const SimCamera&) = delete;

    // --- the device
    // Publishes "Base-N" in the device folder as it is now set. `why`, when
    // given, receives the reason of a failure in words.
    bool Publish(std::string* why = nullptr);
    // The device goes away: its socket is removed, open handles fail.
    void Vanish();
    // Publishes the device again after Vanish.
    bool Reappear() { return Publish(); }
    // Vanish for good (subclass destructors call it first).
    void Shutdown();
    bool IsPublished() const;
    std::string DeviceName() const;  // "Base-N"
    std::string DevicePath() const;  // "\\.\Base-N"
    const SimCameraConfig& config() const { return config_; }

    // --- frames
    void SetFrameRate(double framesPerSecond);
    // Manual release: frame reads wait until ReleaseFrames lets frames out.
    void SetManualRelease(bool on);
    void ReleaseFrames(uint64_t count);
    // Frames carry PatternPixel values instead of the scene.
    void SetTestPattern(bool on);
    // Pixels per transferred row (default the sensor width); the scene is
    // drawn as rows of this width.
    void SetFrameWidth(int width);
    uint64_t FramesDelivered() const;
    // Frame reads that came through the large-transfer controls.
    uint64_t LargeFrameReads() const;
    // Waits until at least `count` frames were delivered; false on time-out.
    bool WaitFramesDelivered(uint64_t count, uint32_t timeoutMs) const;
    // Waits until at least `count` frames were delivered and a further frame
    // read waits for its release (or the stall): the reader has dealt with
    // the frames before it. False on time-out.
    bool WaitReadWaiting(uint64_t count, uint32_t timeoutMs) const;
    // Pixel i (of the transferred frame) of frame n in the test pattern:
    // pixel 0 holds n's low 14 bits, pixel 1 the next 14, the others
    // (n * 3 + i) & 0x3FFF.
    static uint16_t PatternPixel(uint64_t frame, size_t index);

    // --- faults
    // The next `count` frame reads move only `bytes` bytes (0: half the frame).
    void InjectShortFrames(int count, uint32_t bytes = 0);
    // The next `count` frame reads fail.
    void InjectFailedFrames(int count);
    // The next `count` writes on pipe 0 fail.
    void InjectFailedWrites(int count);
    // While stalled, frame reads wait (until the stall ends or the read is
    // cancelled).
    void SetStall(bool on);
    // Commands with a reply give only the decoy block, so the second read of
    // the reply times out.
    void SetAnswerOnce(bool on);

    // --- the command log and the state the common commands keep
    std::vector<CommandBlock> Commands() const;
    // The logged blocks with this command code.
    std::vector<CommandBlock> CommandsWithCode(uint8_t code) const;
    void ClearCommands();
    uint64_t StartFrameCount() const;
    uint32_t FrameSize() const;       // last SimCmd::SetFrameSize
    bool SixteenBit() const;          // last SimCmd::SetBitDepth (16-bit until told otherwise)
    uint8_t OutputPattern() const;    // last SimCmd::SetOutput
    uint8_t Register(uint8_t reg) const;            // SimCmd::WriteRegister / SimCmd::ReadRegister
    void SetRegister(uint8_t reg, uint8_t value);
    uint16_t Word(uint8_t bank, uint8_t reg) const; // SimCmd::ReadWord answers
    void SetWord(uint8_t bank, uint8_t reg, uint16_t value);
    uint16_t Param(uint16_t id) const;              // SimCmd::ReadParam answers (one-byte id)
    void SetParam(uint16_t id, uint16_t value);
    uint16_t CameraParam(uint8_t id) const;         // last SimCmd::CameraParam value per id
    bool HasCameraParam(uint8_t id) const;

protected:
    // A command block arrived on pipe 0 (already logged). Fill `reply` and
    // return true when the command has a reply. Calls are serialised. The
    // base version keeps the state above for the common commands.
    virtual bool OnCommand(const CommandBlock& block, CommandBlock& reply);
    // Fills one frame read of out.size() bytes; `index` counts frames from 0.
    // The base version draws the scene (or the pattern) as rows of the frame
    // width at 16 or 8 bits per pixel and zeroes what is left over; with a
    // picture set in the config the scene fills only the picture and the
    // blanking around it is 0.
    virtual void RenderFrame(uint64_t index, std::span<uint8_t> out, bool sixteenBit);

    // Renders raw values of the scene into rows of `width` (for subclasses
    // that post-process frames); not thread-safe, call from RenderFrame only.
    void RenderRaw(uint64_t index, uint16_t* dst, int width, int rows);

    // The lock of the camera state, for subclasses that add state of their own.
    std::mutex& StateLock() const { return mu_; }

private:
    // The frame's raw values into renderBuf_ (`width` x `rows`): the scene
    // over the config's picture with the blanking around it, or over the
    // whole frame.
    void RenderPicture(uint64_t index, int width, int rows);
    void OnControl(pyr::DeviceCall& call) override;
    void WriteCommand(pyr::DeviceCall& call);
    void ReadReply(pyr::DeviceCall& call);
    void ReadFrame(pyr::DeviceCall& call);
    // Waits on cv_ in short slices until done() holds, the time (in
    // microseconds) runs out or the call is cancelled.
    template <typename Pred>
    int WaitFor(std::unique_lock<std::mutex>& lock, pyr::DeviceCall& call, Pred done, uint64_t timeoutUs);

    SimCameraConfig config_;
    pyr::DeviceServer server_;

    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    // frames
    double fps_;
    bool manual_ = false;
    uint64_t released_ = 0;
    uint64_t delivered_ = 0;
    uint64_t largeReads_ = 0;
    int readsWaiting_ = 0;
    uint64_t nextDueUs_ = 0;  // when the next paced frame is due
    bool pattern_ = false;
    int frameWidth_;
    // faults
    int shortFrames_ = 0;
    uint32_t shortBytes_ = 0;
    int failedFrames_ = 0;
    int failedWrites_ = 0;
    bool stall_ = false;
    bool answerOnce_ = false;
    // log and state
    std::deque<CommandBlock> log_;
    std::deque<CommandBlock> replies_;
    uint64_t startFrames_ = 0;
    uint32_t frameSize_ = 0;
    bool sixteenBit_ = true;
    uint8_t output_ = 0;
    uint8_t registers_[256] = {};
    std::map<uint16_t, uint16_t> words_;
    std::map<uint16_t, uint16_t> params_;
    std::map<uint8_t, uint16_t> cameraParams_;

    std::mutex commandLock_;  // serialises OnCommand
    std::mutex renderLock_;   // the scene and the render buffer
    SimScene scene_;
    std::vector<uint16_t> renderBuf_;
    std::vector<uint16_t> pictureBuf_;
};

} // namespace pyrsim
