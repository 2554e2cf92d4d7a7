// The file and folder dialogs of the user interface, over Qt's dialogs.
// The program installs one at start: SetFileDialogProvider(&provider).
// User-interface thread only.
#pragma once

#include "app/gui/FileDialogs.h"

#include <QString>
#include <QStringList>

#include <vector>

class QtFileDialogProvider : public FileDialogProvider {
public:
    // owner is the QWidget* the dialog belongs to, or null.
    bool ChooseFile(const FileRequest& request, std::string& chosen, int& filterIndex) override;
    bool ChooseFolder(void* owner, const std::string& title, const std::string& startFolder,
                      std::string& chosen) override;
    // A question box: the path, then "This file already exists. Overwrite
    // it?" in the program's language; No is the default button.
    bool ConfirmReplace(void* owner, const std::string& title, const std::string& path) override;
};

// Qt's name filters for a filter list: "Tables (*.pyt *.dat)" per entry.
QStringList QtNameFilters(const std::vector<FileDialogFilter>& filters);
