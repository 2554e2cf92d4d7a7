/*
 * Lists a folder's pictures and recordings as items, makes each item's thumbnail, and runs the
 * loader thread that does this one step at a time. The window and the loader share the item vector
 * under mutex_, and every replacement or interruption of the list raises generation_. A loader
 * step copies what it needs under the lock and works without it. It keeps its result only if the
 * generation it started with still stands. A step takes the thumbnail from the folder's cache, or
 * else decodes the file (picture, raw frame 0, or placeholder) and appends the result to the
 * cache. Once every item has one, the loop checks the folder for vanished and new files and then
 * pauses between passes.
 */
#include "measure/ThumbnailList.h"

#include "capture/RecordingReader.h"
#include "imaging/Filters.h"
#include "imaging/PictureFiles.h"
#include "platform/FileList.h"
#include "platform/Text.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <dirent.h>
#include <sys/stat.h>
#include <unordered_set>

namespace {

// Compared with the lowercased suffix from the last dot, so "Photo.JPG" gives ".jpg" and is
// listed.
constexpr std::array<std::string_view, 9> kListedExtensions = {".bmp", ".jpg", ".jpeg", ".gif", ".png",
                                                                ".tif", ".tiff", ".pym", ".pyi"};

// The default display range of a raw thumbnail's first pass.
constexpr int32_t kRawFirstPassMax = 1800;
constexpr int32_t kRawFirstPassMin = 0;

// True only for a path that stat finds and that is not a directory; RemoveMissing treats a path
// that became a folder or cannot be stat'ed as gone.
bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

} // namespace

bool IsThumbnailFileName(std::string_view name) {
    const size_t dot = name.rfind('.');
    // No dot, or a dot only at the start (a hidden file such as ".png"), means no extension;
    // "a.tar.gz" is judged by ".gz".
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string ext = pyr::AsciiLower(name.substr(dot));
    return std::find(kListedExtensions.begin(), kListedExtensions.end(), ext) != kListedExtensions.end();
}

ThumbnailSize FitThumbnailSize(int32_t pw, int32_t ph) {
    // A picture without a usable size gets the full 140 x 105.
    if (pw <= 0 || ph <= 0) return {kThumbnailWidth, kThumbnailHeight};
    // Aspect ratios are compared by cross-multiplying in 64 bits: 800 x 400 gives 84000 against
    // 56000, so it is wider and becomes 140 x 70; 100 x 400 gives 10500 against 56000 and becomes
    // 26 x 105; 640 x 480 ties at 67200 and gets 140 x 105.
    const int64_t wide = int64_t(pw) * kThumbnailHeight, tall = int64_t(ph) * kThumbnailWidth;
    if (wide == tall) return {kThumbnailWidth, kThumbnailHeight};
    if (wide > tall)
        return {kThumbnailWidth, int32_t(std::max<int64_t>(1, int64_t(kThumbnailWidth) * ph / pw))};
    return {int32_t(std::max<int64_t>(1, int64_t(kThumbnailHeight) * pw / ph)), kThumbnailHeight};
}

bool FitThumbnailBuffer(const ImageBuffer& picture, ImageBuffer& thumbnail) {
    if (picture.IsEmpty() || picture.Width() <= 0 || picture.Height() <= 0) return false;
    return FitThumbnailBuffer(picture, thumbnail, FitThumbnailSize(picture.Width(), picture.Height()));
}

bool FitThumbnailBuffer(const ImageBuffer& picture, ImageBuffer& thumbnail, ThumbnailSize size) {
    if (picture.IsEmpty() || picture.Width() <= 0 || picture.Height() <= 0) return false;
    const ImageBuffer* source = &picture;
    ImageBuffer colour;
    // The nearest-neighbour stretch below works on 24 bits, so any other depth first goes through
    // DisplayPicture into a temporary colour buffer.
    if (picture.Bpp() != 24) {
        if (!DisplayPicture(picture, colour)) return false;
        source = &colour;
    }
    if (!thumbnail.Create(size.width, size.height, 24)) return false;
    // A zero result from the stretch counts as failure.
    return thumbnail.ApplyStretchOp(StretchNearest24, *source, nullptr, nullptr, nullptr, nullptr) != 0;
}

