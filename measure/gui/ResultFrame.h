// The counter result window: a small child of the main window's document area
// that shows a live window's current object count in one large number, red
// while objects are counted, silver at 0. It reads the count once a second
// through the live window's counter result, which outlives it (the live window
// closes it first).
//
// Threading: user-interface thread; the count itself is written by the
// renderer's thread and read here atomically.
#pragma once

#include <QBasicTimer>
#include <QWidget>

#include <string>

#include "app/gui/ChildWindow.h"
#include "imaging/ImageBuffer.h"

struct CounterResult;

inline constexpr int kResultClientWidth = 300;
inline constexpr int kResultClientHeight = 100;
inline constexpr int kResultTimerMs = 1000;
inline constexpr ColorRef kResultCountColour = 0x0000FF;  // red
inline constexpr ColorRef kResultZeroColour = 0xC0C0C0;   // silver
inline constexpr const char* kResultFontFace = "MS Gothic";

class CResultFrame final : public QWidget, public ResultChild {
    Q_OBJECT
public:
    CResultFrame(const std::string& cameraName, const ::CounterResult* counter, QWidget* parent = nullptr);

    QWidget* Widget() override { return this; }
    CounterResultRef CounterResult() const override { return counter_; }
    void OnActivated() override;

    // The font of the number for a client area clientHeight pixels high.
    static LogFont CountFont(int clientHeight);
    static ColorRef CountColour(int count);
    // Draws the client area into the back buffer now.
    void Render();
    const ImageBuffer& BackBuffer() const { return back_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    std::string cameraName_;
    const ::CounterResult* counter_;
    QBasicTimer timer_;
    ImageBuffer back_;
};
