// The settings save dialog: asks for the name under which a live window's
// settings are saved as a window settings file (".set") in the "Set" folder
// of the data folder. It lists the files already there (newest first),
// proposes the current name or a time stamp, asks before overwriting and
// answers the full path. It writes nothing itself.
//
// A name is a bare file name: no folder separators, no "..", not empty (and
// not only dots or blanks), so the file never lands outside the "Set" folder;
// the save button follows every edit.
//
// Threading: user-interface thread only.
#pragma once

#include <QDialog>

#include <functional>
#include <optional>
#include <string>

class QLineEdit;
class QListWidget;
class QPushButton;

// Whether a name may become a settings file name in the "Set" folder.
bool IsValidSettingsName(const std::string& name);

class CSaveDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr uint32_t kDialogId = 216;
    static constexpr uint32_t kListId = 1060;
    static constexpr uint32_t kNameId = 1061;
    static constexpr uint32_t kExistsTextId = 5801;
    static constexpr uint32_t kExistsCaptionId = 5802;

    // setFolder: the "Set" folder (ending with '/'); empty: the application's.
    explicit CSaveDlg(QWidget* owner = nullptr, std::string setFolder = {});

    // In: the name to propose without folder and extension (may be empty: the
    // local time "%4d%02d%02d%02d%02d%02d%03d" is proposed). Out after OK: the
    // full path of the chosen file.
    std::string FileName;

    // Fills the list and the name; exec() calls it.
    void Prepare();
    QLineEdit* NameEdit() const { return name_; }
    QListWidget* FileListBox() const { return list_; }
    QPushButton* SaveButton() const { return save_; }
    // The question before overwriting (default: a Yes/No box); true for yes.
    void SetOverwriteQuestion(std::function<bool(const QString& text)> ask) { ask_ = std::move(ask); }

    int exec() override;

public slots:
    void accept() override;

    // The file a name stands for in the folder: "<name>.set", or when only
    // a file of that name with its extension in other letters is there
    // ("UPPER.SET", listed as "UPPER"), that file, so that it is the one
    // asked about and overwritten.
    std::string PathForName(const std::string& name) const;

private:
    void Build();
    void NameEdited();

    std::string folder_;
    bool prepared_ = false;
    QLineEdit* name_ = nullptr;
    QListWidget* list_ = nullptr;
    QPushButton* save_ = nullptr;
    std::function<bool(const QString&)> ask_;
};

// The settings-file chooser of a live window: runs the dialog with the
// proposed name; the chosen path, or nothing on cancel.
std::optional<std::string> AskSettingsFilePath(QWidget* owner, const std::string& proposedName);
