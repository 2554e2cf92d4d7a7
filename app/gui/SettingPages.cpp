/*
 * Builds the settings pages for camera, monitoring, saving, recording, measurement and chart,
 * together with the small controls they use. Each page is a CSettingPage that holds its own copy
 * of one settings block in Settings. MakePage copies the block in and then calls Reload, which
 * fills the controls from that copy. Store later reads the controls back into Settings, passes the
 * block to ClampTypedValues and writes some of the resulting numbers back into their controls. The
 * mail settings action is a function set once through SetMailSettingsRunner and shared by every
 * monitoring page, and Return or Escape on any page goes to OnPageOk or OnPageCancel.
 */
#include "app/gui/SettingPages.h"

#include "app/LumekApp.h"
#include "app/gui/FileDialogs.h"
#include "imaging/gui/QtCanvas.h"
#include "platform/Text.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QFontDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include <climits>

namespace {

// String ids of the pages' lists and file dialog.
constexpr uint32_t kWaveTitleId = 7101;
constexpr uint32_t kWaveFilterId = 7102;
// Text of the warning shown when a chosen path is longer than the edits may hold; the refused path
// is appended on the next line.
constexpr uint32_t kPathTooLongId = 5904;
constexpr uint32_t kMixTypeFirstId = 7103;     // palette, red, green, blue
constexpr uint32_t kSecondsId = 5601;          // seconds, minutes, hours
constexpr uint32_t kDecimalsFirstId = 5604;    // integer, one, two decimals
constexpr uint32_t kAtOrAboveId = 5607;        // at or above, at or below

// The font dialog of the measurement page: its title and colour button.
constexpr uint32_t kFontTitleControl = 9007;
constexpr uint32_t kTextColorControl = 9008;
// The window's settings dialog, whose OK and Cancel texts the font dialog uses.
constexpr uint32_t kSettingsDialogId = 156;

// Drawn by FontSample in the stored font and colour as a preview of the measurement texts.
constexpr const char* kFontSampleText = "0123456789";
// The longest text the path and name edits take (the blocks' 260 characters
// with the terminator).
constexpr int kMaxTextChars = int(kPathChars) - 1;

// Looks up a language string by id and converts it from std::string, read as UTF-8 by
// QString::fromStdString.
QString Lang(uint32_t id) { return QString::fromStdString(LoadLangString(id)); }

// With no application object this returns an empty string, so pages built without one get blank
// captions instead of failing.
QString DialogText(uint32_t dialogId, uint32_t controlId) {
    const CLumekApp* app = TheApp();
    return app ? QString::fromStdString(app->LoadDialogText(dialogId, controlId)) : QString();
}

// Only the red, green and blue parts of a ColorRef are carried over; the QColor is fully opaque.
QColor ToQColor(ColorRef c) { return QColor(RedOf(c), GreenOf(c), BlueOf(c)); }
// QColor's red(), green() and blue() are 0 to 255, so the casts to uint8_t lose nothing.
ColorRef ToColorRef(const QColor& c) { return MakeRgb(uint8_t(c.red()), uint8_t(c.green()), uint8_t(c.blue())); }

std::string TextOf(const QLineEdit* edit) { return edit->text().toStdString(); }
// The whole edit text goes to ParseTypedInt; the validators below only limit which characters can
// be typed.
int IntOf(const QLineEdit* edit) { return ParseTypedInt(TextOf(edit)); }
// A spin's number, taking text still being typed.
int SpinValue(QSpinBox* spin) {
    // Commits text the user typed but has not confirmed yet. Without it, value() would still hold
    // the previous number and Store would save that instead of what the spin shows.
    spin->interpretText();
    return spin->value();
}
QString IntText(int value) { return QString::number(value); }

// digitsOnly allows only 0 to 9; otherwise one leading + or - is also allowed. Both patterns also
// accept an empty edit and a lone sign, because every part is optional.
QLineEdit* NumberEdit(QWidget* parent, bool digitsOnly) {
    auto* e = new QLineEdit(parent);
    e->setValidator(new QRegularExpressionValidator(
        QRegularExpression(digitsOnly ? QStringLiteral("[0-9]*") : QStringLiteral("[-+]?[0-9]*")), e));
    e->setMaximumWidth(80);
    return e;
}

QLineEdit* TextEdit(QWidget* parent) {
    auto* e = new QLineEdit(parent);
    // Limits typed text to the same length that TakeChosenPath allows for a path picked in a
    // dialog.
    e->setMaxLength(kMaxTextChars);
    return e;
}

// A path chosen in a file or folder dialog goes into its edit whole, or not
// at all: a path longer than the blocks hold is refused and the user told.
void TakeChosenPath(QWidget* owner, QLineEdit* edit, const std::string& path) {
    // CutUtf8Chars shortens the path to at most kMaxTextChars characters. If that changed its byte
    // size, the path did not fit, so the edit is left as it was. For example, a path one character
    // over the limit comes back shorter and is refused.
    if (pyr::CutUtf8Chars(path, size_t(kMaxTextChars)).size() != path.size()) {
        QMessageBox::warning(owner, QStringLiteral("Pyravelle"),
                             Lang(kPathTooLongId) + QLatin1Char('\n') + QString::fromStdString(path));
        return;
    }
    edit->setText(QString::fromStdString(path));
}

QLineEdit* DecimalEdit(QWidget* parent) {
    auto* e = new QLineEdit(parent);
    // Accepts an optional sign, digits and at most one decimal point, such as "-12.5", "+.5" or an
    // empty edit. ParseTypedDecimal reads the text when the page stores.
    e->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[-+]?[0-9]*\\.?[0-9]*")), e));
    e->setMaximumWidth(80);
    return e;
}

QPushButton* SmallButton(const QString& text, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    // With auto-default off, the button never becomes the one that Return presses, so Return
    // reaches the page's own key handling.
    b->setAutoDefault(false);
    // The width is the caption's width plus 16 pixels of margin, but at least 30. A 12-pixel
    // caption gives 30; a 40-pixel caption gives 56.
    b->setFixedWidth(std::max(30, b->fontMetrics().horizontalAdvance(text) + 16));
    return b;
}

// A row of widgets, left-aligned.
QHBoxLayout* Row(std::initializer_list<QWidget*> widgets) {
    auto* row = new QHBoxLayout;
    for (QWidget* w : widgets) row->addWidget(w);
    // The trailing stretch takes the spare width, which keeps the widgets packed on the left.
    row->addStretch(1);
    return row;
}

// A radio group whose buttons carry the indexes 0, 1, ...
QButtonGroup* RadioGroup(QWidget* parent, const std::vector<QRadioButton*>& buttons) {
    auto* group = new QButtonGroup(parent);
    // Each button's id is its position in the vector, so checkedId() returns the stored index
    // directly.
    for (size_t i = 0; i < buttons.size(); ++i) group->addButton(buttons[i], int(i));
    return group;
}

// The index of the checked button, or -1.
int CheckedIndex(const QButtonGroup* group) { return group->checkedId(); }
// Checks the button whose id equals index. An index with no button, such as -1 or a stored value
// past the end, leaves the whole group unchecked.
void CheckIndex(QButtonGroup* group, int index) {
    if (QAbstractButton* b = group->button(index)) {
        b->setChecked(true);
        return;
    }
    // No such button: none checked.
    group->setExclusive(false);
    for (QAbstractButton* b : group->buttons()) b->setChecked(false);
    group->setExclusive(true);
}

// Item i gets the string with id firstId + i. For example, kSecondsId with a count of 3 gives
// seconds, minutes and hours at indexes 0, 1 and 2.
void FillList(QComboBox* list, uint32_t firstId, int count) {
    for (int i = 0; i < count; ++i) list->addItem(Lang(firstId + uint32_t(i)));
}
// A list's index for a stored value; a value outside the items selects none.
void SelectIndex(QComboBox* list, int index) { list->setCurrentIndex(index >= 0 && index < list->count() ? index : -1); }

// One runner shared by every page, kept in a function-local static. It stays empty until
// SetMailSettingsRunner sets it, and ApplyEnables and OnMailSettings test whether it is empty.
std::function<void(QWidget*)>& MailRunner() {
    static std::function<void(QWidget*)> runner;
    return runner;
}

// The font dialog with a colour button of ours: the system's font choice has
// no colour, the measurement texts have one.
class FontColorDialog final : public QDialog {
public:
    // Embeds a Qt font dialog without its own buttons and adds a colour button, a swatch and
    // OK/Cancel below it. colour_ is the working colour and is read through ChosenColour after
    // exec returns.
    FontColorDialog(const LogFont& font, ColorRef colour, QWidget* parent) : QDialog(parent), colour_(colour) {
        setWindowTitle(DialogText(CSetMeasureDlg::kDialogId, kFontTitleControl));
        fonts_ = new QFontDialog(QtFontOf(font), this);
        // A non-native dialog with no buttons, given plain widget flags on the next line, can sit
        // inside this dialog's layout as a child instead of opening its own window.
        fonts_->setOptions(QFontDialog::NoButtons | QFontDialog::DontUseNativeDialog);
        fonts_->setWindowFlags(Qt::Widget);
        auto* colourButton = new QPushButton(DialogText(CSetMeasureDlg::kDialogId, kTextColorControl), this);
        colourButton->setAutoDefault(false);
        swatch_ = new QLabel(this);
        swatch_->setFixedSize(40, 20);
        swatch_->setFrameShape(QFrame::Box);
        ShowColour();
        // An invalid colour from QColorDialog means the user cancelled, so colour_ and the swatch
        // keep their current value.
        connect(colourButton, &QPushButton::clicked, this, [this] {
            const QColor c = QColorDialog::getColor(ToQColor(colour_), this);
            if (!c.isValid()) return;
            colour_ = ToColorRef(c);
            ShowColour();
        });
        // OK and Cancel in the program's language, as the settings dialog words them.
        auto* buttons = new QDialogButtonBox(this);
        // Control ids 1 and 2 of the settings dialog give the OK and Cancel captions. OK is the
        // default button, so Return accepts the dialog.
        buttons->addButton(DialogText(kSettingsDialogId, 1), QDialogButtonBox::AcceptRole)->setDefault(true);
        buttons->addButton(DialogText(kSettingsDialogId, 2), QDialogButtonBox::RejectRole);
        connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(fonts_);
        auto* row = new QHBoxLayout;
        row->addWidget(colourButton);
        row->addWidget(swatch_);
        row->addStretch(1);
        row->addWidget(buttons);
        layout->addLayout(row);
    }
    // Returns the embedded dialog's current selection. FontSample reads it both before and after
    // exec to tell whether the user changed the font.
    QFont ChosenFont() const { return fonts_->currentFont(); }
    ColorRef ChosenColour() const { return colour_; }

private:
    void ShowColour() {
        // The swatch shows colour_ through a style sheet background, written as #rrggbb by
        // QColor::name().
        swatch_->setStyleSheet(QStringLiteral("background-color: %1").arg(ToQColor(colour_).name()));
    }
    QFontDialog* fonts_ = nullptr;
    QLabel* swatch_ = nullptr;
    ColorRef colour_;
};

} // namespace

