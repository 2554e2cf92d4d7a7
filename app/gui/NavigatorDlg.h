// The navigator tool window: a small overview of the active live, still-image
// or playback window's picture with a red frame around the part that window
// shows; dragging the frame scrolls the window. It shows and sets the zoom
// (a slider, and an edit applied one second after the last key) and, for a
// playback window, offers play, pause, speed, jump and frame-position
// controls, shown or hidden with the window resized to fit.
//
// It never talks to a child window: it reads the application's ViewLink,
// which the active window publishes, and sends main notification codes
// (4 zoom, 5 scroll to the frame, 15 to 18 playback). The main window creates
// it, shows and hides it and keeps its placement.
//
// Threading: user-interface thread only. The preview picture is taken
// through ViewLink::Preview, which publishers replace whole, so a picture is
// never painted while it is being replaced.
#pragma once

#include "app/Navigator.h"

#include <QDialog>
#include <QImage>

#include <array>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QSlider;
class NavigatorPreview;
struct ViewLink;

class CNavigatorDlg : public QDialog {
    Q_OBJECT
public:
    // Dialog and control ids (tool tips and the button pictures are keyed by them).
    static constexpr uint32_t kDialogId = 206;
    static constexpr uint32_t kPreviewId = 1010;
    static constexpr uint32_t kZoomSliderId = 1009;
    static constexpr uint32_t kZoomEditId = 1011;
    static constexpr uint32_t kFrameSliderId = 1012;
    static constexpr uint32_t kPlayGroupId = 1045;
    static constexpr uint32_t kPlayId = 1044;
    static constexpr uint32_t kPauseId = 1043;
    static constexpr uint32_t kSpeedUpId = 1046;
    static constexpr uint32_t kSpeedDownId = 1047;
    static constexpr uint32_t kForward5Id = 1048;
    static constexpr uint32_t kForward10Id = 1049;
    static constexpr uint32_t kForward30Id = 1050;
    static constexpr uint32_t kForward60Id = 1051;
    static constexpr uint32_t kBack5Id = 1052;
    static constexpr uint32_t kBack10Id = 1053;
    static constexpr uint32_t kBack30Id = 1054;
    static constexpr uint32_t kBack60Id = 1055;
    static constexpr uint32_t kSpeedTextId = 1074;
    static constexpr int kTickMs = 100;
    static constexpr int kButtonCount = 12;

    // A tool window of owner, reading the application's ViewLink. The clock
    // (milliseconds) times the zoom edit's delay; default the system's.
    explicit CNavigatorDlg(QWidget* owner = nullptr, ZoomTyping::Clock clock = {});
    ~CNavigatorDlg() override;

    // One tick of the 100 ms timer (also run by the timer itself).
    void Tick();

    QWidget* Preview() const;
    QSlider* ZoomSlider() const { return zoomSlider_; }
    QLineEdit* ZoomEdit() const { return zoomEdit_; }
    QSlider* FrameSlider() const { return frameSlider_; }
    QWidget* PlayGroup() const { return playGroup_; }
    QLabel* SpeedText() const { return speedText_; }
    QAbstractButton* Button(uint32_t id) const;
    bool PlayControlsShown() const;
    bool Dragging() const { return dragging_; }
    // The preview area: the preview control less one pixel on every side.
    QRect PreviewArea() const;
    // The sheet of button pictures (normal at x 0, pressed at x 20).
    static QImage ButtonSheet();

public slots:
    // OK and Cancel (Enter, Escape, the close box) hide the window and stop
    // the publishing.
    void accept() override;
    void reject() override;

protected:
    void timerEvent(QTimerEvent* event) override;
    // Enter is the dialog's OK: a zoom typed and not yet applied applies first.
    void keyPressEvent(QKeyEvent* event) override;

private:
    friend class NavigatorPreview;
    void Build();
    void ShowPlayControls(bool show);
    void OnZoomSlider(int value);
    void OnFrameSlider(int value);
    void SetZoomShown(int value);
    // The zoom typed into the edit, sent at once (Enter, or a second after the last key).
    void ApplyTypedZoom();
    // Mouse input of the preview, in navigator client coordinates.
    void PreviewPress(const QPoint& at);
    void PreviewMove(const QPoint& at);
    void PreviewRelease();
    void PaintPreview(QPainter& painter);

    ViewLink& link_;
    ZoomTyping typing_;
    NavigatorPreview* preview_ = nullptr;
    QSlider* zoomSlider_ = nullptr;
    QLineEdit* zoomEdit_ = nullptr;
    QWidget* playGroup_ = nullptr;
    QSlider* frameSlider_ = nullptr;
    QLabel* speedText_ = nullptr;
    std::array<QAbstractButton*, kButtonCount> buttons_{};
    int timerId_ = 0;
    bool dragging_ = false;
    QPoint pressPoint_;
    PixRect visibleAtPress_;
};