void MakeNoImageThumbnail(ImageBuffer& thumbnail) {
    thumbnail.Create(kThumbnailWidth, kThumbnailHeight, 24);
    thumbnail.FillRect(nullptr, MakeRgb(255, 255, 255));
    ImageCanvas& canvas = thumbnail.Canvas();
    const CanvasSize extent = canvas.TextExtent(kNoImageText);
    // Centred by halving the spare room: a text 42 pixels wide starts at (140 - 42) / 2 = 49.
    canvas.Text((kThumbnailWidth - extent.width) / 2, (kThumbnailHeight - extent.height) / 2, kNoImageText,
                MakeRgb(0, 0, 0));
}

RawThumbnailReader::RawThumbnailReader() {
    // Settings for the colouring passes: automatic range on, palette table 0, and the counter
    // overlay switched off.
    colors.Auto = 1;
    colors.Type = ColorTypeTable0;
    colors.ResetTimer = 30;
    colors.SensorCelsiusMax = 30.0f;
    colors.SensorCelsiusMin = 18.0f;
    noCounter.CounterOn = 0;
    noCounter.Mix = 0;
}

void RawToRgbThumbnail(RawThumbnailReader& reader) {
    static const ThermoTable kNoTable;  // the colour passes read no temperatures
    reader.renderer.RenderFrame(reader.raw, kNoTable, reader.colors, reader.noCounter, 0);
}

int LoadRawThumbnail(RawThumbnailReader& reader, const std::string& path, ImageBuffer& out) {
    // Only a glance: a recording being played or written stays the player's
    // or the recorder's, and a player opening it meanwhile is not refused.
    RecordingReader file;
    // Anything the recording reader cannot open, ordinary pictures included, ends here with 0, so
    // MakeThumbnail falls through to the placeholder.
    if (!file.Open(path, RecordingOpen::Glance)) return 0;
    // Version 2 recordings are not read here; the reader bounds each side to 1 .. 4096.
    if (file.Kind() != RecordingKind::Version1 && file.Kind() != RecordingKind::RawImage) return 0;
    if (file.FrameCount() < 1) return 0;
    const int32_t w = int32_t(file.Width()), h = int32_t(file.Height());
    // The 16-bit frame buffer and the renderer are kept between calls and allocated again only
    // when the frame size or depth changes.
    if (reader.raw.Width() != w || reader.raw.Height() != h || reader.raw.Bpp() != 16) {
        if (!reader.raw.CreateInMemory(w, h, 16) || !reader.renderer.Allocate(w, h)) return 0;
    }
    // The frame is read straight into the buffer's pixels, so the buffer's row stride must equal
    // the recording's frame stride for that width; otherwise nothing is rendered.
    if (uint64_t(reader.raw.Stride()) != RecordingFrameStride(uint64_t(w))) return 0;
    RecordingFrameRecord record;
    if (!file.ReadFrame(0, record, reader.raw.Pixels())) return 0;
    // Both passes start from the fixed 0 to 1800 range; with the automatic range on, the second
    // pass colours with the range the first one set.
    reader.colors.SensorMax = kRawFirstPassMax;
    reader.colors.SensorMin = kRawFirstPassMin;
    RawToRgbThumbnail(reader);
    RawToRgbThumbnail(reader);
    return out.CopyFrom(reader.renderer.Colour()) ? 1 : 0;
}

// ---------------------------------------------------------------------------
// The list

ThumbnailItem* ThumbnailList::ItemAt(int32_t n) const {
    // Out of range gives null; the caller holds Mutex(), which keeps the item alive while it uses
    // the pointer.
    if (n < 0 || n >= int32_t(items_.size())) return nullptr;
    return items_[size_t(n)].get();
}

bool ThumbnailList::ReadCacheIndex(const std::string& folder) {
    {
        std::lock_guard lock(mutex_);
        folder_ = folder;
        // Recording the current generation tells LoadNextThumbnail that this cache already belongs
        // to the listing, so its first step does not open it again.
        cacheGeneration_ = generation_.load();
    }
    // Opened without the lock, since the cache belongs to the loader side.
    return cache_.Open(ThumbnailCachePath(folder));
}

