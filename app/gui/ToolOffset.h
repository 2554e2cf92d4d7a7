// CToolOffset: the small modeless panel of the toolbox's "monitoring range by
// click" tool, in which the user edits the high and low offsets (degrees) of
// the monitoring band of the active live window's counter settings. The main
// window binds it to the active live window's block (or to none).
//
// A field's text is stored only when it is one complete number: typing "-"
// or "" on the way to "-2.5" leaves the block as it was, so a running alarm
// band never sees a transient 0.
//
// Threading: user-interface thread only; the bound block belongs to its live
// window, which writes it on this thread too.
#pragma once

#include <QDialog>

struct CounterSettings;
class QLineEdit;

inline constexpr unsigned kOffsetDialogId = 220;
inline constexpr unsigned kOffsetHighFieldId = 1058;
inline constexpr unsigned kOffsetLowFieldId = 1057;

class CToolOffset : public QDialog {
    Q_OBJECT
public:
    explicit CToolOffset(QWidget* parent = nullptr);
    // Forgets itself in the application object when it is the open panel.
    ~CToolOffset() override;

    // Shows the block's offsets with "%.1f" (low in 1057, high in 1058), or
    // with none empties and locks both fields.
    void Bind(CounterSettings* block);
    CounterSettings* Bound() const { return bound_; }

    QLineEdit* HighField() const { return high_; }
    QLineEdit* LowField() const { return low_; }

private:
    void Store(QLineEdit* field, float CounterSettings::*member);

    CounterSettings* bound_ = nullptr;
    QLineEdit* high_ = nullptr;
    QLineEdit* low_ = nullptr;
};
