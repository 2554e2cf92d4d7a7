// The thumbnail cache file, the folder list and the loader thread.
#include "measure/ThumbnailList.h"
#include "support/Eventually.h"

#include "capture/RecordingReader.h"

#include "PlaybackFiles.h"
#include "imaging/PictureFiles.h"
#include "platform/Text.h"
#include "support/CutOffJpeg.h"
#include "support/MixedPictures.h"
#include "support/NoFileOverride.h"
#include "support/TempDir.h"
#include "support/WidePictures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using pyrtest::ReadFileBytes;
using pyrtest::TempDir;
using pyrtest::WriteFileBytes;

uint32_t U32At(const std::string& b, size_t at) {
    return uint8_t(b[at]) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
}
void PutU32At(std::string& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = char(v >> (8 * i));
}

// A 24-bit picture of one colour saved under path.
void WritePicture(const std::string& path, int w, int h, ColorRef colour) {
    ImageBuffer b;
    ASSERT_TRUE(b.Create(w, h, 24));
    b.FillRect(nullptr, colour);
    ASSERT_TRUE(SaveImageFile(path, b, 90)) << path;
}

// Polls the condition for at most thirty seconds.
template <class Condition>
bool Eventually(Condition condition) {
    return pyrtest::Eventually(condition, std::chrono::seconds(30));
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Makes every thumbnail of the list; the sources in order.
std::vector<ThumbnailList::Source> LoadAll(ThumbnailList& list) {
    std::vector<ThumbnailList::Source> sources;
    while (list.LoadNextThumbnail() >= 0) sources.push_back(list.LastSource());
    return sources;
}

std::vector<std::string> Names(const ThumbnailList& list) {
    std::lock_guard lock(list.Mutex());
    std::vector<std::string> names;
    for (int32_t i = 0; i < list.Count(); ++i) names.push_back(pyr::Utf16ToUtf8(list.ItemAt(i)->name));
    return names;
}

TEST(ThumbnailCacheFile, NewCacheHasCountAt29RecordAt33AndJpegAt405) {
    TempDir dir;
    ImageBuffer thumb;
    ASSERT_TRUE(thumb.Create(140, 105, 24));
    thumb.FillRect(nullptr, MakeRgb(200, 40, 10));
    const std::string cache = ThumbnailCachePath(dir.path());
    ASSERT_TRUE(AppendThumbnailCache(cache, u"Shot.bmp", thumb, 1));
    const std::string b = ReadFileBytes(cache);
    ASSERT_GT(b.size(), 405u + 4);
    EXPECT_EQ(b.substr(0, 29), std::string("QUORIN THUMBNAILFILE VER2010") + '\0');
    EXPECT_EQ(U32At(b, 29), 1u);
    const ThumbnailIndexRecord r = DecodeThumbnailIndexRecord(reinterpret_cast<const uint8_t*>(b.data()) + 33);
    EXPECT_EQ(r.name, u"Shot.bmp");
    EXPECT_EQ(r.offset, 405u);
    EXPECT_EQ(r.size, b.size() - 405);
    EXPECT_EQ(r.key, ThumbnailKey(u"Shot.bmp"));
    EXPECT_EQ(r.marker, 1u);
    EXPECT_EQ(uint8_t(b[405]), 0xFF);  // JPEG start of image
    EXPECT_EQ(uint8_t(b[406]), 0xD8);
    for (size_t i = 33 + 248; i < 405; ++i) ASSERT_EQ(b[i], '\0') << i;

    // A second entry follows the first at once and the count becomes 2.
    ASSERT_TRUE(AppendThumbnailCache(cache, u"b.png", thumb, 0));
    const std::string b2 = ReadFileBytes(cache);
    EXPECT_EQ(U32At(b2, 29), 2u);
    const ThumbnailIndexRecord r2 =
        DecodeThumbnailIndexRecord(reinterpret_cast<const uint8_t*>(b2.data()) + 405 + r.size);
    EXPECT_EQ(r2.offset, 405 + r.size + 372);
    EXPECT_EQ(r2.name, u"b.png");
}

TEST(ThumbnailCacheFile, KeyFormula) {
    struct Case {
        std::u16string name;
        uint32_t key;
    } cases[] = {
        {u"Shot.bmp", 0x08536874u},  // n 8, 'S', 'h', c[3] = 't'
        {u"ab.jpg", 0x06616262u},    // c[1] = 'b', c[n-5] = c[1]
        {u"abcd", 0x04616200u},      // too short for c[n-5]: 0
        {u"a", 0x01610000u},
        {u"\u0141x.png", 0x06417878u},  // low bytes only
    };
    for (const Case& c : cases) EXPECT_EQ(ThumbnailKey(c.name), c.key) << pyr::Utf16ToUtf8(c.name);
    EXPECT_TRUE(FitsThumbnailRecord(std::u16string(115, u'x')));
    EXPECT_FALSE(FitsThumbnailRecord(std::u16string(116, u'x')));
    EXPECT_FALSE(FitsThumbnailRecord(u""));
    ImageBuffer thumb;
    ASSERT_TRUE(thumb.Create(4, 3, 24));
    TempDir dir;
    EXPECT_FALSE(AppendThumbnailCache(ThumbnailCachePath(dir.path()), std::u16string(116, u'x'), thumb, 0));
    EXPECT_FALSE(FileExists(ThumbnailCachePath(dir.path())));
}

TEST(ThumbnailCacheFile, MarkerTrailer) {
    TempDir dir;
    struct Case {
        std::string bytes;
        bool marker;
    } cases[] = {
        {std::string(100, 'x') + "_MES1200" + "abcd", true},
        {std::string("_MES1200") + "abcd", true},  // exactly 12 bytes
        {std::string("_MES1200") + "abc", false},  // under 12 bytes
        {std::string(100, 'x') + "_MES1201" + "abcd", false},
        {"", false},
    };
    for (const Case& c : cases) {
        const std::string path = dir.file("m.jpg");
        ASSERT_TRUE(WriteFileBytes(path, c.bytes));
        EXPECT_EQ(HasMarkerTrailer(path), c.marker) << c.bytes;
    }
    EXPECT_FALSE(HasMarkerTrailer(dir.file("missing.jpg")));
    EXPECT_FALSE(HasMarkerTrailer(dir.path()));
}

TEST(ThumbnailFit, SizeKeepsTheAspectRatio) {
    struct Case {
        int pw, ph, w, h;
    } cases[] = {
        {640, 480, 140, 105}, {1280, 480, 140, 52}, {480, 640, 78, 105},
        {10000, 1, 140, 1},   {1, 10000, 1, 105},   {140, 105, 140, 105},
    };
    for (const Case& c : cases) {
        const ThumbnailSize s = FitThumbnailSize(c.pw, c.ph);
        EXPECT_EQ(s.width, c.w) << c.pw << "x" << c.ph;
        EXPECT_EQ(s.height, c.h) << c.pw << "x" << c.ph;
    }
    // Grey, 16-bit and wide colour pictures become 24-bit thumbnails.
    for (int bpp : {8, 16, 24, 32, 48, 64}) {
        ImageBuffer picture, thumb;
        ASSERT_TRUE(picture.Create(64, 48, bpp));
        ASSERT_TRUE(FitThumbnailBuffer(picture, thumb)) << bpp;
        EXPECT_EQ(thumb.Bpp(), 24);
        EXPECT_EQ(thumb.Width(), 140);
        EXPECT_EQ(thumb.Height(), 105);
    }
}

TEST(ThumbnailFit, PicturesOfSixteenBitsPerChannelShowTheirColours) {
    TempDir dir;
    // 16-bit samples: 65535, 32768 and 8192 are 255, 128 and 32 in 8 bits.
    ASSERT_TRUE(WriteFileBytes(dir.file("wide.png"), pyrtest::Png48(40, 30, 0xFFFF, 0x8000, 0x2000)));
    ASSERT_TRUE(WriteFileBytes(dir.file("wide.tif"), pyrtest::Tiff48(40, 30, 0xFFFF, 0x8000, 0x2000)));
    ThumbnailList list;
    list.ScanFolderImages(dir.path());
    list.Sort();
    std::map<std::string, ThumbnailList::Source> got;
    for (int32_t p; (p = list.LoadNextThumbnail()) >= 0;) {
        std::lock_guard lock(list.Mutex());
        const ThumbnailItem* item = list.ItemAt(p);
        const std::string name = pyr::Utf16ToUtf8(item->name);
        got[name] = list.LastSource();
        ASSERT_EQ(item->thumbnail.Bpp(), 24) << name;
        ASSERT_EQ(item->thumbnail.Width(), 140) << name;
        const uint8_t* px = item->thumbnail.Row(52) + 70 * 3;  // blue, green, red
        EXPECT_EQ(px[2], 255) << name;
        EXPECT_EQ(px[1], 128) << name;
        EXPECT_EQ(px[0], 32) << name;
    }
    using S = ThumbnailList::Source;
    EXPECT_EQ(got, (std::map<std::string, S>{{"wide.png", S::Picture}, {"wide.tif", S::Picture}}));
}

// A folder of every kind of picture, each following one of another size and
// depth: every thumbnail has its own picture's proportions and colour, and
// the cache that listing wrote gives the same thumbnails back.
TEST(ThumbnailListing, MixedFolderShowsEveryPicturesOwnThumbnailAndCachesIt) {
    TempDir dir;
    const auto pictures = pyrtest::MakeMixedPictureFolder(dir);
    ASSERT_FALSE(pictures.empty());
    // The thumbnails of one listing by name: size and centre colour.
    auto check = [&](ThumbnailList& list, int tolerance) {
        std::lock_guard lock(list.Mutex());
        ASSERT_EQ(list.Count(), int32_t(pictures.size()));
        for (size_t i = 0; i < pictures.size(); ++i) {
            const pyrtest::MixedPicture& p = pictures[i];
            const ThumbnailItem* item = list.ItemAt(int32_t(i));
            SCOPED_TRACE(p.name);
            ASSERT_EQ(pyr::Utf16ToUtf8(item->name), p.name);
            ASSERT_TRUE(item->hasThumbnail);
            const ThumbnailSize size = FitThumbnailSize(p.width, p.height);
            ASSERT_EQ(item->thumbnail.Bpp(), 24);
            EXPECT_EQ(item->thumbnail.Width(), size.width);
            EXPECT_EQ(item->thumbnail.Height(), size.height);
            // Every pixel of a solid picture's thumbnail: its centre and corners.
            const ImageBuffer& t = item->thumbnail;
            for (auto [x, y] : {std::pair{t.Width() / 2, t.Height() / 2}, std::pair{0, 0},
                                std::pair{t.Width() - 1, t.Height() - 1}}) {
                const uint8_t* px = t.Row(y) + 3 * x;
                const int tol = p.tolerance + tolerance;
                EXPECT_NEAR(px[2], p.red, tol) << x << "," << y;
                EXPECT_NEAR(px[1], p.green, tol) << x << "," << y;
                EXPECT_NEAR(px[0], p.blue, tol) << x << "," << y;
            }
        }
    };
    ThumbnailList list;
    EXPECT_FALSE(list.ReadCacheIndex(dir.path()));
    list.ScanFolderImages(dir.path());
    list.Sort();
    const auto sources = LoadAll(list);
    EXPECT_EQ(sources, std::vector<ThumbnailList::Source>(pictures.size(), ThumbnailList::Source::Picture));
    check(list, 0);

    // The cache holds every picture's own thumbnail (JPEG at quality 80).
    const std::string cache = ReadFileBytes(ThumbnailCachePath(dir.path()));
    ASSERT_GE(cache.size(), 33u);
    EXPECT_EQ(U32At(cache, 29), uint32_t(pictures.size()));
    ThumbnailList again;
    ASSERT_TRUE(again.ReadCacheIndex(dir.path()));
    again.ScanFolderImages(dir.path());
    again.Sort();
    EXPECT_EQ(LoadAll(again), std::vector<ThumbnailList::Source>(pictures.size(), ThumbnailList::Source::Cache));
    EXPECT_EQ(again.DecodedCount(), 0u);
    check(again, 6);
}

TEST(ThumbnailListing, SortsByCodeUnitsAndListsOnlyPictureFiles) {
    TempDir dir;
    WritePicture(dir.file("a.bmp"), 8, 6, MakeRgb(1, 2, 3));
    WritePicture(dir.file("A.bmp"), 8, 6, MakeRgb(1, 2, 3));
    WritePicture(dir.file("c.PNG"), 8, 6, MakeRgb(1, 2, 3));
    ASSERT_TRUE(WriteFileBytes(dir.file("notes.txt"), "x"));
    ASSERT_TRUE(WriteFileBytes(dir.file("ThumbNail"), "x"));
    ASSERT_EQ(::mkdir(dir.file("folder.jpg").c_str(), 0700), 0);
    ThumbnailList list;
    EXPECT_EQ(list.ScanFolderImages(dir.path()), 3);
    list.Sort();
    EXPECT_EQ(Names(list), (std::vector<std::string>{"A.bmp", "a.bmp", "c.PNG"}));
    std::lock_guard lock(list.Mutex());
    for (int32_t i = 0; i < list.Count(); ++i) EXPECT_EQ(list.ItemAt(i)->position, i);
    EXPECT_EQ(list.ItemAt(3), nullptr);
}

TEST(ThumbnailListing, FolderThatCannotBeListedEmptiesTheList) {
    TempDir dir;
    WritePicture(dir.file("a.bmp"), 8, 6, MakeRgb(1, 2, 3));
    ThumbnailList list;
    ASSERT_EQ(list.ScanFolderImages(dir.path()), 1);
    EXPECT_EQ(list.ScanFolderImages(dir.file("gone/")), 0);
    EXPECT_EQ(list.Count(), 0);
}

class ThumbnailCacheUse : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < 12; ++i)
            WritePicture(dir.file("p" + std::to_string(10 + i) + ".bmp"), 64, 48, MakeRgb(uint8_t(20 * i), 90, 30));
        ASSERT_TRUE(WriteFileBytes(dir.file("r.pyi"), playtest::RawImage(32, 24, 1000, {}, 10)));
    }
    // Lists the folder and makes every thumbnail; the number decoded from the files.
    uint64_t Browse(std::vector<ThumbnailList::Source>* sources = nullptr) {
        ThumbnailList list;
        list.ReadCacheIndex(dir.path());
        list.ScanFolderImages(dir.path());
        list.Sort();
        const auto s = LoadAll(list);
        if (sources) *sources = s;
        return list.DecodedCount();
    }
    std::string CachePath() const { return ThumbnailCachePath(dir.path()); }
    TempDir dir;
};

