/*
 * The navigator tool dialog shows a scaled preview of the source picture, a zoom slider and edit,
 * and playback controls that stay hidden until a playback source asks for them. Every window it
 * serves shares state with it through the application's ViewLink. A timer calls Tick every
 * kTickMs, and Tick reads that link and updates the controls. The user's actions go out as main
 * notifications through SendMainNotify. The button pictures are drawn once into a shared sheet
 * with a normal and a pressed column. A drag inside the preview moves the visible rectangle by the
 * pointer's offset from the press.
 */
#include "app/gui/NavigatorDlg.h"

#include "app/LumekApp.h"
#include "app/MainNotify.h"
#include "app/gui/DialogUnits.h"
#include "app/gui/OneSizeWindow.h"
#include "platform/Sync.h"

#include <QAbstractButton>
#include <QCursor>
#include <QFrame>
#include <QLabel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimerEvent>

#include <memory>

namespace {

// Text ids: the caption comes from the dialog's own texts through LoadDialogText, and the tooltips
// come from the language strings through Lang.
constexpr uint32_t kCaptionId = 0;
constexpr uint32_t kPreviewTipId = 5030;
constexpr uint32_t kZoomEditTipId = 5031;
constexpr uint32_t kZoomSliderTipId = 5032;
constexpr uint32_t kPlayTipId = 5033;
constexpr uint32_t kPauseTipId = 5034;
constexpr uint32_t kFrameSliderTipId = 5035;
constexpr uint32_t kSpeedTipId = 5906;

// The preview control in dialog units; the rest is laid out in pixels below it.
constexpr DialogRect kPreviewPlace{0, 0, 162, 112};
// Pixel layout below the preview: kGap separates rows, and kRowHeight is the height of the slider
// and edit rows.
constexpr int kGap = 4;
constexpr int kRowHeight = 22;
constexpr int kEditWidth = 48;
constexpr int kPicture = 20;      // one button picture, square
constexpr int kButtonStep = 22;   // button pitch
// The x offset of the pressed pictures in the sheet; it equals kPicture, so the two columns sit
// side by side.
constexpr int kPressedColumn = 20;

// The buttons: id, row of the picture sheet, code and argument sent.
struct ButtonInfo {
    uint32_t id;
    int sheetRow;
    int code;
    int argument;
};
// The first kFirstRowButtons entries are laid out left to right in this order. Button() finds an
// entry by scanning this table for its id. sheetRow is a y offset in pixels, a multiple of
// kPicture, and it is the value DrawPicture switches on.
constexpr ButtonInfo kButtons[CNavigatorDlg::kButtonCount] = {
    {CNavigatorDlg::kBack60Id, 160, NotifyJump, -60},    {CNavigatorDlg::kBack30Id, 180, NotifyJump, -30},
    {CNavigatorDlg::kBack10Id, 200, NotifyJump, -10},    {CNavigatorDlg::kBack5Id, 220, NotifyJump, -5},
    {CNavigatorDlg::kPlayId, 0, NotifyPlayPause, 1},     {CNavigatorDlg::kPauseId, 20, NotifyPlayPause, 0},
    {CNavigatorDlg::kForward5Id, 140, NotifyJump, 5},    {CNavigatorDlg::kForward10Id, 120, NotifyJump, 10},
    {CNavigatorDlg::kForward30Id, 100, NotifyJump, 30},  {CNavigatorDlg::kForward60Id, 80, NotifyJump, 60},
    {CNavigatorDlg::kSpeedDownId, 60, NotifyStepSpeed, -1}, {CNavigatorDlg::kSpeedUpId, 40, NotifyStepSpeed, 1},
};
// Buttons in the first row; the speed buttons go in the second around the speed text.
constexpr int kFirstRowButtons = 10;

// Without the app, the dialog binds to a function-local static ViewLink that lives for the whole
// run, so link_ always refers to a live object.
ViewLink& AppViewLink() {
    static ViewLink none;
    return TheApp() ? TheApp()->ViewLink : none;
}

// Commands are dropped when there is no app.
void Notify(int code, intptr_t argument) {
    if (CLumekApp* app = TheApp()) app->SendMainNotify(code, argument);
}

QString Lang(uint32_t id) { return QString::fromStdString(LoadLangString(id)); }

// ---- the picture sheet, two columns of 20 x 20 pictures, twelve rows

void Triangle(QPainter& p, double x, double cy, double w, double h, bool right) {
    // Draws a triangle of width w and height h centred on cy. The base is at x and the point at x
    // + w when right is true; otherwise the base is at x + w and the point at x.
    QPainterPath t;
    if (right) {
        t.moveTo(x, cy - h / 2);
        t.lineTo(x + w, cy);
        t.lineTo(x, cy + h / 2);
    } else {
        t.moveTo(x + w, cy - h / 2);
        t.lineTo(x, cy);
        t.lineTo(x + w, cy + h / 2);
    }
    t.closeSubpath();
    p.drawPath(t);
}

// Two triangles 6 pixels apart point the way of the jump, and the magnitude is printed below in
// 8-pixel bold. For example, -30 gives left-pointing triangles at x 9 and 3 and the text "30".
void DrawJump(QPainter& p, int seconds) {
    const bool forward = seconds > 0;
    Triangle(p, forward ? 3 : 9, 7, 8, 9, forward);
    Triangle(p, forward ? 9 : 3, 7, 8, 9, forward);
    QFont f = p.font();
    f.setPixelSize(8);
    f.setBold(true);
    p.setFont(f);
    p.setPen(QColor(30, 30, 30));
    p.drawText(QRectF(0, 11, 20, 9), Qt::AlignCenter, QString::number(std::abs(seconds)));
}

// row is the sheet's y offset. Rows from 80 up map to jumps by (row - 80) / 20: row 80 is index 0
// (+60) and row 220 is index 7 (-5), which matches kButtons.
void DrawPicture(QPainter& p, int row) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(40, 90, 170));
    switch (row) {
    case 0:  // play
        p.setBrush(QColor(30, 140, 60));
        Triangle(p, 6, 10, 10, 12, true);
        break;
    case 20:  // pause
        p.drawRect(QRectF(5, 4, 3.5, 12));
        p.drawRect(QRectF(11.5, 4, 3.5, 12));
        break;
    case 40:  // speed up
    case 60:  // speed down
        p.setBrush(QColor(200, 110, 20));
        // Speed up gets a right-pointing triangle with a white plus; speed down gets a
        // left-pointing one with a white minus.
        Triangle(p, 4, 10, 12, 11, row == 40);
        p.setPen(QPen(QColor(255, 255, 255), 2));
        p.drawLine(QPointF(row == 40 ? 6 : 9, 10), QPointF(row == 40 ? 10 : 13, 10));
        if (row == 40) p.drawLine(QPointF(8, 8), QPointF(8, 12));
        break;
    default: {
        static constexpr int kJumpSeconds[] = {60, 30, 10, 5, -60, -30, -10, -5};
        const int index = (row - 80) / 20;
        if (index >= 0 && index < 8) DrawJump(p, kJumpSeconds[index]);
        break;
    }
    }
}

