/*
 * Keeps resource bytes in one registry for the whole process, keyed by lower-cased module, type
 * and name, and gives ByteSource its file and resource operations. FindResourceData looks in the
 * registry under a mutex first. On a miss it loads a file from the resource folder with a
 * whole-file ByteSource load, copies the bytes into the registry and hands out pointers that stay
 * valid because registered copies are never freed. A ByteSource points begin..end either at such
 * registry bytes or at its own buffer, or holds one descriptor whose exclusive flock stands for
 * "not shared". Every Open and Load calls Close first, so one object holds one thing at a time.
 */
#include "imaging/ByteSource.h"

#include "platform/FileAccess.h"
#include "platform/Folders.h"
#include "platform/Number.h"
#include "platform/Text.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <new>
#include <tuple>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// ---- resource registry -------------------------------------------------------

struct ResourceKey {
    // MakeKey lower-cases all three parts, so names also match without regard to ASCII case.
    std::string module, type, name;  // module and type lower-cased (ASCII)
    bool operator<(const ResourceKey& o) const {
        return std::tie(module, type, name) < std::tie(o.module, o.type, o.name);
    }
};

// A view only: data points either into storage the registering caller keeps alive or into a string
// held in Registry::owned.
struct ResourceBlob {
    const uint8_t* data = nullptr;
    size_t size = 0;
};

// One mutex guards both containers; owned only ever grows.
struct Registry {
    std::mutex lock;
    std::map<ResourceKey, ResourceBlob> blobs;
    // Owned copies; never freed before the program ends, so pointers handed out stay valid.
    std::vector<std::unique_ptr<std::string>> owned;
};

Registry& TheRegistry() {
    // Allocated and never deleted, so the registry and every pointer it handed out outlive static
    // destruction at program end.
    static Registry* r = new Registry;  // intentionally never destroyed
    return *r;
}

ResourceKey MakeKey(std::string_view module, std::string_view type, std::string_view name) {
    return ResourceKey{pyr::AsciiLower(module), pyr::AsciiLower(type), pyr::AsciiLower(name)};
}

// A name component of a resource path must not climb out of the resource folder.
bool SafeComponent(std::string_view s) {
    // Rejects "", "." and "..". Without a '/', a component names a single entry of its folder, so
    // "../x" fails at the slash.
    if (s.empty() || s == "." || s == "..") return false;
    for (char c : s)
        if (c == '/' || c == '\0') return false;
    return true;
}

// ---- file helpers -------------------------------------------------------------

// Takes an exclusive advisory lock, which stands for "no sharing" between the
// program's own file objects. Closes fd and answers -1 when it is held elsewhere.
int LockExclusive(int fd) {
    if (fd < 0) return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool FileSize(int fd, uint64_t* size) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size < 0) return false;
    *size = static_cast<uint64_t>(st.st_size);
    return true;
}

} // namespace

void RegisterResource(std::string_view module, std::string_view type, std::string_view name,
                      const uint8_t* data, size_t size) {
    // A null data pointer is registered as a non-null one-byte array with size 0, so a found
    // resource never yields a null pointer.
    static const uint8_t kEmpty[1] = {0};
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> g(r.lock);
    // operator[] replaces an earlier blob of the same key; callers already holding the old pointer
    // keep it.
    r.blobs[MakeKey(module, type, name)] = ResourceBlob{data ? data : kEmpty, data ? size : 0};
}

void RegisterResourceCopy(std::string_view module, std::string_view type, std::string_view name,
                          std::string bytes) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> g(r.lock);
    // The string sits on the heap behind a unique_ptr, so its address, and with it data() even for
    // short strings stored inside the object, stays fixed when owned grows.
    r.owned.push_back(std::make_unique<std::string>(std::move(bytes)));
    const std::string& kept = *r.owned.back();
    r.blobs[MakeKey(module, type, name)] =
        ResourceBlob{reinterpret_cast<const uint8_t*>(kept.data()), kept.size()};
}