TEST_F(ThumbnailCacheUse, FullCacheDecodesNothingAndReadsTheIndexLazily) {
    EXPECT_EQ(Browse(), 13u);
    EXPECT_EQ(U32At(ReadFileBytes(CachePath()), 29), 13u);

    ThumbnailList list;
    ASSERT_TRUE(list.ReadCacheIndex(dir.path()));
    EXPECT_EQ(list.Cache().RecordCount(), 13u);
    EXPECT_EQ(list.Cache().RecordsRead(), 10u);  // only the first ten on opening
    list.ScanFolderImages(dir.path());
    list.Sort();
    const auto sources = LoadAll(list);
    ASSERT_EQ(sources.size(), 13u);
    for (auto s : sources) EXPECT_EQ(s, ThumbnailList::Source::Cache);
    EXPECT_EQ(list.DecodedCount(), 0u);
    EXPECT_FALSE(list.Cache().IsOpen());  // dropped once every item has its thumbnail
    std::lock_guard lock(list.Mutex());
    const ThumbnailItem* raw = list.ItemAt(12);
    ASSERT_EQ(pyr::Utf16ToUtf8(raw->name), "r.pyi");
    EXPECT_EQ(raw->thumbnail.Width(), 140);
    EXPECT_EQ(raw->thumbnail.Height(), 105);
    const ThumbnailItem* p = list.ItemAt(0);
    EXPECT_EQ(p->thumbnail.Bpp(), 24);
    EXPECT_TRUE(p->hasThumbnail);
}

