/*
 * Draws a counter's current value as one centred number into a 24-bit back buffer sized to the
 * window, then copies that buffer to the screen flipped vertically. The basic timer and resizing
 * only schedule a repaint; every paint calls Render, which recreates the buffer only when the
 * client size changed and redraws it in full.
 */
#include "measure/gui/ResultFrame.h"

#include <QCloseEvent>
#include <QImage>
#include <QPainter>
#include <QTimerEvent>

#include <algorithm>

#include "app/LumekApp.h"
#include "capture/LiveRenderer.h"

namespace {

constexpr float kFontShare = 0.9f;  // the number is nine tenths of the client height
constexpr ColorRef kWhite = 0xFFFFFF;

} // namespace

CResultFrame::CResultFrame(const std::string& cameraName, const ::CounterResult* counter, QWidget* parent)
    : QWidget(parent), cameraName_(cameraName), counter_(counter) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setWindowTitle(QString::fromStdString(cameraName_));
    resize(kResultClientWidth, kResultClientHeight);
    timer_.start(kResultTimerMs, this);
}

LogFont CResultFrame::CountFont(int clientHeight) {
    LogFont font{};
    font.weight = 0;
    font.charSet = 0;
    // Example: a client 100 pixels high gives a font 90 pixels high.
    font.height = int32_t(float(clientHeight) * kFontShare);
    font.faceName = kResultFontFace;
    return font;
}

ColorRef CResultFrame::CountColour(int count) { return count != 0 ? kResultCountColour : kResultZeroColour; }

void CResultFrame::Render() {
    // Sizes are clamped to at least 1, so a collapsed window still asks for a valid buffer; when
    // creation does not return 1, Render returns without drawing.
    const int w = std::max(width(), 1), h = std::max(height(), 1);
    if (back_.Width() != w || back_.Height() != h) {
        if (back_.Create(w, h, 24) != 1) return;
    }
    back_.FillRect(nullptr, kWhite);
    // A null counter shows 0; a relaxed read is enough because the value is only displayed.
    const int count = counter_ ? counter_->Count.load(std::memory_order_relaxed) : 0;
    back_.SelectFont(CountFont(h));
    ImageCanvas& c = back_.Canvas();
    const std::string text = std::to_string(count);
    const CanvasSize size = c.TextExtent(text);
    c.Text((w - size.width) / 2, (h - size.height) / 2, text, CountColour(count));
}

void CResultFrame::paintEvent(QPaintEvent*) {
    Render();
    if (back_.IsEmpty()) return;
    // The QImage wraps the back buffer's pixels without copying; mirrored returns a flipped copy,
    // which is what gets drawn at the top left.
    const QImage image(back_.Pixels(), back_.Width(), back_.Height(), back_.Stride(), QImage::Format_BGR888);
    QPainter painter(this);
    painter.drawImage(0, 0, image.mirrored(false, true));
}

void CResultFrame::timerEvent(QTimerEvent* event) {
    if (event->timerId() == timer_.timerId())
        update();
    else
        QWidget::timerEvent(event);
}

void CResultFrame::resizeEvent(QResizeEvent*) { update(); }

void CResultFrame::OnActivated() {
    CLumekApp* app = TheApp();
    if (app == nullptr) return;
    app->SendMainNotify(NotifyChildActivated, reinterpret_cast<intptr_t>(static_cast<ChildWindow*>(this)));
    // Every tool button's state is cleared first, so only these four are 1 when the main window
    // applies the states.
    for (int i = 0; i < kToolButtonCount; ++i) app->ToolButtonState[i] = 0;
    for (int id : {2000, 2001, 2022, 2023}) app->ToolButtonState[id - kToolButtonFirst] = 1;
    app->SendMainNotify(NotifyApplyButtonStates, 0);
}

void CResultFrame::closeEvent(QCloseEvent* event) {
    if (CLumekApp* app = TheApp()) app->SendMainNotify(NotifyDisableToolBox, 0);
    timer_.stop();
    event->accept();
}
