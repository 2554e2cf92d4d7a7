/*
 * Builds the one-number dialog and its two callers: the field shows Value, the reset button puts
 * ResetValue back, and OK parses the field, runs the caller's Check and only then stores the
 * number in Value. Refusals go to the installed message handler, or else to a warning box, and
 * keep the dialog open with the field selected. Callers set Caption, Value, ResetValue and Check
 * before exec, which fills the field through Prepare.
 */
#include "app/gui/EditDlg.h"

#include <cmath>

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/LumekApp.h"
#include "platform/Number.h"

namespace {

constexpr unsigned kEditCancelTextId = 2;

// A function-local static, so the handler exists on first use; one handler serves every edit
// dialog of the process.
std::function<void(const std::string&)>& Handler() {
    static std::function<void(const std::string&)> handler;
    return handler;
}

// Text of the edit dialog's controls; empty without an application object, in which case the
// cancel button keeps Qt's own text.
QString DialogText(unsigned control) {
    CLumekApp* app = TheApp();
    return app ? QString::fromStdString(app->LoadDialogText(kEditDialogId, control)) : QString();
}

} // namespace

void CEditDlg::SetMessageHandler(std::function<void(const std::string&)> handler) { Handler() = std::move(handler); }

CEditDlg::CEditDlg(QWidget* parent) : QDialog(parent) {
    auto* layout = new QVBoxLayout(this);
    field_ = new QLineEdit(this);
    field_->setObjectName(QString::number(kEditFieldId));
    layout->addWidget(field_);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(QDialogButtonBox::Ok);
    QPushButton* cancel = buttons->addButton(QDialogButtonBox::Cancel);
    const QString cancelText = DialogText(kEditCancelTextId);
    if (!cancelText.isEmpty()) cancel->setText(cancelText);
    reset_ = buttons->addButton(DialogText(kEditResetId), QDialogButtonBox::ResetRole);
    reset_->setObjectName(QString::number(kEditResetId));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &CEditDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CEditDlg::reject);
    // Sets Value and the field back to ResetValue; the dialog stays open.
    connect(reset_, &QPushButton::clicked, this, [this] {
        Value = ResetValue;
        ShowValue(Value);
    });
    setWindowTitle(DialogText(0));
}

void CEditDlg::ShowValue(float v) {
    field_->setText(QString::fromStdString(pyr::FormatDouble("%g", v)));
    field_->selectAll();
}

void CEditDlg::Prepare() {
    if (!Caption.empty()) setWindowTitle(QString::fromStdString(Caption));
    ShowValue(Value);
}

int CEditDlg::exec() {
    Prepare();
    return QDialog::exec();
}

void CEditDlg::accept() {
    double v = 0.0;
    std::string refusal;
    // Numbers beyond ±3.0e38 are refused like text, and so is NaN, because it fails the
    // comparison; the float conversion below then stays finite.
    if (!pyr::TryParseDouble(field_->text().toStdString(), v) || !(std::abs(v) <= 3.0e38))
        refusal = LoadLangString(kNotANumberId);
    else if (Check)
        refusal = Check(v);
    if (!refusal.empty()) {
        if (Handler())
            Handler()(refusal);
        else
            QMessageBox::warning(this, windowTitle(), QString::fromStdString(refusal));
        field_->setFocus();
        field_->selectAll();
        return;
    }
    Value = float(v);
    QDialog::accept();
}

bool AskTemperatureCorrection(QWidget* owner, float t, float offset, float* newOffset) {
    CEditDlg dlg(owner);
    dlg.Value = t;
    // The reset offers the reading without the current offset: t 25.0 with offset 1.5 offers 23.5.
    dlg.ResetValue = t - offset;
    if (dlg.exec() != QDialog::Accepted) return false;
    // Example: t 25.0, offset 1.5 and an entered 30.0 give 30.0 - (25.0 - 1.5) = 6.5.
    if (newOffset) *newOffset = CorrectionOffset(dlg.Value, t, offset);
    return true;
}

bool AskEmissivity(QWidget* owner, float current, float* entered) {
    CEditDlg dlg(owner);
    dlg.Caption = LoadLangString(kEmissivityCaptionId);
    dlg.Value = current;
    dlg.ResetValue = 1.0f;
    dlg.Check = [](double e) { return EmissivityAccepted(e) ? std::string() : LoadLangString(kEmissivityRangeId); };
    if (dlg.exec() != QDialog::Accepted) return false;
    if (entered) *entered = dlg.Value;
    return true;
}
