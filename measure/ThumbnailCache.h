// The thumbnail cache of a picture folder: the hidden file "ThumbNail" in the
// folder, holding a magic, an entry count and, per entry, a 372-byte index
// record followed at once by the thumbnail as a JPEG stream. Entries are only
// ever appended. The index is read lazily: the first ten records when the
// cache is opened, the rest as lookups reach them.
//
// A cache that is foreign (another magic), outdated (version 1000 or 2000) or
// damaged (a count the file cannot hold, a thumbnail outside the file or one
// that does not decode) is deleted; its thumbnails are then made again and a
// new cache is written.
//
// Threading: a ThumbnailCache belongs to one thread at a time (the thumbnail
// loader). AppendThumbnailCache locks the file while it appends, so two
// processes listing the same folder do not interleave their entries.
#pragma once

#include "imaging/ImageBuffer.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Thumbnail size in pixels.
inline constexpr int32_t kThumbnailWidth = 140;
inline constexpr int32_t kThumbnailHeight = 105;

// The cache file in a folder whose path ends with '/'.
inline constexpr std::string_view kThumbnailCacheName = "ThumbNail";
// The magic written, with its terminating 0 byte.
inline constexpr std::string_view kThumbnailCacheMagic = "QUORIN THUMBNAILFILE VER2010";
// Older magics read too; the version text follows each of them.
inline constexpr std::string_view kThumbnailMagicPrefix = "QUORIN THUMBNAILFILE VER";
inline constexpr std::string_view kThumbnailOlderMagicPrefix = "VK-TQ THUMBNAILFILE VER";
// Up to this many digits of version text.
inline constexpr size_t kThumbnailVersionDigits = 5;
// Versions whose caches are deleted like foreign ones.
inline constexpr int32_t kThumbnailOutdatedVersion1 = 1000;
inline constexpr int32_t kThumbnailOutdatedVersion2 = 2000;

inline constexpr uint64_t kThumbnailMagicBytes = 29;
inline constexpr uint64_t kThumbnailCountOffset = 29;
inline constexpr uint64_t kThumbnailFirstRecordOffset = 33;
inline constexpr uint64_t kThumbnailRecordBytes = 372;
inline constexpr size_t kThumbnailNameBytes = 232;
// The name field holds at most 115 UTF-16 units and a terminating 0.
inline constexpr size_t kThumbnailNameUnits = kThumbnailNameBytes / 2 - 1;
// Records read when the cache is opened.
inline constexpr uint32_t kThumbnailFirstIndexRead = 10;
inline constexpr int32_t kThumbnailJpegQuality = 80;

// One index record of the cache file.
struct ThumbnailIndexRecord {
    std::u16string name;     // file name with extension, no folder
    uint32_t offset = 0;     // file offset of the JPEG stream
    uint32_t size = 0;       // bytes of the JPEG stream
    uint32_t key = 0;        // ThumbnailKey of the name; 0 once matched
    uint32_t marker = 0;     // HasMarkerTrailer of the picture file
};

// Field by field, little-endian; 372 bytes.
void EncodeThumbnailIndexRecord(const ThumbnailIndexRecord& record, uint8_t out[kThumbnailRecordBytes]);
ThumbnailIndexRecord DecodeThumbnailIndexRecord(const uint8_t in[kThumbnailRecordBytes]);

// Lookup key of a name of n UTF-16 units: n modulo 256, then the low bytes of
// c[0], c[1] and c[n-5], high byte first. A unit the name does not have gives 0.
uint32_t ThumbnailKey(std::u16string_view name);
// Whether a name fits the record (at most 115 UTF-16 units, at least one).
bool FitsThumbnailRecord(std::u16string_view name);

// True when the 8 bytes that start 12 bytes before the end of the file are
// "_MES1200". Files under 12 bytes and files that cannot be read have none.
bool HasMarkerTrailer(const std::string& path);

// The cache path of a folder whose path ends with '/'.
std::string ThumbnailCachePath(const std::string& folder);

// Appends one entry (name, thumbnail as JPEG at quality 80, key, marker),
// creating the cache with its magic when there is none. The count is written
// last, so a cache cut short by a crash never counts a half-written entry.
// False when the cache cannot be opened or created or the write fails (the
// thumbnail then stays in memory only), or when the name does not fit a record.
bool AppendThumbnailCache(const std::string& cachePath, std::u16string_view name, const ImageBuffer& thumbnail,
                          uint32_t marker);

// The index of an open cache and its lazy reads.
class ThumbnailCache {
public:
    // ReadCacheIndex: drops any index, then reads the header, the count and
    // the first records. True when an index is open; false when there is no
    // cache or it was deleted (foreign, outdated or damaged).
    bool Open(const std::string& cachePath);
    // Drops the index (the file stays) and forgets any damage.
    void Close();
    bool IsOpen() const { return open_; }
    // True once the open cache was found damaged and deleted (until the next Open).
    bool Damaged() const { return damaged_; }

    // Looks the name up from the search start, reading further records as
    // needed; on a match decodes the thumbnail into out (24 bits) and gives its
    // marker, and the record cannot match again. False when the cache has no
    // such entry. A damaged cache found on the way is deleted and closed.
    bool Lookup(std::u16string_view name, ImageBuffer& out, uint32_t& marker);

    uint32_t RecordCount() const { return uint32_t(records_.size()); }
    uint32_t RecordsRead() const { return read_; }
    // The name of record i when it has been read, else empty.
    std::u16string RecordName(uint32_t i) const { return i < read_ ? records_[i].name : std::u16string(); }
    const std::string& Path() const { return path_; }

private:
    // ReadMoreIndex: reads records until one has the key and name, or all are read.
    bool ReadMore(uint32_t key, std::u16string_view name);
    // Reads records while read_ < limit; false when the file is damaged.
    bool ReadRecords(int fd, uint32_t limit, uint32_t key, std::u16string_view name, bool* found);
    bool LoadFromCache(const ThumbnailIndexRecord& record, ImageBuffer& out);
    // Deletes the file and drops the index.
    void Discard();

    std::string path_;
    bool open_ = false;
    bool damaged_ = false;
    std::vector<ThumbnailIndexRecord> records_;
    uint32_t read_ = 0;          // records read so far
    uint64_t nextOffset_ = 0;    // file offset of the next unread record
    uint32_t searchStart_ = 0;   // the first record not yet matched
    uint64_t fileSize_ = 0;
};
