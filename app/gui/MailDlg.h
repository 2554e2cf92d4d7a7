// The mail settings dialog: edits the settings file of the external mail
// program that the alarm counter starts (app/MailSettings.h) and the quiet
// time Counter.MailWait after a mail. OK saves both; Cancel changes nothing.
//
// Threading: user-interface thread only.
#pragma once

#include "app/MailSettings.h"

#include <QDialog>

#include <functional>

class QLineEdit;
struct CounterSettings;

class CMailDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr uint32_t kDialogId = 221;
    static constexpr uint32_t kUserNameId = 1076;
    static constexpr uint32_t kPasswordId = 1077;
    static constexpr uint32_t kHostId = 1078;
    static constexpr uint32_t kAddrId = 1079;
    static constexpr uint32_t kFromId = 1080;
    static constexpr uint32_t kToId = 1081;
    static constexpr uint32_t kMailWaitId = 1016;
    // The text told when the file could not be written.
    static constexpr uint32_t kSaveFailedId = 5905;

    // Edits the file at path and counter.MailWait (both default to the
    // application's "%sm.ini" and CounterSettings).
    explicit CMailDlg(QWidget* owner = nullptr);
    CMailDlg(const std::string& path, CounterSettings& counter, QWidget* owner = nullptr);

    const MailSettings& Fields() const { return fields_; }
    QLineEdit* Edit(uint32_t controlId) const;
    // Where a failure to save is told (default: a warning box).
    void SetMessageHandler(std::function<void(const QString&)> handler) { message_ = std::move(handler); }

public slots:
    // Reads the edits, writes the file and the quiet time, closes; stays open
    // (and tells why) when the file cannot be written.
    void accept() override;

private:
    void Build();

    std::string path_;
    CounterSettings& counter_;
    MailSettings fields_;
    QLineEdit* userName_ = nullptr;
    QLineEdit* password_ = nullptr;
    QLineEdit* host_ = nullptr;
    QLineEdit* addr_ = nullptr;
    QLineEdit* from_ = nullptr;
    QLineEdit* to_ = nullptr;
    QLineEdit* mailWait_ = nullptr;
    std::function<void(const QString&)> message_;
};
