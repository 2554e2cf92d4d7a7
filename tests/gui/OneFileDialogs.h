// A file-dialog provider for tests that answers every open dialog with one
// path (filter 1) and every folder dialog with a refusal.
// User-interface thread, as the dialogs it stands for.
#pragma once

#include "app/gui/FileDialogs.h"

#include <string>

namespace pyrtest {

struct OneFile final : FileDialogProvider {
    std::string path;
    bool ChooseFile(const FileRequest&, std::string& chosen, int& filterIndex) override {
        chosen = path;
        filterIndex = 1;
        return true;
    }
    bool ChooseFolder(void*, const std::string&, const std::string&, std::string&) override { return false; }
};

}  // namespace pyrtest
