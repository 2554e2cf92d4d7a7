// The thumbnail browser without a window: the list of a folder's pictures,
// recordings and raw images (ThumbnailList), the making of their thumbnails
// (from the folder's cache, from the picture, or from frame 0 of a version-1
// recording or raw image coloured like the live window does), and the loader
// thread that makes them one at a time and notices files that appear in or
// vanish from the folder (ThumbnailLoader).
//
// Threading: one mutex (ThumbnailList::Mutex) guards the list between the
// loader thread and the window. The list's own functions take it when they
// change the list's structure or set a thumbnail; a reader on another thread
// (the window painting, hit testing, opening) holds it while it walks the
// items. The cache and the decoding belong to the loader and run without the
// lock. The window replaces or empties the list at any time, without waiting
// for the loader: every replacement starts a new generation of the list, a
// step of an older generation gives up its read between rows and drops its
// result, and the loader thread keeps the list alive (it holds it shared) for
// as long as it runs, so the window never joins it.
#pragma once

#include "app/ColorTable.h"
#include "app/Settings.h"
#include "capture/LiveRenderer.h"
#include "imaging/ImageBuffer.h"
#include "imaging/PictureFiles.h"
#include "measure/ThumbnailCache.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// The placeholder text of a file no reader can show (never cached).
inline constexpr std::string_view kNoImageText = "NoImage";

// Whether a name has a listed extension (.bmp, .jpg, .jpeg, .gif, .png, .tif,
// .tiff, .pym, .pyi), in any letter case.
bool IsThumbnailFileName(std::string_view name);

// Size of a thumbnail for a picture of width x height: the full thumbnail for
// the thumbnail's own aspect ratio, else the wider side fitted (at least 1 each).
struct ThumbnailSize {
    int32_t width = 0;
    int32_t height = 0;
};
ThumbnailSize FitThumbnailSize(int32_t pictureWidth, int32_t pictureHeight);
// Makes thumbnail (24 bits, FitThumbnailSize) from any picture by nearest
// neighbour, from the picture as it is shown (DisplayPicture: 16-bit pictures
// become grey, 48- and 64-bit ones 8 bits per channel). False when the picture
// is empty or a buffer cannot be made.
bool FitThumbnailBuffer(const ImageBuffer& picture, ImageBuffer& thumbnail);
// The same into a thumbnail of the given size (of a picture that was scaled
// down while it was decoded: the size of the picture as it is).
bool FitThumbnailBuffer(const ImageBuffer& picture, ImageBuffer& thumbnail, ThumbnailSize size);
// The 140 x 105 white placeholder with "NoImage" centred (drawn when a canvas
// factory is installed).
void MakeNoImageThumbnail(ImageBuffer& thumbnail);

// Frame 0 of a version-1 recording or raw image, coloured with palette 0:
// the first pass with the range 0 to 1800 sets the automatic range, the second
// colours with it.
struct RawThumbnailReader {
    RawThumbnailReader();
    ImageBuffer raw;  // 16 bits, top row first in memory order as the reader gives it
    LiveRenderer renderer;
    ColorTableState colors;
    CounterSettings noCounter;
};
// 1 with out holding the 24-bit picture, 0 for anything but a readable
// version-1 recording or raw image with at least one whole frame.
int LoadRawThumbnail(RawThumbnailReader& reader, const std::string& path, ImageBuffer& out);
// One colour pass over the reader's raw frame (histogram cleared first).
void RawToRgbThumbnail(RawThumbnailReader& reader);

// One listed file.
struct ThumbnailItem {
    int32_t position = 0;
    ImageBuffer thumbnail;   // 24 bits, complete before hasThumbnail is set
    std::string path;        // full path
    std::u16string name;     // file name with extension, as stored in the cache
    uint32_t marker = 0;
    bool hasThumbnail = false;
    bool inCache = false;    // the folder's cache holds this thumbnail (loader side)
    // The name is the file's own, exactly: a file name that is not UTF-8
    // shows with U+FFFD for its other bytes and is never looked up in the
    // cache nor added to it (two such names could read alike there).
    bool exactName = true;
};

class ThumbnailList {
public:
    // Where the thumbnails of the last LoadNextThumbnail came from.
    enum class Source { None, Cache, Picture, Raw, Placeholder };

    std::mutex& Mutex() const { return mutex_; }
    // Hold Mutex() while another thread may change the list.
    int32_t Count() const { return int32_t(items_.size()); }
    ThumbnailItem* ItemAt(int32_t n) const;