std::string ResourceFolder() {
    const char* env = std::getenv("PYRAVELLE_RESOURCE_DIR");
    if (env && *env) return pyr::WithTrailingSlash(env);
    return pyr::ProgramFolder() + "resources/";
}

bool FindResourceData(std::string_view module, std::string_view type, std::string_view name,
                      const uint8_t** data, size_t* size) {
    // An empty type or name is refused before any lookup, which also keeps the path from naming a
    // folder.
    if (type.empty() || name.empty()) return false;
    Registry& r = TheRegistry();
    const ResourceKey key = MakeKey(module, type, name);
    {
        std::lock_guard<std::mutex> g(r.lock);
        auto it = r.blobs.find(key);
        if (it != r.blobs.end()) {
            *data = it->second.data;
            *size = it->second.size;
            return true;
        }
    }
    // An empty module maps to the folder "Pyravelle" while the key keeps ""; for example ("",
    // "Png", "157") reads ResourceFolder() + "Pyravelle/Png/157".
    const std::string moduleName = module.empty() ? std::string("Pyravelle") : std::string(module);
    if (!SafeComponent(moduleName) || !SafeComponent(type) || !SafeComponent(name)) return false;
    const std::string path = ResourceFolder() + moduleName + "/" + std::string(type) + "/" + std::string(name);
    ByteSource file;
    // With a null type this is the whole-file path, which takes the exclusive lock, so the read
    // fails while another ByteSource holds the file.
    if (!file.Load(path, "", nullptr)) return false;
    std::string bytes(file.Bytes());
    file.Close();
    {
        std::lock_guard<std::mutex> g(r.lock);
        auto it = r.blobs.find(key);  // another thread may have been first
        // When another thread inserted first, its bytes win and this copy is dropped, so every
        // caller gets the same pointer.
        if (it == r.blobs.end()) {
            r.owned.push_back(std::make_unique<std::string>(std::move(bytes)));
            const std::string& kept = *r.owned.back();
            it = r.blobs.emplace(key, ResourceBlob{reinterpret_cast<const uint8_t*>(kept.data()), kept.size()})
                     .first;
        }
        *data = it->second.data;
        *size = it->second.size;
    }
    return true;
}

// ---- ByteSource ----------------------------------------------------------------

ByteSource::~ByteSource() { Close(); }

const uint8_t* ByteSource::Load(std::string_view name, std::string_view module, const char* type) {
    Close();
    if (type) {
        const uint8_t* data = nullptr;
        size_t length = 0;
        // begin points into the registry and buffer stays empty, so this ByteSource owns none of
        // the bytes.
        if (!FindResourceData(module, type, name, &data, &length)) return nullptr;
        begin = data;
        end = data + length;
        cursor = data;
        size = size64 = length;
        return begin;
    }
    const int fd = LockExclusive(pyr::OpenFileRead(std::string(name)));
    if (fd < 0) return nullptr;
    uint64_t length = 0;
    // The size must stay below the size_t maximum so that length + 1 below cannot wrap to 0.
    bool ok = FileSize(fd, &length) && length < static_cast<uint64_t>(std::numeric_limits<size_t>::max());
    std::unique_ptr<uint8_t[]> bytes;
    if (ok) {
        // One byte more than needed, so a 0-byte file still gives a valid begin.
        bytes.reset(new (std::nothrow) uint8_t[static_cast<size_t>(length) + 1]);
        ok = bytes != nullptr;
    }
    if (ok) {
        // A short read is a failure: the file changed or could not be read whole.
        ok = pyr::ReadFull(fd, bytes.get(), static_cast<size_t>(length)) == length;
    }
    ::close(fd);
    if (!ok) return nullptr;
    buffer = std::move(bytes);
    begin = buffer.get();
    end = begin + length;
    cursor = begin;
    size = size64 = length;
    return begin;
}

const uint8_t* ByteSource::Load(uint32_t id, std::string_view module, const char* type) {
    return Load(std::to_string(id), module, type);
}

const uint8_t* ByteSource::LoadFromModule(std::string_view name, const char* type) {
    return Load(name, std::string_view(), type);
}

