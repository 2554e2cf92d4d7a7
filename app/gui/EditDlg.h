// CEditDlg: asks for one number, with a reset button that puts a given value
// back. The live window asks with it for the true temperature of a clicked
// pixel (temperature correction), the toolbox for the emissivity.
//
// Threading: user-interface thread only.
#pragma once

#include <QDialog>

#include <functional>
#include <string>

class QLineEdit;
class QPushButton;

// Dialog, control and string ids.
inline constexpr unsigned kEditDialogId = 201;
inline constexpr unsigned kEditFieldId = 1019;
inline constexpr unsigned kEditResetId = 2224;
inline constexpr unsigned kNotANumberId = 5513;
inline constexpr unsigned kEmissivityRangeId = 5514;
inline constexpr unsigned kEmissivityCaptionId = 5038;

// The table offset that makes a pixel now reading t (with the offset in use)
// read value: value - (t - offset).
inline float CorrectionOffset(float value, float t, float offset) { return value - (t - offset); }
// Whether an emissivity may be used: above 0 and at most 1.
inline bool EmissivityAccepted(double e) { return e > 0.0 && e <= 1.0; }

class CEditDlg : public QDialog {
    Q_OBJECT
public:
    explicit CEditDlg(QWidget* parent = nullptr);

    // Set by the caller before the dialog runs.
    std::string Caption;   // replaces the dialog's caption when not empty
    float ResetValue = 0.0f;
    float Value = 0.0f;
    // Refuses a number with the message to show (empty: taken). Without one
    // every number is taken.
    std::function<std::string(double)> Check;

    // Shows Value in the field, with the caption.
    void Prepare();
    QLineEdit* Field() const { return field_; }
    QPushButton* ResetButton() const { return reset_; }

    // OK: the field must hold one number (and pass Check); then Value takes
    // it and the dialog ends with OK. Otherwise the user is told and the
    // dialog stays.
    void accept() override;
    int exec() override;

    // Where the dialog's messages go (default: a warning box); tests replace it.
    static void SetMessageHandler(std::function<void(const std::string&)> handler);

private:
    void ShowValue(float v);

    QLineEdit* field_ = nullptr;
    QPushButton* reset_ = nullptr;
};

// The temperature correction: asks for the true temperature of a pixel that
// reads t with the table offset offset (the reset offers t - offset). True on
// OK, with the table's new offset in *newOffset.
bool AskTemperatureCorrection(QWidget* owner, float t, float offset, float* newOffset);
// The emissivity dialog of the toolbox: true on OK with an emissivity in (0, 1].
bool AskEmissivity(QWidget* owner, float current, float* entered);