TEST_F(ThumbnailCacheUse, OlderMagicIsReadAndOutdatedOrForeignCachesAreDeleted) {
    ASSERT_EQ(Browse(), 13u);
    const std::string good = ReadFileBytes(CachePath());
    struct Case {
        std::string magic;
        bool kept;
    } cases[] = {
        {"VK-TQ THUMBNAILFILE VER1999", true},
        {"QUORIN THUMBNAILFILE VER2011", true},
        {"QUORIN THUMBNAILFILE VER1000", false},
        {"VK-TQ THUMBNAILFILE VER2000", false},
        {"SOMEONE ELSE'S FILE VER2010", false},
    };
    for (const Case& c : cases) {
        std::string bytes = good;
        std::memset(bytes.data(), 0, 29);
        std::memcpy(bytes.data(), c.magic.data(), c.magic.size());
        ASSERT_TRUE(WriteFileBytes(CachePath(), bytes));
        ThumbnailList list;
        EXPECT_EQ(list.ReadCacheIndex(dir.path()), c.kept) << c.magic;
        EXPECT_EQ(FileExists(CachePath()), c.kept) << c.magic;
        // Either way the browser shows every file, and a deleted cache is rebuilt.
        EXPECT_EQ(Browse(), c.kept ? 0u : 13u) << c.magic;
        EXPECT_EQ(U32At(ReadFileBytes(CachePath()), 29), 13u) << c.magic;
    }
}

