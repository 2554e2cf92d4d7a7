/*
 * Builds and runs the mail settings dialog. It shows one line edit for each mail field and one for
 * the quiet time, each with its label and an optional greyed example taken from the application's
 * dialog texts. The constructor reads the settings file at path_ into fields_ before Build, which
 * fills the edits from it. accept reads every edit back, cut to the field limit, and writes the
 * file. Only after that write succeeds are fields_ and the counter's MailWait updated and the
 * dialog closed.
 */
#include "app/gui/MailDlg.h"

#include "app/LumekApp.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QVBoxLayout>

#include <climits>

namespace {

// Labels and examples of the fields (dialog texts).
constexpr uint32_t kUserNameLabelId = 9101;
constexpr uint32_t kPasswordLabelId = 9102;
constexpr uint32_t kHostLabelId = 9103;
constexpr uint32_t kAddrLabelId = 9104;
constexpr uint32_t kFromLabelId = 9105;
constexpr uint32_t kToLabelId = 9106;
constexpr uint32_t kMailWaitLabelId = 9107;
constexpr uint32_t kUserNameExampleId = 9111;
constexpr uint32_t kHostExampleId = 9113;
constexpr uint32_t kAddrExampleId = 9114;
constexpr uint32_t kFromExampleId = 9115;
constexpr uint32_t kToExampleId = 9116;
constexpr uint32_t kMailWaitExampleId = 9117;
constexpr uint32_t kCaptionId = 0;

// The application's defaults, for the constructor without arguments.
CounterSettings& AppCounter() {
    // A function-local static gives the returned reference a lasting object when there is no
    // application object, so the dialog still has a quiet time to edit.
    static CounterSettings none;
    return TheApp() ? TheApp()->CounterSettings : none;
}
// Without an application object the path is empty.
std::string AppMailPath() { return TheApp() ? MailSettingsPath(TheApp()->DataFolder) : std::string(); }

// Gives empty text without an application object, so labels and examples then come out blank.
QString Text(uint32_t control) {
    return TheApp() ? QString::fromStdString(TheApp()->LoadDialogText(CMailDlg::kDialogId, control)) : QString();
}

// Keeps at most kMailFieldChars - 1 characters, the same limit the edits are given in Build.
std::string FromEdit(const QLineEdit* edit) {
    return edit->text().left(int(kMailFieldChars) - 1).toStdString();
}

} // namespace

CMailDlg::CMailDlg(QWidget* owner) : CMailDlg(AppMailPath(), AppCounter(), owner) {}

CMailDlg::CMailDlg(const std::string& path, CounterSettings& counter, QWidget* owner)
    : QDialog(owner), path_(path), counter_(counter) {
    // Must come before Build, because every edit is created with its value from fields_.
    fields_ = LoadMailSettings(path_, fields_);
    Build();
}

void CMailDlg::Build() {
    setWindowTitle(Text(kCaptionId));
    auto* form = new QFormLayout;
    auto field = [&](uint32_t label, uint32_t example, const std::string& value, QLineEdit*& edit) {
        edit = new QLineEdit(QString::fromStdString(value), this);
        edit->setMaxLength(int(kMailFieldChars) - 1);
        edit->setMinimumWidth(220);
        auto* row = new QVBoxLayout;
        row->setSpacing(1);
        row->addWidget(edit);
        // Zero means the row has no example; the password row passes it.
        if (example != 0) {
            auto* hint = new QLabel(Text(example), this);
            hint->setEnabled(false);  // shown greyed, as an example
            row->addWidget(hint);
        }
        form->addRow(Text(label), row);
    };
    field(kUserNameLabelId, kUserNameExampleId, fields_.username, userName_);
    field(kPasswordLabelId, 0, fields_.password, password_);
    password_->setEchoMode(QLineEdit::Password);
    field(kHostLabelId, kHostExampleId, fields_.host, host_);
    field(kAddrLabelId, kAddrExampleId, fields_.addr, addr_);
    field(kFromLabelId, kFromExampleId, fields_.from, from_);
    field(kToLabelId, kToExampleId, fields_.to, to_);
    field(kMailWaitLabelId, kMailWaitExampleId, std::to_string(counter_.MailWait), mailWait_);
    // Eleven characters hold INT_MAX (2147483647, ten digits) with one to spare.
    mailWait_->setMaxLength(11);
    // Typing is held to whole numbers from 0 to INT_MAX, but the field can still be left empty,
    // which accept handles.
    mailWait_->setValidator(new QIntValidator(0, INT_MAX, mailWait_));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CMailDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CMailDlg::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

QLineEdit* CMailDlg::Edit(uint32_t controlId) const {
    switch (controlId) {
    case kUserNameId: return userName_;
    case kPasswordId: return password_;
    case kHostId: return host_;
    case kAddrId: return addr_;
    case kFromId: return from_;
    case kToId: return to_;
    case kMailWaitId: return mailWait_;
    // Any other id, including the label and example ids, has no edit.
    default: return nullptr;
    }
}

void CMailDlg::accept() {
    MailSettings edited;
    edited.username = FromEdit(userName_);
    edited.password = FromEdit(password_);
    edited.host = FromEdit(host_);
    edited.addr = FromEdit(addr_);
    edited.from = FromEdit(from_);
    edited.to = FromEdit(to_);
    // The file is written before anything else changes, so a failed write leaves fields_ and
    // MailWait as they were.
    if (!SaveMailSettings(path_, edited)) {
        const QString text = QString::fromStdString(LoadLangString(kSaveFailedId)) + QStringLiteral("\n") +
                             QString::fromStdString(path_);
        if (message_)
            message_(text);
        else
            QMessageBox::warning(this, QStringLiteral("Pyravelle"), text);
        // Returning without QDialog::accept keeps the dialog open with the user's edits for
        // another try.
        return;
    }
    fields_ = edited;
    // An empty or unreadable quiet time keeps the one there was.
    bool ok = false;
    const int wait = mailWait_->text().trimmed().toInt(&ok);
    // ClampMailWait bounds the value before it is stored in the shared counter settings.
    if (ok) counter_.MailWait = ClampMailWait(wait);
    QDialog::accept();
}
