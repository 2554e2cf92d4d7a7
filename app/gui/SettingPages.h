// The six setting pages, one per settings block: camera (CSetCaptureDlg),
// monitoring (CSetCounterDlg), saving (CSetSaveDlg), recording (CSetRecDlg),
// measurement (CSetMeasureDlg) and chart (CSetChartDlg). A page is a
// borderless child of its host (the window's settings dialog or the option
// dialog) and holds its own copy of the block: the host copies the block into
// Settings before Reload and out of it after Store. The store rules themselves
// are plain functions over the blocks (app/Settings.h).
//
// Threading: user-interface thread only.
#pragma once

#include "app/Settings.h"

#include <QColor>
#include <QFrame>
#include <QSpinBox>
#include <QWidget>

#include <array>
#include <functional>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QPushButton;

// An up-down number edit: the arrows step inside [low, high] while a typed
// number outside it is kept as typed (the page's store rules decide).
class RangeSpinBox : public QSpinBox {
    Q_OBJECT
public:
    RangeSpinBox(int low, int high, QWidget* parent = nullptr);
    void stepBy(int steps) override;
    int StepLow() const { return low_; }
    int StepHigh() const { return high_; }

protected:
    StepEnabled stepEnabled() const override;

private:
    int low_;
    int high_;
};

// The chart page's sampling interval: positions 0 to 60, position 0 shown as
// "0.5"; typed text moves the position to its integer value.
class ChartIntervalSpinBox : public QSpinBox {
    Q_OBJECT
public:
    explicit ChartIntervalSpinBox(QWidget* parent = nullptr);

protected:
    QString textFromValue(int value) const override;
    int valueFromText(const QString& text) const override;
    QValidator::State validate(QString& input, int& pos) const override;
};

// A colour sample: painted in its colour; a click opens the colour dialog
// with it, and a chosen colour replaces it.
class ColorSample : public QFrame {
    Q_OBJECT
public:
    explicit ColorSample(QWidget* parent = nullptr);
    void SetColor(ColorRef colour);
    ColorRef Color() const { return colour_; }

signals:
    void ColorChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    ColorRef colour_ = 0;
};

// A font sample: "0123456789" in the font and text colour on a transparent
// background, one pixel inside; a click opens the font dialog (with our
// colour button) on both.
class FontSample : public QFrame {
    Q_OBJECT
public:
    explicit FontSample(QWidget* parent = nullptr);
    void SetFont(const LogFont& font, ColorRef colour);
    const LogFont& Font() const { return font_; }
    ColorRef TextColor() const { return colour_; }

signals:
    void FontChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    LogFont font_;
    ColorRef colour_ = 0;
};

// The mail settings dialog the monitoring page's button opens (the program
// installs it); without one the button is disabled. It edits the
// application's quiet time after a mail, which the page then takes over.
void SetMailSettingsRunner(std::function<void(QWidget* owner)> runner);

// What every page has: its dialog id, Reload (block to controls), Store
// (controls to block), and its own OK and Cancel, which Enter and Esc reach
// inside the page and which never end the host.
class CSettingPage : public QWidget {
    Q_OBJECT
public:
    virtual uint32_t DialogId() const = 0;
    virtual void Reload() = 0;
    virtual void Store() = 0;
    // The page's own OK: Store (the monitoring page: nothing).
    virtual void OnPageOk() { Store(); }
    virtual void OnPageCancel() {}

protected:
    explicit CSettingPage(QWidget* parent);
    // The text of one of the page's controls in the active language.
    QString Text(uint32_t controlId) const;
    void keyPressEvent(QKeyEvent* event) override;
};

class CSetCaptureDlg : public CSettingPage {
    Q_OBJECT
public:
    static constexpr uint32_t kDialogId = 200;
    explicit CSetCaptureDlg(QWidget* parent = nullptr);
    uint32_t DialogId() const override { return kDialogId; }
    void Reload() override;
    void Store() override;
    // The averaging box and count (disabled in a window's own settings).
    void EnableAveraging(bool on);

    CaptureSettings Settings;

    QCheckBox* PeriodicBox = nullptr;      // 1083
    RangeSpinBox* NucTimeEdit = nullptr;   // 1015 / 1047
    QCheckBox* TemperatureBox = nullptr;   // 1084
    QCheckBox* OffBox = nullptr;           // 1085
    RangeSpinBox* FpsEdit = nullptr;       // 1016 / 1048
    QCheckBox* AverageBox = nullptr;       // 1013
    RangeSpinBox* AverageEdit = nullptr;   // 1017 / 1049
    QCheckBox* InsideBox = nullptr;        // 1014
    RangeSpinBox* InsideTimeEdit = nullptr;  // 1019 / 1051
    RangeSpinBox* InsideTEdit = nullptr;   // 1018 / 1050

private:
    void ApplyOffBox();
};

class CSetCounterDlg : public CSettingPage {
    Q_OBJECT
public:
    static constexpr uint32_t kDialogId = 214;
    explicit CSetCounterDlg(QWidget* parent = nullptr);
    uint32_t DialogId() const override { return kDialogId; }
    void Reload() override;
    void Store() override;
    void OnPageOk() override {}

    CounterSettings Settings;

