/*
 * Reads recordings and raw images through a RecordingSource, a file or bytes in memory, whose
 * positioned reads fail rather than return fewer bytes. Open decodes and classifies the 64-byte
 * header and checks the frame size. It then reads either the single calibration block of a
 * version-1 recording or raw image, or the frames, footer and table records of a version-2
 * recording. Any failure goes through Fail, which drops the sources and tables so IsOpen stays
 * false. After a successful Open, ReadFrame and ReadFrameTime find record i at firstFramePos_ + i
 * * recordBytes_ and change no reader field.
 */
#include "capture/RecordingReader.h"

#include <algorithm>
#include <cstring>

namespace {

// How many frame-record boundaries before the end a version-2 recording without
// a footer is searched for the start of its table records.
constexpr uint64_t kTableStartSearch = 4096;

// A text of any other length never matches, and the 16 header bytes are compared raw, with no
// terminator.
bool SameBytes(const std::array<char, 16>& field, std::string_view text) {
    return text.size() == field.size() && std::memcmp(field.data(), text.data(), field.size()) == 0;
}

} // namespace

// Any non-negative result from the ByteSource open counts as success.
bool FileRecordingSource::Open(const std::string& path, RecordingOpen how) {
    return (how == RecordingOpen::Glance ? file_.OpenGlance(path) : file_.OpenRead(path)) >= 0;
}

bool FileRecordingSource::ReadAt(uint64_t offset, void* out, size_t count) const {
    // Testing count against size minus offset, after offset is known to be in range, keeps offset
    // + count from overflowing. For example, size 100, offset 90 and count 20 fail because 20 >
    // 10.
    if (offset > file_.size64 || count > file_.size64 - offset) return false;
    return file_.ReadAt(offset, out, count) == 1;
}

bool MemoryRecordingSource::ReadAt(uint64_t offset, void* out, size_t count) const {
    if (offset > size_ || count > size_ - offset) return false;
    // A zero count skips memcpy, so an empty read at the very end succeeds.
    if (count) std::memcpy(out, data_ + offset, count);
    return true;
}

RecordingKind ClassifyRecordingHeader(const RecordingHeader& h) {
    // The versions are compared as numbers from their 4-digit groups. A raw-image magic is
    // accepted only with version 1, so a version-2 raw image classifies as None.
    if (h.headerSize != kRecordingHeaderSize) return RecordingKind::None;
    const std::array<int32_t, 4> v = RecordingVersionGroups(h.version);
    const bool v1 = v == std::array<int32_t, 4>{1, 0, 0, 0};
    const bool v2 = v == std::array<int32_t, 4>{2, 0, 0, 0};
    if (SameBytes(h.magic, kRecordingMagic)) {
        if (v1) return RecordingKind::Version1;
        if (v2) return RecordingKind::Version2;
    } else if (SameBytes(h.magic, kRawImageMagic) && v1) {
        return RecordingKind::RawImage;
    }
    return RecordingKind::None;
}

bool RecordingReader::Open(const std::string& path, RecordingOpen how) {
    auto file = std::make_unique<FileRecordingSource>();
    if (!file->Open(path, how)) {
        Close();
        return Fail("the file cannot be opened");
    }
    auto side = std::make_unique<FileRecordingSource>();
    // A missing side file is not an error: side stays null and the reader falls back to the main
    // file.
    if (!side->Open(path + std::string(kRecordingSideSuffix), how)) side.reset();
    return Open(std::move(file), std::move(side));
}

bool RecordingReader::Fail(const std::string& why) {
    // Header, version and size fields are left as they were read, and only the sources, kind,
    // counts and tables are cleared. The function returns false so callers can return it directly.
    source_.reset();
    side_.reset();
    kind_ = RecordingKind::None;
    frameCount_ = 0;
    tables_.clear();
    tableCount_ = 0;
    error_ = why;
    return false;
}

void RecordingReader::Close() {
    source_.reset();
    side_.reset();
    kind_ = RecordingKind::None;
    header_ = RecordingHeader();
    version_ = {};
    frameBytes_ = recordBytes_ = firstFramePos_ = frameCount_ = 0;
    recovered_ = false;
    tableCount_ = 0;
    tables_.clear();
    error_.clear();
}