// Replaces the shared runner. A page that already exists picks up the change the next time
// ApplyEnables runs, because that is where its mail button is enabled or disabled.
void SetMailSettingsRunner(std::function<void(QWidget* owner)> runner) { MailRunner() = std::move(runner); }

// ---------------------------------------------------------------------------
// Controls

RangeSpinBox::RangeSpinBox(int low, int high, QWidget* parent) : QSpinBox(parent), low_(low), high_(high) {
    // Qt's own range is left as wide as int allows, so typed values are never cut by the spin box.
    // low_ and high_ only bound the arrows, and each page's Store passes typed values to
    // ClampTypedValues.
    setRange(INT_MIN, INT_MAX);
    setMaximumWidth(100);
}

void RangeSpinBox::stepBy(int steps) {
    // The sum is done in 64 bits so that a value near INT_MAX plus a step cannot overflow. A typed
    // 2 in a 5 to 3000 spin becomes 5 on one up step, because clamp(3, 5, 3000) is 5.
    const int64_t next = std::clamp<int64_t>(int64_t(value()) + steps, low_, high_);
    setValue(int(next));
    // Selecting the new text lets the next keystroke replace it.
    selectAll();
}

QAbstractSpinBox::StepEnabled RangeSpinBox::stepEnabled() const {
    StepEnabled e = StepNone;
    // Each arrow is offered only while there is room in that direction. A typed value above high_
    // disables the up arrow but leaves the down arrow enabled.
    if (value() < high_) e |= StepUpEnabled;
    if (value() > low_) e |= StepDownEnabled;
    return e;
}

