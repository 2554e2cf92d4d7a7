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

constexpr std::array<std::string_view, 9> kListedExtensions = {".bmp", ".jpg", ".jpeg", ".gif", ".png",
                                                                ".tif", ".tiff", ".pym", ".pyi"};

// The default display range of a raw thumbnail's first pass.
constexpr int32_t kRawFirstPassMax = 1800;
constexpr int32_t kRawFirstPassMin = 0;

bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

} // namespace

bool IsThumbnailFileName(std::string_view name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string ext = pyr::AsciiLower(name.substr(dot));
    return std::find(kListedExtensions.begin(), kListedExtensions.end(), ext) != kListedExtensions.end();
}

ThumbnailSize FitThumbnailSize(int32_t pw, int32_t ph) {
    if (pw <= 0 || ph <= 0) return {kThumbnailWidth, kThumbnailHeight};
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
    if (picture.Bpp() != 24) {
        if (!DisplayPicture(picture, colour)) return false;
        source = &colour;
    }
    if (!thumbnail.Create(size.width, size.height, 24)) return false;
    return thumbnail.ApplyStretchOp(StretchNearest24, *source, nullptr, nullptr, nullptr, nullptr) != 0;
}

void MakeNoImageThumbnail(ImageBuffer& thumbnail) {
    thumbnail.Create(kThumbnailWidth, kThumbnailHeight, 24);
    thumbnail.FillRect(nullptr, MakeRgb(255, 255, 255));
    ImageCanvas& canvas = thumbnail.Canvas();
    const CanvasSize extent = canvas.TextExtent(kNoImageText);
    canvas.Text((kThumbnailWidth - extent.width) / 2, (kThumbnailHeight - extent.height) / 2, kNoImageText,
                MakeRgb(0, 0, 0));
}

RawThumbnailReader::RawThumbnailReader() {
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
    if (!file.Open(path, RecordingOpen::Glance)) return 0;
    // Version 2 recordings are not read here; the reader bounds each side to 1 .. 4096.
    if (file.Kind() != RecordingKind::Version1 && file.Kind() != RecordingKind::RawImage) return 0;
    if (file.FrameCount() < 1) return 0;
    const int32_t w = int32_t(file.Width()), h = int32_t(file.Height());
    if (reader.raw.Width() != w || reader.raw.Height() != h || reader.raw.Bpp() != 16) {
        if (!reader.raw.CreateInMemory(w, h, 16) || !reader.renderer.Allocate(w, h)) return 0;
    }
    if (uint64_t(reader.raw.Stride()) != RecordingFrameStride(uint64_t(w))) return 0;
    RecordingFrameRecord record;
    if (!file.ReadFrame(0, record, reader.raw.Pixels())) return 0;
    reader.colors.SensorMax = kRawFirstPassMax;
    reader.colors.SensorMin = kRawFirstPassMin;
    RawToRgbThumbnail(reader);
    RawToRgbThumbnail(reader);
    return out.CopyFrom(reader.renderer.Colour()) ? 1 : 0;
}

// ---------------------------------------------------------------------------
// The list

ThumbnailItem* ThumbnailList::ItemAt(int32_t n) const {
    if (n < 0 || n >= int32_t(items_.size())) return nullptr;
    return items_[size_t(n)].get();
}

bool ThumbnailList::ReadCacheIndex(const std::string& folder) {
    folder_ = folder;
    return cache_.Open(ThumbnailCachePath(folder));
}

bool ThumbnailList::ListFolder(std::vector<std::string>& names) const {
    DIR* dir = ::opendir(folder_.empty() ? "." : folder_.c_str());
    if (!dir) return false;
    ::closedir(dir);
    FileList list;
    list.ListFiles(folder_, "", 0);  // files only: a folder named like a picture is not one
    names.clear();
    for (FileEntry& e : list.entries)
        if (IsThumbnailFileName(e.name)) names.push_back(std::move(e.name));
    return true;
}