TEST_F(ThumbnailCacheUse, DamagedCachesAreDeletedAndRebuilt) {
    ASSERT_EQ(Browse(), 13u);
    const std::string good = ReadFileBytes(CachePath());
    const uint32_t firstSize = U32At(good, 33 + 236);
    const size_t eleventh = [&] {  // the record of entry 11, read lazily
        size_t at = 33;
        for (int i = 0; i < 10; ++i) at += 372 + U32At(good, at + 236);
        return at;
    }();
    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
        bool openFails;
    } cases[] = {
        {"count larger than the file holds", [](std::string& b) { PutU32At(b, 29, 0x7FFFFFFF); }, true},
        {"first thumbnail outside the file", [](std::string& b) { PutU32At(b, 33 + 232, uint32_t(b.size())); }, true},
        {"later thumbnail longer than the file", [&](std::string& b) { PutU32At(b, eleventh + 236, 1u << 19); },
         false},
        {"undecodable thumbnail", [&](std::string& b) { std::memset(b.data() + 405, 0x55, firstSize); }, false},
        {"file cut inside the header", [](std::string& b) { b.resize(31); }, true},
    };
    for (const Case& c : cases) {
        std::string bytes = good;
        c.damage(bytes);
        ASSERT_TRUE(WriteFileBytes(CachePath(), bytes));
        ThumbnailList list;
        EXPECT_EQ(list.ReadCacheIndex(dir.path()), !c.openFails) << c.what;
        std::vector<ThumbnailList::Source> sources;
        EXPECT_GT(Browse(&sources), 0u) << c.what;
        ASSERT_EQ(sources.size(), 13u) << c.what;
        // Rebuilt: a second pass decodes nothing.
        EXPECT_EQ(Browse(), 0u) << c.what;
    }
}