ChartIntervalSpinBox::ChartIntervalSpinBox(QWidget* parent) : QSpinBox(parent) {
    // The spin's values are positions, from 0 to kTypedMaxChartIntervalPosition. ChartIntervalText
    // and ChartIntervalFromText convert between a position and the text shown.
    setRange(0, kTypedMaxChartIntervalPosition);
    setMaximumWidth(80);
}

QString ChartIntervalSpinBox::textFromValue(int value) const {
    return QString::fromStdString(ChartIntervalText(value));
}

int ChartIntervalSpinBox::valueFromText(const QString& text) const {
    return ChartIntervalFromText(text.toStdString());
}

QValidator::State ChartIntervalSpinBox::validate(QString& input, int&) const {
    // Accepts digits with at most one decimal point, with surrounding spaces allowed, including
    // empty text. It never returns Intermediate, so any keystroke that breaks this pattern is
    // refused outright.
    static const QRegularExpression number(QStringLiteral("^\\s*[0-9]*(\\.[0-9]*)?\\s*$"));
    return number.match(input).hasMatch() ? QValidator::Acceptable : QValidator::Invalid;
}

ColorSample::ColorSample(QWidget* parent) : QFrame(parent) {
    setFrameShape(QFrame::Box);
    setFixedSize(48, 20);
    setCursor(Qt::PointingHandCursor);
}

void ColorSample::SetColor(ColorRef colour) {
    colour_ = colour;
    update();
}

// The fill is inset by one pixel, and the painter is closed in its own scope before QFrame draws
// the box. The frame is therefore painted on top of the fill, without two painters open on the
// widget at once.
void ColorSample::paintEvent(QPaintEvent* event) {
    {
        QPainter p(this);
        p.fillRect(rect().adjusted(1, 1, -1, -1), ToQColor(colour_));
    }
    QFrame::paintEvent(event);
}

void ColorSample::mouseReleaseEvent(QMouseEvent* event) {
    // Only a left-button release inside the widget counts. A press dragged out and released
    // elsewhere does nothing.
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
    const QColor c = QColorDialog::getColor(ToQColor(colour_), this);
    if (!c.isValid()) return;  // cancelled: nothing changes
    SetColor(ToColorRef(c));
    // ColorChanged is emitted only for a colour the user picked; SetColor called from Reload emits
    // nothing.
    emit ColorChanged();
}

FontSample::FontSample(QWidget* parent) : QFrame(parent) {
    setFrameShape(QFrame::Box);
    setMinimumSize(160, 36);
    setCursor(Qt::PointingHandCursor);
}

void FontSample::SetFont(const LogFont& font, ColorRef colour) {
    font_ = font;
    colour_ = colour;
    update();
}

void FontSample::paintEvent(QPaintEvent* event) {
    // The frame is drawn first and the sample text after it, clipped to the inside so a large font
    // cannot paint over the border.
    QFrame::paintEvent(event);
    QPainter p(this);
    const QRect inside = rect().adjusted(1, 1, -1, -1);
    p.setClipRect(inside);
    p.setFont(QtFontOf(font_));
    p.setPen(ToQColor(colour_));
    p.drawText(inside, Qt::AlignLeft | Qt::AlignTop, QString::fromLatin1(kFontSampleText));
}

void FontSample::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
    // The dialog opens with the sample's current font and colour.
    FontColorDialog dlg(font_, colour_, this);
    // The font as the dialog shows it first: a face the system lacks, or a
    // size between the dialog's points, is kept unless the user chose another.
    const QFont shown = dlg.ChosenFont();
    if (dlg.exec() != QDialog::Accepted) return;
    const QFont chosen = dlg.ChosenFont();
    // If the font equals the one first shown, font_ is kept as stored. Otherwise LogFontOf builds
    // the new font from the chosen QFont and the old font_. The colour is always taken from the
    // dialog.
    SetFont(chosen == shown ? font_ : LogFontOf(chosen, font_), dlg.ChosenColour());
    emit FontChanged();
}

namespace {

template <class Page, class Block>
Page* MakePage(QWidget* parent, const Block& block) {
    // Settings must be set before Reload, because Reload fills every control from it.
    auto* page = new Page(parent);
    page->Settings = block;
    page->Reload();
    return page;
}

} // namespace

// Builds all six pages under one parent, each holding its own copy of its block from blocks.
void SettingPageSet::Create(QWidget* parent, const SettingsBlocks& blocks) {
    Capture = MakePage<CSetCaptureDlg>(parent, blocks.Capture);
    Counter = MakePage<CSetCounterDlg>(parent, blocks.Counter);
    Save = MakePage<CSetSaveDlg>(parent, blocks.ImageSave);
    Rec = MakePage<CSetRecDlg>(parent, blocks.Rec);
    Measure = MakePage<CSetMeasureDlg>(parent, blocks.Measure);
    Chart = MakePage<CSetChartDlg>(parent, blocks.Chart);
}

void BrowseSaveFolder(QWidget* owner, QLineEdit* folderEdit) {
    std::string path = TextOf(folderEdit);
    // The folder dialog starts at the edit's current text. A result of 1 means a folder was
    // chosen, and only then does the path go through TakeChosenPath.
    if (BrowseForFolder(owner, &path, int(kPathChars)) == 1) TakeChosenPath(owner, folderEdit, path);
}

// ---------------------------------------------------------------------------
// Every page

CSettingPage::CSettingPage(QWidget* parent) : QWidget(parent) {}

// Looks up a caption by control id within the dialog that DialogId names for this page.
QString CSettingPage::Text(uint32_t controlId) const { return DialogText(DialogId(), controlId); }

// Return and Enter go to OnPageOk and Escape goes to OnPageCancel. Accepting the event keeps it
// from also reaching the parent; all other keys get the default handling.
void CSettingPage::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        OnPageOk();
        event->accept();
        return;
    case Qt::Key_Escape:
        OnPageCancel();
        event->accept();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

// ---------------------------------------------------------------------------
// Camera page

