#include "app/gui/OneSizeWindow.h"

#include <QEvent>
#include <QWidget>

namespace {

// Tells the window system the kind of window once the window exists: the
// kind given before then is not passed on. The show event comes after the
// window is made and before it is mapped, where a window manager reads it.
class OneSizeMark final : public QObject {
public:
    explicit OneSizeMark(QWidget* window) : QObject(window) { window->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            auto* w = static_cast<QWidget*>(watched);
            if (!w->testAttribute(Qt::WA_X11NetWmWindowTypeToolBar)) w->setAttribute(Qt::WA_X11NetWmWindowTypeToolBar);
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

void KeepOneSize(QWidget* window) {
    if (window != nullptr) new OneSizeMark(window);
}