TEST_F(ThumbnailCacheUse, ReadOnlyFolderKeepsThumbnailsInMemory) {
    ASSERT_EQ(::chmod(dir.path().c_str(), 0500), 0);
    std::vector<ThumbnailList::Source> sources;
    uint64_t decoded = 0;
    // Bound by the folder's mode even when the tests run as root.
    ASSERT_TRUE(pyrtest::RunBoundByFilePermissions([&] { decoded = Browse(&sources); }));
    EXPECT_EQ(decoded, 13u);
    EXPECT_EQ(sources.size(), 13u);
    EXPECT_FALSE(FileExists(CachePath()));
    ::chmod(dir.path().c_str(), 0700);
}

TEST(ThumbnailRecordings, VersionOneIsColouredAndOtherFilesGetTheUncachedPlaceholder) {
    TempDir dir;
    ASSERT_TRUE(WriteFileBytes(dir.file("v1.pym"), playtest::Version1(64, 48, playtest::EvenFrames(2, 40))));
    ASSERT_TRUE(WriteFileBytes(dir.file("v2.pym"),
                               playtest::Version2(64, 48, playtest::EvenFrames(2, 40), {playtest::Table{}})));
    ASSERT_TRUE(WriteFileBytes(dir.file("zero.pyi"), playtest::RawImage(0, 48, 1000)));
    ASSERT_TRUE(WriteFileBytes(dir.file("short.pyi"), playtest::RawImage(64, 48, 1000).substr(0, 200)));
    ASSERT_TRUE(WriteFileBytes(dir.file("bad.jpg"), "not a picture"));
    ThumbnailList list;
    list.ReadCacheIndex(dir.path());
    list.ScanFolderImages(dir.path());
    list.Sort();
    std::map<std::string, ThumbnailList::Source> got;
    for (int32_t p; (p = list.LoadNextThumbnail()) >= 0;) {
        std::lock_guard lock(list.Mutex());
        got[pyr::Utf16ToUtf8(list.ItemAt(p)->name)] = list.LastSource();
    }
    using S = ThumbnailList::Source;
    EXPECT_EQ(got, (std::map<std::string, S>{{"bad.jpg", S::Placeholder},
                                             {"short.pyi", S::Placeholder},
                                             {"v1.pym", S::Raw},
                                             {"v2.pym", S::Placeholder},
                                             {"zero.pyi", S::Placeholder}}));
    // Only the version-1 recording's thumbnail is cached.
    const std::string cache = ReadFileBytes(ThumbnailCachePath(dir.path()));
    ASSERT_GE(cache.size(), 33u + 372);
    EXPECT_EQ(U32At(cache, 29), 1u);
    EXPECT_EQ(DecodeThumbnailIndexRecord(reinterpret_cast<const uint8_t*>(cache.data()) + 33).name, u"v1.pym");
}

