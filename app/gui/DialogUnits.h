// Dialog units: the tool windows place their controls in the units of the
// dialog templates they were laid out in, a quarter of the font's average
// character width across and an eighth of its height down.
//
// Threading: user-interface thread (font metrics).
#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QRect>
#include <QString>

// A control's place in dialog units: x, y, width, height.
struct DialogRect {
    int x, y, w, h;
};

class DialogUnits {
public:
    explicit DialogUnits(const QFont& font) {
        const QFontMetrics m(font);
        const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
        baseX_ = (m.horizontalAdvance(letters) / 26 + 1) / 2;
        baseY_ = m.height();
    }
    QRect Map(const DialogRect& r) const {
        return QRect(r.x * baseX_ / 4, r.y * baseY_ / 8, r.w * baseX_ / 4, r.h * baseY_ / 8);
    }

private:
    int baseX_ = 6;
    int baseY_ = 13;
};
