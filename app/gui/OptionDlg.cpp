/*
 * Builds the modal option dialog: a tree on the left, a stack of pages on the right and a painted
 * title banner above the stack. Each tree item carries its page pointer, so choosing an item shows
 * that page and retitles the banner. The six setting pages edit copies of the application's
 * default blocks, and only accept writes them back through StoreOptionPages. The design page
 * writes its language and logo choices into the application the moment they change, whether the
 * dialog is later accepted or cancelled.
 */
#include "app/gui/OptionDlg.h"

#include "app/Language.h"
#include "app/LumekApp.h"
#include "imaging/ImageOps.h"
#include "imaging/gui/QtCanvas.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Page titles.
constexpr uint32_t kIntroTitleId = 5301;
constexpr uint32_t kCaptureTitleId = 5302;
constexpr uint32_t kSaveTitleId = 5303;
constexpr uint32_t kRecTitleId = 5304;
constexpr uint32_t kMeasureTitleId = 5305;
constexpr uint32_t kCounterTitleId = 5306;
constexpr uint32_t kChartTitleId = 5308;
constexpr uint32_t kDesignTitleId = 5309;
// The banner's face name and font size (20 points on the screen's 96 dots per inch).
constexpr uint32_t kBannerFaceId = 5651;
// 20 points at 96 dots per inch in integer arithmetic: 1920 / 72 gives 26 pixels.
constexpr int kBannerFontPixels = 20 * 96 / 72;
constexpr uint8_t kBannerLeftGrey = 128;
constexpr uint8_t kBannerRightGrey = 200;
// Language names: Japanese, English, Chinese; logo choices.
constexpr uint32_t kLanguageNameFirstId = 5201;
constexpr uint32_t kLogoFirstId = 7201;
constexpr int kLogoChoices = 3;
// The toolbox's settings button in its picture sheet.
constexpr int kButtonPicture = 30;
constexpr int kButtonCellX = 30;
constexpr int kButtonCellY = 210;

// Text of the program's language table, converted to a QString.
QString Lang(uint32_t id) { return QString::fromStdString(LoadLangString(id)); }

// Without an application object the text is empty, so the controls stay unlabelled.
QString DialogText(uint32_t dialogId, uint32_t controlId) {
    const CLumekApp* app = TheApp();
    return app ? QString::fromStdString(app->LoadDialogText(dialogId, controlId)) : QString();
}

// One picture sheet shared by every settings-button frame; it stays null until
// SetToolBoxPictureSheet fills it.
QImage& ToolBoxSheet() {
    static QImage sheet;
    return sheet;
}

// Frame 1010: the settings button's cell of the toolbox sheet, one pixel
// inside its top left corner.
class SettingsButtonPicture final : public QFrame {
public:
    explicit SettingsButtonPicture(QWidget* parent) : QFrame(parent) {
        setFrameShape(QFrame::Box);
        // The 30 pixel picture plus one pixel on each side for the box line, 32 by 32 in all.
        setFixedSize(kButtonPicture + 2, kButtonPicture + 2);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QFrame::paintEvent(event);
        const QImage& sheet = ToolBoxSheet();
        // With no sheet handed over, only the box is painted.
        if (sheet.isNull()) return;
        QPainter p(this);
        // Copies the 30 by 30 cell at (30, 210) of the sheet inside the box line.
        p.drawImage(QPoint(1, 1), sheet, QRect(kButtonCellX, kButtonCellY, kButtonPicture, kButtonPicture));
    }
};

// The introduction and design pages' own OK (Return, Enter) and Cancel
// (Escape): they do nothing, and the dialog does not end. True when taken.
bool TakeOwnPageKey(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        // Any modifier other than the keypad one lets the key through, so keypad Enter is taken
        // and Shift+Return is not.
        if (event->modifiers() & ~(Qt::KeypadModifier)) return false;
        event->accept();
        return true;
    default: return false;
    }
}

} // namespace

// ---------------------------------------------------------------------------

void SetToolBoxPictureSheet(const ImageBuffer& sheet) { ToolBoxSheet() = QtImageOf(sheet); }

COptionDefaultDlg::COptionDefaultDlg(QWidget* parent) : QWidget(parent) {
    // A click on the page gives it the keys, as on the other pages.
    setFocusPolicy(Qt::ClickFocus);
    auto* layout = new QVBoxLayout(this);
    // Inside this class kDialogId is the page's own id (209), so the texts come from the page's
    // dialog, not from the option dialog's.
    auto* about = new QLabel(DialogText(kDialogId, 9001), this);
    about->setWordWrap(true);
    layout->addWidget(about);
    auto* how = new QLabel(DialogText(kDialogId, 9002), this);
    how->setWordWrap(true);
    layout->addWidget(how);
    auto* row = new QHBoxLayout;
    row->addWidget(new SettingsButtonPicture(this));  // frame 1010
    row->addStretch(1);
    layout->addLayout(row);
    layout->addStretch(1);
}

