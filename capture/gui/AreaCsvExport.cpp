/*
 * Runs a picture window's CSV export. The choices come from a replaceable chooser or from the CSV
 * dialog. Tile files that already exist are asked about in one question. After the export, a
 * problem or the skipped files are reported through tell or a warning box. The chooser is one
 * function-local static shared by all calls.
 */
#include "capture/gui/AreaCsvExport.h"

#include "app/LumekApp.h"
#include "app/gui/FileDialogs.h"
#include "app/gui/SaveCsvDlg.h"
#include "measure/AreaCsv.h"

#include <sys/stat.h>

#include <QMessageBox>
#include <QString>

namespace {

constexpr uint32_t kSkippedFilesId = 5815;
constexpr uint32_t kSaveTitleId = 5401;

AreaCsvChooser& Chooser() {
    static AreaCsvChooser chooser;
    return chooser;
}

std::optional<SaveCsvSettings> RunDialog(QWidget* owner, const ImageBuffer* preview) {
    CSaveCsvDlg dlg(owner);
    dlg.Preview = preview;
    // The dialog's Fields are returned only when it is accepted.
    if (dlg.exec() != QDialog::Accepted) return std::nullopt;
    return dlg.Fields;
}

}  // namespace

void SetAreaCsvChooser(AreaCsvChooser choose) { Chooser() = std::move(choose); }

bool ExportAreaCsvWithDialog(QWidget* owner, const std::string& path, const ImageBuffer& raw, const ThermoTable& table,
                             const ImageBuffer* preview, const std::function<void(const QString&)>& tell) {
    // An empty chooser falls back to the dialog.
    const std::optional<SaveCsvSettings> choices = Chooser() ? Chooser()(owner, preview) : RunDialog(owner, preview);
    if (!choices) return false;
    // The tiles of a split area are files nobody was asked about: those that
    // are there already are named in one question.
    std::string taken;
    for (const AreaCsvTile& tile : PlanAreaCsv(path, *choices, raw.Width(), raw.Height())) {
        struct stat st {};
        // The requested path is left out. lstat counts any existing entry, a link included. Names
        // are joined with newlines so one confirmation lists them all.
        if (tile.path != path && ::lstat(tile.path.c_str(), &st) == 0) taken += (taken.empty() ? "" : "\n") + tile.path;
    }
    if (!taken.empty() && !ConfirmReplaceFile(owner, LoadLangString(kSaveTitleId), taken)) return false;
    const AreaCsvResult result = ExportAreaCsv(path, *choices, raw, table);
    QString text;
    // A problem's text replaces the skipped list; when neither applies nothing is shown.
    if (result.problem != SaveCsvProblem::None) {
        text = QString::fromStdString(SaveCsvProblemText(result.problem));
    } else if (!result.skipped.empty()) {
        text = QString::fromStdString(LoadLangString(kSkippedFilesId));
        for (const std::string& file : result.skipped) text += "\n" + QString::fromStdString(file);
    }
    if (!text.isEmpty()) {
        if (tell)
            tell(text);
        else
            QMessageBox::warning(owner, QString(), text);
    }
    return result.Ok();
}