bool ThumbnailList::ListFolder(const std::string& folder, std::vector<std::string>& names) {
    // An empty folder string means the working directory. Opening the directory first tells a
    // folder that cannot be listed (false) from one that simply holds no pictures.
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return false;
    ::closedir(dir);
    FileList list;
    list.ListFiles(folder, "", 0);  // files only: a folder named like a picture is not one
    names.clear();
    for (FileEntry& e : list.entries)
        if (IsThumbnailFileName(e.name)) names.push_back(std::move(e.name));
    return true;
}

std::unique_ptr<ThumbnailItem> ThumbnailList::MakeItem(const std::string& folder, const std::string& name) {
    auto item = std::make_unique<ThumbnailItem>();
    item->path = folder + name;
    item->name = pyr::Utf8ToUtf16(name);
    item->exactName = pyr::IsWellFormedUtf8(name);
    return item;
}

int32_t ThumbnailList::ScanFolderImages(const std::string& folder) {
    std::vector<std::string> names;
    const bool listed = ListFolder(folder, names);
    std::vector<std::unique_ptr<ThumbnailItem>> items;
    if (listed)
        for (const std::string& n : names) {
            // Positions follow the folder's listing order until Sort renumbers them.
            items.push_back(MakeItem(folder, n));
            items.back()->position = int32_t(items.size() - 1);
        }
    std::vector<std::unique_ptr<ThumbnailItem>> old;
    {
        std::lock_guard lock(mutex_);
        folder_ = folder;
        // A new generation makes a loader step that started on the old items give up and drop its
        // result.
        NextGeneration();
        // The old items are moved out under the lock but destroyed only when old leaves scope
        // after the lock is released, so freeing their thumbnails does not hold up the window.
        old.swap(items_);
        items_ = std::move(items);
    }
    return int32_t(listed ? names.size() : 0);
}

int32_t ThumbnailList::RescanFolderImages() {
    std::string folder;
    uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        folder = folder_;
        generation = generation_.load();
    }
    std::vector<std::string> names;
    const bool listed = ListFolder(folder, names);
    std::lock_guard lock(mutex_);
    if (generation_.load() != generation) return 0;  // listed anew meanwhile
    // A folder that cannot be listed empties the list and reports 1 when that removed items, so
    // the loader counts it as a change and tells the window.
    if (!listed) {
        const bool had = !items_.empty();
        items_.clear();
        return had ? 1 : 0;
    }
    if (names.empty()) {
        items_.clear();
        return 0;
    }
    // Items are matched by full path, so a listed file is never added twice; new files go to the
    // end with the next position.
    std::unordered_set<std::string> known;
    known.reserve(items_.size());
    for (const auto& item : items_) known.insert(item->path);
    int32_t added = 0;
    for (const std::string& n : names) {
        if (known.count(folder + n)) continue;
        items_.push_back(MakeItem(folder, n));
        items_.back()->position = int32_t(items_.size() - 1);
        ++added;
    }
    return added;
}

int32_t ThumbnailList::RemoveMissing() {
    std::vector<std::string> paths;
    uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        generation = generation_.load();
        for (const auto& item : items_) paths.push_back(item->path);
    }
    std::unordered_set<std::string> gone;
    // The files are checked with stat outside the lock, from a copy of the paths, so the disk does
    // not block the window.
    for (const std::string& p : paths)
        if (!Exists(p)) gone.insert(p);
    if (gone.empty()) return 0;
    std::lock_guard lock(mutex_);
    if (generation_.load() != generation) return 0;  // listed anew meanwhile
    const size_t before = items_.size();
    // Positions are left as they were; the loader calls Sort afterwards, which renumbers them.
    std::erase_if(items_, [&](const auto& item) { return gone.count(item->path) != 0; });
    return int32_t(before - items_.size());
}

