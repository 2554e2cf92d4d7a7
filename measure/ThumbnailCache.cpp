/*
 * Keeps a folder's thumbnail cache file: a header holding a magic with version digits and an entry
 * count, then entries that are each a fixed-size index record (name, JPEG offset and size, key,
 * marker flag) followed by its JPEG stream. AppendThumbnailCache adds one entry under an exclusive
 * file lock and raises the count last. ThumbnailCache::Open checks the header and reads a first
 * batch of records. Lookup then walks the records in file order, reading more only when the wanted
 * name is not among those already read, and hands each found thumbnail out once. Damage found
 * while reading deletes the file through Discard.
 */
#include "measure/ThumbnailCache.h"

#include "capture/RecordingFormat.h"
#include "imaging/PictureFiles.h"
#include "platform/FileAccess.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The marker trailer: 8 bytes starting 12 bytes before the end of the file.
constexpr std::string_view kMarkerTrailer = "_MES1200";
// The trailer's 8 bytes end 4 bytes before the end of the file, so a file shorter than 12 bytes
// cannot carry it.
constexpr uint64_t kMarkerFromEnd = 12;
// A thumbnail's JPEG stream is a few kilobytes; a larger one is damage.
constexpr uint32_t kMaxThumbnailJpegBytes = 1u << 20;

// Closes a descriptor when it leaves scope.
struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

// Returns 0 when fstat fails or reports a negative size, which every caller treats as too short.
uint64_t FileSizeOf(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size < 0) return 0;
    return uint64_t(st.st_size);
}

// The version after an accepted magic, or -1 for a foreign magic.
int32_t CacheVersion(const uint8_t* head) {
    // The older prefix is tried first. Digits after the matched prefix are read until a non-digit
    // or kThumbnailVersionDigits of them, so a prefix followed by no digit yields version 0.
    auto starts = [&](std::string_view magic) { return std::memcmp(head, magic.data(), magic.size()) == 0; };
    size_t at = 0;
    if (starts(kThumbnailOlderMagicPrefix))
        at = kThumbnailOlderMagicPrefix.size();
    else if (starts(kThumbnailMagicPrefix))
        at = kThumbnailMagicPrefix.size();
    else
        return -1;
    int32_t version = 0;
    for (size_t i = 0; i < kThumbnailVersionDigits && head[at + i] >= '0' && head[at + i] <= '9'; ++i)
        version = version * 10 + (head[at + i] - '0');
    return version;
}

} // namespace

// Zeroing first makes a short name end in zero units, where decoding stops; a longer name is cut
// to kThumbnailNameUnits units.
void EncodeThumbnailIndexRecord(const ThumbnailIndexRecord& record, uint8_t out[kThumbnailRecordBytes]) {
    std::memset(out, 0, kThumbnailRecordBytes);
    const size_t units = std::min(record.name.size(), kThumbnailNameUnits);
    for (size_t i = 0; i < units; ++i) PutU16(out + 2 * i, uint16_t(record.name[i]));
    PutU32(out + 232, record.offset);
    PutU32(out + 236, record.size);
    PutU32(out + 240, record.key);
    PutU32(out + 244, record.marker);
}

ThumbnailIndexRecord DecodeThumbnailIndexRecord(const uint8_t in[kThumbnailRecordBytes]) {
    ThumbnailIndexRecord r;
    // Stops at the first zero unit, so a name holding a zero would come back shortened;
    // FitsThumbnailRecord refuses such names.
    for (size_t i = 0; i < kThumbnailNameBytes / 2; ++i) {
        const uint16_t c = GetU16(in + 2 * i);
        if (c == 0) break;
        r.name.push_back(char16_t(c));
    }
    r.offset = GetU32(in + 232);
    r.size = GetU32(in + 236);
    r.key = GetU32(in + 240);
    r.marker = GetU32(in + 244);
    return r;
}

