/*
 * Turns the dialog calls (filter strings, in/out paths, int results) into requests to the
 * installed FileDialogProvider, and parses filter lists into description and pattern pairs. The
 * provider pointer is a process-wide atomic read at each call, so installing or removing one
 * affects the next dialog. Without a provider the dialogs report cancel and replace questions
 * answer no.
 */
#include "app/gui/FileDialogs.h"

#include <atomic>
#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<FileDialogProvider*> g_dialogProvider{nullptr};

bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

std::vector<FileDialogFilter> ParseFileDialogFilter(std::string_view filter) {
    // A zero byte anywhere makes zero bytes the separator, so a '|' inside a zero-separated list
    // stays part of its text.
    const char sep = filter.find('\0') != std::string_view::npos ? '\0' : '|';
    std::vector<std::string> parts;
    size_t start = 0;
    while (start < filter.size()) {
        size_t stop = filter.find(sep, start);
        if (stop == std::string_view::npos) stop = filter.size();
        parts.emplace_back(filter.substr(start, stop - start));
        // A trailing separator ends the loop without adding an empty part: "A|*.a|" gives two
        // parts.
        start = stop + 1;
    }
    std::vector<FileDialogFilter> out;
    // Parts are taken in pairs; an odd part left over is dropped, and an empty pair ends the list.
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].empty() && parts[i + 1].empty()) break;  // the closing empty pair
        out.push_back(FileDialogFilter{parts[i], parts[i + 1]});
    }
    return out;
}

std::string FilterSuffix(const FileDialogFilter& filter) {
    std::string_view first(filter.patterns);
    // Only the first ';'-separated pattern counts, trimmed of spaces: " *.png;*.jpg" gives "png".
    first = first.substr(0, first.find(';'));
    while (!first.empty() && first.front() == ' ') first.remove_prefix(1);
    while (!first.empty() && first.back() == ' ') first.remove_suffix(1);
    const size_t dot = first.rfind('.');
    if (dot == std::string_view::npos) return std::string();
    const std::string_view ext = first.substr(dot + 1);
    // Wildcards or path separators after the last dot mean no fixed extension, so "*.*" and
    // "*.pn?" give none.
    if (ext.empty() || ext.find_first_of("*?[]/\\") != std::string_view::npos) return std::string();
    return std::string(ext);
}

void SetFileDialogProvider(FileDialogProvider* provider) { g_dialogProvider.store(provider); }
FileDialogProvider* GetFileDialogProvider() { return g_dialogProvider.load(); }

int ShowFileDialog(void* owner, std::string* pathInOut, const std::string& title,
                             const std::string& filter, int open, const char* defaultExtension,
                             int* filterIndex) {
    const int initialFilter = filterIndex ? *filterIndex : 0;
    // Cleared first, so every failing return reports index 0.
    if (filterIndex) *filterIndex = 0;
    FileDialogProvider* provider = GetFileDialogProvider();
    if (!provider) return 0;
    FileDialogProvider::FileRequest request;
    request.initialFilter = initialFilter;
    request.owner = owner;
    request.initialPath = pathInOut ? *pathInOut : std::string();
    request.title = title;
    request.filters = ParseFileDialogFilter(filter);
    request.open = open != 0;
    if (defaultExtension) {
        request.defaultExtension = defaultExtension;
        // A leading dot is dropped: ".png" becomes "png".
        if (!request.defaultExtension.empty() && request.defaultExtension.front() == '.')
            request.defaultExtension.erase(0, 1);
    }
    std::string chosen;
    int index = 0;
    // An empty choice counts as cancel; the path is written only on success.
    if (!provider->ChooseFile(request, chosen, index) || chosen.empty()) return 0;
    if (pathInOut) *pathInOut = chosen;
    if (filterIndex) *filterIndex = index;
    return 1;
}

bool MayWriteChosenFile(void* owner, const std::string& title, const std::string& chosen,
                        const std::string& written) {
    if (written == chosen) return true;
    // Anything under the name counts: a link that leads nowhere or a pipe is
    // replaced only when the operator says so.
    struct stat st {};
    // lstat does not follow links, so a dangling link or any other entry under the name reaches
    // the question; only a failed lookup means nothing is there.
    if (::lstat(written.c_str(), &st) != 0) return true;
    return ConfirmReplaceFile(owner, title, written);
}

bool ConfirmReplaceFile(void* owner, const std::string& title, const std::string& path) {
    FileDialogProvider* provider = GetFileDialogProvider();
    return provider && provider->ConfirmReplace(owner, title, path);
}

int BrowseForFolder(void* owner, std::string* pathInOut, int /*length*/) {
    std::string start;
    if (pathInOut && !pathInOut->empty()) {
        start = *pathInOut;
    } else {
        // getcwd with a null buffer allocates the path, freed below; if it fails, 0 is returned
        // and *pathInOut is left unchanged.
        char* cwd = ::getcwd(nullptr, 0);
        if (!cwd) return 0;
        start = cwd;
        std::free(cwd);
    }
    int result = 0;
    std::string buffer = start;
    if (FileDialogProvider* provider = GetFileDialogProvider()) {
        std::string chosen;
        // A chosen path that is not an existing folder is treated as cancel.
        if (provider->ChooseFolder(owner, "フォルダを選択して下さい", start, chosen) && !chosen.empty() &&
            IsFolder(chosen)) {
            buffer = chosen;
            result = 1;
        }
    }
    // On cancel the starting folder is written back, so an empty path becomes the current folder.
    if (pathInOut) *pathInOut = buffer;
    return result;
}

