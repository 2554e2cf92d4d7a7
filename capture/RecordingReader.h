// Reads recordings (versions 1 and 2) and raw images back, frame by frame.
// GUI-free; the playback window, the thumbnail browser and the tests use it.
//
// Positions are 64-bit. Reads are positioned (no shared file position), so a
// reader answers frame n at any time and from any thread once Open has
// returned; Open and Close belong to the owner's thread.
//
// A recording cut short by a crash or a full disk still reads to its last whole
// frame: the frame count comes from the file size (a partial last record is not
// counted), and a version-2 recording without a valid footer takes its tables
// from its side file "%s.tmp" (or from whole table records at its end).
#pragma once

#include "capture/RecordingFormat.h"
#include "imaging/ByteSource.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Where the reader gets its bytes: a file or memory.
class RecordingSource {
public:
    virtual ~RecordingSource() = default;
    virtual uint64_t Size() const = 0;
    // Exactly count bytes at offset; false when they are not all there.
    virtual bool ReadAt(uint64_t offset, void* out, size_t count) const = 0;
};

// How a recording file is opened: held against other opens while it is
// read (a player), or only glanced at, keeping no one out (a thumbnail).
enum class RecordingOpen { Held, Glance };

// A file opened for reading (ByteSource): held, not shared with other opens,
// or glanced at.
class FileRecordingSource : public RecordingSource {
public:
    bool Open(const std::string& path, RecordingOpen how = RecordingOpen::Held);
    uint64_t Size() const override { return file_.size64; }
    bool ReadAt(uint64_t offset, void* out, size_t count) const override;

private:
    mutable ByteSource file_;
};

// Bytes in memory (not copied; they must outlive the source).
class MemoryRecordingSource : public RecordingSource {
public:
    MemoryRecordingSource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint64_t Size() const override { return size_; }
    bool ReadAt(uint64_t offset, void* out, size_t count) const override;

private:
    const uint8_t* data_;
    size_t size_;
};

enum class RecordingKind { None, Version1, Version2, RawImage };

// One frame record as read.
struct RecordingFrameRecord {
    uint32_t timeMs = 0;
    uint32_t tableNumber = 0;  // version 2 only (as stored); 0 otherwise
};

class RecordingReader {
public:
    RecordingReader() = default;
    RecordingReader(const RecordingReader&) = delete;
    RecordingReader& operator=(const RecordingReader&) = delete;

    // Opens a file (held: locked against other opens until Close; glance:
    // taking no lock). False with error() set for a file that cannot be
    // opened or is not a recording or raw image.
    bool Open(const std::string& path, RecordingOpen how = RecordingOpen::Held);
    // The same over any source; sideFile, when given, stands for the side file
    // of a version-2 recording.
    bool Open(std::unique_ptr<RecordingSource> source, std::unique_ptr<RecordingSource> sideFile = nullptr);
    void Close();

    bool IsOpen() const { return kind_ != RecordingKind::None; }
    RecordingKind Kind() const { return kind_; }
    const RecordingHeader& Header() const { return header_; }
    uint32_t Width() const { return header_.width; }
    uint32_t Height() const { return header_.height; }
    std::array<int32_t, 4> Version() const { return version_; }
    // Pixel bytes per frame (stride x height) and bytes per frame record.
    uint64_t FrameBytes() const { return frameBytes_; }
    uint64_t RecordBytes() const { return recordBytes_; }
    uint64_t FirstFramePos() const { return firstFramePos_; }
    uint64_t FrameCount() const { return frameCount_; }
    // True when the file had no valid ending and was read as far as it goes.
    bool Recovered() const { return recovered_; }
    // Version 2: the highest table number read (at most 100); 1 otherwise.
    uint32_t TableCount() const { return tableCount_; }
    // Table number n (1-based; versions 1 and raw images have table 1), or null
    // when the file holds no such table.
    const ThermoTable* Table(uint32_t number) const;
    const std::string& Error() const { return error_; }

    // Reads frame index: its record fields and, when pixels is given, its
    // FrameBytes() pixel bytes (rows top first, stride RecordingFrameStride).
    bool ReadFrame(uint64_t index, RecordingFrameRecord& record, uint8_t* pixels) const;
    // Only the time of frame index.
    bool ReadFrameTime(uint64_t index, uint32_t& timeMs) const;

private:
    bool Fail(const std::string& why);
    bool ReadCalibration();
    bool ReadVersion2();
    // Reads whole table records from a source between pos and end, at most
    // limit records. A record with another tag is passed over after its tag
    // (and counted) when passOverForeign is set; else the walk stops there.
    void ReadTableRecords(const RecordingSource& source, uint64_t pos, uint64_t end, uint64_t limit,
                          bool passOverForeign);

    std::unique_ptr<RecordingSource> source_;
    std::unique_ptr<RecordingSource> side_;
    RecordingKind kind_ = RecordingKind::None;
    RecordingHeader header_;
    std::array<int32_t, 4> version_{};
    uint64_t frameBytes_ = 0;
    uint64_t recordBytes_ = 0;
    uint64_t firstFramePos_ = 0;
    uint64_t frameCount_ = 0;
    bool recovered_ = false;
    uint32_t tableCount_ = 0;
    std::vector<std::unique_ptr<ThermoTable>> tables_;  // slot n-1 holds table n
    std::string error_;
};

// What a file is, from its first 36 bytes (magic, version, header size).
RecordingKind ClassifyRecordingHeader(const RecordingHeader& header);
