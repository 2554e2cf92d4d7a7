/*
 * Implements the floating colour-box tool window: an AUTO/MANUAL toggle, a scale view and a colour
 * button placed at fixed dialog-unit rectangles in a fixed-size dialog. ColorScaleView paints what
 * the ColorScale draws into a bottom-up buffer and forwards its mouse input to the dialog. The
 * dialog passes that input to the ColorScale and turns its answers into repaints, cursor shapes
 * and main-window notifications. A repeating timer asks the scale each period, given whether the
 * pointer is over it, whether to repaint. The most recently constructed dialog is reachable
 * through Instance() until its destructor runs.
 */
#include "app/gui/ColorBoxDlg.h"
#include "app/gui/OneSizeWindow.h"

#include <QCursor>
#include <QFontMetrics>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTimerEvent>

#include "app/LumekApp.h"
#include "app/MainNotify.h"
#include "app/gui/DialogUnits.h"

namespace {

constexpr uint32_t kAutoTipId = 5101;
constexpr uint32_t kScaleTipId = 5102;
// The main window's colour box command ("...\nColour box"): its short name titles the window.
constexpr uint32_t kColorBoxCommandId = 142;
// The button captions are fixed Latin-1 texts, not loaded from the language.
const char* const kAutoText = "AUTO";
const char* const kManualText = "MANUAL";

// Placement of the controls in dialog units.
constexpr DialogRect kDialogSize{0, 0, 45, 290};
// The three controls stack without gaps: 12 + 266 + 12 units fill the dialog's 290-unit height,
// each spanning its full 45-unit width.
constexpr DialogRect kAutoPlace{0, 0, 45, 12};
constexpr DialogRect kScalePlace{0, 12, 45, 266};
constexpr DialogRect kColorPlace{0, 278, 45, 12};

// With no application object the scale gets a static empty link, so scale_ is always given a
// non-null link.
const ColorBoxLink* AppLink() {
    static const ColorBoxLink none;
    return TheApp() ? &TheApp()->ColorBoxLink : &none;
}

void Notify(int code) {
    if (CLumekApp* app = TheApp()) app->SendMainNotify(code, 0);
}

QString Text(uint32_t id) { return QString::fromStdString(LoadLangString(id)); }

// Only an instance's own destructor clears this, and only when it still points at that instance,
// so destroying an older dialog does not erase a newer one.
CColorBoxDlg* g_instance = nullptr;

} // namespace

// The scale's place: paints the scale buffer and hands its mouse input to
// the colour box.
class ColorScaleView final : public QWidget {
public:
    explicit ColorScaleView(CColorBoxDlg& box) : QWidget(&box), box_(box) { setMouseTracking(true); }

protected:
    void paintEvent(QPaintEvent*) override {
        // The buffer is recreated whenever the view's size differs from it; a Create result other
        // than 1 skips this paint.
        if (buffer_.Width() != width() || buffer_.Height() != height()) {
            if (buffer_.Create(width(), height(), 24) != 1) return;
        }
        box_.DrawScale(buffer_, true);
        // The buffer keeps its bottom row first.
        const QImage image(buffer_.Pixels(), buffer_.Width(), buffer_.Height(), buffer_.Stride(),
                           QImage::Format_BGR888);
        QPainter painter(this);
        // mirrored(false, true) flips vertically only, so the first buffer row lands at the bottom
        // of the view.
        painter.drawImage(0, 0, image.mirrored(false, true));
    }
    void mousePressEvent(QMouseEvent* e) override {
        const QPoint p = e->position().toPoint();
        box_.ScalePress(e->button(), p.x(), p.y());
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        const QPoint p = e->position().toPoint();
        box_.ScaleMove(p.x(), p.y());
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        box_.ScaleRelease(e->button());
        // After a release the cursor is recomputed for the pointer's point, except after a
        // right-button release.
        if (e->button() != Qt::RightButton) {
            const QPoint p = e->position().toPoint();
            box_.UpdateCursor(p.x(), p.y());
        }
    }
    // QWidget's default handling treats a double click as another press; this empty override drops
    // it, so the second click of a pair reaches the scale only as a release.
    void mouseDoubleClickEvent(QMouseEvent*) override {}

private:
    CColorBoxDlg& box_;
    ImageBuffer buffer_;
};

