#include "app/gui/QtFileDialogs.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>
#include <QWidget>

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

bool QtFileDialogProvider::ChooseFile(const FileRequest& request, std::string& chosen, int& filterIndex) {
    QFileDialog dialog(static_cast<QWidget*>(request.owner), QString::fromStdString(request.title));
    dialog.setAcceptMode(request.open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    dialog.setFileMode(request.open ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    // Saving asks before an existing file is replaced (Qt's default, kept explicit).
    dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
    if (!request.defaultExtension.empty()) dialog.setDefaultSuffix(QString::fromStdString(request.defaultExtension));
    const QStringList names = QtNameFilters(request.filters);
    if (!names.isEmpty()) {
        dialog.setNameFilters(names);
        dialog.selectNameFilter(names.front());
    }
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
    if (files.isEmpty()) return false;
    chosen = files.front().toStdString();
    const int at = names.indexOf(dialog.selectedNameFilter());
    filterIndex = at >= 0 ? at + 1 : 0;
    return true;
}

bool QtFileDialogProvider::ChooseFolder(void* owner, const std::string& title, const std::string& startFolder,
                                        std::string& chosen) {
    const QString folder = QFileDialog::getExistingDirectory(
        static_cast<QWidget*>(owner), QString::fromStdString(title), QString::fromStdString(startFolder),
        QFileDialog::ShowDirsOnly);
    if (folder.isEmpty()) return false;
    chosen = folder.toStdString();
    return true;
}
