// ByteSource: the one small file object the program uses for most file access.
// It either holds the whole contents of a file or of a resource in memory
// (begin .. end), or keeps one file open for reading or writing.
//
// Resources. This platform has no resource section in the program file, so
// resources live in a registry keyed by (module, type, name):
//   - module: "" is the program's own module; a language module is named by its
//     module name (for example "PyravelleEng"). Matching ignores ASCII case.
//   - type: the resource type text ("COLORTABLE", "Png", ...), ASCII case ignored.
//   - name: the resource name, or a numeric id written in decimal ("157").
// A lookup first tries the blobs registered in the program (RegisterResource,
// RegisterResourceCopy: compiled-in data, or data a module loader read), then a
// file in the resource folder:
//   ResourceFolder() + (module or "Pyravelle") + "/" + type + "/" + name
// where ResourceFolder() is $PYRAVELLE_RESOURCE_DIR when set, else the folder
// "resources/" beside the program. A file found there is read once and kept for
// the rest of the run, so resource bytes are never copied into a ByteSource and
// stay valid for the program's life, like a mapped resource section would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#if defined(__GNUC__)
#define PYR_PRINTF(fmtIndex, firstArg) __attribute__((format(printf, fmtIndex, firstArg)))
#else
#define PYR_PRINTF(fmtIndex, firstArg)
#endif

// ---- resource registry -------------------------------------------------------

// Registers bytes that stay valid for the program's life (not copied).
void RegisterResource(std::string_view module, std::string_view type, std::string_view name,
                      const uint8_t* data, size_t size);
// Registers a copy of the bytes (kept until the program ends). A later
// registration of the same key replaces the earlier one for new lookups.
void RegisterResourceCopy(std::string_view module, std::string_view type, std::string_view name,
                          std::string bytes);
// Finds a resource (registry, then resource folder). True with data and size set.
bool FindResourceData(std::string_view module, std::string_view type, std::string_view name,
                      const uint8_t** data, size_t* size);
// The folder holding resource files, ending with '/'.
std::string ResourceFolder();

// ---- ByteSource --------------------------------------------------------------

class ByteSource {
public:
    ByteSource() = default;
    ~ByteSource();
    ByteSource(const ByteSource&) = delete;
    ByteSource& operator=(const ByteSource&) = delete;

    // Closes first. With a type (not null): the resource of that name and type
    // in the module. Without: the whole file of that name (opened for reading,
    // not shared, read whole, closed again). Sets begin, end, cursor and the
    // sizes; returns begin (never null for a found 0-byte file or resource), or
    // null when nothing was found, opened or fully read.
    const uint8_t* Load(std::string_view name, std::string_view module, const char* type);
    const uint8_t* Load(uint32_t id, std::string_view module, const char* type);
    // Load with the program's own module.
    const uint8_t* LoadFromModule(std::string_view name, const char* type);

    // Closes first; opens an existing file for reading, not shared with other
    // ByteSources; records its size. Returns the descriptor or -1.
    int OpenRead(const std::string& path);
    // Closes first; opens an existing file for reading without taking part
    // in the sharing rule above: it neither keeps a reader or writer out nor
    // is kept out by one. For a short look at a file (a thumbnail of a
    // recording being played or written); the file may still grow or be
    // half-written, so the caller checks every size it reads. Records the
    // size at the open. Returns the descriptor or -1.
    int OpenGlance(const std::string& path);
    // Closes first; opens an existing file for writing and truncates it, or
    // creates it; not shared. Returns the descriptor or -1 (then nothing is open).
    int OpenWrite(const std::string& path);
    // Closes first; creates a new file for writing, never opening an existing
    // one; not shared. Returns the descriptor or -1 (errno EEXIST when a file
    // of that name exists).
    int OpenCreateNew(const std::string& path);

    // Reads exactly count bytes from the open file (short reads of the system
    // are continued). 1 when all count bytes were read, 0 otherwise (end of file,
    // error, no file). *got, when given, receives the bytes actually read.
    int Read(void* buffer, size_t count, size_t* got = nullptr);
    // Reads exactly count bytes at a file position without moving the file's
    // position. 1 or 0 like Read.
    int ReadAt(uint64_t offset, void* buffer, size_t count, size_t* got = nullptr);
    // Moves the file position; 1 or 0.
    int Seek(uint64_t offset);
    // The file position, or -1.
    int64_t Tell() const;
    // Writes all count bytes (partial writes are continued). 1 when every byte
    // was written, 0 otherwise or when no file is open.
    int Write(const void* buffer, size_t count);
    // Writes the text up to its first zero byte (text is UTF-8 here, which is
    // also the code page of text files on this platform). 0 when no file is open.
    int WriteAnsi(std::string_view text);
    // printf-style formatting (any length) written with WriteAnsi.
    int WriteFormat(const char* format, ...) PYR_PRINTF(2, 3);
    // Refreshes size and size64 from the open file. 0 when no file is open or
    // the query failed, else 1.
    int QuerySize();
    // Closes the file, frees the owned buffer, clears the pointers and sizes.
    // The result of closing the file, or 0 when none was open.
    int Close();

    bool IsOpen() const { return file >= 0; }
    // The loaded bytes as a view (empty when nothing is loaded).
    std::string_view Bytes() const {
        return begin ? std::string_view(reinterpret_cast<const char*>(begin), static_cast<size_t>(end - begin))
                     : std::string_view();
    }

    // Fields (read them freely; change them only through the operations above,
    // except cursor, which belongs to callers reading forward).
    int file = -1;                         // open file descriptor, or -1
    std::unique_ptr<uint8_t[]> buffer;     // owned contents after a whole-file load
    const uint8_t* begin = nullptr;        // first byte of the data
    const uint8_t* end = nullptr;          // begin + size
    const uint8_t* cursor = nullptr;       // set to begin by a load
    uint64_t size = 0;                     // size of the data or of the open file
    uint64_t size64 = 0;                   // the same (kept for callers of the 64-bit size)
};

// A ByteSource with a list of rows that stays empty; the table readers load
// their files through it.
struct TableFileReader : ByteSource {
    std::vector<std::string> rows;
};