CSetCaptureDlg::CSetCaptureDlg(QWidget* parent) : CSettingPage(parent) {
    auto* layout = new QVBoxLayout(this);

    auto* nuc = new QGroupBox(Text(9001), this);
    auto* nucLayout = new QVBoxLayout(nuc);
    PeriodicBox = new QCheckBox(Text(1083), nuc);
    // The arrows step between 5 and 3000; see RangeSpinBox for what happens to typed values.
    NucTimeEdit = new RangeSpinBox(5, 3000, nuc);
    nucLayout->addLayout(Row({PeriodicBox, NucTimeEdit, new QLabel(Text(9002), nuc)}));
    TemperatureBox = new QCheckBox(Text(1084), nuc);
    nucLayout->addWidget(TemperatureBox);
    OffBox = new QCheckBox(Text(1085), nuc);
    nucLayout->addWidget(OffBox);
    layout->addWidget(nuc);

    auto* rate = new QGroupBox(Text(9003), this);
    auto* rateLayout = new QVBoxLayout(rate);
    FpsEdit = new RangeSpinBox(1, 60, rate);
    rateLayout->addLayout(Row({FpsEdit, new QLabel(Text(9004), rate)}));
    AverageBox = new QCheckBox(Text(1013), rate);
    AverageEdit = new RangeSpinBox(2, 60, rate);
    rateLayout->addLayout(Row({AverageBox, AverageEdit, new QLabel(Text(9005), rate)}));
    layout->addWidget(rate);

    auto* inside = new QGroupBox(Text(9006), this);
    auto* insideLayout = new QVBoxLayout(inside);
    InsideBox = new QCheckBox(Text(1014), inside);
    insideLayout->addWidget(InsideBox);
    InsideTimeEdit = new RangeSpinBox(5, 10800, inside);
    insideLayout->addLayout(Row({new QLabel(Text(9007), inside), InsideTimeEdit, new QLabel(Text(9008), inside)}));
    InsideTEdit = new RangeSpinBox(0, 100, inside);
    insideLayout->addLayout(Row({new QLabel(Text(9009), inside), InsideTEdit, new QLabel(Text(9010), inside)}));
    layout->addWidget(inside);
    layout->addStretch(1);

    // The periodic and temperature checks are recorded in Settings through RememberNucBox (index 0
    // and 1) as soon as they are clicked, not when Store runs.
    connect(PeriodicBox, &QCheckBox::clicked, this, [this](bool on) { RememberNucBox(Settings, 0, on); });
    connect(TemperatureBox, &QCheckBox::clicked, this, [this](bool on) { RememberNucBox(Settings, 1, on); });
    connect(OffBox, &QCheckBox::clicked, this, [this] { ApplyOffBox(); });
}

void CSetCaptureDlg::ApplyOffBox() {
    // A checked Off box disables the periodic and temperature checks but leaves their check marks
    // as they were.
    const bool on = !OffBox->isChecked();
    PeriodicBox->setEnabled(on);
    TemperatureBox->setEnabled(on);
}

void CSetCaptureDlg::Reload() {
    // NucBoxesFromSettings turns Settings into the three check states. setChecked emits no clicked
    // signal, so the RememberNucBox handlers do not run here and ApplyOffBox has to be called
    // explicitly.
    const NucBoxes boxes = NucBoxesFromSettings(Settings);
    PeriodicBox->setChecked(boxes.periodic);
    TemperatureBox->setChecked(boxes.onTemperature);
    OffBox->setChecked(boxes.off);
    ApplyOffBox();
    NucTimeEdit->setValue(Settings.NucTime);
    FpsEdit->setValue(Settings.Fps);
    AverageBox->setChecked(Settings.AverageFlg != 0);
    AverageEdit->setValue(Settings.AverageCount);
    InsideBox->setChecked(Settings.InsideFlg != 0);
    InsideTimeEdit->setValue(Settings.InsideTime);
    InsideTEdit->setValue(Settings.InsideT);
}

void CSetCaptureDlg::Store() {
    // The check states go through StoreNucBoxes, while spin values are committed through SpinValue
    // before being read.
    StoreNucBoxes(Settings, {PeriodicBox->isChecked(), TemperatureBox->isChecked(), OffBox->isChecked()});
    Settings.NucTime = SpinValue(NucTimeEdit);
    Settings.Fps = SpinValue(FpsEdit);
    Settings.AverageFlg = AverageBox->isChecked() ? 1 : 0;
    Settings.AverageCount = SpinValue(AverageEdit);
    Settings.InsideFlg = InsideBox->isChecked() ? 1 : 0;
    Settings.InsideTime = SpinValue(InsideTimeEdit);
    Settings.InsideT = SpinValue(InsideTEdit);
    // After clamping, the clamped numbers are written back to the spins on the next lines, so the
    // page shows what was saved.
    ClampTypedValues(Settings);
    // Show what was stored.
    NucTimeEdit->setValue(Settings.NucTime);
    FpsEdit->setValue(Settings.Fps);
    AverageEdit->setValue(Settings.AverageCount);
    InsideTimeEdit->setValue(Settings.InsideTime);
}

// Enables or disables the averaging check and its count together; the shown state is not changed.
void CSetCaptureDlg::EnableAveraging(bool on) {
    AverageBox->setEnabled(on);
    AverageEdit->setEnabled(on);
}

// ---------------------------------------------------------------------------
// Monitoring page