COptionDesignDlg::COptionDesignDlg(CLumekApp& app, QWidget* parent) : QWidget(parent), app_(app) {
    setFocusPolicy(Qt::ClickFocus);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(DialogText(kDialogId, 9001), this));
    LanguageList = new QComboBox(this);
    // Indexed by the language value, so the loop below assumes the three language constants run 0,
    // 1, 2.
    const ResourceModule* modules[3] = {app.ProgramModule, app.EnglishModule, app.ChineseModule};
    for (int language = kLanguageJapanese; language <= kLanguageChinese; ++language)
        if (modules[language] != nullptr)
            LanguageList->addItem(Lang(kLanguageNameFirstId + uint32_t(language)), language);
    // By system language (-1), or a language without an item: none selected.
    LanguageList->setCurrentIndex(LanguageList->findData(app.Select));
    auto* row = new QHBoxLayout;
    row->addWidget(LanguageList);
    row->addStretch(1);
    layout->addLayout(row);
    auto* note = new QLabel(DialogText(kDialogId, 9002), this);
    note->setWordWrap(true);
    layout->addWidget(note);
    layout->addSpacing(12);

    layout->addWidget(new QLabel(DialogText(kDialogId, 9003), this));
    LogoList = new QComboBox(this);
    for (int i = 0; i < kLogoChoices; ++i) LogoList->addItem(Lang(kLogoFirstId + uint32_t(i)));
    // A logo mode outside 0 to 2 leaves the list with nothing selected.
    LogoList->setCurrentIndex(app.LogoMode >= 0 && app.LogoMode < kLogoChoices ? app.LogoMode : -1);
    auto* logoRow = new QHBoxLayout;
    logoRow->addWidget(LogoList);
    logoRow->addStretch(1);
    layout->addLayout(logoRow);
    layout->addStretch(1);

    // Both choices are written at once and stay when the dialog is cancelled.
    connect(LanguageList, &QComboBox::currentIndexChanged, this, [this](int index) {
        // Index -1 (no selection) leaves the stored language as it was.
        if (index >= 0) app_.Select = LanguageList->itemData(index).toInt();
    });
    connect(LogoList, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0) app_.LogoMode = index;
    });
}

void COptionDefaultDlg::keyPressEvent(QKeyEvent* event) {
    if (!TakeOwnPageKey(event)) QWidget::keyPressEvent(event);
}

void COptionDesignDlg::keyPressEvent(QKeyEvent* event) {
    if (!TakeOwnPageKey(event)) QWidget::keyPressEvent(event);
}

OptionBanner::OptionBanner(QWidget* parent) : QWidget(parent) {
    setFixedSize(kWidth, kHeight);
    // A 455 by 30 picture at 24 bits; if it cannot be made, SetTitle does nothing.
    buffer_.Create(kWidth, kHeight, 24);
}

void OptionBanner::SetTitle(const QString& title) {
    if (buffer_.IsEmpty()) return;
    const ImageOpParams ramp = ImgOpGradientParams(kBannerLeftGrey, kBannerLeftGrey, kBannerLeftGrey,
                                                   kBannerRightGrey, kBannerRightGrey, kBannerRightGrey);
    // The ramp runs from grey 128 on the left to grey 200 on the right and is laid over the whole
    // buffer before each title, so the previous title is not left beneath the new one.
    buffer_.ApplyImageOp(&ImgOpGradient, nullptr, &ramp, nullptr, nullptr, 0, 0);
    LogFont font;
    font.height = -kBannerFontPixels;
    font.faceName = LoadLangString(kBannerFaceId);
    buffer_.SelectFont(font);
    // At (5, 1), or higher when the face's line is taller than the banner
    // (the faces of Japanese and Chinese leave much room above and below).
    const std::string text = title.toStdString();
    const CanvasSize extent = buffer_.Canvas().TextExtent(text);
    // With a 26 pixel line, (30 - 26) / 2 = 2 and min keeps y at 1; with a 40 pixel line, (30 -
    // 40) / 2 = -5 lifts the text five pixels above the top.
    const int y = std::min(1, (kHeight - extent.height) / 2);
    buffer_.Canvas().Text(5, y, text, MakeRgb(255, 255, 255));
    update();
}

void OptionBanner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The buffer is converted afresh on each paint, so the widget shows whatever SetTitle drew
    // last.
    p.drawImage(0, 0, QtImageOf(buffer_));
}

// ---------------------------------------------------------------------------

