// The open, save and folder dialogs, as every window and export asks for them.
//
// The dialogs go through a FileDialogProvider that the program installs at
// start (SetFileDialogProvider; the Qt one is in QtFileDialogs.h). Without
// one, every dialog answers cancel, so tests drive their callers without a
// window system. Called on the user-interface thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// One entry of a dialog's filter list: a description and its patterns
// separated by ';' ("*.pyt;*.dat").
struct FileDialogFilter {
    std::string description;
    std::string patterns;
};

// Parses a filter list: description and pattern texts alternating, separated by
// '|' or by zero bytes ("Tables|*.pyt;*.dat|All|*.*|"). An incomplete last pair is dropped.
std::vector<FileDialogFilter> ParseFileDialogFilter(std::string_view filter);

// The extension a filter stands for, without the dot: that of its first
// pattern when the pattern names one ("*.png" gives "png"; "*.*", "*" and
// patterns with wildcards in the extension give none).
std::string FilterSuffix(const FileDialogFilter& filter);

// What the user interface provides for the dialogs.
class FileDialogProvider {
public:
    virtual ~FileDialogProvider() = default;
    struct FileRequest {
        void* owner = nullptr;                 // owning window, or null
        std::string initialPath;               // proposed file name or path
        std::string title;
        std::vector<FileDialogFilter> filters;
        bool open = true;                      // open (true) or save (false)
        // Without the dot; empty for none. A bare name typed into a save
        // dialog gets the chosen filter's extension (FilterSuffix), or this
        // one when the filter names none.
        std::string defaultExtension;
        int initialFilter = 0;  // 1-based filter shown first; 0: the first
        // Save dialogs ask before overwriting; open dialogs offer no read-only box.
    };
    // True with the chosen path (and the 1-based index of the chosen filter, or 0
    // when unknown); false on cancel.
    virtual bool ChooseFile(const FileRequest& request, std::string& chosen, int& filterIndex) = 0;
    // Folder choice, starting at startFolder. Only folders of the file system may
    // be accepted. True with the chosen folder; false on cancel.
    virtual bool ChooseFolder(void* owner, const std::string& title, const std::string& startFolder,
                              std::string& chosen) = 0;
    // Asks whether the existing file at path may be replaced, naming it.
    // True for yes. A provider without questions answers no: nothing is
    // replaced that nobody was asked about.
    virtual bool ConfirmReplace(void* /*owner*/, const std::string& /*title*/, const std::string& /*path*/) {
        return false;
    }
};

// Installs (or with null removes) the dialog provider; not owned.
void SetFileDialogProvider(FileDialogProvider* provider);
FileDialogProvider* GetFileDialogProvider();

// The open or save dialog. Cancel (or no provider) -> 0. Else the chosen path
// goes into *path (when given) -> 1. *filterIndex, when given, names the
// filter shown first (1-based; 0: the first) and receives the chosen filter
// (1-based; 0 when unknown).
int ShowFileDialog(void* owner, std::string* path, const std::string& title, const std::string& filter,
                   int open, const char* defaultExtension = nullptr, int* filterIndex = nullptr);
// Whether a save may write `written`, the file it really writes after the save
// dialog answered `chosen` (the chosen kind's extension put in place of the
// one typed, say). Yes when written is the chosen file (the dialog asked about
// that one itself) or nothing is there under its name; otherwise the operator
// is asked, by that name, whether it may be replaced (no provider: no).
bool MayWriteChosenFile(void* owner, const std::string& title, const std::string& chosen,
                        const std::string& written);
// Asks, by its name, whether the existing file at path (or the files, one a
// line) may be replaced: every save and take that writes a file other than
// the one its dialog asked about asks this way. False without a provider.
bool ConfirmReplaceFile(void* owner, const std::string& title, const std::string& path);
// The folder dialog, starting at *path, or at the current folder when that is
// missing or empty. 1 when a folder was chosen. The chosen folder, or on cancel
// the starting folder, goes into *path (when given). length is kept for
// callers' symmetry; paths are not cut.
int BrowseForFolder(void* owner, std::string* path, int length = 260);