// Packs the length's low 8 bits and the low bytes of the first, second and fifth-from-last units,
// with 0 for a unit that is missing. Example: "a1.bmp" (n=6) gives 0x06<<24 | 0x61<<16 | 0x31<<8 |
// name[1] 0x31 = 0x06613131. Lookup uses key 0 to mark a record already handed out.
uint32_t ThumbnailKey(std::u16string_view name) {
    const size_t n = name.size();
    auto low = [&](size_t i, bool present) { return present ? uint32_t(name[i] & 0xFF) : 0u; };
    return uint32_t(n & 0xFF) << 24 | low(0, n >= 1) << 16 | low(1, n >= 2) << 8 | low(n >= 5 ? n - 5 : 0, n >= 5);
}

bool FitsThumbnailRecord(std::u16string_view name) {
    return !name.empty() && name.size() <= kThumbnailNameUnits && name.find(u'\0') == std::u16string_view::npos;
}

bool HasMarkerTrailer(const std::string& path) {
    const int fd = pyr::OpenFileRead(path);
    if (fd < 0) return false;
    FdCloser closer{fd};
    const uint64_t size = FileSizeOf(fd);
    if (size < kMarkerFromEnd) return false;
    char bytes[kMarkerTrailer.size()];
    if (pyr::ReadFullAt(fd, size - kMarkerFromEnd, bytes, sizeof bytes) != sizeof bytes) return false;
    return std::string_view(bytes, sizeof bytes) == kMarkerTrailer;
}

std::string ThumbnailCachePath(const std::string& folder) { return folder + std::string(kThumbnailCacheName); }

bool AppendThumbnailCache(const std::string& cachePath, std::u16string_view name, const ImageBuffer& thumbnail,
                          uint32_t marker) {
    if (!FitsThumbnailRecord(name) || thumbnail.IsEmpty()) return false;
    // Never through a symbolic link: the cache is a file of the folder itself.
    const int fd = pyr::OpenFileReadWrite(cachePath, O_CREAT | O_NOFOLLOW, 0666);
    if (fd < 0) return false;
    FdCloser closer{fd};
    // The lock lasts until the closer closes the descriptor, so two appends through this function
    // do not interleave their record, stream and count writes.
    if (pyr::RetryOnInterrupt([&] { return ::flock(fd, LOCK_EX); }) != 0) return false;

    uint64_t size = FileSizeOf(fd);
    uint32_t count = 0;
    if (size < kThumbnailFirstRecordOffset) {
        // New, or cut short before its first entry: start it afresh.
        uint8_t head[kThumbnailFirstRecordOffset] = {};
        std::memcpy(head, kThumbnailCacheMagic.data(), kThumbnailCacheMagic.size());
        // Truncating drops a short partial header so the fresh one starts the file, and the zeroed
        // head leaves the count at 0.
        if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0 || !pyr::WriteFull(fd, head, sizeof head))
            return false;
        size = sizeof head;
    } else {
        uint8_t head[kThumbnailFirstRecordOffset];
        if (pyr::ReadFullAt(fd, 0, head, sizeof head) != sizeof head) return false;
        const int32_t version = CacheVersion(head);
        if (version < 0 || version == kThumbnailOutdatedVersion1 || version == kThumbnailOutdatedVersion2)
            return false;  // not a cache this program may add to
        count = GetU32(head + kThumbnailCountOffset);
    }
    // The entry goes at the file's current end.
    const uint64_t recordAt = size;
    const uint64_t jpegAt = recordAt + kThumbnailRecordBytes;
    if (jpegAt > UINT32_MAX) return false;  // offsets are 32 bits
    // A zeroed placeholder reserves the record's place so the stream lands right after it; the
    // real record needs the stream's size, which is known only after writing.
    uint8_t record[kThumbnailRecordBytes] = {};
    if (::lseek(fd, off_t(recordAt), SEEK_SET) != off_t(recordAt) || !pyr::WriteFull(fd, record, sizeof record))
        return false;
    if (!SaveJpegStream(fd, thumbnail, kThumbnailJpegQuality, 0)) return false;
    // The position after the stream gives its length as end minus jpegAt.
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    if (end < off_t(jpegAt) || uint64_t(end) > UINT32_MAX) return false;

    ThumbnailIndexRecord r;
    r.name = std::u16string(name);
    r.offset = uint32_t(jpegAt);
    r.size = uint32_t(uint64_t(end) - jpegAt);
    r.key = ThumbnailKey(name);
    r.marker = marker ? 1 : 0;
    EncodeThumbnailIndexRecord(r, record);
    if (::lseek(fd, off_t(recordAt), SEEK_SET) != off_t(recordAt) || !pyr::WriteFull(fd, record, sizeof record))
        return false;
    // The count is raised last, so a reader that trusts the count sees the entry only once its
    // record and stream are written; a failure before this point leaves the entry uncounted.
    uint8_t countBytes[4];
    PutU32(countBytes, count + 1);
    if (::lseek(fd, off_t(kThumbnailCountOffset), SEEK_SET) != off_t(kThumbnailCountOffset) ||
        !pyr::WriteFull(fd, countBytes, sizeof countBytes))
        return false;
    return true;
}

