// The CSV export dialog: which area of the current raw frame is exported, how
// many items one file may hold, whether row and column numbers are written
// and which delimiter separates the values, over a 1:1 preview of the picture.
// It reads its choices from section "SaveCsv" of the settings file each time
// it opens and writes them each time it is confirmed; choices an export
// cannot follow (empty delimiter, empty area, limits that never advance) are
// refused with a message and the dialog stays open.
//
// Threading: user-interface thread only.
#pragma once

#include "app/SaveCsvSettings.h"
#include "imaging/ImageBuffer.h"

#include <QDialog>

#include <functional>

class QCheckBox;
class QLineEdit;
class QLabel;

class CSaveCsvDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr uint32_t kDialogId = 219;
    static constexpr uint32_t kPreviewId = 1010;
    static constexpr uint32_t kLeftId = 1070;
    static constexpr uint32_t kRightId = 1071;
    static constexpr uint32_t kTopId = 1072;
    static constexpr uint32_t kBottomId = 1080;
    static constexpr uint32_t kMaxFlgXId = 1073;
    static constexpr uint32_t kMaxFlgYId = 1074;
    static constexpr uint32_t kMaxSizeXId = 1075;
    static constexpr uint32_t kMaxSizeYId = 1076;
    static constexpr uint32_t kDelimiterId = 1077;
    static constexpr uint32_t kNumberXId = 1078;
    static constexpr uint32_t kNumberYId = 1079;
    // The preview shows at most this much of the picture, unscaled.
    static constexpr int kPreviewWidth = 320;
    static constexpr int kPreviewHeight = 240;

    // iniPath: the settings file (empty: the application's).
    explicit CSaveCsvDlg(QWidget* owner = nullptr, std::string iniPath = {});

    // The picture shown (not owned; may be null).
    const ImageBuffer* Preview = nullptr;
    // The choices: read when the dialog is made, taken from the controls on OK.
    SaveCsvSettings Fields;

    QLineEdit* Edit(uint32_t controlId) const;
    QCheckBox* Check(uint32_t controlId) const;
    QWidget* PreviewControl() const { return preview_; }
    // Where a refusal is told (default: a warning box).
    void SetMessageHandler(std::function<void(const QString&)> handler) { message_ = std::move(handler); }

public slots:
    void accept() override;

private:
    void Build();
    SaveCsvSettings FromControls() const;

    std::string iniPath_;
    QWidget* preview_ = nullptr;
    QLineEdit* left_ = nullptr;
    QLineEdit* top_ = nullptr;
    QLineEdit* right_ = nullptr;
    QLineEdit* bottom_ = nullptr;
    QLineEdit* maxSizeX_ = nullptr;
    QLineEdit* maxSizeY_ = nullptr;
    QLineEdit* delimiter_ = nullptr;
    QCheckBox* maxFlgX_ = nullptr;
    QCheckBox* maxFlgY_ = nullptr;
    QCheckBox* numberX_ = nullptr;
    QCheckBox* numberY_ = nullptr;
    std::function<void(const QString&)> message_;
};