// A recording or raw image open in a player still gets its thumbnail, and a
// player opening a recording while the loader reads it is not refused.
TEST(ThumbnailRecordings, AFileOpenInAPlayerStillGetsItsThumbnail) {
    TempDir dir;
    ASSERT_TRUE(WriteFileBytes(dir.file("v1.pym"), playtest::Version1(64, 48, playtest::EvenFrames(2, 40))));
    ASSERT_TRUE(WriteFileBytes(dir.file("r.pyi"), playtest::RawImage(32, 24, 1000, {}, 10)));
    RecordingReader recording, raw;
    ASSERT_TRUE(recording.Open(dir.file("v1.pym")));
    ASSERT_TRUE(raw.Open(dir.file("r.pyi")));
    ThumbnailList list;
    list.ReadCacheIndex(dir.path());
    list.ScanFolderImages(dir.path());
    list.Sort();
    const auto sources = LoadAll(list);
    EXPECT_EQ(sources, (std::vector<ThumbnailList::Source>{ThumbnailList::Source::Raw, ThumbnailList::Source::Raw}));
    RecordingFrameRecord rec;
    std::vector<uint8_t> pixels(64 * 48 * 2);
    EXPECT_TRUE(recording.ReadFrame(1, rec, pixels.data()));
    recording.Close();
    // The loader's look keeps no player out.
    RecordingReader glance, player;
    ASSERT_TRUE(glance.Open(dir.file("v1.pym"), RecordingOpen::Glance));
    EXPECT_TRUE(player.Open(dir.file("v1.pym")));
    // A player still holds its recording against a second player.
    RecordingReader second;
    EXPECT_FALSE(second.Open(dir.file("v1.pym")));
}

TEST(ThumbnailRecordings, RawFrameSetsTheAutomaticRangeInsideTheFrame) {
    TempDir dir;
    // 32 x 24: the automatic window (21 .. 299, 21 .. 219) is clamped to columns 21 .. 31 and rows 21 .. 23.
    ASSERT_TRUE(WriteFileBytes(dir.file("r.pyi"), playtest::RawImage(32, 24, 1000, {}, 10)));
    RawThumbnailReader reader;
    ImageBuffer out;
    ASSERT_EQ(LoadRawThumbnail(reader, dir.file("r.pyi"), out), 1);
    EXPECT_EQ(int32_t(reader.colors.SensorMin), 1000 + 10 * 21 - 50);
    EXPECT_EQ(int32_t(reader.colors.SensorMax), 1000 + 10 * 31 + 50);
    EXPECT_EQ(out.Bpp(), 24);
    EXPECT_EQ(out.Width(), 32);
    EXPECT_EQ(out.Height(), 24);
    // Column 0 lies below the range: black; the last column inside it: a palette colour.
    const uint8_t* row = out.Row(0);
    EXPECT_EQ(row[0] | row[1] | row[2], 0);
    EXPECT_NE(row[31 * 3] | row[31 * 3 + 1] | row[31 * 3 + 2], 0);
    EXPECT_NE(row[31 * 3] & row[31 * 3 + 1] & row[31 * 3 + 2], 255);
}

TEST(ThumbnailLoaderThread, PicksUpDeletedAndNewFiles) {
    TempDir dir;
    WritePicture(dir.file("a.bmp"), 16, 12, MakeRgb(10, 20, 30));
    WritePicture(dir.file("b.bmp"), 16, 12, MakeRgb(10, 20, 30));
    auto shared = std::make_shared<ThumbnailList>();
    ThumbnailList& list = *shared;
    list.ReadCacheIndex(dir.path());
    list.ScanFolderImages(dir.path());
    list.Sort();
    std::atomic<int> made{0}, changed{0};
    ThumbnailLoader loader(shared);
    loader.Start({[&](int32_t) { ++made; }, [&] { ++changed; }});
    loader.Resume(0);
    ASSERT_TRUE(loader.WaitIdle(10000));
    EXPECT_EQ(made, 2);

    loader.Pause();
    const uint64_t steps = loader.Steps();
    ASSERT_EQ(::unlink(dir.file("a.bmp").c_str()), 0);
    WritePicture(dir.file("c.bmp"), 16, 12, MakeRgb(10, 20, 30));
    EXPECT_EQ(loader.Steps(), steps);  // paused: no step ran
    loader.Resume(0);
    // The idle pass finds both changes; the next steps make c's thumbnail.
    ASSERT_TRUE(loader.WaitIdle(10000));
    EXPECT_GE(changed, 1);
    EXPECT_EQ(made, 3);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"b.bmp", "c.bmp"}));
    {
        std::lock_guard lock(list.Mutex());
        EXPECT_TRUE(list.ItemAt(1)->hasThumbnail);
    }
    loader.Stop();
    EXPECT_EQ(loader.CurrentState(), ThumbnailLoader::kStop);
}