CSetCounterDlg::CSetCounterDlg(QWidget* parent) : CSettingPage(parent) {
    auto* layout = new QVBoxLayout(this);
    // Passing false lets the time edit take a sign.
    TimeEdit = NumberEdit(this, false);
    layout->addLayout(Row({new QLabel(Text(9001), this), TimeEdit, new QLabel(Text(9002), this)}));

    auto* band = new QGroupBox(Text(9003), this);
    auto* bandLayout = new QGridLayout(band);
    MaxOnBox = new QCheckBox(Text(1049), band);
    MaxEdit = DecimalEdit(band);
    bandLayout->addWidget(MaxOnBox, 0, 0);
    bandLayout->addLayout(Row({MaxEdit, new QLabel(Text(9004), band)}), 0, 1);
    MinOnBox = new QCheckBox(Text(1048), band);
    MinEdit = DecimalEdit(band);
    bandLayout->addWidget(MinOnBox, 1, 0);
    bandLayout->addLayout(Row({MinEdit, new QLabel(Text(9005), band)}), 1, 1);
    layout->addWidget(band);

    auto* size = new QGroupBox(Text(9006), this);
    auto* sizeLayout = new QGridLayout(size);
    MinSizeEdit = NumberEdit(size, false);
    MaxSizeEdit = NumberEdit(size, false);
    sizeLayout->addWidget(new QLabel(Text(9007), size), 0, 0);
    sizeLayout->addLayout(Row({MinSizeEdit, new QLabel(Text(9008), size)}), 0, 1);
    sizeLayout->addWidget(new QLabel(Text(9009), size), 1, 0);
    sizeLayout->addLayout(Row({MaxSizeEdit, new QLabel(Text(9010), size)}), 1, 1);
    layout->addWidget(size);

    LineColor = new ColorSample(this);
    layout->addLayout(Row({new QLabel(Text(9011), this), LineColor}));
    MixBox = new QCheckBox(Text(1052), this);
    layout->addWidget(MixBox);
    MixTypeList = new QComboBox(this);
    // Four mix types, at indexes 0 to 3.
    FillList(MixTypeList, kMixTypeFirstId, 4);
    layout->addLayout(Row({new QLabel(Text(9012), this), MixTypeList}));

    auto* actions = new QGroupBox(Text(9013), this);
    auto* actionLayout = new QVBoxLayout(actions);
    WaveBox = new QCheckBox(Text(1055), actions);
    actionLayout->addWidget(WaveBox);
    WaveEdit = TextEdit(actions);
    WaveBrowse = SmallButton(Text(1057), actions);
    auto* waveRow = new QHBoxLayout;
    waveRow->addWidget(WaveEdit, 1);
    waveRow->addWidget(WaveBrowse);
    actionLayout->addLayout(waveRow);
    IoBox = new QCheckBox(Text(1058), actions);
    actionLayout->addWidget(IoBox);
    MailBox = new QCheckBox(Text(1059), actions);
    MailButton = new QPushButton(Text(1075), actions);
    MailButton->setAutoDefault(false);
    actionLayout->addLayout(Row({MailBox, MailButton}));
    layout->addWidget(actions);
    layout->addStretch(1);

    // Each check updates its enabling as soon as it is clicked.
    connect(MaxOnBox, &QCheckBox::clicked, this, [this] { ApplyEnables(); });
    connect(MinOnBox, &QCheckBox::clicked, this, [this] { ApplyEnables(); });
    connect(MixBox, &QCheckBox::clicked, this, [this] { ApplyEnables(); });
    connect(WaveBrowse, &QPushButton::clicked, this, [this] { OnWaveBrowse(); });
    connect(MailButton, &QPushButton::clicked, this, [this] { OnMailSettings(); });
}

void CSetCounterDlg::ApplyEnables() {
    MaxEdit->setEnabled(MaxOnBox->isChecked());
    MinEdit->setEnabled(MinOnBox->isChecked());
    MixTypeList->setEnabled(MixBox->isChecked());
    // The mail button is enabled only when a runner has been set.
    MailButton->setEnabled(bool(MailRunner()));
}

void CSetCounterDlg::OnWaveBrowse() {
    std::string path = TextOf(WaveEdit);
    // The file dialog starts at the current text, with the wave title and filter strings. A result
    // of 1 means a file was chosen.
    if (ShowFileDialog(this, &path, LoadLangString(kWaveTitleId), LoadLangString(kWaveFilterId), 1) == 1)
        TakeChosenPath(this, WaveEdit, path);
}

void CSetCounterDlg::OnMailSettings() {
    // The runner is copied before it is called, so the function being run stays alive even if
    // SetMailSettingsRunner replaces the shared one during the call.
    const auto runner = MailRunner();
    if (!runner) return;
    runner(this);
    // The mail dialog edits the application's quiet time; this page's copy
    // takes it over, so the host's OK does not write the old one back.
    if (const CLumekApp* app = TheApp()) Settings.MailWait = app->CounterSettings.MailWait;
}

void CSetCounterDlg::Reload() {
    TimeEdit->setText(IntText(Settings.Time));
    MaxOnBox->setChecked(Settings.MaxOn != 0);
    // FormatTypedDecimal turns the stored limits into the text shown in the edits.
    MaxEdit->setText(QString::fromStdString(FormatTypedDecimal(Settings.TargetCelsiusMax)));
    MinOnBox->setChecked(Settings.MinOn != 0);
    MinEdit->setText(QString::fromStdString(FormatTypedDecimal(Settings.TargetCelsiusMin)));
    MinSizeEdit->setText(IntText(Settings.MinSize));
    MaxSizeEdit->setText(IntText(Settings.MaxSize));
    LineColor->SetColor(Settings.LineColor);
    MixBox->setChecked(Settings.Mix != 0);
    // A MixType outside 0 to 3 leaves the list with no selection.
    SelectIndex(MixTypeList, Settings.MixType);
    WaveBox->setChecked(Settings.Wave != 0);
    WaveEdit->setText(QString::fromStdString(Settings.szWave));
    IoBox->setChecked(Settings.IO != 0);
    MailBox->setChecked(Settings.Mail != 0);
    // setChecked emits no clicked signal, so the enabling has to be recomputed here once all the
    // checks are set.
    ApplyEnables();
}

void CSetCounterDlg::Store() {
    Settings.Time = IntOf(TimeEdit);
    Settings.MaxOn = MaxOnBox->isChecked() ? 1 : 0;
    Settings.TargetCelsiusMax = ParseTypedDecimal(TextOf(MaxEdit));
    Settings.MinOn = MinOnBox->isChecked() ? 1 : 0;
    Settings.TargetCelsiusMin = ParseTypedDecimal(TextOf(MinEdit));
    Settings.MinSize = IntOf(MinSizeEdit);
    Settings.MaxSize = IntOf(MaxSizeEdit);
    Settings.LineColor = LineColor->Color();
    Settings.Mix = MixBox->isChecked() ? 1 : 0;
    // When no item is selected, the stored MixType is kept. A loaded 7 shows no selection and is
    // saved as 7 again.
    if (MixTypeList->currentIndex() >= 0) Settings.MixType = MixTypeList->currentIndex();
    Settings.Wave = WaveBox->isChecked() ? 1 : 0;
    Settings.szWave = TextOf(WaveEdit);
    Settings.IO = IoBox->isChecked() ? 1 : 0;
    Settings.Mail = MailBox->isChecked() ? 1 : 0;
    // Only the three integer edits are rewritten with the clamped values.
    ClampTypedValues(Settings);
    TimeEdit->setText(IntText(Settings.Time));
    MinSizeEdit->setText(IntText(Settings.MinSize));
    MaxSizeEdit->setText(IntText(Settings.MaxSize));
}

