/*
 * Asks for the name of a window settings file in the "Set" folder. Prepare, run once from exec,
 * lists the .set files found there, newest first and without extension, and puts FileName or a
 * time stamp into the name edit. Save is enabled only while IsValidSettingsName accepts the edit,
 * and choosing a list entry copies its name into the edit. accept turns the name into a path
 * through PathForName, asks before replacing an existing file, and stores the path in FileName.
 * AskSettingsFilePath wraps this sequence.
 */
#include "app/gui/SaveDlg.h"

#include "app/LumekApp.h"
#include "app/gui/DialogText.h"
#include "platform/FileList.h"
#include "platform/Text.h"
#include "platform/Time.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <sys/stat.h>

namespace {

constexpr const char* kSetFolderName = "Set";
constexpr std::string_view kSetExtension = ".set";
// A name plus folder and extension stays within a 259-character path.
constexpr size_t kMaxNameChars = 200;

QString Text(uint32_t control, const char* fallback) { return DialogText(CSaveDlg::kDialogId, control, fallback); }

}  // namespace

// Rejects empty names, names over kMaxNameChars, slashes, backslashes, "..", and characters below
// 0x20 or 0x7F. The name also needs a character other than '.' or ' '. So "run 1" passes, while
// "a/b", "a..b", "..." and " . " fail.
bool IsValidSettingsName(const std::string& name) {
    if (name.empty() || name.size() > kMaxNameChars) return false;
    if (name.find_first_of("/\\") != std::string::npos) return false;
    if (name.find("..") != std::string::npos) return false;
    bool meaningful = false;
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F) return false;
        if (c != '.' && c != ' ') meaningful = true;
    }
    return meaningful;
}

CSaveDlg::CSaveDlg(QWidget* owner, std::string setFolder) : QDialog(owner), folder_(std::move(setFolder)) {
    // An empty folder becomes the application's DataFolder followed by "Set/". Without an
    // application object it is just "Set/".
    if (folder_.empty()) folder_ = (TheApp() ? TheApp()->DataFolder : std::string()) + kSetFolderName + "/";
    Build();
}

void CSaveDlg::Build() {
    setWindowTitle(Text(0, "設定の保存"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(Text(kNameId, "保存するファイル名"), this));
    name_ = new QLineEdit(this);
    name_->setObjectName("1061");
    // The edit's length limit equals the longest valid name.
    name_->setMaxLength(int(kMaxNameChars));
    layout->addWidget(name_);
    layout->addWidget(new QLabel(Text(kListId, "既存の設定ファイル一覧"), this));
    list_ = new QListWidget(this);
    list_->setObjectName("1060");
    layout->addWidget(list_, 1);
    auto* buttons = new QDialogButtonBox(this);
    save_ = buttons->addButton(Text(1, "保存"), QDialogButtonBox::AcceptRole);
    QPushButton* skip = buttons->addButton(Text(2, "保存しない"), QDialogButtonBox::RejectRole);
    save_->setDefault(true);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &CSaveDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CSaveDlg::reject);
    (void)skip;
    connect(name_, &QLineEdit::textChanged, this, [this] { NameEdited(); });
    // Empty text, as when the list is cleared, is ignored so the name already typed stays.
    connect(list_, &QListWidget::currentTextChanged, this, [this](const QString& text) {
        if (!text.isEmpty()) name_->setText(text);
    });
    resize(360, 320);
}

void CSaveDlg::Prepare() {
    // Marks the dialog as prepared so exec does not refill it after a caller has already called
    // Prepare.
    prepared_ = true;
    list_->clear();
    FileList files;
    files.ListFiles(folder_, std::string(kSetExtension), FileListFlags::SortByDate | FileListFlags::Descending);
    for (const FileEntry& e : files.entries) {
        const std::string lower = pyr::AsciiLower(e.name);
        // Re-checks the extension without regard to case and skips a file named only ".set". For
        // example, "A.SET" is listed as "A".
        if (lower.size() <= kSetExtension.size() || !lower.ends_with(kSetExtension)) continue;
        list_->addItem(QString::fromStdString(e.name.substr(0, e.name.size() - kSetExtension.size())));
    }
    if (FileName.empty()) {
        FileName = pyr::FileTimeStamp(pyr::LocalTimeNow());
    }
    name_->setText(QString::fromStdString(FileName));
    // Called directly so the Save button matches the proposed name even when setText changed
    // nothing and emitted no textChanged.
    NameEdited();
}

void CSaveDlg::NameEdited() { save_->setEnabled(IsValidSettingsName(name_->text().toStdString())); }

// Tries "<name>.set" first with lstat, so any directory entry of that name counts, a dangling link
// included. Otherwise it takes the first listed file whose name part matches exactly and whose
// extension matches in any letters; the newest-first listing makes that the newest such file.
std::string CSaveDlg::PathForName(const std::string& name) const {
    const std::string exact = folder_ + name + std::string(kSetExtension);
    struct stat st;
    if (::lstat(exact.c_str(), &st) == 0) return exact;
    // The newest listed file of that name, its extension in any letters.
    FileList files;
    files.ListFiles(folder_, std::string(kSetExtension), FileListFlags::SortByDate | FileListFlags::Descending);
    for (const FileEntry& e : files.entries) {
        if (e.name.size() == name.size() + kSetExtension.size() && e.name.compare(0, name.size(), name) == 0 &&
            pyr::AsciiLower(e.name.substr(name.size())) == kSetExtension)
            return folder_ + e.name;
    }
    // When no matching file exists, the exact path is returned for a new file.
    return exact;
}

int CSaveDlg::exec() {
    if (!prepared_) Prepare();
    return QDialog::exec();
}

void CSaveDlg::accept() {
    const std::string name = name_->text().toStdString();
    // An invalid name, for example one confirmed with Enter, only disables Save and keeps the
    // dialog open.
    if (!IsValidSettingsName(name)) {
        save_->setEnabled(false);
        return;
    }
    const std::string path = PathForName(name);
    struct stat st;
    // Asks only when the resolved path exists; answering No keeps the dialog open with the name
    // unchanged.
    if (::lstat(path.c_str(), &st) == 0) {
        const QString text = QString::fromStdString(LoadLangString(kExistsTextId));
        const bool yes = ask_ ? ask_(text)
                              : QMessageBox::question(this, QString::fromStdString(LoadLangString(kExistsCaptionId)),
                                                      text, QMessageBox::Yes | QMessageBox::No,
                                                      QMessageBox::No) == QMessageBox::Yes;
        if (!yes) return;
    }
    // From here on FileName holds the full path instead of the bare name.
    FileName = path;
    QDialog::accept();
}

std::optional<std::string> AskSettingsFilePath(QWidget* owner, const std::string& proposedName) {
    CSaveDlg dlg(owner);
    // An invalid proposal is replaced by an empty name, so Prepare proposes a time stamp instead.
    dlg.FileName = IsValidSettingsName(proposedName) ? proposedName : std::string();
    if (dlg.exec() != QDialog::Accepted) return std::nullopt;
    return dlg.FileName;
}