// A playback button: the picture of its row, the pressed one while the left
// button is held down over it.
class SheetButton final : public QAbstractButton {
public:
    // NoFocus means a click on a button leaves keyboard focus where it was.
    SheetButton(const QImage& sheet, int row, QWidget* parent) : QAbstractButton(parent), sheet_(sheet), row_(row) {
        setFixedSize(kPicture, kPicture);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.drawImage(0, 0, sheet_, isDown() ? kPressedColumn : 0, row_, kPicture, kPicture);
    }

private:
    // Refers to the sheet held by Sheet(), a function-local static, so the sheet outlives every
    // button.
    const QImage& sheet_;
    int row_;
};

// Built on first use and shared by every button.
const QImage& Sheet() {
    static const QImage sheet = CNavigatorDlg::ButtonSheet();
    return sheet;
}

} // namespace

// The preview control: a black frame around the picture; hands its mouse
// input to the navigator (it lies at the navigator's client origin).
class NavigatorPreview final : public QFrame {
public:
    // The 1-pixel box frame is why PreviewArea trims a pixel from each side and PaintPreview draws
    // at (1, 1).
    explicit NavigatorPreview(CNavigatorDlg& nav) : QFrame(&nav), nav_(nav) {
        setFrameStyle(QFrame::Box | QFrame::Plain);
        setLineWidth(1);
        QPalette pal = palette();
        pal.setColor(QPalette::WindowText, Qt::black);
        setPalette(pal);
    }

protected:
    // The frame is painted first, then the navigator paints the picture inside it.
    void paintEvent(QPaintEvent* event) override {
        QFrame::paintEvent(event);
        QPainter p(this);
        nav_.PaintPreview(p);
    }
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton) nav_.PreviewPress(e->position().toPoint());
    }
    // Moves are passed on whatever button is held; PreviewMove ignores them unless a drag is
    // running.
    void mouseMoveEvent(QMouseEvent* e) override { nav_.PreviewMove(e->position().toPoint()); }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton) nav_.PreviewRelease();
    }
    // Empty, so a double click does not reach the default handler, which would treat it as a
    // second press.
    void mouseDoubleClickEvent(QMouseEvent*) override {}