int ByteSource::OpenRead(const std::string& path) {
    Close();
    const int fd = LockExclusive(pyr::OpenFileRead(path));
    if (fd < 0) return -1;
    file = fd;
    QuerySize();
    return file;
}

int ByteSource::OpenGlance(const std::string& path) {
    Close();
    // No LockExclusive here, so the descriptor carries no flock.
    const int fd = pyr::OpenFileRead(path);
    if (fd < 0) return -1;
    file = fd;
    QuerySize();
    return file;
}

int ByteSource::OpenWrite(const std::string& path) {
    Close();
    // Truncate only once the lock is held, so a file held open elsewhere is left whole.
    const int fd = LockExclusive(pyr::OpenFileWrite(path, 0));
    if (fd < 0) return -1;
    // Truncation fails only after the lock was taken; the descriptor is closed so nothing stays
    // open.
    if (::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return -1;
    }
    file = fd;
    size = size64 = 0;
    return file;
}

int ByteSource::OpenCreateNew(const std::string& path) {
    Close();
    // O_EXCL makes the open fail when a file of that name already exists.
    const int fd = LockExclusive(pyr::OpenFileWrite(path, O_EXCL));
    if (fd < 0) return -1;
    file = fd;
    size = size64 = 0;
    return file;
}

int ByteSource::Read(void* out, size_t count, size_t* got) {
    if (got) *got = 0;
    // A null out with count 0 is passed on to ReadFull.
    if (file < 0 || (!out && count)) return 0;
    const size_t n = pyr::ReadFull(file, out, count);
    if (got) *got = n;
    return n == count ? 1 : 0;
}

int ByteSource::ReadAt(uint64_t offset, void* out, size_t count, size_t* got) {
    if (got) *got = 0;
    if (file < 0 || (!out && count)) return 0;
    const size_t n = pyr::ReadFullAt(file, offset, out, count);
    if (got) *got = n;
    return n == count ? 1 : 0;
}

int ByteSource::Seek(uint64_t offset) {
    // Offsets above the off_t maximum are refused rather than cast to a negative position.
    if (file < 0 || offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return 0;
    return ::lseek(file, static_cast<off_t>(offset), SEEK_SET) >= 0 ? 1 : 0;
}

int64_t ByteSource::Tell() const {
    if (file < 0) return -1;
    // An lseek failure also comes back as -1.
    return static_cast<int64_t>(::lseek(file, 0, SEEK_CUR));
}

int ByteSource::Write(const void* data, size_t count) {
    if (file < 0 || (!data && count)) return 0;
    return pyr::WriteFull(file, data, count) ? 1 : 0;
}

int ByteSource::WriteAnsi(std::string_view text) {
    if (file < 0) return 0;
    const size_t zero = text.find('\0');
    // Everything from the first zero byte on is dropped: "ab\0cd" writes 2 bytes.
    if (zero != std::string_view::npos) text = text.substr(0, zero);
    return Write(text.data(), text.size());
}

int ByteSource::WriteFormat(const char* format, ...) {
    if (file < 0 || !format) return 0;
    // Numbers in files never follow the user's locale ("36.5", not "36,5").
    va_list args;
    va_start(args, format);
    const std::string text = pyr::VFormatC(format, args);
    va_end(args);
    return WriteAnsi(text);
}

int ByteSource::QuerySize() {
    if (file < 0) return 0;
    uint64_t length = 0;
    if (!FileSize(file, &length)) return 0;
    size = size64 = length;
    return 1;
}

int ByteSource::Close() {
    int result = 0;
    // Returns 0 when only a loaded buffer or resource was held, since there is no descriptor to
    // close.
    if (file >= 0) {
        result = ::close(file) == 0 ? 1 : 0;  // closing drops the lock too
        file = -1;
    }
    buffer.reset();
    // The pointers are cleared together with the buffer they may point into, so none is left
    // dangling.
    begin = end = cursor = nullptr;
    size = size64 = 0;
    return result;
}