// ---------------------------------------------------------------------------
// Saving page

namespace {

// Naming by time or number, base name and the five formats of one kind of
// saving, as the saving page shows them twice.
struct NamingControls {
    // Ids 0 and 1: name by time or by number.
    QButtonGroup* naming;
    QLineEdit* base;
    // Ids 0 to 4, one for each of the five formats.
    QButtonGroup* type;
};

// The two naming radios use the text ids byTime and byTime + 1, and the five format radios use
// firstType to firstType + 4. Manual saving passes 2205 and 2215, giving 2205 and 2206 and then
// 2215 to 2219.
NamingControls AddNamingControls(QWidget* box, QVBoxLayout* layout, const std::function<QString(uint32_t)>& text,
                                 uint32_t byTime, uint32_t baseLabel, uint32_t formatLabel, uint32_t firstType) {
    auto* time = new QRadioButton(text(byTime), box);
    auto* number = new QRadioButton(text(byTime + 1), box);
    NamingControls c;
    c.naming = RadioGroup(box, {time, number});
    c.base = TextEdit(box);
    layout->addLayout(Row({time, number}));
    auto* baseRow = new QHBoxLayout;
    baseRow->addWidget(new QLabel(text(baseLabel), box));
    baseRow->addWidget(c.base, 1);
    layout->addLayout(baseRow);
    std::vector<QRadioButton*> types;
    auto* typeRow = new QHBoxLayout;
    typeRow->addWidget(new QLabel(text(formatLabel), box));
    for (uint32_t i = 0; i < 5; ++i) {
        types.push_back(new QRadioButton(text(firstType + i), box));
        typeRow->addWidget(types.back());
    }
    typeRow->addStretch(1);
    layout->addLayout(typeRow);
    c.type = RadioGroup(box, types);
    return c;
}

// A radio group's index, or the stored value when no button is checked.
int IndexOr(const QButtonGroup* group, int stored) {
    const int i = CheckedIndex(group);
    // CheckedIndex returns -1 when no button is checked, and then the stored value is kept. A
    // stored 9 shows no checked button and is saved as 9 again.
    return i >= 0 ? i : stored;
}

} // namespace

CSetSaveDlg::CSetSaveDlg(QWidget* parent) : CSettingPage(parent) {
    // Lets the shared helper look up captions in this page's dialog.
    auto text = [this](uint32_t id) { return Text(id); };
    auto* layout = new QVBoxLayout(this);

    auto* byHand = new QGroupBox(Text(9001), this);
    auto* handLayout = new QVBoxLayout(byHand);
    NameFlgBox = new QCheckBox(Text(2214), byHand);
    handLayout->addWidget(NameFlgBox);
    const NamingControls hand = AddNamingControls(byHand, handLayout, text, 2205, 9002, 9003, 2215);
    NameNaming = hand.naming;
    NameBaseEdit = hand.base;
    NameType = hand.type;
    layout->addWidget(byHand);

    auto* automatic = new QGroupBox(Text(9004), this);
    auto* autoLayout = new QVBoxLayout(automatic);
    AutoFlgBox = new QCheckBox(Text(2213), automatic);
    autoLayout->addWidget(AutoFlgBox);
    // Digits only, so the automatic time and interval cannot be typed with a sign.
    AutoTimeEdit = NumberEdit(automatic, true);
    AutoIntervalEdit = NumberEdit(automatic, true);
    autoLayout->addLayout(Row({new QLabel(Text(9005), automatic), AutoTimeEdit, new QLabel(Text(9006), automatic),
                               AutoIntervalEdit, new QLabel(Text(9007), automatic)}));
    FolderEdit = TextEdit(automatic);
    FolderBrowse = SmallButton(Text(1014), automatic);
    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(new QLabel(Text(9008), automatic));
    folderRow->addWidget(FolderEdit, 1);
    folderRow->addWidget(FolderBrowse);
    autoLayout->addLayout(folderRow);
    // Automatic saving uses 2201 and 2202 for the naming radios and 2208 to 2212 for the formats.
    const NamingControls autoNaming = AddNamingControls(automatic, autoLayout, text, 2201, 9009, 9010, 2208);
    AutoNaming = autoNaming.naming;
    AutoBaseEdit = autoNaming.base;
    AutoType = autoNaming.type;
    layout->addWidget(automatic);
    layout->addStretch(1);

    connect(FolderBrowse, &QPushButton::clicked, this, [this] { BrowseSaveFolder(this, FolderEdit); });
}

void CSetSaveDlg::Reload() {
    NameFlgBox->setChecked(Settings.NameFlg != 0);
    // A stored index with no matching button leaves the group unchecked; see CheckIndex.
    CheckIndex(NameNaming, Settings.NameNaming);
    NameBaseEdit->setText(QString::fromStdString(Settings.NameBase));
    CheckIndex(NameType, Settings.NameType);
    AutoFlgBox->setChecked(Settings.AutoFlg != 0);
    AutoTimeEdit->setText(IntText(Settings.AutoTime));
    AutoIntervalEdit->setText(IntText(Settings.AutoInterval));
    FolderEdit->setText(QString::fromStdString(Settings.AutoszDir));
    CheckIndex(AutoNaming, Settings.AutoNaming);
    AutoBaseEdit->setText(QString::fromStdString(Settings.AutoBase));
    CheckIndex(AutoType, Settings.AutoType);
}

void CSetSaveDlg::Store() {
    Settings.NameFlg = NameFlgBox->isChecked() ? 1 : 0;
    // A group with nothing checked keeps the stored index; see IndexOr.
    Settings.NameNaming = IndexOr(NameNaming, Settings.NameNaming);
    Settings.NameBase = TextOf(NameBaseEdit);
    Settings.NameType = IndexOr(NameType, Settings.NameType);
    Settings.AutoFlg = AutoFlgBox->isChecked() ? 1 : 0;
    Settings.AutoTime = IntOf(AutoTimeEdit);
    Settings.AutoInterval = IntOf(AutoIntervalEdit);
    Settings.AutoszDir = TextOf(FolderEdit);
    Settings.AutoNaming = IndexOr(AutoNaming, Settings.AutoNaming);
    Settings.AutoBase = TextOf(AutoBaseEdit);
    Settings.AutoType = IndexOr(AutoType, Settings.AutoType);
    // Only the two automatic number edits are rewritten with the clamped values.
    ClampTypedValues(Settings);
    AutoTimeEdit->setText(IntText(Settings.AutoTime));
    AutoIntervalEdit->setText(IntText(Settings.AutoInterval));
}