private:
    CNavigatorDlg& nav_;
};

// Each sheet row y is drawn twice: raised at column 0 and sunken at column kPressedColumn. The
// loop's row value is the y offset that DrawPicture and the buttons use.
QImage CNavigatorDlg::ButtonSheet() {
    QImage sheet(2 * kPicture, kButtonCount * kPicture, QImage::Format_RGB32);
    sheet.fill(QColor(236, 236, 236));
    QPainter p(&sheet);
    p.setRenderHint(QPainter::Antialiasing);
    for (int row = 0; row < kButtonCount * kPicture; row += kPicture) {
        for (int col : {0, kPressedColumn}) {
            const bool pressed = col != 0;
            p.save();
            p.translate(col, row);
            // A raised face, or a sunken one with the picture moved in by a pixel.
            p.setPen(Qt::NoPen);
            p.setBrush(pressed ? QColor(200, 205, 215) : QColor(246, 246, 246));
            p.drawRect(QRectF(0, 0, kPicture, kPicture));
            // The bevel is light on the top and left and dark on the bottom and right; the colours
            // swap for the pressed face so it looks sunken.
            p.setPen(QPen(pressed ? QColor(110, 110, 120) : QColor(255, 255, 255), 1));
            p.drawLine(QPointF(0.5, kPicture - 0.5), QPointF(0.5, 0.5));
            p.drawLine(QPointF(0.5, 0.5), QPointF(kPicture - 0.5, 0.5));
            p.setPen(QPen(pressed ? QColor(255, 255, 255) : QColor(110, 110, 120), 1));
            p.drawLine(QPointF(kPicture - 0.5, 0.5), QPointF(kPicture - 0.5, kPicture - 0.5));
            p.drawLine(QPointF(kPicture - 0.5, kPicture - 0.5), QPointF(0.5, kPicture - 0.5));
            if (pressed) p.translate(1, 1);
            DrawPicture(p, row);
            p.restore();
        }
    }
    return sheet;
}

// Without a clock, the zoom typing delay is timed with the platform tick count. The timer starts
// at once, so Tick polls the link from construction on.
CNavigatorDlg::CNavigatorDlg(QWidget* owner, ZoomTyping::Clock clock)
    : QDialog(owner, Qt::Tool),
      link_(AppViewLink()),
      typing_(clock ? std::move(clock) : ZoomTyping::Clock([] { return int64_t(pyr::TickCount64()); })) {
    Build();
    timerId_ = startTimer(kTickMs);
}

// startTimer returns 0 when it fails, so only a started timer is killed.
CNavigatorDlg::~CNavigatorDlg() {
    if (timerId_ != 0) killTimer(timerId_);
}