    // ReadCacheIndex of the folder's cache (the folder ends with '/'). True
    // when a cache index is open. Loader side (no loader thread running).
    // Otherwise the loader opens the cache of a new listing at its first step.
    bool ReadCacheIndex(const std::string& folder);
    // Replaces the list with every listed file of the folder, without
    // thumbnails, in the order the folder lists them; a folder that cannot be
    // listed or holds none empties the list. A new generation: a step under
    // way gives up. The number listed.
    int32_t ScanFolderImages(const std::string& folder);
    // Appends listed files no item has; a folder that cannot be listed empties
    // the list and gives 1; one without listed files empties it and gives 0.
    int32_t RescanFolderImages();
    // Removes items whose files no longer exist. The number removed.
    int32_t RemoveMissing();
    // Orders by full path (UTF-16 code units, case-sensitive), then renumbers.
    void Sort();
    void RebuildIndex();
    // Empties the list: a new generation (a step under way gives up).
    void Clear();
    // A new generation with the same items: a step under way gives up its
    // read and drops its result (the loader when it is told to stop).
    void Interrupt();
    // Changes with every replacement of the list (any thread).
    uint64_t Generation() const { return generation_.load(); }

    // What LoadNextThumbnail gives instead of a position.
    static constexpr int32_t kNoneLeft = -1;
    static constexpr int32_t kGivenUp = -2;
    // Gives the first item without a thumbnail one (from the cache or made and
    // appended to the cache). Its position; kNoneLeft when none was left (the
    // cache index is dropped then); kGivenUp when the list was replaced or
    // interrupted meanwhile (nothing was kept, nothing cached).
    int32_t LoadNextThumbnail();
    Source LastSource() const { return lastSource_; }
    // Thumbnails made from the files themselves since the list was made.
    uint64_t DecodedCount() const { return decoded_; }
    const std::string& Folder() const { return folder_; }
    const ThumbnailCache& Cache() const { return cache_; }

private:
    // Listed files of a folder (bare names), or false when it cannot be listed.
    static bool ListFolder(const std::string& folder, std::vector<std::string>& names);
    static std::unique_ptr<ThumbnailItem> MakeItem(const std::string& folder, const std::string& name);
    // False when the read was given up (out is then not to be used).
    bool MakeThumbnail(const std::string& path, ImageBuffer& out, const ReadGivenUp& givenUp);
    // After a damaged cache was deleted: the thumbnails it gave go to the new
    // one (of the folder of that generation).
    void RecacheAfterDamage(const std::string& folder, uint64_t generation);
    // A new generation; hold mutex_.
    void NextGeneration() { generation_.store(generation_.load() + 1); }

    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<ThumbnailItem>> items_;
    std::string folder_;
    std::atomic<uint64_t> generation_{0};
    // Loader side: the cache of one generation's folder.
    ThumbnailCache cache_;
    uint64_t cacheGeneration_ = 0;
    std::unique_ptr<RawThumbnailReader> rawReader_;  // made on the first recording
    ImageBuffer picture_;  // the last decoded picture; its storage serves the next one of its size
    Source lastSource_ = Source::None;
    uint64_t decoded_ = 0;
};

// The loader thread: 0 stop, 1 pause, 2 work. The thread holds the list and
// its own state shared, so nothing waits for it: Pause and Stop return at once,
// and a stopped thread ends by itself once the step under way is given up.
class ThumbnailLoader {
public:
    enum State : int { kStop = 0, kPaused = 1, kWork = 2 };
    // Pause between steps while thumbnails are being made, and between idle
    // listings of the folder; a paused loader looks again after this long.
    static constexpr int kStepPauseMs = 10;
    static constexpr int kIdlePauseMs = 500;
    static constexpr int kPausedPollMs = 50;

    struct Callbacks {
        // A thumbnail was made for the item at this position (loader thread).
        std::function<void(int32_t position)> thumbnailMade;
        // Items were added or removed and the list sorted again (loader thread).
        std::function<void()> listChanged;
    };

    explicit ThumbnailLoader(std::shared_ptr<ThumbnailList> list);
    ~ThumbnailLoader() { Stop(); }
    ThumbnailLoader(const ThumbnailLoader&) = delete;
    ThumbnailLoader& operator=(const ThumbnailLoader&) = delete;

    // Starts the thread paused.
    void Start(Callbacks callbacks);
    // Sets pause and returns at once: no new step begins; a step under way
    // ends by itself (its thumbnail kept unless the list is replaced).
    void Pause();
    // Work again with the given pause between steps.
    void Resume(int stepPauseMs = kStepPauseMs);
    // Sets stop and returns at once: the callbacks are never called again
    // (one under way is waited for: it only posts), the step under way gives
    // up, and the thread ends by itself.
    void Stop();
    int CurrentState() const;
    // Completed steps, and whether a step runs now (tests wait on them).
    uint64_t Steps() const;
    bool Busy() const;
    // Waits until the loader has made every thumbnail and found nothing new
    // in an idle pass, or the deadline passes (tests, benchmarks).
    bool WaitIdle(int timeoutMs);
    // Waits until the thread has left its loop after Stop (tests).
    bool WaitEnded(int timeoutMs);

private:
    struct Shared;
    static void Loop(const std::shared_ptr<Shared>& shared);

    std::shared_ptr<Shared> shared_;
};