void ThumbnailList::Sort() {
    std::lock_guard lock(mutex_);
    // One folder: the paths differ in their names alone; names that read
    // alike (not UTF-8) by their bytes.
    std::stable_sort(items_.begin(), items_.end(), [](const auto& a, const auto& b) {
        const std::u16string_view an(a->name), bn(b->name);
        // Names compare by UTF-16 code units; two names that convert to the same text (their
        // non-UTF-8 bytes both shown as U+FFFD) fall back to their path bytes, so the order is
        // total.
        return an != bn ? an < bn : a->path < b->path;
    });
    // Renumbering makes each item's position equal its index again, which the thumbnailMade
    // callback's position relies on.
    for (size_t i = 0; i < items_.size(); ++i) items_[i]->position = int32_t(i);
}

void ThumbnailList::RebuildIndex() {
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < items_.size(); ++i) items_[i]->position = int32_t(i);
}

void ThumbnailList::Clear() {
    // Declared before the lock, so the old items are destroyed after the lock is released.
    std::vector<std::unique_ptr<ThumbnailItem>> old;
    std::lock_guard lock(mutex_);
    NextGeneration();
    old.swap(items_);
}

void ThumbnailList::Interrupt() {
    std::lock_guard lock(mutex_);
    // Same items, new generation: the step under way sees givenUp and drops its result.
    NextGeneration();
}

bool ThumbnailList::MakeThumbnail(const std::string& path, ImageBuffer& out, const ReadGivenUp& givenUp) {
    ImageBuffer& picture = picture_;
    ImageBuffer fitted;
    // A JPEG is decoded at the smallest eighth of its size that still covers
    // the thumbnail; the thumbnail keeps the shape of the whole picture.
    const std::string ext = pyr::AsciiLower(path.substr(std::min(path.size(), path.rfind('.'))));
    // Nor is a picture fitted when its step was given up while it was read.
    if (ext == ".jpg" || ext == ".jpeg") {
        int32_t fw = 0, fh = 0;
        // A JPEG that fails here goes on to the raw reader and then the placeholder, as other
        // files do.
        if (LoadJpegFileReduced(path, picture, kThumbnailWidth, kThumbnailHeight, &fw, &fh, givenUp) &&
            !givenUp() && FitThumbnailBuffer(picture, fitted, FitThumbnailSize(fw, fh))) {
            out = std::move(fitted);
            lastSource_ = Source::Picture;
            return true;
        }
    } else if (LoadImageFile(path, picture, givenUp) && !givenUp() && FitThumbnailBuffer(picture, fitted)) {
        out = std::move(fitted);
        lastSource_ = Source::Picture;
        return true;
    }
    // A read given up is no sign of a file no reader can show.
    if (givenUp()) return false;
    // The raw reader and its renderer are made only when a file first needs them, then reused.
    if (!rawReader_) rawReader_ = std::make_unique<RawThumbnailReader>();
    if (LoadRawThumbnail(*rawReader_, path, picture) && FitThumbnailBuffer(picture, fitted)) {
        out = std::move(fitted);
        lastSource_ = Source::Raw;
        return true;
    }
    if (givenUp()) return false;
    // A file nothing could read still gets the NoImage placeholder, and the step succeeds.
    MakeNoImageThumbnail(out);
    lastSource_ = Source::Placeholder;
    return true;
}