TEST(ThumbnailLoaderThread, StopsPromptlyWhilePausedOrIdle) {
    TempDir dir;
    auto list = std::make_shared<ThumbnailList>();
    list->ScanFolderImages(dir.path());
    ThumbnailLoader loader(list);
    loader.Start({});
    loader.Stop();  // paused
    EXPECT_TRUE(loader.WaitEnded(10000));
    ThumbnailLoader second(list);
    second.Start({});
    second.Resume();
    ASSERT_TRUE(second.WaitIdle(10000));
    second.Stop();  // inside its 500 ms idle pause: woken at once
    EXPECT_EQ(second.CurrentState(), ThumbnailLoader::kStop);
    EXPECT_TRUE(second.WaitEnded(10000));
}

// Two files whose names are not UTF-8 read alike in the cache's UTF-16 names
// (U+FFFD for the odd byte): neither is cached, so through a restart with
// one of them deleted the other still shows its own picture. A name that
// holds U+FFFD itself is its own, and is cached as usual.
TEST(ThumbnailListing, NamesThatAreNotUtf8NeverShareACacheEntry) {
    TempDir dir;
    const std::string e8 = "bad\xE8name.bmp", e9 = "bad\xE9name.bmp", real = "bad\xEF\xBF\xBDname.bmp";
    const std::map<std::string, ColorRef> colours = {
        {e8, MakeRgb(220, 30, 30)}, {e9, MakeRgb(30, 30, 220)}, {real, MakeRgb(30, 200, 30)}};
    for (const auto& [name, colour] : colours) WritePicture(dir.file(name), 40, 30, colour);
    // Each item's source and centre colour (red, green, blue), by its path.
    auto browse = [&] {
        ThumbnailList list;
        list.ReadCacheIndex(dir.path());
        list.ScanFolderImages(dir.path());
        list.Sort();
        std::map<std::string, std::pair<ThumbnailList::Source, ColorRef>> seen;
        for (int32_t p; (p = list.LoadNextThumbnail()) >= 0;) {
            std::lock_guard lock(list.Mutex());
            const ThumbnailItem* item = list.ItemAt(p);
            const uint8_t* px = item->thumbnail.Row(item->thumbnail.Height() / 2) + 3 * (item->thumbnail.Width() / 2);
            seen[item->path.substr(dir.path().size())] = {list.LastSource(), MakeRgb(px[2], px[1], px[0])};
        }
        return seen;
    };
    auto near = [](ColorRef a, ColorRef b) {
        return std::abs(RedOf(a) - RedOf(b)) <= 6 && std::abs(GreenOf(a) - GreenOf(b)) <= 6 &&
               std::abs(BlueOf(a) - BlueOf(b)) <= 6;
    };
    using S = ThumbnailList::Source;
    auto first = browse();
    ASSERT_EQ(first.size(), 3u);
    for (const auto& [name, got] : first) {
        EXPECT_EQ(got.first, S::Picture) << name;
        EXPECT_TRUE(near(got.second, colours.at(name))) << name;
    }
    // Only the name the cache holds exactly was cached.
    const std::string cache = ReadFileBytes(ThumbnailCachePath(dir.path()));
    ASSERT_GE(cache.size(), 33u + 372);
    EXPECT_EQ(U32At(cache, 29), 1u);
    EXPECT_EQ(DecodeThumbnailIndexRecord(reinterpret_cast<const uint8_t*>(cache.data()) + 33).name,
              u"bad\uFFFDname.bmp");

    // Restarted with one of the two deleted, then with the other: each shows
    // its own picture, made afresh, and the real name comes from the cache.
    for (const std::string& gone : {e8, e9}) {
        SCOPED_TRACE("without " + gone);
        ASSERT_EQ(::unlink(dir.file(gone).c_str()), 0);
        const auto again = browse();
        for (const auto& [name, got] : again) {
            EXPECT_EQ(got.first, name == real ? S::Cache : S::Picture) << name;
            EXPECT_TRUE(near(got.second, colours.at(name))) << name;
        }
        WritePicture(dir.file(gone), 40, 30, colours.at(gone));  // back for the next round
    }
    EXPECT_EQ(U32At(ReadFileBytes(ThumbnailCachePath(dir.path())), 29), 1u);
}