void CNavigatorDlg::Build() {
    // The title stays empty when there is no app.
    setWindowTitle(TheApp() ? QString::fromStdString(TheApp()->LoadDialogText(kDialogId, kCaptionId)) : QString());
    const DialogUnits units(font());
    preview_ = new NavigatorPreview(*this);
    // Only the preview is placed in dialog units; its width then sets the width of every row below
    // it.
    preview_->setGeometry(units.Map(kPreviewPlace));
    preview_->setToolTip(Lang(kPreviewTipId));
    const int width = preview_->width();

    int y = preview_->height() + kGap;
    zoomSlider_ = new QSlider(Qt::Horizontal, this);
    zoomSlider_->setRange(kNavigatorZoomMin, kNavigatorZoomMax);
    // The zoom row is the slider, a 2-pixel gap, the edit of kEditWidth, a 2-pixel gap, and a
    // 12-pixel percent label ending at the right edge.
    zoomSlider_->setGeometry(0, y, width - kEditWidth - 16, kRowHeight);
    zoomSlider_->setToolTip(Lang(kZoomSliderTipId));
    zoomEdit_ = new QLineEdit(this);
    zoomEdit_->setGeometry(width - kEditWidth - 14, y, kEditWidth, kRowHeight);
    zoomEdit_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    zoomEdit_->setMaxLength(6);
    zoomEdit_->setToolTip(Lang(kZoomEditTipId));
    auto* percent = new QLabel(QStringLiteral("%"), this);
    percent->setGeometry(width - 12, y, 12, kRowHeight);
    SetZoomShown(link_.Zoom ? *link_.Zoom : kNavigatorZoomDefault);
    // Connected after the first value is shown. SetZoomShown also blocks the slider's signals, so
    // a shown value never counts as a user change.
    connect(zoomSlider_, &QSlider::valueChanged, this, &CNavigatorDlg::OnZoomSlider);
    // Each keystroke restarts the typing delay. The value is applied by Tick once the delay is
    // due, or at once on Return.
    connect(zoomEdit_, &QLineEdit::textEdited, this, [this] { typing_.Typed(); });
    connect(zoomEdit_, &QLineEdit::returnPressed, this, [this] {
        if (typing_.Pending()) ApplyTypedZoom();
    });
    y += kRowHeight + kGap;

    // The playback group: frame slider, the jump and play buttons, the speed.
    playGroup_ = new QWidget(this);
    int gy = 0;
    frameSlider_ = new QSlider(Qt::Horizontal, playGroup_);
    // The range stays 0 to 0 until a playback source publishes its frame count.
    frameSlider_->setRange(0, 0);
    frameSlider_->setGeometry(0, gy, width, kRowHeight);
    frameSlider_->setToolTip(Lang(kFrameSliderTipId));
    connect(frameSlider_, &QSlider::valueChanged, this, &CNavigatorDlg::OnFrameSlider);
    gy += kRowHeight + kGap;
    // Centres the first row. Ten buttons span 10 * 22 - 2 = 218 pixels, since the last pitch's
    // 2-pixel gap is left out; the start is clamped to 0.
    const int rowLeft = (width - (kFirstRowButtons * kButtonStep - (kButtonStep - kPicture))) / 2;
    for (int i = 0; i < kButtonCount; ++i) {
        auto* b = new SheetButton(Sheet(), kButtons[i].sheetRow, playGroup_);
        buttons_[size_t(i)] = b;
        const ButtonInfo info = kButtons[i];
        // Each click sends its own code and argument; info is captured by value for each button.
        connect(b, &QAbstractButton::clicked, this, [info] { Notify(info.code, info.argument); });
        if (i < kFirstRowButtons) b->move(std::max(0, rowLeft) + i * kButtonStep, gy);
    }
    Button(kPlayId)->setToolTip(Lang(kPlayTipId));
    Button(kPauseId)->setToolTip(Lang(kPauseTipId));
    gy += kPicture + kGap;
    const int speedWidth = 40;
    const int speedLeft = (width - speedWidth) / 2;
    // The speed text is centred. The down button sits one pitch to its left, and the up button
    // sits 2 pixels right of it.
    Button(kSpeedDownId)->move(speedLeft - kButtonStep, gy);
    speedText_ = new QLabel(QStringLiteral("x1"), playGroup_);
    speedText_->setAlignment(Qt::AlignCenter);
    speedText_->setGeometry(speedLeft, gy, speedWidth, kPicture);
    speedText_->setToolTip(Lang(kSpeedTipId));
    Button(kSpeedUpId)->move(speedLeft + speedWidth + (kButtonStep - kPicture), gy);
    gy += kPicture + kGap;
    playGroup_->setGeometry(0, y, width, gy);

    // Hidden until a playback window publishes.
    playGroup_->hide();
    // The fixed height stops at y, above the playback group, so the group starts outside the
    // dialog; ShowPlayControls changes the height.
    setFixedSize(width, y);
    KeepOneSize(this);  // the playback controls alone change its height
}