// ---------------------------------------------------------------------------
// Recording page

namespace {

QDateTime PickerValue(const pyr::SystemTime& clock) {
    // The stored clock first goes through RecStartClockForPicker, and its fields are then built
    // into a date and time.
    const pyr::SystemTime t = RecStartClockForPicker(clock);
    const QDateTime value(QDate(t.year, t.month, t.day), QTime(t.hour, t.minute, t.second));
    if (value.isValid()) return value;
    // Fields that make no valid date or time, such as month 0, give the epoch in local time
    // instead.
    return QDateTime::fromSecsSinceEpoch(0);  // fields that make no date
}

pyr::SystemTime ClockOf(const QDateTime& value) {
    pyr::SystemTime t;
    const QDate d = value.date();
    const QTime h = value.time();
    t.year = uint16_t(d.year());
    t.month = uint16_t(d.month());
    // Qt numbers Monday 1 to Sunday 7. Taking the result modulo 7 makes Sunday 0 and leaves Monday
    // to Saturday as 1 to 6.
    t.dayOfWeek = uint16_t(d.dayOfWeek() % 7);  // Sunday 0
    t.day = uint16_t(d.day());
    t.hour = uint16_t(h.hour());
    t.minute = uint16_t(h.minute());
    t.second = uint16_t(h.second());
    // The picker shows whole seconds, so milliseconds are always stored as zero.
    t.milliseconds = 0;
    return t;
}

} // namespace

CSetRecDlg::CSetRecDlg(QWidget* parent) : CSettingPage(parent) {
    auto* layout = new QVBoxLayout(this);
    AutoBox = new QCheckBox(Text(1030), this);
    layout->addWidget(AutoBox);

    auto* start = new QGroupBox(Text(9001), this);
    auto* startLayout = new QGridLayout(start);
    auto* byTemperature = new QRadioButton(Text(1021), start);
    auto* byClock = new QRadioButton(Text(1023), start);
    StartKind = RadioGroup(start, {byTemperature, byClock});
    // The arrows step between -100 and 1000.
    StartTEdit = new RangeSpinBox(-100, 1000, start);
    StartTModeList = new QComboBox(start);
    // Two items, at or above and at or below, at indexes 0 and 1.
    FillList(StartTModeList, kAtOrAboveId, 2);
    StartClock = new QDateTimeEdit(start);
    // Only hours, minutes and seconds are shown, but ClockOf still stores the date part the picker
    // holds.
    StartClock->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    startLayout->addWidget(byTemperature, 0, 0);
    startLayout->addLayout(Row({StartTEdit, new QLabel(Text(9002), start), StartTModeList}), 0, 1);
    startLayout->addWidget(byClock, 1, 0);
    startLayout->addLayout(Row({StartClock}), 1, 1);
    layout->addWidget(start);

    auto* end = new QGroupBox(Text(9003), this);
    auto* endLayout = new QGridLayout(end);
    auto* endByTemperature = new QRadioButton(Text(1026), end);
    auto* endByTime = new QRadioButton(Text(1027), end);
    EndKind = RadioGroup(end, {endByTemperature, endByTime});
    EndTEdit = new RangeSpinBox(-100, 1000, end);
    EndTModeList = new QComboBox(end);
    FillList(EndTModeList, kAtOrAboveId, 2);
    EndTimeEdit = new RangeSpinBox(1, 10000, end);
    EndTimeModeList = new QComboBox(end);
    // Seconds, minutes and hours at indexes 0, 1 and 2.
    FillList(EndTimeModeList, kSecondsId, 3);
    endLayout->addWidget(endByTemperature, 0, 0);
    endLayout->addLayout(Row({EndTEdit, new QLabel(Text(9004), end), EndTModeList}), 0, 1);
    endLayout->addWidget(endByTime, 1, 0);
    endLayout->addLayout(Row({EndTimeEdit, EndTimeModeList}), 1, 1);
    layout->addWidget(end);

    FolderEdit = TextEdit(this);
    FolderBrowse = SmallButton(Text(1014), this);
    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(new QLabel(Text(9005), this));
    folderRow->addWidget(FolderEdit, 1);
    folderRow->addWidget(FolderBrowse);
    layout->addLayout(folderRow);
    auto* byTime = new QRadioButton(Text(2201), this);
    auto* byNumber = new QRadioButton(Text(2202), this);
    // Index 0 names by time and index 1 by number.
    Naming = RadioGroup(this, {byTime, byNumber});
    layout->addLayout(Row({byTime, byNumber}));
    BaseEdit = TextEdit(this);
    auto* baseRow = new QHBoxLayout;
    baseRow->addWidget(new QLabel(Text(9006), this));
    baseRow->addWidget(BaseEdit, 1);
    layout->addLayout(baseRow);
    StartLockBox = new QCheckBox(Text(1012), this);
    EndLockBox = new QCheckBox(Text(1013), this);
    layout->addWidget(StartLockBox);
    layout->addWidget(EndLockBox);
    layout->addStretch(1);

    connect(FolderBrowse, &QPushButton::clicked, this, [this] { BrowseSaveFolder(this, FolderEdit); });
}

void CSetRecDlg::Reload() {
    AutoBox->setChecked(Settings.Auto != 0);
    CheckIndex(StartKind, Settings.Start);
    StartTEdit->setValue(Settings.StartT);
    SelectIndex(StartTModeList, Settings.StartTMode);
    // See PickerValue for stored fields that make no valid date.
    StartClock->setDateTime(PickerValue(Settings.RecStartClock));
    CheckIndex(EndKind, Settings.End);
    EndTEdit->setValue(Settings.EndT);
    SelectIndex(EndTModeList, Settings.EndTMode);
    EndTimeEdit->setValue(Settings.EndTime);
    SelectIndex(EndTimeModeList, Settings.EndTimeMode);
    FolderEdit->setText(QString::fromStdString(Settings.szDir));
    CheckIndex(Naming, Settings.Naming);
    BaseEdit->setText(QString::fromStdString(Settings.Base));
    StartLockBox->setChecked(Settings.StartLock != 0);
    EndLockBox->setChecked(Settings.EndLock != 0);
}