// A JPEG cut off inside its picture data gets its thumbnail from what was
// decoded, grey below, like any picture (and is cached); one that holds no
// picture data gets the placeholder.
TEST(ThumbnailListing, CutOffJpegShowsWhatWasDecoded) {
    TempDir dir;
    const std::string whole = pyrtest::SolidJpeg(280, 210, MakeRgb(200, 40, 10));
    ASSERT_TRUE(WriteFileBytes(dir.file("cut.jpg"), pyrtest::CutOffJpeg(280, 210, MakeRgb(200, 40, 10))));
    ASSERT_TRUE(WriteFileBytes(dir.file("head.jpg"), whole.substr(0, whole.find("\xFF\xDA"))));
    ThumbnailList list;
    list.ScanFolderImages(dir.path());
    list.Sort();
    using S = ThumbnailList::Source;
    EXPECT_EQ(LoadAll(list), (std::vector<S>{S::Picture, S::Placeholder}));
    ASSERT_EQ(Names(list), (std::vector<std::string>{"cut.jpg", "head.jpg"}));
    std::lock_guard lock(list.Mutex());
    const ImageBuffer& t = list.ItemAt(0)->thumbnail;
    ASSERT_EQ(t.Width(), 140);
    ASSERT_EQ(t.Height(), 105);
    const uint8_t* top = t.Row(104) + 3 * 70;  // blue, green, red
    EXPECT_NEAR(top[2], 200, 8);
    EXPECT_NEAR(top[1], 40, 8);
    EXPECT_NEAR(top[0], 10, 8);
    const uint8_t* bottom = t.Row(0) + 3 * 70;
    EXPECT_NEAR(bottom[2], 128, 1);
    EXPECT_NEAR(bottom[1], 128, 1);
    EXPECT_NEAR(bottom[0], 128, 1);
}

// A folder listed anew while a large picture's thumbnail is being made: the
// step gives up its read, its thumbnail is dropped, and the new folder's
// thumbnails are made; a loader stopped in the middle of such a read ends by
// itself. Neither Pause, the new listing nor Stop waits for the read.
TEST(ThumbnailLoaderThread, ANewListingGivesUpTheReadUnderWay) {
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.file("a").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(dir.file("b").c_str(), 0700), 0);
    const std::string big = pyrtest::Png48(3000, 3000, 0xFFFF, 0x8000, 0x2000);
    ASSERT_TRUE(WriteFileBytes(dir.file("a/big.png"), big));
    ASSERT_TRUE(WriteFileBytes(dir.file("b/big.png"), big));
    WritePicture(dir.file("b/a.bmp"), 16, 12, MakeRgb(10, 20, 30));
    auto list = std::make_shared<ThumbnailList>();
    list->ScanFolderImages(dir.file("a/"));
    std::atomic<int> made{0};
    auto loader = std::make_unique<ThumbnailLoader>(list);
    loader->Start({[&](int32_t) { ++made; }, {}});
    loader->Resume(0);
    ASSERT_TRUE(Eventually([&] { return loader->Busy(); }));  // at a's large picture
    const uint64_t before = list->Generation();
    list->ScanFolderImages(dir.file("b/"));
    list->Sort();
    EXPECT_NE(list->Generation(), before);
    loader->Resume(0);
    // b's small picture gets its thumbnail; then its large one is being made.
    auto has = [&](const std::string& name) {
        std::lock_guard lock(list->Mutex());
        for (int32_t i = 0; i < list->Count(); ++i)
            if (pyr::Utf16ToUtf8(list->ItemAt(i)->name) == name) return list->ItemAt(i)->hasThumbnail;
        return false;
    };
    // (a's items are gone: a thumbnail of a's kept would be written into
    // freed memory, which the address sanitizer reports.)
    ASSERT_TRUE(Eventually([&] { return has("a.bmp"); }));
    EXPECT_EQ(Names(*list), (std::vector<std::string>{"a.bmp", "big.png"}));
    ASSERT_TRUE(Eventually([&] { return loader->Busy() && made >= 1; }));
    // Stopped while b's large picture is made: the thread ends by itself.
    loader->Pause();
    loader->Stop();
    EXPECT_EQ(loader->CurrentState(), ThumbnailLoader::kStop);
    EXPECT_TRUE(loader->WaitEnded(30000));
    loader.reset();
    EXPECT_EQ(Names(*list), (std::vector<std::string>{"a.bmp", "big.png"}));
}

} // namespace