COptionDlg::COptionDlg(CLumekApp& app, QWidget* parent) : QDialog(parent), app_(app) {
    setWindowTitle(DialogText(kDialogId, 0));
    stack_ = new QStackedWidget(this);
    auto add = [this](QWidget* page) {
        stack_->addWidget(page);
        return page;
    };
    // add returns QWidget*, so the page is cast back to its own type for the public pointer.
    DefaultPage = static_cast<COptionDefaultDlg*>(add(new COptionDefaultDlg(this)));

    // Each page takes a copy of the application's default block.
    SettingsBlocks blocks;
    // The pages edit these copies; the application's blocks stay unchanged until StoreOptionPages.
    blocks.Capture = app.CaptureSettings;
    blocks.Counter = app.CounterSettings;
    blocks.ImageSave = app.ImageSaveSettings;
    blocks.Rec = app.RecSettings;
    blocks.Measure = app.MeasureSettings;
    blocks.Chart = app.ChartSettings;
    Pages.Create(this, blocks);
    // Stack order is the default page, the setting pages in the order Pages.All gives, then the
    // design page.
    for (CSettingPage* page : Pages.All()) add(page);
    DesignPage = static_cast<COptionDesignDlg*>(add(new COptionDesignDlg(app, this)));

    tree_ = new QTreeWidget(this);
    tree_->setHeaderHidden(true);
    tree_->setRootIsDecorated(true);
    tree_->setFixedWidth(150);
    // Two roots: the introduction with the six setting pages under it, and the design page.
    QTreeWidgetItem* defaults = AddItem(nullptr, kIntroTitleId, DefaultPage);
    AddItem(defaults, kCaptureTitleId, Pages.Capture);
    AddItem(defaults, kSaveTitleId, Pages.Save);
    AddItem(defaults, kRecTitleId, Pages.Rec);
    AddItem(defaults, kMeasureTitleId, Pages.Measure);
    AddItem(defaults, kCounterTitleId, Pages.Counter);
    AddItem(defaults, kChartTitleId, Pages.Chart);
    defaults->setExpanded(true);
    QTreeWidgetItem* design = AddItem(nullptr, kDesignTitleId, DesignPage);
    design->setExpanded(true);

    banner_ = new OptionBanner(this);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(DialogText(kDialogId, 1), QDialogButtonBox::AcceptRole);
    buttons->addButton(DialogText(kDialogId, 2), QDialogButtonBox::RejectRole);
    // Enter in the dialog presses OK, except where the introduction or design page has the keys
    // and takes Return itself.
    ok->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &COptionDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &COptionDlg::reject);

    auto* right = new QVBoxLayout;
    right->addWidget(banner_);
    right->addWidget(stack_, 1);
    auto* body = new QHBoxLayout;
    body->addWidget(tree_);
    body->addLayout(right, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(body, 1);
    layout->addWidget(buttons);
    // The dialog is fixed at its layout's size and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(tree_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        if (item == nullptr) return;
        // Only the new item is used; an item without a page pointer changes nothing.
        if (auto* page = static_cast<QWidget*>(item->data(0, Qt::UserRole).value<void*>())) ShowOptionPage(page);
    });
    // The default page and its banner title are set directly; selecting its item next shows the
    // same page again.
    ShowOptionPage(DefaultPage);
    tree_->setCurrentItem(defaults);
}

QTreeWidgetItem* COptionDlg::AddItem(QTreeWidgetItem* parent, uint32_t titleId, QWidget* page) {
    // A null parent makes a top-level item of the tree.
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree_);
    item->setText(0, Lang(titleId));
    // The page pointer is stored untyped in the item, and the selection handler casts it back to
    // QWidget.
    item->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<void*>(page)));
    item->setData(0, Qt::UserRole + 1, titleId);
    return item;
}

void COptionDlg::ShowOptionPage(QWidget* page) {
    if (page == nullptr) return;
    current_ = page;
    stack_->setCurrentWidget(page);
    // Parallel arrays: the title at index i belongs to the page at index i; a page not in the list
    // keeps the banner's current title.
    const uint32_t titles[] = {kIntroTitleId, kCaptureTitleId, kSaveTitleId,   kRecTitleId,
                               kMeasureTitleId, kCounterTitleId, kChartTitleId, kDesignTitleId};
    const QWidget* pages[] = {DefaultPage, Pages.Capture, Pages.Save,  Pages.Rec,
                              Pages.Measure, Pages.Counter, Pages.Chart, DesignPage};
    for (size_t i = 0; i < std::size(pages); ++i)
        if (pages[i] == page) banner_->SetTitle(Lang(titles[i]));
}

// Each page stores its controls into its own Settings before that block is copied, so the
// application receives what is on screen.
void COptionDlg::StoreOptionPages() {
    Pages.Capture->Store();
    app_.CaptureSettings = Pages.Capture->Settings;
    Pages.Save->Store();
    app_.ImageSaveSettings = Pages.Save->Settings;
    Pages.Rec->Store();
    app_.RecSettings = Pages.Rec->Settings;
    Pages.Measure->Store();
    app_.MeasureSettings = Pages.Measure->Settings;
    Pages.Counter->Store();
    app_.CounterSettings = Pages.Counter->Settings;
    Pages.Chart->Store();
    app_.ChartSettings = Pages.Chart->Settings;
}

// Cancel is left to QDialog, so the default blocks are copied only on OK.
void COptionDlg::accept() {
    StoreOptionPages();
    QDialog::accept();
}

void RunOptionDialog(CLumekApp& app, QWidget* owner) {
    // The dialog lives on the stack and is destroyed when exec returns.
    COptionDlg dlg(app, owner);
    dlg.exec();
}