bool RecordingReader::Open(std::unique_ptr<RecordingSource> source, std::unique_ptr<RecordingSource> sideFile) {
    // Close first so nothing from an earlier file survives a failure part-way through.
    Close();
    if (!source) return Fail("the file cannot be opened");
    source_ = std::move(source);
    side_ = std::move(sideFile);
    uint8_t head[kRecordingHeaderSize];
    if (!source_->ReadAt(0, head, sizeof head)) return Fail("the file is too short for a recording");
    header_ = DecodeRecordingHeader(head);
    version_ = RecordingVersionGroups(header_.version);
    const RecordingKind kind = ClassifyRecordingHeader(header_);
    if (kind == RecordingKind::None) return Fail("the file is not a recording or raw image of a known version");
    // Example: 4096 x 4096 gives a stride of 8192 and 33,554,432 pixel bytes per frame.
    if (header_.width == 0 || header_.height == 0 || header_.width > kRecordingMaxSide ||
        header_.height > kRecordingMaxSide) {
        return Fail("the frame size in the header is not valid");
    }
    frameBytes_ = RecordingFrameBytes(header_.width, header_.height);
    // All 100 slots exist before any reader stores table n at slot n-1.
    tables_.resize(kRecordingTableSlots);
    if (kind == RecordingKind::Version2) {
        recordBytes_ = RecordingRecordBytesV2(header_.width, header_.height);
        if (!ReadVersion2()) return false;
    } else {
        recordBytes_ = RecordingRecordBytesV1(header_.width, header_.height);
        if (!ReadCalibration()) return false;
        // A partial last record is dropped by the division. Width 3 gives stride 8 (6 rounded up
        // to 8), so height 2 gives 16 pixel bytes and a 20-byte record. With firstFramePos_ 72 and
        // a 117-byte file, 45 / 20 gives 2 frames.
        frameCount_ = (source_->Size() - firstFramePos_) / recordBytes_;
        // A version-1 recording may open with no frames, but a raw image must hold one whole
        // frame.
        if (kind == RecordingKind::RawImage && frameCount_ == 0) return Fail("the raw image holds no whole frame");
        tableCount_ = 1;
    }
    // kind_ is set only here, so every earlier return leaves IsOpen false.
    kind_ = kind;
    // The side file is needed only while ReadVersion2 collects tables.
    side_.reset();
    return true;
}

bool RecordingReader::ReadCalibration() {
    const uint64_t size = source_->Size();
    uint8_t fixed[kCalibrationFixedSize];
    if (!source_->ReadAt(kRecordingHeaderSize, fixed, sizeof fixed)) return Fail("the calibration block is cut");
    const uint32_t n = GetU32(fixed);
    if (n > static_cast<uint32_t>(kThermoMaxPoints)) return Fail("the calibration block holds too many points");
    // The block is a u32 count, an f32 offset and count pairs of 8 bytes each (u32 raw, f32
    // temperature). With 3 pairs, frames start at 64 + 8 + 24 = 96.
    firstFramePos_ = kRecordingHeaderSize + kCalibrationFixedSize + uint64_t{n} * kThermoPairSize;
    if (firstFramePos_ > size) return Fail("the calibration block is cut");
    std::vector<uint8_t> bytes(size_t{n} * kThermoPairSize);
    if (!source_->ReadAt(kRecordingHeaderSize + kCalibrationFixedSize, bytes.data(), bytes.size())) {
        return Fail("the calibration block cannot be read");
    }
    auto table = std::make_unique<ThermoTable>();
    std::vector<ThermoPair> pairs(n);
    for (uint32_t i = 0; i < n; ++i) {
        pairs[i].raw = static_cast<int32_t>(GetU32(&bytes[size_t{i} * kThermoPairSize]));
        pairs[i].temperature = GetF32(&bytes[size_t{i} * kThermoPairSize + 4]);
    }
    // The lookup is built only when SetPairs accepts the pairs. The offset is stored either way,
    // and slot 0 always receives a table.
    if (table->SetPairs(pairs.data(), pairs.size())) table->BuildLookup(true);
    table->offset.store(GetF32(fixed + 4), std::memory_order_relaxed);
    tables_[0] = std::move(table);
    return true;
}

void RecordingReader::ReadTableRecords(const RecordingSource& source, uint64_t pos, uint64_t end, uint64_t limit,
                                       bool passOverForeign) {
    std::vector<uint8_t> bytes;
    // Each pass consumes one record, and foreign tags and empty tables count toward limit too. Any
    // short read or bad count ends the walk quietly and keeps the tables already stored.
    for (uint64_t i = 0; i < limit && pos < end; ++i) {
        uint8_t fixed[kTableRecordFixedSize];
        if (end - pos < kRecordingTagSize || !source.ReadAt(pos, fixed, kRecordingTagSize)) break;
        if (std::memcmp(fixed, kTableRecordTag.data(), kRecordingTagSize) != 0) {
            // A record of another kind is passed over after its tag and
            // counts as one of the records.
            if (!passOverForeign) break;
            pos += kRecordingTagSize;
            continue;
        }
        if (end - pos < kTableRecordFixedSize || !source.ReadAt(pos, fixed, sizeof fixed)) break;
        const uint32_t n = GetU32(fixed + kRecordingTagSize + 4);
        // This case is handled before DecodeTableRecord, which needs at least one pair.
        if (n == 0) {
            // A table without pairs holds no temperature: its slot stays empty.
            pos += kTableRecordFixedSize;
            continue;
        }
        if (n > static_cast<uint32_t>(kThermoMaxPoints)) break;
        // Example: 2 pairs make 15 + 12 + 16 = 43 bytes.
        const size_t total = kTableRecordFixedSize + size_t{n} * kThermoPairSize;
        if (total > end - pos) break;
        bytes.resize(total);
        if (!source.ReadAt(pos, bytes.data(), total)) break;
        size_t used = 0;
        std::optional<RecordingTableRecord> rec = DecodeTableRecord(bytes.data(), total, &used);
        if (!rec) break;
        pos += used;
        // Numbers outside the player's slots are passed over.
        if (rec->number < 1 || rec->number > kRecordingTableSlots) continue;
        auto table = std::make_unique<ThermoTable>();
        table->SetPairs(rec->pairs.data(), rec->pairs.size());
        table->BuildLookup(true);
        table->offset.store(rec->offset, std::memory_order_relaxed);
        // A later record with the same number replaces the earlier table. tableCount_ is the
        // highest number stored, so lower slots may stay null.
        tables_[rec->number - 1] = std::move(table);
        tableCount_ = std::max(tableCount_, rec->number);
    }
}