CColorBoxDlg::CColorBoxDlg(QWidget* owner) : QDialog(owner, Qt::Tool), scale_(AppLink()) {
    // The title is the text after the last newline of the command's string.
    setWindowTitle(Text(kColorBoxCommandId).section(QLatin1Char('\n'), -1));
    const DialogUnits units(font());
    // The size is fixed in dialog units, so it follows the dialog's font.
    setFixedSize(units.Map(kDialogSize).size());
    KeepOneSize(this);

    autoButton_ = new QPushButton(QString::fromLatin1(kAutoText), this);
    autoButton_->setCheckable(true);
    // AUTO starts checked; ShowAutoState later matches it to the current record.
    autoButton_->setChecked(true);
    autoButton_->setAutoDefault(false);
    autoButton_->setGeometry(units.Map(kAutoPlace));
    autoButton_->setToolTip(Text(kAutoTipId));
    connect(autoButton_, &QPushButton::clicked, this, &CColorBoxDlg::OnAutoClicked);

    view_ = new ColorScaleView(*this);
    view_->setGeometry(units.Map(kScalePlace));
    view_->setToolTip(Text(kScaleTipId));
    // The scale is told the view's pixel size right after the view is placed.
    scale_.SetScaleSize(view_->width(), view_->height());

    const std::string colourText = TheApp() ? TheApp()->LoadDialogText(kDialogId, kColorButtonId) : std::string();
    colorButton_ = new QPushButton(QString::fromStdString(colourText), this);
    colorButton_->setAutoDefault(false);
    colorButton_->setGeometry(units.Map(kColorPlace));
    connect(colorButton_, &QPushButton::clicked, this, &CColorBoxDlg::OnColorClicked);

    g_instance = this;
    // The timer starts last, once every member a tick uses exists.
    timerId_ = startTimer(kRefreshMs);
}

CColorBoxDlg::~CColorBoxDlg() {
    // A timerId_ of 0 means no timer is running.
    if (timerId_ != 0) killTimer(timerId_);
    timerId_ = 0;
    if (g_instance == this) g_instance = nullptr;
}

CColorBoxDlg* CColorBoxDlg::Instance() { return g_instance; }

QWidget* CColorBoxDlg::ScaleView() const { return view_; }

void CColorBoxDlg::ShowAutoState() {
    const ColorTableState* record = scale_.Source().Range;
    // Without a range record the button keeps its current state and text.
    if (record == nullptr) return;
    const bool on = record->Auto != 0;
    autoButton_->setChecked(on);
    autoButton_->setText(QString::fromLatin1(on ? kAutoText : kManualText));
}

void CColorBoxDlg::Refresh() {
    ShowAutoState();
    scale_.Refresh();
    view_->update();
}

void CColorBoxDlg::ReloadColorTable() {
    scale_.ReloadColorTable();
    view_->update();
}

void CColorBoxDlg::OnAutoClicked(bool checked) {
    if (!scale_.SetAuto(checked)) {
        autoButton_->setChecked(!checked);  // nothing to switch without a window
        return;
    }
    ShowAutoState();
    view_->update();
}

void CColorBoxDlg::OnColorClicked() { Notify(NotifyCyclePalette); }

void CColorBoxDlg::timerEvent(QTimerEvent* event) {
    if (event->timerId() != timerId_) {
        QDialog::timerEvent(event);
        return;
    }
    const bool inside = view_->rect().contains(view_->mapFromGlobal(QCursor::pos()));
    // The view is repainted only when the scale's tick reports a change.
    if (scale_.TimerTick(inside)) view_->update();
}

void CColorBoxDlg::ScalePress(Qt::MouseButton button, int x, int y) {
    if (button == Qt::LeftButton)
        scale_.LeftDown(x, y);
    else if (button == Qt::RightButton)
        scale_.RightDown(x, y);
    // The cursor shape is recomputed after every press, whichever button it was.
    UpdateCursor(x, y);
}

void CColorBoxDlg::ScaleMove(int x, int y) {
    // A range change from the pointer also goes to the main window as NotifyPlaybackPalette before
    // the repaint.
    switch (scale_.PointerMove(x, y)) {
    case ColorScale::MoveResult::RangeChanged:
        Notify(NotifyPlaybackPalette);
        view_->update();
        break;
    case ColorScale::MoveResult::Redraw:
        view_->update();
        break;
    case ColorScale::MoveResult::None:
        break;
    }
    UpdateCursor(x, y);
}

void CColorBoxDlg::ScaleRelease(Qt::MouseButton button) {
    // Buttons other than left and right are ignored, as they are on press.
    if (button == Qt::LeftButton)
        scale_.LeftUp();
    else if (button == Qt::RightButton)
        scale_.RightUp();
}

void CColorBoxDlg::UpdateCursor(int x, int y) {
    Qt::CursorShape shape = Qt::ArrowCursor;
    // Each ScaleCursor value maps to one Qt shape, with the arrow as the default.
    switch (scale_.CursorAt(x, y)) {
    case ScaleCursor::Arrow: shape = Qt::ArrowCursor; break;
    case ScaleCursor::SizeVertical: shape = Qt::SizeVerCursor; break;
    case ScaleCursor::SplitVertical: shape = Qt::SplitVCursor; break;
    case ScaleCursor::OpenHand: shape = Qt::OpenHandCursor; break;
    }
    view_->setCursor(shape);
}