    QLineEdit* TimeEdit = nullptr;         // 4511
    QCheckBox* MaxOnBox = nullptr;         // 1049
    QLineEdit* MaxEdit = nullptr;          // 1060
    QCheckBox* MinOnBox = nullptr;         // 1048
    QLineEdit* MinEdit = nullptr;          // 1040
    QLineEdit* MinSizeEdit = nullptr;      // 1050
    QLineEdit* MaxSizeEdit = nullptr;      // 1051
    ColorSample* LineColor = nullptr;      // 1054
    QCheckBox* MixBox = nullptr;           // 1052
    QComboBox* MixTypeList = nullptr;      // 1067
    QCheckBox* WaveBox = nullptr;          // 1055
    QLineEdit* WaveEdit = nullptr;         // 1056
    QPushButton* WaveBrowse = nullptr;     // 1057
    QCheckBox* IoBox = nullptr;            // 1058
    QCheckBox* MailBox = nullptr;          // 1059
    QPushButton* MailButton = nullptr;     // 1075

private:
    void ApplyEnables();
    void OnWaveBrowse();
    void OnMailSettings();
};

class CSetSaveDlg : public CSettingPage {
    Q_OBJECT
public:
    static constexpr uint32_t kDialogId = 210;
    explicit CSetSaveDlg(QWidget* parent = nullptr);
    uint32_t DialogId() const override { return kDialogId; }
    void Reload() override;
    void Store() override;

    ImageSaveSettings Settings;

    QCheckBox* NameFlgBox = nullptr;       // 2214
    QButtonGroup* NameNaming = nullptr;    // 2205, 2206
    QLineEdit* NameBaseEdit = nullptr;     // 2207
    QButtonGroup* NameType = nullptr;      // 2215 to 2219
    QCheckBox* AutoFlgBox = nullptr;       // 2213
    QLineEdit* AutoTimeEdit = nullptr;     // 4512
    QLineEdit* AutoIntervalEdit = nullptr; // 4511
    QLineEdit* FolderEdit = nullptr;       // 2204
    QPushButton* FolderBrowse = nullptr;   // 1014
    QButtonGroup* AutoNaming = nullptr;    // 2201, 2202
    QLineEdit* AutoBaseEdit = nullptr;     // 2203
    QButtonGroup* AutoType = nullptr;      // 2208 to 2212
};

class CSetRecDlg : public CSettingPage {
    Q_OBJECT
public:
    static constexpr uint32_t kDialogId = 208;
    explicit CSetRecDlg(QWidget* parent = nullptr);
    uint32_t DialogId() const override { return kDialogId; }
    void Reload() override;
    void Store() override;

    RecSettings Settings;

    QCheckBox* AutoBox = nullptr;          // 1030
    QButtonGroup* StartKind = nullptr;     // 1021, 1023
    RangeSpinBox* StartTEdit = nullptr;    // 1019 / 1032
    QComboBox* StartTModeList = nullptr;   // 1024
    QDateTimeEdit* StartClock = nullptr;   // 1025
    QButtonGroup* EndKind = nullptr;       // 1026, 1027
    RangeSpinBox* EndTEdit = nullptr;      // 1020 / 1033
    QComboBox* EndTModeList = nullptr;     // 1028
    RangeSpinBox* EndTimeEdit = nullptr;   // 1022 / 1034
    QComboBox* EndTimeModeList = nullptr;  // 1029
    QLineEdit* FolderEdit = nullptr;       // 2204
    QPushButton* FolderBrowse = nullptr;   // 1014
    QButtonGroup* Naming = nullptr;        // 2201, 2202
    QLineEdit* BaseEdit = nullptr;         // 2203
    QCheckBox* StartLockBox = nullptr;     // 1012
    QCheckBox* EndLockBox = nullptr;       // 1013
};

class CSetMeasureDlg : public CSettingPage {
    Q_OBJECT
public:
    static constexpr uint32_t kDialogId = 211;
    explicit CSetMeasureDlg(QWidget* parent = nullptr);
    uint32_t DialogId() const override { return kDialogId; }
    void Reload() override;
    void Store() override;

    MeasureSettings Settings;

    QComboBox* UnitList = nullptr;         // 1033
    ColorSample* LineColor = nullptr;      // 2220
    QSpinBox* LineSizeSpin = nullptr;      // 2222 / 2223
    FontSample* TextFont = nullptr;        // 2221
};

class CSetChartDlg : public CSettingPage {
    Q_OBJECT
public:
    static constexpr uint32_t kDialogId = 212;
    explicit CSetChartDlg(QWidget* parent = nullptr);
    uint32_t DialogId() const override { return kDialogId; }
    void Reload() override;
    void Store() override;

    ChartSettings Settings;

    ChartIntervalSpinBox* IntervalSpin = nullptr;  // 1038 / 1037
    QComboBox* TimeUnitList = nullptr;     // 1039
    QComboBox* TUnitList = nullptr;        // 1033
    QComboBox* FormatList = nullptr;       // 1058
};

// The six pages of a host, each made with a copy of its block and reloaded.
struct SettingPageSet {
    CSetCaptureDlg* Capture = nullptr;
    CSetCounterDlg* Counter = nullptr;
    CSetSaveDlg* Save = nullptr;
    CSetRecDlg* Rec = nullptr;
    CSetMeasureDlg* Measure = nullptr;
    CSetChartDlg* Chart = nullptr;

    void Create(QWidget* parent, const SettingsBlocks& blocks);
    // Camera, saving, recording, measurement, monitoring, chart.
    std::array<CSettingPage*, 6> All() const { return {Capture, Save, Rec, Measure, Counter, Chart}; }
};

// The folder button of the saving and recording pages: the folder dialog
// starting from the edit's text; a chosen folder replaces the text.
void BrowseSaveFolder(QWidget* owner, QLineEdit* folderEdit);