int32_t ThumbnailList::LoadNextThumbnail() {
    ThumbnailItem* item = nullptr;
    std::string path, folder;
    std::u16string name;
    bool exactName = false;
    uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        // Picks the first item in list order that still lacks a thumbnail; only copies leave the
        // lock, because it is released before the slow work.
        for (const auto& i : items_)
            if (!i->hasThumbnail) {
                item = i.get();
                break;
            }
        if (item) {
            path = item->path;
            name = item->name;
            exactName = item->exactName;
        }
        folder = folder_;
        generation = generation_.load();
    }
    lastSource_ = Source::None;
    if (!item) {
        // With nothing left, the cache index is dropped; the next listing opens its cache again at
        // its first step.
        cache_.Close();
        return kNoneLeft;
    }
    // The first step of a new listing opens its folder's cache.
    if (cacheGeneration_ != generation) {
        cache_.Open(ThumbnailCachePath(folder));
        cacheGeneration_ = generation;
    }
    const ReadGivenUp givenUp = [this, generation] { return generation_.load() != generation; };
    ImageBuffer thumbnail;
    uint32_t marker = 0;
    bool inCache = false;
    // A name that is not exactly the file's own is never looked up.
    if (exactName && cache_.IsOpen() && cache_.Lookup(name, thumbnail, marker)) {
        lastSource_ = Source::Cache;
        inCache = true;
    } else {
        // When the cache was found damaged and deleted, the thumbnails earlier steps took from it
        // are written into a new cache before this one is appended.
        if (cache_.Damaged()) RecacheAfterDamage(folder, generation);
        if (!MakeThumbnail(path, thumbnail, givenUp)) return kGivenUp;
        // The marker is read from the picture file itself so it can be stored with the new entry.
        marker = HasMarkerTrailer(path) ? 1 : 0;
        ++decoded_;
        // Placeholders are made again next time: the file may become
        // readable. A name the cache cannot hold exactly is never cached.
        if (lastSource_ != Source::Placeholder && exactName && !givenUp())
            inCache = AppendThumbnailCache(ThumbnailCachePath(folder), name, thumbnail, marker);
    }
    std::lock_guard lock(mutex_);
    // The item is alive while the generation stands: only a new listing
    // (or the loader itself) removes items.
    if (generation_.load() != generation) return kGivenUp;
    item->thumbnail = std::move(thumbnail);
    item->marker = marker;
    item->inCache = inCache;
    item->hasThumbnail = true;
    // The position is read under the lock, so it reflects any Sort made since the step began.
    return item->position;
}

void ThumbnailList::RecacheAfterDamage(const std::string& folder, uint64_t generation) {
    // Copies under the lock: the window may replace the list meanwhile.
    struct Lost {
        ThumbnailItem* item;
        std::u16string name;
        ImageBuffer thumbnail;
        uint32_t marker;
        bool cached;
    };
    std::vector<Lost> lost;
    {
        std::lock_guard lock(mutex_);
        // A step of a replaced listing leaves the cache alone.
        if (generation_.load() != generation) return;
        for (const auto& i : items_)
            if (i->hasThumbnail && i->inCache) lost.push_back({i.get(), i->name, i->thumbnail, i->marker, false});
    }
    // Appends run without the lock; each copy carries its own thumbnail, so the window may change
    // the items meanwhile.
    for (Lost& l : lost) l.cached = AppendThumbnailCache(ThumbnailCachePath(folder), l.name, l.thumbnail, l.marker);
    cache_.Close();  // forgets the damage: it is mended
    std::lock_guard lock(mutex_);
    if (generation_.load() != generation) return;
    // The item pointers are used only while the generation still stands, which keeps them alive.
    for (const Lost& l : lost) l.item->inCache = l.cached;
}

// ---------------------------------------------------------------------------
// The loader thread

struct ThumbnailLoader::Shared {
    explicit Shared(std::shared_ptr<ThumbnailList> l) : list(std::move(l)) {}
    std::shared_ptr<ThumbnailList> list;
    std::mutex mutex;
    std::condition_variable wake;
    // The thread starts paused and waits for Resume.
    int state = kPaused;
    bool started = false;
    bool busy = false;
    bool idle = false;
    bool ended = false;
    bool resumed = false;  // Resume cuts a pause short
    int stepPauseMs = kStepPauseMs;
    uint64_t steps = 0;
    // Held while a callback runs, and by Stop while it drops them.
    std::mutex callbackMutex;
    Callbacks callbacks;
};

ThumbnailLoader::ThumbnailLoader(std::shared_ptr<ThumbnailList> list)
    : shared_(std::make_shared<Shared>(std::move(list))) {}

void ThumbnailLoader::Start(Callbacks callbacks) {
    {
        std::lock_guard lock(shared_->mutex);
        // A second Start does nothing, so at most one thread runs per loader.
        if (shared_->started) return;
        shared_->started = true;
        shared_->state = kPaused;
    }
    {
        std::lock_guard lock(shared_->callbackMutex);
        shared_->callbacks = std::move(callbacks);
    }
    // The thread holds the shared state: it may outlive this object.
    std::thread([shared = shared_] { Loop(shared); }).detach();
}

void ThumbnailLoader::Pause() {
    std::lock_guard lock(shared_->mutex);
    if (shared_->state == kStop) return;
    shared_->state = kPaused;
    shared_->wake.notify_all();
}