// Resets the read state without touching the file; path_ is kept so Discard can still delete it.
void ThumbnailCache::Close() {
    open_ = false;
    records_.clear();
    records_.shrink_to_fit();
    read_ = 0;
    nextOffset_ = 0;
    searchStart_ = 0;
    fileSize_ = 0;
    damaged_ = false;
}

// Deletes the file so the next append starts it afresh; damaged_ stays true until the next Open or
// Close.
void ThumbnailCache::Discard() {
    Close();
    damaged_ = true;
    ::unlink(path_.c_str());
}

bool ThumbnailCache::Open(const std::string& cachePath) {
    Close();
    damaged_ = false;
    path_ = cachePath;
    // A missing or unreadable file just fails here, without Discard, so nothing is deleted.
    const int fd = pyr::OpenFileRead(cachePath);
    if (fd < 0) return false;
    FdCloser closer{fd};
    fileSize_ = FileSizeOf(fd);
    uint8_t head[kThumbnailFirstRecordOffset] = {};
    const size_t got = pyr::ReadFullAt(fd, 0, head, sizeof head);
    // Fewer bytes than a magic count as foreign, and a header cut short counts as damage.
    const int32_t version = got >= kThumbnailMagicBytes ? CacheVersion(head) : -1;
    if (version < 0 || version == kThumbnailOutdatedVersion1 || version == kThumbnailOutdatedVersion2 ||
        got != sizeof head) {
        Discard();
        return false;
    }
    const uint32_t count = GetU32(head + kThumbnailCountOffset);
    // Every entry takes at least its record: a count the file cannot hold is damage.
    if (uint64_t(count) > (fileSize_ - kThumbnailFirstRecordOffset) / kThumbnailRecordBytes) {
        Discard();
        return false;
    }
    // Room is made for every counted record, but only the first batch is read now; ReadMore reads
    // the rest on demand.
    records_.assign(count, ThumbnailIndexRecord{});
    nextOffset_ = kThumbnailFirstRecordOffset;
    open_ = true;
    bool found = false;
    // Key 0 never matches, so this reads the whole first batch.
    if (!ReadRecords(fd, std::min(count, kThumbnailFirstIndexRead), 0, {}, &found)) {
        Discard();
        return false;
    }
    return true;
}