void CSetRecDlg::Store() {
    Settings.Auto = AutoBox->isChecked() ? 1 : 0;
    // Radio groups and lists with nothing chosen keep their stored values, the same way as on the
    // saving page.
    Settings.Start = IndexOr(StartKind, Settings.Start);
    Settings.StartT = SpinValue(StartTEdit);
    if (StartTModeList->currentIndex() >= 0) Settings.StartTMode = StartTModeList->currentIndex();
    Settings.RecStartClock = ClockOf(StartClock->dateTime());
    Settings.End = IndexOr(EndKind, Settings.End);
    Settings.EndT = SpinValue(EndTEdit);
    if (EndTModeList->currentIndex() >= 0) Settings.EndTMode = EndTModeList->currentIndex();
    Settings.EndTime = SpinValue(EndTimeEdit);
    if (EndTimeModeList->currentIndex() >= 0) Settings.EndTimeMode = EndTimeModeList->currentIndex();
    Settings.szDir = TextOf(FolderEdit);
    Settings.Naming = IndexOr(Naming, Settings.Naming);
    Settings.Base = TextOf(BaseEdit);
    Settings.StartLock = StartLockBox->isChecked() ? 1 : 0;
    Settings.EndLock = EndLockBox->isChecked() ? 1 : 0;
    // Only the end time spin is rewritten with the clamped value.
    ClampTypedValues(Settings);
    EndTimeEdit->setValue(Settings.EndTime);
}

// ---------------------------------------------------------------------------
// Measurement page

CSetMeasureDlg::CSetMeasureDlg(QWidget* parent) : CSettingPage(parent) {
    auto* layout = new QGridLayout(this);
    UnitList = new QComboBox(this);
    // Three items: integer, one decimal and two decimals.
    FillList(UnitList, kDecimalsFirstId, 3);
    layout->addWidget(new QLabel(Text(9001), this), 0, 0);
    layout->addLayout(Row({UnitList}), 0, 1);
    LineColor = new ColorSample(this);
    layout->addWidget(new QLabel(Text(9002), this), 1, 0);
    layout->addLayout(Row({LineColor}), 1, 1);
    LineSizeSpin = new QSpinBox(this);
    LineSizeSpin->setRange(kTypedMinMeasureLineSize, kTypedMaxMeasureLineSize);
    // A read-only text part means the value changes only by stepping, and setRange keeps it within
    // the typed minimum and maximum line size.
    LineSizeSpin->findChild<QLineEdit*>()->setReadOnly(true);  // the arrows only
    LineSizeSpin->setMaximumWidth(80);
    layout->addWidget(new QLabel(Text(9003), this), 2, 0);
    layout->addLayout(Row({LineSizeSpin, new QLabel(Text(9004), this)}), 2, 1);
    TextFont = new FontSample(this);
    layout->addWidget(new QLabel(Text(9005), this), 3, 0);
    layout->addWidget(TextFont, 3, 1);
    auto* hint = new QLabel(Text(9006), this);
    layout->addWidget(hint, 4, 0, 1, 2);
    layout->setColumnStretch(1, 1);
    layout->setRowStretch(5, 1);
}

void CSetMeasureDlg::Reload() {
    SelectIndex(UnitList, Settings.Unit);
    LineColor->SetColor(Settings.LineColor);
    LineSizeSpin->setValue(Settings.LineSize);
    TextFont->SetFont(Settings.Font, Settings.TextColor);
}

void CSetMeasureDlg::Store() {
    if (UnitList->currentIndex() >= 0) Settings.Unit = UnitList->currentIndex();
    Settings.LineColor = LineColor->Color();
    Settings.LineSize = SpinValue(LineSizeSpin);
    // The font and text colour come from FontSample, which changes them only when its dialog is
    // accepted.
    Settings.Font = TextFont->Font();
    Settings.TextColor = TextFont->TextColor();
    ClampTypedValues(Settings);
}

// ---------------------------------------------------------------------------
// Chart page

CSetChartDlg::CSetChartDlg(QWidget* parent) : CSettingPage(parent) {
    auto* layout = new QGridLayout(this);
    IntervalSpin = new ChartIntervalSpinBox(this);
    TimeUnitList = new QComboBox(this);
    // A count of 2 gives only seconds and minutes, at indexes 0 and 1.
    FillList(TimeUnitList, kSecondsId, 2);
    layout->addWidget(new QLabel(Text(9001), this), 0, 0);
    layout->addLayout(Row({IntervalSpin, TimeUnitList}), 0, 1);
    TUnitList = new QComboBox(this);
    // A count of 2 gives only integer and one decimal.
    FillList(TUnitList, kDecimalsFirstId, 2);
    layout->addWidget(new QLabel(Text(9002), this), 1, 0);
    layout->addLayout(Row({TUnitList}), 1, 1);
    FormatList = new QComboBox(this);
    // Item i shows ChartFormatSample for format i with TimeFormatTable[i], so the list index is
    // the stored Format.
    for (int i = 0; i < 6; ++i)
        FormatList->addItem(QString::fromStdString(ChartFormatSample(i, TimeFormatTable[size_t(i)])));
    layout->addWidget(new QLabel(Text(9003), this), 2, 0);
    layout->addLayout(Row({FormatList}), 2, 1);
    layout->setColumnStretch(1, 1);
    layout->setRowStretch(3, 1);
}

void CSetChartDlg::Reload() {
    // A stored MinTime outside the spin's positions shows as the nearest end. For example, -3
    // shows as 0, and the next Store saves 0.
    IntervalSpin->setValue(std::clamp(Settings.MinTime, 0, kTypedMaxChartIntervalPosition));
    SelectIndex(TimeUnitList, Settings.MinTimeUnit);
    SelectIndex(TUnitList, Settings.MinTUnit);
    SelectIndex(FormatList, Settings.Format);
}

void CSetChartDlg::Store() {
    // The position is committed from any typed text through valueFromText before it is read.
    Settings.MinTime = SpinValue(IntervalSpin);
    if (TimeUnitList->currentIndex() >= 0) Settings.MinTimeUnit = TimeUnitList->currentIndex();
    if (TUnitList->currentIndex() >= 0) Settings.MinTUnit = TUnitList->currentIndex();
    if (FormatList->currentIndex() >= 0) Settings.Format = FormatList->currentIndex();
    ClampTypedValues(Settings);
}