void ThumbnailLoader::Resume(int stepPauseMs) {
    std::lock_guard lock(shared_->mutex);
    if (shared_->state == kStop) return;
    // A negative pause becomes 0, which skips the pause between steps.
    shared_->stepPauseMs = std::max(0, stepPauseMs);
    shared_->idle = false;
    // resumed wakes a loop that is waiting out a step or idle pause, so work restarts at once.
    shared_->resumed = true;
    shared_->state = kWork;
    shared_->wake.notify_all();
}

void ThumbnailLoader::Stop() {
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->state == kStop) return;
        shared_->state = kStop;
        shared_->wake.notify_all();
    }
    // Interrupt makes the step under way give up its read; taking callbackMutex afterwards waits
    // for a callback in progress, and once the callbacks are cleared the loop's calls find empty
    // functions.
    shared_->list->Interrupt();
    std::lock_guard lock(shared_->callbackMutex);
    shared_->callbacks = {};
}

int ThumbnailLoader::CurrentState() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->state;
}

uint64_t ThumbnailLoader::Steps() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->steps;
}

bool ThumbnailLoader::Busy() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->busy;
}

bool ThumbnailLoader::WaitIdle(int timeoutMs) {
    std::unique_lock lock(shared_->mutex);
    // idle is set only after a listing pass that found nothing to add or remove; Resume clears it,
    // so a waiter needs a fresh idle pass.
    return shared_->wake.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return shared_->idle && !shared_->busy; });
}

bool ThumbnailLoader::WaitEnded(int timeoutMs) {
    std::unique_lock lock(shared_->mutex);
    return shared_->wake.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return shared_->ended; });
}

void ThumbnailLoader::Loop(const std::shared_ptr<Shared>& shared) {
    Shared& s = *shared;
    ThumbnailList& list = *s.list;
    // Calls a callback unless the loader was stopped.
    auto tell = [&](auto call) {
        std::lock_guard lock(s.callbackMutex);
        call(s.callbacks);
    };
    for (;;) {
        {
            std::unique_lock lock(s.mutex);
            if (s.state == kStop) break;
            if (s.state == kPaused) {
                // Polls every 50 ms and wakes early when Resume or Stop changes the state.
                s.wake.wait_for(lock, std::chrono::milliseconds(kPausedPollMs), [&] { return s.state != kPaused; });
                continue;
            }
            s.busy = true;
            // A Resume arriving during this step sets resumed again and so cuts the following
            // pause short.
            s.resumed = false;
        }
        int pauseMs = -1;  // the step pause
        bool idle = false;
        // Runs without the loader's mutex, so Pause, Stop and the state queries answer during a
        // long decode.
        const int32_t position = list.LoadNextThumbnail();
        if (position >= 0) {
            tell([&](const Callbacks& c) {
                if (c.thumbnailMade) c.thumbnailMade(position);
            });
        } else if (position == ThumbnailList::kNoneLeft) {
            // With every thumbnail made, the pass looks for vanished and new files; any change
            // re-sorts the list and is reported, and new files get their thumbnails in the
            // following steps.
            const int32_t removed = list.RemoveMissing();
            const int32_t added = list.RescanFolderImages();
            if (removed || added) {
                list.Sort();
                tell([](const Callbacks& c) {
                    if (c.listChanged) c.listChanged();
                });
            } else {
                // Nothing changed: the loader marks itself idle for WaitIdle and waits the longer
                // idle pause.
                pauseMs = kIdlePauseMs;
                idle = true;
            }
        }
        std::unique_lock lock(s.mutex);
        s.busy = false;
        s.idle = idle;
        // Every step counts, a given-up one included; kGivenUp takes the plain step pause.
        ++s.steps;
        s.wake.notify_all();
        if (pauseMs < 0) pauseMs = s.stepPauseMs;
        if (pauseMs > 0)
            s.wake.wait_for(lock, std::chrono::milliseconds(pauseMs), [&] { return s.state != kWork || s.resumed; });
    }
    std::lock_guard lock(s.mutex);
    s.busy = false;
    // Set under the mutex after the loop, so WaitEnded sees it.
    s.ended = true;
    s.wake.notify_all();
}