QWidget* CNavigatorDlg::Preview() const { return preview_; }

QAbstractButton* CNavigatorDlg::Button(uint32_t id) const {
    for (int i = 0; i < kButtonCount; ++i)
        if (kButtons[i].id == id) return buttons_[size_t(i)];
    return nullptr;
}

bool CNavigatorDlg::PlayControlsShown() const { return !playGroup_->isHidden(); }

QRect CNavigatorDlg::PreviewArea() const { return preview_->geometry().adjusted(1, 1, -1, -1); }

void CNavigatorDlg::ShowPlayControls(bool show) {
    const QRect g = playGroup_->geometry();
    // The new height is worked out from the current height and the group's top and bottom.
    const int height = HeightWithPlayControls(show, this->height(), g.top(), g.top() + g.height());
    playGroup_->setVisible(show);
    setFixedSize(width(), height);
}

void CNavigatorDlg::SetZoomShown(int value) {
    // Blocking the slider keeps OnZoomSlider from running, so showing a value neither notifies nor
    // writes the link. setText on the edit does not emit textEdited, so the typing delay is left
    // alone.
    const QSignalBlocker block(zoomSlider_);
    if (zoomSlider_->value() != value) zoomSlider_->setValue(value);
    const QString text = QString::number(value);
    if (zoomEdit_->text() != text) zoomEdit_->setText(text);
}

// Runs only for the user's moves. It sends the zoom, writes it to the link, mirrors it in the
// edit, and drops any typed value still waiting so that value cannot override the slider.
void CNavigatorDlg::OnZoomSlider(int value) {
    if (link_.Zoom == nullptr) return;
    Notify(NotifyZoom, value);
    *link_.Zoom = value;
    const QString text = QString::number(value);
    if (zoomEdit_->text() != text) zoomEdit_->setText(text);
    typing_.Clear();
}

// Nothing is sent unless a source has published a frame position.
void CNavigatorDlg::OnFrameSlider(int value) {
    if (link_.FramePos == nullptr) return;
    Notify(NotifySeekFrame, value);
}

void CNavigatorDlg::Tick() {
    // 1. The picture.
    if (link_.PreviewState != 0) preview_->update();
    // 2. The zoom of the source.
    if (link_.ZoomChanged) {
        if (link_.Zoom != nullptr) SetZoomShown(*link_.Zoom);
        link_.ZoomChanged = 0;
    }
    // 3. The playback controls.
    if (link_.PlayControls > 0) {
        const int count = link_.FrameCount ? *link_.FrameCount : 0;
        const QSignalBlocker block(frameSlider_);
        frameSlider_->setRange(0, std::max(0, count - 1));
        ShowPlayControls(true);
    } else if (link_.PlayControls < 0) {
        ShowPlayControls(false);
    }
    link_.PlayControls = 0;
    // 4. The frame shown.
    if (link_.FramePos != nullptr && !frameSlider_->isSliderDown() && frameSlider_->value() != *link_.FramePos) {
        const QSignalBlocker block(frameSlider_);
        frameSlider_->setValue(*link_.FramePos);
    }
    // 5. The speed.
    if (link_.Speed != nullptr) {
        const QString text = QStringLiteral("x%1").arg(*link_.Speed);
        if (speedText_->text() != text) speedText_->setText(text);
    }
    // 6. A zoom typed a second ago; anything but a number is let go.
    if (typing_.Due()) ApplyTypedZoom();
    // 7. A drag ends when the pointer has left the window.
    if (dragging_ && !rect().contains(mapFromGlobal(QCursor::pos()))) dragging_ = false;
}

