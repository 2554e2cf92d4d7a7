// The colour scale tool window: the AUTO/MANUAL button, the scale of the
// active live or playback window (bar, histogram shading, labels and alarm
// target lines) and the colour change button. The drawing and the drags live
// in ColorScale (app/ColorScale.h); this window feeds it mouse input and the
// repaint timer and shows its buffer. It follows the active window only
// through the application's ColorBoxLink: the main window calls Refresh for
// notification code 28 and ReloadColorTable after it stepped the type (code 7).
//
// Threads: user-interface thread only.
#pragma once

#include <QDialog>

#include "app/ColorScale.h"
#include "imaging/ImageBuffer.h"

class QPushButton;
class ColorScaleView;

class CColorBoxDlg : public QDialog {
    Q_OBJECT
public:
    // Dialog and control ids (the language modules key their texts by them).
    static constexpr uint32_t kDialogId = 207;
    static constexpr uint32_t kAutoButtonId = 1012;
    static constexpr uint32_t kScaleId = 1010;
    static constexpr uint32_t kColorButtonId = 1071;
    // Repaint timer period.
    static constexpr int kRefreshMs = 100;

    // A tool window of the main window (owner). Shows the application's
    // ColorBoxLink; its range is read by Refresh.
    explicit CColorBoxDlg(QWidget* owner = nullptr);
    ~CColorBoxDlg() override;

    // Takes the linked window's mode and range, reloads the table, repaints.
    void Refresh();
    // Loads the table of ColorBoxLink.Palette and repaints.
    void ReloadColorTable();
    int DrawScale(ImageBuffer& buffer, bool tenths) { return scale_.DrawScale(buffer, tenths); }
    void DrawBar(ImageBuffer& buffer) { scale_.DrawBar(buffer); }

    const ColorScale& Scale() const { return scale_; }
    QPushButton* AutoButton() const { return autoButton_; }
    QPushButton* ColorButton() const { return colorButton_; }
    QWidget* ScaleView() const;

    // The colour scale window of the process once it exists, else null.
    static CColorBoxDlg* Instance();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    friend class ColorScaleView;
    void OnAutoClicked(bool checked);
    void OnColorClicked();
    void ShowAutoState();
    // Mouse input of the scale, in its own pixels.
    void ScalePress(Qt::MouseButton button, int x, int y);
    void ScaleMove(int x, int y);
    void ScaleRelease(Qt::MouseButton button);
    void UpdateCursor(int x, int y);

    ColorScale scale_;
    QPushButton* autoButton_ = nullptr;
    ColorScaleView* view_ = nullptr;
    QPushButton* colorButton_ = nullptr;
    int timerId_ = 0;
};
