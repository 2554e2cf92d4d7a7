// Writes the seed corpus of the thumbnail cache fuzz target: the caches the
// thumbnail list itself writes for small folders of pictures, so the seeds
// are what the reader meets in use.
//
//   make_thumbnail_seeds OUT_FOLDER
//
// writes OUT_FOLDER/one (one entry), OUT_FOLDER/twelve (more entries than the
// first index read, so lookups read the rest lazily) and OUT_FOLDER/older (the
// same under an older magic that is still read).
#include "imaging/ImageBuffer.h"
#include "imaging/PictureFiles.h"
#include "measure/ThumbnailList.h"
#include "platform/FileAccess.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

bool WritePicture(const std::string& path, int w, int h, ColorRef colour) {
    ImageBuffer b;
    if (!b.Create(w, h, 24)) return false;
    b.FillRect(nullptr, colour);
    return SaveImageFile(path, b, 90) != 0;
}

// The cache the list writes for a folder of `count` small pictures.
std::string CacheOf(const std::string& folder, int count) {
    std::filesystem::create_directories(folder);
    for (int i = 0; i < count; ++i) {
        const std::string name = folder + "p" + std::to_string(10 + i) + (i % 3 == 0 ? ".jpg" : ".bmp");
        if (!WritePicture(name, 16 + i, 12, MakeRgb(uint8_t(20 * i), 90, 30))) return {};
    }
    ThumbnailList list;
    list.ReadCacheIndex(folder);
    list.ScanFolderImages(folder);
    list.Sort();
    while (list.LoadNextThumbnail() >= 0) {
    }
    std::ifstream in(ThumbnailCachePath(folder), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool Put(const std::string& path, const std::string& bytes) {
    return !bytes.empty() && pyr::ReplaceFileContents(path, bytes);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT_FOLDER\n", argv[0]);
        return 2;
    }
    const std::string out = std::string(argv[1]) + "/";
    const std::string work = std::filesystem::temp_directory_path().string() + "/thumbnail-seeds-" +
                             std::to_string(::getpid()) + "/";
    std::filesystem::create_directories(out);
    const std::string one = CacheOf(work + "one/", 1);
    const std::string twelve = CacheOf(work + "twelve/", 12);
    std::string older = twelve;
    const std::string olderMagic = std::string(kThumbnailOlderMagicPrefix) + "1999";
    if (older.size() > kThumbnailMagicBytes) {
        older.replace(0, kThumbnailMagicBytes, std::string(kThumbnailMagicBytes, '\0'));
        older.replace(0, olderMagic.size(), olderMagic);
    }
    const bool ok = Put(out + "one", one) && Put(out + "twelve", twelve) && Put(out + "older", older);
    std::filesystem::remove_all(work);
    if (!ok) {
        std::fprintf(stderr, "the seeds could not be made\n");
        return 1;
    }
    return 0;
}
