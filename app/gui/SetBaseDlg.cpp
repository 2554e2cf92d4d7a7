/*
 * Builds the settings dialog of a window. Pages.Create makes all six pages from copies of the
 * given blocks, and the mode decides which pages go on tabs and which are hidden. The Default
 * button copies the application's defaults into the current tab's page and reloads it. OK has each
 * tabbed page Store its controls into its Settings, and TakeBlocks or the chart entry point then
 * copies those settings to the caller. Cancel skips both steps, so the caller's blocks are not
 * changed.
 */
#include "app/gui/SetBaseDlg.h"

#include "app/LumekApp.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// The window's tabs in order, with their titles.
constexpr uint32_t kWindowTabIds[5] = {5351, 5352, 5353, 5354, 5355};

QString Lang(uint32_t id) { return QString::fromStdString(LoadLangString(id)); }

QString ButtonText(uint32_t control) {
    const CLumekApp* app = TheApp();
    // Answers an empty text when there is no application object.
    return app ? QString::fromStdString(app->LoadDialogText(CSetBaseDlg::kDialogId, control)) : QString();
}

} // namespace

CSetBaseDlg::CSetBaseDlg(int mode, const SettingsBlocks& blocks, QWidget* parent)
    : QDialog(parent), mode_(mode == kModeChart ? kModeChart : kModeWindow) {
    tabs_ = new QTabWidget(this);
    tabs_->setUsesScrollButtons(false);
    Pages.Create(this, blocks);

    if (mode_ == kModeWindow) {
        setWindowTitle(Lang(kWindowTitleId));
        // This order fixes the tab indices PageOfTab uses, 0 capture through 4 counter, and the
        // title ids in kWindowTabIds follow the same order.
        CSettingPage* pages[5] = {Pages.Capture, Pages.Save, Pages.Rec, Pages.Measure, Pages.Counter};
        for (int i = 0; i < 5; ++i) tabs_->addTab(pages[i], Lang(kWindowTabIds[i]));
        // The chart page still exists but is hidden and on no tab.
        Pages.Chart->hide();
        // Averaging is changed only among the defaults (the option dialog).
        Pages.Capture->EnableAveraging(false);
    } else {
        setWindowTitle(Lang(kChartTitleId));
        tabs_->addTab(Pages.Chart, Lang(kChartTitleId));
        for (CSettingPage* page : Pages.All())
            if (page != Pages.Chart) page->hide();
    }
    tabs_->setCurrentIndex(0);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(ButtonText(1), QDialogButtonBox::AcceptRole);
    buttons->addButton(ButtonText(2), QDialogButtonBox::RejectRole);
    // With autoDefault off, giving focus to Default does not make Enter trigger it; Enter stays
    // with OK.
    defaultButton_ = buttons->addButton(ButtonText(3), QDialogButtonBox::ResetRole);
    defaultButton_->setAutoDefault(false);
    ok->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &CSetBaseDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CSetBaseDlg::reject);
    connect(defaultButton_, &QPushButton::clicked, this, &CSetBaseDlg::ResetPageToDefaults);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs_);
    layout->addWidget(buttons);
    // The dialog takes the size of its contents and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

CSettingPage* CSetBaseDlg::PageOfTab(int tab) const {
    // Null for an index with no tab, or for a tab widget that is not a CSettingPage.
    return qobject_cast<CSettingPage*>(tabs_->widget(tab));
}

void CSetBaseDlg::ResetPageToDefaults() {
    const CLumekApp* app = TheApp();
    // Without an application object there are no defaults, so the page is left alone.
    if (app == nullptr) return;
    CSettingPage* page = PageOfTab(tabs_->currentIndex());
    if (page == Pages.Capture)
        Pages.Capture->Settings = app->CaptureSettings;
    else if (page == Pages.Save)
        Pages.Save->Settings = app->ImageSaveSettings;
    else if (page == Pages.Rec)
        Pages.Rec->Settings = app->RecSettings;
    else if (page == Pages.Measure)
        Pages.Measure->Settings = app->MeasureSettings;
    else if (page == Pages.Counter)
        // Copying the defaults' "off" would silently stop a running counter.
        Pages.Counter->Settings = CounterDefaultsKeepingState(app->CounterSettings, Pages.Counter->Settings);
    else if (page == Pages.Chart)
        Pages.Chart->Settings = app->ChartSettings;
    else
        return;
    // Shows the newly copied Settings in the page's controls; a page not matched above returns
    // before this step.
    page->Reload();
}

void CSetBaseDlg::accept() {
    // Only pages on tabs store; hidden pages keep the copies they were given.
    for (int i = 0; i < tabs_->count(); ++i)
        if (CSettingPage* page = PageOfTab(i)) page->Store();
    QDialog::accept();
}

void CSetBaseDlg::TakeBlocks(SettingsBlocks& blocks) const {
    if (mode_ == kModeChart) {
        // In chart mode only the chart block is written back, and the five window blocks are left
        // as they were.
        blocks.Chart = Pages.Chart->Settings;
        return;
    }
    blocks.Capture = Pages.Capture->Settings;
    blocks.ImageSave = Pages.Save->Settings;
    blocks.Rec = Pages.Rec->Settings;
    blocks.Measure = Pages.Measure->Settings;
    blocks.Counter = Pages.Counter->Settings;
}

bool RunWindowSettingsDialog(QWidget* owner, SettingsBlocks& blocks) {
    CSetBaseDlg dlg(CSetBaseDlg::kModeWindow, blocks, owner);
    // The caller's blocks change only after OK.
    if (dlg.exec() != QDialog::Accepted) return false;
    dlg.TakeBlocks(blocks);
    return true;
}

bool RunChartSettingsDialog(QWidget* owner, ChartSettings& chart) {
    // The chart block travels inside an otherwise default SettingsBlocks, and only the chart
    // page's settings are copied back.
    SettingsBlocks blocks;
    blocks.Chart = chart;
    CSetBaseDlg dlg(CSetBaseDlg::kModeChart, blocks, owner);
    if (dlg.exec() != QDialog::Accepted) return false;
    chart = dlg.Pages.Chart->Settings;
    return true;
}