bool RecordingReader::ReadVersion2() {
    const uint64_t size = source_->Size();
    // Version-2 frames follow the header directly, with no calibration block.
    firstFramePos_ = kRecordingHeaderSize;
    // The header read succeeded, so size is at least 64 and this cannot wrap.
    const uint64_t room = size - firstFramePos_;

    // A valid footer whose frames and tables fit the file.
    if (room >= kRecordingFooterSize) {
        uint8_t tail[kRecordingFooterSize];
        if (source_->ReadAt(size - kRecordingFooterSize, tail, sizeof tail)) {
            if (std::optional<RecordingFooter> footer = DecodeRecordingFooter(tail, sizeof tail)) {
                const uint64_t framesEnd = firstFramePos_ + uint64_t{footer->frameCount} * recordBytes_;
                // Example: 10 frames of 20 bytes end at 264, so the footer is trusted only when
                // the file holds at least 264 + 23 = 287 bytes.
                if (framesEnd + kRecordingFooterSize <= size) {
                    frameCount_ = footer->frameCount;
                    // The table records lie between the frames and the footer.
                    ReadTableRecords(*source_, framesEnd, size - kRecordingFooterSize, footer->tableCount, true);
                    return true;
                }
            }
        }
    }

    // No valid ending: count the whole records, stopping where table records
    // begin when the tables were appended in part.
    recovered_ = true;
    const uint64_t whole = room / recordBytes_;
    frameCount_ = whole;
    const uint64_t lowest = whole > kTableStartSearch ? whole - kTableStartSearch : 0;
    // The loop runs k from whole down to lowest inclusive; boundary whole is where an interrupted
    // table append would begin. Walking downward and overwriting leaves the lowest tagged
    // boundary. Example: tags at k = 3 and k = 5 with whole = 5 give 3 frames.
    for (uint64_t k = whole + 1; k-- > lowest;) {
        char tag[kRecordingTagSize];
        if (source_->ReadAt(firstFramePos_ + k * recordBytes_, tag, sizeof tag) &&
            std::memcmp(tag, kTableRecordTag.data(), kRecordingTagSize) == 0) {
            frameCount_ = k;
        }
    }
    const uint64_t framesEnd = firstFramePos_ + frameCount_ * recordBytes_;
    if (side_) {
        // The side file is preferred and read from its start until its first non-table tag.
        ReadTableRecords(*side_, 0, side_->Size(), UINT64_MAX, false);
    } else {
        ReadTableRecords(*source_, framesEnd, size, UINT64_MAX, false);
    }
    return true;
}

const ThermoTable* RecordingReader::Table(uint32_t number) const {
    // After Close or a failed Open, tables_ is empty, so every number yields null.
    if (number < 1 || number > tables_.size()) return nullptr;
    return tables_[number - 1].get();
}

bool RecordingReader::ReadFrameTime(uint64_t index, uint32_t& timeMs) const {
    if (!source_ || index >= frameCount_) return false;
    uint8_t b[4];
    // The time is the first 4 bytes of each record.
    if (!source_->ReadAt(firstFramePos_ + index * recordBytes_, b, 4)) return false;
    timeMs = GetU32(b);
    return true;
}

// A record is u32 time, then FrameBytes pixel bytes, then (version 2 only) a u32 table number.
// record is assigned only after all reads succeed; with null pixels only the fields are read.
bool RecordingReader::ReadFrame(uint64_t index, RecordingFrameRecord& record, uint8_t* pixels) const {
    if (!source_ || index >= frameCount_) return false;
    const uint64_t pos = firstFramePos_ + index * recordBytes_;
    uint8_t b[4];
    if (!source_->ReadAt(pos, b, 4)) return false;
    RecordingFrameRecord r;
    r.timeMs = GetU32(b);
    if (pixels && !source_->ReadAt(pos + 4, pixels, static_cast<size_t>(frameBytes_))) return false;
    if (kind_ == RecordingKind::Version2) {
        if (!source_->ReadAt(pos + 4 + frameBytes_, b, 4)) return false;
        r.tableNumber = GetU32(b);
    }
    record = r;
    return true;
}
