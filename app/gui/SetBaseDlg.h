// The settings dialog of one window: the live window's five pages on tabs
// (camera, saving, recording, measurement, monitoring) or the chart window's
// chart page. It works on copies: the caller hands its blocks in, and only OK
// gives them back; Cancel leaves the caller's blocks untouched.
//
// Threading: user-interface thread only; the caller's window keeps running.
#pragma once

#include "app/Settings.h"
#include "app/gui/SettingPages.h"

#include <QDialog>

class QPushButton;
class QTabWidget;

class CSetBaseDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr uint32_t kDialogId = 156;
    static constexpr int kModeWindow = 1;  // a live window's five pages
    static constexpr int kModeChart = 2;   // a chart window's chart page
    // Title and tab texts: the window's pages, the chart page.
    static constexpr uint32_t kWindowTitleId = 5351;
    static constexpr uint32_t kChartTitleId = 5357;

    // The pages of the mode take copies of the caller's blocks and show them.
    CSetBaseDlg(int mode, const SettingsBlocks& blocks, QWidget* parent = nullptr);

    int Mode() const { return mode_; }
    // The blocks of the mode as the pages hold them (after OK: as stored);
    // the other blocks of *blocks are left alone.
    void TakeBlocks(SettingsBlocks& blocks) const;

    // Default: the application's default block of the selected tab's page is
    // copied into the page and shown; the monitoring page keeps its window's
    // counter running or stopped. The other pages keep their edits.
    void ResetPageToDefaults();
    // OK: every page of the mode stores, then the dialog ends with OK.
    void accept() override;

    // The page shown under a tab (0 camera, 1 saving, 2 recording,
    // 3 measurement, 4 monitoring; mode 2: the chart page), or null.
    CSettingPage* PageOfTab(int tab) const;
    QTabWidget* Tabs() const { return tabs_; }
    QPushButton* DefaultButton() const { return defaultButton_; }

    // All six pages exist in both modes; the mode's pages are on the tabs.
    SettingPageSet Pages;

private:
    int mode_;
    QTabWidget* tabs_ = nullptr;
    QPushButton* defaultButton_ = nullptr;
};

// The entry points of the windows. Each runs the dialog modally on copies of
// the blocks and answers true when the user pressed OK: the blocks then hold
// what the dialog stored. On Cancel they are untouched.
// A live window's settings: its capture, counter (with the alarm band),
// picture-saving, recording and measurement blocks; the chart block is not used.
bool RunWindowSettingsDialog(QWidget* owner, SettingsBlocks& blocks);
// A chart window's settings: its chart block.
bool RunChartSettingsDialog(QWidget* owner, ChartSettings& chart);
