// The toolbox: a small tool window of 24 picture buttons (ids 2000 to 2023)
// in two columns. It chooses the picture windows' mouse tool, starts a new
// measurement shape, opens the emissivity dialog and the temperature range
// panel, and sends the commands for the active child window to the main
// window as notification codes. Whichever child window is active enables and
// disables its buttons through the application's ToolButtonState.
//
// Threading: user-interface thread only.
#pragma once

#include <QBasicTimer>
#include <QDialog>

#include <array>
#include <functional>

#include "app/gui/ToolWindow.h"
#include "imaging/ImageBuffer.h"

class QAbstractButton;
class QImage;

inline constexpr int kToolBoxDialogId = 203;
inline constexpr int kToolTipFirstId = 5001;
inline constexpr int kCaptureLockTimerId = 1010;
inline constexpr int kCursorTempModes = 3;

class CToolBox final : public QDialog, public ToolBoxWindow {
    Q_OBJECT
public:
    explicit CToolBox(QWidget* owner = nullptr);
    ~CToolBox() override;

    QWidget* Widget() override { return this; }
    void ApplyButtonStates() override;
    void DisableAllButtons() override;
    void StartCaptureLock(int milliseconds) override;

    // The command of a button (2000 to 2024), as a click gives it.
    void OnButton(int id);
    // The button of an id (2000 to 2023), or null.
    QAbstractButton* Button(int id) const;
    // The sheet cell (x, y) a button shows now (before the disabled sheet is
    // chosen): its state, or pressed while the mouse holds it down.
    std::pair<int, int> CellOf(int id, bool mouseDown) const;

    const ImageBuffer& Sheet() const { return sheet_; }
    const ImageBuffer& DisabledSheet() const { return disabled_; }

    // The questions the toolbox asks; tests replace them. Emissivity: true with
    // the entered value; trigger: true for "save the picture at trigger input".
    std::function<bool(float current, float* entered)> askEmissivity;
    std::function<bool()> askSaveAtTrigger;

    // Draws one button (its cell of the right sheet at its top-left corner).
    void PaintButton(QAbstractButton& button, int id);

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void SelectShapeTool(int tool);
    void ToggleTool(int tool);
    void ToggleRangePanel();
    void AskEmissivityNow();
    void ToggleTrigger();

    ImageBuffer sheet_;
    ImageBuffer disabled_;
    std::unique_ptr<QImage> sheetImage_;
    std::unique_ptr<QImage> disabledImage_;
    std::array<QAbstractButton*, 24> buttons_{};
    QBasicTimer captureLock_;
};