int32_t ThumbnailList::ScanFolderImages(const std::string& folder) {
    folder_ = folder;
    std::vector<std::string> names;
    const bool listed = ListFolder(names);
    std::lock_guard lock(mutex_);
    if (!listed || names.empty()) {
        items_.clear();
        return 0;
    }
    for (const std::string& n : names) {
        auto item = std::make_unique<ThumbnailItem>();
        item->path = folder_ + n;
        item->name = pyr::Utf8ToUtf16(n);
        item->position = int32_t(items_.size());
        items_.push_back(std::move(item));
    }
    return int32_t(names.size());
}

int32_t ThumbnailList::RescanFolderImages() {
    std::vector<std::string> names;
    const bool listed = ListFolder(names);
    std::lock_guard lock(mutex_);
    if (!listed) {
        const bool had = !items_.empty();
        items_.clear();
        return had ? 1 : 0;
    }
    if (names.empty()) {
        items_.clear();
        return 0;
    }
    std::unordered_set<std::string> known;
    known.reserve(items_.size());
    for (const auto& item : items_) known.insert(item->path);
    int32_t added = 0;
    for (const std::string& n : names) {
        std::string path = folder_ + n;
        if (known.count(path)) continue;
        auto item = std::make_unique<ThumbnailItem>();
        item->path = std::move(path);
        item->name = pyr::Utf8ToUtf16(n);
        item->position = int32_t(items_.size());
        items_.push_back(std::move(item));
        ++added;
    }
    return added;
}

int32_t ThumbnailList::RemoveMissing() {
    std::vector<std::string> paths;
    {
        std::lock_guard lock(mutex_);
        for (const auto& item : items_) paths.push_back(item->path);
    }
    std::unordered_set<std::string> gone;
    for (const std::string& p : paths)
        if (!Exists(p)) gone.insert(p);
    if (gone.empty()) return 0;
    std::lock_guard lock(mutex_);
    const size_t before = items_.size();
    std::erase_if(items_, [&](const auto& item) { return gone.count(item->path) != 0; });
    return int32_t(before - items_.size());
}

void ThumbnailList::Sort() {
    std::lock_guard lock(mutex_);
    // One folder: the paths differ in their names alone.
    std::stable_sort(items_.begin(), items_.end(), [](const auto& a, const auto& b) {
        return std::u16string_view(a->name) < std::u16string_view(b->name);
    });
    for (size_t i = 0; i < items_.size(); ++i) items_[i]->position = int32_t(i);
}

void ThumbnailList::RebuildIndex() {
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < items_.size(); ++i) items_[i]->position = int32_t(i);
}

void ThumbnailList::Clear() {
    std::lock_guard lock(mutex_);
    items_.clear();
}

void ThumbnailList::MakeThumbnail(const std::string& path, ImageBuffer& out) {
    ImageBuffer& picture = picture_;
    ImageBuffer fitted;
    // A JPEG is decoded at the smallest eighth of its size that still covers
    // the thumbnail; the thumbnail keeps the shape of the whole picture.
    const std::string ext = pyr::AsciiLower(path.substr(std::min(path.size(), path.rfind('.'))));
    if (ext == ".jpg" || ext == ".jpeg") {
        int32_t fw = 0, fh = 0;
        if (LoadJpegFileReduced(path, picture, kThumbnailWidth, kThumbnailHeight, &fw, &fh) &&
            FitThumbnailBuffer(picture, fitted, FitThumbnailSize(fw, fh))) {
            out = std::move(fitted);
            lastSource_ = Source::Picture;
            return;
        }
    } else if (LoadImageFile(path, picture) && FitThumbnailBuffer(picture, fitted)) {
        out = std::move(fitted);
        lastSource_ = Source::Picture;
        return;
    }
    if (!rawReader_) rawReader_ = std::make_unique<RawThumbnailReader>();
    if (LoadRawThumbnail(*rawReader_, path, picture) && FitThumbnailBuffer(picture, fitted)) {
        out = std::move(fitted);
        lastSource_ = Source::Raw;
        return;
    }
    MakeNoImageThumbnail(out);
    lastSource_ = Source::Placeholder;
}