// Reads from nextOffset_ until read_ reaches limit or a record matches key and name; records after
// a match are left for a later call. Returns false on a record that is implausible or lies outside
// the file, which callers treat as damage.
bool ThumbnailCache::ReadRecords(int fd, uint32_t limit, uint32_t key, std::u16string_view name, bool* found) {
    *found = false;
    while (read_ < limit) {
        uint8_t bytes[kThumbnailRecordBytes];
        if (nextOffset_ + kThumbnailRecordBytes > fileSize_ ||
            pyr::ReadFullAt(fd, nextOffset_, bytes, sizeof bytes) != sizeof bytes)
            return false;
        ThumbnailIndexRecord r = DecodeThumbnailIndexRecord(bytes);
        // The thumbnail must lie inside the file, after its record.
        if (r.size == 0 || r.size > kMaxThumbnailJpegBytes || r.offset < nextOffset_ + kThumbnailRecordBytes ||
            uint64_t(r.offset) + r.size > fileSize_)
            return false;
        // Each stream is taken to follow its record directly, so the next record is expected after
        // the record plus size bytes.
        nextOffset_ += kThumbnailRecordBytes + r.size;
        const bool match = key != 0 && r.key == key && r.name == name;
        records_[read_++] = std::move(r);
        if (match) {
            *found = true;
            return true;
        }
    }
    return true;
}

bool ThumbnailCache::ReadMore(uint32_t key, std::u16string_view name) {
    const int fd = pyr::OpenFileRead(path_);
    if (fd < 0) {
        Close();  // gone since it was opened: thumbnails are made afresh
        return false;
    }
    FdCloser closer{fd};
    // The file is reopened for each batch; keeping the larger size checks records against a file
    // that may have grown since Open.
    fileSize_ = std::max(fileSize_, FileSizeOf(fd));
    bool found = false;
    if (!ReadRecords(fd, uint32_t(records_.size()), key, name, &found)) {
        Discard();
        return false;
    }
    return found;
}

bool ThumbnailCache::LoadFromCache(const ThumbnailIndexRecord& record, ImageBuffer& out) {
    const int fd = pyr::OpenFileRead(path_);
    if (fd < 0) return false;
    FdCloser closer{fd};
    // The record's size was capped at kMaxThumbnailJpegBytes when it was read, which bounds this
    // buffer.
    std::vector<uint8_t> jpeg(record.size);
    if (pyr::ReadFullAt(fd, record.offset, jpeg.data(), jpeg.size()) != jpeg.size()) return false;
    ImageBuffer decoded;
    if (!LoadJpegMemory(jpeg.data(), jpeg.size(), decoded)) return false;
    // A picture larger than kThumbnailWidth by kThumbnailHeight, or empty, is refused, and Lookup
    // then discards the cache.
    if (decoded.Width() < 1 || decoded.Width() > kThumbnailWidth || decoded.Height() < 1 ||
        decoded.Height() > kThumbnailHeight)
        return false;
    if (decoded.Bpp() == 24) {
        out = std::move(decoded);
        return true;
    }
    // A grey stream (written by another program): drawn into a colour picture.
    ImageBuffer colour;
    if (!colour.Create(decoded.Width(), decoded.Height(), 24) || !colour.DrawBitsFrom(decoded, nullptr, 0, 0))
        return false;
    out = std::move(colour);
    return true;
}

bool ThumbnailCache::Lookup(std::u16string_view name, ImageBuffer& out, uint32_t& marker) {
    if (!open_ || !FitsThumbnailRecord(name)) return false;
    const uint32_t key = ThumbnailKey(name);
    const uint32_t count = uint32_t(records_.size());
    // When i reaches read_, ReadMore reads on until it finds the match. The records read on the
    // way are known not to match, so i jumps straight to the match.
    for (uint32_t i = searchStart_; i < count; ++i) {
        if (i >= read_) {
            if (!ReadMore(key, name)) return false;
            i = read_ - 1;  // the record just found
        }
        ThumbnailIndexRecord& r = records_[i];
        if (r.key == 0 || r.key != key || r.name != name) continue;
        if (!LoadFromCache(r, out)) {
            Discard();
            return false;
        }
        marker = r.marker;
        // Each entry is handed out once per Open. searchStart_ then skips the handed-out prefix:
        // after the first and second records are looked up in order, it stands at 2.
        r.key = 0;  // it cannot match again
        while (searchStart_ < read_ && records_[searchStart_].key == 0) ++searchStart_;
        return true;
    }
    // Every record was read and none matched.
    return false;
}