// Clears first, so text that does not parse is dropped rather than tried again at the next tick. A
// parsed value is shown and sent, but unlike a slider move it is not written to link_.Zoom here.
void CNavigatorDlg::ApplyTypedZoom() {
    typing_.Clear();
    if (const std::optional<int> zoom = ParseZoomText(zoomEdit_->text().toStdString())) {
        SetZoomShown(*zoom);
        Notify(NotifyZoom, *zoom);
    }
}

void CNavigatorDlg::PaintPreview(QPainter& painter) {
    if (link_.PreviewState < 0) return;  // the source went: the area stays erased
    const std::shared_ptr<const ImageBuffer> picture = link_.Preview;  // ours while we paint
    if (!picture) return;
    const QRect area = PreviewArea();
    ImageBuffer out;
    if (!RenderPreview(*picture, link_.Visible, area.width(), area.height(), out)) return;
    // This QImage wraps out's pixels without copying them; mirrored() makes the copy that is drawn
    // while out still exists.
    const QImage image(out.Pixels(), out.Width(), out.Height(), out.Stride(), QImage::Format_BGR888);
    painter.drawImage(1, 1, image.mirrored(false, true));  // the buffer keeps its bottom row first
}

// A drag starts only when the press falls inside the visible part's frame, as the scale places it
// in the preview. The press point and the visible rectangle at that moment are kept, so each move
// is measured from the press and not from the previous move.
void CNavigatorDlg::PreviewPress(const QPoint& at) {
    const std::shared_ptr<const ImageBuffer> picture = link_.Preview;
    if (link_.Zoom == nullptr || !picture || link_.PreviewState < 0) return;
    const QRect area = PreviewArea();
    const PreviewScale scale = ScaleOfPreview(area.width(), area.height(), picture->Width(), picture->Height());
    if (!scale.valid) return;
    const PixRect f = FrameInPreview(link_.Visible, scale);
    // at is in preview coordinates, which equal the navigator's because the preview sits at its
    // origin; subtracting the area's corner makes the point relative to the picture.
    const QPoint p = at - area.topLeft();
    if (p.x() < f.left || p.x() >= f.right || p.y() < f.top || p.y() >= f.bottom) return;
    dragging_ = true;
    pressPoint_ = at;
    visibleAtPress_ = link_.Visible;
}

void CNavigatorDlg::PreviewMove(const QPoint& at) {
    if (!dragging_) return;
    const std::shared_ptr<const ImageBuffer> picture = link_.Preview;
    if (link_.Zoom == nullptr || !picture || link_.PreviewState < 0) return;
    const QRect area = PreviewArea();
    const PreviewScale scale = ScaleOfPreview(area.width(), area.height(), picture->Width(), picture->Height());
    // The rectangle is rebuilt from its state at the press plus the whole pointer offset. If the
    // result equals the current rectangle, nothing is sent or repainted.
    const PixRect moved = DraggedVisible(visibleAtPress_, at.x() - pressPoint_.x(), at.y() - pressPoint_.y(), scale,
                                         picture->Width(), picture->Height());
    const PixRect& now = link_.Visible;
    if (moved.left == now.left && moved.top == now.top && moved.right == now.right && moved.bottom == now.bottom)
        return;
    link_.Visible = moved;
    Notify(NotifyRefreshView, 0);
    preview_->update();
}

void CNavigatorDlg::PreviewRelease() { dragging_ = false; }

// Clearing NavigatorShown tells the link the navigator is closed, and any drag in progress ends.
void CNavigatorDlg::accept() {
    link_.NavigatorShown = 0;
    dragging_ = false;
    QDialog::accept();
}

// Return or Enter, with no modifier other than the keypad, applies a typed zoom that is still
// pending before the dialog closes, so that value is not lost.
void CNavigatorDlg::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        !(event->modifiers() & ~Qt::KeypadModifier)) {
        if (typing_.Pending()) ApplyTypedZoom();
        accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CNavigatorDlg::reject() {
    link_.NavigatorShown = 0;
    dragging_ = false;
    QDialog::reject();
}

// Timer events with other ids go to the base class.
void CNavigatorDlg::timerEvent(QTimerEvent* event) {
    if (event->timerId() != timerId_) {
        QDialog::timerEvent(event);
        return;
    }
    Tick();
}