int32_t ThumbnailList::LoadNextThumbnail() {
    ThumbnailItem* item = nullptr;
    std::string path;
    std::u16string name;
    {
        std::lock_guard lock(mutex_);
        for (const auto& i : items_)
            if (!i->hasThumbnail) {
                item = i.get();
                break;
            }
        if (item) {
            path = item->path;
            name = item->name;
        }
    }
    lastSource_ = Source::None;
    if (!item) {
        cache_.Close();
        return -1;
    }
    ImageBuffer thumbnail;
    uint32_t marker = 0;
    bool inCache = false;
    if (cache_.IsOpen() && cache_.Lookup(name, thumbnail, marker)) {
        lastSource_ = Source::Cache;
        inCache = true;
    } else {
        if (cache_.Damaged()) RecacheAfterDamage();
        MakeThumbnail(path, thumbnail);
        marker = HasMarkerTrailer(path) ? 1 : 0;
        ++decoded_;
        // Placeholders are made again next time: the file may become readable.
        if (lastSource_ != Source::Placeholder)
            inCache = AppendThumbnailCache(ThumbnailCachePath(folder_), name, thumbnail, marker);
    }
    std::lock_guard lock(mutex_);
    item->thumbnail = std::move(thumbnail);
    item->marker = marker;
    item->inCache = inCache;
    item->hasThumbnail = true;
    return item->position;
}

void ThumbnailList::RecacheAfterDamage() {
    // Only the loader changes thumbnails, so it reads them without the lock;
    // the list's structure is read under it.
    std::vector<ThumbnailItem*> lost;
    {
        std::lock_guard lock(mutex_);
        for (const auto& i : items_)
            if (i->hasThumbnail && i->inCache) lost.push_back(i.get());
    }
    for (ThumbnailItem* i : lost)
        i->inCache = AppendThumbnailCache(ThumbnailCachePath(folder_), i->name, i->thumbnail, i->marker);
    cache_.Close();  // forgets the damage: it is mended
}

// ---------------------------------------------------------------------------
// The loader thread

void ThumbnailLoader::Start(Callbacks callbacks) {
    if (thread_.joinable()) return;
    callbacks_ = std::move(callbacks);
    state_ = kPaused;
    thread_ = std::thread([this] { Loop(); });
}

void ThumbnailLoader::Pause() {
    std::unique_lock lock(mutex_);
    if (state_ == kStop) return;
    state_ = kPaused;
    wake_.notify_all();
    wake_.wait(lock, [&] { return !busy_; });
}

void ThumbnailLoader::Resume(int stepPauseMs) {
    std::lock_guard lock(mutex_);
    if (state_ == kStop) return;
    stepPauseMs_ = std::max(0, stepPauseMs);
    idle_ = false;
    state_ = kWork;
    wake_.notify_all();
}

void ThumbnailLoader::Stop() {
    {
        std::lock_guard lock(mutex_);
        state_ = kStop;
        wake_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
}

bool ThumbnailLoader::WaitIdle(int timeoutMs) {
    std::unique_lock lock(mutex_);
    return wake_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return idle_ && !busy_; });
}

void ThumbnailLoader::Loop() {
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            if (state_ == kStop) break;
            if (state_ == kPaused) {
                wake_.wait_for(lock, std::chrono::milliseconds(kPausedPollMs), [&] { return state_ != kPaused; });
                continue;
            }
            busy_ = true;
        }
        int pauseMs = 0;
        bool idle = false;
        const int32_t position = list_.LoadNextThumbnail();
        if (position >= 0) {
            if (callbacks_.thumbnailMade) callbacks_.thumbnailMade(position);
            pauseMs = -1;  // the step pause
        } else {
            const int32_t removed = list_.RemoveMissing();
            const int32_t added = list_.RescanFolderImages();
            if (removed || added) {
                list_.Sort();
                if (callbacks_.listChanged) callbacks_.listChanged();
                pauseMs = -1;
            } else {
                pauseMs = kIdlePauseMs;
                idle = true;
            }
        }
        std::unique_lock lock(mutex_);
        busy_ = false;
        idle_ = idle;
        ++steps_;
        wake_.notify_all();
        if (pauseMs < 0) pauseMs = stepPauseMs_;
        if (pauseMs > 0)
            wake_.wait_for(lock, std::chrono::milliseconds(pauseMs), [&] { return state_ != kWork; });
    }
    std::lock_guard lock(mutex_);
    busy_ = false;
    wake_.notify_all();
}
