/*
 * Turns the program's file and folder requests into Qt dialogs. ChooseFile builds a save or open
 * dialog whose name filters come from QtNameFilters, and it reports the chosen path and a 1-based
 * filter index. ChooseFolder and ConfirmReplace wrap Qt's static folder chooser and a Yes/No box.
 * The save dialog keeps the filter list and its display names side by side, so a name's position
 * in names_ is also the position of its filter in filters_.
 */
#include "app/gui/QtFileDialogs.h"

#include "app/LumekApp.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QStringList>
#include <QWidget>

// Splits each filter's patterns on ';', drops empty pieces, trims each piece and joins them with
// spaces. For example, "Tables" with "*.pyt; *.dat;" becomes "Tables (*.pyt *.dat)". The output
// keeps the order and count of the input, which the index arithmetic in ChooseFile relies on.
QStringList QtNameFilters(const std::vector<FileDialogFilter>& filters) {
    QStringList out;
    for (const FileDialogFilter& f : filters) {
        QStringList patterns;
        for (const QString& p : QString::fromStdString(f.patterns).split(u';', Qt::SkipEmptyParts))
            patterns << p.trimmed();
        out << QString::fromStdString(f.description) + QStringLiteral(" (") + patterns.join(u' ') + u')';
    }
    return out;
}

namespace {

constexpr uint32_t kReplaceFileId = 5801;  // "This file already exists.\nOverwrite it?"

// A save dialog whose default suffix follows the chosen filter, so a bare
// name gets the extension of the kind chosen (and the question before
// replacing a file names that file).
class SuffixFollowingDialog final : public QFileDialog {
public:
    SuffixFollowingDialog(QWidget* owner, const QString& title, const std::vector<FileDialogFilter>& filters,
                          QString fallback)
        : QFileDialog(owner, title), filters_(filters), names_(QtNameFilters(filters)), fallback_(std::move(fallback)) {
        // The user switching filters re-derives the default suffix, so a bare name typed
        // afterwards gets the extension of the newly chosen kind.
        connect(this, &QFileDialog::filterSelected, this, [this](const QString& name) { FollowFilter(name); });
    }
    const QStringList& Names() const { return names_; }
    // Changes the suffix only in a save dialog. The name is looked up in names_, whose index
    // matches filters_. If the name is not found, or its filter yields no suffix, the request's
    // default extension is used instead.
    void FollowFilter(const QString& name) {
        if (acceptMode() != AcceptSave) return;
        const int at = names_.indexOf(name);
        const std::string suffix = at >= 0 ? FilterSuffix(filters_[size_t(at)]) : std::string();
        setDefaultSuffix(suffix.empty() ? fallback_ : QString::fromStdString(suffix));
    }
    // Sets the suffix again from the filter selected at this moment, before QFileDialog::accept
    // appends it to a bare name and checks for an existing file.
    void accept() override {
        FollowFilter(selectedNameFilter());
        QFileDialog::accept();
    }

private:
    std::vector<FileDialogFilter> filters_;
    QStringList names_;
    QString fallback_;
};

} // namespace

bool QtFileDialogProvider::ChooseFile(const FileRequest& request, std::string& chosen, int& filterIndex) {
    SuffixFollowingDialog dialog(static_cast<QWidget*>(request.owner), QString::fromStdString(request.title),
                                 request.filters, QString::fromStdString(request.defaultExtension));
    dialog.setAcceptMode(request.open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    dialog.setFileMode(request.open ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    // Saving asks before an existing file is replaced (Qt's default, kept explicit).
    dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
    if (!request.defaultExtension.empty()) dialog.setDefaultSuffix(QString::fromStdString(request.defaultExtension));
    const QStringList& names = dialog.Names();
    if (!names.isEmpty()) {
        dialog.setNameFilters(names);
        // An initialFilter outside 1..names.size(), including 0, selects the first filter. For
        // example, 3 with two filters falls back to 1, which is names[0].
        const int first = request.initialFilter >= 1 && request.initialFilter <= names.size() ? request.initialFilter : 1;
        dialog.selectNameFilter(names.at(first - 1));
        // Derives the suffix explicitly for the initial filter rather than waiting for a
        // filterSelected signal. This overrides the default suffix set just above when that filter
        // has its own suffix.
        dialog.FollowFilter(dialog.selectedNameFilter());
    }
    // A directory path opens the dialog in that directory. A file path opens its folder with the
    // file name preselected, so "/data/run.pyt" opens "/data" with "run.pyt" filled in.
    if (!request.initialPath.empty()) {
        const QFileInfo initial(QString::fromStdString(request.initialPath));
        if (initial.isDir()) {
            dialog.setDirectory(initial.filePath());
        } else {
            if (!initial.path().isEmpty()) dialog.setDirectory(initial.path());
            dialog.selectFile(initial.fileName());
        }
    }
    if (dialog.exec() != QDialog::Accepted) return false;
    const QStringList files = dialog.selectedFiles();
    // An accepted dialog with no selected file is answered like a cancel.
    if (files.isEmpty()) return false;
    chosen = files.front().toStdString();
    const int at = names.indexOf(dialog.selectedNameFilter());
    // The index is 1-based. It is 0 when the selected filter is not one of the request's, which
    // includes a request with no filters.
    filterIndex = at >= 0 ? at + 1 : 0;
    return true;
}

bool QtFileDialogProvider::ChooseFolder(void* owner, const std::string& title, const std::string& startFolder,
                                        std::string& chosen) {
    // getExistingDirectory answers an empty string on cancel, which is mapped to false.
    const QString folder = QFileDialog::getExistingDirectory(
        static_cast<QWidget*>(owner), QString::fromStdString(title), QString::fromStdString(startFolder),
        QFileDialog::ShowDirsOnly);
    if (folder.isEmpty()) return false;
    chosen = folder.toStdString();
    return true;
}

bool QtFileDialogProvider::ConfirmReplace(void* owner, const std::string& title, const std::string& path) {
    // The path stands on its own line above the question in the program's language; No is the
    // default button, so pressing Enter does not overwrite.
    const QString text = QString::fromStdString(path + "\n" + LoadLangString(kReplaceFileId));
    return QMessageBox::question(static_cast<QWidget*>(owner), QString::fromStdString(title), text,
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}
